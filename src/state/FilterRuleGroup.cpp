// SPDX-License-Identifier: MIT
#include "state/FilterRuleGroup.hpp"

#include "platform/JsonDecode.hpp"
#include "platform/Unicode.hpp"

#include <utility>

namespace nimbrook::state {

// Each rule becomes a node through FilterRuleNode's implicit constructor. The vector is reserved
// once because the final count is known up front.
FilterRuleGroup FilterRuleGroup::root(const std::vector<FilterRule>& rules, FilterRuleCombination combination) {
  FilterRuleGroup group{"root", combination, {}};
  group.children.reserve(rules.size());
  for (const FilterRule& rule : rules) {
    group.children.emplace_back(rule);
  }
  return group;
}

std::vector<FilterRule> FilterRuleGroup::flattenedRules() const {
  std::vector<FilterRule> rules;
  // Depth first with an explicit stack of (group, next child), so a deep tree
  // costs heap, not call stack.
  std::vector<std::pair<const FilterRuleGroup*, std::size_t>> stack{{this, 0}};
  while (!stack.empty()) {
    // These bindings refer to the top stack entry. They are only used before the emplace_back
    // below, which may reallocate the stack, and are bound again on the next pass.
    auto& [group, next] = stack.back();
    // A finished group is popped, and its parent resumes at the child after it.
    if (next == group->children.size()) {
      stack.pop_back();
      continue;
    }
    // `next` is advanced before any push, so a resumed group continues with its following child.
    // For example, root [r1, g{r2, r3}, r4] yields r1, r2, r3, r4.
    const FilterRuleNode& child = group->children[next++];
    if (const FilterRule* rule = child.rule()) {
      rules.push_back(*rule);
    } else {
      stack.emplace_back(child.group(), 0);
    }
  }
  return rules;
}

// Only the first-level children are reshaped. For example, root{r1, g1{g2{r2}}, g3{r3, g4{r4}}}
// becomes root{r1, r2, g3{r3, r4}}: r4 now falls under g3's combination instead of g4's.
std::optional<FilterRuleGroup> FilterRuleGroup::normalizedForSave() const {
  FilterRuleGroup stored{id, combination, {}};
  for (const FilterRuleNode& child : children) {
    if (const FilterRule* rule = child.rule()) {
      stored.children.push_back(*rule);
      continue;
    }
    const FilterRuleGroup& subgroup = *child.group();
    // Taken from the whole subtree, so rules nested at any depth below this subgroup count.
    std::vector<FilterRule> rules = subgroup.flattenedRules();
    if (rules.empty()) {
      continue;
    }
    if (rules.size() == 1) {
      stored.children.emplace_back(std::move(rules.front()));
      continue;
    }
    // Deeper combinations are not kept: every rule below comes under this
    // first-level subgroup's combination.
    FilterRuleGroup flattened{subgroup.id, subgroup.combination, {}};
    flattened.children.reserve(rules.size());
    for (FilterRule& rule : rules) {
      flattened.children.emplace_back(std::move(rule));
    }
    stored.children.emplace_back(std::move(flattened));
  }
  // A root with no children, or whose subgroups hold no rules at any depth, yields nothing.
  if (stored.children.empty()) {
    return std::nullopt;
  }
  return stored;
}

FilterRuleGroup FilterRuleGroup::decode(const platform::JsonValue& json, int depth) {
  // Checked before anything is read. Call depth stays bounded: the root is level 0, and a group at
  // level 101 throws.
  if (depth > kMaxFilterRuleGroupDepth) {
    throw platform::JsonDecodeError("Rule groups are nested deeper than " + std::to_string(kMaxFilterRuleGroupDepth) +
                                    " levels.");
  }
  platform::requireObject(json, "FilterRuleGroup");
  FilterRuleGroup group;
  group.id = platform::requiredString(json, "id");
  group.combination = decodeFilterRuleCombination(platform::requiredMember(json, "combination"), "combination");
  const auto& children = platform::requireArray(platform::requiredMember(json, "children"), "children");
  group.children.reserve(children.size());
  for (const platform::JsonValue& child : children) {
    // The node decoder adds one to `depth` for a group child, so each nesting level is counted
    // exactly once.
    group.children.push_back(FilterRuleNode::decode(child, depth));
  }
  return group;
}

platform::JsonValue FilterRuleGroup::encode() const {
  platform::JsonValue json = platform::JsonValue::object();
  json.set("id", id);
  json.set("combination", rawValue(combination));
  platform::JsonValue nodes = platform::JsonValue::array();
  for (const FilterRuleNode& child : children) {
    nodes.push(child.encode());
  }
  json.set("children", std::move(nodes));
  return json;
}

bool operator==(const FilterRuleGroup& a, const FilterRuleGroup& b) {
  // Children compare through FilterRuleNode's equality, which recurses into subgroups, so two
  // trees are equal only when their whole shape and order match.
  return platform::canonicallyEqual(a.id, b.id) && a.combination == b.combination && a.children == b.children;
}

}  // namespace nimbrook::state
