// SPDX-License-Identifier: MIT
#include "state/FilterRuleGroupValidator.hpp"

#include <tuple>

namespace nimbrook::state {

std::string FilterRuleGroupValidationIssue::description() const {
  switch (kind) {
  case Kind::emptyGroup:
    return "emptyGroup: group " + id + " has no conditions";
  case Kind::nestedTooDeep:
    return "nestedTooDeep: group " + id + " is nested too deep";
  case Kind::invalidRule:
    return "invalidRule: rule " + id + " is invalid";
  }
  // Reached only for a `kind` value outside the three enumerators; it returns the bare id.
  return id;
}

namespace FilterRuleGroupValidator {

namespace {

void appendOwnIssues(std::vector<FilterRuleGroupValidationIssue>& issues, const FilterRuleGroup& group, int depth) {
  // The root (depth 0) never yields either issue, so an empty root is not reported. An empty group
  // at depth 2 yields emptyGroup and then nestedTooDeep.
  if (depth >= 1 && group.children.empty()) {
    issues.push_back(FilterRuleGroupValidationIssue::emptyGroup(group.id));
  }
  if (depth >= 2) {
    issues.push_back(FilterRuleGroupValidationIssue::nestedTooDeep(group.id));
  }
}

}  // namespace

std::vector<FilterRuleGroupValidationIssue> issues(const FilterRuleGroup& group, int depth,
                                                   const std::function<bool(const FilterRule&)>& ruleIsValid) {
  std::vector<FilterRuleGroupValidationIssue> found;
  // Tree order with an explicit stack of (group, its depth, next child).
  std::vector<std::tuple<const FilterRuleGroup*, int, std::size_t>> stack;
  // The starting group's own issues come before any issue of its children.
  appendOwnIssues(found, group, depth);
  stack.emplace_back(&group, depth, 0);
  while (!stack.empty()) {
    auto& [current, currentDepth, next] = stack.back();
    if (next == current->children.size()) {
      stack.pop_back();
      continue;
    }
    const FilterRuleNode& child = current->children[next++];
    if (const FilterRule* rule = child.rule()) {
      // Rules are judged only by the caller's predicate; this function adds no rule checks of its
      // own.
      if (!ruleIsValid(*rule)) {
        found.push_back(FilterRuleGroupValidationIssue::invalidRule(rule->id));
      }
      continue;
    }
    const int childDepth = currentDepth + 1;
    // A subgroup's own issues are appended before its children are visited. For example,
    // root{g1{}, bad rule r} gives emptyGroup(g1), then invalidRule(r).
    appendOwnIssues(found, *child.group(), childDepth);
    stack.emplace_back(child.group(), childDepth, 0);  // invalidates the bindings above
  }
  return found;
}

}  // namespace FilterRuleGroupValidator

}  // namespace nimbrook::state
