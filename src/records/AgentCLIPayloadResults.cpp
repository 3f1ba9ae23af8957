// SPDX-License-Identifier: MIT
#include "records/AgentCLIPayloadResults.hpp"

#include "platform/JsonDecode.hpp"
#include "platform/JsonWriter.hpp"
#include "platform/Parallel.hpp"
#include "platform/Unicode.hpp"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace nimbrook::records::AgentCLIPayload {

namespace pf = nimbrook::platform;
using pf::JsonValue;

namespace {

// Dates are written as ISO 8601 text. requiredISODate below reads that text back.
JsonValue dateJson(const pf::Date& date) {
  return JsonValue(pf::formatISO8601(date));
}

// A present string that does not parse as ISO 8601 raises JsonDecodeError naming the key.
pf::Date requiredISODate(const JsonValue& json, std::string_view key) {
  const std::string text = pf::requiredString(json, key);
  const auto date = pf::parseISO8601(text);
  if (!date) {
    throw pf::JsonDecodeError("Expected date string to be ISO8601-formatted for key '" +
                              std::string(key) + "'.");
  }
  return *date;
}

// encode is applied to each item in vector order, and the array is reserved to its final size
// first.
template <typename T, typename Encode>
JsonValue arrayJson(const std::vector<T>& items, Encode encode) {
  JsonValue::Array array;
  array.reserve(items.size());
  for (const auto& item : items) {
    array.push_back(encode(item));
  }
  return JsonValue(std::move(array));
}

template <typename T>
JsonValue recordsJson(const std::vector<T>& items) {
  return arrayJson(items, [](const T& item) { return item.toJson(); });
}

// The member must exist and be an array. decode runs on each element in order.
template <typename T, typename Decode>
std::vector<T> decodedArray(const JsonValue& json, std::string_view key, Decode decode) {
  std::vector<T> result;
  for (const JsonValue& item : pf::requireArray(pf::requiredMember(json, key), key)) {
    result.push_back(decode(item));
  }
  return result;
}

// value itself must be an array of strings, and what labels any decode error.
std::vector<std::string> stringArray(const JsonValue& value, std::string_view what) {
  std::vector<std::string> result;
  for (const JsonValue& item : pf::requireArray(value, what)) {
    result.push_back(pf::decodeString(item, what));
  }
  return result;
}

// Assigns a decoded integer to a field of whatever integer type the engine chose.
template <typename Field>
void setInt(Field& field, const JsonValue& json, std::string_view key) {
  // The integer is read as int64 and converted to the field's own type with static_cast.
  field = static_cast<Field>(pf::requiredInt(json, key));
}

// The members of a project-scoped answer, when it has a scope.
void addScope(JsonValue::Object& object, const std::optional<bool>& partial,
              const std::optional<ProjectCoverage>& projectScope) {
  // Results, CountResult and GroupByResult share this, so partial and projectScope are written the
  // same way for all three and only when set.
  if (partial) {
    object.emplace_back("partial", *partial);
  }
  if (projectScope) {
    object.emplace_back("projectScope", projectScope->toJson());
  }
}

std::optional<ProjectCoverage> optionalScope(const JsonValue& json) {
  // Any projectScope member that is present is handed to ProjectCoverage::fromJson. Absence gives
  // an empty optional.
  if (const JsonValue* scope = pf::optionalMember(json, "projectScope")) {
    return ProjectCoverage::fromJson(*scope);
  }
  return std::nullopt;
}

}  // namespace

// ViewRef, ViewRow, Views

JsonValue ViewRef::toJson() const {
  return JsonValue(JsonValue::Object{{"id", id}, {"name", name}});
}

ViewRef ViewRef::fromJson(const JsonValue& json) {
  return ViewRef{pf::requiredString(json, "id"), pf::requiredString(json, "name")};
}

JsonValue ViewRow::toJson() const {
  // All six members are always written, and fromJson requires each of them.
  return JsonValue(JsonValue::Object{{"id", id},
                                     {"name", name},
                                     {"icon", icon},
                                     {"layout", layout},
                                     {"filterSummary", filterSummary},
                                     {"pinned", pinned}});
}

ViewRow ViewRow::fromJson(const JsonValue& json) {
  return ViewRow{pf::requiredString(json, "id"),      pf::requiredString(json, "name"),
                 pf::requiredString(json, "icon"),    pf::requiredString(json, "layout"),
                 pf::requiredString(json, "filterSummary"), pf::requiredBool(json, "pinned")};
}

JsonValue Views::toJson() const {
  return JsonValue(JsonValue::Object{
      {"schema", schema}, {"workspace", workspace.toJson()}, {"views", recordsJson(views)}});
}

Views Views::fromJson(const JsonValue& json) {
  // views must be present as an array, even when it is empty.
  return Views{pf::requiredString(json, "schema"),
               WorkspaceRef::fromJson(pf::requiredMember(json, "workspace")),
               decodedArray<ViewRow>(json, "views", ViewRow::fromJson)};
}

// ResultRow, Results, CountResult, GroupByResult

JsonValue ResultRow::toJson() const {
  // Nine is the most members a row can have: path, frontmatter, and seven optional ones.
  JsonValue::Object object;
  object.reserve(9);
  object.emplace_back("path", path);
  if (title) {
    object.emplace_back("title", *title);
  }
  if (updatedAt) {
    object.emplace_back("updatedAt", dateJson(*updatedAt));
  }
  // frontmatter is always written, as an object mapping each key to an array of its texts, in the
  // container's iteration order.
  JsonValue::Object map;
  map.reserve(frontmatter.size());
  for (const auto& [key, texts] : frontmatter) {
    map.emplace_back(key, arrayJson(texts, [](const std::string& text) { return JsonValue(text); }));
  }
  object.emplace_back("frontmatter", JsonValue(std::move(map)));
  if (nimbrookLink) {
    object.emplace_back("nimbrookLink", *nimbrookLink);
  }
  if (matches) {
    object.emplace_back("matches", arrayJson(*matches, matchToJson));
  }
  if (openComments) {
    object.emplace_back("openComments", JsonValue(*openComments));
  }
  if (resolvedComments) {
    object.emplace_back("resolvedComments", JsonValue(*resolvedComments));
  }
  if (comments) {
    // Comment threads are copied through as raw JSON, with no record type.
    object.emplace_back("comments", JsonValue(JsonValue::Array(*comments)));
  }
  return JsonValue(std::move(object));
}

ResultRow ResultRow::fromJson(const JsonValue& json) {
  ResultRow row;
  row.path = pf::requiredString(json, "path");
  row.title = pf::optionalString(json, "title");
  // updatedAt is decoded only when the member exists. Once present, it must be an ISO 8601 string.
  if (pf::optionalMember(json, "updatedAt")) {
    row.updatedAt = requiredISODate(json, "updatedAt");
  }
  // frontmatter is required. Each of its members must be an array of strings, labelled by its own
  // key.
  for (const auto& [key, value] :
       pf::requireObject(pf::requiredMember(json, "frontmatter"), "frontmatter").asObject()) {
    row.frontmatter[key] = stringArray(value, key);
  }
  row.nimbrookLink = pf::optionalString(json, "nimbrookLink");
  if (pf::optionalMember(json, "matches")) {
    row.matches = decodedArray<query::AgentCLIBodySearch::Match>(json, "matches", matchFromJson);
  }
  row.openComments = pf::optionalInt(json, "openComments");
  row.resolvedComments = pf::optionalInt(json, "resolvedComments");
  if (const JsonValue* threads = pf::optionalMember(json, "comments")) {
    // The threads are kept as the raw array, matching toJson, which writes them back unchanged.
    row.comments = pf::requireArray(*threads, "comments");
  }
  return row;
}

JsonValue Results::toJson() const {
  // This tree form and the streamed encodeToString below must carry the same members, so a new row
  // or result member needs adding in both.
  JsonValue::Object object;
  object.reserve(6);
  object.emplace_back("schema", schema);
  object.emplace_back("workspace", workspace.toJson());
  if (view) {
    object.emplace_back("view", view->toJson());
  }
  object.emplace_back("generatedAt", dateJson(generatedAt));
  object.emplace_back("results", recordsJson(results));
  object.emplace_back("truncated", truncated);
  addScope(object, partial, projectScope);
  return JsonValue(std::move(object));
}

namespace {

/// Rows written by one task, and the most tasks one answer uses.
constexpr size_t kRowsPerRun = 128;
// With these values, 1000 rows split into 1000/128 = 7 runs, fewer than 128 rows give 1 run, and
// 20000 rows cap at 64 runs.
constexpr size_t kMaxRuns = 64;

using PayloadWriter = pf::JsonWriter;

// `writer.value(json)`, failing as the encoder does.
void writeValue(PayloadWriter& writer, const JsonValue& json) {
  // Any failure from writer.value is raised as EncodingError, the same exception the tree encoder
  // throws.
  if (!writer.value(json)) {
    throw EncodingError("Cannot encode the command output as JSON: a number is not finite.");
  }
}

/// The member `name` holding an object of texts, `members` in key order.
void writeTexts(PayloadWriter& writer, std::string_view name,
                std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  // Members are written in the order given, so callers list them in key order.
  writer.key(name);
  writer.openObject();
  for (const auto& [key, text] : members) {
    writer.key(key);
    writer.string(text);
  }
  writer.close('}');
}

// Keys are emitted in alphabetical order by hand: comments, frontmatter, matches, nimbrookLink,
// openComments, path, resolvedComments, title, updatedAt. A new member must be placed by its name.
void writeRow(PayloadWriter& writer, const ResultRow& row) {
  // Members in key order.
  writer.openObject();
  // An empty but present list is written as the literal [] instead of being opened and closed. An
  // absent list writes no key at all.
  if (row.comments && row.comments->empty()) {
    writer.key("comments");
    writer.text("[]");
  } else if (row.comments) {
    writer.key("comments");
    writer.openArray();
    for (const JsonValue& thread : *row.comments) {
      writer.element();
      writeValue(writer, thread);
    }
    writer.close(']');
  }
  writer.key("frontmatter");
  // frontmatter is written even when empty, as {}, so the key is always present.
  if (row.frontmatter.empty()) {
    writer.text("{}");
  } else {
    writer.openObject();
    for (const auto& [key, texts] : row.frontmatter) {
      writer.key(key);
      writer.strings(texts);
    }
    writer.close('}');
  }
  if (row.matches && row.matches->empty()) {
    writer.key("matches");
    writer.text("[]");
  } else if (row.matches) {
    writer.key("matches");
    writer.openArray();
    for (const auto& match : *row.matches) {
      writer.element();
      writer.openObject();
      writer.key("line");
      // The line number is widened to int64 for the writer, as matchToJson does.
      writer.integer(static_cast<int64_t>(match.line));
      writer.key("text");
      writer.string(match.text);
      writer.close('}');
    }
    writer.close(']');
  }
  if (row.nimbrookLink) {
    writer.key("nimbrookLink");
    writer.string(*row.nimbrookLink);
  }
  if (row.openComments) {
    writer.key("openComments");
    writer.integer(*row.openComments);
  }
  writer.key("path");
  writer.string(row.path);
  if (row.resolvedComments) {
    writer.key("resolvedComments");
    writer.integer(*row.resolvedComments);
  }
  if (row.title) {
    writer.key("title");
    writer.string(*row.title);
  }
  if (row.updatedAt) {
    writer.key("updatedAt");
    writer.string(pf::formatISO8601(*row.updatedAt));
  }
  writer.close('}');
}

}  // namespace

namespace {

/// The results JSON of `payload` with `rowCount` rows, row `i` written by
/// `writeRowAt(writer, i)` (on any core).
template <typename WriteRowAt>
std::string encodeResults(const Results& payload, size_t rowCount, WriteRowAt writeRowAt) {
  std::string out;
  PayloadWriter writer(out);
  writer.openObject();
  writer.key("generatedAt");
  writer.string(pf::formatISO8601(payload.generatedAt));
  if (payload.partial) {
    writer.key("partial");
    writer.boolean(*payload.partial);
  }
  if (payload.projectScope) {
    writer.key("projectScope");
    writeValue(writer, payload.projectScope->toJson());
  }
  writer.key("results");
  if (rowCount == 0) {
    writer.text("[]");
  } else {
    writer.openArray();
    // Rows are written in runs on every core, each into its own text, and
    // joined in order.
    const size_t runs = std::clamp<size_t>(rowCount / kRowsPerRun, 1, kMaxRuns);
    std::vector<std::string> parts(runs);
    pf::parallelForEach(runs, [&](size_t run) {
      // Each run writes only into its own string, so runs share no output. writeRowAt must still
      // tolerate being called from several threads at once.
      PayloadWriter part(parts[run], 2, run == 0);
      const size_t end = rowCount * (run + 1) / runs;
      for (size_t i = rowCount * run / runs; i < end; ++i) {
        writeRowAt(part, i);
      }
    });
    // The joined size is summed first so out grows once before the parts are appended.
    size_t size = out.size();
    for (const auto& part : parts) {
      size += part.size();
    }
    out.reserve(size + 256);
    for (const auto& part : parts) {
      // Parts are appended in run order, not finishing order, so rows keep their index order in
      // the array.
      out += part;
    }
    writer.close(']');
  }
  // schema follows results to keep the alphabetical key order.
  writer.key("schema");
  writer.string(payload.schema);
  writer.key("truncated");
  writer.boolean(payload.truncated);
  if (payload.view) {
    writeTexts(writer, "view", {{"id", payload.view->id}, {"name", payload.view->name}});
  }
  writeTexts(writer, "workspace", {{"name", payload.workspace.name}, {"root", payload.workspace.root}});
  writer.close('}');
  return out;
}

// Marks a new array element before each row, inside whichever run writer the row lands in.
void writeRowElement(PayloadWriter& writer, const ResultRow& row) {
  writer.element();
  writeRow(writer, row);
}

}  // namespace

std::string encodeToString(const Results& payload) {
  // Rows are taken from payload.results by index, so the vector is only read, never copied.
  return encodeResults(payload, payload.results.size(),
                       [&](PayloadWriter& writer, size_t i) { writeRowElement(writer, payload.results[i]); });
}

std::string encodeToString(const Results& payload, const RowSource& rows) {
  // The header copies every field but the rows, which it leaves empty, and takes truncated from
  // the row source.
  const Results header{payload.schema,    payload.workspace, payload.view,    payload.generatedAt,
                       {},                rows.truncated,    payload.partial, payload.projectScope};
  // Rows are built on demand by rows.make(i), possibly on several threads at once, and go straight
  // into text without being kept as a vector.
  return encodeResults(header, rows.count,
                       [&](PayloadWriter& writer, size_t i) { writeRowElement(writer, rows.make(i)); });
}

// Builds the same rows as the streaming encoder, using the same run split, but keeps them in a
// full Results value.
Results withRows(const Results& payload, const RowSource& rows) {
  Results whole = payload;
  whole.truncated = rows.truncated;
  // Rows are independent of each other: they are made in runs on every core.
  whole.results.resize(rows.count);
  const size_t runs = std::clamp<size_t>(rows.count / kRowsPerRun, 1, kMaxRuns);
  pf::parallelForEach(runs, [&](size_t run) {
    const size_t end = rows.count * (run + 1) / runs;
    for (size_t i = rows.count * run / runs; i < end; ++i) {
      whole.results[i] = rows.make(i);
    }
  });
  return whole;
}

Results Results::fromJson(const JsonValue& json) {
  Results results;
  results.schema = pf::requiredString(json, "schema");
  results.workspace = WorkspaceRef::fromJson(pf::requiredMember(json, "workspace"));
  // view is optional and is decoded only when the member exists. The rest of the members are
  // required except partial and projectScope.
  if (const JsonValue* view = pf::optionalMember(json, "view")) {
    results.view = ViewRef::fromJson(*view);
  }
  results.generatedAt = requiredISODate(json, "generatedAt");
  // Each row is decoded by ResultRow::fromJson, so its optional members follow that method's
  // rules.
  results.results = decodedArray<ResultRow>(json, "results", ResultRow::fromJson);
  results.truncated = pf::requiredBool(json, "truncated");
  results.partial = pf::optionalBool(json, "partial");
  results.projectScope = optionalScope(json);
  return results;
}

JsonValue CountResult::toJson() const {
  // count is always written. The scope members are appended only when set.
  JsonValue::Object object{{"schema", schema},
                           {"workspace", workspace.toJson()},
                           {"generatedAt", dateJson(generatedAt)},
                           {"count", JsonValue(count)}};
  addScope(object, partial, projectScope);
  return JsonValue(std::move(object));
}

CountResult CountResult::fromJson(const JsonValue& json) {
  // These values are positional, so their order must match CountResult's member order.
  return CountResult{pf::requiredString(json, "schema"),
                     WorkspaceRef::fromJson(pf::requiredMember(json, "workspace")),
                     requiredISODate(json, "generatedAt"),
                     pf::requiredInt(json, "count"),
                     pf::optionalBool(json, "partial"),
                     optionalScope(json)};
}

JsonValue GroupByResult::toJson() const {
  // The report is nested under groupBy through groupByReportToJson, and groupByReportFromJson
  // reads it back.
  JsonValue::Object object{{"schema", schema},
                           {"workspace", workspace.toJson()},
                           {"generatedAt", dateJson(generatedAt)},
                           {"groupBy", groupByReportToJson(groupBy)}};
  addScope(object, partial, projectScope);
  return JsonValue(std::move(object));
}

GroupByResult GroupByResult::fromJson(const JsonValue& json) {
  return GroupByResult{pf::requiredString(json, "schema"),
                       WorkspaceRef::fromJson(pf::requiredMember(json, "workspace")),
                       requiredISODate(json, "generatedAt"),
                       groupByReportFromJson(pf::requiredMember(json, "groupBy")),
                       pf::optionalBool(json, "partial"),
                       optionalScope(json)};
}

// Created, CreateResult

JsonValue Created::toJson() const {
  return JsonValue(
      JsonValue::Object{{"id", id}, {"name", name}, {"workspaceRoot", workspaceRoot}});
}

Created Created::fromJson(const JsonValue& json) {
  return Created{pf::requiredString(json, "id"), pf::requiredString(json, "name"),
                 pf::requiredString(json, "workspaceRoot")};
}

JsonValue CreateResult::toJson() const {
  // The created view is nested as its own object, and pinned sits beside it at the top level.
  return JsonValue(
      JsonValue::Object{{"schema", schema}, {"created", created.toJson()}, {"pinned", pinned}});
}

CreateResult CreateResult::fromJson(const JsonValue& json) {
  return CreateResult{pf::requiredString(json, "schema"),
                      Created::fromJson(pf::requiredMember(json, "created")),
                      pf::requiredBool(json, "pinned")};
}

// UpdateResult

std::string encodeToString(const UpdateResult& payload) {
  // The updated view is written from its own encode() output instead of through toJson.
  const JsonValue receipt(JsonValue::Object{{"schema", payload.schema}, {"updated", payload.updated.encode()}});
  // Unlike the other encoders, this one uses explicit writer options and raises std::runtime_error
  // instead of EncodingError.
  const pf::Result<std::string> text = pf::writeJson(receipt, pf::JsonWriteOptions{false, false, true});
  if (!text) {
    throw std::runtime_error("The updated view cannot be written as JSON: " + text.error().message);
  }
  // The text is passed through a lossy UTF-8 decode before it is returned.
  return pf::decodeUTF8Lossy(*text);
}

// FieldsResult, ExplainResult

JsonValue FieldsResult::toJson() const {
  return JsonValue(JsonValue::Object{{"schema", schema},
                                     {"fields", arrayJson(fields, fieldCatalogueEntryToJson)}});
}

FieldsResult FieldsResult::fromJson(const JsonValue& json) {
  return FieldsResult{pf::requiredString(json, "schema"),
                      decodedArray<query::AgentCLIFieldsReport::FieldCatalogueEntry>(
                          json, "fields", fieldCatalogueEntryFromJson)};
}

JsonValue ExplainResult::toJson() const {
  return JsonValue(JsonValue::Object{{"schema", schema},
                                     {"explanation", fieldExplanationToJson(explanation)}});
}

ExplainResult ExplainResult::fromJson(const JsonValue& json) {
  return ExplainResult{pf::requiredString(json, "schema"),
                       fieldExplanationFromJson(pf::requiredMember(json, "explanation"))};
}

// The query engine's records

JsonValue matchToJson(const query::AgentCLIBodySearch::Match& value) {
  // The line is widened to int64 so any line type fits the JSON integer.
  return JsonValue(JsonValue::Object{{"line", JsonValue(static_cast<int64_t>(value.line))},
                                     {"text", value.text}});
}

query::AgentCLIBodySearch::Match matchFromJson(const JsonValue& json) {
  query::AgentCLIBodySearch::Match match{};
  // setInt converts the decoded value to whatever integer type Match::line has.
  setInt(match.line, json, "line");
  match.text = pf::requiredString(json, "text");
  return match;
}

JsonValue groupByReportToJson(const query::AgentCLIGroupBy::Report& value) {
  // Each bucket is written as its value and count. Counts are widened to int64.
  const auto bucketJson = [](const auto& bucket) {
    return JsonValue(JsonValue::Object{{"value", bucket.value},
                                       {"count", JsonValue(static_cast<int64_t>(bucket.count))}});
  };
  return JsonValue(JsonValue::Object{
      {"field", value.field},
      {"documentCount", JsonValue(static_cast<int64_t>(value.documentCount))},
      {"valueCount", JsonValue(static_cast<int64_t>(value.valueCount))},
      {"multiValue", value.multiValue},
      {"buckets", arrayJson(value.buckets, bucketJson)},
      {"truncated", value.truncated}});
}

query::AgentCLIGroupBy::Report groupByReportFromJson(const JsonValue& json) {
  query::AgentCLIGroupBy::Report report{};
  report.field = pf::requiredString(json, "field");
  setInt(report.documentCount, json, "documentCount");
  setInt(report.valueCount, json, "valueCount");
  report.multiValue = pf::requiredBool(json, "multiValue");
  // Every bucket needs a value string and an integer count, decoded in array order.
  report.buckets = decodedArray<query::AgentCLIGroupBy::Bucket>(json, "buckets", [](const JsonValue& item) {
    query::AgentCLIGroupBy::Bucket bucket{};
    bucket.value = pf::requiredString(item, "value");
    setInt(bucket.count, item, "count");
    return bucket;
  });
  report.truncated = pf::requiredBool(json, "truncated");
  return report;
}

JsonValue fieldCatalogueEntryToJson(const query::AgentCLIFieldsReport::FieldCatalogueEntry& value) {
  // Each top value is written as its value and count pair, and fieldCatalogueEntryFromJson reads
  // both back.
  const auto topJson = [](const auto& top) {
    return JsonValue(JsonValue::Object{{"value", top.value},
                                       {"count", JsonValue(static_cast<int64_t>(top.count))}});
  };
  return JsonValue(JsonValue::Object{{"id", value.id},
                                     {"type", value.type},
                                     {"docCount", JsonValue(static_cast<int64_t>(value.docCount))},
                                     {"topValues", arrayJson(value.topValues, topJson)},
                                     {"typeAmbiguous", value.typeAmbiguous}});
}

query::AgentCLIFieldsReport::FieldCatalogueEntry fieldCatalogueEntryFromJson(const JsonValue& json) {
  query::AgentCLIFieldsReport::FieldCatalogueEntry entry{};
  entry.id = pf::requiredString(json, "id");
  entry.type = pf::requiredString(json, "type");
  setInt(entry.docCount, json, "docCount");
  // topValues must be present as an array, even when empty. Each element needs value and count.
  entry.topValues = decodedArray<query::AgentCLIFieldsReport::TopValue>(
      json, "topValues", [](const JsonValue& item) {
        query::AgentCLIFieldsReport::TopValue top{};
        top.value = pf::requiredString(item, "value");
        setInt(top.count, item, "count");
        return top;
      });
  entry.typeAmbiguous = pf::requiredBool(json, "typeAmbiguous");
  return entry;
}

JsonValue fieldExplanationToJson(const query::AgentCLIFieldsReport::FieldExplanation& value) {
  const auto exampleJson = [](const auto& example) {
    return JsonValue(JsonValue::Object{{"path", example.path}, {"value", example.value}});
  };
  // The bucket encoder uses exampleJson by reference to write each bucket's examples as a nested
  // array.
  const auto bucketJson = [&](const auto& bucket) {
    return JsonValue(JsonValue::Object{
        {"type", bucket.type},
        {"docCount", JsonValue(static_cast<int64_t>(bucket.docCount))},
        {"examples", arrayJson(bucket.examples, exampleJson)}});
  };
  return JsonValue(JsonValue::Object{{"field", value.field},
                                     {"resolvedType", value.resolvedType},
                                     {"typeAmbiguous", value.typeAmbiguous},
                                     {"buckets", arrayJson(value.buckets, bucketJson)}});
}

query::AgentCLIFieldsReport::FieldExplanation fieldExplanationFromJson(const JsonValue& json) {
  using TypeBucket = query::AgentCLIFieldsReport::TypeBucket;
  query::AgentCLIFieldsReport::FieldExplanation explanation{};
  explanation.field = pf::requiredString(json, "field");
  explanation.resolvedType = pf::requiredString(json, "resolvedType");
  explanation.typeAmbiguous = pf::requiredBool(json, "typeAmbiguous");
  // Decoding goes two levels deep: each type bucket requires type, docCount and an examples array,
  // and each example requires path and value.
  explanation.buckets = decodedArray<TypeBucket>(json, "buckets", [](const JsonValue& item) {
    TypeBucket bucket{};
    bucket.type = pf::requiredString(item, "type");
    setInt(bucket.docCount, item, "docCount");
    bucket.examples = decodedArray<TypeBucket::Example>(item, "examples", [](const JsonValue& e) {
      return TypeBucket::Example{pf::requiredString(e, "path"), pf::requiredString(e, "value")};
    });
    return bucket;
  });
  return explanation;
}

}  // namespace nimbrook::records::AgentCLIPayload
