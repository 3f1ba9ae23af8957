// SPDX-License-Identifier: MIT
#pragma once

#include "search/Compact.hpp"
#include "search/Request.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

/// Fits the compact search document into its character budget: previews
/// shrink through fixed sizes while every selected result stays, then
/// results are dropped from the end with empty previews. Pure functions.
namespace nimbrook::search::CompactFitter {

inline constexpr std::array<int64_t, 10> kPreviewMaximums = {480, 240, 120, 60, 30, 15, 7, 3, 1, 0};

struct FittedOutput {
  CompactPayload payload;
  /// Ends with one line feed.
  std::string body;
  int64_t measuredCharacters = 0;
};

/// The first trial that fits `maximumCharacters` scalars (final line feed
/// included). Throws `Failure` (budgetTooSmall) with the
/// budget the one-result document with an empty preview needs, and
/// `std::runtime_error` when the writer fails.
FittedOutput fit(const Payload& base, const std::vector<Payload::Result>& selectedResults, Format format,
                 int64_t maximumCharacters);

/// The continuation command of one result: a context read of at most 40
/// lines within 4000 characters, with the search's input limit.
Payload::ReadMore compactReadMore(const Payload::Result& result, const Payload& base);

/// One trial document holding `results` out of `selectedCount` selected.
CompactPayload candidate(const Payload& base, std::vector<CompactPayload::Result> results, std::size_t selectedCount);

/// The Markdown form, without a final line feed.
std::string renderMarkdown(const CompactPayload& payload);

/// The budget at which the document, stating it as its max_chars, fits exactly.
int64_t minimumRequiredCharacters(const CompactPayload& payload, Format format);

}  // namespace nimbrook::search::CompactFitter
