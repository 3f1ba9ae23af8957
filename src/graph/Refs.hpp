// SPDX-License-Identifier: MIT
#pragma once

#include "metadata/MetadataIndexQuerySnapshot.hpp"
#include "records/GraphRecords.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

/// Reverse frontmatter references: which documents name a file in their
/// frontmatter, followed back level by level.
namespace nimbrook::graph::Refs {

/// Every path-shaped frontmatter value of a snapshot, indexed by the
/// reference key it resolves through, so that the referrers of one path cost
/// two lookups instead of a scan of the workspace.
class ReverseIndex {
 public:
  /// Reads every document of `snapshot` once; `root` is the workspace root.
  ReverseIndex(const metadata::MetadataIndexQuerySnapshot& snapshot, std::string_view root);

  /// The rows of the documents whose frontmatter names the workspace-relative
  /// `path`, each with `depth`: documents in snapshot order, keys ascending,
  /// list items in order.
  std::vector<records::RefsRow> directReferrers(std::string_view path, int64_t depth) const;

 private:
  struct Reference {
    /// Position in the scan order (document, key, item).
    std::size_t order = 0;
    std::size_t document = 0;
    std::string field;
    std::string matched;
  };
  std::vector<std::string> m_documents;
  std::unordered_map<std::string, std::vector<Reference>> m_byKey;
};

/// The documents that refer to `targetPath` (workspace-relative or absolute)
/// through their frontmatter, up to `depth` reverse hops: level by level,
/// each document once with its first row, the target never. Throws
/// `state::CommandError` (usage, 2): "--depth must be at least 1." before
/// the path is looked at, then the messages of `validatedRelativeTarget`.
std::vector<records::RefsRow> resolve(std::string_view targetPath, const metadata::MetadataIndexQuerySnapshot& snapshot,
                                      std::string_view workspaceRoot, int64_t depth);

}  // namespace nimbrook::graph::Refs
