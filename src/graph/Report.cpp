// SPDX-License-Identifier: MIT
#include "graph/Report.hpp"

#include "platform/Unicode.hpp"

#include <algorithm>
#include <map>

namespace nimbrook::graph::Report {

namespace payload = nimbrook::records;
namespace pf = nimbrook::platform;

namespace {

// The text after this prefix names the frontmatter field, so a dangling edge of type
// "frontmatter:related" is grouped under the field "related".
constexpr std::string_view kFrontmatterPrefix = "frontmatter:";

// Sign-valued like strcmp: negative, zero or positive by code point order, so every sort below
// orders text the same way.
int compare(const std::string& a, const std::string& b) {
  return pf::compareCodePointOrder(a, b);
}

}  // namespace

// The report copies the graph's header and summary, then derives hubs and orphans from the nodes
// and the link lists and per-field groups from the dangling edges, sorting every list so the
// output does not depend on graph order.
payload::GraphReport build(const payload::Graph& graph, int64_t top, const std::set<std::string>& ignoreFields) {
  payload::GraphReport report;
  report.schema = std::string(payload::kSchema);
  report.generatedAt = graph.generatedAt;
  report.workspace = graph.workspace;
  report.summary = graph.summary;

  // Hubs.
  std::vector<const payload::GraphNode*> connected;
  // Each node lands in exactly one of the two lists: degree above zero makes it a hub candidate,
  // and anything else makes it an orphan.
  for (const payload::GraphNode& node : graph.nodes) {
    if (node.degree > 0) {
      connected.push_back(&node);
    } else {
      report.orphans.push_back(node.path);
    }
  }
  // Highest degree first; equal degrees fall back to path order, so two nodes of degree 4 come out
  // as "a.md" before "b.md".
  std::stable_sort(connected.begin(), connected.end(), [](const payload::GraphNode* a, const payload::GraphNode* b) {
    return a->degree != b->degree ? a->degree > b->degree : compare(a->path, b->path) < 0;
  });
  // A negative `top` clamps to zero and yields no hubs; a `top` past the candidate count takes
  // them all, so top 5 over 3 connected nodes gives 3 hubs.
  const std::size_t hubCount =
      std::min<std::size_t>(connected.size(), static_cast<std::size_t>(std::max<int64_t>(top, 0)));
  for (std::size_t index = 0; index < hubCount; ++index) {
    report.hubs.push_back(*connected[index]);
  }
  std::stable_sort(report.orphans.begin(), report.orphans.end(), pf::CodePointLess());

  // Dangling links, broken frontmatter references, counts by type.
  std::map<std::string, std::vector<const payload::GraphDanglingEdge*>, pf::CodePointLess> byField;
  // Every dangling edge is counted by its full type, including types that are neither link kinds
  // nor frontmatter and so appear only in these counts.
  for (const payload::GraphDanglingEdge& edge : graph.danglingEdges) {
    ++report.danglingEdgesByType[edge.type];
    if (edge.type == "wikilink" || edge.type == "mdlink") {
      report.danglingLinks.push_back(edge);
    } else if (edge.type.starts_with(kFrontmatterPrefix)) {
      // The map holds pointers into `graph.danglingEdges`, which stay valid because `graph`
      // outlives this function.
      byField[edge.type.substr(kFrontmatterPrefix.size())].push_back(&edge);
    }
  }
  std::stable_sort(report.danglingLinks.begin(), report.danglingLinks.end(),
                   [](const payload::GraphDanglingEdge& a, const payload::GraphDanglingEdge& b) {
                     if (const int c = compare(a.type, b.type); c != 0) {
                       return c < 0;
                     }
                     if (const int c = compare(a.source, b.source); c != 0) {
                       return c < 0;
                     }
                     return compare(a.target, b.target) < 0;
                   });
  for (const auto& [field, edges] : byField) {
    // An ignored field loses only its group; its edges were already counted in
    // `danglingEdgesByType` above.
    if (ignoreFields.contains(field)) {
      continue;
    }
    payload::GraphReportFieldGroup group;
    group.field = field;
    // Resolved references are looked up under the full prefixed type; a field with no resolved
    // edges is missing from the summary and counts 0.
    const auto resolved = graph.summary.edgeCountsByType.find(std::string(kFrontmatterPrefix) + field);
    group.resolved = resolved == graph.summary.edgeCountsByType.end() ? 0 : resolved->second;
    group.broken = static_cast<int64_t>(edges.size());
    const int64_t total = group.resolved + group.broken;
    // For example, 3 resolved and 1 broken give 3 / 4 = 0.75; the guard keeps a zero total from
    // dividing.
    group.resolveRate = total < 1 ? 0.0 : static_cast<double>(group.resolved) / static_cast<double>(total);
    for (const payload::GraphDanglingEdge* edge : edges) {
      group.entries.push_back(payload::GraphReportRefEntry{edge->source, edge->target});
    }
    std::stable_sort(group.entries.begin(), group.entries.end(),
                     [](const payload::GraphReportRefEntry& a, const payload::GraphReportRefEntry& b) {
                       if (const int c = compare(a.source, b.source); c != 0) {
                         return c < 0;
                       }
                       return compare(a.target, b.target) < 0;
                     });
    report.brokenFrontmatterRefs.push_back(std::move(group));
  }
  // Fields come in field order from the map; a stable sort by rate keeps it for ties.
  std::stable_sort(report.brokenFrontmatterRefs.begin(), report.brokenFrontmatterRefs.end(),
                   [](const payload::GraphReportFieldGroup& a, const payload::GraphReportFieldGroup& b) {
                     return a.resolveRate < b.resolveRate;
                   });
  // Every requested ignore field is listed, even one with no broken references, re-sorted into the
  // same code point order as the rest of the report.
  report.ignoredFields.assign(ignoreFields.begin(), ignoreFields.end());
  std::stable_sort(report.ignoredFields.begin(), report.ignoredFields.end(), pf::CodePointLess());
  return report;
}

}  // namespace nimbrook::graph::Report
