// SPDX-License-Identifier: MIT
#pragma once

#include "state/FilterRule.hpp"
#include "state/FilterRuleGroup.hpp"

#include <functional>
#include <string>
#include <vector>

namespace nimbrook::state {

/// One structural problem of a rule tree, naming the group or rule concerned.
struct FilterRuleGroupValidationIssue {
  enum class Kind { emptyGroup, nestedTooDeep, invalidRule };

  Kind kind = Kind::emptyGroup;
  /// The group id (emptyGroup, nestedTooDeep) or the rule id (invalidRule).
  std::string id;

  static FilterRuleGroupValidationIssue emptyGroup(std::string groupID) {
    return {Kind::emptyGroup, std::move(groupID)};
  }
  static FilterRuleGroupValidationIssue nestedTooDeep(std::string groupID) {
    return {Kind::nestedTooDeep, std::move(groupID)};
  }
  static FilterRuleGroupValidationIssue invalidRule(std::string ruleID) {
    return {Kind::invalidRule, std::move(ruleID)};
  }

  /// A one-line English text naming the case and the id, e.g.
  /// "emptyGroup: group G has no conditions".
  std::string description() const;

  friend bool operator==(const FilterRuleGroupValidationIssue&, const FilterRuleGroupValidationIssue&) = default;
};

namespace FilterRuleGroupValidator {

/// The structural problems of `group` at level `depth` (callers pass 0 for a
/// root), in tree order: a group at depth >= 1 without children gives
/// emptyGroup; a group at depth >= 2 gives nestedTooDeep; then each child in
/// order: a rule for which `ruleIsValid` is false gives invalidRule, a subgroup
/// is checked at depth + 1 and its issues come at its place. Never fails; an
/// empty list means the tree is sound. Does not recurse on the call stack.
std::vector<FilterRuleGroupValidationIssue> issues(const FilterRuleGroup& group, int depth,
                                                   const std::function<bool(const FilterRule&)>& ruleIsValid);

}  // namespace FilterRuleGroupValidator

}  // namespace nimbrook::state
