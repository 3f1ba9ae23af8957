// SPDX-License-Identifier: MIT
#include "output/ProjectionRenderer.hpp"

#include "output/ResultRowText.hpp"
#include "output/TextLayout.hpp"
#include "platform/Unicode.hpp"

#include <algorithm>

namespace nimbrook::output {

namespace {

// Width of the path cell and of every field cell, headers included.
constexpr size_t kColumnWidth = 24;
// Width of the COMMENTS cell, the same as in the results table.
constexpr size_t kCommentsWidth = 12;

}  // namespace

namespace ProjectionRenderer {

// path always comes first, and a field named path or repeated is dropped: fields {"tags", "path",
// "tags"} give the columns path and tags.
std::string renderTable(const records::Results& payload, const std::vector<std::string>& fields) {
  std::vector<std::string> columns{"path"};
  for (const auto& field : fields) {
    if (std::find(columns.begin(), columns.end(), field) == columns.end()) {
      columns.push_back(field);
    }
  }
  // Decided once over all rows, so every row gets a COMMENTS cell when any row has counts, and
  // rows without counts show "0o/0r".
  const bool comments = ResultRowText::hasCommentCounts(payload);

  std::vector<std::string> lines;
  lines.reserve(payload.results.size() + 3);
  std::string header;
  for (const auto& column : columns) {
    appendCell(header, platform::uppercased(column), kColumnWidth);
  }
  if (comments) {
    appendCell(header, "COMMENTS", kCommentsWidth);
  }
  lines.push_back(std::move(header));

  for (const auto& row : payload.results) {
    std::string line;
    appendCell(line, row.path, kColumnWidth);
    for (size_t i = 1; i < columns.size(); ++i) {
      // Column 0 is the path, so field lookups start at 1. An absent field leaves the cell empty,
      // and a list value is joined with ", ".
      const auto found = row.frontmatter.find(columns[i]);
      appendCell(line, found == row.frontmatter.end() ? std::string() : joined(found->second, ", "), kColumnWidth);
    }
    if (comments) {
      appendCell(line, ResultRowText::commentCounts(row), kCommentsWidth);
    }
    lines.push_back(std::move(line));
  }
  ResultRowText::appendTableFooter(lines, payload);
  return joinLines(lines);
}

std::string renderMd(const records::Results& payload, const std::vector<std::string>& fields) {
  std::vector<std::string> lines;
  ResultRowText::appendMarkdownHeading(lines, payload);
  for (const auto& row : payload.results) {
    std::string line = "- `" + row.path + "`";
    std::vector<std::string> pairs;
    for (const auto& field : fields) {
      const auto found = row.frontmatter.find(field);
      // Unlike the table, repeats in fields are kept, and a field whose value list is empty is
      // skipped instead of printed blank.
      if (found != row.frontmatter.end() && !found->second.empty()) {
        pairs.push_back(field + ": " + joined(found->second, ", "));
      }
    }
    ResultRowText::appendMarkdownDetails(line, pairs, row);
    lines.push_back(std::move(line));
  }
  ResultRowText::appendMarkdownTruncation(lines, payload);
  return joinLines(lines);
}

}  // namespace ProjectionRenderer

}  // namespace nimbrook::output
