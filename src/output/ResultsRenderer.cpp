// SPDX-License-Identifier: MIT
#include "output/ResultsRenderer.hpp"

#include "output/ResultRowText.hpp"
#include "output/TextLayout.hpp"
#include "platform/Dates.hpp"
#include "platform/Unicode.hpp"

#include <algorithm>
#include <string_view>

namespace nimbrook::output {

namespace {

using records::ResultRow;
using records::Results;

// Joins the row paths with line feeds by hand: no trailing line feed, and the empty text for no
// rows.
std::string renderPaths(const Results& payload) {
  std::string out;
  for (size_t i = 0; i < payload.results.size(); ++i) {
    if (i > 0) {
      out.push_back('\n');
    }
    out.append(payload.results[i].path);
  }
  return out;
}

// Each row line can be followed by its match lines, indented four spaces as "<line>:  <text>" with
// the text trimmed of whitespace. The reserve of rows plus three therefore fits only when no row
// has matches.
std::string renderTable(const Results& payload) {
  const bool comments = ResultRowText::hasCommentCounts(payload);
  std::vector<std::string> lines;
  lines.reserve(payload.results.size() + 3);
  std::string header;
  appendCell(header, "PATH", 52);
  appendCell(header, "UPDATED", 22);
  if (comments) {
    appendCell(header, "COMMENTS", 12);
  }
  header.append("TITLE");
  lines.push_back(std::move(header));
  for (const auto& row : payload.results) {
    std::string line;
    appendCell(line, row.path, 52);
    // An absent updatedAt leaves the 22-wide cell blank, so the comment and title cells still line
    // up.
    appendCell(line, row.updatedAt ? platform::formatISO8601(*row.updatedAt) : std::string(), 22);
    if (comments) {
      appendCell(line, ResultRowText::commentCounts(row), 12);
    }
    if (row.title) {
      line.append(*row.title);
    }
    lines.push_back(std::move(line));
    if (row.matches) {
      for (const auto& match : *row.matches) {
        lines.push_back("    " + std::to_string(match.line) + ":  " +
                        std::string(platform::trimmedView(match.text, platform::TrimSet::whitespaces)));
      }
    }
  }
  ResultRowText::appendTableFooter(lines, payload);
  return joinLines(lines);
}

std::string renderMarkdown(const Results& payload) {
  std::vector<std::string> lines;
  ResultRowText::appendMarkdownHeading(lines, payload);
  for (const auto& row : payload.results) {
    std::string line = "- `" + row.path + "`";
    if (row.title) {
      line.append(" — ").append(*row.title);
    }
    // The map holds its keys in byte order; the pairs follow the system's
    // text order, which compares composed forms, so a key written decomposed
    // sorts where its composed spelling would.
    std::vector<const std::string*> keys;
    keys.reserve(row.frontmatter.size());
    for (const auto& entry : row.frontmatter) {
      // The title is already printed after the dash, so it is left out of the key/value pairs.
      if (entry.first != "title") {
        keys.push_back(&entry.first);
      }
    }
    // Keys that the comparison finds equal keep their byte order from the map, since the sort is
    // stable.
    std::stable_sort(keys.begin(), keys.end(), [](const std::string* left, const std::string* right) {
      return platform::compareCodePointOrder(*left, *right) < 0;
    });
    std::vector<std::string> pairs;
    pairs.reserve(keys.size());
    for (const std::string* key : keys) {
      // at cannot throw here, because every key was taken from this same map.
      pairs.push_back(*key + ": " + joined(row.frontmatter.at(*key), ", "));
    }
    ResultRowText::appendMarkdownDetails(line, pairs, row);
    lines.push_back(std::move(line));
    if (row.matches) {
      for (const auto& match : *row.matches) {
        // Match lines become nested bullets, with the line number in backticks.
        lines.push_back("  - `" + std::to_string(match.line) +
                        "`: " + std::string(platform::trimmedView(match.text, platform::TrimSet::whitespaces)));
      }
    }
  }
  ResultRowText::appendMarkdownTruncation(lines, payload);
  return joinLines(lines);
}

}  // namespace

namespace ResultsRenderer {

std::string renderJson(const Results& header, const records::RowSource& rows) {
  return records::encodeToString(header, rows);
}

// An absent or empty key list means no projection, so the regular layouts apply; json and paths
// never use the projection layout.
bool usesProjectionLayout(const records::RowProjection& projection, OutputFormat format) {
  return projection.frontmatterKeys && !projection.frontmatterKeys->empty() &&
         (format == OutputFormat::table || format == OutputFormat::md);
}

// flags arrives by value, so each case edits and returns its own copy.
records::RowProjection shownPart(records::RowProjection flags, OutputFormat format) {
  const auto noFrontmatter = std::optional<std::vector<std::string>>(std::vector<std::string>{});
  switch (format) {
  case OutputFormat::json:
    return flags;
  case OutputFormat::paths:
    // A path list shows only paths, so frontmatter becomes an empty list instead of absent, and
    // the other three flags become false.
    return records::RowProjection{noFrontmatter, false, false, false};
  case OutputFormat::table:
  case OutputFormat::md:
    if (usesProjectionLayout(flags, format)) {
      // The projection layout keeps the chosen keys and turns the other three flags off.
      return records::RowProjection{flags.frontmatterKeys, false, false, false};
    }
    // Neither regular text layout prints links. The table also drops frontmatter, while md keeps
    // it and drops updated instead, matching what renderTable and renderMarkdown read.
    flags.includesLink = false;
    if (format == OutputFormat::table) {
      flags.frontmatterKeys = noFrontmatter;
    } else {
      flags.includesUpdated = false;
    }
    return flags;
  }
  // Reached only for a value outside the enumerators, which leaves the flags unchanged.
  return flags;
}

std::string render(const Results& payload, OutputFormat format) {
  switch (format) {
  case OutputFormat::json:
    return records::encodeToString(payload);
  case OutputFormat::paths:
    return renderPaths(payload);
  case OutputFormat::table:
    return renderTable(payload);
  case OutputFormat::md:
    return renderMarkdown(payload);
  }
  // Reached only for a value outside the four enumerators, which falls back to the table layout.
  return renderTable(payload);
}

}  // namespace ResultsRenderer

}  // namespace nimbrook::output
