// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Json.hpp"
#include "platform/JsonWriter.hpp"

#include <string>

/// The two forms of a record's one JSON encoding (its `write` member).
namespace nimbrook::records {

/// A record with a `write` member.
template <typename Record>
concept Written = requires(const Record& record, platform::JsonWriter& writer) { record.write(writer); };

/// The command-payload text of a record, written by its `write` member.
template <Written Record>
std::string encodeToString(const Record& record) {
  std::string text;
  platform::JsonWriter writer(text);
  record.write(writer);
  return text;
}

/// The same encoding of a record as a JSON value.
template <Written Record>
platform::JsonValue valueOf(const Record& record) {
  platform::JsonValue value;
  platform::JsonWriter writer(value);
  record.write(writer);
  return value;
}

}  // namespace nimbrook::records
