// SPDX-License-Identifier: MIT
#include "query/SmartViewStore.hpp"

#include "platform/Unicode.hpp"
#include "query/QueryText.hpp"
#include "state/FilterOperatorSet.hpp"
#include "state/FilterRuleGroupValidator.hpp"
#include "state/SavedViews.hpp"

#include <algorithm>

namespace nimbrook::query::SmartViewStore {

namespace pf = nimbrook::platform;
using state::DateFilterValue;
using state::FilterFieldType;
using state::FilterOperatorID;
using state::FilterValue;
using Issue = FilterRuleValueValidationIssue;

namespace {

// Pairs the kind with the operand's legacyString form; the two range cases build their Issue
// directly with an empty value instead.
Issue issue(Issue::Kind kind, const FilterValue& value) {
  return Issue{kind, value.legacyString()};
}

// Only a relative date with a window above zero counts: an absolute date, or a relative window of
// zero or below, gives false.
bool isPositiveRelative(const DateFilterValue& date) {
  const DateFilterValue::Relative* relative = date.asRelative();
  return relative != nullptr && relative->value > 0;
}

// Called only for number fields. Comparisons need a number operand, empty tests need none, between
// needs both ends, and any other operator passes here because acceptance has already judged it.
std::optional<Issue> numberIssue(const state::FilterRule& rule) {
  const FilterValue& value = rule.filterValue;
  switch (rule.operatorID) {
  case FilterOperatorID::equals:
  case FilterOperatorID::notEquals:
  case FilterOperatorID::greaterThan:
  case FilterOperatorID::lessThan: {
    if (value.get<FilterValue::Number>() != nullptr) {
      return std::nullopt;
    }
    const auto* text = value.get<FilterValue::Text>();
    // The text is trimmed before parsing, so a number typed with surrounding spaces is still
    // accepted as a stored operand.
    if (text != nullptr && parseNumber(pf::trimmedView(text->value))) {
      return std::nullopt;
    }
    return issue(Issue::Kind::invalidNumber, value);
  }
  // The empty tests take no operand: any operand kind other than none is reported as
  // invalidNumber.
  case FilterOperatorID::isEmpty:
  case FilterOperatorID::isNotEmpty:
    if (value.kind() == FilterValue::Case::none) {
      return std::nullopt;
    }
    return issue(Issue::Kind::invalidNumber, value);
  case FilterOperatorID::between: {
    const auto* range = value.get<FilterValue::NumberRange>();
    // A NumberRange missing min or max, or an operand of another kind, both end up as
    // incompleteNumberRange.
    if (range != nullptr && range->min && range->max) {
      return std::nullopt;
    }
    return Issue{Issue::Kind::incompleteNumberRange, {}};
  }
  default:
    return std::nullopt;
  }
}

// Called only for date fields. The text operand is looked up once because several operators also
// accept a date written as text.
std::optional<Issue> dateIssue(const state::FilterRule& rule) {
  const FilterValue& value = rule.filterValue;
  const auto* text = value.get<FilterValue::Text>();
  switch (rule.operatorID) {
  case FilterOperatorID::equals:
  case FilterOperatorID::notEquals:
  case FilterOperatorID::before:
  case FilterOperatorID::after:
  case FilterOperatorID::on:
    // Any stored Date value passes here, whatever its form; a text passes only when it parses as
    // an absolute date.
    if (value.get<FilterValue::Date>() != nullptr || (text != nullptr && DateFilterValue::parseAbsolute(text->value))) {
      return std::nullopt;
    }
    return issue(Issue::Kind::unsupportedValue, value);
  case FilterOperatorID::between: {
    const auto* range = value.get<FilterValue::DateRange>();
    if (range != nullptr && range->start && range->end) {
      return std::nullopt;
    }
    return Issue{Issue::Kind::incompleteDateRange, {}};
  }
  case FilterOperatorID::lessThanAgo:
  case FilterOperatorID::moreThanAgo: {
    // The window may arrive as a stored Date or as text parsed as a relative date; either way it
    // must be relative and positive.
    if (const auto* date = value.get<FilterValue::Date>(); date != nullptr && isPositiveRelative(date->value)) {
      return std::nullopt;
    }
    if (text != nullptr) {
      const std::optional<DateFilterValue> parsed = DateFilterValue::parseRelative(text->value);
      if (parsed && isPositiveRelative(*parsed)) {
        return std::nullopt;
      }
    }
    return issue(Issue::Kind::invalidRelativeDate, value);
  }
  // These operators carry their own window or test, so any operand at all is reported as
  // unsupportedValue.
  case FilterOperatorID::thisWeek:
  case FilterOperatorID::overdue:
  case FilterOperatorID::isEmpty:
  case FilterOperatorID::isNotEmpty:
    if (value.kind() == FilterValue::Case::none) {
      return std::nullopt;
    }
    return issue(Issue::Kind::unsupportedValue, value);
  default:
    return std::nullopt;
  }
}

}  // namespace

// Checks run cheapest first and stop at the first failure; the field id is trimmed for the type
// lookup here.
bool isValid(const state::FilterRule& rule) {
  const std::string_view field = pf::trimmedView(rule.fieldID);
  if (field.empty() || rule.repairState) {
    return false;
  }
  const FilterFieldType type = state::FilterOperatorSet::legacyType(field, rule.fieldTypeHint);
  if (!state::FilterOperatorSet::accepts(rule.filterValue, rule.operatorID, type)) {
    return false;
  }
  // valueValidationIssue repeats the acceptance check with the untrimmed id, then the number and
  // date checks; any issue rejects the rule.
  if (valueValidationIssue(rule)) {
    return false;
  }
  // Only operators that take an operand need a non-empty one; for the no-operand operators the
  // operand's emptiness is not looked at.
  return state::takesNoOperand(rule.operatorID) || !rule.filterValue.isEmptyForValidation();
}

bool isValid(const state::SmartView& view) {
  if (pf::isBlank(view.name)) {
    return false;
  }
  // An empty list is invalid even though all_of would accept it, so a view must carry at least one
  // rule.
  const auto allValid = [](const std::vector<state::FilterRule>& rules) {
    return !rules.empty() &&
           std::all_of(rules.begin(), rules.end(), [](const state::FilterRule& rule) { return isValid(rule); });
  };
  if (!view.filterRoot) {
    return allValid(view.rules);
  }
  const auto ruleIsValid = [](const state::FilterRule& rule) { return isValid(rule); };
  // The structural check starts with the root at depth 0 and judges each leaf with the same rule
  // validity as flat lists.
  if (!state::FilterRuleGroupValidator::issues(*view.filterRoot, 0, ruleIsValid).empty()) {
    return false;
  }
  // Normalising can yield no group, which rejects the view; a tree whose normalised form flattens
  // to no rules is rejected as well.
  const std::optional<state::FilterRuleGroup> normalized = view.filterRoot->normalizedForSave();
  return normalized && allValid(normalized->flattenedRules());
}

std::optional<FilterRuleValueValidationIssue> valueValidationIssue(const state::FilterRule& rule) {
  const FilterFieldType type = state::FilterOperatorSet::legacyType(rule.fieldID, rule.fieldTypeHint);
  if (!state::FilterOperatorSet::accepts(rule.filterValue, rule.operatorID, type)) {
    return issue(Issue::Kind::unsupportedValue, rule.filterValue);
  }
  switch (type) {
  case FilterFieldType::number:
    return numberIssue(rule);
  case FilterFieldType::date:
    return dateIssue(rule);
  default:
    return std::nullopt;
  }
}

// Each lambda captures nothing and forwards to this namespace's checks or to
// SavedViews::resolveView, so the services hold no state.
state::SavedViewWriter::QueryServices writerServices() {
  return state::SavedViewWriter::QueryServices{
      [](const state::FilterRule& rule) { return isValid(rule); },
      [](const state::SmartView& view) { return isValid(view); },
      [](const std::string& nameOrID, const state::WorkspaceV2State& workspaceState) {
        return state::SavedViews::resolveView(nameOrID, workspaceState);
      }};
}

}  // namespace nimbrook::query::SmartViewStore
