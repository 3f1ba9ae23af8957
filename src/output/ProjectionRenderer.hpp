// SPDX-License-Identifier: MIT
#pragma once

#include "records/ResultRecords.hpp"

#include <string>
#include <vector>

namespace nimbrook::output {

/// Prints results whose columns were chosen with `--fields` (table and
/// Markdown; JSON and paths go through the results renderer).
namespace ProjectionRenderer {

/// A "path" column and one column per projected field (a repeated name only
/// once), every cell 24 wide, upper-cased headers, a COMMENTS column (12) when
/// a row has comment counts, then an empty line and "<n> result(s)" with
/// " (truncated)" when cut. Never fails.
std::string renderTable(const records::Results& payload, const std::vector<std::string>& fields);

/// One bullet per row: the path in backticks, then the projected fields that
/// have texts, in `fields` order (repeats included), and the comment counts;
/// "_Truncated list._" when cut. Never fails.
std::string renderMd(const records::Results& payload, const std::vector<std::string>& fields);

}  // namespace ProjectionRenderer

}  // namespace nimbrook::output
