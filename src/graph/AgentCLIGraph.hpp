// SPDX-License-Identifier: MIT
#pragma once

#include "metadata/AgentCLIQueryEngine.hpp"
#include "records/AgentCLIPayloadGraph.hpp"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>

/// The typed document graph: every Markdown document a node, every wikilink,
/// Markdown link, frontmatter reference or shared tag set an edge. Reads only
/// an already loaded snapshot; touches no file (the frontmatter resolver may
/// test whether a named file exists) and keeps no state.
namespace nimbrook::graph::AgentCLIGraph {

/// The kinds of edge a caller asks for, in list order.
enum class EdgeCategory { wikilink, mdlink, frontmatter, tag };

inline constexpr std::array<EdgeCategory, 4> kAllCategories = {EdgeCategory::wikilink, EdgeCategory::mdlink,
                                                               EdgeCategory::frontmatter, EdgeCategory::tag};

/// "wikilink", "mdlink", "frontmatter" or "tag".
std::string_view rawValue(EdgeCategory category);

using CategorySet = std::set<EdgeCategory>;

/// {wikilink, mdlink, frontmatter}: tag edges only on request.
CategorySet defaultCategories();

/// Restricts a graph to a set of documents.
struct Scope {
  /// Workspace-relative document paths; absent: every document.
  std::optional<std::set<std::string>> paths;
  /// How the set was chosen, copied into the graph.
  std::optional<records::AgentCLIPayload::GraphScope> payload;
};

/// The categories of an `--edge-types` text: a comma list, pieces trimmed of
/// white space and lower-cased, empty pieces skipped; no text, a blank text or
/// only empty pieces give `defaultCategories()`. Throws `state::AgentCLIError`
/// (usage, 2): "Unknown edge type '<piece>'. Known edge types: wikilink,
/// mdlink, frontmatter, tag."
CategorySet parseCategories(const std::optional<std::string>& text);

/// The workspace-relative form of `path` under `rootText` (the root with a
/// final "/"): the prefix removed when present, else `path` unchanged.
std::string relativePath(std::string_view path, std::string_view rootText);

/// The standardized `root` with a final "/".
std::string rootText(std::string_view root);

/// The graph of `graphSnapshot` with the edges of `categories`, restricted to
/// `scope`, stamped `now`. Edges, boundary, dangling edges and external
/// references are sorted by (source, type, target), stably; degrees count
/// `edges` only. Never fails.
records::AgentCLIPayload::Graph build(const metadata::AgentCLIQueryEngine::GraphSnapshot& graphSnapshot,
                                      const CategorySet& categories, const Scope& scope,
                                      records::AgentCLIPayload::WorkspaceRef workspace, platform::Date now);

/// The tags of one document: its own tags and the text forms of its
/// frontmatter values "tags" and "tag", as written, each once, ascending.
std::vector<std::string> mergedTags(const metadata::MetadataIndexEntry& entry);

}  // namespace nimbrook::graph::AgentCLIGraph
