// SPDX-License-Identifier: MIT
#include "state/SmartView.hpp"

#include "platform/JsonDecode.hpp"
#include "platform/Unicode.hpp"

#include <functional>
#include <set>

namespace nimbrook::state {

namespace {

/// Stores `value` under `key` in `map`, replacing an entry whose key is
/// canonically equal (the maps are visited in key order, so the last key in
/// that order wins a collision).
template <typename Value>
void storeReplacingEquivalent(std::map<std::string, Value>& map, std::string key, Value value) {
  // The scan erases at most one entry, one whose key differs in bytes but is canonically equal.
  // `break` is needed because `erase` invalidates `it`. A byte-identical key is left for
  // `insert_or_assign` to overwrite.
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (it->first != key && platform::canonicallyEqual(it->first, key)) {
      map.erase(it);
      break;
    }
  }
  map.insert_or_assign(std::move(key), std::move(value));
}

}  // namespace

// A function-local static, built once on first use and shared by reference.
const std::vector<std::string>& SmartView::defaultVisibleProperties() {
  static const std::vector<std::string> kList{"emoji", "tags", "folder", "excerpt", "updated", "author"};
  return kList;
}

const std::vector<std::string>& SmartView::defaultKanbanVisibleProperties() {
  static const std::vector<std::string> kList{"emoji", "mission", "status", "priority", "author", "updated"};
  return kList;
}

// The first spelling of each entry is kept, and later entries with the same NFC form are dropped,
// as are blank ones. Because entries are not trimmed, ["tags", "", "tags ", "tags", "folder"]
// gives ["tags", "tags ", "folder"].
std::vector<std::string> SmartView::normalizedVisibleProperties(const std::vector<std::string>& list) {
  std::vector<std::string> result;
  std::set<std::string> taken;  // NFC forms of the entries as written (not trimmed)
  for (const std::string& entry : list) {
    if (platform::isBlank(entry) || !taken.insert(platform::toNFC(entry)).second) {
      continue;
    }
    result.push_back(entry);
  }
  return result;
}

std::vector<std::string> SmartView::normalizedStringList(const std::vector<std::string>& list) {
  return KanbanColumnOrder::normalized(list);
}

// Keys are trimmed, and entries with an empty key or an empty normalised list are dropped. Keys
// that collide after trimming collapse to one, and the key visited later wins. For example, "
// status" and "status" both become "status"; " status" sorts first because a space is below 's',
// so the list stored under "status" is kept.
StringListMap SmartView::normalizedKanbanColumnOrders(const StringListMap& map) {
  StringListMap result;
  for (const auto& [key, list] : map) {
    std::string trimmedKey = platform::trimmed(key);
    if (trimmedKey.empty()) {
      continue;
    }
    std::vector<std::string> normalizedList = KanbanColumnOrder::normalized(list);
    if (normalizedList.empty()) {
      continue;
    }
    storeReplacingEquivalent(result, std::move(trimmedKey), std::move(normalizedList));
  }
  return result;
}

PresentationSettingsMap SmartView::normalizedLayoutPresentationSettings(const PresentationSettingsMap& map) {
  PresentationSettingsMap result;
  for (const auto& [key, settings] : map) {
    std::string trimmedKey = platform::trimmed(key);
    if (trimmedKey.empty()) {
      continue;
    }
    // Starts from a full copy, so members other than the three list fields pass through unchanged.
    SmartViewLayoutPresentationSettings normalizedSettings = settings;
    if (settings.visibleProperties) {
      normalizedSettings.visibleProperties = normalizedVisibleProperties(*settings.visibleProperties);
    }
    // The two per-group maps get the same trimming, dropping and collapsing as
    // `kanbanColumnOrders`.
    normalizedSettings.collapsedGroupsByGroup = normalizedKanbanColumnOrders(settings.collapsedGroupsByGroup);
    normalizedSettings.kanbanColumnOrdersByGroup = normalizedKanbanColumnOrders(settings.kanbanColumnOrdersByGroup);
    storeReplacingEquivalent(result, std::move(trimmedKey), std::move(normalizedSettings));
  }
  return result;
}

// `*this` is left untouched. The copy differs only in its visible properties, column orders and
// per-layout settings, and `collapsedGroups` is not normalised.
SmartView SmartView::normalizedPresentation() const {
  SmartView view = *this;
  view.visibleProperties = normalizedVisibleProperties(visibleProperties);
  view.kanbanColumnOrders = normalizedKanbanColumnOrders(kanbanColumnOrders);
  view.layoutPresentationSettings = normalizedLayoutPresentationSettings(layoutPresentationSettings);
  return view;
}

SmartView SmartView::decode(const platform::JsonValue& json) {
  // "id", "emoji" and "name" are read with `requiredString`; every other member is read as
  // optional and keeps its default when absent.
  platform::requireObject(json, "SmartView");
  SmartView view;
  view.id = platform::requiredString(json, "id");
  view.emoji = platform::requiredString(json, "emoji");
  view.name = platform::requiredString(json, "name");

  if (const platform::JsonValue* root = platform::optionalMember(json, "filterRoot")) {
    view.filterRoot = FilterRuleGroup::decode(*root);
  }
  // A stored "rules" array takes priority over the tree. Only when "rules" is absent are the rules
  // derived from `filterRoot` by flattening it.
  if (const platform::JsonValue* rules = platform::optionalMember(json, "rules")) {
    for (const platform::JsonValue& rule : platform::requireArray(*rules, "rules")) {
      view.rules.push_back(FilterRule::decode(rule));
    }
  } else if (view.filterRoot) {
    view.rules = view.filterRoot->flattenedRules();
  }
  // Read even when a tree is present, so that an invalid name still fails.
  std::optional<FilterRuleCombination> storedCombination;
  if (const platform::JsonValue* combination = platform::optionalMember(json, "ruleCombination")) {
    storedCombination = decodeFilterRuleCombination(*combination, "ruleCombination");
  }

  if (const platform::JsonValue* sort = platform::optionalMember(json, "sort")) {
    view.sort = ViewSort::decode(*sort);
  }
  // A flag that is missing reads as false.
  view.pinned = platform::optionalBool(json, "pinned").value_or(false);
  view.hidden = platform::optionalBool(json, "hidden").value_or(false);
  view.isSeeded = platform::optionalBool(json, "isSeeded").value_or(false);
  if (const platform::JsonValue* layout = platform::optionalMember(json, "layout")) {
    view.layout = decodeViewLayout(*layout, "layout");
  }
  if (auto group = platform::optionalString(json, "group")) {
    view.group = GroupKey{std::move(*group)};
  }

  // The tree's own combination is the view's filter; "ruleCombination" only
  // speaks for flat rules.
  view.ruleCombination =
      view.filterRoot ? view.filterRoot->combination : storedCombination.value_or(FilterRuleCombination::all);

  // When the member is absent, the default list is used, and it goes through the same
  // normalisation.
  if (const platform::JsonValue* visible = platform::optionalMember(json, "visibleProperties")) {
    view.visibleProperties = normalizedVisibleProperties(decodeStringList(*visible, "visibleProperties"));
  } else {
    view.visibleProperties = normalizedVisibleProperties(defaultVisibleProperties());
  }
  if (const platform::JsonValue* collapsed = platform::optionalMember(json, "collapsedGroups")) {
    // Unlike the other lists, collapsed groups are stored as decoded, with no blank or duplicate
    // removal.
    view.collapsedGroups = decodeStringList(*collapsed, "collapsedGroups");
  }
  if (const platform::JsonValue* orders = platform::optionalMember(json, "kanbanColumnOrders")) {
    view.kanbanColumnOrders = normalizedKanbanColumnOrders(decodeStringListMap(*orders, "kanbanColumnOrders"));
  }
  if (const platform::JsonValue* stored = platform::optionalMember(json, "layoutPresentationSettings")) {
    PresentationSettingsMap settings;
    // Raw keys are collected first. Trimming and the collapsing of equivalent keys happen
    // afterwards, in `normalizedLayoutPresentationSettings`.
    for (const auto& [key, value] : platform::requireObject(*stored, "layoutPresentationSettings").asObject()) {
      settings.insert_or_assign(key, SmartViewLayoutPresentationSettings::decode(value));
    }
    view.layoutPresentationSettings = normalizedLayoutPresentationSettings(settings);
  }
  return view;
}

// Members are written as held, without normalising. "rules" and "ruleCombination" are always
// written, even alongside a tree; on decoding, the tree's own combination takes over again.
// "filterRoot" and "group" are written only when present.
platform::JsonValue SmartView::encode() const {
  platform::JsonValue json = platform::JsonValue::object();
  json.set("id", id);
  json.set("emoji", emoji);
  json.set("name", name);
  platform::JsonValue storedRules = platform::JsonValue::array();
  for (const FilterRule& rule : rules) {
    storedRules.push(rule.encode());
  }
  json.set("rules", std::move(storedRules));
  json.set("ruleCombination", rawValue(ruleCombination));
  if (filterRoot) {
    json.set("filterRoot", filterRoot->encode());
  }
  json.set("sort", sort.encode());
  json.set("pinned", pinned);
  json.set("hidden", hidden);
  json.set("isSeeded", isSeeded);
  json.set("layout", rawValue(layout));
  if (group) {
    json.set("group", group->rawValue);
  }
  json.set("visibleProperties", encodeStringList(visibleProperties));
  json.set("collapsedGroups", encodeStringList(collapsedGroups));
  json.set("kanbanColumnOrders", encodeStringListMap(kanbanColumnOrders));
  platform::JsonValue settings = platform::JsonValue::object();
  // Keys are written as held; decoding them again trims them and collapses equivalent keys.
  for (const auto& [key, value] : layoutPresentationSettings) {
    settings.set(key, value.encode());
  }
  json.set("layoutPresentationSettings", std::move(settings));
  return json;
}

bool operator==(const SmartView& a, const SmartView& b) {
  // The id, emoji and name are compared with canonical equality rather than byte equality. The
  // list and map members go through their own comparison helpers, and the per-layout settings are
  // compared by canonically matched keys with `==` on the values.
  return platform::canonicallyEqual(a.id, b.id) && platform::canonicallyEqual(a.emoji, b.emoji) &&
         platform::canonicallyEqual(a.name, b.name) && a.rules == b.rules && a.ruleCombination == b.ruleCombination &&
         a.filterRoot == b.filterRoot && a.sort == b.sort && a.pinned == b.pinned && a.hidden == b.hidden &&
         a.isSeeded == b.isSeeded && a.layout == b.layout && a.group == b.group &&
         stringListsEqual(a.visibleProperties, b.visibleProperties) &&
         stringListsEqual(a.collapsedGroups, b.collapsedGroups) &&
         stringListMapsEqual(a.kanbanColumnOrders, b.kanbanColumnOrders) &&
         canonicalKeyMapsEqual(a.layoutPresentationSettings, b.layoutPresentationSettings,
                               std::equal_to<SmartViewLayoutPresentationSettings>());
}

}  // namespace nimbrook::state
