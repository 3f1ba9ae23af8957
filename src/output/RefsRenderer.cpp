// SPDX-License-Identifier: MIT
#include "output/RefsRenderer.hpp"

#include "output/TextLayout.hpp"

namespace nimbrook::output::RefsRenderer {

namespace payload = nimbrook::records;

// Lines for paths, md and table are collected and joined once at the end, while json and the two
// empty cases return early.
std::string render(const std::vector<payload::RefsRow>& rows, const std::string& target, OutputFormat format) {
  std::vector<std::string> lines;
  switch (format) {
  case OutputFormat::json:
    return payload::encodeToString(payload::RefsResult{std::string(payload::kSchema), target, rows});
  case OutputFormat::paths:
    for (const payload::RefsRow& row : rows) {
      // A referrer that appears in several rows is listed once per row.
      lines.push_back(row.referrer);
    }
    break;
  case OutputFormat::md:
    if (rows.empty()) {
      return "_No references to " + target + "._";
    }
    for (const payload::RefsRow& row : rows) {
      std::string line;
      // Depth 1 gets no indent and each further level two more spaces, so depth 3 starts with four
      // spaces; a depth of 0 or less also gets none.
      for (int64_t level = 1; level < row.depth; ++level) {
        line += "  ";
      }
      lines.push_back(line + "- `" + row.referrer + "` via `" + row.field + "`: " + row.matched);
    }
    break;
  case OutputFormat::table: {
    if (rows.empty()) {
      return "0 references to " + target + ".";
    }
    std::string header;
    appendCell(header, "REFERRER", 44);
    appendCell(header, "FIELD", 20);
    appendCell(header, "DEPTH", 7);
    lines.push_back(header + "MATCHED");
    for (const payload::RefsRow& row : rows) {
      std::string line;
      appendCell(line, row.referrer, 44);
      appendCell(line, row.field, 20);
      // The depth is printed as a number in a 7-wide cell, and MATCHED runs to the end of the line
      // after the three fixed cells.
      appendCell(line, std::to_string(row.depth), 7);
      lines.push_back(line + row.matched);
    }
    lines.emplace_back();
    lines.push_back(std::to_string(rows.size()) + " reference(s) to " + target);
    break;
  }
  }
  return joinLines(lines);
}

}  // namespace nimbrook::output::RefsRenderer
