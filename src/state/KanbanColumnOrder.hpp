// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Json.hpp"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrook::state {

/// An object from a group key to a list of group values (column orders,
/// collapsed groups). Keys in byte order; equality of two maps compares keys
/// and values by canonical equivalence (see `stringListMapsEqual`).
using StringListMap = std::map<std::string, std::vector<std::string>>;

/// The string-list normalisation of kanban column orders.
namespace KanbanColumnOrder {

/// Each entry trimmed; blank entries and entries equal (canonical
/// equivalence) to one already taken are skipped; order of first occurrence.
/// " open", "open", "", "done " gives "open", "done". Idempotent.
std::vector<std::string> normalized(const std::vector<std::string>& list);

}  // namespace KanbanColumnOrder

/// Reads an array of strings; throws `platform::JsonDecodeError` otherwise.
std::vector<std::string> decodeStringList(const platform::JsonValue& json, std::string_view what);
/// An array of strings.
platform::JsonValue encodeStringList(const std::vector<std::string>& list);
/// Reads an object whose values are arrays of strings (a key stored twice:
/// the last one wins); throws `platform::JsonDecodeError` otherwise.
StringListMap decodeStringListMap(const platform::JsonValue& json, std::string_view what);
/// An object whose values are arrays of strings.
platform::JsonValue encodeStringListMap(const StringListMap& map);

/// Canonical-equivalence equality of two string lists, item by item.
bool stringListsEqual(const std::vector<std::string>& a, const std::vector<std::string>& b);
/// Canonical-equivalence equality of two maps as unordered maps.
bool stringListMapsEqual(const StringListMap& a, const StringListMap& b);

/// Equality of two maps as unordered maps whose keys compare by canonical
/// equivalence; values compare with `valueEqual`.
template <typename Value, typename ValueEqual>
bool canonicalKeyMapsEqual(const std::map<std::string, Value>& a, const std::map<std::string, Value>& b,
                           ValueEqual valueEqual);

// Inline implementations

/// Canonical equivalence of two texts (platform::canonicallyEqual), declared
/// here so this header stays free of the Unicode layer.
bool canonicalKeysEqual(std::string_view a, std::string_view b);

template <typename Value, typename ValueEqual>
bool canonicalKeyMapsEqual(const std::map<std::string, Value>& a, const std::map<std::string, Value>& b,
                           ValueEqual valueEqual) {
  if (a.size() != b.size()) {
    return false;
  }
  for (const auto& [key, value] : a) {
    auto match = b.find(key);
    if (match == b.end()) {
      for (match = b.begin(); match != b.end() && !canonicalKeysEqual(match->first, key); ++match) {
      }
    }
    if (match == b.end() || !valueEqual(value, match->second)) {
      return false;
    }
  }
  return true;
}

}  // namespace nimbrook::state
