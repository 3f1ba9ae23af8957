// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Dates.hpp"
#include "platform/Json.hpp"
#include "platform/Result.hpp"
#include "state/Pin.hpp"
#include "state/SidebarLayoutState.hpp"
#include "state/SmartView.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrook::state {

/// One recently opened document: `{"path": string, "openedAt": date}`, both
/// required when reading and always written.
struct WorkspaceRecentEntry {
  std::string path;
  platform::Date openedAt;

  /// Throws `platform::JsonDecodeError` when a key is missing or of the wrong kind.
  static WorkspaceRecentEntry decode(const platform::JsonValue& json);
  platform::JsonValue encode() const;

  friend bool operator==(const WorkspaceRecentEntry&, const WorkspaceRecentEntry&) = default;
};

/// A workspace's state document, shared with the companion application:
/// pins, saved smart views, recents, the active pin, tag colour overrides and
/// the sidebar layout. Reading tolerates absent keys (filled with defaults)
/// and an unreadable sidebar layout; see `decode`.
struct WorkspaceV2State {
  /// The only schema version the store accepts.
  static constexpr int64_t kCurrentSchemaVersion = 4;

  /// 1 when the stored document has none.
  int64_t schemaVersion = 1;
  /// The registered path of the workspace the document belongs to.
  std::string workspacePath;
  std::vector<Pin> pins;
  std::vector<SmartView> savedViews;
  std::vector<WorkspaceRecentEntry> recents;
  std::optional<std::string> activePinID;
  /// Tag text to colour text; carried, never interpreted.
  std::map<std::string, std::string> tagColorOverrides;
  SidebarLayoutState sidebarLayout = SidebarLayoutState::defaultLayout();

  /// Reads a stored document, in this order: "schemaVersion" (an integer, 1
  /// when absent), "workspacePath" (a string, required), "pins", "savedViews",
  /// "recents" (arrays, empty when absent; one bad element fails the whole
  /// document), "activePinID" (optional string), "tagColorOverrides" (object
  /// of strings, empty when absent), "sidebarLayout" (never fails, see
  /// `SidebarLayoutState::decode`). A JSON null counts as absent; unknown keys
  /// are ignored. Throws `platform::JsonDecodeError`.
  static WorkspaceV2State decode(const platform::JsonValue& json);

  /// Parses `bytes` as JSON and decodes them. Every failure (not JSON, not
  /// UTF-8, too deep, not a state document) is a failure whose message is the
  /// decoder's description. Never throws.
  static platform::Result<WorkspaceV2State> decodeBytes(std::string_view bytes);

  /// The stored form: the eight keys in declaration order, "activePinID"
  /// only when present, empty lists and objects as [] and {}.
  platform::JsonValue encode() const;

  /// All eight fields equal (lists in order, maps as maps).
  friend bool operator==(const WorkspaceV2State&, const WorkspaceV2State&) = default;
};

}  // namespace nimbrook::state
