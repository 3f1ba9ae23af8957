// SPDX-License-Identifier: MIT
#include "search/AgentCLISearchRanker.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace nimbrook::search {

bool scalarPrecedes(std::string_view a, std::string_view b) {
  // UTF-8 preserves scalar order under unsigned byte comparison.
  return a.compare(b) < 0;
}

namespace AgentCLISearchRanker {

namespace {

// Gives `RankFailure` its message; the fallback after the switch covers a `RankError` value
// outside the three named cases.
const char* describe(RankError error) {
  switch (error) {
    case RankError::emptyQuery:
      return "empty query";
    case RankError::invalidMaxPerFile:
      return "invalid max per file";
    case RankError::invalidLimit:
      return "invalid limit";
  }
  return "ranking refused";
}

// One non-empty passage being scored: `candidate` indexes the `candidates` argument, `length` is
// its token count, and `frequencies` has one slot per distinct query term.
struct Document {
  std::size_t candidate = 0;
  int64_t length = 0;
  /// Occurrences of each term, by term index.
  std::vector<int64_t> frequencies;
};

}  // namespace

RankFailure::RankFailure(RankError failure) : std::runtime_error(describe(failure)), error(failure) {}

// Throws `RankFailure` when `maxPerFile` < 1, when a given `limit` < 1, or when no non-empty term
// remains. Otherwise it scores passages, sorts them and caps them per file and overall.
// `candidates` is taken by value so that scored passages can be moved out of it.
Ranking rank(const std::vector<std::string>& queryTerms, std::vector<Candidate> candidates, int64_t maxPerFile,
             std::optional<int64_t> limit) {
  if (maxPerFile < 1) {
    throw RankFailure(RankError::invalidMaxPerFile);
  }
  if (limit && *limit < 1) {
    throw RankFailure(RankError::invalidLimit);
  }
  std::vector<std::string> terms;
  std::unordered_map<std::string_view, std::size_t> termIndex;
  for (const std::string& term : queryTerms) {
    // Empty terms and repeats are dropped, keeping the order of first occurrence: {"a", "", "a",
    // "b"} gives terms "a", "b".
    if (!term.empty() && termIndex.find(term) == termIndex.end()) {
      terms.push_back(term);
      termIndex.emplace(terms.back(), terms.size() - 1);
    }
  }
  if (terms.empty()) {
    throw RankFailure(RankError::emptyQuery);
  }
  // `terms` no longer grows: its strings (the map's keys) stay in place.
  termIndex.clear();
  for (std::size_t i = 0; i < terms.size(); ++i) {
    termIndex.emplace(terms[i], i);
  }

  std::vector<Document> documents;
  int64_t totalLength = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto& tokens = candidates[i].passage.tokens;
    // Empty passages count toward neither `passageCount` nor the average length.
    if (tokens.empty()) {
      continue;
    }
    Document document{i, static_cast<int64_t>(tokens.size()), std::vector<int64_t>(terms.size(), 0)};
    for (const auto& token : tokens) {
      if (const auto found = termIndex.find(token.value); found != termIndex.end()) {
        ++document.frequencies[found->second];
      }
    }
    totalLength += document.length;
    documents.push_back(std::move(document));
  }

  Ranking ranking;
  Statistics& statistics = ranking.statistics;
  const auto count = static_cast<int64_t>(documents.size());
  statistics.passageCount = count;
  statistics.averageLength = count > 0 ? static_cast<double>(totalLength) / static_cast<double>(count) : 0.0;
  // Counts passages containing each term at least once, not total occurrences.
  std::vector<int64_t> frequency(terms.size(), 0);
  for (const Document& document : documents) {
    for (std::size_t t = 0; t < terms.size(); ++t) {
      if (document.frequencies[t] > 0) {
        ++frequency[t];
      }
    }
  }
  std::vector<double> idf(terms.size(), 0.0);
  for (std::size_t t = 0; t < terms.size(); ++t) {
    statistics.documentFrequency[terms[t]] = frequency[t];
    if (count > 0) {
      const auto n = static_cast<double>(count);
      const auto df = static_cast<double>(frequency[t]);
      // Since df never exceeds n, the log's argument is above 1, so idf is positive. For n = 10
      // and df = 2, ln(8.5 / 2.5 + 1) = ln 4.4 ≈ 1.48.
      idf[t] = std::log(((n - df) + 0.5) / (df + 0.5) + 1.0);
    }
  }

  // Every counted passage has at least one token, so a positive count implies a positive average;
  // the check still keeps the division away from zero.
  if (count > 0 && statistics.averageLength > 0) {
    for (Document& document : documents) {
      // Length normalisation: a passage of exactly average length gets (kB + 0.25) * kK1, and
      // longer passages get a larger k and so lower term scores.
      const double k = ((static_cast<double>(document.length) * kB) / statistics.averageLength + 0.25) * kK1;
      double score = 0;
      std::vector<std::string> matched;
      for (std::size_t t = 0; t < terms.size(); ++t) {
        const int64_t tf = document.frequencies[t];
        if (tf > 0) {
          const auto f = static_cast<double>(tf);
          // Each term's share grows with tf but saturates toward idf * 2.2 as tf outgrows k.
          score += (idf[t] * f * 2.2) / (f + k);
          matched.push_back(terms[t]);
        }
      }
      // Passages matching no term score 0 and are left out, as is any non-finite score.
      if (score > 0 && std::isfinite(score)) {
        Candidate& candidate = candidates[document.candidate];
        ranking.scoredPassages.push_back(
            ScoredPassage{std::move(candidate.relativePath), std::move(candidate.passage), score, std::move(matched)});
      }
    }
  }
  // Order: higher score first, then path by byte order, then earlier start offset. The stable sort
  // keeps candidate order for full ties.
  std::stable_sort(ranking.scoredPassages.begin(), ranking.scoredPassages.end(),
                   [](const ScoredPassage& a, const ScoredPassage& b) {
                     if (a.score != b.score) {
                       return a.score > b.score;
                     }
                     if (a.relativePath != b.relativePath) {
                       return scalarPrecedes(a.relativePath, b.relativePath);
                     }
                     return a.passage.startOffset < b.passage.startOffset;
                   });
  // Counted before the per-file cap and the limit, so it can exceed `hits.size()`.
  statistics.matchedPassageCount = static_cast<int64_t>(ranking.scoredPassages.size());

  // Keys view the paths inside `scoredPassages`, which this loop leaves unchanged.
  std::unordered_map<std::string_view, int64_t> perFile;
  for (const ScoredPassage& scored : ranking.scoredPassages) {
    int64_t& taken = perFile[scored.relativePath];
    // With `maxPerFile` 2, the third passage of a file is skipped, but later files are still
    // taken.
    if (taken >= maxPerFile) {
      continue;
    }
    ++taken;
    // Hit numbers run 1, 2, 3… in output order. Fields are copied because `scoredPassages` stays
    // in the result.
    ranking.hits.push_back(Hit{static_cast<int64_t>(ranking.hits.size()) + 1, scored.relativePath, scored.passage,
                               scored.score, scored.matchedTerms});
    if (limit && static_cast<int64_t>(ranking.hits.size()) >= *limit) {
      break;
    }
  }
  return ranking;
}

}  // namespace AgentCLISearchRanker

}  // namespace nimbrook::search
