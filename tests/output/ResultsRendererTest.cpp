// SPDX-License-Identifier: MIT
#include "output/ResultsRenderer.hpp"

#include "platform/Json.hpp"
#include "support/RecordDecoders.hpp"
#include "support/ResultRowsFixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrook::output {
namespace {

using records::ResultRow;
using records::Results;
using testing::results::Match;

using testing::results::kUpdated;
using testing::results::match;
using testing::results::payload;
using testing::results::row;

// Checks how a results payload is drawn as a table, a path list, Markdown and JSON, using the
// shared row and payload fixtures. Table cases trace the fixed 52- and 22-wide columns, the
// optional comments column and the closing count line. Markdown cases trace headings, frontmatter
// pairs in text order and match lines. JSON cases check that renderJson, fed through a RowSource,
// writes exactly what the general record encoder writes. padded adds spaces up to width, or two
// spaces when the value already fills it.
std::string padded(std::string value, size_t width) {
  value.append(value.size() < width ? width - value.size() : 2, ' ');
  return value;
}

TEST(ResultsRenderer, TableLayout) {
  ResultRow first = row("notes/a.md");
  first.updatedAt = kUpdated;
  first.title = "Alpha";
  // The leading tab and spaces and the trailing spaces of the first snippet are trimmed in the
  // output.
  first.matches = std::vector<Match>{match(7, "\t  the phrase here  "), match(8, "next")};
  ResultRow second = row(std::string(60, 'x'));  // wider than its column
  const std::string text = ResultsRenderer::render(payload({first, second}, true), OutputFormat::table);

  // Each match line is four spaces, the line number, a colon, two spaces and the trimmed text. The
  // 60-character path overruns its 52-wide column and gets the two-space minimum. The second row
  // has no updatedAt, so that column is 22 blanks, and its title is empty.
  const std::string expected = padded("PATH", 52) + padded("UPDATED", 22) + "TITLE\n" + padded("notes/a.md", 52) +
                               padded("2025-01-31T09:05:00Z", 22) + "Alpha\n" + "    7:  the phrase here\n" +
                               "    8:  next\n" + std::string(60, 'x') + "  " + std::string(22, ' ') + "\n" + "\n" +
                               "2 result(s) (truncated)";
  EXPECT_EQ(text, expected);
}

TEST(ResultsRenderer, TableCommentsColumnAppearsForAllRowsWhenOneHasCounts) {
  ResultRow withCounts = row("a.md");
  withCounts.openComments = 2;
  withCounts.resolvedComments = 1;
  const std::string text = ResultsRenderer::render(payload({row("b.md"), withCounts}), OutputFormat::table);
  // b.md has no counts but still shows 0o/0r, because once any row has counts the column is added
  // for every row. The column sits between UPDATED and TITLE.
  const std::string expected = padded("PATH", 52) + padded("UPDATED", 22) + padded("COMMENTS", 12) + "TITLE\n" +
                               padded("b.md", 52) + std::string(22, ' ') + padded("0o/0r", 12) + "\n" +
                               padded("a.md", 52) + std::string(22, ' ') + padded("2o/1r", 12) + "\n\n2 result(s)";
  EXPECT_EQ(text, expected);
}

TEST(ResultsRenderer, EmptyTableAndPaths) {
  // An empty table keeps its header and count line, while the paths and Markdown forms give empty
  // strings.
  EXPECT_EQ(ResultsRenderer::render(payload({}), OutputFormat::table),
            padded("PATH", 52) + padded("UPDATED", 22) + "TITLE\n\n0 result(s)");
  EXPECT_EQ(ResultsRenderer::render(payload({}), OutputFormat::paths), "");
  EXPECT_EQ(ResultsRenderer::render(payload({}), OutputFormat::md), "");
  EXPECT_EQ(ResultsRenderer::render(payload({row("a.md"), row("b/c.md")}), OutputFormat::paths), "a.md\nb/c.md");
}

TEST(ResultsRenderer, Markdown) {
  ResultRow first = row("a.md");
  first.title = "Plan";
  first.frontmatter = {{"title", {"Plan"}}, {"status", {"doing"}}, {"empty", {}}, {"tags", {"x", "y"}}};
  first.openComments = 1;
  first.resolvedComments = 0;
  first.matches = std::vector<Match>{match(3, "  hit ")};
  Results results = payload({first, row("b.md")}, true);
  results.view = records::ViewRef{"V1", "Doing"};
  // The view name becomes the heading and the title follows a dash. The title key is not among the
  // frontmatter pairs, and the remaining keys are sorted. A key with no values prints as "empty:
  // ".
  EXPECT_EQ(ResultsRenderer::render(results, OutputFormat::md),
            "## Doing\n\n"
            "- `a.md` — Plan (empty: ; status: doing; tags: x, y) [comments: 1o/0r]\n"
            "  - `3`: hit\n"
            "- `b.md`\n\n"
            "_Truncated list._");
}

TEST(ResultsRenderer, MarkdownPairsFollowTextOrderOfComposedKeys) {
  // Byte order would put the decomposed "e" + U+0301 first; text order
  // compares composed forms, so it sorts after the precomposed key it extends.
  ResultRow only = row("a.md");
  only.frontmatter = {{"e\xcc\x81x", {"1"}}, {"\xc3\xa9", {"2"}}, {"f", {"3"}}, {"Z", {"4"}}};
  // The ASCII keys keep byte order, so uppercase Z comes before f.
  EXPECT_EQ(ResultsRenderer::render(payload({only}), OutputFormat::md),
            "- `a.md` (Z: 4; f: 3; \xc3\xa9: 2; e\xcc\x81x: 1)");
}

TEST(ResultsRenderer, JsonLeavesAbsentMembersOut) {
  ResultRow first = row("notes/a.md");
  // a holds an empty value list but is still a frontmatter entry. Row members not set here are
  // omitted from the JSON.
  first.frontmatter = {{"z", {"3"}}, {"a", {}}};
  const std::string text = ResultsRenderer::render(payload({first}), OutputFormat::json);
  const auto parsed = platform::parseJson(text);
  ASSERT_TRUE(parsed.hasValue()) << text;
  EXPECT_EQ(parsed->find("view"), nullptr);
  EXPECT_EQ(parsed->find("schema")->asString(), "nimbrook.cli/v1");
  EXPECT_EQ(parsed->find("generatedAt")->asString(), "2025-01-31T09:05:00Z");
  EXPECT_FALSE(parsed->find("truncated")->asBool());
  const auto& jsonRow = parsed->find("results")->asArray().at(0);
  EXPECT_EQ(jsonRow.asObject().size(), 2u) << text;  // path and frontmatter only
  // Slashes inside strings are written escaped as \/.
  EXPECT_NE(text.find("notes\\/a.md"), std::string::npos);
  // Frontmatter keys are written sorted, so a comes before z.
  EXPECT_LT(text.find("\"a\""), text.find("\"z\""));
  // Decoding the parsed JSON gives back the whole payload.
  EXPECT_EQ(testing::decodeRecord<Results>(*parsed), payload({first}));
}

TEST(ResultsRenderer, JsonIsWhatTheGeneralWriterWrites) {
  // Every member present and absent, empty containers, texts that need
  // escaping, keys in byte order (non-ASCII after ASCII), large line numbers.
  ResultRow full = row("notes/\"q\"\\b\x01.md");
  full.title = "Caf\xC3\xA9 / \xF0\x9F\x94\x8D";
  full.updatedAt = kUpdated;
  full.frontmatter = {{"\xC3\xA9t\xC3\xA9", {"x"}}, {"Z", {"1", "2"}}, {"a/b", {}}, {"", {""}}};
  full.nimbrookLink = "nimbrook://open?root=/w&path=a.md";
  // A line number of 2^60 checks that large integers come out the same as from the general writer.
  full.matches = std::vector<Match>{match(1, "one\ttab"), match(int64_t{1} << 60, "big")};
  full.openComments = 2;
  full.resolvedComments = 0;
  ResultRow emptyMatches = row("b.md");
  // An empty matches vector is distinct from the unset matches of bare.
  emptyMatches.matches = std::vector<Match>{};
  const ResultRow bare = row("c.md");
  Results withView = payload({full, emptyMatches, bare}, true);
  withView.view = records::ViewRef{"v1", "My / view"};
  ResultRow commented = row("d.md");
  commented.comments = std::vector<platform::JsonValue>{platform::JsonValue::object()};
  std::vector<ResultRow> many;
  for (int i = 0; i < 1000; ++i) {
    // Rows cycle through the three shapes and are renamed by index, so every path is different.
    many.push_back(i % 3 == 0 ? full : i % 3 == 1 ? emptyMatches : bare);
    many.back().path = std::to_string(i) + ".md";
  }
  const std::vector<std::pair<std::string, Results>> cases{
      {"no rows", payload({})},
      {"many rows", payload(many)},
      {"bare row", payload({bare})},
      {"every member", withView},
      {"comment threads", payload({commented, full})},
  };
  for (const auto& [name, results] : cases) {
    // Encoding a Results directly must match encoding the JSON value built from it.
    EXPECT_EQ(records::encodeToString(results), records::encodeToString(records::valueOf(results))) << name;
    Results header = results;
    header.results.clear();
    // A RowSource carries a count, the truncated flag and an accessor by index. The header copy
    // has its rows cleared, so renderJson can reach rows only through the source.
    const records::RowSource rows{results.results.size(), results.truncated,
                                  [&](size_t i) { return results.results[i]; }};
    EXPECT_EQ(ResultsRenderer::renderJson(header, rows), records::encodeToString(records::valueOf(results))) << name;
    EXPECT_EQ(ResultsRenderer::render(results, OutputFormat::json), records::encodeToString(records::valueOf(results)))
        << name;
  }
}

}  // namespace
}  // namespace nimbrook::output
