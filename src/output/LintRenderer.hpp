// SPDX-License-Identifier: MIT
#pragma once

#include "output/OutputFormat.hpp"
#include "records/GraphRecords.hpp"

#include <cstdint>
#include <string>
#include <vector>

/// The text of a lint run's findings.
namespace nimbrook::output::LintRenderer {

/// table: "0 findings." or PATH (44), RULE (18), DETAIL columns and the
/// footer "<n> finding(s) in <docCount> document(s)"; paths: each finding's
/// path; json: the `LintResult`; md: "_No lint findings._" or one bullet per
/// finding. No final line feed. Throws only `EncodingError`.
std::string render(const std::vector<records::LintFinding>& findings, int64_t docCount, OutputFormat format);

}  // namespace nimbrook::output::LintRenderer
