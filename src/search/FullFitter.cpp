// SPDX-License-Identifier: MIT
#include "search/FullFitter.hpp"

#include "platform/Unicode.hpp"
#include "records/RecordJson.hpp"
#include "search/Ranker.hpp"

#include <algorithm>

namespace nimbrook::search::FullFitter {

namespace {

using records::member;

// Scalars are counted, not bytes, as in the compact fitter.
int64_t measure(const std::string& body) {
  return static_cast<int64_t>(platform::scalarCount(body));
}

}  // namespace

std::vector<std::string> sortedReasons(std::vector<std::string> reasons) {
  // Sorting puts equal reasons next to each other, so `unique` then removes every repeat:
  // ["output_budget", "a", "output_budget"] becomes ["a", "output_budget"].
  std::sort(reasons.begin(), reasons.end(),
            [](const std::string& a, const std::string& b) { return scalarPrecedes(a, b); });
  reasons.erase(std::unique(reasons.begin(), reasons.end()), reasons.end());
  return reasons;
}

// `includedCount` must not exceed the number of selected results: with 4 selected and 4 included,
// 0 are omitted and output_complete is true.
Payload candidate(const Payload& base, const std::vector<Payload::Result>& selectedResults, std::size_t includedCount) {
  Payload document = base;
  document.results.assign(selectedResults.begin(),
                          selectedResults.begin() + static_cast<std::ptrdiff_t>(includedCount));
  const auto omitted = static_cast<int64_t>(selectedResults.size() - includedCount);
  document.coverage.omittedResults = omitted;
  document.coverage.outputComplete = omitted == 0;
  std::vector<std::string> reasons = base.coverage.reasons;
  if (omitted > 0) {
    reasons.emplace_back("output_budget");
  }
  document.coverage.reasons = sortedReasons(std::move(reasons));
  return document;
}

std::string renderMarkdown(const Payload& payload) {
  // Unlike the compact header, this one has no operation, presentation, schema or version.
  const std::string header = compactObject([&](platform::JsonWriter& writer) {
    member(writer, "algorithm", payload.algorithm);
    member(writer, "corpus", payload.corpus);
    member(writer, "query", payload.query);
    member(writer, "query_plan", payload.queryPlan);
    member(writer, "scope", payload.scope);
  });
  std::vector<MarkdownResultBlock> blocks;
  for (const Payload::Result& result : payload.results) {
    blocks.push_back(MarkdownResultBlock{result.rank, compactResultText(result), result.excerpt.text});
  }
  return renderSearchMarkdown(header, blocks, "#### Excerpt", payload.coverage);
}

std::string render(const Payload& payload, Format format) {
  return withFinalLineFeed(format == Format::json ? records::compactText(payload) : renderMarkdown(payload));
}

int64_t minimumRequiredCharacters(const Payload& payload, Format format) {
  return selfConsistentBudgetOf(payload, [&](const Payload& copy) { return measure(render(copy, format)); });
}

FittedOutput fit(const Payload& base, const std::vector<Payload::Result>& selectedResults, Format format,
                 int64_t maximumCharacters) {
  const std::size_t count = selectedResults.size();
  // The top result alone is tested first, so a budget that cannot hold it fails at once instead of
  // after trying every prefix.
  if (count >= 1) {
    Payload one = candidate(base, selectedResults, 1);
    if (measure(render(one, format)) > maximumCharacters) {
      throw Failure::budgetTooSmall(minimumRequiredCharacters(one, format));
    }
  }
  const std::size_t lowest = count >= 1 ? 1 : 0;
  // Starting at count + 1 and decrementing in the test tries count, count − 1 and so on down to
  // `lowest`. With 3 results it tries 3, 2 and 1; with none it tries only the empty document.
  for (std::size_t included = count + 1; included-- > lowest;) {
    Payload document = candidate(base, selectedResults, included);
    std::string body = render(document, format);
    const int64_t measured = measure(body);
    if (measured <= maximumCharacters) {
      return FittedOutput{std::move(document), std::move(body), measured};
    }
  }
  // This is reached only when no results were selected, because the one-result trial was already
  // shown to fit.
  throw Failure::budgetTooSmall(minimumRequiredCharacters(candidate(base, selectedResults, 0), format));
}

}  // namespace nimbrook::search::FullFitter
