// SPDX-License-Identifier: MIT
#include "state/ViewLayout.hpp"

#include "state/StoredEnumNames.hpp"

namespace nimbrook::state {

namespace {
constexpr platform::EnumNames<ViewLayout, 5> kNames{{"rows", "cards", "grouped", "dense", "kanban"}};
}  // namespace

std::string_view rawValue(ViewLayout layout) {
  return kNames.nameOf(layout);
}

std::optional<ViewLayout> viewLayoutFromRaw(std::string_view rawValue) {
  return kNames.caseNamed(rawValue);
}

ViewLayout decodeViewLayout(const platform::JsonValue& json, std::string_view what) {
  return StoredEnumNames::decodeNamed(kNames, json, what, "ViewLayout");
}

}  // namespace nimbrook::state
