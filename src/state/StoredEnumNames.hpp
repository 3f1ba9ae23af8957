// SPDX-License-Identifier: MIT
#pragma once

#include "platform/EnumNames.hpp"
#include "platform/JsonDecode.hpp"

#include <cstddef>
#include <string>
#include <string_view>

// Reading a stored enumeration name out of the workspace state, shared by the
// filter and view enumerations (their names are `platform::EnumNames` tables).
namespace nimbrook::state::StoredEnumNames {

/// Reads a stored name: `json` must be a string naming a case; otherwise throws
/// "Cannot initialize <typeName> from invalid String value <text>".
template <typename Enum, std::size_t N>
Enum decodeNamed(const platform::EnumNames<Enum, N>& names, const platform::JsonValue& json, std::string_view what,
                 std::string_view typeName) {
  const std::string text = platform::decodeString(json, what);
  if (auto found = names.caseNamed(text)) {
    return *found;
  }
  throw platform::JsonDecodeError("Cannot initialize " + std::string(typeName) + " from invalid String value " + text +
                                  " (\"" + std::string(what) + "\").");
}

}  // namespace nimbrook::state::StoredEnumNames
