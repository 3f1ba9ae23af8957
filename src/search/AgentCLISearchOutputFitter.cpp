// SPDX-License-Identifier: MIT
#include "search/AgentCLISearchOutputFitter.hpp"

#include "platform/Unicode.hpp"
#include "records/RecordJson.hpp"
#include "search/AgentCLISearchRanker.hpp"

#include <algorithm>

namespace nimbrook::search::AgentCLISearchOutputFitter {

namespace {

using records::member;

// Output size is the platform::scalarCount of the rendered text, not its byte length, and fit
// compares maximumCharacters against this same count.
int64_t measure(const std::string& body) { return static_cast<int64_t>(platform::scalarCount(body)); }

}  // namespace

// Equal reasons must sit next to each other for std::unique to drop the repeats, which is why the
// sort comes first. For example, two copies of "output_budget" become one.
std::vector<std::string> sortedReasons(std::vector<std::string> reasons) {
  std::sort(reasons.begin(), reasons.end(), [](const std::string& a, const std::string& b) { return scalarPrecedes(a, b); });
  reasons.erase(std::unique(reasons.begin(), reasons.end()), reasons.end());
  return reasons;
}

// includedCount must not exceed selectedResults.size(). The results kept are always a prefix of
// selectedResults, so the ranking order is preserved.
AgentCLISearchPayload candidate(const AgentCLISearchPayload& base,
                                const std::vector<AgentCLISearchPayload::Result>& selectedResults,
                                std::size_t includedCount) {
  AgentCLISearchPayload document = base;
  document.results.assign(selectedResults.begin(),
                          selectedResults.begin() + static_cast<std::ptrdiff_t>(includedCount));
  // For example, 5 selected and 3 included gives omitted 2 and outputComplete false, and
  // "output_budget" is added to the reasons. If base already carried that reason, sortedReasons
  // keeps only one copy.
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

std::string renderMarkdown(const AgentCLISearchPayload& payload) {
  const std::string header = compactObject([&](platform::JsonWriter& writer) {
    member(writer, "algorithm", payload.algorithm);
    member(writer, "corpus", payload.corpus);
    member(writer, "query", payload.query);
    member(writer, "query_plan", payload.queryPlan);
    member(writer, "scope", payload.scope);
  });
  std::vector<MarkdownResultBlock> blocks;
  for (const AgentCLISearchPayload::Result& result : payload.results) {
    blocks.push_back(MarkdownResultBlock{result.rank, compactResultText(result), result.excerpt.text});
  }
  return renderSearchMarkdown(header, blocks, "#### Excerpt", payload.coverage);
}

std::string render(const AgentCLISearchPayload& payload, AgentCLISearchFormat format) {
  return withFinalLineFeed(format == AgentCLISearchFormat::json ? records::compactText(payload)
                                                                 : renderMarkdown(payload));
}

int64_t minimumRequiredCharacters(const AgentCLISearchPayload& payload, AgentCLISearchFormat format) {
  return selfConsistentBudgetOf(payload, [&](const AgentCLISearchPayload& copy) { return measure(render(copy, format)); });
}

FittedOutput fit(const AgentCLISearchPayload& base, const std::vector<AgentCLISearchPayload::Result>& selectedResults,
                 AgentCLISearchFormat format, int64_t maximumCharacters) {
  const std::size_t count = selectedResults.size();
  // If even one result cannot fit, fit fails and reports the size the one-result document needs,
  // rather than returning an empty result list.
  if (count >= 1) {
    AgentCLISearchPayload one = candidate(base, selectedResults, 1);
    if (measure(render(one, format)) > maximumCharacters) {
      throw AgentCLISearchFailure::budgetTooSmall(minimumRequiredCharacters(one, format));
    }
  }
  const std::size_t lowest = count >= 1 ? 1 : 0;
  // The test `included-- > lowest` compares before decrementing, so the body sees count down to
  // lowest. For count 3 it tries 3, 2 and 1, and the first size that fits is returned, keeping the
  // most results. When count is 0, only 0 is tried.
  for (std::size_t included = count + 1; included-- > lowest;) {
    AgentCLISearchPayload document = candidate(base, selectedResults, included);
    std::string body = render(document, format);
    const int64_t measured = measure(body);
    if (measured <= maximumCharacters) {
      return FittedOutput{std::move(document), std::move(body), measured};
    }
  }
  // The loop already returns at included 1 whenever a result exists, because that size was checked
  // above. So this line is reached only when there are no results and even the empty document
  // exceeds the budget.
  throw AgentCLISearchFailure::budgetTooSmall(minimumRequiredCharacters(candidate(base, selectedResults, 0), format));
}

}  // namespace nimbrook::search::AgentCLISearchOutputFitter
