// SPDX-License-Identifier: MIT
#pragma once

#include "metadata/MetadataIndexEntry.hpp"
#include "metadata/MetadataIndexQuerySnapshot.hpp"
#include "projects/ProjectGroupRepository.hpp"
#include "records/ProjectRecords.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrook::state {
struct Invocation;
}

namespace nimbrook::query {
struct FilterFieldCatalogue;
}

namespace nimbrook::projects {

/// Narrows a read to the members of one committed project: which member files
/// can be read now (the coverage), which field catalogue a query over them
/// uses, and whether anything behind the scope changed since it was built.
/// Never writes the store and takes no lock: it keeps the store bytes it was
/// built from and compares later states with them.
class ProjectScope {
 public:
  /// The public face of a scope: the project, its revisions when the scope
  /// was built, and which members could be read.
  using Coverage = records::ProjectCoverage;

  /// Builds the scope of project `id` in the context's workspace: chooses the
  /// store (no workspace: exit 3), loads it (store failures with the project
  /// service's codes), then parses `id` (usage, "A project or member ID must
  /// be a UUID.") and finds the project (exit 4, "project_not_found", "The
  /// project was not found."). Throws only `state::CommandError`.
  ProjectScope(const state::Invocation& context, std::string_view id);

  /// Builds the scope from an already chosen store (tests, and callers that
  /// hold a repository). Same failures as the other constructor.
  ProjectScope(ProjectGroupRepository store, std::string_view id);

  /// The widened snapshot a query over the members builds its field catalogue
  /// from: `snapshot` (already narrowed to `documentPaths`) followed by a
  /// header-only entry for every other Markdown file of the workspace that
  /// opens with a frontmatter block. Never fails; unreadable or malformed
  /// files are skipped.
  metadata::MetadataIndexQuerySnapshot catalogueSnapshot(const metadata::MetadataIndexQuerySnapshot& snapshot) const;

  /// The field catalogue a query over the members parses and sorts against:
  /// built from `catalogueSnapshot(snapshot)`, so field names and types come
  /// from the whole workspace while the query runs on the members only.
  /// Never fails.
  query::FilterFieldCatalogue catalogue(const metadata::MetadataIndexQuerySnapshot& snapshot) const;

  /// The header-only entries of `catalogueSnapshot`, in listing order.
  std::vector<metadata::MetadataIndexEntry> nonMemberHeaderEntries() const;

  /// Throws `state::CommandError` when the scope no longer holds: the store
  /// bytes changed (exit 6, "project_revision_conflict"), the project is gone
  /// or its membership revision moved, or an available member's file is gone,
  /// moved out of the workspace or was replaced. A store that cannot be read
  /// fails with the project service's storage code.
  void validate() const;

  /// Whether some member is unavailable.
  bool isPartial() const { return coverage.isPartial(); }

  ProjectGroupRepository repository;
  /// The store bytes the scope was built from; absent when there was no file.
  std::optional<std::string> token;
  Coverage coverage;
};

}  // namespace nimbrook::projects
