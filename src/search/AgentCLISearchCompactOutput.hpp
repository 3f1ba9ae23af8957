// SPDX-License-Identifier: MIT
#pragma once

#include "search/AgentCLISearchCompact.hpp"
#include "search/AgentCLISearchRequest.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

/// Fits the compact search document into its character budget: previews
/// shrink through fixed sizes while every selected result stays, then
/// results are dropped from the end with empty previews. Pure functions.
namespace nimbrook::search::AgentCLISearchCompactOutputFitter {

inline constexpr std::array<int64_t, 10> kPreviewMaximums = {480, 240, 120, 60, 30, 15, 7, 3, 1, 0};

struct FittedOutput {
  AgentCLISearchCompactPayload payload;
  /// Ends with one line feed.
  std::string body;
  int64_t measuredCharacters = 0;
};

/// The first trial that fits `maximumCharacters` scalars (final line feed
/// included). Throws `AgentCLISearchFailure` (budgetTooSmall) with the
/// budget the one-result document with an empty preview needs, and
/// `std::runtime_error` when the writer fails.
FittedOutput fit(const AgentCLISearchPayload& base, const std::vector<AgentCLISearchPayload::Result>& selectedResults,
                 AgentCLISearchFormat format, int64_t maximumCharacters);

/// The continuation command of one result: a context read of at most 40
/// lines within 4000 characters, with the search's input limit.
AgentCLISearchPayload::ReadMore compactReadMore(const AgentCLISearchPayload::Result& result,
                                                const AgentCLISearchPayload& base);

/// One trial document holding `results` out of `selectedCount` selected.
AgentCLISearchCompactPayload candidate(const AgentCLISearchPayload& base,
                                       std::vector<AgentCLISearchCompactPayload::Result> results,
                                       std::size_t selectedCount);

/// The Markdown form, without a final line feed.
std::string renderMarkdown(const AgentCLISearchCompactPayload& payload);

/// The budget at which the document, stating it as its max_chars, fits exactly.
int64_t minimumRequiredCharacters(const AgentCLISearchCompactPayload& payload, AgentCLISearchFormat format);

}  // namespace nimbrook::search::AgentCLISearchCompactOutputFitter
