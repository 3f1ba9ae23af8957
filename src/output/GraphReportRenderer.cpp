// SPDX-License-Identifier: MIT
#include "output/GraphReportRenderer.hpp"

#include "output/TextLayout.hpp"
#include "state/CommandError.hpp"

#include <cmath>

namespace nimbrook::output::GraphReportRenderer {

namespace payload = nimbrook::records;

namespace {

// Sections come in a fixed order: the summary line, Hubs, Orphans, Dangling links and Broken
// frontmatter refs, then the optional ignored fields and dangling edges by type.
std::string renderMarkdown(const payload::GraphReport& report) {
  const payload::GraphSummary& summary = report.summary;
  std::vector<std::string> lines{"# Graph report — " + report.workspace.name, "",
                                 std::to_string(summary.nodeCount) + " nodes · " + std::to_string(summary.edgeCount) +
                                     " edges · " + std::to_string(summary.danglingCount) + " dangling · " +
                                     std::to_string(summary.externalRefCount) + " external · " +
                                     std::to_string(summary.orphanCount) + " orphans",
                                 "", "## Hubs"};
  for (const payload::GraphNode& hub : report.hubs) {
    lines.push_back("- " + hub.path + " (" + std::to_string(hub.degree) + ")");
  }
  // Each of the four main sections prints "(none)" under its heading when its list is empty, so
  // those headings are always present.
  if (report.hubs.empty()) {
    lines.emplace_back("(none)");
  }
  lines.emplace_back();
  // Orphans and dangling links show their count in the heading; hubs do not.
  lines.push_back("## Orphans (" + std::to_string(report.orphans.size()) + ")");
  for (const std::string& orphan : report.orphans) {
    lines.push_back("- " + orphan);
  }
  if (report.orphans.empty()) {
    lines.emplace_back("(none)");
  }
  lines.emplace_back();
  lines.push_back("## Dangling links (" + std::to_string(report.danglingLinks.size()) + ")");
  for (const payload::GraphDanglingEdge& link : report.danglingLinks) {
    lines.push_back("- [" + link.type + "] " + link.source + " → " + link.target);
  }
  if (report.danglingLinks.empty()) {
    lines.emplace_back("(none)");
  }
  lines.emplace_back();
  lines.emplace_back("## Broken frontmatter refs");
  // Each field group gets a third-level heading with its resolve rate as a whole percent.
  for (const payload::GraphReportFieldGroup& group : report.brokenFrontmatterRefs) {
    // Halves round away from zero (1 of 8 resolved prints 13).
    const auto percent = static_cast<int64_t>(std::round(group.resolveRate * 100.0));
    // Example: a resolveRate of 0.5 with 3 resolved and 3 broken prints "### field — 50% resolve
    // rate (3 resolved, 3 broken)". The counts come from the group, not from the rate.
    lines.push_back("### " + group.field + " — " + std::to_string(percent) + "% resolve rate (" +
                    std::to_string(group.resolved) + " resolved, " + std::to_string(group.broken) + " broken)");
    // Each broken reference lists its source and target under its field's heading.
    for (const payload::GraphReportRefEntry& entry : group.entries) {
      lines.push_back("- " + entry.source + " → " + entry.target);
    }
  }
  if (report.brokenFrontmatterRefs.empty()) {
    lines.emplace_back("(none)");
  }
  // The ignored-fields line and the dangling-edges-by-type section appear only when non-empty,
  // each after a blank line.
  if (!report.ignoredFields.empty()) {
    lines.emplace_back();
    lines.push_back("Ignored fields: " + joined(report.ignoredFields, ", "));
  }
  if (!report.danglingEdgesByType.empty()) {
    lines.emplace_back();
    lines.emplace_back("## Dangling edges by type");
    for (const auto& [type, count] : report.danglingEdgesByType) {
      lines.push_back("- " + type + ": " + std::to_string(count));
    }
  }
  return joinLines(lines);
}

}  // namespace

// json encodes the whole report. table and paths leave the switch and end in a usage error that
// names the format.
std::string render(const payload::GraphReport& report, OutputFormat format) {
  switch (format) {
  case OutputFormat::json:
    return payload::encodeToString(report);
  case OutputFormat::md:
    return renderMarkdown(report);
  case OutputFormat::table:
  case OutputFormat::paths:
    break;
  }
  throw state::CommandError(state::ExitCode::usage,
                            "graph report supports --format json or md (not " + std::string(rawValue(format)) + ").");
}

}  // namespace nimbrook::output::GraphReportRenderer
