// SPDX-License-Identifier: MIT
#include "search/Ranker.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace nimbrook::search {

// Ranks passages with BM25. `rank` checks the terms through `rankingTerms` and gathers a
// `ScoringInput` from the candidates, where only passages holding a term become matches. It then
// calls `rankMatches`, which scores through `scoreMatches`, sorts by `RankOrder` and picks hits
// with `takeHit` under the per-file cap and the limit. `selectMatches` gives the same hits from a
// heap, ordering only as many matches as the selection needs. `rank` then builds its hits and
// scored passages, moving the candidates' paths and passages out last because the matches' paths
// are views into them.
bool scalarPrecedes(std::string_view a, std::string_view b) {
  // UTF-8 preserves scalar order under unsigned byte comparison.
  return a.compare(b) < 0;
}

namespace Ranker {

namespace {

// The fallback covers a value outside the enumeration, which no case of the switch handles.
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

}  // namespace

RankFailure::RankFailure(RankError failure) : std::runtime_error(describe(failure)), error(failure) {
}

std::vector<std::string> rankingTerms(const std::vector<std::string>& queryTerms, int64_t maxPerFile,
                                      std::optional<int64_t> limit) {
  // The arguments are checked before the terms, so a bad cap or limit is reported even for an
  // empty query.
  if (maxPerFile < 1) {
    throw RankFailure(RankError::invalidMaxPerFile);
  }
  if (limit && *limit < 1) {
    throw RankFailure(RankError::invalidLimit);
  }
  std::vector<std::string> terms;
  for (const std::string& term : queryTerms) {
    if (!term.empty() && std::find(terms.begin(), terms.end(), term) == terms.end()) {
      terms.push_back(term);
    }
  }
  if (terms.empty()) {
    throw RankFailure(RankError::emptyQuery);
  }
  return terms;
}

namespace {

/// The statistics of `input` and every match with a positive, finite score,
/// in match order.
MatchRanking scoreMatches(const ScoringInput& input) {
  const std::size_t termCount = input.terms.size();
  MatchRanking ranking;
  Statistics& statistics = ranking.statistics;
  const int64_t count = input.passageCount;
  statistics.passageCount = count;
  statistics.averageLength = count > 0 ? static_cast<double>(input.totalLength) / static_cast<double>(count) : 0.0;
  std::vector<int64_t> frequency(termCount, 0);
  // Document frequency is counted over the matches only. Passages holding no term add nothing to
  // it but still count in `passageCount`.
  for (std::size_t m = 0; m < input.matches.size(); ++m) {
    for (std::size_t t = 0; t < termCount; ++t) {
      if (input.frequencies[m * termCount + t] > 0) {
        ++frequency[t];
      }
    }
  }
  std::vector<double> idf(termCount, 0.0);
  for (std::size_t t = 0; t < termCount; ++t) {
    statistics.documentFrequency[input.terms[t]] = frequency[t];
    if (count > 0) {
      const auto n = static_cast<double>(count);
      const auto df = static_cast<double>(frequency[t]);
      // Example: 10 passages with the term in 2 give log((8 + 0.5) / (2 + 0.5) + 1) = log 4.4,
      // about 1.48. The added 1 keeps the value positive whenever no more passages hold the term
      // than exist.
      idf[t] = std::log(((n - df) + 0.5) / (df + 0.5) + 1.0);
    }
  }
  // Without passages or tokens no match is scored, so `ordered` stays empty and the matched count
  // is 0.
  if (count > 0 && statistics.averageLength > 0) {
    ranking.ordered.reserve(input.matches.size());
    for (std::size_t m = 0; m < input.matches.size(); ++m) {
      // This is k1 * (1 - b + b * length / average), with 0.25 written for 1 - b. For a passage of
      // average length, k is 1.2.
      const double k = ((static_cast<double>(input.matches[m].length) * kB) / statistics.averageLength + 0.25) * kK1;
      double score = 0;
      for (std::size_t t = 0; t < termCount; ++t) {
        const uint32_t tf = input.frequencies[m * termCount + t];
        if (tf > 0) {
          const auto f = static_cast<double>(tf);
          // The 2.2 is k1 + 1. With k at 1.2 and one occurrence, the term adds exactly its idf.
          score += (idf[t] * f * 2.2) / (f + k);
        }
      }
      if (score > 0 && std::isfinite(score)) {
        ranking.ordered.push_back(MatchRanking::Scored{m, score});
      }
    }
  }
  statistics.matchedPassageCount = static_cast<int64_t>(ranking.ordered.size());
  return ranking;
}

/// Rank order: score descending, then path in scalar order, then place in
/// the file (the order of the start offsets). A strict total order over
/// distinct passages, so every sort and every selection by it gives one and
/// the same order.
struct RankOrder {
  const ScoringInput& input;
  bool operator()(const MatchRanking::Scored& a, const MatchRanking::Scored& b) const {
    if (a.score != b.score) {
      return a.score > b.score;
    }
    const ScoringInput::Match& x = input.matches[a.match];
    const ScoringInput::Match& y = input.matches[b.match];
    // Different path indexes can name the same file, because `rank` adds one path entry per match.
    // Equal indexes skip the text comparison, but unequal ones must still compare the texts.
    if (x.path != y.path) {
      const std::string_view xPath = input.paths[x.path];
      const std::string_view yPath = input.paths[y.path];
      if (xPath != yPath) {
        return scalarPrecedes(xPath, yPath);
      }
    }
    return x.position < y.position;
  }
};

/// Whether the next match in rank order, of `path`, becomes a hit; counts it.
bool takeHit(std::unordered_map<std::string_view, int64_t>& perFile, std::string_view path, int64_t maxPerFile) {
  // Counting by path text rather than index caps each file however many path entries name it.
  // `operator[]` starts a new file at 0.
  int64_t& taken = perFile[path];
  if (taken >= maxPerFile) {
    return false;
  }
  ++taken;
  return true;
}

}  // namespace

MatchRanking rankMatches(const ScoringInput& input, int64_t maxPerFile, std::optional<int64_t> limit) {
  MatchRanking ranking = scoreMatches(input);
  // `ordered` keeps every scored match, not only the hits.
  std::stable_sort(ranking.ordered.begin(), ranking.ordered.end(), RankOrder{input});
  std::unordered_map<std::string_view, int64_t> perFile;
  for (std::size_t i = 0; i < ranking.ordered.size(); ++i) {
    if (!takeHit(perFile, input.paths[input.matches[ranking.ordered[i].match].path], maxPerFile)) {
      continue;
    }
    ranking.hits.push_back(i);
    // The loop stops once the limit is reached, but `ordered` stays complete. Matches passed over
    // by the cap are not hits.
    if (limit && static_cast<int64_t>(ranking.hits.size()) >= *limit) {
      break;
    }
  }
  return ranking;
}

MatchRanking selectMatches(const ScoringInput& input, int64_t maxPerFile, std::optional<int64_t> limit) {
  if (!limit) {
    return rankMatches(input, maxPerFile, limit);
  }
  // A common term matches most passages of the corpus, and a search wants a
  // handful: the matches are taken from a heap in rank order only until the
  // last hit is found.
  MatchRanking ranking = scoreMatches(input);
  std::vector<MatchRanking::Scored> heap = std::move(ranking.ordered);
  ranking.ordered.clear();
  // The reversed comparison puts at the heap's top the match that comes first in rank order, so
  // each pop yields the next one.
  const auto after = [order = RankOrder{input}](const MatchRanking::Scored& a, const MatchRanking::Scored& b) {
    return order(b, a);
  };
  std::make_heap(heap.begin(), heap.end(), after);
  std::unordered_map<std::string_view, int64_t> perFile;
  // Matches skipped by the per-file cap still enter `ordered`, keeping it the rank-order prefix up
  // to the last hit.
  while (!heap.empty() && static_cast<int64_t>(ranking.hits.size()) < *limit) {
    std::pop_heap(heap.begin(), heap.end(), after);
    ranking.ordered.push_back(heap.back());
    heap.pop_back();
    if (takeHit(perFile, input.paths[input.matches[ranking.ordered.back().match].path], maxPerFile)) {
      ranking.hits.push_back(ranking.ordered.size() - 1);
    }
  }
  return ranking;
}

Ranking rank(const std::vector<std::string>& queryTerms, std::vector<Candidate> candidates, int64_t maxPerFile,
             std::optional<int64_t> limit) {
  ScoringInput input;
  input.terms = rankingTerms(queryTerms, maxPerFile, limit);
  const std::size_t termCount = input.terms.size();
  // The keys view the strings of `input.terms`, which must not change after this point.
  std::unordered_map<std::string_view, std::size_t> termIndex;
  for (std::size_t t = 0; t < termCount; ++t) {
    termIndex.emplace(input.terms[t], t);
  }
  std::vector<std::size_t> candidateOfMatch;
  std::vector<uint32_t> frequencies(termCount);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto& tokens = candidates[i].passage.tokens;
    // Empty passages are neither counted in the corpus nor scored.
    if (tokens.empty()) {
      continue;
    }
    ++input.passageCount;
    input.totalLength += static_cast<int64_t>(tokens.size());
    std::fill(frequencies.begin(), frequencies.end(), 0);
    bool matched = false;
    for (const auto& token : tokens) {
      if (const auto found = termIndex.find(token.value); found != termIndex.end()) {
        ++frequencies[found->second];
        matched = true;
      }
    }
    if (matched) {
      // Passages lie below 4 GiB (larger files are not segmented).
      input.paths.push_back(candidates[i].relativePath);
      // Each match gets its own path entry, a view into the candidate's path; the start offset
      // serves as the position.
      input.matches.push_back({static_cast<uint32_t>(input.paths.size() - 1),
                               static_cast<uint32_t>(candidates[i].passage.startOffset),
                               static_cast<uint32_t>(tokens.size())});
      input.frequencies.insert(input.frequencies.end(), frequencies.begin(), frequencies.end());
      candidateOfMatch.push_back(i);
    }
  }
  // `rankMatches` is used rather than `selectMatches` because the scored passages need the
  // complete order.
  const MatchRanking core = rankMatches(input, maxPerFile, limit);
  Ranking ranking;
  ranking.statistics = core.statistics;
  const auto matchedTerms = [&](std::size_t match) {
    std::vector<std::string> terms;
    for (std::size_t t = 0; t < termCount; ++t) {
      if (input.frequencies[match * termCount + t] > 0) {
        terms.push_back(input.terms[t]);
      }
    }
    return terms;
  };
  // The hits copy from the candidates before the loop below moves them out.
  for (std::size_t i = 0; i < core.hits.size(); ++i) {
    const MatchRanking::Scored& scored = core.ordered[core.hits[i]];
    const Candidate& candidate = candidates[candidateOfMatch[scored.match]];
    ranking.hits.push_back(Hit{static_cast<int64_t>(i) + 1, candidate.relativePath, candidate.passage, scored.score,
                               matchedTerms(scored.match)});
  }
  for (const MatchRanking::Scored& scored : core.ordered) {
    // The matches' paths point into the candidates, which move only now.
    Candidate& candidate = candidates[candidateOfMatch[scored.match]];
    ranking.scoredPassages.push_back(ScoredPassage{std::move(candidate.relativePath), std::move(candidate.passage),
                                                   scored.score, matchedTerms(scored.match)});
  }
  return ranking;
}

}  // namespace Ranker

}  // namespace nimbrook::search
