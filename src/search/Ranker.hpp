// SPDX-License-Identifier: MIT
#pragma once

#include "search/Passages.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrook::search {

/// Whether `a` comes strictly before `b` comparing Unicode scalars one by one,
/// a proper prefix first, without normalisation or case folding. For UTF-8
/// texts this is the order of their bytes.
bool scalarPrecedes(std::string_view a, std::string_view b);

/// Okapi BM25 over passages (k1 1.2, b 0.75; each passage one document of the
/// collection). Stateless; any thread. The arithmetic is done in the written
/// order in double precision (and the build never contracts multiply-adds),
/// so equal inputs give bit-equal scores on every machine.
namespace Ranker {

inline constexpr std::string_view kAlgorithmID = "bm25-v1";
inline constexpr double kK1 = 1.2;
inline constexpr double kB = 0.75;

/// One passage of one file.
struct Candidate {
  std::string relativePath;
  Passages::Passage passage;
};

/// A passage holding at least one term.
struct ScoredPassage {
  std::string relativePath;
  Passages::Passage passage;
  /// Positive and finite.
  double score = 0;
  /// The terms found in the passage, in term order.
  std::vector<std::string> matchedTerms;

  friend bool operator==(const ScoredPassage&, const ScoredPassage&) = default;
};

/// A selected result.
struct Hit {
  /// 1-based, without gaps.
  int64_t rank = 0;
  std::string relativePath;
  Passages::Passage passage;
  double score = 0;
  std::vector<std::string> matchedTerms;

  friend bool operator==(const Hit&, const Hit&) = default;
};

struct Statistics {
  /// Candidates with at least one token.
  int64_t passageCount = 0;
  /// Mean token count of those; 0 when there are none.
  double averageLength = 0;
  /// For each distinct term, the passages holding it (0 included).
  std::map<std::string, int64_t> documentFrequency;
  /// Scored passages before the per-file cap and the limit.
  int64_t matchedPassageCount = 0;

  friend bool operator==(const Statistics&, const Statistics&) = default;
};

struct Ranking {
  /// Every scored passage in rank order.
  std::vector<ScoredPassage> scoredPassages;
  /// The selection under the per-file cap and the limit.
  std::vector<Hit> hits;
  Statistics statistics;
};

/// Why a ranking was refused.
enum class RankError { emptyQuery, invalidMaxPerFile, invalidLimit };

/// Thrown by `rank`.
struct RankFailure : std::runtime_error {
  explicit RankFailure(RankError error);
  RankError error;
};

/// What a ranking works from, gathered by the caller: the corpus counts
/// and, for each passage holding at least one term, its frequencies.
struct ScoringInput {
  /// Distinct, non-empty terms (see `rankingTerms`).
  std::vector<std::string> terms;
  /// Passages with at least one token, and their summed token counts.
  int64_t passageCount = 0;
  int64_t totalLength = 0;
  /// The paths of the files the matches lie in.
  std::vector<std::string_view> paths;
  struct Match {
    /// Into `paths`.
    uint32_t path = 0;
    /// The passage's place in its file: any number that rises with its
    /// start offset (the start offset, or the passage's index).
    uint32_t position = 0;
    /// The passage's token count.
    uint32_t length = 0;
  };
  /// Passages holding at least one term, in any order.
  std::vector<Match> matches;
  /// `terms.size()` occurrence counts per match, match after match.
  std::vector<uint32_t> frequencies;
};

/// The ranking of a `ScoringInput`: matches in rank order with their scores,
/// and which of those are selected.
struct MatchRanking {
  struct Scored {
    std::size_t match = 0;
    double score = 0;
  };
  std::vector<Scored> ordered;
  /// Indexes into `ordered`, in rank order.
  std::vector<std::size_t> hits;
  Statistics statistics;
};

/// `queryTerms` without empty texts and repeats (first occurrence kept).
/// Throws `RankFailure` (invalidMaxPerFile, invalidLimit, emptyQuery) in
/// that order, as `rank` does.
std::vector<std::string> rankingTerms(const std::vector<std::string>& queryTerms, int64_t maxPerFile,
                                      std::optional<int64_t> limit);

/// Scores, orders and selects the matches of `input`: the one place where
/// the BM25 arithmetic is done.
MatchRanking rankMatches(const ScoringInput& input, int64_t maxPerFile, std::optional<int64_t> limit);

/// `rankMatches` for a caller that needs the hits only: the same scores,
/// hits and statistics, but `ordered` is only the rank-order prefix that
/// ends at the last hit (with a limit, the rest is never put in order).
MatchRanking selectMatches(const ScoringInput& input, int64_t maxPerFile, std::optional<int64_t> limit);

/// Scores `candidates` against `queryTerms` (already folded; compared with
/// token values exactly), orders them (score descending, then path in scalar
/// order, then start offset) and selects at most `maxPerFile` per file and
/// `limit` in all. Throws `RankFailure`: invalidMaxPerFile below 1,
/// invalidLimit for a given limit below 1, emptyQuery when no non-empty term
/// remains. Candidates are consumed (moved into the ranking).
Ranking rank(const std::vector<std::string>& queryTerms, std::vector<Candidate> candidates, int64_t maxPerFile,
             std::optional<int64_t> limit);

}  // namespace Ranker

}  // namespace nimbrook::search
