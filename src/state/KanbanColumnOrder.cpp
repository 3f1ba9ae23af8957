// SPDX-License-Identifier: MIT
#include "state/KanbanColumnOrder.hpp"

#include "platform/JsonDecode.hpp"
#include "platform/Unicode.hpp"

#include <set>

namespace nimbrook::state {

std::vector<std::string> KanbanColumnOrder::normalized(const std::vector<std::string>& list) {
  std::vector<std::string> result;
  std::set<std::string> taken;  // NFC forms: duplicates are found by canonical equivalence
  for (const std::string& entry : list) {
    std::string trimmedEntry = platform::trimmed(entry);
    // Blank entries are skipped before any NFC key is taken; a repeated NFC form makes insert
    // report false, so a decomposed spelling after its precomposed twin is dropped.
    if (trimmedEntry.empty() || !taken.insert(platform::toNFC(trimmedEntry)).second) {
      continue;
    }
    // The trimmed original is kept, not its NFC form, so the first spelling seen survives.
    result.push_back(std::move(trimmedEntry));
  }
  return result;
}

std::vector<std::string> decodeStringList(const platform::JsonValue& json, std::string_view what) {
  std::vector<std::string> list;
  for (const platform::JsonValue& item : platform::requireArray(json, what)) {
    list.push_back(platform::decodeString(item, what));
  }
  return list;
}

platform::JsonValue encodeStringList(const std::vector<std::string>& list) {
  platform::JsonValue json = platform::JsonValue::array();
  for (const std::string& item : list) {
    json.push(item);
  }
  return json;
}

StringListMap decodeStringListMap(const platform::JsonValue& json, std::string_view what) {
  StringListMap map;
  for (const auto& [key, value] : platform::requireObject(json, what).asObject()) {
    // Errors inside a list are named by its key rather than `what`; insert_or_assign lets a later
    // repeat of a key replace an earlier one.
    map.insert_or_assign(key, decodeStringList(value, key));
  }
  return map;
}

platform::JsonValue encodeStringListMap(const StringListMap& map) {
  platform::JsonValue json = platform::JsonValue::object();
  for (const auto& [key, list] : map) {
    json.set(key, encodeStringList(list));
  }
  return json;
}

bool stringListsEqual(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // Unequal lengths end early, which also keeps the indexed loop within both lists.
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!platform::canonicallyEqual(a[i], b[i])) {
      return false;
    }
  }
  return true;
}

bool stringListMapsEqual(const StringListMap& a, const StringListMap& b) {
  return canonicalKeyMapsEqual(a, b, stringListsEqual);
}

// Defined here so the template in the header can call it without including the Unicode layer.
bool canonicalKeysEqual(std::string_view a, std::string_view b) {
  return platform::canonicallyEqual(a, b);
}

}  // namespace nimbrook::state
