// SPDX-License-Identifier: MIT
#pragma once

#include "output/OutputFormat.hpp"
#include "records/CommentRecords.hpp"

#include <string>

/// Prints a comments answer: an aligned table, the document paths, the
/// payload JSON or Markdown.
namespace nimbrook::output::CommentsRenderer {

/// The whole text, without a final line feed. Throws only
/// `records::EncodingError` (json).
std::string render(const records::CommentsResult& payload, OutputFormat format);

}  // namespace nimbrook::output::CommentsRenderer
