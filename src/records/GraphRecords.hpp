// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Dates.hpp"
#include "platform/Json.hpp"
#include "records/CommandRecords.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

/// The records of the lint, refs, graph export, graph report and path
/// commands. Written like every record of the namespace (see
/// records.hpp): fields under their own names, optional fields left
/// out when empty, maps as objects with sorted keys.
namespace nimbrook::records {

/// One violation of a taxonomy schema.
struct LintFinding {
  std::string path;
  /// "unknown-tag", "tag-count-min", "tag-count-max" or "missing-key".
  std::string rule;
  /// The tag, the tag count in decimal, or the required key.
  std::string value;
  std::string message;

  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const LintFinding&, const LintFinding&) = default;
};

struct LintSummary {
  /// Every document of the snapshot, in the schema's scope or not.
  int64_t documents = 0;
  int64_t findings = 0;

  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const LintSummary&, const LintSummary&) = default;
};

/// The `lint --format json` document.
struct LintResult {
  std::string schema;
  std::vector<LintFinding> findings;
  LintSummary summary;

  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const LintResult&, const LintResult&) = default;
};

/// One document that refers to a target through its frontmatter.
struct RefsRow {
  std::string referrer;
  std::string field;
  /// The frontmatter value as written (not trimmed).
  std::string matched;
  /// 1 for a direct referrer, n + 1 for a referrer of a depth-n referrer.
  int64_t depth = 1;

  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const RefsRow&, const RefsRow&) = default;
};

/// The `refs --format json` document.
struct RefsResult {
  std::string schema;
  std::string target;
  std::vector<RefsRow> refs;

  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const RefsResult&, const RefsResult&) = default;
};

/// What a scoped graph export was restricted to.
struct GraphScope {
  std::optional<std::string> view;
  std::optional<std::vector<std::string>> whereRules;

  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const GraphScope&, const GraphScope&) = default;
};

struct GraphNode {
  std::string path;
  std::optional<std::string> title;
  int64_t degree = 0;
  /// Ascending, each once.
  std::vector<std::string> tags;

  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const GraphNode&, const GraphNode&) = default;
};

struct GraphEdge {
  std::string type;
  std::string source;
  std::string target;
  bool directed = true;
  /// Shared tags of a tag edge; absent on every other edge.
  std::optional<int64_t> weight;

  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const GraphEdge&, const GraphEdge&) = default;
};

/// Edges made one at a time while a graph is written, for a list too large
/// to hold: every pair of documents that share a tag is an edge, so one tag
/// on n documents makes n(n-1)/2 of them.
class GraphEdgeSource {
 public:
  virtual ~GraphEdgeSource() = default;
  /// Calls `each` with every edge, in list order. The edge lives only for
  /// the call.
  virtual void forEach(const std::function<void(const GraphEdge&)>& each) const = 0;
};

/// A reference left unresolved (target as written), or one that leaves the
/// set of documents (`GraphExternalRef`).
struct GraphDanglingEdge {
  std::string type;
  std::string source;
  std::string target;

  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const GraphDanglingEdge&, const GraphDanglingEdge&) = default;
};
using GraphExternalRef = GraphDanglingEdge;

struct GraphSummary {
  int64_t nodeCount = 0;
  int64_t edgeCount = 0;
  std::map<std::string, int64_t> edgeCountsByType;
  int64_t danglingCount = 0;
  int64_t orphanCount = 0;
  int64_t externalRefCount = 0;

  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const GraphSummary&, const GraphSummary&) = default;
};

/// The `graph export` document.
struct Graph {
  std::string schema;
  platform::Date generatedAt;
  WorkspaceRef workspace;
  std::optional<GraphScope> scope;
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
  /// When set, the edges come from here as the graph is written (and as
  /// `forEachEdge` walks them), and `edges` stays empty.
  std::shared_ptr<const GraphEdgeSource> edgeSource;
  std::vector<GraphDanglingEdge> danglingEdges;
  /// Present exactly for a scoped graph.
  std::optional<std::vector<GraphEdge>> boundaryEdges;
  /// Present only when there is at least one.
  std::optional<std::vector<GraphExternalRef>> externalRefs;
  GraphSummary summary;

  void write(platform::JsonWriter& writer) const;
  /// As `write`, calling `afterEdge` after each edge is written, so that a
  /// caller can pass the text on while the list is still being made.
  void write(platform::JsonWriter& writer, const std::function<void()>& afterEdge) const;
  /// Calls `each` with every edge, in list order: those of `edgeSource`
  /// when it is set, else those of `edges`.
  void forEachEdge(const std::function<void(const GraphEdge&)>& each) const;
  friend bool operator==(const Graph&, const Graph&) = default;
};

struct GraphReportRefEntry {
  std::string source;
  std::string target;

  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const GraphReportRefEntry&, const GraphReportRefEntry&) = default;
};

/// The broken references of one frontmatter key.
struct GraphReportFieldGroup {
  std::string field;
  int64_t resolved = 0;
  int64_t broken = 0;
  double resolveRate = 0;
  std::vector<GraphReportRefEntry> entries;

  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const GraphReportFieldGroup&, const GraphReportFieldGroup&) = default;
};

/// The `graph report --format json` document.
struct GraphReport {
  std::string schema;
  platform::Date generatedAt;
  WorkspaceRef workspace;
  GraphSummary summary;
  std::vector<GraphNode> hubs;
  std::vector<std::string> orphans;
  std::vector<GraphDanglingEdge> danglingLinks;
  std::vector<GraphReportFieldGroup> brokenFrontmatterRefs;
  std::vector<std::string> ignoredFields;
  std::map<std::string, int64_t> danglingEdgesByType;

  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const GraphReport&, const GraphReport&) = default;
};

/// One step of a route.
struct PathHop {
  std::string type;
  std::string from;
  std::string to;
  /// "forward", "backward" or "undirected".
  std::string direction;

  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const PathHop&, const PathHop&) = default;
};

struct PathRoute {
  /// Start first, end last; one more than `hops`.
  std::vector<std::string> nodes;
  std::vector<PathHop> hops;

  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const PathRoute&, const PathRoute&) = default;
};

/// The `path --format json` document.
struct PathResult {
  std::string schema;
  std::string from;
  std::string to;
  bool found = false;
  int64_t maxHops = 0;
  std::vector<PathRoute> paths;

  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const PathResult&, const PathResult&) = default;
};

}  // namespace nimbrook::records
