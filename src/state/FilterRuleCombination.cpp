// SPDX-License-Identifier: MIT
#include "state/FilterRuleCombination.hpp"

#include "state/StoredEnumNames.hpp"

namespace nimbrook::state {

namespace {
constexpr std::array<std::string_view, 2> kNames{"all", "any"};
}  // namespace

std::string_view rawValue(FilterRuleCombination combination) {
  return storedEnumNames::nameOf(kNames, combination);
}

std::optional<FilterRuleCombination> filterRuleCombinationFromRaw(std::string_view rawValue) {
  return storedEnumNames::caseNamed<FilterRuleCombination>(kNames, rawValue);
}

FilterRuleCombination decodeFilterRuleCombination(const platform::JsonValue& json, std::string_view what) {
  return storedEnumNames::decodeNamed<FilterRuleCombination>(kNames, json, what, "FilterRuleCombination");
}

}  // namespace nimbrook::state
