// SPDX-License-Identifier: MIT
#include "output/AgentCLIResultsRenderer.hpp"

#include "metadata/MetadataIndexQuerySnapshot.hpp"
#include "output/NimbrookLinkBuilder.hpp"
#include "platform/Json.hpp"
#include "query/SmartViewEvaluator.hpp"
#include "state/SmartView.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrook::output {
namespace {

using AgentCLIPayload::ResultRow;
using AgentCLIPayload::Results;
using Match = query::AgentCLIBodySearch::Match;

// 2025-01-31T09:05:00Z
const platform::Date kUpdated = platform::Date::fromUnixSeconds(1738314300);

// Builds a results envelope with workspace Notes at /w, no view, kUpdated as its time, and the
// given rows and truncation flag. The tests compare rendered text against these fixed values.
Results payload(std::vector<ResultRow> rows, bool truncated = false) {
  return Results{std::string(AgentCLIPayload::kSchema), {"Notes", "/w"}, std::nullopt,
                 kUpdated, std::move(rows), truncated};
}

// A row with only its path set. Every optional member is left absent, so each test adds just the
// members it checks.
ResultRow row(std::string path) {
  ResultRow result;
  result.path = std::move(path);
  return result;
}

// Value-initialises the match so unset members are zero, then casts the 64-bit line to whatever
// type Match uses. This lets the JSON test pass a line of 1 << 60.
Match match(int64_t line, std::string text) {
  Match m{};
  m.line = static_cast<decltype(m.line)>(line);
  m.text = std::move(text);
  return m;
}

// Pads value with spaces to width, as the table columns do. A value already at or past width gets
// two spaces instead, the gap the renderer leaves after an overfull cell. Example: padded("PATH",
// 52) adds 48 spaces.
std::string padded(std::string value, size_t width) {
  value.append(value.size() < width ? width - value.size() : 2, ' ');
  return value;
}

TEST(AgentCLIResultsRenderer, TableLayout) {
  ResultRow first = row("notes/a.md");
  first.updatedAt = kUpdated;
  first.title = "Alpha";
  first.matches = std::vector<Match>{match(7, "\t  the phrase here  "), match(8, "next")};
  ResultRow second = row(std::string(60, 'x'));  // wider than its column
  const std::string text =
      AgentCLIResultsRenderer::render(payload({first, second}, true), AgentCLIOutputFormat::table);

  // In the second row the 60-character path overruns its column and gets the two-space gap. Its
  // missing date still becomes 22 spaces, and its missing title leaves nothing before the newline,
  // so the last padded column is not trimmed.
  const std::string expected = padded("PATH", 52) + padded("UPDATED", 22) + "TITLE\n" +
                               padded("notes/a.md", 52) + padded("2025-01-31T09:05:00Z", 22) +
                               "Alpha\n" + "    7:  the phrase here\n" + "    8:  next\n" +
                               std::string(60, 'x') + "  " + std::string(22, ' ') + "\n" + "\n" +
                               "2 result(s) (truncated)";
  EXPECT_EQ(text, expected);
}

// The COMMENTS column appears once any row has comment counts. A row without counts then shows
// 0o/0r instead of a blank, so every row keeps the same columns. The column is 12 wide and sits
// between UPDATED and TITLE.
TEST(AgentCLIResultsRenderer, TableCommentsColumnAppearsForAllRowsWhenOneHasCounts) {
  ResultRow withCounts = row("a.md");
  withCounts.openComments = 2;
  withCounts.resolvedComments = 1;
  const std::string text = AgentCLIResultsRenderer::render(payload({row("b.md"), withCounts}),
                                                           AgentCLIOutputFormat::table);
  const std::string expected = padded("PATH", 52) + padded("UPDATED", 22) + padded("COMMENTS", 12) +
                               "TITLE\n" + padded("b.md", 52) + std::string(22, ' ') +
                               padded("0o/0r", 12) + "\n" + padded("a.md", 52) +
                               std::string(22, ' ') + padded("2o/1r", 12) + "\n\n2 result(s)";
  EXPECT_EQ(text, expected);
}

// With no rows the table still prints its header, an empty line and 0 result(s), while paths and
// md print nothing at all. Paths joins the row paths with newlines and leaves no trailing newline.
TEST(AgentCLIResultsRenderer, EmptyTableAndPaths) {
  EXPECT_EQ(AgentCLIResultsRenderer::render(payload({}), AgentCLIOutputFormat::table),
            padded("PATH", 52) + padded("UPDATED", 22) + "TITLE\n\n0 result(s)");
  EXPECT_EQ(AgentCLIResultsRenderer::render(payload({}), AgentCLIOutputFormat::paths), "");
  EXPECT_EQ(AgentCLIResultsRenderer::render(payload({}), AgentCLIOutputFormat::md), "");
  EXPECT_EQ(AgentCLIResultsRenderer::render(payload({row("a.md"), row("b/c.md")}),
                                            AgentCLIOutputFormat::paths),
            "a.md\nb/c.md");
}

// Markdown opens with a level-two heading naming the view, then one bullet per row. A bullet holds
// the path in backticks, an em dash and the title, and the frontmatter pairs in parentheses sorted
// by key. The title key is left out, an empty value list shows nothing after its colon, and list
// values join with comma and space. Comment counts go in brackets and matches nest as trimmed
// sub-bullets. Truncation adds an italic note after a blank line.
TEST(AgentCLIResultsRenderer, Markdown) {
  ResultRow first = row("a.md");
  first.title = "Plan";
  first.frontmatter = {{"title", {"Plan"}}, {"status", {"doing"}}, {"empty", {}},
                       {"tags", {"x", "y"}}};
  first.openComments = 1;
  first.resolvedComments = 0;
  first.matches = std::vector<Match>{match(3, "  hit ")};
  Results results = payload({first, row("b.md")}, true);
  results.view = AgentCLIPayload::ViewRef{"V1", "Doing"};
  EXPECT_EQ(AgentCLIResultsRenderer::render(results, AgentCLIOutputFormat::md),
            "## Doing\n\n"
            "- `a.md` — Plan (empty: ; status: doing; tags: x, y) [comments: 1o/0r]\n"
            "  - `3`: hit\n"
            "- `b.md`\n\n"
            "_Truncated list._");
}

TEST(AgentCLIResultsRenderer, MarkdownPairsFollowTextOrderOfComposedKeys) {
  // Byte order would put the decomposed "e" + U+0301 first; text order
  // compares composed forms, so it sorts after the precomposed key it extends.
  ResultRow only = row("a.md");
  // The keys are decomposed e with combining acute plus x, precomposed é, f and Z. The expected
  // order is Z, f, é, then the decomposed key, so uppercase still sorts before lowercase and
  // non-ASCII after ASCII.
  only.frontmatter = {{"e\xcc\x81x", {"1"}}, {"\xc3\xa9", {"2"}}, {"f", {"3"}}, {"Z", {"4"}}};
  EXPECT_EQ(AgentCLIResultsRenderer::render(payload({only}), AgentCLIOutputFormat::md),
            "- `a.md` (Z: 4; f: 3; \xc3\xa9: 2; e\xcc\x81x: 1)");
}

// JSON omits every member the envelope or row leaves absent: there is no view key, and the row
// holds only path and frontmatter. Slashes are written as \/ and frontmatter keys in name order.
// Truncated is written even when false, and the text parses back into an equal Results.
TEST(AgentCLIResultsRenderer, JsonLeavesAbsentMembersOut) {
  ResultRow first = row("notes/a.md");
  first.frontmatter = {{"z", {"3"}}, {"a", {}}};
  const std::string text =
      AgentCLIResultsRenderer::render(payload({first}), AgentCLIOutputFormat::json);
  const auto parsed = platform::parseJson(text);
  ASSERT_TRUE(parsed.hasValue()) << text;
  EXPECT_EQ(parsed->find("view"), nullptr);
  EXPECT_EQ(parsed->find("schema")->asString(), "nimbrook.cli/v1");
  EXPECT_EQ(parsed->find("generatedAt")->asString(), "2025-01-31T09:05:00Z");
  EXPECT_FALSE(parsed->find("truncated")->asBool());
  const auto& jsonRow = parsed->find("results")->asArray().at(0);
  EXPECT_EQ(jsonRow.asObject().size(), 2u) << text;  // path and frontmatter only
  EXPECT_NE(text.find("notes\\/a.md"), std::string::npos);
  EXPECT_LT(text.find("\"a\""), text.find("\"z\""));
  EXPECT_EQ(Results::fromJson(*parsed), payload({first}));
}

TEST(AgentCLIResultsRenderer, JsonIsWhatTheGeneralWriterWrites) {
  // Every member present and absent, empty containers, texts that need
  // escaping, keys in byte order (non-ASCII after ASCII), large line numbers.
  ResultRow full = row("notes/\"q\"\\b\x01.md");
  full.title = "Caf\xC3\xA9 / \xF0\x9F\x94\x8D";
  full.updatedAt = kUpdated;
  full.frontmatter = {{"\xC3\xA9t\xC3\xA9", {"x"}}, {"Z", {"1", "2"}}, {"a/b", {}}, {"", {""}}};
  full.nimbrookLink = "nimbrook://open?root=/w&path=a.md";
  full.matches = std::vector<Match>{match(1, "one\ttab"), match(int64_t{1} << 60, "big")};
  full.openComments = 2;
  full.resolvedComments = 0;
  ResultRow emptyMatches = row("b.md");
  emptyMatches.matches = std::vector<Match>{};
  const ResultRow bare = row("c.md");
  Results withView = payload({full, emptyMatches, bare}, true);
  withView.view = AgentCLIPayload::ViewRef{"v1", "My / view"};
  ResultRow commented = row("d.md");
  commented.comments = std::vector<platform::JsonValue>{platform::JsonValue::object()};
  std::vector<ResultRow> many;
  // A thousand rows cycle through the three row shapes, each renamed to a unique path, so a long
  // array is compared byte for byte.
  for (int i = 0; i < 1000; ++i) {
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
    // Three writers must match the generic JsonValue encoding of the same results exactly: the
    // typed Results encoder, the header-plus-callback form that asks for each row by index, and
    // the JSON renderer.
    EXPECT_EQ(AgentCLIPayload::encodeToString(results), AgentCLIPayload::encodeToString(results.toJson())) << name;
    Results header = results;
    // The header's rows are cleared, so the callback form must take every row from the callback
    // and the count, not from the header.
    header.results.clear();
    EXPECT_EQ(AgentCLIPayload::encodeToString(header, results.results.size(),
                                              [&](size_t i) { return results.results[i]; }),
              AgentCLIPayload::encodeToString(results.toJson()))
        << name;
    EXPECT_EQ(AgentCLIResultsRenderer::render(results, AgentCLIOutputFormat::json),
              AgentCLIPayload::encodeToString(results.toJson()))
        << name;
  }
}

// rows(): a workspace of five documents, files in evaluator order.
class AgentCLIResultsRendererRows : public ::testing::Test {
 protected:
  // Adds five entries /w/n1.md to /w/n5.md, each with status done and n equal to its index. n1
  // also has title First, and n2 has an empty title list and a null key. Each entry also becomes a
  // file in the view result with the same modified time, and count is 5.
  void SetUp() override {
    snapshot.workspaceRoot = "/w";
    for (int i = 1; i <= 5; ++i) {
      metadata::MetadataIndexEntry entry;
      entry.path = "/w/n" + std::to_string(i) + ".md";
      entry.frontmatter.emplace("status", metadata::FrontmatterValue::string("done"));
      entry.frontmatter.emplace("n", metadata::FrontmatterValue::number(i));
      if (i == 1) {
        entry.frontmatter.emplace("title", metadata::FrontmatterValue::string("First"));
      }
      if (i == 2) {
        entry.frontmatter.emplace("title", metadata::FrontmatterValue::list({}));
        entry.frontmatter.emplace("none", metadata::FrontmatterValue::null());
      }
      snapshot.entries.push_back(entry);
      query::FileRef file;
      file.path = entry.path;
      file.basename = "n" + std::to_string(i);
      file.modifiedAt = kUpdated;
      result.files.push_back(file);
    }
    result.count = 5;
  }

  // Calls rows with the fixture's view result, snapshot and match map. Root defaults to the
  // workspace root /w.
  AgentCLIResultsRenderer::Rows rows(std::optional<int64_t> limit,
                                     RowProjection projection = RowProjection{},
                                     const std::string& root = "/w") {
    return AgentCLIResultsRenderer::rows(result, snapshot, root, limit, matches, projection);
  }

  metadata::MetadataIndexQuerySnapshot snapshot;
  query::ViewResult result;
  MatchesByPath matches;
};

// A limit below the file count cuts the list and marks it truncated, and a limit of zero gives no
// rows but still counts as truncated. Nullopt, a limit at or above the count, and a negative limit
// all keep every row untruncated.
TEST_F(AgentCLIResultsRendererRows, LimitCutsAndMarksTruncation) {
  struct Case {
    std::optional<int64_t> limit;
    size_t rows;
    bool truncated;
  };
  const Case cases[] = {{std::nullopt, 5, false}, {2, 2, true}, {0, 0, true},
                        {5, 5, false},           {9, 5, false}, {-1, 5, false}};
  for (const auto& c : cases) {
    const auto answer = rows(c.limit);
    EXPECT_EQ(answer.rows.size(), c.rows) << c.limit.value_or(99);
    EXPECT_EQ(answer.truncated, c.truncated) << c.limit.value_or(99);
  }
}

// Rows take title and frontmatter from the snapshot entry, updatedAt from the file's modified
// time, and matches from the map by absolute path. A number is written as its text and a null
// value as an empty list. A file outside the root keeps its absolute path and has empty
// frontmatter, because no entry matches it.
TEST_F(AgentCLIResultsRendererRows, FillsRowsFromTheSnapshot) {
  query::FileRef outside;
  outside.path = "/elsewhere/x.json";
  outside.basename = "x";
  result.files.push_back(outside);
  matches["/w/n1.md"] = {match(4, "hit")};

  // Both spellings of the root must give the same relative paths and the same links, so a trailing
  // slash on root makes no difference.
  for (const std::string root : {"/w", "/w/"}) {
    const auto answer = rows(std::nullopt, RowProjection{}, root);
    ASSERT_EQ(answer.rows.size(), 6u);
    const auto& first = answer.rows[0];
    EXPECT_EQ(first.path, "n1.md");
    EXPECT_EQ(first.title, "First");
    EXPECT_EQ(first.updatedAt, kUpdated);
    EXPECT_EQ(first.nimbrookLink, "nimbrook://open?root=/w&path=n1.md");
    EXPECT_EQ(first.frontmatter.at("n"), std::vector<std::string>{"1"});
    EXPECT_EQ(first.matches, std::vector<Match>{match(4, "hit")});
    const auto& second = answer.rows[1];
    EXPECT_EQ(second.title, std::nullopt);  // an empty title list gives no title
    EXPECT_EQ(second.frontmatter.at("none"), std::vector<std::string>{});
    EXPECT_EQ(second.matches, std::nullopt);
    const auto& last = answer.rows[5];
    EXPECT_EQ(last.path, "/elsewhere/x.json");
    EXPECT_TRUE(last.frontmatter.empty());
    EXPECT_EQ(last.nimbrookLink, "nimbrook://open?root=/w&path=/elsewhere/x.json");
  }
}

TEST_F(AgentCLIResultsRendererRows, DatesAndLinksReadAsTheRecordsGiveThem) {
  // A date value's text is its UTC day, as the value itself gives it, in
  // every era (Julian days before 1582, years past 9999, fractions of a second).
  const std::vector<double> unixSeconds{
      -62135596800.0, -12219292801.0, -12219292800.0, -11676096000.5, -0.5, 0.0,
      1738314300.25,  253402300799.9, 253402300800.0, 1e12,
  };
  auto& entry = snapshot.entries[0];
  // Each date goes under its own key, d0 to d9, and is compared with that value's own
  // stringValues, so the row text is whatever the frontmatter value reports.
  for (size_t i = 0; i < unixSeconds.size(); ++i) {
    entry.frontmatter.insert_or_assign("d" + std::to_string(i),
                                       metadata::FrontmatterValue::date(platform::Date::fromUnixSeconds(unixSeconds[i])));
  }
  // A date used as the title is turned into its day text, so the zero instant gives 1970-01-01.
  entry.frontmatter.insert_or_assign("title", metadata::FrontmatterValue::date(platform::Date::fromUnixSeconds(0)));
  const auto answer = rows(std::nullopt);
  for (const auto& [key, value] : entry.frontmatter) {
    EXPECT_EQ(answer.rows[0].frontmatter.at(key), value.stringValues()) << key;
  }
  EXPECT_EQ(answer.rows[0].title, "1970-01-01");
  // The link is the one the builder makes, whatever the label.
  for (size_t i = 0; i < result.files.size(); ++i) {
    const auto& file = result.files[i];
    EXPECT_EQ(answer.rows[i].nimbrookLink,
              NimbrookLinkBuilder::build({"any label", "/w", file.path, std::nullopt, std::nullopt}).raw);
  }
}

TEST_F(AgentCLIResultsRendererRows, ManyRowsKeepTheirOrderAndEntries) {
  // Enough rows (and entries) to be made and found in several runs; one path
  // twice (the first entry wins).
  for (int i = 6; i <= 5000; ++i) {
    metadata::MetadataIndexEntry entry;
    entry.path = "/w/m" + std::to_string(i) + ".md";
    entry.frontmatter.emplace("n", metadata::FrontmatterValue::number(i));
    snapshot.entries.push_back(entry);
    query::FileRef file;
    file.path = entry.path;
    result.files.push_back(file);
  }
  // A copy of the /w/n3.md entry with n set to -1 is appended after all the others. The last row
  // still shows 3, so the earliest entry for a path is the one used.
  metadata::MetadataIndexEntry repeated = snapshot.entries[2];
  repeated.frontmatter.insert_or_assign("n", metadata::FrontmatterValue::number(-1));
  snapshot.entries.push_back(repeated);
  // The same file is listed again at the end, so rows keeps a repeated path as its own row.
  result.files.push_back(result.files[2]);
  const auto answer = rows(std::nullopt);
  ASSERT_EQ(answer.rows.size(), result.files.size());
  for (size_t i = 0; i < result.files.size(); ++i) {
    // Each row path, prefixed with the root, gives back the file path at the same index, so the
    // row order is the file order.
    EXPECT_EQ("/w/" + answer.rows[i].path, result.files[i].path);
  }
  EXPECT_EQ(answer.rows.back().frontmatter.at("n"), std::vector<std::string>{"3"});
  // Rows 0 to 4 are n1 to n5 and m6 follows at index 5, so index 500 holds m501 with n = 501.
  EXPECT_EQ(answer.rows[500].frontmatter.at("n"), std::vector<std::string>{std::to_string(501)});
}

// renderJson writes rows as it makes them, and its output must equal building the rows first and
// rendering the full Results. The header's placeholder row and truncation flag are replaced by the
// rows and flag that were actually made.
TEST_F(AgentCLIResultsRendererRows, JsonWrittenAsRowsAreMadeIsTheJsonOfTheRows) {
  // 395 more files cycle through n1 to n5, so paths repeat and the writer works over several runs
  // of rows.
  for (int i = 6; i <= 400; ++i) {  // several runs of rows
    query::FileRef file;
    file.path = "/w/n" + std::to_string(i % 5 + 1) + ".md";
    file.modifiedAt = kUpdated;
    result.files.push_back(file);
  }
  matches["/w/n1.md"] = {match(4, "hit")};
  Results header = payload({row("ignored.md")}, true);
  header.view = AgentCLIPayload::ViewRef{"v", "View"};
  // The projections are the default; only status and a missing key, with no title, date or link;
  // and an empty key list with title and date but no link.
  const std::vector<RowProjection> projections{
      RowProjection{},
      RowProjection{std::vector<std::string>{"status", "missing"}, false, false, false},
      RowProjection{std::vector<std::string>{}, true, true, false},
  };
  for (const auto& projection : projections) {
    for (const std::optional<int64_t> limit : {std::optional<int64_t>(), std::optional<int64_t>(3),
                                               std::optional<int64_t>(0)}) {
      const auto made = rows(limit, projection);
      Results expected = header;
      expected.results = made.rows;
      expected.truncated = made.truncated;
      EXPECT_EQ(AgentCLIResultsRenderer::renderJson(header, result, snapshot, "/w", limit, matches, projection),
                AgentCLIResultsRenderer::render(expected, AgentCLIOutputFormat::json))
          << limit.value_or(-1);
    }
  }
}

TEST_F(AgentCLIResultsRendererRows, ProjectionChoosesWhatRowsCarry) {
  // Only the status key: no title, updated time or link.
  auto answer = rows(std::nullopt, RowProjection{std::vector<std::string>{"status", "missing"},
                                                 false, false, false});
  // A listed key that the entry lacks is simply not written, so only status remains.
  const auto& first = answer.rows[0];
  EXPECT_EQ(first.frontmatter.size(), 1u);
  EXPECT_EQ(first.frontmatter.at("status"), std::vector<std::string>{"done"});
  EXPECT_FALSE(first.title || first.updatedAt || first.nimbrookLink);

  // Title and link: the whole frontmatter, no updated time.
  answer = rows(std::nullopt, RowProjection{std::nullopt, true, false, true});
  // A nullopt key list keeps all three of n1's frontmatter keys: status, n and title.
  EXPECT_EQ(answer.rows[0].frontmatter.size(), 3u);
  EXPECT_EQ(answer.rows[0].title, "First");
  EXPECT_TRUE(answer.rows[0].nimbrookLink.has_value());
  EXPECT_FALSE(answer.rows[0].updatedAt.has_value());
}

// filterSummary joins rule texts with AND or OR according to the view's combination, and an empty
// view reads all files. Each rule is field, operator and value: equals and greater-than show as =
// and >, other operators as hyphenated words. Number ranges show one decimal joined by .., lists
// join with commas, and relative dates show a count and unit letter. With six rules only the first
// four appear, followed by an ellipsis.
TEST(AgentCLIResultsRenderer, FilterSummary) {
  const auto rule = [](std::string field, state::FilterOperatorID op, state::FilterValue value) {
    state::FilterRule result;
    result.id = "R";
    result.fieldID = std::move(field);
    result.operatorID = op;
    result.filterValue = std::move(value);
    return result;
  };
  using Op = state::FilterOperatorID;
  using V = state::FilterValue;
  state::SmartView view;
  EXPECT_EQ(AgentCLIResultsRenderer::filterSummary(view), "all files");

  view.rules = {rule("status", Op::equals, V::text("doing")),
                rule("priority", Op::greaterThan, V::number(2))};
  EXPECT_EQ(AgentCLIResultsRenderer::filterSummary(view), "status = doing AND priority > 2");

  view.rules = {rule("owner", Op::isEmpty, V::none()), rule("n", Op::between, V::numberRange(1, 5)),
                rule("tags", Op::anyOf, V::textList({"a", "b"})),
                rule("updated", Op::lessThanAgo,
                     V::date(state::DateFilterValue::relative(3, state::DateRelativeUnit::day))),
                rule("x", Op::isTrue, V::none()), rule("y", Op::isTrue, V::none())};
  view.ruleCombination = state::FilterRuleCombination::any;
  EXPECT_EQ(AgentCLIResultsRenderer::filterSummary(view),
            "owner is-empty OR n between 1.0..5.0 OR tags any-of a,b OR updated less-than-ago 3d …");

  // A day-only date shows the day it was written, wherever the user is.
  view.rules = {rule("due", Op::before, V::date(*state::DateFilterValue::parseAbsolute("2026-07-01"))),
                rule("span", Op::between,
                     V::dateRange(std::nullopt, state::DateFilterValue::parseAbsolute("2026-01-31")))};
  EXPECT_EQ(AgentCLIResultsRenderer::filterSummary(view),
            "due before 2026-07-01 OR span between ..2026-01-31");

  // A rule tree takes the place of the flat rules, with its own combination.
  view.filterRoot = state::FilterRuleGroup::root({rule("status", Op::equals, V::text("done"))},
                                                 state::FilterRuleCombination::all);
  // The root group holds a single rule, so no AND joiner appears even though its combination is
  // all.
  EXPECT_EQ(AgentCLIResultsRenderer::filterSummary(view), "status = done");
}

}  // namespace
}  // namespace nimbrook::output
