// SPDX-License-Identifier: MIT
#include "state/SidebarLayoutState.hpp"

#include "platform/EnumNames.hpp"

namespace nimbrook::state {

namespace {

// The fallback is used both when the key is missing and when its value is not a bool:
// "vistasExpanded": "yes" reads as the fallback false.
bool boolOr(const platform::JsonValue& object, std::string_view key, bool fallback) {
  const platform::JsonValue* member = object.find(key);
  return member != nullptr && member->isBool() ? member->asBool() : fallback;
}

// One table, in enum declaration order, serves both `rawValue` and `sidebarSectionIDFromRaw`, so
// every name written by `encode` reads back as the same section.
constexpr platform::EnumNames<SidebarSectionID, 5> kSectionNames{
    {"pines", "vistas", "recientes", "carpetas", "proyectos"}};

}  // namespace

std::string_view rawValue(SidebarSectionID section) {
  return kSectionNames.nameOf(section);
}

std::optional<SidebarSectionID> sidebarSectionIDFromRaw(std::string_view rawValue) {
  return kSectionNames.caseNamed(rawValue);
}

const SidebarLayoutState::Sections& SidebarLayoutState::defaultSections() {
  // A function-local static, built once on the first call; callers get a reference to it, not a
  // copy.
  static const Sections kSections{
      {SidebarSectionID::pines, {false}},     {SidebarSectionID::vistas, {false}},
      {SidebarSectionID::recientes, {false}}, {SidebarSectionID::carpetas, {true}},
      {SidebarSectionID::proyectos, {false}},
  };
  return kSections;
}

const SidebarLayoutState& SidebarLayoutState::defaultLayout() {
  // Positional initialisation: sections, vistasExpanded, recientesExpanded, ungroupedExpanded, so
  // it must follow the order in which the fields are declared.
  static const SidebarLayoutState kLayout{defaultSections(), false, false, true};
  return kLayout;
}

SidebarLayoutState::Sections SidebarLayoutState::mergedWithDefaults(const Sections& partial) {
  Sections merged;
  // Walking the full id list instead of `partial` is what guarantees all five keys in the result,
  // whatever `partial` holds.
  for (SidebarSectionID section : kAllSidebarSectionIDs) {
    const auto held = partial.find(section);
    merged[section] = held != partial.end() ? held->second : defaultSections().at(section);
  }
  return merged;
}

SidebarLayoutState SidebarLayoutState::decode(const platform::JsonValue* json) {
  if (json == nullptr || !json->isObject()) {
    return defaultLayout();
  }
  Sections read;
  if (const platform::JsonValue* sections = json->find("sections"); sections != nullptr && sections->isObject()) {
    for (const auto& [key, value] : sections->asObject()) {
      const std::optional<SidebarSectionID> section = sidebarSectionIDFromRaw(key);
      // Keys are matched case-sensitively, so "Pines" is skipped and that section later gets its
      // default.
      if (!section || !value.isObject()) {
        continue;
      }
      const platform::JsonValue* collapsed = value.find("collapsed");
      // A section object without a bool "collapsed" is skipped rather than stored as open, so
      // {"carpetas": {}} leaves carpetas at its default, collapsed.
      if (collapsed == nullptr || !collapsed->isBool()) {
        continue;
      }
      read[*section] = SidebarSectionState{collapsed->asBool()};
    }
  }
  SidebarLayoutState layout;
  // The merge fills in every section that `read` lacks.
  layout.sections = mergedWithDefaults(read);
  layout.vistasExpanded = boolOr(*json, "vistasExpanded", false);
  layout.recientesExpanded = boolOr(*json, "recientesExpanded", false);
  layout.ungroupedExpanded = boolOr(*json, "ungroupedExpanded", true);
  return layout;
}

platform::JsonValue SidebarLayoutState::encode() const {
  platform::JsonValue sectionsJson = platform::JsonValue::object();
  // The map iterates in enum order, so keys are written in declaration order, one per held
  // section; a layout holding fewer than five writes fewer.
  for (const auto& [section, sectionState] : sections) {
    platform::JsonValue entry = platform::JsonValue::object();
    entry.set("collapsed", sectionState.collapsed);
    sectionsJson.set(std::string(rawValue(section)), std::move(entry));
  }
  platform::JsonValue json = platform::JsonValue::object();
  json.set("sections", std::move(sectionsJson));
  json.set("vistasExpanded", vistasExpanded);
  json.set("recientesExpanded", recientesExpanded);
  json.set("ungroupedExpanded", ungroupedExpanded);
  return json;
}

}  // namespace nimbrook::state
