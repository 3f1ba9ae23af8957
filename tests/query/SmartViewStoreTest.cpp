// SPDX-License-Identifier: MIT
#include "query/SmartViewStore.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace nimbrook::query {
namespace {

using state::DateFilterValue;
using state::DateRelativeUnit;
using state::FilterFieldType;
using state::FilterOperatorID;
using state::FilterRule;
using state::FilterValue;
using Kind = FilterRuleValueValidationIssue::Kind;

// Builds a rule with the fixed id "R" and the last member left empty; without a hint the field is
// typed from its id alone, which the date cases below rely on for "updated".
FilterRule rule(std::string field, FilterOperatorID op, FilterValue value,
                std::optional<FilterFieldType> hint = std::nullopt) {
  return FilterRule{"R", std::move(field), op, std::move(value), hint, std::nullopt};
}

// Turns an issue into "kind(value)" so that expected results read as plain strings, with "none"
// for no issue at all.
std::string describe(const std::optional<FilterRuleValueValidationIssue>& issue) {
  if (!issue) {
    return "none";
  }
  // Indexed by the integer value of Kind, so the names must stay in the enum's declaration order,
  // and a kind added to the enum needs its name at the same position here.
  static const char* const names[] = {"unsupportedValue", "invalidRelativeDate", "invalidNumber", "incompleteDateRange",
                                      "incompleteNumberRange"};
  return std::string(names[static_cast<int>(issue->kind)]) + "(" + issue->value + ")";
}

// Each case checks both calls because they can disagree: a blank text has no value issue yet is
// still invalid, so isValid tests for emptiness apart from valueValidationIssue. The cases also
// show that equals parses a trimmed text as a number, and that comparison operators accept only a
// number value. Reversed range bounds such as 5..1 are accepted. A range missing its upper bound
// is reported as unsupportedValue rather than incompleteNumberRange. Relative dates must be
// positive and render as count plus unit, such as "0d" or "-2w".
TEST(SmartViewStore, ValueIssuesOfNumberAndDateRules) {
  constexpr auto number = FilterFieldType::number;
  struct Case {
    FilterRule rule;
    const char* issue;
    bool valid;
  };
  const std::vector<Case> cases = {
      // Number fields.
      {rule("n", FilterOperatorID::equals, FilterValue::text(" 12 "), number), "none", true},
      {rule("n", FilterOperatorID::equals, FilterValue::text("twelve"), number), "invalidNumber(twelve)", false},
      {rule("n", FilterOperatorID::greaterThan, FilterValue::number(2), number), "none", true},
      {rule("n", FilterOperatorID::greaterThan, FilterValue::text("12"), number), "unsupportedValue(12)", false},
      {rule("n", FilterOperatorID::greaterOrEqual, FilterValue::number(2), number), "none", true},
      {rule("n", FilterOperatorID::between, FilterValue::numberRange(5, 1), number), "none", true},
      {rule("n", FilterOperatorID::between, FilterValue::numberRange(1, std::nullopt), number), "unsupportedValue(1..)",
       false},
      {rule("n", FilterOperatorID::isEmpty, FilterValue::none(), number), "none", true},
      // Date fields: the id "updated" is a date field without a hint.
      {rule("updated", FilterOperatorID::after, FilterValue::text("2026-01-05"), std::nullopt), "none", true},
      {rule("updated", FilterOperatorID::after, FilterValue::text("soon"), std::nullopt), "unsupportedValue(soon)",
       false},
      {rule("updated", FilterOperatorID::lessThanAgo,
            FilterValue::date(DateFilterValue::relative(7, DateRelativeUnit::day))),
       "none", true},
      {rule("updated", FilterOperatorID::lessThanAgo,
            FilterValue::date(DateFilterValue::relative(0, DateRelativeUnit::day))),
       "invalidRelativeDate(0d)", false},
      {rule("updated", FilterOperatorID::moreThanAgo,
            FilterValue::date(DateFilterValue::relative(-2, DateRelativeUnit::week))),
       "invalidRelativeDate(-2w)", false},
      {rule("updated", FilterOperatorID::lessThanAgo, FilterValue::text("3mo")), "none", true},
      {rule("updated", FilterOperatorID::lessThanAgo, FilterValue::text("0d")), "invalidRelativeDate(0d)", false},
      {rule("updated", FilterOperatorID::thisWeek, FilterValue::none()), "none", true},
      {rule("updated", FilterOperatorID::overdue, FilterValue::text("x")), "unsupportedValue(x)", false},
      // A date hint makes any field a date field.
      {rule("status", FilterOperatorID::before, FilterValue::text("later"), FilterFieldType::date),
       "unsupportedValue(later)", false},
      // Other types: only acceptance and the empty test.
      {rule("status", FilterOperatorID::equals, FilterValue::text("twelve")), "none", true},
      {rule("status", FilterOperatorID::equals, FilterValue::text("  ")), "none", false},
      {rule("status", FilterOperatorID::equals, FilterValue::number(3)), "unsupportedValue(3)", false},
      {rule("status", FilterOperatorID::isNotEmpty, FilterValue::none()), "none", true},
      {rule("tags", FilterOperatorID::includes, FilterValue::textList({" ", ""})), "none", false},
  };
  // The label holds the field, the operator's integer value and the value's legacy string, so a
  // failing case can be picked out in the test output.
  for (const Case& c : cases) {
    const std::string label = c.rule.fieldID + " " + std::to_string(static_cast<int>(c.rule.operatorID)) + " " +
                              c.rule.filterValue.legacyString();
    EXPECT_EQ(describe(SmartViewStore::valueValidationIssue(c.rule)), c.issue) << label;
    EXPECT_EQ(SmartViewStore::isValid(c.rule), c.valid) << label;
  }
}

TEST(SmartViewStore, RuleWithBlankFieldOrRepairStateIsInvalid) {
  // A field id made only of whitespace makes the rule invalid, even with an operator that takes no
  // value.
  EXPECT_FALSE(SmartViewStore::isValid(rule(" \n", FilterOperatorID::isNotEmpty, FilterValue::none())));
  FilterRule repaired = rule("status", FilterOperatorID::equals, FilterValue::text("done"));
  ASSERT_TRUE(SmartViewStore::isValid(repaired));
  // Setting a repair state turns an otherwise valid rule invalid, so a rule waiting for repair
  // never counts as valid.
  repaired.repairState = state::FilterRuleRepairState::missingField();
  EXPECT_FALSE(SmartViewStore::isValid(repaired));
  // The operator test reads the trimmed id, the value test the id as stored:
  // " updated " passes the first as a date field and fails the second as text.
  const FilterRule spaced = rule(" updated ", FilterOperatorID::lessThanAgo,
                                 FilterValue::date(DateFilterValue::relative(3, DateRelativeUnit::day)));
  // The relative date of three days shows up in the issue as "3d".
  EXPECT_EQ(describe(SmartViewStore::valueValidationIssue(spaced)), "unsupportedValue(3d)");
  EXPECT_FALSE(SmartViewStore::isValid(spaced));
}

// A view needs a non-blank name and at least one rule, taken from the flat list only while
// filterRoot is unset; once a tree is present, only the tree is judged.
TEST(SmartViewStore, ViewIsJudgedByItsTreeWhenItHasOne) {
  const FilterRule good = rule("status", FilterOperatorID::equals, FilterValue::text("done"));
  const FilterRule bad = rule("status", FilterOperatorID::equals, FilterValue::text(""));

  state::SmartView view;
  view.name = "Done";
  view.rules = {good};
  EXPECT_TRUE(SmartViewStore::isValid(view));

  view.name = "  ";
  EXPECT_FALSE(SmartViewStore::isValid(view));
  view.name = "Done";

  view.rules = {};
  EXPECT_FALSE(SmartViewStore::isValid(view));  // no tree, no rules

  view.rules = {bad};
  // The flat list still holds the bad rule, yet the view passes, because only the tree's rule is
  // checked.
  view.filterRoot = state::FilterRuleGroup::root({good}, state::FilterRuleCombination::all);
  EXPECT_TRUE(SmartViewStore::isValid(view));  // the flat list is not looked at

  view.filterRoot = state::FilterRuleGroup::root({}, state::FilterRuleCombination::all);
  EXPECT_FALSE(SmartViewStore::isValid(view));  // the tree normalises to nothing

  // Even under "any", a single invalid rule makes the whole view invalid, so every rule is checked
  // whatever the combination.
  view.filterRoot = state::FilterRuleGroup::root({good, bad}, state::FilterRuleCombination::any);
  EXPECT_FALSE(SmartViewStore::isValid(view));

  // A subgroup below a subgroup is too deep.
  state::FilterRuleGroup inner = state::FilterRuleGroup::root({good, good}, state::FilterRuleCombination::any);
  // middle holds one subgroup plus a rule: as the root it nests one level and passes, while placed
  // under another root it makes inner two levels deep and fails.
  state::FilterRuleGroup middle{"M", state::FilterRuleCombination::all, {inner, good}};
  view.filterRoot = state::FilterRuleGroup{"root", state::FilterRuleCombination::all, {middle}};
  EXPECT_FALSE(SmartViewStore::isValid(view));
  view.filterRoot = middle;
  EXPECT_TRUE(SmartViewStore::isValid(view));
}

}  // namespace
}  // namespace nimbrook::query
