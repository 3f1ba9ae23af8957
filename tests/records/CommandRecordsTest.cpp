// SPDX-License-Identifier: MIT
#include "records/CommandRecords.hpp"

#include "platform/JsonDecode.hpp"
#include "records/ResultRecords.hpp"
#include "support/RecordDecoders.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace nimbrook::records {
namespace {

namespace payload = records;

// Pretty output indents by two spaces, writes " : " between key and value, and sorts keys, so
// error comes before schema. Every forward slash is escaped as \/, the schema constant's included.
TEST(records, ErrorEnvelopeIsPrettySortedAndEscapesSlashes) {
  const payload::ErrorResult envelope{std::string(payload::kSchema), {"usage_error", "Bad value a/b"}};
  EXPECT_EQ(payload::encodeToString(envelope), "{\n"
                                               "  \"error\" : {\n"
                                               "    \"code\" : \"usage_error\",\n"
                                               "    \"message\" : \"Bad value a\\/b\"\n"
                                               "  },\n"
                                               "  \"schema\" : \"nimbrook.cli\\/v1\"\n"
                                               "}");
}

// A row whose view count is nullopt leaves the key out entirely rather than writing null.
TEST(records, WorkspaceRowLeavesOutAnAbsentViewCount) {
  const payload::Workspaces listing{std::string(payload::kSchema),
                                    {{"Notes", "/w/notes", 3}, {"Archive", "/w/archive", std::nullopt}}};
  EXPECT_EQ(payload::encodeToString(listing), "{\n"
                                              "  \"schema\" : \"nimbrook.cli\\/v1\",\n"
                                              "  \"workspaces\" : [\n"
                                              "    {\n"
                                              "      \"name\" : \"Notes\",\n"
                                              "      \"root\" : \"\\/w\\/notes\",\n"
                                              "      \"viewCount\" : 3\n"
                                              "    },\n"
                                              "    {\n"
                                              "      \"name\" : \"Archive\",\n"
                                              "      \"root\" : \"\\/w\\/archive\"\n"
                                              "    }\n"
                                              "  ]\n"
                                              "}");
}

TEST(records, EmptyListingWritesAnEmptyArrayAndZeroViewsIsKept) {
  // An empty list is written as [] on the key's own line.
  EXPECT_EQ(payload::encodeToString(payload::Workspaces{std::string(payload::kSchema), {}}),
            "{\n  \"schema\" : \"nimbrook.cli\\/v1\",\n  \"workspaces\" : []\n}");
  // A view count of 0 is present in the value, which shows that an engaged optional is kept even
  // at zero.
  const platform::JsonValue row = payload::valueOf(payload::WorkspaceRow{"N", "/r", 0});
  ASSERT_NE(row.find("viewCount"), nullptr);
  EXPECT_EQ(row.find("viewCount")->asDouble(), 0);
}

// encodeToString throws EncodingError when the document holds NaN or infinity.
TEST(records, NonFiniteNumberFailsInsteadOfPrintingAnEmptyObject) {
  platform::JsonValue document = platform::JsonValue::object();
  document.set("schema", "nimbrook.cli/v1");
  document.set("score", std::numeric_limits<double>::quiet_NaN());
  EXPECT_THROW(payload::encodeToString(document), payload::EncodingError);
  document.set("score", std::numeric_limits<double>::infinity());
  EXPECT_THROW(payload::encodeToString(document), payload::EncodingError);
}

// valueOf followed by decodeRecord gives back an equal record.
TEST(records, RecordsDecodeFromTheirOwnKeys) {
  const payload::Workspaces listing{std::string(payload::kSchema),
                                    {{"Notes", "/w/notes", 2}, {"Archive", "/w/archive", std::nullopt}}};
  EXPECT_EQ(testing::decodeRecord<payload::Workspaces>(payload::valueOf(listing)), listing);
  const payload::ErrorResult envelope{std::string(payload::kSchema), {"invalid_scope", "m"}};
  EXPECT_EQ(testing::decodeRecord<payload::ErrorResult>(payload::valueOf(envelope)), envelope);

  // An optional key may be null; a required one may not.
  auto parsed = platform::parseJson(R"({"name":"N","root":"/r","viewCount":null})");
  ASSERT_TRUE(parsed);
  // A null for the optional viewCount decodes to nullopt.
  EXPECT_EQ(testing::decodeRecord<payload::WorkspaceRow>(*parsed), (payload::WorkspaceRow{"N", "/r", std::nullopt}));
  parsed = platform::parseJson(R"({"name":"N","root":null})");
  ASSERT_TRUE(parsed);
  // A null for the required root throws JsonDecodeError, as does a missing message in ErrorBody
  // below.
  EXPECT_THROW(testing::decodeRecord<payload::WorkspaceRow>(*parsed), platform::JsonDecodeError);
  parsed = platform::parseJson(R"({"code":"c"})");
  ASSERT_TRUE(parsed);
  EXPECT_THROW(testing::decodeRecord<payload::ErrorBody>(*parsed), platform::JsonDecodeError);
}

// The scope text is matched as a substring: "partial" and the nested projectScope, with its own
// keys sorted, sit among the record's other sorted keys.
TEST(records, ProjectScopedAnswersCarryTheScopeBesideTheirOwnKeys) {
  records::ProjectCoverage coverage;
  coverage.projectID = "11111111-1111-4111-8111-111111111111";
  coverage.displayName = "Ranking";
  coverage.organizationRevision = 3;
  coverage.membershipRevision = 2;
  coverage.documentPaths = {"a/b.md"};
  coverage.unavailableDocumentPaths = {};
  const std::string scope = "  \"partial\" : false,\n"
                            "  \"projectScope\" : {\n"
                            "    \"displayName\" : \"Ranking\",\n"
                            "    \"documentPaths\" : [\n"
                            "      \"a\\/b.md\"\n"
                            "    ],\n"
                            "    \"membershipRevision\" : 2,\n"
                            "    \"organizationRevision\" : 3,\n"
                            "    \"projectID\" : \"11111111-1111-4111-8111-111111111111\",\n"
                            "    \"unavailableDocumentPaths\" : []\n"
                            "  },\n";
  const platform::Date at = platform::Date::fromUnixSeconds(0);
  // The arguments are the schema, the workspace, a time of 0 Unix seconds, a count of 4, a partial
  // flag of false, and the coverage.
  const payload::CountResult count{std::string(payload::kSchema), {"Notes", "/w"}, at, 4, false, coverage};
  EXPECT_NE(payload::encodeToString(count).find(scope), std::string::npos) << payload::encodeToString(count);
  EXPECT_EQ(testing::decodeRecord<payload::CountResult>(payload::valueOf(count)), count);
  query::GroupBy::Report report;
  report.field = "tags";
  const payload::GroupByResult groups{std::string(payload::kSchema), {"Notes", "/w"}, at, report, false, coverage};
  EXPECT_NE(payload::encodeToString(groups).find(scope), std::string::npos);

  // Results are written as their rows are made: the same text as the record's
  // general encoding, scope included.
  payload::Results results{
      std::string(payload::kSchema), {"Notes", "/w"}, std::nullopt, at, {}, false, false, coverage};
  payload::ResultRow row;
  row.path = "a/b.md";
  // The source has a count of 2, a flag of true, and a generator that returns the same row for any
  // index.
  const payload::RowSource rows{2, true, [&](size_t) { return row; }};
  const std::string streamed = payload::encodeToString(results, rows);
  EXPECT_NE(streamed.find(scope), std::string::npos) << streamed;
  // With two copies of the row and truncated set to true, the general encoding equals the streamed
  // text. The source's count and flag therefore stand for those two members.
  results.results = {row, row};
  results.truncated = true;
  EXPECT_EQ(streamed, payload::encodeToString(payload::valueOf(results)));
  // withRows folds the source into the record, giving the same record that was built by hand.
  EXPECT_EQ(payload::withRows(results, rows), results);
  EXPECT_EQ(testing::decodeRecord<payload::Results>(payload::valueOf(results)), results);
}

// Unlike the pretty records, this receipt is one line with no spaces and keys in declaration
// order: schema, updated, then id, emoji, name. Slashes are still escaped.
TEST(ViewUpdateReceipt, IsOneCompactLineInDeclarationOrder) {
  state::SmartView view;
  view.id = "V";
  view.emoji = "E";
  view.name = "a/b";
  const std::string receipt = payload::encodeToString(payload::UpdateResult{std::string(payload::kSchema), view});
  // rfind at position 0 returning 0 checks that the text starts with this prefix.
  EXPECT_EQ(receipt.rfind(R"({"schema":"nimbrook.cli\/v1","updated":{"id":"V","emoji":"E","name":"a\/b",)", 0), 0u)
      << receipt;
  EXPECT_EQ(receipt.find('\n'), std::string::npos);
}

// Every record writes its members in key order itself: its text is the text
// the general writer lays out, keys sorted, from the same encoding as a value.
// One sample of each record, every optional member and list filled.
TEST(records, EveryRecordWritesItsKeysInTheSortedOrder) {
  const platform::Date at = platform::Date::fromUnixSeconds(86400);
  const payload::WorkspaceRef workspace{"Notes", "/w/notes"};
  records::ProjectCoverage coverage{"11111111-1111-4111-8111-111111111111", "Ranking", 3, 2, {"a.md"}, {"b.md"}};
  records::ProjectMember member{"22222222-2222-4222-8222-222222222222", "a.md", "identity", "missing", "old/a.md"};
  records::Project project{
      "11111111-1111-4111-8111-111111111111", "Ranking", 9007199254740993ULL, {"a.md"}, {}, {member}};
  query::GroupBy::Report report{"tags", 4, 2, true, {{"x", 3}, {"y", 1}}, true};
  query::FieldsReport::FieldCatalogueEntry entry{"status", "text", 5, {{"done", 3}}, true};
  query::FieldsReport::FieldExplanation explanation{"status", "text", true, {{"text", 2, {{"a.md", "done"}}}}};
  payload::ResultRow row;
  row.path = "a/b.md";
  row.title = "T";
  row.updatedAt = at;
  // The frontmatter holds a filled list and an empty one, so both shapes are written.
  row.frontmatter = {{"tags", {"x", "y"}}, {"Status", {}}};
  row.nimbrookLink = "nimbrook://open?path=a";
  row.matches = std::vector<query::BodySearch::Match>{{3, "a line"}};
  row.openComments = 1;
  row.resolvedComments = 2;
  // The comments member is opaque JSON whose object keys are given out of order, b then a, with a
  // slash in a value.
  row.comments = platform::JsonValue::Array{platform::JsonValue(platform::JsonValue::Object{{"b", 1}, {"a", "/"}})};

  const std::string schema(payload::kSchema);
  // Compares each record's own writer with the general writer applied to valueOf of the same
  // record.
  const auto same = [](const auto& record) {
    EXPECT_EQ(payload::encodeToString(record), payload::encodeToString(payload::valueOf(record)))
        << payload::encodeToString(record);
  };
  same(payload::Workspaces{schema, {{"Notes", "/w/notes", 2}, {"Other", "/o", std::nullopt}}});
  same(payload::ErrorResult{schema, {"invalid_scope", "m"}});
  same(payload::Views{schema, workspace, {{"V", "Done", "E", "rows", "status = done", true}}});
  same(payload::Results{schema, workspace, payload::ViewRef{"V", "Done"}, at, {row, row}, true, true, coverage});
  same(payload::CountResult{schema, workspace, at, 4, false, coverage});
  same(payload::GroupByResult{schema, workspace, at, report, true, coverage});
  same(payload::CreateResult{schema, {"V", "Done", "/w/notes"}, true});
  same(payload::FieldsResult{schema, {entry, entry}});
  same(payload::ExplainResult{schema, explanation});
  same(records::ProjectsResult{schema, 7, std::vector<records::Project>{project}, project});
}

}  // namespace
}  // namespace nimbrook::records
