// SPDX-License-Identifier: MIT
#include "state/ViewSort.hpp"

#include "state/StoredEnumNames.hpp"

namespace nimbrook::state {

namespace {
constexpr std::array<std::string_view, 3> kFieldNames{"updated", "name", "path"};
constexpr std::array<std::string_view, 2> kDirectionNames{"asc", "desc"};
}  // namespace

std::string_view rawValue(SortField field) {
  return storedEnumNames::nameOf(kFieldNames, field);
}

std::string_view rawValue(SortDirection direction) {
  return storedEnumNames::nameOf(kDirectionNames, direction);
}

std::optional<SortField> sortFieldFromRaw(std::string_view rawValue) {
  return storedEnumNames::caseNamed<SortField>(kFieldNames, rawValue);
}

std::optional<SortDirection> sortDirectionFromRaw(std::string_view rawValue) {
  return storedEnumNames::caseNamed<SortDirection>(kDirectionNames, rawValue);
}

ViewSort ViewSort::decode(const platform::JsonValue& json) {
  platform::requireObject(json, "sort");
  ViewSort sort;
  sort.field = storedEnumNames::decodeNamed<SortField>(kFieldNames, platform::requiredMember(json, "field"), "field",
                                                      "SortField");
  sort.direction = storedEnumNames::decodeNamed<SortDirection>(
      kDirectionNames, platform::requiredMember(json, "direction"), "direction", "SortDirection");
  return sort;
}

platform::JsonValue ViewSort::encode() const {
  platform::JsonValue json = platform::JsonValue::object();
  json.set("field", rawValue(field));
  json.set("direction", rawValue(direction));
  return json;
}

}  // namespace nimbrook::state
