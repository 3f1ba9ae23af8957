// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Json.hpp"
#include "projects/ProjectGroup.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrook::projects {

/// The state a load of the store reports. A load from disk is always `clean`.
enum class ProjectPersistenceState {
  loading,
  clean,
  saving,
  unsaved,
  conflict,
  recovery,
  corrupt,
  unsupported,
};

/// The whole project store document ("projects.json"), shared with the
/// companion application.
struct WorkspaceProjectCollection {
  /// The only valid value is 1.
  int64_t schemaVersion = 1;
  /// The workspace root as "file" URL text (see `ProjectPath::fileURLText`),
  /// after standardizing and resolving symbolic links; ends with "/".
  std::string workspaceID;
  /// 0 for a store that was never written.
  uint64_t organizationRevision = 0;
  /// In display order.
  std::vector<ProjectGroup> projects;
  std::optional<std::string> selectedProjectID;
  /// Stored members this system does not know, written back unchanged.
  platform::JsonValue::Object unknownMembers;

  friend bool operator==(const WorkspaceProjectCollection&, const WorkspaceProjectCollection&) = default;

  /// A store that was never written: schema 1, revision 0, no projects.
  /// `root` is the resolved workspace root path.
  static WorkspaceProjectCollection empty(const std::string& root);

  /// Returns the collection when it is valid for the workspace `root` (a
  /// resolved absolute path); throws `ProjectGroupError` (invalidCollection,
  /// invalidName or invalidPath) at the first failure. When `caseSensitive`
  /// is absent the root's volume is asked.
  const WorkspaceProjectCollection& validated(const std::string& root, std::optional<bool> caseSensitive) const;

  /// Decodes the stored document; throws `platform::JsonDecodeError` on a
  /// missing key, a wrong kind, a bad UUID, a workspace that is not a URL or
  /// an unknown availability.
  static WorkspaceProjectCollection fromJson(const platform::JsonValue& value);
  platform::JsonValue toJson() const;
};

/// The path key under which a member's path is compared: the path itself on a
/// case-sensitive volume, its full Unicode lower-cased form otherwise.
std::string projectPathKey(std::string_view relativePath, bool caseSensitive);

}  // namespace nimbrook::projects
