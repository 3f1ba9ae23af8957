// SPDX-License-Identifier: MIT
#pragma once

#include "output/OutputFormat.hpp"
#include "records/ResultRecords.hpp"

#include <string>
#include <vector>

namespace nimbrook::output {

/// Prints the fields report and one field's explanation.
namespace FieldsRenderer {

/// The field catalogue in `format`, without a final line feed: json the
/// `FieldsResult`; paths the ids; table FIELD (24), TYPE (12, "*" when
/// ambiguous), DOCS (6) and the first three top values; md one bullet per
/// field with up to five top values. Throws only
/// `records::EncodingError` (json).
std::string render(const records::FieldsResult& report, OutputFormat format);

/// One field's explanation in `format`: json the `ExplainResult`; paths every
/// example path; table a FIELD/RESOLVED line and TYPE (12), DOCS (8) and
/// OUTLIER EXAMPLES columns; md a heading and one bullet per value kind.
/// Throws only `records::EncodingError` (json).
std::string renderExplanation(const records::ExplainResult& answer, OutputFormat format);

}  // namespace FieldsRenderer

}  // namespace nimbrook::output
