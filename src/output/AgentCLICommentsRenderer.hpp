// SPDX-License-Identifier: MIT
#pragma once

#include "output/AgentCLIOutputFormat.hpp"
#include "records/CommentRecords.hpp"

#include <string>

/// Prints a comments answer: an aligned table, the document paths, the
/// payload JSON or Markdown.
namespace nimbrook::output::AgentCLICommentsRenderer {

/// The whole text, without a final line feed. Throws only
/// `records::AgentCLIPayload::EncodingError` (json).
std::string render(const records::AgentCLIPayload::CommentsResult& payload, AgentCLIOutputFormat format);

}  // namespace nimbrook::output::AgentCLICommentsRenderer
