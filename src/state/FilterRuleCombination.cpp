// SPDX-License-Identifier: MIT
#include "state/FilterRuleCombination.hpp"

#include "state/StoredEnumNames.hpp"

namespace nimbrook::state {

namespace {
// Listed in the declaration order of FilterRuleCombination. All three functions below read this
// one table, so a case added to the enum needs its stored name added here as well.
constexpr platform::EnumNames<FilterRuleCombination, 2> kNames{{"all", "any"}};
}  // namespace

std::string_view rawValue(FilterRuleCombination combination) {
  return kNames.nameOf(combination);
}

std::optional<FilterRuleCombination> filterRuleCombinationFromRaw(std::string_view rawValue) {
  return kNames.caseNamed(rawValue);
}

FilterRuleCombination decodeFilterRuleCombination(const platform::JsonValue& json, std::string_view what) {
  return StoredEnumNames::decodeNamed(kNames, json, what, "FilterRuleCombination");
}

}  // namespace nimbrook::state
