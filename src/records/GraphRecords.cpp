// SPDX-License-Identifier: MIT
#include "records/GraphRecords.hpp"

#include "records/RecordJson.hpp"

namespace nimbrook::records {

namespace pf = nimbrook::platform;
using pf::JsonValue;

// Keys in byte order: message, path, rule, value.
void LintFinding::write(pf::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "message", message);
  member(writer, "path", path);
  member(writer, "rule", rule);
  member(writer, "value", value);
  writer.close('}');
}

void LintSummary::write(pf::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "documents", documents);
  member(writer, "findings", findings);
  writer.close('}');
}

// findings, schema and summary are written in byte order, which puts schema between the list and
// its summary.
void LintResult::write(pf::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "findings", findings);
  member(writer, "schema", schema);
  member(writer, "summary", summary);
  writer.close('}');
}

// Each referrer row writes depth, field, matched and referrer in byte order.
void RefsRow::write(pf::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "depth", depth);
  member(writer, "field", field);
  member(writer, "matched", matched);
  member(writer, "referrer", referrer);
  writer.close('}');
}

void RefsResult::write(pf::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "refs", refs);
  member(writer, "schema", schema);
  member(writer, "target", target);
  writer.close('}');
}

void GraphScope::write(pf::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "view", view);
  member(writer, "whereRules", whereRules);
  writer.close('}');
}

// degree, path, tags and title follow byte order.
void GraphNode::write(pf::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "degree", degree);
  member(writer, "path", path);
  member(writer, "tags", tags);
  member(writer, "title", title);
  writer.close('}');
}

// weight sorts last, after type.
void GraphEdge::write(pf::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "directed", directed);
  member(writer, "source", source);
  member(writer, "target", target);
  member(writer, "type", type);
  member(writer, "weight", weight);
  writer.close('}');
}

void GraphDanglingEdge::write(pf::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "source", source);
  member(writer, "target", target);
  member(writer, "type", type);
  writer.close('}');
}

// "edgeCount" is written before "edgeCountsByType" because a key that is a prefix of another sorts
// first in byte order.
void GraphSummary::write(pf::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "danglingCount", danglingCount);
  member(writer, "edgeCount", edgeCount);
  member(writer, "edgeCountsByType", edgeCountsByType);
  member(writer, "externalRefCount", externalRefCount);
  member(writer, "nodeCount", nodeCount);
  member(writer, "orphanCount", orphanCount);
  writer.close('}');
}

void Graph::write(pf::JsonWriter& writer) const {
  // An empty std::function is passed, which the per-edge check treats as no callback.
  write(writer, {});
}

// Edges are written by hand instead of through member so that they come from forEachEdge and so
// that afterEdge runs once after each edge object is complete; the other keys still follow byte
// order around them.
void Graph::write(pf::JsonWriter& writer, const std::function<void()>& afterEdge) const {
  writer.openObject();
  member(writer, "boundaryEdges", boundaryEdges);
  member(writer, "danglingEdges", danglingEdges);
  writer.key("edges");
  writer.openArray();
  forEachEdge([&](const GraphEdge& edge) {
    // element() is called before each edge object written into the open array.
    writer.element();
    edge.write(writer);
    if (afterEdge) {
      afterEdge();
    }
  });
  writer.close(']');
  member(writer, "externalRefs", externalRefs);
  // generatedAt is held as a time value and becomes ISO 8601 text only here, at write time.
  member(writer, "generatedAt", pf::formatISO8601(generatedAt));
  member(writer, "nodes", nodes);
  member(writer, "schema", schema);
  member(writer, "scope", scope);
  member(writer, "summary", summary);
  member(writer, "workspace", workspace);
  writer.close('}');
}

// When edgeSource is set it alone supplies the edges and the edges vector is not visited;
// otherwise the stored edges are visited in their order.
void Graph::forEachEdge(const std::function<void(const GraphEdge&)>& each) const {
  if (edgeSource) {
    edgeSource->forEach(each);
    return;
  }
  for (const GraphEdge& edge : edges) {
    each(edge);
  }
}

// Writes the source and target keys in byte order.
void GraphReportRefEntry::write(pf::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "source", source);
  member(writer, "target", target);
  writer.close('}');
}

// "resolveRate" sorts before "resolved": comparing at the ninth byte, 'R' (0x52) is lower than 'd'
// (0x64), so uppercase letters order ahead of lowercase.
void GraphReportFieldGroup::write(pf::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "broken", broken);
  member(writer, "entries", entries);
  member(writer, "field", field);
  member(writer, "resolveRate", resolveRate);
  member(writer, "resolved", resolved);
  writer.close('}');
}

void GraphReport::write(pf::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "brokenFrontmatterRefs", brokenFrontmatterRefs);
  member(writer, "danglingEdgesByType", danglingEdgesByType);
  member(writer, "danglingLinks", danglingLinks);
  // Like Graph, the report formats its time value to ISO 8601 text as it writes.
  member(writer, "generatedAt", pf::formatISO8601(generatedAt));
  member(writer, "hubs", hubs);
  member(writer, "ignoredFields", ignoredFields);
  member(writer, "orphans", orphans);
  member(writer, "schema", schema);
  member(writer, "summary", summary);
  member(writer, "workspace", workspace);
  writer.close('}');
}

// Keys in byte order: direction, from, to, type.
void PathHop::write(pf::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "direction", direction);
  member(writer, "from", from);
  member(writer, "to", to);
  member(writer, "type", type);
  writer.close('}');
}

// hops precedes nodes in byte order.
void PathRoute::write(pf::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "hops", hops);
  member(writer, "nodes", nodes);
  writer.close('}');
}

// "found" precedes "from" because 'o' sorts before 'r'; maxHops and paths follow, with schema and
// to last.
void PathResult::write(pf::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "found", found);
  member(writer, "from", from);
  member(writer, "maxHops", maxHops);
  member(writer, "paths", paths);
  member(writer, "schema", schema);
  member(writer, "to", to);
  writer.close('}');
}

}  // namespace nimbrook::records
