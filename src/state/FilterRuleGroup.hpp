// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Json.hpp"
#include "state/FilterRule.hpp"
#include "state/FilterRuleCombination.hpp"

#include <optional>
#include <string>
#include <vector>

namespace nimbrook::state {

class FilterRuleNode;

/// Deepest group level that reading accepts, the root being level 0. A stored
/// tree nested deeper fails to read (a decoding error) instead of exhausting the
/// stack; the bound is far above what the validator passes (the root and one
/// level of subgroups).
inline constexpr int kMaxFilterRuleGroupDepth = 100;

/// A node of a rule tree: rules and nested groups joined by `combination`.
/// Stored form: {"id", "combination", "children": [node...]}, all three always
/// written and required when reading.
struct FilterRuleGroup {
  std::string id;
  FilterRuleCombination combination = FilterRuleCombination::all;
  std::vector<FilterRuleNode> children;

  /// The group "root" with `combination` and one rule node per rule, in order.
  /// No rules gives a root without children.
  static FilterRuleGroup root(const std::vector<FilterRule>& rules, FilterRuleCombination combination);

  /// The rules of the whole tree, depth first (a subgroup contributes its own
  /// flattened rules at its place). Groups contribute nothing themselves.
  std::vector<FilterRule> flattenedRules() const;

  /// The stored shape, at most one level of subgroups with at least two rules
  /// each: rule children stay; a group child is replaced by its flattened
  /// rules: none drops it, one hoists that rule, two or more give a group with
  /// the subgroup's id and combination holding those rules. Nothing left gives
  /// nothing (never an empty group).
  std::optional<FilterRuleGroup> normalizedForSave() const;

  /// Reads a stored group at nesting level `depth` (0 for a root). Throws
  /// `platform::JsonDecodeError` on a missing key, a bad node, or nesting
  /// deeper than `kMaxFilterRuleGroupDepth`.
  static FilterRuleGroup decode(const platform::JsonValue& json, int depth = 0);

  /// The stored form, keys "id", "combination", "children".
  platform::JsonValue encode() const;

  /// Same id (canonical equivalence), combination and children in order.
  friend bool operator==(const FilterRuleGroup& a, const FilterRuleGroup& b);
};

}  // namespace nimbrook::state

#include "state/FilterRuleNode.hpp"  // completes FilterRuleNode for users of the group
