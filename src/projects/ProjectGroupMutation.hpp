// SPDX-License-Identifier: MIT
#pragma once

#include "projects/WorkspaceProjectCollection.hpp"

#include <string>
#include <variant>
#include <vector>

namespace nimbrook::projects {

/// One change a project transaction can make. UUIDs are upper-case canonical
/// text; names and paths are passed exactly as typed (the mutation trims and
/// checks them).
struct ProjectGroupMutation {
  /// Append a new, empty, expanded project.
  struct Create {
    std::string name;
  };
  /// Give a project a new name.
  struct Rename {
    std::string projectID;
    std::string name;
  };
  /// Remove a project (and clear the selection when it named it).
  struct Delete {
    std::string projectID;
  };
  /// Append documents to a project; documents of other projects move only
  /// with `reassign`.
  struct Add {
    std::string projectID;
    std::vector<std::string> paths;
    bool reassign = false;
  };
  /// Take documents out of a project; each must be one of its members.
  struct Remove {
    std::string projectID;
    std::vector<std::string> paths;
  };
  /// Put a project's members in the order of `memberIDs` (an exact permutation).
  struct Reorder {
    std::string projectID;
    std::vector<std::string> memberIDs;
  };
  /// Put the projects in the order of `projectIDs` (an exact permutation).
  struct ReorderGroups {
    std::vector<std::string> projectIDs;
  };

  std::variant<Create, Rename, Delete, Add, Remove, Reorder, ReorderGroups> change;

  bool isCreate() const { return std::holds_alternative<Create>(change); }
  /// Whether the change reads the workspace's files (adding members checks
  /// and identifies each); every other change touches only the store.
  bool readsMemberFiles() const { return std::holds_alternative<Add>(change); }

  /// Performs the change on `collection` in memory. Throws `ProjectGroupError`
  /// (notFound, invalidName, invalidPath, alreadyAssigned, invalidCollection)
  /// at the first failure; a throw may leave `collection` partly changed, so
  /// callers apply to a copy. Paths are checked against the workspace named by
  /// the collection's `workspaceID`.
  void apply(WorkspaceProjectCollection& collection) const;
};

}  // namespace nimbrook::projects
