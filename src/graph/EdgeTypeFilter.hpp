// SPDX-License-Identifier: MIT
#pragma once

#include "graph/DocumentGraph.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrook::query {
struct FilterFieldCatalogue;
}

namespace nimbrook::graph {

/// The `--edge-type` patterns: an edge passes when any pattern matches its
/// type, exactly or, for a pattern written with a final "*", as a prefix. A
/// filter without patterns stands for no filtering.
struct EdgeTypeFilter {
  struct Pattern {
    enum class Kind { exact, prefix };
    Kind kind = Kind::exact;
    /// The type text, or the prefix without its "*".
    std::string text;
    friend bool operator==(const Pattern&, const Pattern&) = default;
  };

  std::vector<Pattern> patterns;

  /// The kind names a pattern may begin with, ascending.
  static constexpr std::array<std::string_view, 4> kKnownKinds = {"frontmatter", "mdlink", "tag", "wikilink"};

  /// Whether a pattern matches `type` (false for a filter without patterns).
  bool matches(std::string_view type) const;

  /// Reads `rawPatterns` in order. A frontmatter pattern with a field must
  /// name a field of `catalogue` (exact) or the start of one (prefix). Throws
  /// `state::CommandError` (notFound, 4): "'<kind>' is not a known edge kind.
  /// Known kinds: frontmatter, mdlink, tag, wikilink.", "'<field>' is not a
  /// frontmatter field in this workspace. Closest matches: <names>." and
  /// "'<field>' does not match any frontmatter field prefix in this
  /// workspace. Closest matches: <names>."
  static EdgeTypeFilter parse(const std::vector<std::string>& rawPatterns,
                              const query::FilterFieldCatalogue& catalogue);

  friend bool operator==(const EdgeTypeFilter&, const EdgeTypeFilter&) = default;
};

/// The warning for a pattern that can never match because its kind is not
/// among `categories`: "--edge-type '<text>' targets kind '<kind>' which is
/// excluded by --edge-types; the result is always empty." for the first such
/// pattern; nothing when there is none.
std::optional<std::string> detectCoarseContradiction(const EdgeTypeFilter& filter,
                                                     const DocumentGraph::CategorySet& categories);

}  // namespace nimbrook::graph

namespace nimbrook::graph {

/// Keeps the `edges` and `danglingEdges` of `graph` that `filter` passes and
/// recounts the edge count, the counts by type, the dangling count and the
/// orphans (nodes no kept edge touches). Nodes with their degrees, boundary
/// edges and external references stay as built.
void applyEdgeFilter(const EdgeTypeFilter& filter, records::Graph& graph);

}  // namespace nimbrook::graph
