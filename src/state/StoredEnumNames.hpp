// SPDX-License-Identifier: MIT
#pragma once

#include "platform/JsonDecode.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Lookup between the cases of an enumeration with text raw values and their
// stored names, shared by the filter and view enumerations. `names` lists the
// stored names in declaration order, so a case's value indexes it.
namespace nimbrook::state::storedEnumNames {

template <typename Enum, std::size_t N>
std::string_view nameOf(const std::array<std::string_view, N>& names, Enum value) {
  return names[static_cast<std::size_t>(value)];
}

/// The case named exactly `rawValue` (case-sensitive), or nothing.
template <typename Enum, std::size_t N>
std::optional<Enum> caseNamed(const std::array<std::string_view, N>& names, std::string_view rawValue) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == rawValue) {
      return static_cast<Enum>(i);
    }
  }
  return std::nullopt;
}

/// Reads a stored name: `json` must be a string naming a case; otherwise throws
/// "Cannot initialize <typeName> from invalid String value <text>".
template <typename Enum, std::size_t N>
Enum decodeNamed(const std::array<std::string_view, N>& names, const platform::JsonValue& json,
                 std::string_view what, std::string_view typeName) {
  const std::string text = platform::decodeString(json, what);
  if (auto found = caseNamed<Enum>(names, text)) {
    return *found;
  }
  throw platform::JsonDecodeError("Cannot initialize " + std::string(typeName) + " from invalid String value " +
                                  text + " (\"" + std::string(what) + "\").");
}

}  // namespace nimbrook::state::storedEnumNames
