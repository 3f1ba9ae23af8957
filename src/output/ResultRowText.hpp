// SPDX-License-Identifier: MIT
#pragma once

#include "records/ResultRecords.hpp"

#include <string>
#include <vector>

// Text pieces shared by the results and projection renderers.
namespace nimbrook::output::ResultRowText {

/// The comment cell of a row: the open count, "o/", the resolved count and
/// "r", an absent count counting as 0.
std::string commentCounts(const records::ResultRow& row);

/// Whether any row carries comment counts (the COMMENTS column is shown).
bool hasCommentCounts(const records::Results& payload);

/// Appends " (" + `pairs` joined by "; " + ")" when there are pairs, then
/// " [comments: …]" when the row has both counts.
void appendMarkdownDetails(std::string& line, const std::vector<std::string>& pairs, const records::ResultRow& row);

/// "## <view name>" and an empty line when the payload names a view.
void appendMarkdownHeading(std::vector<std::string>& lines, const records::Results& payload);

/// An empty line and "_Truncated list._" when the payload was cut.
void appendMarkdownTruncation(std::vector<std::string>& lines, const records::Results& payload);

/// An empty line and "<n> result(s)", with " (truncated)" when cut.
void appendTableFooter(std::vector<std::string>& lines, const records::Results& payload);

}  // namespace nimbrook::output::ResultRowText
