// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Dates.hpp"
#include "platform/Json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrook::state {

/// The identity of a registered workspace; a bare JSON string in the registry.
struct ManagedWorkspaceID {
  std::string rawValue;
  friend bool operator==(const ManagedWorkspaceID&, const ManagedWorkspaceID&) = default;
};

/// Who chose a workspace's colours: stored as "automatic" or "userSelected".
enum class WorkspaceColorSource { automatic, userSelected };

/// "automatic" or "userSelected".
std::string_view rawValue(WorkspaceColorSource source);

/// A workspace's pair of colours, as hexadecimal colour texts.
struct WorkspaceColorPair {
  std::string startHex;
  std::string endHex;
  WorkspaceColorSource source = WorkspaceColorSource::automatic;

  /// Throws `platform::JsonDecodeError` on a missing key, a wrong kind or an
  /// unknown colour source.
  static WorkspaceColorPair fromJson(const platform::JsonValue& json);
  platform::JsonValue toJson() const;
  friend bool operator==(const WorkspaceColorPair&, const WorkspaceColorPair&) = default;
};

/// One workspace registered by the companion application. Read only: this
/// tool never writes the registry (`toJson` exists for tests and fixtures).
struct ManagedWorkspace {
  ManagedWorkspaceID id;
  /// The name shown for the workspace.
  std::string displayName;
  /// The absolute, standardized root path that resolution matches as text and
  /// from which the workspace key is computed.
  std::string standardizedPath;
  /// Opaque bookmark bytes of the application; never interpreted or shown.
  std::string bookmark;
  WorkspaceColorPair color;
  int64_t fileCount = 0;
  std::optional<platform::Date> lastActiveAt;
  std::optional<platform::Date> lastIndexedAt;
  int64_t changeBadgeCount = 0;
  bool isBroken = false;
  int64_t schemaVersion = 0;

  /// Decodes one registry entry with the application's default coding: every
  /// key but the two dates required, strict kinds, unknown keys ignored.
  /// Throws `platform::JsonDecodeError`.
  static ManagedWorkspace fromJson(const platform::JsonValue& json);
  /// Keys in declaration order, absent dates left out.
  platform::JsonValue toJson() const;
  friend bool operator==(const ManagedWorkspace&, const ManagedWorkspace&) = default;
};

}  // namespace nimbrook::state
