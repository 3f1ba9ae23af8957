// SPDX-License-Identifier: MIT
#include "output/GroupByRenderer.hpp"

#include "output/TextLayout.hpp"

namespace nimbrook::output {

namespace {

using Report = query::GroupBy::Report;

// Collects the header, one line per bucket, an empty line and the footer, which is why the vector
// reserves the bucket count plus three. Each value fills a 32-wide cell and its count follows.
std::string renderTable(const Report& report) {
  std::vector<std::string> lines;
  lines.reserve(report.buckets.size() + 3);
  std::string header;
  appendCell(header, "VALUE", 32);
  header.append("COUNT");
  lines.push_back(std::move(header));
  for (const auto& bucket : report.buckets) {
    std::string line;
    appendCell(line, bucket.value, 32);
    line.append(std::to_string(bucket.count));
    lines.push_back(std::move(line));
  }
  // The empty line sets the footer apart from the bucket rows. The list-field note and then the
  // truncation mark follow the counts: documentCount 3, valueCount 5 and multiValue give
  // "documentCount: 3  valueCount: 5 (a document counts once per value)".
  lines.emplace_back();
  std::string footer =
      "documentCount: " + std::to_string(report.documentCount) + "  valueCount: " + std::to_string(report.valueCount);
  if (report.multiValue) {
    footer.append(" (a document counts once per value)");
  }
  if (report.truncated) {
    footer.append(" (truncated)");
  }
  lines.push_back(std::move(footer));
  return joinLines(lines);
}

// The heading holds the field, both counts and the truncation mark. When shown, the list-field
// note sits between two empty lines before the bullets, one per bucket in report order.
std::string renderMd(const Report& report) {
  std::vector<std::string> lines;
  std::string heading = "**" + report.field + "** — " + std::to_string(report.documentCount) + " documents, " +
                        std::to_string(report.valueCount) + " values";
  if (report.truncated) {
    heading.append(" (truncated)");
  }
  lines.push_back(std::move(heading));
  if (report.multiValue) {
    lines.emplace_back();
    lines.emplace_back("_A document counts once per value (list field)._");
  }
  lines.emplace_back();
  for (const auto& bucket : report.buckets) {
    lines.push_back("- " + bucket.value + ": " + std::to_string(bucket.count));
  }
  return joinLines(lines);
}

}  // namespace

namespace GroupByRenderer {

std::string render(const records::GroupByResult& payload, OutputFormat format) {
  switch (format) {
  case OutputFormat::json:
    return records::encodeToString(payload);
  // Only the bucket values are listed, in report order; counts and footer are dropped, and no
  // buckets give the empty text.
  case OutputFormat::paths: {
    std::vector<std::string> values;
    values.reserve(payload.groupBy.buckets.size());
    for (const auto& bucket : payload.groupBy.buckets) {
      values.push_back(bucket.value);
    }
    return joinLines(values);
  }
  case OutputFormat::table:
    return renderTable(payload.groupBy);
  case OutputFormat::md:
    return renderMd(payload.groupBy);
  }
  // Reached only for a value outside the four enumerators, which falls back to the table layout.
  return renderTable(payload.groupBy);
}

}  // namespace GroupByRenderer

}  // namespace nimbrook::output
