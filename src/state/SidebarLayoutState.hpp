// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Json.hpp"

#include <array>
#include <map>
#include <optional>
#include <string_view>

namespace nimbrook::state {

/// The sections of the application's sidebar. Their ids are the exact
/// lowercase texts "pines", "vistas", "recientes", "carpetas", "proyectos".
enum class SidebarSectionID { pines, vistas, recientes, carpetas, proyectos };

/// Every section, in declaration order.
inline constexpr std::array<SidebarSectionID, 5> kAllSidebarSectionIDs{
    SidebarSectionID::pines, SidebarSectionID::vistas, SidebarSectionID::recientes, SidebarSectionID::carpetas,
    SidebarSectionID::proyectos};

/// The id text of `section`.
std::string_view rawValue(SidebarSectionID section);

/// The section whose id is exactly `rawValue` (case-sensitive), or nothing.
std::optional<SidebarSectionID> sidebarSectionIDFromRaw(std::string_view rawValue);

/// The collapsed state of one sidebar section: `{"collapsed": bool}`.
struct SidebarSectionState {
  bool collapsed = false;

  friend bool operator==(const SidebarSectionState&, const SidebarSectionState&) = default;
};

/// The layout of the application's sidebar, carried through this system
/// unchanged. Reading it never fails: anything unreadable falls back to the
/// defaults, part by part.
struct SidebarLayoutState {
  using Sections = std::map<SidebarSectionID, SidebarSectionState>;

  /// Collapsed state per section; after reading, all five sections are held.
  Sections sections;
  bool vistasExpanded = false;
  bool recientesExpanded = false;
  bool ungroupedExpanded = true;

  /// Every section open except "carpetas", which is collapsed.
  static const Sections& defaultSections();

  /// `defaultSections()`, both list flags false, "ungroupedExpanded" true.
  static const SidebarLayoutState& defaultLayout();

  /// The full map of the five sections: the state in `partial` where it has
  /// one, else the default state.
  static Sections mergedWithDefaults(const Sections& partial);

  /// Reads a stored sidebar layout. A value that is not an object gives
  /// `defaultLayout()`; inside it, a "sections" member that is not an object,
  /// a section that fails to read, a key that is no section id and a flag that
  /// is not a bool are each passed over and their defaults used. Never fails.
  static SidebarLayoutState decode(const platform::JsonValue* json);

  /// "sections" (one key per held section, each `{"collapsed": bool}`), then
  /// the three flags.
  platform::JsonValue encode() const;

  friend bool operator==(const SidebarLayoutState&, const SidebarLayoutState&) = default;
};

}  // namespace nimbrook::state
