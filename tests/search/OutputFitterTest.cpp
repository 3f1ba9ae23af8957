// SPDX-License-Identifier: MIT
#include "platform/Unicode.hpp"
#include "search/CompactOutput.hpp"
#include "search/FullFitter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrook::search {
namespace {

using Result = Payload::Result;

// Checks how the full and the compact fitters fit a search payload to a character budget, in JSON
// and in Markdown. basePayload, result and results build a fixed payload and ranked results, and
// each test passes them to a fitter's fit with a budget. It then reads back the results kept, the
// coverage flags and the body with its measure. A budget too small throws a Failure of kind
// budgetTooSmall, whose requiredCharacters is fed back as both maxChars and the budget to show
// that a retry fits. Lengths are Unicode scalar counts, taken by platform::scalarCount.
Payload basePayload(std::vector<std::string> reasons = {}) {
  Payload base;
  base.query = "alpha";
  base.scope.workspaceID = "W";
  base.corpus = {"d", "2026-01-01T00:00:00.000Z", "2026-01-01T00:00:00.001Z", 3, 2.5};
  base.coverage.reasons = std::move(reasons);
  base.coverage.limits = {5, 1, 12000, 262144, 5000, 33554432};
  return base;
}

Result result(int64_t rank, const std::string& text) {
  Result r;
  r.rank = rank;
  r.score = 1.5;
  r.matchedTerms = {"alpha"};
  r.reasons = {{"text_match", "alpha"}};
  r.source = {"notes/a" + std::to_string(rank) + ".md", "sha256:" + std::string(64, 'a'), "disk"};
  r.excerpt = {text, {1, 0, 1, static_cast<int64_t>(platform::scalarCount(text))}};
  r.link.url = "nimbrook://open?path=a";
  r.readMore = {r.source.revision, {"nimbrook", "--", r.source.path}};
  return r;
}

// Ranks run from 1 to count, and a count of 0 gives an empty list, which the retry test uses.
std::vector<Result> results(int count) {
  std::vector<Result> list;
  for (int i = 1; i <= count; ++i) {
    list.push_back(result(i, "alpha passage number " + std::to_string(i) + " with some words"));
  }
  return list;
}

// Counts scalars, not bytes, so e followed by a combining accent counts as two.
int64_t measure(const std::string& body) {
  return static_cast<int64_t>(platform::scalarCount(body));
}

TEST(FullFitter, KeepsTheLongestPrefixThatFits) {
  for (const Format format : {Format::json, Format::md}) {
    // 100000 is far above three short results, so all of them fit and the output is complete.
    const auto all = FullFitter::fit(basePayload(), results(3), format, 100000);
    EXPECT_EQ(all.payload.results.size(), 3U);
    EXPECT_TRUE(all.payload.coverage.outputComplete);
    EXPECT_EQ(all.measuredCharacters, measure(all.body));
    EXPECT_EQ(all.body.back(), '\n');
    // A budget equal to the measure fits; one less drops the last result.
    EXPECT_EQ(FullFitter::fit(basePayload(), results(3), format, all.measuredCharacters).payload.results.size(), 3U);
    // The reasons are passed out of order and with output_budget already present; they come back
    // sorted, with no second output_budget.
    const auto two =
        FullFitter::fit(basePayload({"output_budget", "input_limit"}), results(3), format, all.measuredCharacters - 1);
    EXPECT_EQ(two.payload.results.size(), 2U);
    EXPECT_EQ(two.payload.coverage.omittedResults, 1);
    EXPECT_FALSE(two.payload.coverage.outputComplete);
    EXPECT_EQ(two.payload.coverage.reasons, (std::vector<std::string>{"input_limit", "output_budget"}));
  }
}

TEST(FullFitter, TheRequiredBudgetFitsWhenRetried) {
  for (const Format format : {Format::json, Format::md}) {
    for (const int count : {0, 1, 4}) {
      int64_t required = 0;
      try {
        FullFitter::fit(basePayload(), results(count), format, 5);
        FAIL() << "a budget of 5 cannot fit";
      } catch (const Failure& failure) {
        ASSERT_EQ(failure.kind(), Failure::Kind::budgetTooSmall);
        required = failure.requiredCharacters();
      }
      Payload retried = basePayload();
      // maxChars is set alongside the budget, so the payload reports the same limit the fit runs
      // under.
      retried.coverage.limits.maxChars = required;
      const auto fitted = FullFitter::fit(retried, results(count), format, required);
      EXPECT_EQ(fitted.measuredCharacters, required) << count;
      // At the required budget the smallest answer is kept: no result for 0, and just the first
      // one for 1 or 4.
      EXPECT_EQ(fitted.payload.results.size(), std::min(count, 1)) << count;
      // With several results, one character under the required budget still throws rather than
      // leave out the first result too.
      if (count > 1) {
        EXPECT_THROW(FullFitter::fit(retried, results(count), format, required - 1), Failure);
      }
    }
  }
}

TEST(FullFitter, JsonHasEveryKeyAndPlainSlashes) {
  const auto fitted = FullFitter::fit(basePayload(), results(1), Format::json, 100000);
  const std::string& body = fitted.body;
  // The body opens with the algorithm object, its keys in byte order: b, id, k1.
  EXPECT_EQ(body.rfind("{\"algorithm\":{\"b\":0.75,\"id\":\"bm25-v1\",\"k1\":1.2,", 0), 0U) << body;
  EXPECT_NE(body.find("\"path\":\"notes/a1.md\""), std::string::npos);
  EXPECT_NE(body.find("\"where\":[]"), std::string::npos);
  EXPECT_NE(body.find("\"excluded_by_reason\":{}"), std::string::npos);
  // Keys for fields basePayload never sets are left out entirely, while where and
  // excluded_by_reason are printed empty.
  EXPECT_EQ(body.find("query_plan"), std::string::npos);
  EXPECT_EQ(body.find("matched_variants"), std::string::npos);
  EXPECT_EQ(body.find("folder"), std::string::npos);
  EXPECT_EQ(body.find("eligible_files_total"), std::string::npos);
  EXPECT_NE(body.find("\"version\":1}"), std::string::npos);
}

TEST(FullFitter, MarkdownFencesExcerptsLongerThanTheirBacktickRuns) {
  // The fence is one backtick longer than the text's longest backtick run, and at least three
  // long. A newline goes before the closing fence only when the text does not already end with
  // one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "```markdown\nplain\n```"},
      {"two `` ticks", "```markdown\ntwo `` ticks\n```"},
      {"four ```` ticks\n", "`````markdown\nfour ```` ticks\n`````"},
      {"", "```markdown\n\n```"},
  };
  for (const auto& [text, fence] : cases) {
    EXPECT_EQ(fencedMarkdown(text), fence);
  }
  // A candidate with no results still renders a Results heading with a count of 0, then a JSON
  // coverage block, and no schema.
  const std::string markdown = FullFitter::renderMarkdown(FullFitter::candidate(basePayload(), {}, 0));
  EXPECT_NE(markdown.find("## Results (0)\n\n## Coverage\n\n```json\n{\"coverage\":"), std::string::npos);
  EXPECT_EQ(markdown.find("schema"), std::string::npos);
}

TEST(FullFitter, ScalarsAreCountedNotBytesOrClusters) {
  // The decomposed text is two scalars and the composed one is one. Their end columns, 2 and 1,
  // have the same number of digits, so the measures differ by exactly 1.
  const auto decomposed = FullFitter::fit(basePayload(), {result(1, "e\u0301")}, Format::json, 100000);
  const auto composed = FullFitter::fit(basePayload(), {result(1, "\u00E9")}, Format::json, 100000);
  // The excerpt's end column differs by one digit neither way; the text adds one scalar.
  EXPECT_EQ(decomposed.measuredCharacters, composed.measuredCharacters + 1);
}

TEST(CompactPreview, CutsAroundTheFirstMatchOnClusterBoundaries) {
  using CompactPreview::Prepared;
  // 95 x's, a space and "word" make 100 scalars, and the match begins at offset 96.
  const std::string hundred = std::string(95, 'x') + " word";
  const Prepared prepared({hundred, {3, 4, 3, 104}}, {"word"});
  EXPECT_EQ(prepared.scalarCount, 100);
  EXPECT_EQ(prepared.firstMatchOffset, 96);
  // With 30 scalars the preview starts at offset 89, 7 before the match, and runs to the end. Its
  // start column moves by the 89 scalars skipped: 4 + 89.
  const auto preview = prepared.make(30);
  EXPECT_EQ(preview.text, hundred.substr(89));
  EXPECT_EQ(preview.startColumn, 4 + 89);
  EXPECT_EQ(preview.endColumn, 104);
  EXPECT_FALSE(preview.complete);
  // A preview is complete only when the budget covers all 100 scalars.
  EXPECT_TRUE(prepared.make(100).complete);
  EXPECT_FALSE(prepared.make(99).complete);
  // A zero budget gives empty text, with both columns at the excerpt's start column, 4.
  const auto empty = prepared.make(0);
  EXPECT_EQ(empty.text, "");
  EXPECT_EQ(empty.startColumn, 4);
  EXPECT_EQ(empty.endColumn, 4);
  // A two-scalar cluster at the start does not fit one scalar.
  const Prepared cluster({"e\u0301abc", {1, 0, 1, 5}}, {});
  EXPECT_EQ(cluster.make(1).text, "");
  EXPECT_EQ(cluster.make(2).text, "e\u0301");
  // Line breaks in the skipped text move the start line once each.
  const Prepared lines({"a\r\nb\rc\nd target", {1, 0, 4, 8}}, {"target"});
  const auto moved = lines.make(3);
  EXPECT_EQ(moved.text, "tar");
  EXPECT_EQ(moved.startLine, 4);
  EXPECT_EQ(moved.startColumn, 2);
}

TEST(CompactFitter, ShrinksPreviewsThenDropsResults) {
  std::vector<Result> selected = results(5);
  for (Result& r : selected) {
    // "alpha " plus 600 y's makes 606 scalars; even under an ample budget each preview is cut to
    // 480.
    r.excerpt.text = "alpha " + std::string(600, 'y');
    r.excerpt.coordinates.endColumn = 606;
  }
  const auto ample = CompactFitter::fit(basePayload(), selected, Format::json, 100000);
  ASSERT_EQ(ample.payload.results.size(), 5U);
  EXPECT_EQ(platform::scalarCount(ample.payload.results[0].excerpt.text), 480U);
  // Compact payloads report version 2, where the full fitter's JSON body carries version 1.
  EXPECT_EQ(ample.payload.version, 2);
  int64_t required = 0;
  try {
    CompactFitter::fit(basePayload(), selected, Format::md, 10);
  } catch (const Failure& failure) {
    required = failure.requiredCharacters();
  }
  ASSERT_GT(required, 10);
  Payload retried = basePayload();
  retried.coverage.limits.maxChars = required;
  const auto one = CompactFitter::fit(retried, selected, Format::md, required);
  ASSERT_EQ(one.payload.results.size(), 1U);
  EXPECT_EQ(one.measuredCharacters, required);
  EXPECT_EQ(one.payload.coverage.omittedResults, 4);
  // At the required budget one result stays, with its preview emptied, yet the Preview heading is
  // still rendered.
  EXPECT_EQ(one.payload.results[0].excerpt.text, "");
  EXPECT_NE(one.body.find("#### Preview"), std::string::npos);
}

TEST(CompactFitter, ReadMoreCountsTheEndLineAndCapsAtForty) {
  const std::vector<std::pair<Payload::ExcerptCoordinates, std::string>> cases = {
      {{10, 0, 12, 0}, "3"}, {{1, 0, 1, 5}, "1"}, {{1, 0, 101, 2}, "40"}};
  for (const auto& [coordinates, lines] : cases) {
    Result r = result(1, "alpha");
    r.excerpt.coordinates = coordinates;
    const auto readMore = CompactFitter::compactReadMore(r, basePayload());
    ASSERT_EQ(readMore.argv.size(), 20U);
    EXPECT_EQ(readMore.argv[9], lines);
    EXPECT_EQ(readMore.argv[15], "262144");
    EXPECT_EQ(readMore.argv[18], "--");
    EXPECT_EQ(readMore.argv[19], "notes/a1.md");
  }
}

}  // namespace
}  // namespace nimbrook::search
