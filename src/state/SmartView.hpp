// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Json.hpp"
#include "state/FilterRule.hpp"
#include "state/FilterRuleCombination.hpp"
#include "state/FilterRuleGroup.hpp"
#include "state/GroupKey.hpp"
#include "state/KanbanColumnOrder.hpp"
#include "state/SmartViewLayoutPresentationSettings.hpp"
#include "state/ViewLayout.hpp"
#include "state/ViewSort.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nimbrook::state {

/// Presentation settings per layout, under a text key.
using PresentationSettingsMap = std::map<std::string, SmartViewLayoutPresentationSettings>;

/// A saved view: a filter (flat rules with a combination, or a rule tree), a
/// sort, a layout and the application's presentation settings, which this
/// system reads, normalises, compares and writes back without interpreting.
///
/// The member defaults are the defaults of reading, so a default-built view
/// with an id, emoji and name is a plain ad hoc view. Views built in code
/// should go through `normalizedPresentation()` (reading does it already).
struct SmartView {
  std::string id;
  std::string emoji;
  std::string name;
  std::vector<FilterRule> rules;
  FilterRuleCombination ruleCombination = FilterRuleCombination::all;
  /// When present, the view's filter.
  std::optional<FilterRuleGroup> filterRoot;
  ViewSort sort;
  bool pinned = false;
  bool hidden = false;
  bool isSeeded = false;
  ViewLayout layout = ViewLayout::rows;
  std::optional<GroupKey> group;
  std::vector<std::string> visibleProperties = defaultVisibleProperties();
  /// Not normalised.
  std::vector<std::string> collapsedGroups;
  StringListMap kanbanColumnOrders;
  PresentationSettingsMap layoutPresentationSettings;

  /// "emoji", "tags", "folder", "excerpt", "updated", "author".
  static const std::vector<std::string>& defaultVisibleProperties();
  /// "emoji", "mission", "status", "priority", "author", "updated".
  static const std::vector<std::string>& defaultKanbanVisibleProperties();

  /// Blank entries and exact duplicates (as written, canonical equivalence)
  /// skipped; entries kept untrimmed, order of first occurrence.
  static std::vector<std::string> normalizedVisibleProperties(const std::vector<std::string>& list);
  /// Same as `KanbanColumnOrder::normalized`.
  static std::vector<std::string> normalizedStringList(const std::vector<std::string>& list);
  /// Keys trimmed (blank keys dropped), lists through `KanbanColumnOrder::normalized`
  /// (empty results dropped). When two keys trim to the same text, the last in
  /// key order wins.
  static StringListMap normalizedKanbanColumnOrders(const StringListMap& map);
  /// Keys trimmed (blank keys dropped); each value's visible properties and maps
  /// normalised; empty settings kept.
  static PresentationSettingsMap normalizedLayoutPresentationSettings(const PresentationSettingsMap& map);

  /// This view with `visibleProperties`, `kanbanColumnOrders` and
  /// `layoutPresentationSettings` normalised, the rest unchanged.
  SmartView normalizedPresentation() const;

  /// Reads a stored view: "id", "emoji", "name" required; "filterRoot";
  /// "rules" (absent: the tree's flattened rules, else none); "ruleCombination"
  /// (read and checked, but a tree's own combination wins; "all" when absent);
  /// "sort", "pinned", "hidden", "isSeeded", "layout", "group" with their
  /// defaults; "visibleProperties" (absent: the default list) normalised;
  /// "collapsedGroups" as stored; "kanbanColumnOrders" and
  /// "layoutPresentationSettings" normalised. Nulls count as absent. Throws
  /// `platform::JsonDecodeError`.
  static SmartView decode(const platform::JsonValue& json);

  /// All sixteen keys in declaration order, "filterRoot" and "group" only when
  /// present; empty lists and objects written as [] and {}.
  platform::JsonValue encode() const;

  /// All sixteen fields equal; texts by canonical equivalence, maps unordered.
  friend bool operator==(const SmartView& a, const SmartView& b);
};

}  // namespace nimbrook::state
