// SPDX-License-Identifier: MIT
#include "state/FilterFieldType.hpp"

#include "state/StoredEnumNames.hpp"

namespace nimbrook::state {

namespace {
constexpr std::array<std::string_view, 10> kNames{"date",   "multiTag", "multiText", "person", "enumText",
                                                  "number", "boolean",  "text",      "path",   "link"};
}  // namespace

std::string_view rawValue(FilterFieldType type) {
  return storedEnumNames::nameOf(kNames, type);
}

std::optional<FilterFieldType> filterFieldTypeFromRaw(std::string_view rawValue) {
  return storedEnumNames::caseNamed<FilterFieldType>(kNames, rawValue);
}

FilterFieldType decodeFilterFieldType(const platform::JsonValue& json, std::string_view what) {
  return storedEnumNames::decodeNamed<FilterFieldType>(kNames, json, what, "FilterFieldType");
}

}  // namespace nimbrook::state
