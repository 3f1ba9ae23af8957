// SPDX-License-Identifier: MIT
#pragma once

#include "metadata/MetadataIndexEntry.hpp"
#include "metadata/MetadataIndexQuerySnapshot.hpp"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nimbrook::metadata {

/// Resolves frontmatter values that name other documents ("parent:
/// notes/plan.md"). Built once per snapshot; each path-shaped value then costs
/// one map lookup, and only values that miss the map touch the file system.
class FrontmatterRefResolver {
 public:
  /// What a frontmatter value names.
  struct Outcome {
    enum class Kind { node, external, dangling };
    Kind kind = Kind::dangling;
    /// Workspace-relative path for `node` (a snapshot document) and `external`
    /// (an existing file or folder below the root that is not a document).
    std::string relPath;

    static Outcome node(std::string path) { return {Kind::node, std::move(path)}; }
    static Outcome external(std::string path) { return {Kind::external, std::move(path)}; }
    static Outcome dangling() { return {}; }
    friend bool operator==(const Outcome&, const Outcome&) = default;
  };

  /// One reference of a document.
  struct Edge {
    /// The frontmatter key the value came from.
    std::string field;
    /// The value exactly as stored, untrimmed.
    std::string rawTarget;
    Outcome outcome;
    friend bool operator==(const Edge&, const Edge&) = default;
  };

  /// Builds the reference-key map of the snapshot's documents; `root` is the
  /// workspace folder (absolute). The first path in ascending order wins a
  /// shared key ("Notes.md" over "notes.md").
  FrontmatterRefResolver(const MetadataIndexQuerySnapshot& snapshot, std::string root);

  /// The reference edges of `entry`: frontmatter keys in ascending order, list
  /// items in order; duplicates and self-references kept.
  std::vector<Edge> edges(const MetadataIndexEntry& entry) const;

  /// Whether one frontmatter value looks like a path: not blank, no "://", and
  /// either a "/" or a ".md"/".markdown" ending (any case).
  static bool isPathShaped(std::string_view value);

  /// Whether `candidate` names the workspace-relative document `targetPath`
  /// (with or without its ".md" ending, leading "./" or "/", any case).
  static bool resolves(std::string_view candidate, std::string_view targetPath);

  /// The reference key of a value: white space trimmed, "." and "/" removed at
  /// both ends, "\" turned into "/", lowercased.
  static std::string referenceKey(std::string_view value);

 private:
  std::unordered_map<std::string, std::string> m_targetByNormalized;
  std::string m_root;
  std::string m_rootPrefix;
};

}  // namespace nimbrook::metadata
