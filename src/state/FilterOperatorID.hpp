// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Json.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace nimbrook::state {

/// The 29 filter operators. The stored name of each case is its enumerator
/// name ("equals", "notEquals", ...). Note the order: startsWith,
/// outsideFolder, endsWith.
enum class FilterOperatorID {
  equals,
  notEquals,
  contains,
  notContains,
  startsWith,
  outsideFolder,
  endsWith,
  matchesRegex,
  includes,
  includesAll,
  excludes,
  exactly,
  anyOf,
  greaterThan,
  lessThan,
  greaterOrEqual,
  lessOrEqual,
  between,
  lessThanAgo,
  moreThanAgo,
  before,
  after,
  on,
  thisWeek,
  overdue,
  isTrue,
  isFalse,
  isEmpty,
  isNotEmpty,
};

/// Every operator, in declaration order.
inline constexpr std::array<FilterOperatorID, 29> kAllFilterOperatorIDs{
    FilterOperatorID::equals,         FilterOperatorID::notEquals,    FilterOperatorID::contains,
    FilterOperatorID::notContains,    FilterOperatorID::startsWith,   FilterOperatorID::outsideFolder,
    FilterOperatorID::endsWith,       FilterOperatorID::matchesRegex, FilterOperatorID::includes,
    FilterOperatorID::includesAll,    FilterOperatorID::excludes,     FilterOperatorID::exactly,
    FilterOperatorID::anyOf,          FilterOperatorID::greaterThan,  FilterOperatorID::lessThan,
    FilterOperatorID::greaterOrEqual, FilterOperatorID::lessOrEqual,  FilterOperatorID::between,
    FilterOperatorID::lessThanAgo,    FilterOperatorID::moreThanAgo,  FilterOperatorID::before,
    FilterOperatorID::after,          FilterOperatorID::on,           FilterOperatorID::thisWeek,
    FilterOperatorID::overdue,        FilterOperatorID::isTrue,       FilterOperatorID::isFalse,
    FilterOperatorID::isEmpty,        FilterOperatorID::isNotEmpty};

/// The stored name of `op`.
std::string_view rawValue(FilterOperatorID op);

/// The operator whose stored name is exactly `rawValue` (case-sensitive), or nothing.
std::optional<FilterOperatorID> filterOperatorIDFromRaw(std::string_view rawValue);

/// Reads a stored name; throws `platform::JsonDecodeError` when `json` is not a
/// string or not one of the 29 stored names.
FilterOperatorID decodeFilterOperatorID(const platform::JsonValue& json, std::string_view what);

/// Operators that take no operand: thisWeek, overdue, isTrue, isFalse,
/// isEmpty, isNotEmpty.
bool takesNoOperand(FilterOperatorID op);

/// The operator vocabulary of older stored rules (the "op" key). Stored names,
/// plain ASCII: "es", "no es", "incluye", "hace menos de", "hace mas de",
/// "antes de", "despues de", "en fecha".
enum class FilterOperator { isExactly, isNot, includes, lessThanAgo, moreThanAgo, beforeDate, afterDate, onDate };

/// Every older operator, in declaration order.
inline constexpr std::array<FilterOperator, 8> kAllFilterOperators{
    FilterOperator::isExactly,   FilterOperator::isNot,      FilterOperator::includes,  FilterOperator::lessThanAgo,
    FilterOperator::moreThanAgo, FilterOperator::beforeDate, FilterOperator::afterDate, FilterOperator::onDate};

/// The stored name of an older operator ("es", "no es", ...).
std::string_view rawValue(FilterOperator op);

/// The older operator whose stored name is exactly `rawValue`, or nothing.
std::optional<FilterOperator> filterOperatorFromRaw(std::string_view rawValue);

/// Reads an older operator's stored name; throws `platform::JsonDecodeError`
/// when `json` is not a string or not one of the eight names.
FilterOperator decodeFilterOperator(const platform::JsonValue& json, std::string_view what);

/// The operator an older stored rule is read with (`FilterOperatorID.legacy`):
/// es -> equals, no es -> notEquals, incluye -> includes when `fieldID` is
/// exactly "tag", "tags", "mention", "linked-from" or "links-to" and contains
/// otherwise, hace menos de -> lessThanAgo, hace mas de -> moreThanAgo,
/// antes de -> before, despues de -> after, en fecha -> on. Total.
FilterOperatorID legacyOperatorID(FilterOperator op, std::string_view fieldID);

}  // namespace nimbrook::state
