// SPDX-License-Identifier: MIT
#pragma once

#include "projects/ProjectRevisionWatermark.hpp"
#include "projects/WorkspaceProjectCollection.hpp"

#include <optional>
#include <string>

namespace nimbrook::projects {

/// One committed load of the project store.
struct ProjectPersistenceLoad {
  WorkspaceProjectCollection collection;
  /// Always `clean` for a load from disk.
  ProjectPersistenceState state = ProjectPersistenceState::clean;
  /// Exactly the bytes of the store file as read; absent when there was no
  /// file. A writer compares it with the file to detect foreign changes.
  std::optional<std::string> token;
  /// Left absent by a load from disk.
  std::optional<WorkspaceProjectCollection> backup;
  ProjectRevisionWatermark revisionWatermark;
};

}  // namespace nimbrook::projects
