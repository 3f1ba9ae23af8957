// SPDX-License-Identifier: MIT
#include "output/ResultRowText.hpp"

#include "output/TextLayout.hpp"

#include <algorithm>

namespace nimbrook::output::ResultRowText {

// An absent count prints as 0: 2 open and no resolved count give "2o/0r".
std::string commentCounts(const records::ResultRow& row) {
  return std::to_string(row.openComments.value_or(0)) + "o/" + std::to_string(row.resolvedComments.value_or(0)) + "r";
}

bool hasCommentCounts(const records::Results& payload) {
  // Only openComments is tested, so a row carrying just a resolved count does not turn the column
  // on.
  return std::any_of(payload.results.begin(), payload.results.end(),
                     [](const auto& row) { return row.openComments.has_value(); });
}

void appendMarkdownDetails(std::string& line, const std::vector<std::string>& pairs, const records::ResultRow& row) {
  if (!pairs.empty()) {
    line.append(" (").append(joined(pairs, "; ")).append(")");
  }
  // Both counts must be present here, a stricter test than hasCommentCounts, so Markdown omits the
  // note where the table shows a 0.
  if (row.openComments && row.resolvedComments) {
    line.append(" [comments: ").append(commentCounts(row)).append("]");
  }
}

void appendMarkdownHeading(std::vector<std::string>& lines, const records::Results& payload) {
  if (payload.view) {
    lines.push_back("## " + payload.view->name);
    lines.emplace_back();
  }
}

void appendMarkdownTruncation(std::vector<std::string>& lines, const records::Results& payload) {
  if (payload.truncated) {
    lines.emplace_back();
    lines.emplace_back("_Truncated list._");
  }
}

// The count is the number of rows held in payload.results: 7 rows, cut, give "7 result(s)
// (truncated)".
void appendTableFooter(std::vector<std::string>& lines, const records::Results& payload) {
  lines.emplace_back();
  std::string footer = std::to_string(payload.results.size()) + " result(s)";
  if (payload.truncated) {
    footer.append(" (truncated)");
  }
  lines.push_back(std::move(footer));
}

}  // namespace nimbrook::output::ResultRowText
