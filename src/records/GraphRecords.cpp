// SPDX-License-Identifier: MIT
#include "records/GraphRecords.hpp"

#include "platform/JsonDecode.hpp"
#include "records/RecordJson.hpp"

namespace nimbrook::records {

namespace pf = nimbrook::platform;
using pf::JsonValue;

namespace {

template <typename T>
std::vector<T> listFrom(const JsonValue& json, std::string_view key) {
  std::vector<T> items;
  for (const JsonValue& item : pf::requireArray(pf::requiredMember(json, key), key)) {
    if constexpr (std::is_same_v<T, std::string>) {
      items.push_back(pf::decodeString(item, key));
    } else {
      items.push_back(T::fromJson(item));
    }
  }
  return items;
}

std::map<std::string, int64_t> countsFrom(const JsonValue& json, std::string_view key) {
  std::map<std::string, int64_t> counts;
  for (const auto& [name, value] : pf::requireObject(pf::requiredMember(json, key), key).asObject()) {
    counts[name] = pf::decodeInt(value, key);
  }
  return counts;
}

pf::Date dateFrom(const JsonValue& json, std::string_view key) {
  const std::string text = pf::requiredString(json, key);
  const auto date = pf::parseISO8601(text);
  if (!date) {
    throw pf::JsonDecodeError("Expected date string to be ISO8601-formatted for key '" + std::string(key) + "'.");
  }
  return *date;
}

bool present(const JsonValue& json, std::string_view key) {
  const JsonValue* member = pf::optionalMember(json, key);
  return member != nullptr && !member->isNull();
}

}  // namespace

void LintFinding::write(pf::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "message", message);
  member(writer, "path", path);
  member(writer, "rule", rule);
  member(writer, "value", value);
  writer.close('}');
}

LintFinding LintFinding::fromJson(const JsonValue& json) {
  return {pf::requiredString(json, "path"), pf::requiredString(json, "rule"), pf::requiredString(json, "value"),
          pf::requiredString(json, "message")};
}

void LintSummary::write(pf::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "documents", documents);
  member(writer, "findings", findings);
  writer.close('}');
}

LintSummary LintSummary::fromJson(const JsonValue& json) {
  return {pf::requiredInt(json, "documents"), pf::requiredInt(json, "findings")};
}

void LintResult::write(pf::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "findings", findings);
  member(writer, "schema", schema);
  member(writer, "summary", summary);
  writer.close('}');
}

LintResult LintResult::fromJson(const JsonValue& json) {
  return {pf::requiredString(json, "schema"), listFrom<LintFinding>(json, "findings"),
          LintSummary::fromJson(pf::requiredMember(json, "summary"))};
}

void RefsRow::write(pf::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "depth", depth);
  member(writer, "field", field);
  member(writer, "matched", matched);
  member(writer, "referrer", referrer);
  writer.close('}');
}

RefsRow RefsRow::fromJson(const JsonValue& json) {
  return {pf::requiredString(json, "referrer"), pf::requiredString(json, "field"), pf::requiredString(json, "matched"),
          pf::requiredInt(json, "depth")};
}

void RefsResult::write(pf::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "refs", refs);
  member(writer, "schema", schema);
  member(writer, "target", target);
  writer.close('}');
}

RefsResult RefsResult::fromJson(const JsonValue& json) {
  return {pf::requiredString(json, "schema"), pf::requiredString(json, "target"), listFrom<RefsRow>(json, "refs")};
}

void GraphScope::write(pf::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "view", view);
  member(writer, "whereRules", whereRules);
  writer.close('}');
}

GraphScope GraphScope::fromJson(const JsonValue& json) {
  GraphScope scope{pf::optionalString(json, "view"), std::nullopt};
  if (present(json, "whereRules")) {
    scope.whereRules = listFrom<std::string>(json, "whereRules");
  }
  return scope;
}

void GraphNode::write(pf::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "degree", degree);
  member(writer, "path", path);
  member(writer, "tags", tags);
  member(writer, "title", title);
  writer.close('}');
}

GraphNode GraphNode::fromJson(const JsonValue& json) {
  return {pf::requiredString(json, "path"), pf::optionalString(json, "title"), pf::requiredInt(json, "degree"),
          listFrom<std::string>(json, "tags")};
}

void GraphEdge::write(pf::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "directed", directed);
  member(writer, "source", source);
  member(writer, "target", target);
  member(writer, "type", type);
  member(writer, "weight", weight);
  writer.close('}');
}

GraphEdge GraphEdge::fromJson(const JsonValue& json) {
  return {pf::requiredString(json, "type"), pf::requiredString(json, "source"), pf::requiredString(json, "target"),
          pf::requiredBool(json, "directed"), pf::optionalInt(json, "weight")};
}

void GraphDanglingEdge::write(pf::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "source", source);
  member(writer, "target", target);
  member(writer, "type", type);
  writer.close('}');
}

GraphDanglingEdge GraphDanglingEdge::fromJson(const JsonValue& json) {
  return {pf::requiredString(json, "type"), pf::requiredString(json, "source"), pf::requiredString(json, "target")};
}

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

GraphSummary GraphSummary::fromJson(const JsonValue& json) {
  return {pf::requiredInt(json, "nodeCount"),   pf::requiredInt(json, "edgeCount"),
          countsFrom(json, "edgeCountsByType"), pf::requiredInt(json, "danglingCount"),
          pf::requiredInt(json, "orphanCount"), pf::requiredInt(json, "externalRefCount")};
}

void Graph::write(pf::JsonWriter& writer) const {
  write(writer, {});
}

void Graph::write(pf::JsonWriter& writer, const std::function<void()>& afterEdge) const {
  writer.openObject();
  member(writer, "boundaryEdges", boundaryEdges);
  member(writer, "danglingEdges", danglingEdges);
  writer.key("edges");
  writer.openArray();
  forEachEdge([&](const GraphEdge& edge) {
    writer.element();
    edge.write(writer);
    if (afterEdge) {
      afterEdge();
    }
  });
  writer.close(']');
  member(writer, "externalRefs", externalRefs);
  member(writer, "generatedAt", pf::formatISO8601(generatedAt));
  member(writer, "nodes", nodes);
  member(writer, "schema", schema);
  member(writer, "scope", scope);
  member(writer, "summary", summary);
  member(writer, "workspace", workspace);
  writer.close('}');
}

void Graph::forEachEdge(const std::function<void(const GraphEdge&)>& each) const {
  if (edgeSource) {
    edgeSource->forEach(each);
    return;
  }
  for (const GraphEdge& edge : edges) {
    each(edge);
  }
}

Graph Graph::fromJson(const JsonValue& json) {
  Graph graph;
  graph.schema = pf::requiredString(json, "schema");
  graph.generatedAt = dateFrom(json, "generatedAt");
  graph.workspace = WorkspaceRef::fromJson(pf::requiredMember(json, "workspace"));
  if (present(json, "scope")) {
    graph.scope = GraphScope::fromJson(pf::requiredMember(json, "scope"));
  }
  graph.nodes = listFrom<GraphNode>(json, "nodes");
  graph.edges = listFrom<GraphEdge>(json, "edges");
  graph.danglingEdges = listFrom<GraphDanglingEdge>(json, "danglingEdges");
  if (present(json, "boundaryEdges")) {
    graph.boundaryEdges = listFrom<GraphEdge>(json, "boundaryEdges");
  }
  if (present(json, "externalRefs")) {
    graph.externalRefs = listFrom<GraphExternalRef>(json, "externalRefs");
  }
  graph.summary = GraphSummary::fromJson(pf::requiredMember(json, "summary"));
  return graph;
}

void GraphReportRefEntry::write(pf::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "source", source);
  member(writer, "target", target);
  writer.close('}');
}

GraphReportRefEntry GraphReportRefEntry::fromJson(const JsonValue& json) {
  return {pf::requiredString(json, "source"), pf::requiredString(json, "target")};
}

void GraphReportFieldGroup::write(pf::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "broken", broken);
  member(writer, "entries", entries);
  member(writer, "field", field);
  member(writer, "resolveRate", resolveRate);
  member(writer, "resolved", resolved);
  writer.close('}');
}

GraphReportFieldGroup GraphReportFieldGroup::fromJson(const JsonValue& json) {
  return {pf::requiredString(json, "field"), pf::requiredInt(json, "resolved"), pf::requiredInt(json, "broken"),
          pf::requiredDouble(json, "resolveRate"), listFrom<GraphReportRefEntry>(json, "entries")};
}

void GraphReport::write(pf::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "brokenFrontmatterRefs", brokenFrontmatterRefs);
  member(writer, "danglingEdgesByType", danglingEdgesByType);
  member(writer, "danglingLinks", danglingLinks);
  member(writer, "generatedAt", pf::formatISO8601(generatedAt));
  member(writer, "hubs", hubs);
  member(writer, "ignoredFields", ignoredFields);
  member(writer, "orphans", orphans);
  member(writer, "schema", schema);
  member(writer, "summary", summary);
  member(writer, "workspace", workspace);
  writer.close('}');
}

GraphReport GraphReport::fromJson(const JsonValue& json) {
  return {pf::requiredString(json, "schema"),
          dateFrom(json, "generatedAt"),
          WorkspaceRef::fromJson(pf::requiredMember(json, "workspace")),
          GraphSummary::fromJson(pf::requiredMember(json, "summary")),
          listFrom<GraphNode>(json, "hubs"),
          listFrom<std::string>(json, "orphans"),
          listFrom<GraphDanglingEdge>(json, "danglingLinks"),
          listFrom<GraphReportFieldGroup>(json, "brokenFrontmatterRefs"),
          listFrom<std::string>(json, "ignoredFields"),
          countsFrom(json, "danglingEdgesByType")};
}

void PathHop::write(pf::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "direction", direction);
  member(writer, "from", from);
  member(writer, "to", to);
  member(writer, "type", type);
  writer.close('}');
}

PathHop PathHop::fromJson(const JsonValue& json) {
  return {pf::requiredString(json, "type"), pf::requiredString(json, "from"), pf::requiredString(json, "to"),
          pf::requiredString(json, "direction")};
}

void PathRoute::write(pf::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "hops", hops);
  member(writer, "nodes", nodes);
  writer.close('}');
}

PathRoute PathRoute::fromJson(const JsonValue& json) {
  return {listFrom<std::string>(json, "nodes"), listFrom<PathHop>(json, "hops")};
}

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

PathResult PathResult::fromJson(const JsonValue& json) {
  return {pf::requiredString(json, "schema"), pf::requiredString(json, "from"), pf::requiredString(json, "to"),
          pf::requiredBool(json, "found"),    pf::requiredInt(json, "maxHops"), listFrom<PathRoute>(json, "paths")};
}

}  // namespace nimbrook::records
