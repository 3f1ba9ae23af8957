// SPDX-License-Identifier: MIT
// Near-name suggestions of the where grammar: ranking candidate names
// against a mistyped one.
#include "platform/Unicode.hpp"
#include "query/FilterFieldCatalogue.hpp"
#include "query/WhereGrammar.hpp"

#include <algorithm>
#include <numeric>

namespace nimbrook::query::WhereGrammar {

namespace {

/// Levenshtein distance over user-perceived characters, one row of storage.
std::size_t editDistance(std::string_view a, std::string_view b) {
  // Each string is split into grapheme clusters, so a base letter with a combining mark counts as
  // one character, and one edit can replace the whole pair.
  const auto left = platform::graphemeClusters(a);
  const auto right = platform::graphemeClusters(b);
  // The table is kept one row at a time: before outer pass i, row[j] is the distance between the
  // first i-1 clusters of left and the first j of right. It starts at 0..n, the cost of building
  // each prefix of right from nothing.
  std::vector<std::size_t> row(right.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= left.size(); ++i) {
    // diagonal carries the previous row's value at j-1 into the substitution cost, because
    // row[j-1] is overwritten before cell j is computed.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= right.size(); ++j) {
      const std::size_t above = row[j];
      const std::size_t substitution = diagonal + (left[i - 1] == right[j - 1] ? 0 : 1);
      // The three options are deletion (above, the previous row's cell), insertion (row[j-1],
      // already the current row's cell) and substitution or match. For "kitten" against "sitting"
      // this ends at 3.
      row[j] = std::min({above + 1, row[j - 1] + 1, substitution});
      diagonal = above;
    }
  }
  // With an empty right side, row has one cell and the loop only sets it to i, so the result is
  // the cluster count of left.
  return row[right.size()];
}

// Lower scores rank closer. Tiers are 0 for equal, 1 for either string a prefix of the other, 2
// for either containing the other, and edit distance plus 3 otherwise, so every prefix or
// substring match ranks before any typo. For example, query "stat" against "status" scores 1,
// "tatu" scores 2, and "statsu" scores 2+3=5. An empty query is a prefix of every candidate, so
// all of them score 1, or 0 if empty.
std::size_t score(const std::string& query, const std::string& candidate) {
  if (candidate == query) {
    return 0;
  }
  if (candidate.starts_with(query) || query.starts_with(candidate)) {
    return 1;
  }
  if (candidate.find(query) != std::string::npos || query.find(candidate) != std::string::npos) {
    return 2;
  }
  return editDistance(query, candidate) + 3;
}

}  // namespace

// Returns at most limit of the original candidate spellings, closest first. A limit of 0 always
// yields an empty list.
std::vector<std::string> nearest(std::string_view text, const std::vector<std::string>& candidates, std::size_t limit) {
  if (candidates.empty()) {
    return {};
  }
  // Lower-cased NFC forms, so byte comparisons are canonical-equivalence comparisons.
  const std::string query = platform::toNFC(platform::lowercased(text));
  // Each entry keeps its folded form for the dot-suffix check below, and points at the caller's
  // string, which outlives this call, so the original spelling is returned.
  struct Ranked {
    std::size_t score;
    std::string lowered;
    const std::string* name;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(candidates.size());
  for (const auto& candidate : candidates) {
    std::string lowered = platform::toNFC(platform::lowercased(candidate));
    const std::size_t candidateScore = score(query, lowered);
    ranked.push_back(Ranked{candidateScore, std::move(lowered), &candidate});
  }
  // The sort is stable, so candidates with equal scores keep the order they had in candidates.
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) { return a.score < b.score; });

  std::vector<std::string> names;
  names.reserve(ranked.size());
  for (const auto& entry : ranked) {
    names.push_back(*entry.name);
  }
  // "fm.status": the part after the last dot names the field that was meant.
  const std::size_t dot = query.rfind('.');
  // The second test skips a trailing dot such as "fm.", whose suffix would be empty.
  if (dot != std::string::npos && dot + 1 < query.size()) {
    const std::string suffix = query.substr(dot + 1);
    // Only an exact folded match of the suffix is promoted. The first such entry in ranked order
    // wins, even if another name outranked it on score.
    const auto promoted =
        std::find_if(ranked.begin(), ranked.end(), [&](const Ranked& entry) { return entry.lowered == suffix; });
    if (promoted != ranked.end()) {
      const std::string chosen = *promoted->name;
      // std::erase removes every copy of that spelling, so duplicate candidates collapse into the
      // single copy put at the front.
      std::erase(names, chosen);
      names.insert(names.begin(), chosen);
    }
  }
  // Truncating after promotion means a promoted name survives any limit of at least 1.
  if (names.size() > limit) {
    names.resize(limit);
  }
  return names;
}

// Offers at most five field ids from the catalogue, ranked by nearest.
std::vector<std::string> nearestFields(std::string_view text, const FilterFieldCatalogue& catalogue) {
  return nearest(text, catalogue.ids(), 5);
}

}  // namespace nimbrook::query::WhereGrammar
