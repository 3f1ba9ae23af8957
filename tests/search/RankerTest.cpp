// SPDX-License-Identifier: MIT
#include "search/Ranker.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace nimbrook::search {
namespace {

using Ranker::Candidate;
using Ranker::rank;
using Ranker::RankError;
using Ranker::RankFailure;

// Lays the tokens out as if one separator followed each, so every token ends at its start plus its
// byte size and the next starts one past that. For start 0 and {"alpha", "beta"} the tokens span
// 0–5 and 6–10, and endOffset ends at 11. With no values, endOffset equals start.
Candidate candidate(const std::string& path, int64_t start, const std::vector<std::string>& values) {
  Candidate result{path, {}};
  result.passage.startOffset = start;
  int64_t offset = start;
  for (const std::string& value : values) {
    result.passage.tokens.push_back({value, offset, offset + static_cast<int64_t>(value.size())});
    offset += static_cast<int64_t>(value.size()) + 1;
  }
  result.passage.endOffset = offset;
  return result;
}

// A small corpus whose scores were worked out by hand from the formula, in
// the same order of operations: two passages tie, one file holds two.
std::vector<Candidate> corpus() {
  // Two files share a path with different case ("b.md" and "B.md"), and the empty c.md passage at
  // 9 has no tokens at all.
  return {candidate("b.md", 0, {"alpha", "beta", "gamma"}),
          candidate("a.md", 0, {"alpha", "beta", "gamma"}),
          candidate("a.md", 20, {"alpha", "alpha", "delta", "epsilon", "zeta", "eta"}),
          candidate("c.md", 0, {"beta", "delta"}),
          candidate("c.md", 9, {}),
          candidate("B.md", 0, {"omega"})};
}

// EXPECT_EQ on doubles below demands bit-identical scores, so the expected values hold only if the
// ranker keeps the same order of floating-point operations.
TEST(Ranker, ScoresAreExactAndTiesGoByPathThenOffset) {
  const auto ranking = rank({"alpha", "beta"}, corpus(), 5, std::nullopt);
  EXPECT_EQ(ranking.statistics.passageCount, 5);
  // Six candidates give five passages. The token counts 3+3+6+2+0+1 sum to 15, and 15/5 = 3.0, so
  // the tokenless c.md passage is the one left out of both the count and the average.
  EXPECT_EQ(ranking.statistics.averageLength, 3.0);
  // alpha occurs in b.md@0, a.md@0 and a.md@20, and beta occurs in b.md@0, a.md@0 and c.md@0. A
  // passage that repeats a term still counts once.
  EXPECT_EQ(ranking.statistics.documentFrequency, (std::map<std::string, int64_t>{{"alpha", 3}, {"beta", 3}}));
  // B.md ("omega") and the empty c.md passage match neither term, which leaves four.
  EXPECT_EQ(ranking.statistics.matchedPassageCount, 4);
  ASSERT_EQ(ranking.scoredPassages.size(), 4U);
  // a.md@0 and b.md@0 score the same and are ordered by path. a.md@20 comes last although it holds
  // alpha twice, because it is twice the average length and lacks beta.
  const std::vector<std::pair<std::string, int64_t>> order = {{"a.md", 0}, {"b.md", 0}, {"c.md", 0}, {"a.md", 20}};
  // By the idf formula used below, with N = 5 and n = 3, idf = ln(2.5/3.5 + 1) ≈ 0.539. The
  // length-3 passages sit exactly at the average length and match both terms, so they score about
  // 2 × 0.539.
  const std::vector<double> scores = {1.0779930014653742, 1.0779930014653742, 0.6241012113746904, 0.5784352690789815};
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(ranking.scoredPassages[i].relativePath, order[i].first) << i;
    EXPECT_EQ(ranking.scoredPassages[i].passage.startOffset, order[i].second) << i;
    EXPECT_EQ(ranking.scoredPassages[i].score, scores[i]) << i;
  }
  // alpha is reported once even though the passage holds it twice.
  EXPECT_EQ(ranking.scoredPassages[3].matchedTerms, std::vector<std::string>{"alpha"});
  EXPECT_EQ(ranking.scoredPassages[0].matchedTerms, (std::vector<std::string>{"alpha", "beta"}));
}

// With maxPerFile 1, a.md keeps only its better passage (@0), so a.md@20 drops out. The remaining
// three hits are ranked 1, 2, 3 with no gap where it stood.
TEST(Ranker, SelectionCapsPerFileAndLimitsWithoutGaps) {
  const auto capped = rank({"alpha", "beta"}, corpus(), 1, std::nullopt);
  ASSERT_EQ(capped.hits.size(), 3U);
  for (std::size_t i = 0; i < capped.hits.size(); ++i) {
    EXPECT_EQ(capped.hits[i].rank, static_cast<int64_t>(i) + 1);
  }
  EXPECT_EQ(capped.hits[2].relativePath, "c.md");
  // Capping changes only the selection, so the statistics still count all four matched passages.
  EXPECT_EQ(capped.statistics.matchedPassageCount, 4);
  const auto limited = rank({"alpha", "beta"}, corpus(), 5, 2);
  ASSERT_EQ(limited.hits.size(), 2U);
  // The limit cuts the list after the two tied top passages, a.md then b.md.
  EXPECT_EQ(limited.hits[1].relativePath, "b.md");
  // Only three passages contain alpha, so a limit of 50 yields three hits. a.md keeps both of its
  // passages because maxPerFile is 5.
  EXPECT_EQ(rank({"alpha"}, corpus(), 5, 50).hits.size(), 3U);
}

// The tie is broken consistently with a byte-wise comparison: 'B' (0x42) sorts before 'a' (0x61).
TEST(Ranker, UpperCasePathsSortBeforeLowerCaseOnTies) {
  const auto ranking = rank({"x"}, {candidate("a.md", 0, {"x"}), candidate("B.md", 0, {"x"})}, 1, std::nullopt);
  ASSERT_EQ(ranking.hits.size(), 2U);
  EXPECT_EQ(ranking.hits[0].relativePath, "B.md");
  // A decomposed accent sorts before the composed letter, and the two
  // spellings are two files.
  const auto accents =
      rank({"x"}, {candidate("\u00E9.md", 0, {"x"}), candidate("e\u0301.md", 0, {"x"})}, 1, std::nullopt);
  ASSERT_EQ(accents.hits.size(), 2U);
  // 'e' is the byte 0x65, while the UTF-8 form of the composed é starts with 0xC3, so the
  // decomposed spelling comes first. The paths are not normalised into one.
  EXPECT_EQ(accents.hits[0].relativePath, "e\u0301.md");
}

// Duplicate and empty query terms are dropped before scoring. Because the statistics compare equal
// too, no "" entry appears in documentFrequency.
TEST(Ranker, RepeatedAndEmptyTermsCountOnce) {
  const auto once = rank({"alpha"}, corpus(), 5, std::nullopt);
  const auto repeated = rank({"alpha", "alpha", ""}, corpus(), 5, std::nullopt);
  EXPECT_EQ(once.scoredPassages, repeated.scoredPassages);
  EXPECT_EQ(once.statistics, repeated.statistics);
}

TEST(Ranker, IdfIsNeverZeroAndLongerPassagesScoreLower) {
  const auto single = rank(
      {"t"}, {candidate("a.md", 0, {"t"}), candidate("b.md", 0, {"u"}), candidate("c.md", 0, {"v"})}, 5, std::nullopt);
  ASSERT_EQ(single.hits.size(), 1U);
  // Three passages with t in one gives ((3 − 1) + 0.5)/(1 + 0.5) + 1 = 2.5/1.5 + 1 = 8/3.
  const double idf = std::log(((3.0 - 1.0) + 0.5) / (1.0 + 0.5) + 1.0);
  EXPECT_DOUBLE_EQ(idf, std::log(8.0 / 3.0));
  EXPECT_EQ(single.statistics.documentFrequency.at("t"), 1);
  // Here t is in both passages, so idf = ln((0 + 0.5)/(2 + 0.5) + 1) = ln 1.2, which is still
  // above zero thanks to the +1 inside the logarithm.
  const auto everywhere =
      rank({"t"}, {candidate("a.md", 0, {"t"}), candidate("b.md", 0, {"t", "u", "v", "w"})}, 5, std::nullopt);
  ASSERT_EQ(everywhere.hits.size(), 2U);
  EXPECT_GT(everywhere.hits[1].score, 0.0);
  // Both passages hold t once. a.md has 1 token against b.md's 4 (average 2.5), so the shorter
  // a.md ranks first.
  EXPECT_EQ(everywhere.hits[0].relativePath, "a.md");
}

TEST(Ranker, UnfoldedTermsMatchNothing) {
  // The ranker does not fold query terms. "Alpha" matches no folded token, yet it still gets a
  // documentFrequency entry of 0 and every passage is still counted.
  const auto ranking = rank({"Alpha"}, corpus(), 5, std::nullopt);
  EXPECT_TRUE(ranking.hits.empty());
  EXPECT_EQ(ranking.statistics.passageCount, 5);
  EXPECT_EQ(ranking.statistics.documentFrequency.at("Alpha"), 0);
}

TEST(Ranker, RefusesBadBoundsInOrder) {
  // Returns the RankError of a RankFailure, or nothing when rank returns normally. Any other
  // exception propagates out of the test.
  const auto errorOf = [](const std::vector<std::string>& terms, int64_t maxPerFile, std::optional<int64_t> limit) {
    try {
      rank(terms, {}, maxPerFile, limit);
    } catch (const RankFailure& failure) {
      return std::optional<RankError>(failure.error);
    }
    return std::optional<RankError>();
  };
  // The order of checks is maxPerFile first, then limit, then the emptiness of the query after
  // dropping empty terms. Each later call fixes the earlier bound so that the next check fires.
  EXPECT_EQ(errorOf({"a"}, 0, 0), RankError::invalidMaxPerFile);
  EXPECT_EQ(errorOf({"a"}, 1, 0), RankError::invalidLimit);
  EXPECT_EQ(errorOf({"", ""}, 1, 1), RankError::emptyQuery);
  // Valid bounds with no candidates at all do not raise an error.
  EXPECT_EQ(errorOf({"a"}, 1, std::nullopt), std::nullopt);
}

// rankMatches orders every match, while selectMatches orders only as many as selection needs. Both
// must give the same hits and statistics for every combination of cap and limit.
TEST(Ranker, SelectingOnlyTheHitsAgreesWithTheFullOrder) {
  // Many exact ties (equal lengths and counts), spread over files whose
  // paths do not come in rank order, so the tie rules decide most places.
  Ranker::ScoringInput input;
  // There are two terms, so the frequencies below come in pairs, one per term in this order.
  input.terms = {"alpha", "beta"};
  const std::vector<std::string> paths = {"d.md", "B.md", "a.md", "c.md", "a/b.md"};
  input.paths.assign(paths.begin(), paths.end());
  // One path listed twice: matches of both entries are of one file.
  input.paths.push_back(paths[2]);
  for (uint32_t i = 0; i < 60; ++i) {
    // The first field is 5 (the duplicate a.md entry) on every eleventh i, otherwise i*7%5 in 0–4.
    // The second value falls as i rises, and the third cycles 3, 4, 5.
    input.matches.push_back({i % 11 == 0 ? 5 : i * 7 % 5, (60 - i) * 10, 3 + i % 3});
    // alpha occurs once or twice, and beta occurs once on every fourth match and is otherwise
    // absent.
    input.frequencies.push_back(i % 2 + 1);
    input.frequencies.push_back(i % 4 == 0 ? 1 : 0);
  }
  // 80 passages of total length 320 give an average of 4.0, next to match values of 3–5, so length
  // normalisation pushes scores both ways.
  input.passageCount = 80;
  input.totalLength = 320;
  const struct {
    int64_t maxPerFile;
    std::optional<int64_t> limit;
  } cases[] = {{1, 1}, {1, 3}, {1, 5}, {1, 9}, {2, 7}, {3, 60}, {100, 12}, {100, 100}, {2, std::nullopt}};
  for (const auto& c : cases) {
    const auto full = Ranker::rankMatches(input, c.maxPerFile, c.limit);
    const auto selected = Ranker::selectMatches(input, c.maxPerFile, c.limit);
    const std::string label = std::to_string(c.maxPerFile) + "/" + (c.limit ? std::to_string(*c.limit) : "none");
    EXPECT_EQ(selected.statistics, full.statistics) << label;
    ASSERT_EQ(selected.hits.size(), full.hits.size()) << label;
    for (std::size_t i = 0; i < full.hits.size(); ++i) {
      // hits hold indexes into ordered, so each side is looked up in its own ordering.
      EXPECT_EQ(selected.ordered[selected.hits[i]].match, full.ordered[full.hits[i]].match) << label << " " << i;
      EXPECT_EQ(selected.ordered[selected.hits[i]].score, full.ordered[full.hits[i]].score) << label << " " << i;
    }
    // What was put in order is a prefix of the full order.
    ASSERT_LE(selected.ordered.size(), full.ordered.size()) << label;
    // Only as many entries as selectMatches ordered are compared.
    for (std::size_t i = 0; i < selected.ordered.size(); ++i) {
      EXPECT_EQ(selected.ordered[i].match, full.ordered[i].match) << label << " " << i;
    }
  }
}

}  // namespace
}  // namespace nimbrook::search
