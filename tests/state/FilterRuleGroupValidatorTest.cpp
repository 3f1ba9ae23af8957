// SPDX-License-Identifier: MIT
#include "state/FilterRuleGroupValidator.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrook::state {
namespace {

using Issue = FilterRuleGroupValidationIssue;

// Every rule built here shares one field, operator and text operand, so only ids matter to the
// validator's reports.
FilterRule rule(std::string id) {
  return FilterRule{std::move(id), "title", FilterOperatorID::contains, FilterValue::text("x"), {}, {}};
}

// The combination is fixed at all because the validator's issues depend only on structure and rule
// validity.
FilterRuleGroup group(std::string id, std::vector<FilterRuleNode> children) {
  return FilterRuleGroup{std::move(id), FilterRuleCombination::all, std::move(children)};
}

// Accepts every rule, so the rows below see only structural issues.
bool everyRuleValid(const FilterRule&) {
  return true;
}

// issues() is given the depth of the group passed in, here 0 for a root. A root may be empty. Any
// other empty group is reported as emptyGroup, and any group at depth 2 or more is reported as
// nestedTooDeep. When both apply to one group, emptyGroup comes first.
TEST(FilterRuleGroupValidatorTest, ReportsStructuralIssuesInTreeOrder) {
  struct Row {
    const char* name;
    FilterRuleGroup tree;
    std::vector<Issue> expected;
  };
  const Row rows[] = {
      {"empty root", group("root", {}), {}},
      {"root with rule and full subgroup", group("root", {rule("A"), group("G", {rule("B")})}), {}},
      {"empty subgroup", group("root", {group("G", {})}), {Issue::emptyGroup("G")}},
      {"empty group inside a subgroup",
       group("root", {group("G", {group("H", {})})}),
       {Issue::emptyGroup("H"), Issue::nestedTooDeep("H")}},
      {"deeper groups each reported",
       group("root", {group("G", {group("H", {group("I", {rule("A")})})})}),
       {Issue::nestedTooDeep("H"), Issue::nestedTooDeep("I")}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Whole vectors are compared, so the order and the count of issues matter as well as their
    // kinds.
    EXPECT_EQ(FilterRuleGroupValidator::issues(row.tree, 0, everyRuleValid), row.expected);
  }
}

// Issues come in tree order. bad1 is reported at the root, and ok inside G passes. H is reported
// too deep before its own rule bad2, and bad3 follows after the whole subgroup.
TEST(FilterRuleGroupValidatorTest, InvalidRulesComeAtTheirPlace) {
  const FilterRuleGroup tree =
      group("root", {rule("bad1"), group("G", {rule("ok"), group("H", {rule("bad2")})}), rule("bad3")});
  // A rule counts as valid unless its id starts with "bad". rfind from position 0 can only match
  // at the very start.
  const auto invalidWhenBad = [](const FilterRule& each) { return each.id.rfind("bad", 0) != 0; };
  EXPECT_EQ(FilterRuleGroupValidator::issues(tree, 0, invalidWhenBad),
            (std::vector<Issue>{Issue::invalidRule("bad1"), Issue::nestedTooDeep("H"), Issue::invalidRule("bad2"),
                                Issue::invalidRule("bad3")}));
}

// The depth argument is the depth of the group passed in. At 1 an empty group counts as a
// subgroup, so only emptyGroup is reported. At 2 it is also too deep.
TEST(FilterRuleGroupValidatorTest, StartingDepthCounts) {
  EXPECT_EQ(FilterRuleGroupValidator::issues(group("G", {}), 1, everyRuleValid),
            (std::vector<Issue>{Issue::emptyGroup("G")}));
  EXPECT_EQ(FilterRuleGroupValidator::issues(group("G", {}), 2, everyRuleValid),
            (std::vector<Issue>{Issue::emptyGroup("G"), Issue::nestedTooDeep("G")}));
}

// This builds 80 groups, g79 outermost and g0 innermost holding rule A. g79 and g78 sit at depths
// 0 and 1, so g77 down to g0, at depths 2 to 79, give 78 nestedTooDeep issues, outermost first.
TEST(FilterRuleGroupValidatorTest, DeepTreeIsValidatedWithoutRecursion) {
  FilterRuleGroup tree = group("g0", {rule("A")});
  for (int i = 1; i < 80; ++i) {
    tree = group("g" + std::to_string(i), {std::move(tree)});
  }
  const auto found = FilterRuleGroupValidator::issues(tree, 0, everyRuleValid);
  EXPECT_EQ(found.size(), 78u);
  EXPECT_EQ(found.front(), Issue::nestedTooDeep("g77"));
  EXPECT_EQ(found.back(), Issue::nestedTooDeep("g0"));
}

// The description carries the group or rule id, and for nestedTooDeep also the name of the case.
TEST(FilterRuleGroupValidatorTest, DescriptionNamesTheCaseAndID) {
  EXPECT_NE(Issue::emptyGroup("G1").description().find("G1"), std::string::npos);
  EXPECT_NE(Issue::nestedTooDeep("G2").description().find("nestedTooDeep"), std::string::npos);
  EXPECT_NE(Issue::invalidRule("R9").description().find("R9"), std::string::npos);
}

}  // namespace
}  // namespace nimbrook::state
