// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Dates.hpp"
#include "platform/Json.hpp"
#include "state/ManagedWorkspace.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace nimbrook::state {

/// The companion application's registry of workspaces
/// ("multi-workspace/workspaces.json" in the data folder).
struct ManagedWorkspaceCollection {
  /// Kept by the application; not checked on reading.
  int64_t schemaVersion = 0;
  /// The workspace marked active in the application.
  std::optional<ManagedWorkspaceID> activeID;
  /// In stored order; duplicates of a root or an id are all kept.
  std::vector<ManagedWorkspace> workspaces;
  platform::Date createdAt;
  platform::Date updatedAt;

  /// Decodes the registry document with the application's default coding.
  /// Throws `platform::JsonDecodeError` (a required key missing or null, a
  /// wrong kind, an unknown colour source, a root that is not an object).
  static ManagedWorkspaceCollection fromJson(const platform::JsonValue& json);
  /// Keys in declaration order, an absent `activeID` left out.
  platform::JsonValue toJson() const;
  friend bool operator==(const ManagedWorkspaceCollection&, const ManagedWorkspaceCollection&) = default;
};

}  // namespace nimbrook::state
