// SPDX-License-Identifier: MIT
#include "state/FilterFieldType.hpp"

#include "state/StoredEnumNames.hpp"

namespace nimbrook::state {

namespace {
// The names follow FilterFieldType's declaration order entry for entry, so adding or moving a case
// means moving its name here too and keeping the count of 10 in step.
constexpr platform::EnumNames<FilterFieldType, 10> kNames{
    {"date", "multiTag", "multiText", "person", "enumText", "number", "boolean", "text", "path", "link"}};
}  // namespace

std::string_view rawValue(FilterFieldType type) {
  return kNames.nameOf(type);
}

std::optional<FilterFieldType> filterFieldTypeFromRaw(std::string_view rawValue) {
  return kNames.caseNamed(rawValue);
}

// Shares kNames with rawValue, so a name written through rawValue reads back here to the same
// case.
FilterFieldType decodeFilterFieldType(const platform::JsonValue& json, std::string_view what) {
  return StoredEnumNames::decodeNamed(kNames, json, what, "FilterFieldType");
}

}  // namespace nimbrook::state
