// SPDX-License-Identifier: MIT
#pragma once

#include "metadata/LiveSnapshot.hpp"
#include "records/GraphRecords.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

/// The typed document graph: every Markdown document a node, every wikilink,
/// Markdown link, frontmatter reference or shared tag set an edge. Reads only
/// an already loaded snapshot; touches no file (the frontmatter resolver may
/// test whether a named file exists) and keeps no state.
namespace nimbrook::graph::DocumentGraph {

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
  std::optional<records::GraphScope> payload;
};

/// The categories of an `--edge-types` text: a comma list, pieces trimmed of
/// white space and lower-cased, empty pieces skipped; no text, a blank text or
/// only empty pieces give `defaultCategories()`. Throws `state::CommandError`
/// (usage, 2): "Unknown edge type '<piece>'. Known edge types: wikilink,
/// mdlink, frontmatter, tag."
CategorySet parseCategories(const std::optional<std::string>& text);

/// The workspace-relative form of `path` under `rootText` (the root with a
/// final "/"): the prefix removed when present, else `path` unchanged.
std::string relativePath(std::string_view path, std::string_view rootText);

/// The standardized `root` with a final "/".
std::string rootText(std::string_view root);

/// Lists of numbers, one per owner, in one flat array.
struct NumberLists {
  /// Owner n's numbers are `items[offsets[n]]` up to `items[offsets[n + 1]]`.
  std::vector<std::size_t> offsets{0};
  std::vector<uint32_t> items;

  std::size_t size() const { return offsets.size() - 1; }
  std::span<const uint32_t> of(std::size_t owner) const {
    return std::span<const uint32_t>(items).subspan(offsets[owner], offsets[owner + 1] - offsets[owner]);
  }
};

/// The graph with every path and edge type as a number: what `build` turns
/// into records, and what a route search walks without making a record per
/// edge. Points into the snapshot it was made from, which must outlive it.
///
/// Shared tags are kept as hubs, never as pairs: two nodes that share tags
/// are joined by one undirected "tag" edge, weighted by how many they share,
/// and one tag on n nodes makes n(n-1)/2 of them. The table holds each tag's
/// nodes and each node's tags instead, so it stays linear in documents plus
/// tag memberships; `forEachEdge` makes the pairs one at a time.
struct Table {
  /// An edge between two paths of `paths`.
  struct Edge {
    uint32_t source = 0;
    uint32_t type = 0;
    uint32_t target = 0;
    /// Shared tags of a (undirected) tag edge; 0 on every directed edge.
    int64_t weight = 0;

    bool directed() const { return weight == 0; }
  };
  /// An edge whose target is a text: a dangling edge (the target as written)
  /// or an external reference (workspace-relative).
  struct LooseEdge {
    uint32_t source = 0;
    uint32_t type = 0;
    std::string target;
  };

  /// Every path an edge may name, in code-point order: the documents and, in
  /// a scoped graph, the scope's paths.
  std::vector<std::string> paths;
  /// Each path's place in that order; canonically equal paths share one, so
  /// comparing places compares paths.
  std::vector<uint32_t> pathOrder;
  /// Each path's document; null for a scope path with none.
  std::vector<const metadata::MetadataIndexEntry*> documents;
  /// Whether each path is a node: in the node set and a document.
  std::vector<char> isNode;
  /// Edge types as first met; `typeOrder` gives their code-point order.
  std::vector<std::string> types;
  std::vector<uint32_t> typeOrder;
  /// The links and frontmatter references between node-set paths (every
  /// edge but the tag edges), by source number, each source's by (type,
  /// target), stably.
  std::vector<Edge> edges;
  /// Scoped graphs: edges from a node to a document outside the scope.
  std::vector<Edge> boundaryEdges;
  std::vector<LooseEdge> danglingEdges;
  std::vector<LooseEdge> externalRefs;
  /// Each path's `mergedTags` when tag edges were asked for; else empty.
  std::vector<std::vector<std::string>> tags;
  /// The type number of "tag" when tag edges were asked for.
  std::optional<uint32_t> tagType;
  /// Tag edges asked for: each tag's nodes and each path's tags (none for a
  /// path that is no node), both ascending by number. Tags are numbered in
  /// no particular order.
  NumberLists tagMembers;
  NumberLists tagsOf;
  bool scoped = false;
};

/// The numbered graph of `graphSnapshot` with the edges of `categories`,
/// restricted to `scope`. Never fails.
Table table(const metadata::LiveSnapshot::GraphSnapshot& graphSnapshot, const CategorySet& categories,
            const Scope& scope);

/// Calls `each` with every edge of `table` in list order: by source path,
/// each source's by (type, target), tag edges made from the hubs as they
/// come, with their weights. Holds one source's tag edges at a time, so the
/// memory stays linear in paths however many pairs share tags.
void forEachEdge(const Table& table, const std::function<void(const Table::Edge&)>& each);

/// What the edges of a table add up to, counted without making the tag
/// edges.
struct Degrees {
  /// Each path's degree: 2 for a self-link, 1 for every other edge it ends.
  std::vector<int64_t> byPath;
  /// The number of tag edges: pairs of nodes that share a tag.
  int64_t tagEdges = 0;
};

/// The degrees of `table`'s paths. Memory linear in paths plus tag
/// memberships; the time of the tag part grows with the members of the
/// other tags of each distinct tag set beyond its largest tag.
Degrees degrees(const Table& table);

/// Whether `build` makes a record of every edge, only counts them, or
/// leaves them to be made as the graph is written.
enum class EdgeRecords { made, countedOnly, streamed };

/// The graph of `graphSnapshot` with the edges of `categories`, restricted to
/// `scope`, stamped `now`. Edges, boundary, dangling edges and external
/// references are sorted by (source, type, target), stably; degrees count
/// `edges` only. With `EdgeRecords::countedOnly`, `edges` and
/// `boundaryEdges` stay empty while nodes, degrees and the summary count
/// every edge (for readers of the summary alone). With
/// `EdgeRecords::streamed`, `edges` stays empty and `edgeSource` makes the
/// same edges, in the same order, one at a time (for a writer of the whole
/// list that must not hold it). Never fails.
records::Graph build(const metadata::LiveSnapshot::GraphSnapshot& graphSnapshot, const CategorySet& categories,
                     const Scope& scope, records::WorkspaceRef workspace, platform::Date now,
                     EdgeRecords edgeRecords = EdgeRecords::made);

/// The tags of one document: its own tags and the text forms of its
/// frontmatter values "tags" and "tag", as written, each once, ascending.
std::vector<std::string> mergedTags(const metadata::MetadataIndexEntry& entry);

}  // namespace nimbrook::graph::DocumentGraph
