// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Json.hpp"
#include "platform/JsonWriter.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

/// The two forms of a record's one JSON encoding (its `write` member), and
/// the pieces a `write` member is made of.
namespace nimbrook::records {

/// A record with a `write` member.
template <typename Record>
concept Written = requires(const Record& record, platform::JsonWriter& writer) {
  record.write(writer);
};

/// The command-payload text of a record, written by its `write` member.
template <Written Record>
std::string encodeToString(const Record& record) {
  std::string text;
  platform::JsonWriter writer(text);
  record.write(writer);
  return text;
}

/// The compact text of a record (no white space, "/" as it is), written by
/// its `write` member: what the context, search and scope documents print.
template <Written Record>
std::string compactText(const Record& record) {
  std::string text;
  platform::JsonWriter writer(text, platform::JsonWriter::Layout::compact);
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

/// A finished document in both forms: the compact bytes a command prints,
/// and the same document as a JSON value for a front end that embeds it,
/// made on demand from the records the bytes were written from rather than
/// read back from the bytes.
class EncodedDocument {
 public:
  EncodedDocument(std::string body, std::function<platform::JsonValue()> value)
      : m_body(std::move(body)), m_value(std::move(value)) {}
  /// The compact bytes, without a line feed.
  const std::string& body() const { return m_body; }
  /// The document as a JSON value; written with `kCompactJson`, it is
  /// `body` byte for byte.
  platform::JsonValue value() const { return m_value(); }

 private:
  std::string m_body;
  std::function<platform::JsonValue()> m_value;
};

/// Writes `number`; throws `records::EncodingError` when it is not
/// finite (a non-finite number never reaches a document).
void writeNumber(platform::JsonWriter& writer, double number);
/// Writes `json` (keys sorted); throws `records::EncodingError` when
/// it holds a non-finite number.
void writeJsonValue(platform::JsonWriter& writer, const platform::JsonValue& json);

/// Writes `value` in the JSON form of its type: a text, a boolean, a whole
/// number, a number, a record (its `write`), a JSON value, a list of any of
/// these (`[]` when empty), or a map of texts to them (an object; a
/// `std::map` is already in key order).
template <typename Value>
void writeValue(platform::JsonWriter& writer, const Value& value);

/// One member of the object being written: `key` and `value` as
/// `writeValue` writes it; nothing at all for an empty optional. Members are
/// written in key order (UTF-8 byte order).
template <typename Value>
void member(platform::JsonWriter& writer, std::string_view key, const Value& value);

// Inline implementations

namespace detail {
template <typename T>
inline constexpr bool isOptional = false;
template <typename T>
inline constexpr bool isOptional<std::optional<T>> = true;
template <typename T>
inline constexpr bool isVector = false;
template <typename T>
inline constexpr bool isVector<std::vector<T>> = true;
template <typename T>
inline constexpr bool isTextMap = false;
template <typename T>
inline constexpr bool isTextMap<std::map<std::string, T>> = true;
}  // namespace detail

template <typename Value>
void writeValue(platform::JsonWriter& writer, const Value& value) {
  if constexpr (std::is_same_v<Value, bool>) {
    writer.boolean(value);
  } else if constexpr (std::is_same_v<Value, uint64_t>) {
    writer.unsignedInteger(value);
  } else if constexpr (std::is_integral_v<Value>) {
    writer.integer(value);
  } else if constexpr (std::is_floating_point_v<Value>) {
    writeNumber(writer, value);
  } else if constexpr (std::is_convertible_v<const Value&, std::string_view>) {
    writer.string(value);
  } else if constexpr (std::is_same_v<Value, platform::JsonValue>) {
    writeJsonValue(writer, value);
  } else if constexpr (Written<Value>) {
    value.write(writer);
  } else if constexpr (detail::isVector<Value>) {
    writer.array(value, [](platform::JsonWriter& each, const auto& item) { writeValue(each, item); });
  } else {
    static_assert(detail::isTextMap<Value>, "no JSON form for this type");
    if (value.empty()) {
      writer.text("{}");
      return;
    }
    writer.openObject();
    for (const auto& [key, item] : value) {
      member(writer, key, item);
    }
    writer.close('}');
  }
}

template <typename Value>
void member(platform::JsonWriter& writer, std::string_view key, const Value& value) {
  if constexpr (detail::isOptional<Value>) {
    if (value) {
      member(writer, key, *value);
    }
  } else {
    writer.key(key);
    writeValue(writer, value);
  }
}

}  // namespace nimbrook::records
