// SPDX-License-Identifier: MIT
#pragma once

#include "output/OutputFormat.hpp"
#include "records/ResultRecords.hpp"

#include <string>

namespace nimbrook::output {

/// Prints the value/count buckets of a grouped query.
namespace GroupByRenderer {

/// The text of `payload` in `format`, without a final line feed: json the
/// encoded record; paths the bucket values one per line; table VALUE (32) and
/// COUNT columns with a "documentCount: …  valueCount: …" footer; md a bold
/// field line, the list-field note and one bullet per bucket. Throws only
/// `records::EncodingError` (json).
std::string render(const records::GroupByResult& payload, OutputFormat format);

}  // namespace GroupByRenderer

}  // namespace nimbrook::output
