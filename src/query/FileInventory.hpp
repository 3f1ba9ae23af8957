// SPDX-License-Identifier: MIT
#pragma once

#include "query/PathFilter.hpp"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrook::query {

/// Lists, before anything is read, the Markdown files of a workspace that a
/// path scope admits, within a bound on the entries looked at, and counts
/// every exclusion by reason. Never opens a file.
namespace FileInventory {

/// One admitted file.
struct File {
  /// Below the workspace root, "/"-separated, no leading "/".
  std::string relativePath;
  friend bool operator==(const File&, const File&) = default;
};

/// The result of one walk.
struct Snapshot {
  /// Admitted files in walk order (not sorted).
  std::vector<File> files;
  /// Entries of any kind taken from the walk before it ended.
  int64_t entriesInspected = 0;
  /// False once an exclusion that makes the walk incomplete was recorded.
  bool scanComplete = true;
  /// Exclusions by reason: "unreadable", "scan_file_limit", "symlink",
  /// "outside_workspace", "path_scope", "unsupported_path".
  std::map<std::string, int64_t> excludedByReason;
  /// The reasons that made the walk incomplete.
  std::set<std::string> reasons;

  /// Counts one exclusion of `reason`; `incomplete` also marks the walk partial.
  void exclude(const std::string& reason, bool incomplete);
};

/// Walks `root` (never following symbolic links; ".git", ".hg" and ".svn"
/// skipped uncounted) looking at no more than `maxEntries` entries, and keeps
/// the regular "*.md" files (any letter case) that `scope` admits; folders the
/// scope cannot admit anything below are not descended. What could not be
/// read becomes a reason; only a root that cannot be listed fails, with
/// `state::WorkspaceUnavailableError`.
Snapshot scan(std::string_view root, int64_t maxEntries, const PathFilter& scope);

}  // namespace FileInventory

}  // namespace nimbrook::query
