// SPDX-License-Identifier: MIT
#include "output/FieldsRenderer.hpp"

#include "output/TextLayout.hpp"

#include <algorithm>

namespace nimbrook::output {

namespace {

using FieldCatalogueEntry = query::FieldsReport::FieldCatalogueEntry;
using FieldExplanation = query::FieldsReport::FieldExplanation;

// Builds a header, then one line per entry with widths 24, 12 and 6 to match the header. TOP
// VALUES is last and unpadded.
std::string entriesTable(const std::vector<FieldCatalogueEntry>& entries) {
  std::vector<std::string> lines;
  lines.reserve(entries.size() + 1);
  std::string header;
  appendCell(header, "FIELD", 24);
  appendCell(header, "TYPE", 12);
  appendCell(header, "DOCS", 6);
  header.append("TOP VALUES");
  lines.push_back(std::move(header));
  for (const auto& entry : entries) {
    std::string line;
    appendCell(line, entry.id, 24);
    // A trailing "*" marks an ambiguous type, and the marker counts against the 12-wide cell.
    appendCell(line, entry.typeAmbiguous ? entry.type + "*" : entry.type, 12);
    appendCell(line, std::to_string(entry.docCount), 6);
    std::vector<std::string> values;
    // Only the first three top values are shown, in the given order and by name only. With none,
    // the cell is empty.
    for (size_t i = 0; i < std::min<size_t>(3, entry.topValues.size()); ++i) {
      values.push_back(entry.topValues[i].value);
    }
    line.append(joined(values, ", "));
    lines.push_back(std::move(line));
  }
  return joinLines(lines);
}

// Example: id "tags", type "list", 12 docs and ambiguous gives "- **tags** (`list`, 12 docs ⚠
// mixed)".
std::string entriesMd(const std::vector<FieldCatalogueEntry>& entries) {
  std::vector<std::string> lines;
  for (const auto& entry : entries) {
    std::string line = "- **" + entry.id + "** (`" + entry.type + "`, " + std::to_string(entry.docCount) + " docs";
    if (entry.typeAmbiguous) {
      line.append(" ⚠ mixed");
    }
    line.append(")");
    lines.push_back(std::move(line));
    // The sub-bullet appears only when there are top values. It lists up to five, each with its
    // count in parentheses, such as "draft(4)".
    if (!entry.topValues.empty()) {
      std::vector<std::string> values;
      for (size_t i = 0; i < std::min<size_t>(5, entry.topValues.size()); ++i) {
        values.push_back(entry.topValues[i].value + "(" + std::to_string(entry.topValues[i].count) + ")");
      }
      lines.push_back("  - top values: " + joined(values, ", "));
    }
  }
  return joinLines(lines);
}

std::string explanationTable(const FieldExplanation& explanation) {
  std::vector<std::string> lines;
  // The first line carries the field and its resolved type, with "  (ambiguous)" appended when the
  // types were mixed. A blank line separates it from the bucket table.
  std::string first = "FIELD: " + explanation.field + "   RESOLVED: " + explanation.resolvedType;
  if (explanation.typeAmbiguous) {
    first.append("  (ambiguous)");
  }
  lines.push_back(std::move(first));
  lines.emplace_back();
  std::string header;
  appendCell(header, "TYPE", 12);
  appendCell(header, "DOCS", 8);
  header.append("OUTLIER EXAMPLES");
  lines.push_back(std::move(header));
  for (const auto& bucket : explanation.buckets) {
    std::string line;
    appendCell(line, bucket.type, 12);
    appendCell(line, std::to_string(bucket.docCount), 8);
    std::vector<std::string> examples;
    // Each example is written as path=value and joined with commas. A bucket with no examples
    // leaves the column empty.
    for (const auto& example : bucket.examples) {
      examples.push_back(example.path + "=" + example.value);
    }
    line.append(joined(examples, ", "));
    lines.push_back(std::move(line));
  }
  return joinLines(lines);
}

// The ambiguity warning sits between the heading and the buckets, and a blank line precedes it and
// each bucket.
std::string explanationMd(const FieldExplanation& explanation) {
  std::vector<std::string> lines;
  lines.push_back("## `" + explanation.field + "` — resolved as `" + explanation.resolvedType + "`");
  if (explanation.typeAmbiguous) {
    lines.emplace_back();
    lines.emplace_back("⚠ Mixed value types collapsed this field to `text`.");
  }
  for (const auto& bucket : explanation.buckets) {
    lines.emplace_back();
    lines.push_back("- **" + bucket.type + "** — " + std::to_string(bucket.docCount) + " doc(s)");
    for (const auto& example : bucket.examples) {
      lines.push_back("  - `" + example.path + "`: `" + example.value + "`");
    }
  }
  return joinLines(lines);
}

}  // namespace

namespace FieldsRenderer {

// paths lists only the field ids, in catalogue order. The call after the switch handles a format
// value outside the four cases.
std::string render(const records::FieldsResult& report, OutputFormat format) {
  const std::vector<FieldCatalogueEntry>& entries = report.fields;
  switch (format) {
  case OutputFormat::json:
    return records::encodeToString(report);
  case OutputFormat::paths: {
    std::vector<std::string> ids;
    ids.reserve(entries.size());
    for (const auto& entry : entries) {
      ids.push_back(entry.id);
    }
    return joinLines(ids);
  }
  case OutputFormat::table:
    return entriesTable(entries);
  case OutputFormat::md:
    return entriesMd(entries);
  }
  return entriesTable(entries);
}

// Mirrors render: json encodes the whole answer, not just the explanation.
std::string renderExplanation(const records::ExplainResult& answer, OutputFormat format) {
  const FieldExplanation& explanation = answer.explanation;
  switch (format) {
  case OutputFormat::json:
    return records::encodeToString(answer);
  case OutputFormat::paths: {
    std::vector<std::string> paths;
    // Paths are collected bucket by bucket without removing duplicates, so a path that is an
    // example in two buckets prints twice.
    for (const auto& bucket : explanation.buckets) {
      for (const auto& example : bucket.examples) {
        paths.push_back(example.path);
      }
    }
    return joinLines(paths);
  }
  case OutputFormat::table:
    return explanationTable(explanation);
  case OutputFormat::md:
    return explanationMd(explanation);
  }
  return explanationTable(explanation);
}

}  // namespace FieldsRenderer

}  // namespace nimbrook::output
