// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Json.hpp"
#include "records/RecordJson.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The records of the projects answers and of a project-scoped answer's
// coverage, written as records/CommandRecords.hpp describes.
namespace nimbrook::records {

/// One member of a project as printed.
struct ProjectMember {
  /// Upper-case canonical UUID text.
  std::string id;
  /// Path relative to the workspace root.
  std::string relativePath;
  std::optional<std::string> fileIdentity;
  /// "available", "missing", "accessUnavailable" or "ambiguous".
  std::string availability;
  std::optional<std::string> lastKnownRelativePath;

  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const ProjectMember&, const ProjectMember&) = default;
};

/// One project as printed.
struct Project {
  std::string projectID;
  std::string displayName;
  uint64_t membershipRevision = 0;
  /// Paths of the members stored as available, in member order.
  std::vector<std::string> documentPaths;
  /// Paths of every other member, in member order.
  std::vector<std::string> unavailableDocumentPaths;
  /// All members in stored order.
  std::vector<ProjectMember> members;

  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const Project&, const Project&) = default;
};

/// The payload of every projects answer; exactly one of `projects` and
/// `project` is set.
struct ProjectsResult {
  std::string schema = "nimbrook.cli/v1";
  uint64_t organizationRevision = 0;
  /// Every project in stored order: set by a listing and by every write.
  std::optional<std::vector<Project>> projects;
  /// Set only when one project is read by id.
  std::optional<Project> project;

  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const ProjectsResult&, const ProjectsResult&) = default;
};

/// The public face of a project scope: the project, its revisions when the
/// scope was built, and which members could be read. All six keys always
/// print.
struct ProjectCoverage {
  /// Upper-case canonical UUID text.
  std::string projectID;
  std::string displayName;
  uint64_t organizationRevision = 0;
  uint64_t membershipRevision = 0;
  /// Stored relative paths of the available members, in member order.
  std::vector<std::string> documentPaths;
  /// Stored relative paths of every other member, in member order.
  std::vector<std::string> unavailableDocumentPaths;

  /// Whether some member is unavailable.
  bool isPartial() const { return !unavailableDocumentPaths.empty(); }

  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const ProjectCoverage&, const ProjectCoverage&) = default;
};

}  // namespace nimbrook::records
