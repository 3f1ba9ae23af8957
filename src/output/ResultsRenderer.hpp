// SPDX-License-Identifier: MIT
#pragma once

#include "output/OutputFormat.hpp"
#include "records/ResultRecords.hpp"
#include "records/RowProjection.hpp"

#include <optional>
#include <string>
#include <vector>

namespace nimbrook::output {

/// Prints results records in the four formats.
namespace ResultsRenderer {

/// `render(header with the rows of rows, json)`, each row written as soon as
/// it is made and then dropped: the JSON answer without keeping every row.
/// `header.results` and `header.truncated` are not read.
std::string renderJson(const records::Results& header, const records::RowSource& rows);

/// Whether rows carrying `projection` print in the columns of the projection
/// renderer: a field list was chosen and the format is table or md.
bool usesProjectionLayout(const records::RowProjection& projection, OutputFormat format);

/// The part of rows carrying `flags` that `format` shows: building what no
/// layout shows (deep links in a table, frontmatter in a path list) would
/// only cost time. JSON shows everything.
records::RowProjection shownPart(records::RowProjection flags, OutputFormat format);

/// The text of `payload` in `format`, without a final line feed: json the
/// encoded record; paths one row path per line; table PATH (52), UPDATED
/// (22), COMMENTS (12, when a row has comment counts) and TITLE columns with
/// match lines and a "<n> result(s)" footer; md one bullet per row. Throws
/// only `records::EncodingError` (json, a non-finite number).
std::string render(const records::Results& payload, OutputFormat format);

}  // namespace ResultsRenderer

}  // namespace nimbrook::output
