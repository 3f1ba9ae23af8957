// SPDX-License-Identifier: MIT
#pragma once

#include "state/FilterRule.hpp"
#include "state/SavedViewWriter.hpp"
#include "state/SmartView.hpp"

#include <optional>
#include <string>

namespace nimbrook::query {

/// The problem found in the operand of one filter rule.
struct FilterRuleValueValidationIssue {
  enum class Kind {
    /// The operator does not take this operand on the field's type, a date
    /// operator got a text that is no date, or a no-value date operator got one.
    unsupportedValue,
    /// A relative-window operator on a date field got no positive window.
    invalidRelativeDate,
    /// A comparison on a number field got something that is no number, or an
    /// empty-test on a number field got an operand.
    invalidNumber,
    /// between on a date field without both ends.
    incompleteDateRange,
    /// between on a number field without both ends.
    incompleteNumberRange,
  };

  Kind kind = Kind::unsupportedValue;
  /// The offending operand: a text operand as stored (untrimmed), any other
  /// its `legacyString`. Empty for the two range cases.
  std::string value;

  friend bool operator==(const FilterRuleValueValidationIssue&, const FilterRuleValueValidationIssue&) = default;
};

/// Whether saved views and their rules may be stored in a workspace's state.
/// Pure checks over the rule model; they read nothing and never fail.
namespace SmartViewStore {

/// Whether one rule may be stored, tested in this order: its field id,
/// trimmed, is not empty; it carries no repair state; the operator accepts
/// the operand on the rule's field type (`FilterOperatorSet::legacyType` of
/// the trimmed id and the hint); `valueValidationIssue` finds nothing; and,
/// unless the operator takes no value (thisWeek, overdue, isTrue, isFalse,
/// isEmpty, isNotEmpty), the operand is not empty for validation.
bool isValid(const state::FilterRule& rule);

/// Whether a whole view may be stored: its trimmed name is not empty; with a
/// rule tree, the tree has no structural issue (root at depth 0, rules judged
/// by `isValid`), normalises for saving to a group whose flattened rules are
/// not empty and all valid (the flat `rules` are then not looked at); without
/// one, `rules` is not empty and every rule is valid.
bool isValid(const state::SmartView& view);

/// The problem of the rule's operand for its field type (the type of the field
/// id as stored, untrimmed, and the hint) and operator, if any. Only number
/// and date fields get checks beyond the operator's acceptance of the operand;
/// greaterOrEqual and lessOrEqual are judged by acceptance alone.
std::optional<FilterRuleValueValidationIssue> valueValidationIssue(const state::FilterRule& rule);

/// The checks and the lookup the saved view writer relies on: the rule and
/// view validity of `isValid` and the lookup of a view by id or name.
state::SavedViewWriter::QueryServices writerServices();

}  // namespace SmartViewStore

}  // namespace nimbrook::query
