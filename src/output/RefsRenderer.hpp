// SPDX-License-Identifier: MIT
#pragma once

#include "output/OutputFormat.hpp"
#include "records/GraphRecords.hpp"

#include <string>
#include <vector>

/// The text of a reverse-reference answer.
namespace nimbrook::output::RefsRenderer {

/// table: "0 references to <target>." or REFERRER (44), FIELD (20), DEPTH (7),
/// MATCHED columns and the footer "<n> reference(s) to <target>"; paths: each
/// referrer; json: the `RefsResult`; md: "_No references to <target>._" or
/// one bullet per row, indented two spaces per level below the first. No
/// final line feed. Throws only `EncodingError`.
std::string render(const std::vector<records::RefsRow>& rows, const std::string& target, OutputFormat format);

}  // namespace nimbrook::output::RefsRenderer
