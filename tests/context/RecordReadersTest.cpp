// SPDX-License-Identifier: MIT
#include "context/Errors.hpp"
#include "context/Records.hpp"
#include "context/Request.hpp"
#include "platform/Json.hpp"
#include "records/RecordJson.hpp"
#include "support/ContextRecordReaders.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nimbrook::context {
namespace {

using platform::JsonValue;

// Parses test JSON text. A parse failure is recorded as a non-fatal expectation that names the
// text, and a default JsonValue is returned so the test keeps running and fails later on the
// reads.
JsonValue parsed(const std::string& text) {
  auto value = platform::parseJson(text);
  EXPECT_TRUE(value.hasValue()) << text;
  return value.hasValue() ? *value : JsonValue();
}

std::string compact(const JsonValue& value) {
  // Precondition: the value must be writable, since the writer's result is dereferenced without a
  // check.
  return *platform::writeJson(value, platform::kCompactJson);
}

// The revision is 64 lowercase hex digits after the "sha256:" prefix. The "upper-case revision"
// case below swaps them for 'A' and expects the result to be refused.
const std::string kRevision = "sha256:" + std::string(64, 'a');

// A readable page that uses every record: both continuation forms, every
// optional member present somewhere and absent somewhere else.
std::string resultText() {
  // The figures agree with one another, so each mutation below breaks one rule. The two relations
  // match returned_relations 2 (of total 5), 2 inspected files do not exceed 3 enumerated, and
  // catalog_probes is 1. Each continuation's cursor equals the cursor in its arguments (TC for
  // text, RC for relations), and text_next carries argv while relations_next carries tool.
  return R"({"schema":"nimbrook.cli/v1","operation":"context","version":1,"status":"readable",
  "source":{"path":"notes/a.md","storage":"disk","file_identity":"2049:1234","revision":")" +
         kRevision + R"("},
  "excerpt":{"text":"Hello\n","start":{"line":1,"column":0},"end_exclusive":{"line":2,"column":0},
             "requested_range_complete":true,"text_complete":false,"reached_eof":false},
  "relations":[
    {"source":"notes/a.md","target":"b.md","type":"wikilink","direction":"outgoing","status":"resolved_markdown"},
    {"source":"notes/a.md","target":"","type":"frontmatter:up","field":"up","direction":"outgoing",
     "status":"outside_workspace"}],
  "observation":{"observed_at":"2026-01-02T03:04:05.678Z","modified_at":"2026-01-01T00:00:00Z","declared_dates":[
    {"field":"due","value":{"string":{"_0":"2026-02-01"}},"origin":"frontmatter","status":"present"},
    {"field":"done","value":null,"origin":"frontmatter","status":"omitted_by_budget"}]},
  "coverage":{"scope":"one_document_direct_relations","relations_complete":false,"total_relations":5,
    "returned_relations":2,"reasons":["relation_limit","scan_exclusions"],
    "scan":{"enumerated_files":3,"inspected_files":2,"bytes_read":60,"catalog_entries":4,"catalog_probes":1,
            "excluded":{"outside_workspace":1}},
    "limits":{"lines":1,"relation_limit":2,"max_chars":12000,"max_input_bytes":262144,"max_scan_files":5000,
              "max_scan_bytes":33554432},
    "text_next":{"arguments":{"path":"notes/a.md","workspace_id":"W","lines":1,"relations":"none","max_chars":12000,
      "max_input_bytes":262144,"max_scan_files":5000,"max_scan_bytes":33554432,"date_fields":["due"],
      "no_cache":false,"text_cursor":"TC"},"cursor":"TC","argv":["nimbrook","context"]},
    "relations_next":{"arguments":{"path":"notes/a.md","start_line":3,"start_column":0,"lines":1,
      "relations":"both","edge_types":["wikilink","frontmatter:up"],"relation_limit":2,"max_chars":12000,
      "max_input_bytes":262144,"max_scan_files":5000,"max_scan_bytes":33554432,"date_fields":[],"no_cache":true,
      "relations_cursor":"RC"},"cursor":"RC","tool":"nimbrook_context"}}})";
}

// `document` with the member at `path` (object keys, or array indices as
// digits) replaced by `value`, or removed when `value` is absent.
JsonValue with(JsonValue document, const std::vector<std::string>& path, std::optional<JsonValue> value) {
  // Walks down to the parent of the last path element. With a one-element path the loop does not
  // run and the document itself is the parent.
  JsonValue* node = &document;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    // An array step parses the element as an index with std::stoul; for example
    // {"relations","0","status"} passes through the first relation. An object step uses find, cast
    // to mutable because find returns a const pointer, so every element before the last must name
    // an existing member.
    node = node->isArray() ? &node->asArray()[std::stoul(path[i])] : const_cast<JsonValue*>(node->find(path[i]));
  }
  // The parent must be an object: the last element is always treated as a key, never as an index.
  JsonValue::Object& members = node->asObject();
  // Every member with that key is removed first, so a replaced member ends up appended at the end
  // of the object rather than in its old place.
  std::erase_if(members, [&](const JsonValue::Member& member) { return member.first == path.back(); });
  // std::nullopt only removes the member. A JsonValue() (as in "relation-only page") keeps the key
  // with a default-constructed value.
  if (value) {
    members.emplace_back(path.back(), std::move(*value));
  }
  // The document was taken by value, so the caller's copy is unchanged and one parsed result can
  // serve every case.
  return document;
}

// Every reader, run over one JSON value: the failure text or nothing.
using Reader = std::function<std::optional<std::string>(const JsonValue&)>;

// Adapts the typed reader for Record into the common Reader shape, so cases over different record
// types fit in one table.
template <typename Record>
Reader readerOf() {
  return [](const JsonValue& json) -> std::optional<std::string> {
    const auto read = testing::readContextRecord<Record>(json);
    // Success maps to nullopt. A case that expects a failure compares the whole optional, so a
    // read that wrongly succeeds shows up as a mismatch against the expected message.
    if (read.hasValue()) {
      return std::nullopt;
    }
    return read.error().message;
  };
}

// Writing what a reader read gives the same document back (compared as
// sorted compact text, so key order does not matter).
template <typename Record>
void expectRoundTrip(const JsonValue& json) {
  // ASSERT here returns only from this helper; the calling test goes on with the next record.
  const auto read = testing::readContextRecord<Record>(json);
  ASSERT_TRUE(read.hasValue()) << compact(json) << ": " << read.error().message;
  EXPECT_EQ(records::compactText(*read), compact(json));
  // Reading the record's own value form a second time must give an equal record, so writing and
  // reading agree beyond the text comparison.
  const auto again = testing::readContextRecord<Record>(records::valueOf(*read));
  ASSERT_TRUE(again.hasValue());
  EXPECT_EQ(*again, *read);
}

// Reads every record type from the one full page and from its nested members. It then reads four
// further documents that cover forms the full page lacks: nulls for a missing source, and error
// responses with, with empty, and without required limits.
TEST(RecordReaders, ReadBackWhatTheWritersWrite) {
  const JsonValue result = parsed(resultText());
  expectRoundTrip<Result>(result);
  const JsonValue& coverage = *result.find("coverage");
  expectRoundTrip<Coverage>(coverage);
  expectRoundTrip<Scan>(*coverage.find("scan"));
  expectRoundTrip<Limits>(*coverage.find("limits"));
  expectRoundTrip<Continuation>(*coverage.find("text_next"));
  expectRoundTrip<Continuation>(*coverage.find("relations_next"));
  expectRoundTrip<ContinuationArguments>(*coverage.find("relations_next")->find("arguments"));
  expectRoundTrip<Source>(*result.find("source"));
  expectRoundTrip<Excerpt>(*result.find("excerpt"));
  for (const JsonValue& relation : result.find("relations")->asArray()) {
    expectRoundTrip<Relation>(relation);
  }
  expectRoundTrip<Observation>(*result.find("observation"));
  // Only the first declared date is read on its own, because it has a value. The second, null with
  // omitted_by_budget, is read as part of the observation.
  expectRoundTrip<DeclaredDate>(result.find("observation")->find("declared_dates")->asArray()[0]);

  // "what" labels each document in failure output through SCOPED_TRACE.
  const struct {
    const char* what;
    const char* json;
  } others[] = {
      {"missing source",
       R"({"schema":"nimbrook.mcp/v1","operation":"context","version":1,"status":"missing",
           "source":{"path":"gone.md","storage":"disk","file_identity":null,"revision":null},"excerpt":null,
           "relations":[],"observation":{"observed_at":"2026-01-02T03:04:05Z","modified_at":null,"declared_dates":[]},
           "coverage":{"scope":"one_document_direct_relations","relations_complete":false,"total_relations":null,
           "returned_relations":0,"reasons":["source_unavailable"],"scan":{"enumerated_files":0,"inspected_files":0,
           "bytes_read":0,"catalog_entries":0,"catalog_probes":0,"excluded":{}},"limits":{"lines":40,
           "relation_limit":0,"max_chars":1,"max_input_bytes":1,"max_scan_files":1,"max_scan_bytes":1},
           "text_next":null,"relations_next":null}})"},
      {"error with limits",
       R"({"schema":"nimbrook.cli/v1","operation":"context","error":{"code":"budget_too_small","message":" m ",
           "action":"a","required_limits":{"max_chars":1834}}})"},
      {"error with empty limits",
       R"({"schema":"nimbrook.mcp/v1","operation":"context","error":{"code":"source_changed","message":"m",
           "action":"a","required_limits":{}}})"},
      {"error without limits",
       R"({"schema":"nimbrook.mcp/v1","operation":"context","error":{"code":"invalid_cursor","message":"m",
           "action":"a"}})"},
  };
  for (const auto& other : others) {
    SCOPED_TRACE(other.what);
    const JsonValue json = parsed(other.json);
    // Documents with an "error" member are read both as a whole response and as the bare error;
    // the rest are read as results. The message " m ", with surrounding spaces, must round-trip
    // unchanged, while a blank message is refused in the next test.
    if (json.find("error") != nullptr) {
      expectRoundTrip<ErrorResponse>(json);
      expectRoundTrip<Error>(*json.find("error"));
    } else {
      expectRoundTrip<Result>(json);
    }
  }
}

TEST(RecordReaders, FillAbsentOptionalMembersWithTheirDefaults) {
  JsonValue arguments = parsed(R"({"path":"a.md","relations":"none","text_cursor":"T"})");
  const auto read = testing::readContextRecord<ContinuationArguments>(arguments);
  ASSERT_TRUE(read.hasValue());
  EXPECT_EQ(read->lines, 40);
  EXPECT_EQ(read->edgeTypes, Request::defaultEdgeTypes());
  EXPECT_EQ(read->relationLimit, 20);
  EXPECT_FALSE(read->noCache);
  EXPECT_FALSE(read->startLine.has_value());

  const auto source = testing::readContextRecord<Source>(parsed(R"({"path":"a.md"})"));
  ASSERT_TRUE(source.hasValue());
  EXPECT_FALSE(source->revision.has_value());
  const auto observation = testing::readContextRecord<Observation>(parsed(R"({"observed_at":"2026-01-02T03:04:05Z"})"));
  ASSERT_TRUE(observation.hasValue());
  EXPECT_TRUE(observation->declaredDates.empty());
  // The unknown member "x" must not make the scan record fail.
  const auto scan =
      testing::readContextRecord<Scan>(parsed(R"({"enumerated_files":2,"inspected_files":1,"bytes_read":0,"x":1})"));
  ASSERT_TRUE(scan.hasValue());
  EXPECT_EQ(scan->catalogProbes, 0);
}

// Each case changes one member of a valid document and expects the exact failure message. A broken
// member nested anywhere in a result reports the result's description, not the inner record's. For
// example, max_chars 100001 inside the result's limits yields kResult, while the same limits read
// on their own (the readLimits cases) yield kLimits.
TEST(RecordReaders, RefuseBrokenAndHostileDocumentsWithTheRecordsDescription) {
  const JsonValue result = parsed(resultText());
  const JsonValue response = parsed(
      R"({"schema":"nimbrook.cli/v1","operation":"context","error":{"code":"input_limit","message":"m","action":"a"}})");
  const Reader readResult = readerOf<Result>();
  const Reader readResponse = readerOf<ErrorResponse>();
  const Reader readLimits = readerOf<Limits>();
  // Copied, so the limits cases edit their own document without touching result.
  const JsonValue limits = *result.find("coverage")->find("limits");
  const std::string kResult = "Invalid Nimbrook context result";
  const std::string kResponse = "Invalid Nimbrook context error response";
  const std::string kLimits = "Invalid Nimbrook context limits";

  // Each case holds its own reader and a fully built mutated document; all are built before any is
  // read.
  const struct {
    const char* what;
    Reader reader;
    JsonValue json;
    std::string failure;
  } cases[] = {
      {"operation in capitals", readResult, with(result, {"operation"}, JsonValue("Context")), kResult},
      {"version 2", readResult, with(result, {"version"}, JsonValue(2)), kResult},
      {"version as text", readResult, with(result, {"version"}, JsonValue("1")), kResult},
      {"unknown schema", readResult, with(result, {"schema"}, JsonValue("nimbrook.cli/v2")), kResult},
      {"relation-only page", readResult, with(result, {"excerpt"}, JsonValue()), kResult},
      {"storage elsewhere", readResult, with(result, {"source", "storage"}, JsonValue("cloud")), kResult},
      {"upper-case revision", readResult,
       with(result, {"source", "revision"}, JsonValue("sha256:" + std::string(64, 'A'))), kResult},
      {"coordinate line 0", readResult, with(result, {"excerpt", "start", "line"}, JsonValue(0)), kResult},
      {"end before start", readResult, with(result, {"excerpt", "start"}, parsed(R"({"line":3,"column":0})")), kResult},
      {"unknown relation status", readResult, with(result, {"relations", "0", "status"}, JsonValue("bogus")), kResult},
      {"unredacted outside target", readResult, with(result, {"relations", "1", "target"}, JsonValue("../x.md")),
       kResult},
      {"relation count differs", readResult, with(result, {"coverage", "returned_relations"}, JsonValue(1)), kResult},
      {"present date without value", readResult,
       with(result, {"observation", "declared_dates", "0", "value"}, JsonValue()), kResult},
      {"date from elsewhere", readResult,
       with(result, {"observation", "declared_dates", "0", "origin"}, JsonValue("body")), kResult},
      {"offset timestamp", readResult,
       with(result, {"observation", "observed_at"}, JsonValue("2026-01-02T03:04:05+01:00")), kResult},
      {"other scope", readResult, with(result, {"coverage", "scope"}, JsonValue("workspace")), kResult},
      {"reason twice", readResult, with(result, {"coverage", "reasons"}, parsed(R"(["text_range","text_range"])")),
       kResult},
      {"two catalog probes", readResult, with(result, {"coverage", "scan", "catalog_probes"}, JsonValue(2)), kResult},
      {"more inspected than enumerated", readResult,
       with(result, {"coverage", "scan", "inspected_files"}, JsonValue(4)), kResult},
      {"empty exclusion key", readResult, with(result, {"coverage", "scan", "excluded"}, parsed(R"({"":1})")), kResult},
      {"text continuation with relations", readResult,
       with(result, {"coverage", "text_next", "arguments", "relations"}, JsonValue("outgoing")), kResult},
      {"relations continuation without mode", readResult,
       with(result, {"coverage", "relations_next", "arguments", "relations"}, JsonValue()), kResult},
      {"zero relation limit with a mode", readResult,
       with(result, {"coverage", "relations_next", "arguments", "relation_limit"}, JsonValue(0)), kResult},
      {"cursor of another family", readResult, with(result, {"coverage", "relations_next", "cursor"}, JsonValue("TC")),
       kResult},
      {"argv and tool", readResult, with(result, {"coverage", "text_next", "tool"}, JsonValue("nimbrook_context")),
       kResult},
      {"argv with NUL", readResult,
       with(result, {"coverage", "text_next", "argv"}, JsonValue(JsonValue::Array{JsonValue(std::string("a\0b", 3))})),
       kResult},
      {"limits over their caps", readResult, with(result, {"coverage", "limits", "max_chars"}, JsonValue(100001)),
       kResult},
      {"limits as a list", readResult, with(result, {"coverage", "limits"}, JsonValue::array()), kResult},
      {"lines 0", readLimits, with(limits, {"lines"}, JsonValue(0)), kLimits},
      {"max_scan_bytes missing", readLimits, with(limits, {"max_scan_bytes"}, std::nullopt), kLimits},
      {"lines beyond 64 bits", readLimits, with(limits, {"lines"}, parsed("18446744073709551616")), kLimits},
      {"lines fractional", readLimits, with(limits, {"lines"}, JsonValue(1.5)), kLimits},
      {"hyphenated code", readResponse, with(response, {"error", "code"}, JsonValue("input-limit")), kResponse},
      {"blank message", readResponse, with(response, {"error", "message"}, JsonValue(" \n")), kResponse},
      {"unknown limit name", readResponse, with(response, {"error", "required_limits"}, parsed(R"({"max_char":5})")),
       kResponse},
      {"zero limit", readResponse, with(response, {"error", "required_limits"}, parsed(R"({"max_chars":0})")),
       kResponse},
      {"other operation", readResponse, with(response, {"operation"}, JsonValue("search")), kResponse},
      {"other schema", readResponse, with(response, {"schema"}, JsonValue("nimbrook.search/v1")), kResponse},
      {"error missing", readResponse, with(response, {"error"}, std::nullopt), kResponse},
      {"relation without status", readerOf<Relation>(),
       with(result.find("relations")->asArray()[0], {"status"}, std::nullopt), "Invalid Nimbrook context relation"},
      {"arguments without relations", readerOf<ContinuationArguments>(),
       with(*result.find("coverage")->find("text_next")->find("arguments"), {"relations"}, std::nullopt),
       "Invalid Nimbrook context continuation arguments"},
      {"arguments with a path outside", readerOf<ContinuationArguments>(),
       with(*result.find("coverage")->find("text_next")->find("arguments"), {"path"}, JsonValue("/etc/passwd")),
       "Invalid Nimbrook context continuation arguments"},
      {"a too-long date", readerOf<DeclaredDate>(),
       with(result.find("observation")->find("declared_dates")->asArray()[0], {"value"},
            parsed(R"({"string":{"_0":")" + std::string(237, 'x') + R"("}})")),
       "Invalid Nimbrook context declared date"},
  };
  // Boundaries in the table: 18446744073709551616 (2^64) as lines exceeds 64 bits, and a date
  // string of 237 characters is refused while 236 is accepted below. Also, 4 inspected files
  // exceed the 3 enumerated, and returned_relations 1 disagrees with the two relations listed.
  for (const auto& c : cases) {
    // Names the case in any failure reported during this iteration.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.reader(c.json), std::optional<std::string>(c.failure));
  }
  // The longest date value that still fits is read.
  EXPECT_EQ(readerOf<DeclaredDate>()(with(result.find("observation")->find("declared_dates")->asArray()[0], {"value"},
                                          parsed(R"({"string":{"_0":")" + std::string(236, 'x') + R"("}})"))),
            std::nullopt);
  // A value that is no object at all fails with the decoder's own words.
  for (const char* text : {"null", "[]", "\"context\"", "1"}) {
    // None of these values is an object, so the failure is expected to come before the result's
    // own checks, with text other than kResult.
    SCOPED_TRACE(text);
    const std::optional<std::string> failure = readResult(parsed(text));
    ASSERT_TRUE(failure.has_value());
    // Only inequality is checked, so any message from the decoder passes as long as it is not the
    // result's description.
    EXPECT_NE(*failure, kResult);
  }
}

}  // namespace
}  // namespace nimbrook::context
