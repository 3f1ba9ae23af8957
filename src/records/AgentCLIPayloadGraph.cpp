// SPDX-License-Identifier: MIT
#include "records/AgentCLIPayloadGraph.hpp"

#include "platform/JsonDecode.hpp"
#include "records/RecordJson.hpp"

namespace nimbrook::records::AgentCLIPayload {

namespace pf = nimbrook::platform;
using pf::JsonValue;

namespace {

// Strings become JSON strings directly, and every other element type goes through its own toJson.
// if constexpr keeps the toJson call from being compiled for std::string.
template <typename T>
JsonValue listJson(const std::vector<T>& items) {
  JsonValue::Array array;
  array.reserve(items.size());
  for (const T& item : items) {
    if constexpr (std::is_same_v<T, std::string>) {
      array.emplace_back(item);
    } else {
      array.push_back(item.toJson());
    }
  }
  return JsonValue(std::move(array));
}

// Mirrors listJson. The member must exist and be an array, and key is passed to the decoders so
// their errors name the member.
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

// Members are added in the std::map's key order, so the same counts always encode in the same
// order.
JsonValue countsJson(const std::map<std::string, int64_t>& counts) {
  JsonValue json = JsonValue::object();
  for (const auto& [key, count] : counts) {
    json.set(key, count);
  }
  return json;
}

// Every member value must decode as an integer. If a name repeats, operator[] keeps the last
// value.
std::map<std::string, int64_t> countsFrom(const JsonValue& json, std::string_view key) {
  std::map<std::string, int64_t> counts;
  for (const auto& [name, value] : pf::requireObject(pf::requiredMember(json, key), key).asObject()) {
    counts[name] = pf::decodeInt(value, key);
  }
  return counts;
}

// A present string that does not parse as ISO 8601 raises JsonDecodeError naming the key. Absence
// or a wrong type is left to requiredString.
pf::Date dateFrom(const JsonValue& json, std::string_view key) {
  const std::string text = pf::requiredString(json, key);
  const auto date = pf::parseISO8601(text);
  if (!date) {
    throw pf::JsonDecodeError("Expected date string to be ISO8601-formatted for key '" + std::string(key) + "'.");
  }
  return *date;
}

// An explicit null counts as absent, so optional sections written as null decode to an empty
// optional instead of failing.
bool present(const JsonValue& json, std::string_view key) {
  const JsonValue* member = pf::optionalMember(json, key);
  return member != nullptr && !member->isNull();
}

}  // namespace

JsonValue LintFinding::toJson() const {
  // All four members are always written, and fromJson requires each of them.
  return JsonValue(JsonValue::Object{{"path", path}, {"rule", rule}, {"value", value}, {"message", message}});
}

LintFinding LintFinding::fromJson(const JsonValue& json) {
  return {pf::requiredString(json, "path"), pf::requiredString(json, "rule"), pf::requiredString(json, "value"),
          pf::requiredString(json, "message")};
}

JsonValue LintSummary::toJson() const {
  return JsonValue(JsonValue::Object{{"documents", documents}, {"findings", findings}});
}

LintSummary LintSummary::fromJson(const JsonValue& json) {
  return {pf::requiredInt(json, "documents"), pf::requiredInt(json, "findings")};
}

JsonValue LintResult::toJson() const {
  // Findings are encoded element by element through LintFinding::toJson, and the summary is nested
  // as an object.
  return JsonValue(JsonValue::Object{{"schema", schema}, {"findings", listJson(findings)}, {"summary", summary.toJson()}});
}

LintResult LintResult::fromJson(const JsonValue& json) {
  return {pf::requiredString(json, "schema"), listFrom<LintFinding>(json, "findings"),
          LintSummary::fromJson(pf::requiredMember(json, "summary"))};
}

JsonValue RefsRow::toJson() const {
  return JsonValue(JsonValue::Object{{"referrer", referrer}, {"field", field}, {"matched", matched}, {"depth", depth}});
}

RefsRow RefsRow::fromJson(const JsonValue& json) {
  return {pf::requiredString(json, "referrer"), pf::requiredString(json, "field"),
          pf::requiredString(json, "matched"), pf::requiredInt(json, "depth")};
}

JsonValue RefsResult::toJson() const {
  return JsonValue(JsonValue::Object{{"schema", schema}, {"target", target}, {"refs", listJson(refs)}});
}

RefsResult RefsResult::fromJson(const JsonValue& json) {
  return {pf::requiredString(json, "schema"), pf::requiredString(json, "target"), listFrom<RefsRow>(json, "refs")};
}

// Each part of the scope is written only when set, so an empty scope encodes as {}.
JsonValue GraphScope::toJson() const {
  JsonValue json = JsonValue::object();
  if (view) {
    json.set("view", *view);
  }
  if (whereRules) {
    json.set("whereRules", listJson(*whereRules));
  }
  return json;
}

GraphScope GraphScope::fromJson(const JsonValue& json) {
  // whereRules starts empty and is decoded only when present and not null.
  GraphScope scope{pf::optionalString(json, "view"), std::nullopt};
  if (present(json, "whereRules")) {
    scope.whereRules = listFrom<std::string>(json, "whereRules");
  }
  return scope;
}

JsonValue GraphNode::toJson() const {
  // title is the one optional member here and is added after the object is built. It is absent
  // when the node has no title.
  JsonValue json(JsonValue::Object{{"path", path}, {"degree", degree}, {"tags", listJson(tags)}});
  if (title) {
    json.set("title", *title);
  }
  return json;
}

GraphNode GraphNode::fromJson(const JsonValue& json) {
  return {pf::requiredString(json, "path"), pf::optionalString(json, "title"), pf::requiredInt(json, "degree"),
          listFrom<std::string>(json, "tags")};
}

JsonValue GraphEdge::toJson() const {
  // weight is written only when set, and fromJson reads it back with optionalInt.
  JsonValue json(JsonValue::Object{{"type", type}, {"source", source}, {"target", target}, {"directed", directed}});
  if (weight) {
    json.set("weight", *weight);
  }
  return json;
}

GraphEdge GraphEdge::fromJson(const JsonValue& json) {
  return {pf::requiredString(json, "type"), pf::requiredString(json, "source"), pf::requiredString(json, "target"),
          pf::requiredBool(json, "directed"), pf::optionalInt(json, "weight")};
}

JsonValue GraphDanglingEdge::toJson() const {
  return JsonValue(JsonValue::Object{{"type", type}, {"source", source}, {"target", target}});
}

GraphDanglingEdge GraphDanglingEdge::fromJson(const JsonValue& json) {
  return {pf::requiredString(json, "type"), pf::requiredString(json, "source"), pf::requiredString(json, "target")};
}

JsonValue GraphSummary::toJson() const {
  // edgeCountsByType is a nested object from type name to count, built by countsJson.
  return JsonValue(JsonValue::Object{{"nodeCount", nodeCount},
                                     {"edgeCount", edgeCount},
                                     {"edgeCountsByType", countsJson(edgeCountsByType)},
                                     {"danglingCount", danglingCount},
                                     {"orphanCount", orphanCount},
                                     {"externalRefCount", externalRefCount}});
}

GraphSummary GraphSummary::fromJson(const JsonValue& json) {
  // These values are positional, so their order must match GraphSummary's member order.
  return {pf::requiredInt(json, "nodeCount"),     pf::requiredInt(json, "edgeCount"),
          countsFrom(json, "edgeCountsByType"),    pf::requiredInt(json, "danglingCount"),
          pf::requiredInt(json, "orphanCount"),   pf::requiredInt(json, "externalRefCount")};
}

JsonValue Graph::toJson() const {
  // The required members are always written. scope, boundaryEdges and externalRefs are added below
  // only when set.
  JsonValue json(JsonValue::Object{{"schema", schema},
                                   {"generatedAt", pf::formatISO8601(generatedAt)},
                                   {"workspace", valueOf(workspace)},
                                   {"nodes", listJson(nodes)},
                                   {"edges", listJson(edges)},
                                   {"danglingEdges", listJson(danglingEdges)},
                                   {"summary", summary.toJson()}});
  if (scope) {
    json.set("scope", scope->toJson());
  }
  if (boundaryEdges) {
    json.set("boundaryEdges", listJson(*boundaryEdges));
  }
  if (externalRefs) {
    json.set("externalRefs", listJson(*externalRefs));
  }
  return json;
}

// Fields are filled one at a time. Each optional section is decoded only when present() finds a
// non-null member, and stays empty otherwise.
Graph Graph::fromJson(const JsonValue& json) {
  Graph graph;
  graph.schema = pf::requiredString(json, "schema");
  // generatedAt must be an ISO 8601 string, the same format toJson writes with formatISO8601.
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
    // Each external reference is decoded with GraphExternalRef::fromJson.
    graph.externalRefs = listFrom<GraphExternalRef>(json, "externalRefs");
  }
  graph.summary = GraphSummary::fromJson(pf::requiredMember(json, "summary"));
  return graph;
}

JsonValue GraphReportRefEntry::toJson() const {
  return JsonValue(JsonValue::Object{{"source", source}, {"target", target}});
}

GraphReportRefEntry GraphReportRefEntry::fromJson(const JsonValue& json) {
  return {pf::requiredString(json, "source"), pf::requiredString(json, "target")};
}

JsonValue GraphReportFieldGroup::toJson() const {
  // resolveRate is stored as a double and read back with requiredDouble, while resolved and broken
  // are integers.
  return JsonValue(JsonValue::Object{{"field", field},
                                     {"resolved", resolved},
                                     {"broken", broken},
                                     {"resolveRate", resolveRate},
                                     {"entries", listJson(entries)}});
}

GraphReportFieldGroup GraphReportFieldGroup::fromJson(const JsonValue& json) {
  return {pf::requiredString(json, "field"), pf::requiredInt(json, "resolved"), pf::requiredInt(json, "broken"),
          pf::requiredDouble(json, "resolveRate"), listFrom<GraphReportRefEntry>(json, "entries")};
}

JsonValue GraphReport::toJson() const {
  // orphans and ignoredFields are plain string lists. danglingEdgesByType uses the same map
  // encoding as the summary's edgeCountsByType.
  return JsonValue(JsonValue::Object{{"schema", schema},
                                     {"generatedAt", pf::formatISO8601(generatedAt)},
                                     {"workspace", valueOf(workspace)},
                                     {"summary", summary.toJson()},
                                     {"hubs", listJson(hubs)},
                                     {"orphans", listJson(orphans)},
                                     {"danglingLinks", listJson(danglingLinks)},
                                     {"brokenFrontmatterRefs", listJson(brokenFrontmatterRefs)},
                                     {"ignoredFields", listJson(ignoredFields)},
                                     {"danglingEdgesByType", countsJson(danglingEdgesByType)}});
}

GraphReport GraphReport::fromJson(const JsonValue& json) {
  // The values are positional, so their order must match GraphReport's member order. Every member
  // is required.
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

JsonValue PathHop::toJson() const {
  // direction is kept as free text, and any string round-trips.
  return JsonValue(JsonValue::Object{{"type", type}, {"from", from}, {"to", to}, {"direction", direction}});
}

PathHop PathHop::fromJson(const JsonValue& json) {
  return {pf::requiredString(json, "type"), pf::requiredString(json, "from"), pf::requiredString(json, "to"),
          pf::requiredString(json, "direction")};
}

JsonValue PathRoute::toJson() const {
  return JsonValue(JsonValue::Object{{"nodes", listJson(nodes)}, {"hops", listJson(hops)}});
}

// nodes and hops are decoded as two separate lists, and nothing here checks that their lengths
// agree.
PathRoute PathRoute::fromJson(const JsonValue& json) {
  return {listFrom<std::string>(json, "nodes"), listFrom<PathHop>(json, "hops")};
}

JsonValue PathResult::toJson() const {
  // found and paths are written independently, so consumers read found directly instead of
  // inferring it from the list.
  return JsonValue(JsonValue::Object{{"schema", schema},
                                     {"from", from},
                                     {"to", to},
                                     {"found", found},
                                     {"maxHops", maxHops},
                                     {"paths", listJson(paths)}});
}

PathResult PathResult::fromJson(const JsonValue& json) {
  return {pf::requiredString(json, "schema"), pf::requiredString(json, "from"), pf::requiredString(json, "to"),
          pf::requiredBool(json, "found"),    pf::requiredInt(json, "maxHops"),   listFrom<PathRoute>(json, "paths")};
}

}  // namespace nimbrook::records::AgentCLIPayload
