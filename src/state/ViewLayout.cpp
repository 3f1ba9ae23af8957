// SPDX-License-Identifier: MIT
#include "state/ViewLayout.hpp"

#include "state/StoredEnumNames.hpp"

namespace nimbrook::state {

namespace {
constexpr std::array<std::string_view, 5> kNames{"rows", "cards", "grouped", "dense", "kanban"};
}  // namespace

std::string_view rawValue(ViewLayout layout) {
  return storedEnumNames::nameOf(kNames, layout);
}

std::optional<ViewLayout> viewLayoutFromRaw(std::string_view rawValue) {
  return storedEnumNames::caseNamed<ViewLayout>(kNames, rawValue);
}

ViewLayout decodeViewLayout(const platform::JsonValue& json, std::string_view what) {
  return storedEnumNames::decodeNamed<ViewLayout>(kNames, json, what, "ViewLayout");
}

}  // namespace nimbrook::state
