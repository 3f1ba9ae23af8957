// SPDX-License-Identifier: MIT
#pragma once

#include "search/Payload.hpp"
#include "search/Request.hpp"

#include <cstdint>
#include <string>
#include <vector>

/// Fits a full search document into its character budget and renders it as
/// compact JSON or Markdown. Pure functions; prints nothing.
namespace nimbrook::search::FullFitter {

/// What a fit gives: the chosen document, its text (ending with a line feed)
/// and that text's number of Unicode scalars.
struct FittedOutput {
  Payload payload;
  std::string body;
  int64_t measuredCharacters = 0;
};

/// The longest prefix of `selectedResults` (rank order) whose rendered text,
/// final line feed included, has at most `maximumCharacters` scalars; never
/// fewer than one result when there are any. Throws `Failure`
/// (budgetTooSmall) with the smallest budget the one-result document (or the
/// empty one) needs, and `std::runtime_error` when the writer fails.
FittedOutput fit(const Payload& base, const std::vector<Payload::Result>& selectedResults, Format format,
                 int64_t maximumCharacters);

/// `base` with the first `includedCount` selected results and the coverage
/// of what was left out ("output_budget" among the reasons when any was).
Payload candidate(const Payload& base, const std::vector<Payload::Result>& selectedResults, std::size_t includedCount);

/// The Markdown form, without a final line feed.
std::string renderMarkdown(const Payload& payload);

/// The document's text in `format`, ending with one line feed.
std::string render(const Payload& payload, Format format);

/// The budget at which the document, stating that budget as its max_chars,
/// fits exactly.
int64_t minimumRequiredCharacters(const Payload& payload, Format format);

/// `reasons` without repeats, in scalar order.
std::vector<std::string> sortedReasons(std::vector<std::string> reasons);

}  // namespace nimbrook::search::FullFitter
