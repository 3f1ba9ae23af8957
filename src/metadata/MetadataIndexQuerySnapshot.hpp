// SPDX-License-Identifier: MIT
#pragma once

#include "metadata/LinkGraph.hpp"
#include "metadata/MetadataIndexEntry.hpp"
#include "platform/Dates.hpp"

#include <string>
#include <vector>

namespace nimbrook::metadata {

/// The immutable metadata of one workspace at one moment. It has no lookups
/// of its own: consumers scan `entries` or index them. Never written to a file.
struct MetadataIndexQuerySnapshot {
  /// Absolute standardized path of the workspace folder (no trailing "/"
  /// except for "/" itself). Workspace-relative paths of entries are what
  /// follows this root and the "/" after it.
  std::string workspaceRoot;
  /// One record per document; live snapshots sort them by path in the
  /// current locale's case-insensitive order (ties by code point).
  std::vector<MetadataIndexEntry> entries;
  /// Built from the entries' paths and outbound links.
  LinkGraph linkGraph;
  /// The moment given to the builder as the current time.
  platform::Date builtAt;

  friend bool operator==(const MetadataIndexQuerySnapshot&, const MetadataIndexQuerySnapshot&) = default;
};

}  // namespace nimbrook::metadata
