// SPDX-License-Identifier: MIT
#include "output/FieldsRenderer.hpp"
#include "output/GroupByRenderer.hpp"
#include "output/ProjectionRenderer.hpp"
#include "support/RecordDecoders.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrook::output {
namespace {

using records::ResultRow;

// Exercises the group-by, projection and field-catalogue renderers in each output format, using
// hand-built report records. Small helpers wrap a report in its result record with the shared
// schema string. padded reproduces the column padding that the table forms use. The JSON cases
// parse the rendered text and decode it back, so a change to either the writer or the decoder
// shows up as a mismatch.
records::FieldsResult fieldsResult(std::vector<query::FieldsReport::FieldCatalogueEntry> entries) {
  return {std::string(records::kSchema), std::move(entries)};
}

records::ExplainResult explainResult(query::FieldsReport::FieldExplanation explanation) {
  return {std::string(records::kSchema), std::move(explanation)};
}

// Pads to width with spaces, or adds exactly two spaces when the value is already at least width
// long. For example, padded("ab", 4) gives "ab  " and padded("abcde", 4) gives "abcde  ".
std::string padded(std::string value, size_t width) {
  value.append(value.size() < width ? width - value.size() : 2, ' ');
  return value;
}

// Every group-by payload uses the same workspace and generation time, so only the report differs
// between cases.
records::GroupByResult groupBy(query::GroupBy::Report report) {
  return records::GroupByResult{std::string(records::kSchema),
                                {"Notes", "/w"},
                                platform::Date::fromUnixSeconds(1738314300),
                                std::move(report),
                                std::nullopt,
                                std::nullopt};
}

TEST(GroupByRenderer, AllFormats) {
  query::GroupBy::Report report;
  report.field = "tags";
  report.documentCount = 3;
  report.valueCount = 4;
  report.multiValue = true;
  report.buckets = {{"b", 3}, {"(missing)", 1}};
  report.truncated = true;
  const auto payload = groupBy(report);

  // Each bucket goes in a 32-wide value column, followed by a blank line and the counts. The
  // per-value note appears because multiValue is true, and (truncated) appears because truncated
  // is set.
  EXPECT_EQ(GroupByRenderer::render(payload, OutputFormat::table),
            padded("VALUE", 32) + "COUNT\n" + padded("b", 32) + "3\n" + padded("(missing)", 32) +
                "1\n\ndocumentCount: 3  valueCount: 4 (a document counts once per value) "
                "(truncated)");
  EXPECT_EQ(GroupByRenderer::render(payload, OutputFormat::md), "**tags** — 3 documents, 4 values (truncated)\n\n"
                                                                "_A document counts once per value (list field)._\n\n"
                                                                "- b: 3\n- (missing): 1");
  // The paths form lists only bucket values, one per line, in bucket order.
  EXPECT_EQ(GroupByRenderer::render(payload, OutputFormat::paths), "b\n(missing)");

  const auto json = platform::parseJson(GroupByRenderer::render(payload, OutputFormat::json));
  ASSERT_TRUE(json.hasValue());
  EXPECT_EQ(testing::decodeRecord<records::GroupByResult>(*json), payload);
  EXPECT_EQ(json->find("groupBy")->find("buckets")->asArray().size(), 2u);
}

TEST(GroupByRenderer, SingleValueFieldWithoutNotes) {
  query::GroupBy::Report report;
  report.field = "status";
  report.documentCount = 0;
  EXPECT_EQ(GroupByRenderer::render(groupBy(report), OutputFormat::table),
            padded("VALUE", 32) + "COUNT\n\ndocumentCount: 0  valueCount: 0");
  // Even with no bucket lines, the Markdown heading ends with a line feed.
  EXPECT_EQ(GroupByRenderer::render(groupBy(report), OutputFormat::md), "**status** — 0 documents, 0 values\n");
}

records::Results projected() {
  ResultRow first;
  first.path = "a.md";
  first.frontmatter = {{"status", {"doing"}}, {"tags", {"x", "y"}}};
  ResultRow second;
  second.path = "b.md";
  // status is present but has no values, and every form below treats it like an absent field.
  second.frontmatter = {{"status", {}}};
  second.openComments = 2;
  return records::Results{std::string(records::kSchema),
                          {"Notes", "/w"},
                          records::ViewRef{"V", "Board"},
                          platform::Date{},
                          {first, second},
                          true,
                          std::nullopt,
                          std::nullopt};
}

// status is asked for twice but gets one column. owner appears in no row, so its cells are 24
// blanks, and b.md gets 72 blanks for its three empty fields. The COMMENTS column appears because
// b.md has open comments, so a.md shows 0o/0r.
TEST(ProjectionRenderer, TableDropsRepeatedColumnsAndPadsEveryCell) {
  const std::vector<std::string> fields{"status", "tags", "status", "owner"};
  EXPECT_EQ(ProjectionRenderer::renderTable(projected(), fields),
            padded("PATH", 24) + padded("STATUS", 24) + padded("TAGS", 24) + padded("OWNER", 24) +
                padded("COMMENTS", 12) + "\n" + padded("a.md", 24) + padded("doing", 24) + padded("x, y", 24) +
                std::string(24, ' ') + padded("0o/0r", 12) + "\n" + padded("b.md", 24) + std::string(72, ' ') +
                padded("2o/0r", 12) + "\n\n" + "2 result(s) (truncated)");
}

// Unlike the table, Markdown repeats the duplicated status field and leaves out fields that have
// no values. It adds a comments bracket only for b.md, the one row with counts set.
TEST(ProjectionRenderer, MarkdownKeepsRepeatsAndSkipsEmptyFields) {
  auto payload = projected();
  payload.results[1].resolvedComments = 1;
  const std::vector<std::string> fields{"status", "tags", "status", "owner"};
  EXPECT_EQ(ProjectionRenderer::renderMd(payload, fields), "## Board\n\n"
                                                           "- `a.md` (status: doing; tags: x, y; status: doing)\n"
                                                           "- `b.md` [comments: 2o/1r]\n\n"
                                                           "_Truncated list._");
}

TEST(FieldsRenderer, CatalogueInEveryFormat) {
  query::FieldsReport::FieldCatalogueEntry status;
  status.id = "status";
  status.type = "text";
  status.docCount = 12;
  // Seven top values, v1 to v7, with counts 7 down to 1, so the cut-offs show: the table keeps
  // three values and Markdown keeps five.
  for (int i = 1; i <= 7; ++i) {
    status.topValues.push_back({"v" + std::to_string(i), 8 - i});
  }
  status.typeAmbiguous = true;
  query::FieldsReport::FieldCatalogueEntry updated;
  updated.id = "updated";
  updated.type = "date";
  const std::vector<query::FieldsReport::FieldCatalogueEntry> entries{status, updated};

  // The asterisk after text marks the ambiguous type. updated has no top values, so its row ends
  // after the padded doc count.
  EXPECT_EQ(FieldsRenderer::render(fieldsResult(entries), OutputFormat::table),
            padded("FIELD", 24) + padded("TYPE", 12) + padded("DOCS", 6) + "TOP VALUES\n" + padded("status", 24) +
                padded("text*", 12) + padded("12", 6) + "v1, v2, v3\n" + padded("updated", 24) + padded("date", 12) +
                padded("0", 6));
  EXPECT_EQ(FieldsRenderer::render(fieldsResult(entries), OutputFormat::md),
            "- **status** (`text`, 12 docs ⚠ mixed)\n"
            "  - top values: v1(7), v2(6), v3(5), v4(4), v5(3)\n"
            "- **updated** (`date`, 0 docs)");
  EXPECT_EQ(FieldsRenderer::render(fieldsResult(entries), OutputFormat::paths), "status\nupdated");
  const auto json = platform::parseJson(FieldsRenderer::render(fieldsResult(entries), OutputFormat::json));
  ASSERT_TRUE(json.hasValue());
  EXPECT_EQ(testing::decodeRecord<records::FieldsResult>(*json).fields, entries);
}

TEST(FieldsRenderer, Explanation) {
  query::FieldsReport::FieldExplanation explanation;
  explanation.field = "due";
  explanation.resolvedType = "text";
  explanation.typeAmbiguous = true;
  // date has no outlier examples, while text has two, each pairing a path with its raw value.
  explanation.buckets = {{"date", 3, {}}, {"text", 2, {{"a.md", "soon"}, {"b/c.md", "later"}}}};

  // The example column joins path=value pairs with commas and stays empty for the date bucket.
  EXPECT_EQ(FieldsRenderer::renderExplanation(explainResult(explanation), OutputFormat::table),
            "FIELD: due   RESOLVED: text  (ambiguous)\n\n" + padded("TYPE", 12) + padded("DOCS", 8) +
                "OUTLIER EXAMPLES\n" + padded("date", 12) + padded("3", 8) + "\n" + padded("text", 12) +
                padded("2", 8) + "a.md=soon, b/c.md=later");
  EXPECT_EQ(FieldsRenderer::renderExplanation(explainResult(explanation), OutputFormat::md),
            "## `due` — resolved as `text`\n\n"
            "⚠ Mixed value types collapsed this field to `text`.\n\n"
            "- **date** — 3 doc(s)\n\n"
            "- **text** — 2 doc(s)\n"
            "  - `a.md`: `soon`\n"
            "  - `b/c.md`: `later`");
  // The paths form lists the paths of the outlier examples, in bucket order.
  EXPECT_EQ(FieldsRenderer::renderExplanation(explainResult(explanation), OutputFormat::paths), "a.md\nb/c.md");
  const auto json =
      platform::parseJson(FieldsRenderer::renderExplanation(explainResult(explanation), OutputFormat::json));
  ASSERT_TRUE(json.hasValue());
  EXPECT_EQ(testing::decodeRecord<records::ExplainResult>(*json).explanation, explanation);
}

}  // namespace
}  // namespace nimbrook::output
