// SPDX-License-Identifier: MIT
#include "state/FilterOperatorID.hpp"

#include "state/StoredEnumNames.hpp"

namespace nimbrook::state {

namespace {

// Names follow FilterOperatorID's declaration order one for one, including the startsWith,
// outsideFolder, endsWith run; a name out of place would store one operator under another's name.
constexpr platform::EnumNames<FilterOperatorID, 29> kNames{
    {"equals",      "notEquals",    "contains", "notContains",    "startsWith",  "outsideFolder",
     "endsWith",    "matchesRegex", "includes", "includesAll",    "excludes",    "exactly",
     "anyOf",       "greaterThan",  "lessThan", "greaterOrEqual", "lessOrEqual", "between",
     "lessThanAgo", "moreThanAgo",  "before",   "after",          "on",          "thisWeek",
     "overdue",     "isTrue",       "isFalse",  "isEmpty",        "isNotEmpty"}};

// The older operator names, in FilterOperator's declaration order; legacyOperatorID, not these
// names, decides which current operator each one becomes.
constexpr platform::EnumNames<FilterOperator, 8> kLegacyNames{
    {"es", "no es", "incluye", "hace menos de", "hace mas de", "antes de", "despues de", "en fecha"}};

}  // namespace

std::string_view rawValue(FilterOperatorID op) {
  return kNames.nameOf(op);
}

std::optional<FilterOperatorID> filterOperatorIDFromRaw(std::string_view rawValue) {
  return kNames.caseNamed(rawValue);
}

FilterOperatorID decodeFilterOperatorID(const platform::JsonValue& json, std::string_view what) {
  return StoredEnumNames::decodeNamed(kNames, json, what, "FilterOperatorID");
}

// The same six operators that shapeOf in FilterOperatorSet maps to the none shape; a new
// operand-free operator belongs in both lists.
bool takesNoOperand(FilterOperatorID op) {
  switch (op) {
  case FilterOperatorID::thisWeek:
  case FilterOperatorID::overdue:
  case FilterOperatorID::isTrue:
  case FilterOperatorID::isFalse:
  case FilterOperatorID::isEmpty:
  case FilterOperatorID::isNotEmpty:
    return true;
  default:
    return false;
  }
}

// Uses kLegacyNames, so rawValue(FilterOperator::isNot) is "no es".
std::string_view rawValue(FilterOperator op) {
  return kLegacyNames.nameOf(op);
}

std::optional<FilterOperator> filterOperatorFromRaw(std::string_view rawValue) {
  return kLegacyNames.caseNamed(rawValue);
}

FilterOperator decodeFilterOperator(const platform::JsonValue& json, std::string_view what) {
  return StoredEnumNames::decodeNamed(kLegacyNames, json, what, "FilterOperator");
}

// Takes the field id because one older operator, incluye, splits by field; every other case
// ignores it.
FilterOperatorID legacyOperatorID(FilterOperator op, std::string_view fieldID) {
  switch (op) {
  case FilterOperator::isExactly:
    return FilterOperatorID::equals;
  case FilterOperator::isNot:
    return FilterOperatorID::notEquals;
  case FilterOperator::includes:
    // Older rules used one "incluye" for list membership and substring tests;
    // the field says which one was meant.
    if (fieldID == "tag" || fieldID == "tags" || fieldID == "mention" || fieldID == "linked-from" ||
        fieldID == "links-to") {
      // Matched exactly and case-sensitively: "tags" gives includes, while "Tags" or " tags" gives
      // contains.
      return FilterOperatorID::includes;
    }
    return FilterOperatorID::contains;
  case FilterOperator::lessThanAgo:
    return FilterOperatorID::lessThanAgo;
  case FilterOperator::moreThanAgo:
    return FilterOperatorID::moreThanAgo;
  case FilterOperator::beforeDate:
    return FilterOperatorID::before;
  case FilterOperator::afterDate:
    return FilterOperatorID::after;
  case FilterOperator::onDate:
    return FilterOperatorID::on;
  }
  // Reached only with a value outside the eight enumerators, which then reads as equals.
  return FilterOperatorID::equals;
}

}  // namespace nimbrook::state
