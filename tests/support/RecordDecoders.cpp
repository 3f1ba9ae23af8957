// SPDX-License-Identifier: MIT
#include "support/RecordDecoders.hpp"

#include "platform/Dates.hpp"
#include "platform/JsonDecode.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace nimbrook::testing {

namespace pf = nimbrook::platform;
using pf::JsonValue;
using namespace records;

namespace {

/// The items of array `value`: texts, or records read by `decodeRecord`.
template <typename T>
std::vector<T> listOf(const JsonValue& value, std::string_view what) {
  // Builds the vector in array order; an empty array gives an empty vector. A value that is not an
  // array is rejected by requireArray, and `what` names the member in its error. The element type
  // is fixed at compile time, so a bad item fails the whole list rather than being skipped.
  std::vector<T> items;
  for (const JsonValue& item : pf::requireArray(value, what)) {
    // Chosen at compile time: text lists use decodeString directly, because std::string has no
    // decodeRecord specialization, while every other element type goes through its record reader.
    if constexpr (std::is_same_v<T, std::string>) {
      items.push_back(pf::decodeString(item, what));
    } else {
      // decodeRecord<T> is used here before its specializations appear in this file. The
      // declarations in RecordDecoders.hpp make the call resolve to them instead of to the
      // undefined primary template.
      items.push_back(decodeRecord<T>(item));
    }
  }
  return items;
}

// Required list: a missing `key` fails in requiredMember, and the key doubles as the error context
// for the items.
template <typename T>
std::vector<T> listFrom(const JsonValue& json, std::string_view key) {
  return listOf<T>(pf::requiredMember(json, key), key);
}

// Keeps "absent" apart from "empty": a missing key gives nullopt, while `"key": []` gives an
// engaged, empty vector, so tests can tell whether the writer emitted the member at all.
template <typename T>
std::optional<std::vector<T>> optionalList(const JsonValue& json, std::string_view key) {
  if (const JsonValue* member = pf::optionalMember(json, key)) {
    return listOf<T>(*member, key);
  }
  return std::nullopt;
}

/// The items of array `key`, each read by `decode`.
template <typename T, typename Decode>
std::vector<T> decodedArray(const JsonValue& json, std::string_view key, Decode decode) {
  // Like listOf, but each item is read by a caller-supplied `decode`. This serves the query
  // engine's types, which have no decodeRecord specialization. The items are kept in array order.
  std::vector<T> result;
  for (const JsonValue& item : pf::requireArray(pf::requiredMember(json, key), key)) {
    result.push_back(decode(item));
  }
  return result;
}

// Returns a copy of the raw member without checking its shape. The untyped parts of a comment
// thread or group stay as JSON for tests to inspect.
std::optional<JsonValue> optionalValue(const JsonValue& json, std::string_view key) {
  if (const JsonValue* member = pf::optionalMember(json, key)) {
    return *member;
  }
  return std::nullopt;
}

/// Whether `key` is there and not null.
bool present(const JsonValue& json, std::string_view key) {
  // Unlike a bare optionalMember check, an explicit JSON null counts as absent here. The graph
  // decoders use this so that `"scope": null` leaves the field unset.
  const JsonValue* member = pf::optionalMember(json, key);
  return member != nullptr && !member->isNull();
}

// One count per member name of the object at `key`. A std::map sorts by name, so the writer's
// member order is not kept.
std::map<std::string, int64_t> countsFrom(const JsonValue& json, std::string_view key) {
  std::map<std::string, int64_t> counts;
  // Assignment rather than insertion, so if a name occurs twice in what asObject yields, the later
  // value wins. Every value must decode as an integer, with `key` as the error context.
  for (const auto& [name, value] : pf::requireObject(pf::requiredMember(json, key), key).asObject()) {
    counts[name] = pf::decodeInt(value, key);
  }
  return counts;
}

// Reads a required text member and parses it as ISO 8601. A string that is present but does not
// parse still fails as a JsonDecodeError, so callers see one error type.
pf::Date dateFrom(const JsonValue& json, std::string_view key) {
  const std::string text = pf::requiredString(json, key);
  const auto date = pf::parseISO8601(text);
  // For example, key "generatedAt" holding "yesterday" makes parseISO8601 return an empty
  // optional, and the message names 'generatedAt'.
  if (!date) {
    throw pf::JsonDecodeError("Expected date string to be ISO8601-formatted for key '" + std::string(key) + "'.");
  }
  return *date;
}

// Assigns a decoded integer to a field of whatever integer type the engine chose.
template <typename Field>
void setInt(Field& field, const JsonValue& json, std::string_view key) {
  // The value is decoded by requiredInt and converted with static_cast to the field's own type,
  // with no range check against Field.
  field = static_cast<Field>(pf::requiredInt(json, key));
}

// The "projectScope" member, when present, is read as a full ProjectCoverage. When it is absent
// the result is nullopt, which results, counts, groupings and comments treat as "no project
// scope".
std::optional<ProjectCoverage> optionalScope(const JsonValue& json) {
  if (const JsonValue* scope = pf::optionalMember(json, "projectScope")) {
    return decodeRecord<ProjectCoverage>(*scope);
  }
  return std::nullopt;
}

// The query engine's records inside the payloads.

query::BodySearch::Match matchFromJson(const JsonValue& json) {
  // Value-initialized so that any member not read below starts at zero or empty.
  query::BodySearch::Match match{};
  setInt(match.line, json, "line");
  match.text = pf::requiredString(json, "text");
  return match;
}

// Mirrors the grouping report key by key. "buckets" keeps the writer's order, and "truncated" is
// required, so a report without it fails rather than reading as complete.
query::GroupBy::Report groupByReportFromJson(const JsonValue& json) {
  query::GroupBy::Report report{};
  report.field = pf::requiredString(json, "field");
  setInt(report.documentCount, json, "documentCount");
  setInt(report.valueCount, json, "valueCount");
  report.multiValue = pf::requiredBool(json, "multiValue");
  // Each bucket needs both "value" and "count"; a bucket missing either fails the whole report.
  report.buckets = decodedArray<query::GroupBy::Bucket>(json, "buckets", [](const JsonValue& item) {
    query::GroupBy::Bucket bucket{};
    bucket.value = pf::requiredString(item, "value");
    setInt(bucket.count, item, "count");
    return bucket;
  });
  report.truncated = pf::requiredBool(json, "truncated");
  return report;
}

// One catalogue entry per field. "topValues" must be an array, even when empty, and each top value
// needs its text and count.
query::FieldsReport::FieldCatalogueEntry fieldCatalogueEntryFromJson(const JsonValue& json) {
  query::FieldsReport::FieldCatalogueEntry entry{};
  entry.id = pf::requiredString(json, "id");
  entry.type = pf::requiredString(json, "type");
  setInt(entry.docCount, json, "docCount");
  entry.topValues = decodedArray<query::FieldsReport::TopValue>(json, "topValues", [](const JsonValue& item) {
    query::FieldsReport::TopValue top{};
    top.value = pf::requiredString(item, "value");
    setInt(top.count, item, "count");
    return top;
  });
  entry.typeAmbiguous = pf::requiredBool(json, "typeAmbiguous");
  return entry;
}

// Nested two levels: the explanation holds type buckets, and each bucket holds example path and
// value pairs. All of it is required, so a missing "examples" in any bucket fails the explanation.
query::FieldsReport::FieldExplanation fieldExplanationFromJson(const JsonValue& json) {
  using TypeBucket = query::FieldsReport::TypeBucket;
  query::FieldsReport::FieldExplanation explanation{};
  explanation.field = pf::requiredString(json, "field");
  explanation.resolvedType = pf::requiredString(json, "resolvedType");
  explanation.typeAmbiguous = pf::requiredBool(json, "typeAmbiguous");
  explanation.buckets = decodedArray<TypeBucket>(json, "buckets", [](const JsonValue& item) {
    TypeBucket bucket{};
    bucket.type = pf::requiredString(item, "type");
    setInt(bucket.docCount, item, "docCount");
    // Braced construction takes "path" first and then "value", in the order the Example members
    // are initialized.
    bucket.examples = decodedArray<TypeBucket::Example>(item, "examples", [](const JsonValue& e) {
      return TypeBucket::Example{pf::requiredString(e, "path"), pf::requiredString(e, "value")};
    });
    return bucket;
  });
  return explanation;
}

}  // namespace

// Workspaces and errors

template <>
WorkspaceRef decodeRecord<WorkspaceRef>(const JsonValue& json) {
  // Braced initializers run left to right, so when both keys are missing the error names "name".
  return WorkspaceRef{pf::requiredString(json, "name"), pf::requiredString(json, "root")};
}

template <>
WorkspaceRow decodeRecord<WorkspaceRow>(const JsonValue& json) {
  // "viewCount" is optional, so a row written without a view count still decodes.
  return WorkspaceRow{pf::requiredString(json, "name"), pf::requiredString(json, "root"),
                      pf::optionalInt(json, "viewCount")};
}

template <>
Workspaces decodeRecord<Workspaces>(const JsonValue& json) {
  // The "schema" text is returned as written, without comparing it to an expected value.
  return Workspaces{pf::requiredString(json, "schema"), listFrom<WorkspaceRow>(json, "workspaces")};
}

template <>
ErrorBody decodeRecord<ErrorBody>(const JsonValue& json) {
  return ErrorBody{pf::requiredString(json, "code"), pf::requiredString(json, "message")};
}

template <>
ErrorResult decodeRecord<ErrorResult>(const JsonValue& json) {
  // The nested "error" object must exist and carry both "code" and "message".
  return ErrorResult{pf::requiredString(json, "schema"), decodeRecord<ErrorBody>(pf::requiredMember(json, "error"))};
}

// Comments

template <>
CommentCounts decodeRecord<CommentCounts>(const JsonValue& json) {
  // Both counts are required integers, in the order "open", then "resolved".
  return {pf::requiredInt(json, "open"), pf::requiredInt(json, "resolved")};
}

template <>
CommentDestinationCounts decodeRecord<CommentDestinationCounts>(const JsonValue& json) {
  // Both destinations are required, and each one is a full pair of open and resolved counts.
  return {decodeRecord<CommentCounts>(pf::requiredMember(json, "internal")),
          decodeRecord<CommentCounts>(pf::requiredMember(json, "external"))};
}

template <>
CommentParentReference decodeRecord<CommentParentReference>(const JsonValue& json) {
  return {pf::requiredString(json, "sidecar"), pf::requiredString(json, "threadId")};
}

template <>
CommentReply decodeRecord<CommentReply>(const JsonValue& json) {
  // Every member except "parent" is an optional text. A reply with no keys at all decodes to a
  // reply whose fields are all empty.
  CommentReply reply;
  reply.id = pf::optionalString(json, "id");
  reply.destination = pf::optionalString(json, "destination");
  reply.author = pf::optionalString(json, "author");
  reply.body = pf::optionalString(json, "body");
  reply.createdAt = pf::optionalString(json, "createdAt");
  // "parent", when present, must hold both "sidecar" and "threadId".
  if (const JsonValue* parent = pf::optionalMember(json, "parent")) {
    reply.parent = decodeRecord<CommentParentReference>(*parent);
  }
  reply.attachment = pf::optionalString(json, "attachment");
  return reply;
}

template <>
CommentOutboxOperation decodeRecord<CommentOutboxOperation>(const JsonValue& json) {
  // Six members are required texts and three are optional ones ("threadId", "body", "error"), so
  // an operation without a thread still decodes.
  CommentOutboxOperation operation;
  operation.opId = pf::requiredString(json, "opId");
  operation.type = pf::requiredString(json, "type");
  operation.deliveryStatus = pf::requiredString(json, "deliveryStatus");
  operation.provider = pf::requiredString(json, "provider");
  operation.targetPath = pf::requiredString(json, "targetPath");
  operation.threadId = pf::optionalString(json, "threadId");
  operation.body = pf::optionalString(json, "body");
  operation.error = pf::optionalString(json, "error");
  operation.destination = pf::requiredString(json, "destination");
  return operation;
}

template <>
CommentThread decodeRecord<CommentThread>(const JsonValue& json) {
  CommentThread thread;
  thread.id = pf::requiredString(json, "id");
  thread.status = pf::requiredString(json, "status");
  thread.author = pf::optionalString(json, "author");
  thread.body = pf::optionalString(json, "body");
  thread.createdAt = pf::optionalString(json, "createdAt");
  thread.updatedAt = pf::optionalString(json, "updatedAt");
  thread.anchorStatus = pf::requiredString(json, "anchorStatus");
  thread.quote = pf::optionalString(json, "quote");
  thread.line = pf::optionalInt(json, "line");
  // "headingPath" is read by decodeStringArray, while "replies" below must be an array even when
  // the thread has none.
  thread.headingPath = pf::decodeStringArray(json, "headingPath");
  thread.replies = listFrom<CommentReply>(json, "replies");
  thread.nimbrookLink = pf::optionalString(json, "nimbrookLink");
  thread.destination = pf::optionalString(json, "destination");
  thread.provider = pf::optionalString(json, "provider");
  // Kept as nullopt when the key is missing, so a test can check that it was omitted rather than
  // empty.
  thread.outboxOperations = optionalList<CommentOutboxOperation>(json, "outboxOperations");
  // These four members stay raw JSON copies; only their presence is decoded here.
  thread.origin = optionalValue(json, "origin");
  thread.delivery = optionalValue(json, "delivery");
  thread.anchorIdentity = optionalValue(json, "anchorIdentity");
  thread.source = optionalValue(json, "source");
  return thread;
}

template <>
CommentDocumentGroup decodeRecord<CommentDocumentGroup>(const JsonValue& json) {
  CommentDocumentGroup group;
  group.path = pf::optionalString(json, "path");
  // "unmapped" and "stale" are required booleans, while "path" may be absent.
  group.unmapped = pf::requiredBool(json, "unmapped");
  group.stale = pf::requiredBool(json, "stale");
  group.header = decodeRecord<CommentCounts>(pf::requiredMember(json, "header"));
  group.computed = decodeRecord<CommentCounts>(pf::requiredMember(json, "computed"));
  group.note = pf::optionalString(json, "note");
  group.threads = listFrom<CommentThread>(json, "threads");
  // The split counts are read only when the writer emitted them; otherwise byDestination stays
  // empty.
  if (const JsonValue* counts = pf::optionalMember(json, "byDestination")) {
    group.byDestination = decodeRecord<CommentDestinationCounts>(*counts);
  }
  group.unattachedLinkedReplies = optionalList<CommentReply>(json, "unattachedLinkedReplies");
  group.unmatchedOps = optionalList<CommentOutboxOperation>(json, "unmatchedOps");
  group.source = optionalValue(json, "source");
  return group;
}

// Result-level members are read in the order below. "truncated" and "totalMatches" are optional,
// so a result without a limit decodes with both left empty.
template <>
CommentsResult decodeRecord<CommentsResult>(const JsonValue& json) {
  CommentsResult result;
  result.schema = pf::requiredString(json, "schema");
  result.scope = pf::requiredString(json, "scope");
  result.groups = listFrom<CommentDocumentGroup>(json, "groups");
  result.totals = decodeRecord<CommentCounts>(pf::requiredMember(json, "totals"));
  if (const JsonValue* counts = pf::optionalMember(json, "byDestination")) {
    result.byDestination = decodeRecord<CommentDestinationCounts>(*counts);
  }
  result.ops = optionalList<CommentOutboxOperation>(json, "ops");
  result.projectScope = optionalScope(json);
  result.truncated = pf::optionalBool(json, "truncated");
  result.totalMatches = pf::optionalInt(json, "totalMatches");
  return result;
}

// Lint, references, graphs and paths

template <>
LintFinding decodeRecord<LintFinding>(const JsonValue& json) {
  // All four members are required texts, so a finding with an empty message still decodes but one
  // without "message" does not.
  return {pf::requiredString(json, "path"), pf::requiredString(json, "rule"), pf::requiredString(json, "value"),
          pf::requiredString(json, "message")};
}

template <>
LintSummary decodeRecord<LintSummary>(const JsonValue& json) {
  return {pf::requiredInt(json, "documents"), pf::requiredInt(json, "findings")};
}

template <>
LintResult decodeRecord<LintResult>(const JsonValue& json) {
  // Findings are listed in the writer's order, and the "summary" totals are read as written, not
  // recomputed from them.
  return {pf::requiredString(json, "schema"), listFrom<LintFinding>(json, "findings"),
          decodeRecord<LintSummary>(pf::requiredMember(json, "summary"))};
}

template <>
RefsRow decodeRecord<RefsRow>(const JsonValue& json) {
  // "depth" is a required integer alongside the three required texts.
  return {pf::requiredString(json, "referrer"), pf::requiredString(json, "field"), pf::requiredString(json, "matched"),
          pf::requiredInt(json, "depth")};
}

template <>
RefsResult decodeRecord<RefsResult>(const JsonValue& json) {
  return {pf::requiredString(json, "schema"), pf::requiredString(json, "target"), listFrom<RefsRow>(json, "refs")};
}

template <>
GraphScope decodeRecord<GraphScope>(const JsonValue& json) {
  // The view name is optional. The where rules are read only when present() sees them non-null, so
  // `"whereRules": null` leaves them unset, like a missing key.
  GraphScope scope{pf::optionalString(json, "view"), std::nullopt};
  if (present(json, "whereRules")) {
    scope.whereRules = listFrom<std::string>(json, "whereRules");
  }
  return scope;
}

template <>
GraphNode decodeRecord<GraphNode>(const JsonValue& json) {
  // "tags" must be an array even for an untagged node, while "title" may be absent.
  return {pf::requiredString(json, "path"), pf::optionalString(json, "title"), pf::requiredInt(json, "degree"),
          listFrom<std::string>(json, "tags")};
}

template <>
GraphEdge decodeRecord<GraphEdge>(const JsonValue& json) {
  // "weight" is optional, so unweighted edges decode with it empty.
  return {pf::requiredString(json, "type"), pf::requiredString(json, "source"), pf::requiredString(json, "target"),
          pf::requiredBool(json, "directed"), pf::optionalInt(json, "weight")};
}

template <>
GraphDanglingEdge decodeRecord<GraphDanglingEdge>(const JsonValue& json) {
  return {pf::requiredString(json, "type"), pf::requiredString(json, "source"), pf::requiredString(json, "target")};
}

template <>
GraphSummary decodeRecord<GraphSummary>(const JsonValue& json) {
  // The counts by edge type come from an object keyed by type name and end up sorted by name.
  return {pf::requiredInt(json, "nodeCount"),   pf::requiredInt(json, "edgeCount"),
          countsFrom(json, "edgeCountsByType"), pf::requiredInt(json, "danglingCount"),
          pf::requiredInt(json, "orphanCount"), pf::requiredInt(json, "externalRefCount")};
}

template <>
Graph decodeRecord<Graph>(const JsonValue& json) {
  Graph graph;
  graph.schema = pf::requiredString(json, "schema");
  // "generatedAt" must be an ISO 8601 text; see dateFrom.
  graph.generatedAt = dateFrom(json, "generatedAt");
  graph.workspace = decodeRecord<WorkspaceRef>(pf::requiredMember(json, "workspace"));
  // present() has already excluded both a missing and a null "scope", so the requiredMember that
  // follows always finds it.
  if (present(json, "scope")) {
    graph.scope = decodeRecord<GraphScope>(pf::requiredMember(json, "scope"));
  }
  graph.nodes = listFrom<GraphNode>(json, "nodes");
  graph.edges = listFrom<GraphEdge>(json, "edges");
  graph.danglingEdges = listFrom<GraphDanglingEdge>(json, "danglingEdges");
  // Boundary edges use the same edge reader as "edges". A null or missing member leaves the field
  // unset.
  if (present(json, "boundaryEdges")) {
    graph.boundaryEdges = listFrom<GraphEdge>(json, "boundaryEdges");
  }
  if (present(json, "externalRefs")) {
    graph.externalRefs = listFrom<GraphExternalRef>(json, "externalRefs");
  }
  graph.summary = decodeRecord<GraphSummary>(pf::requiredMember(json, "summary"));
  return graph;
}

template <>
GraphReportRefEntry decodeRecord<GraphReportRefEntry>(const JsonValue& json) {
  return {pf::requiredString(json, "source"), pf::requiredString(json, "target")};
}

template <>
GraphReportFieldGroup decodeRecord<GraphReportFieldGroup>(const JsonValue& json) {
  // "resolveRate" is read as a double; nothing checks it against the resolved and broken counts.
  return {pf::requiredString(json, "field"), pf::requiredInt(json, "resolved"), pf::requiredInt(json, "broken"),
          pf::requiredDouble(json, "resolveRate"), listFrom<GraphReportRefEntry>(json, "entries")};
}

template <>
GraphReport decodeRecord<GraphReport>(const JsonValue& json) {
  // Aggregate initialization: the order below must match the declared member order of GraphReport.
  // The initializers run left to right, so the first missing key in this order is the one
  // reported.
  return {pf::requiredString(json, "schema"),
          dateFrom(json, "generatedAt"),
          decodeRecord<WorkspaceRef>(pf::requiredMember(json, "workspace")),
          decodeRecord<GraphSummary>(pf::requiredMember(json, "summary")),
          listFrom<GraphNode>(json, "hubs"),
          listFrom<std::string>(json, "orphans"),
          listFrom<GraphDanglingEdge>(json, "danglingLinks"),
          listFrom<GraphReportFieldGroup>(json, "brokenFrontmatterRefs"),
          listFrom<std::string>(json, "ignoredFields"),
          countsFrom(json, "danglingEdgesByType")};
}

template <>
PathHop decodeRecord<PathHop>(const JsonValue& json) {
  return {pf::requiredString(json, "type"), pf::requiredString(json, "from"), pf::requiredString(json, "to"),
          pf::requiredString(json, "direction")};
}

template <>
PathRoute decodeRecord<PathRoute>(const JsonValue& json) {
  // A route needs both "nodes" and "hops" arrays, and their lengths are not checked against each
  // other.
  return {listFrom<std::string>(json, "nodes"), listFrom<PathHop>(json, "hops")};
}

template <>
PathResult decodeRecord<PathResult>(const JsonValue& json) {
  return {pf::requiredString(json, "schema"), pf::requiredString(json, "from"), pf::requiredString(json, "to"),
          pf::requiredBool(json, "found"),    pf::requiredInt(json, "maxHops"), listFrom<PathRoute>(json, "paths")};
}

// Project scopes

template <>
ProjectCoverage decodeRecord<ProjectCoverage>(const JsonValue& json) {
  // Rejects a non-object first, with the context "projectScope", before any member lookup.
  pf::requireObject(json, "projectScope");
  ProjectCoverage coverage;
  // The project id must decode as a UUID, and both revisions must decode as unsigned values.
  coverage.projectID = pf::decodeRequiredUUID(json, "projectID");
  coverage.displayName = pf::requiredString(json, "displayName");
  coverage.organizationRevision = pf::decodeRequiredUnsigned(json, "organizationRevision");
  coverage.membershipRevision = pf::decodeRequiredUnsigned(json, "membershipRevision");
  coverage.documentPaths = pf::decodeStringArray(json, "documentPaths");
  coverage.unavailableDocumentPaths = pf::decodeStringArray(json, "unavailableDocumentPaths");
  return coverage;
}

// Views, results, counts, groups, creations, fields

template <>
ViewRef decodeRecord<ViewRef>(const JsonValue& json) {
  return ViewRef{pf::requiredString(json, "id"), pf::requiredString(json, "name")};
}

template <>
ViewRow decodeRecord<ViewRow>(const JsonValue& json) {
  // All six members are required, including "pinned"; an unpinned view must still write false.
  return ViewRow{
      pf::requiredString(json, "id"),     pf::requiredString(json, "name"),          pf::requiredString(json, "icon"),
      pf::requiredString(json, "layout"), pf::requiredString(json, "filterSummary"), pf::requiredBool(json, "pinned")};
}

template <>
Views decodeRecord<Views>(const JsonValue& json) {
  return Views{pf::requiredString(json, "schema"), decodeRecord<WorkspaceRef>(pf::requiredMember(json, "workspace")),
               listFrom<ViewRow>(json, "views")};
}

template <>
ResultRow decodeRecord<ResultRow>(const JsonValue& json) {
  ResultRow row;
  row.path = pf::requiredString(json, "path");
  row.title = pf::optionalString(json, "title");
  // Any "updatedAt" member is handed to dateFrom, whatever its value.
  if (pf::optionalMember(json, "updatedAt")) {
    row.updatedAt = dateFrom(json, "updatedAt");
  }
  // Every frontmatter value must be an array of texts. For example, {"tags":["a","b"]} gives
  // frontmatter["tags"] == {"a","b"}, while "tags":"a" is rejected with "tags" as the context.
  for (const auto& [key, value] :
       pf::requireObject(pf::requiredMember(json, "frontmatter"), "frontmatter").asObject()) {
    row.frontmatter[key] = listOf<std::string>(value, key);
  }
  row.nimbrookLink = pf::optionalString(json, "nimbrookLink");
  // Matches are read only when the member is there; otherwise the optional stays empty, so a test
  // can tell "no search" from "no matches".
  if (pf::optionalMember(json, "matches")) {
    row.matches = decodedArray<query::BodySearch::Match>(json, "matches", matchFromJson);
  }
  row.openComments = pf::optionalInt(json, "openComments");
  row.resolvedComments = pf::optionalInt(json, "resolvedComments");
  if (const JsonValue* threads = pf::optionalMember(json, "comments")) {
    // The comment threads are kept as a raw array, checked only for being an array.
    row.comments = pf::requireArray(*threads, "comments");
  }
  return row;
}

template <>
Results decodeRecord<Results>(const JsonValue& json) {
  Results results;
  results.schema = pf::requiredString(json, "schema");
  results.workspace = decodeRecord<WorkspaceRef>(pf::requiredMember(json, "workspace"));
  // "view" is optional: results for an ad hoc query carry no view reference.
  if (const JsonValue* view = pf::optionalMember(json, "view")) {
    results.view = decodeRecord<ViewRef>(*view);
  }
  results.generatedAt = dateFrom(json, "generatedAt");
  results.results = listFrom<ResultRow>(json, "results");
  results.truncated = pf::requiredBool(json, "truncated");
  results.partial = pf::optionalBool(json, "partial");
  results.projectScope = optionalScope(json);
  return results;
}

template <>
CountResult decodeRecord<CountResult>(const JsonValue& json) {
  // Braced order: schema, workspace, generatedAt, count, partial, then project scope.
  return CountResult{
      pf::requiredString(json, "schema"), decodeRecord<WorkspaceRef>(pf::requiredMember(json, "workspace")),
      dateFrom(json, "generatedAt"),      pf::requiredInt(json, "count"),
      pf::optionalBool(json, "partial"),  optionalScope(json)};
}

template <>
GroupByResult decodeRecord<GroupByResult>(const JsonValue& json) {
  // The grouping report is required, while "partial" and the project scope are optional.
  return GroupByResult{
      pf::requiredString(json, "schema"), decodeRecord<WorkspaceRef>(pf::requiredMember(json, "workspace")),
      dateFrom(json, "generatedAt"),      groupByReportFromJson(pf::requiredMember(json, "groupBy")),
      pf::optionalBool(json, "partial"),  optionalScope(json)};
}

template <>
Created decodeRecord<Created>(const JsonValue& json) {
  return Created{pf::requiredString(json, "id"), pf::requiredString(json, "name"),
                 pf::requiredString(json, "workspaceRoot")};
}

template <>
CreateResult decodeRecord<CreateResult>(const JsonValue& json) {
  return CreateResult{pf::requiredString(json, "schema"), decodeRecord<Created>(pf::requiredMember(json, "created")),
                      pf::requiredBool(json, "pinned")};
}

template <>
FieldsResult decodeRecord<FieldsResult>(const JsonValue& json) {
  // The catalogue keeps the writer's field order, and each entry is read by
  // fieldCatalogueEntryFromJson.
  return FieldsResult{pf::requiredString(json, "schema"), decodedArray<query::FieldsReport::FieldCatalogueEntry>(
                                                              json, "fields", fieldCatalogueEntryFromJson)};
}

template <>
ExplainResult decodeRecord<ExplainResult>(const JsonValue& json) {
  // The single explanation must be present under "explanation".
  return ExplainResult{pf::requiredString(json, "schema"),
                       fieldExplanationFromJson(pf::requiredMember(json, "explanation"))};
}

}  // namespace nimbrook::testing
