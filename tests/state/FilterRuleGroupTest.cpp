// SPDX-License-Identifier: MIT
#include "state/FilterRuleGroup.hpp"

#include "platform/JsonDecode.hpp"
#include "state/FilterJsonTestSupport.hpp"
#include "state/FilterRuleNode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrook::state {
namespace {

using filtertest::compact;
using filtertest::parsed;

// Every rule built here shares one field, operator and text operand, so trees in these tests
// differ only in their ids and shape. The two trailing empty braces leave the optional type hint
// and repair state unset.
FilterRule rule(std::string id) {
  return FilterRule{std::move(id), "title", FilterOperatorID::contains, FilterValue::text("x"), {}, {}};
}

// Children are FilterRuleNode values built from either a FilterRule or a FilterRuleGroup, which
// lets whole trees be written inline as nested braces.
FilterRuleGroup group(std::string id, FilterRuleCombination combination, std::vector<FilterRuleNode> children) {
  return FilterRuleGroup{std::move(id), combination, std::move(children)};
}

// Keeps the order of the input, so a comparison also checks the order in which flattenedRules
// visited the rules.
std::vector<std::string> ids(const std::vector<FilterRule>& rules) {
  std::vector<std::string> out;
  for (const FilterRule& each : rules) {
    out.push_back(each.id);
  }
  return out;
}

// Lists only the first level of children and tags each with its kind. This lets a test tell a
// subgroup apart from a rule that has the same id, for example after normalization replaces a
// one-rule group by its rule.
std::vector<std::string> childIDs(const FilterRuleGroup& parent) {
  std::vector<std::string> out;
  for (const FilterRuleNode& child : parent.children) {
    out.push_back((child.group() ? "group:" : "rule:") + child.id());
  }
  return out;
}

// Short aliases keep the nested tree literals below readable.
constexpr auto kAll = FilterRuleCombination::all;
constexpr auto kAny = FilterRuleCombination::any;

// root() gives each rule its own direct child under the fixed id "root", in the given order, with
// the given combination. An empty rule list still yields a root, just with no children.
TEST(FilterRuleGroupTest, RootHoldsOneRuleNodePerRule) {
  const FilterRuleGroup root = FilterRuleGroup::root({rule("A"), rule("B")}, kAny);
  EXPECT_EQ(root.id, "root");
  EXPECT_EQ(root.combination, kAny);
  EXPECT_EQ(childIDs(root), (std::vector<std::string>{"rule:A", "rule:B"}));
  const FilterRuleGroup empty = FilterRuleGroup::root({}, kAll);
  EXPECT_EQ(empty.id, "root");
  EXPECT_TRUE(empty.children.empty());
}

// The walk is depth first and in order: A, then G's B, H's C and G's D, nothing from the empty E,
// then F. Groups themselves never appear in the output.
TEST(FilterRuleGroupTest, FlattenedRulesAreDepthFirst) {
  const FilterRuleGroup tree =
      group("root", kAll,
            {rule("A"), group("G", kAny, {rule("B"), group("H", kAll, {rule("C")}), rule("D")}), group("E", kAll, {}),
             rule("F")});
  EXPECT_EQ(ids(tree.flattenedRules()), (std::vector<std::string>{"A", "B", "C", "D", "F"}));
}

// normalizedForSave returns an optional tree. Empty subgroups are dropped, and a subgroup holding
// one rule is replaced by that rule. A subgroup holding only another subgroup takes over the inner
// group's children, so at most one level of groups remains under the root. When no rule survives
// anywhere, no tree is returned.
TEST(FilterRuleGroupTest, NormalizedForSaveKeepsOneLevelOfSubgroups) {
  // [A, empty G] -> [A]
  auto saved = group("root", kAll, {rule("A"), group("G", kAny, {})}).normalizedForSave();
  ASSERT_TRUE(saved);
  EXPECT_EQ(childIDs(*saved), (std::vector<std::string>{"rule:A"}));
  // [G with only B] -> [B]
  saved = group("root", kAll, {group("G", kAny, {rule("B")})}).normalizedForSave();
  ASSERT_TRUE(saved);
  EXPECT_EQ(childIDs(*saved), (std::vector<std::string>{"rule:B"}));
  // [G(any) [H(all) [B, C]]] -> [G(any) [B, C]]
  saved = group("root", kAll, {group("G", kAny, {group("H", kAll, {rule("B"), rule("C")})})}).normalizedForSave();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->id, "root");
  ASSERT_EQ(childIDs(*saved), (std::vector<std::string>{"group:G"}));
  // The kept group is the outer one: G keeps its own combination (any) rather than H's (all) when
  // H's rules are lifted into it.
  const FilterRuleGroup& g = *saved->children[0].group();
  EXPECT_EQ(g.combination, kAny);
  EXPECT_EQ(childIDs(g), (std::vector<std::string>{"rule:B", "rule:C"}));
  // Subgroups with no rules at all -> nothing.
  EXPECT_FALSE(group("root", kAny, {group("G", kAll, {group("H", kAll, {})})}).normalizedForSave());
  EXPECT_FALSE(FilterRuleGroup::root({}, kAll).normalizedForSave());
}

// The decoded tree must compare equal to the original. The second check shows that group equality
// also counts the combination, not just ids and shape.
TEST(FilterRuleGroupTest, StoredFormRoundTrips) {
  const FilterRuleGroup tree = group("root", kAny, {rule("A"), group("G", kAll, {rule("B"), rule("C")})});
  const platform::JsonValue stored = tree.encode();
  // The prefix checks the member order the encoder uses: id, combination, children, and then a
  // "type" tag before each child's payload. The rule's own encoding is left to FilterRuleTest.
  EXPECT_EQ(compact(stored).substr(0, 66), R"({"id":"root","combination":"any","children":[{"type":"rule","rule")");
  EXPECT_EQ(FilterRuleGroup::decode(stored), tree);
  EXPECT_NE(FilterRuleGroup::decode(stored),
            group("root", kAll, {rule("A"), group("G", kAll, {rule("B"), rule("C")})}));
}

// A child is read by its "type" tag only. The member for the other kind, here "group":5 beside a
// rule, is ignored. The nested rule goes through FilterRule's older-form reading, so "incluye" on
// the "tags" field becomes includes.
TEST(FilterRuleGroupTest, ReadsNodesByTheirType) {
  const FilterRuleGroup read = FilterRuleGroup::decode(parsed(R"({"id":"g","combination":"all","children":[
      {"type":"rule","rule":{"field":"tags","op":"incluye","value":"x"},"group":5},
      {"type":"group","group":{"id":"h","combination":"any","children":[]}}]})"));
  ASSERT_EQ(read.children.size(), 2u);
  ASSERT_TRUE(read.children[0].rule());
  EXPECT_EQ(read.children[0].rule()->operatorID, FilterOperatorID::includes);
  ASSERT_TRUE(read.children[1].group());
  EXPECT_EQ(read.children[1].id(), "h");
}

TEST(FilterRuleGroupTest, RefusesBadGroupsAndNodes) {
  // The rows in order: no id, no combination, no children, a combination in the wrong case,
  // children as an object, a node with no type, a type in the wrong case, a type naming a member
  // that is absent, and a rule type whose rule member is missing.
  const char* bad[] = {
      R"({"combination":"all","children":[]})",
      R"({"id":"g","children":[]})",
      R"({"id":"g","combination":"all"})",
      R"({"id":"g","combination":"ALL","children":[]})",
      R"({"id":"g","combination":"all","children":{}})",
      R"({"id":"g","combination":"all","children":[{"rule":{"fieldID":"a"}}]})",
      R"({"id":"g","combination":"all","children":[{"type":"Rule","rule":{"fieldID":"a"}}]})",
      R"({"id":"g","combination":"all","children":[{"type":"group","rule":{"fieldID":"a"}}]})",
      R"({"id":"g","combination":"all","children":[{"type":"rule","group":{}}]})",
  };
  for (const char* stored : bad) {
    // Puts the failing input into any failure message, because a plain loop would not show which
    // row broke.
    SCOPED_TRACE(stored);
    EXPECT_THROW(FilterRuleGroup::decode(parsed(stored)), platform::JsonDecodeError);
  }
}

// Wraps a one-rule leaf group in the given number of single-child "any" groups, so the result has
// levels + 1 groups. For example, levels 2 gives g1 holding g0 holding leaf. Each pass moves the
// tree built so far into the new parent's only child node.
platform::JsonValue nestedGroups(int levels) {
  platform::JsonValue inner =
      parsed(R"({"id":"leaf","combination":"all","children":[{"type":"rule","rule":{"fieldID":"a"}}]})");
  for (int i = 0; i < levels; ++i) {
    platform::JsonValue node = platform::JsonValue::object();
    node.set("type", "group");
    node.set("group", std::move(inner));
    platform::JsonValue parent = platform::JsonValue::object();
    parent.set("id", "g" + std::to_string(i));
    parent.set("combination", "any");
    platform::JsonValue children = platform::JsonValue::array();
    children.push(std::move(node));
    parent.set("children", std::move(children));
    inner = std::move(parent);
  }
  return inner;
}

// Exactly kMaxFilterRuleGroupDepth wrappers still decode, and the lone rule survives. Normalizing
// collapses the chain of single-child groups until the root has a single child. One wrapper more
// must throw the same decode error the parser's other failures use.
TEST(FilterRuleGroupTest, DeepTreesReadUpToTheBoundAndFailBeyondIt) {
  const FilterRuleGroup deepest = FilterRuleGroup::decode(nestedGroups(kMaxFilterRuleGroupDepth));
  EXPECT_EQ(ids(deepest.flattenedRules()).size(), 1u);
  auto saved = deepest.normalizedForSave();
  ASSERT_TRUE(saved);
  EXPECT_EQ(childIDs(*saved).size(), 1u);
  EXPECT_THROW(FilterRuleGroup::decode(nestedGroups(kMaxFilterRuleGroupDepth + 1)), platform::JsonDecodeError);
  // Much deeper than the bound (the parser never yields this; a tree built in
  // memory can): refused at the bound, not read to the bottom.
  EXPECT_THROW(FilterRuleGroup::decode(nestedGroups(1000)), platform::JsonDecodeError);
}

}  // namespace
}  // namespace nimbrook::state
