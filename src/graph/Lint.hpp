// SPDX-License-Identifier: MIT
#pragma once

#include "metadata/MetadataIndexQuerySnapshot.hpp"
#include "records/GraphRecords.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

/// Taxonomy lint: documents tested against a small YAML schema of allowed
/// tags, tag counts and required keys per document type.
namespace nimbrook::graph::Lint {

/// Tag count bounds; an absent bound is not tested.
struct TagCountRule {
  std::optional<int64_t> min;
  std::optional<int64_t> max;
  friend bool operator==(const TagCountRule&, const TagCountRule&) = default;
};

struct TaxonomySchema {
  /// Frontmatter key (or dotted key path) holding a document's tags.
  std::string tagField = "tags";
  /// Frontmatter key whose first value is the document's type.
  std::string discriminator = "doc_type";
  /// Vocabulary for documents without a type-specific one; absent: no check.
  std::optional<std::set<std::string>> allowedTags;
  TagCountRule tagCount;
  std::map<std::string, std::set<std::string>> allowedTagsByType;
  std::map<std::string, TagCountRule> tagCountByType;
  /// Keys (or dotted key paths) each type must have, in order.
  std::map<std::string, std::vector<std::string>> requiredKeys;
  /// Globs; empty means every document.
  std::vector<std::string> include;
  std::vector<std::string> exclude;
  friend bool operator==(const TaxonomySchema&, const TaxonomySchema&) = default;
};

/// A schema file larger than this is refused as unreadable.
inline constexpr std::size_t kMaxSchemaBytes = 16 * 1024 * 1024;

/// Reads the schema file at `path`. Throws `state::CommandError` (usage, 2):
/// "Schema file not found: <path>" when nothing exists there, "Could not read
/// schema file: <path>" when it is not a readable regular file of UTF-8 text
/// of at most `kMaxSchemaBytes`.
TaxonomySchema parseSchemaFile(const std::string& path);

/// Reads schema text. Never fails: parts that are missing or of another form
/// take their defaults, unknown keys are ignored.
TaxonomySchema parseSchema(std::string_view yaml);

/// Whether the workspace-relative `path` is in the schema's scope: no exclude
/// glob matches and, when there are include globs, one of them does. A glob
/// matches the whole path or its last component ("**/" and "**" read as "*").
bool isInScope(std::string_view path, const TaxonomySchema& schema);

/// The findings of every in-scope document of `snapshot`, in snapshot order;
/// per document: unknown tags, missing keys, the minimum, the maximum. Never
/// fails.
std::vector<records::LintFinding> validate(const metadata::MetadataIndexQuerySnapshot& snapshot,
                                           const TaxonomySchema& schema, std::string_view workspaceRoot);

}  // namespace nimbrook::graph::Lint
