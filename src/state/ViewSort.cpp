// SPDX-License-Identifier: MIT
#include "state/ViewSort.hpp"

#include "state/StoredEnumNames.hpp"

namespace nimbrook::state {

namespace {
constexpr platform::EnumNames<SortField, 3> kFieldNames{{"updated", "name", "path"}};
constexpr platform::EnumNames<SortDirection, 2> kDirectionNames{{"asc", "desc"}};
}  // namespace

std::string_view rawValue(SortField field) {
  return kFieldNames.nameOf(field);
}

std::string_view rawValue(SortDirection direction) {
  return kDirectionNames.nameOf(direction);
}

std::optional<SortField> sortFieldFromRaw(std::string_view rawValue) {
  return kFieldNames.caseNamed(rawValue);
}

std::optional<SortDirection> sortDirectionFromRaw(std::string_view rawValue) {
  return kDirectionNames.caseNamed(rawValue);
}

ViewSort ViewSort::decode(const platform::JsonValue& json) {
  platform::requireObject(json, "sort");
  ViewSort sort;
  sort.field = StoredEnumNames::decodeNamed(kFieldNames, platform::requiredMember(json, "field"), "field", "SortField");
  sort.direction = StoredEnumNames::decodeNamed(kDirectionNames, platform::requiredMember(json, "direction"),
                                                "direction", "SortDirection");
  return sort;
}

platform::JsonValue ViewSort::encode() const {
  platform::JsonValue json = platform::JsonValue::object();
  json.set("field", rawValue(field));
  json.set("direction", rawValue(direction));
  return json;
}

}  // namespace nimbrook::state
