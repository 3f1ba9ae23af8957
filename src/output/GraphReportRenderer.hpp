// SPDX-License-Identifier: MIT
#pragma once

#include "output/OutputFormat.hpp"
#include "records/GraphRecords.hpp"

#include <string>

/// The text of a graph report.
namespace nimbrook::output::GraphReportRenderer {

/// json: the `GraphReport`; md: the counts line and the sections Hubs,
/// Orphans, Dangling links, Broken frontmatter refs, then the ignored fields
/// and the dangling edges by type when there are any. No final line feed.
/// Throws `state::CommandError` (usage, 2) for table and paths: "graph
/// report supports --format json or md (not <format>)."
std::string render(const records::GraphReport& report, OutputFormat format);

}  // namespace nimbrook::output::GraphReportRenderer
