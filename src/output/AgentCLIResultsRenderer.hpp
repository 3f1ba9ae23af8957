// SPDX-License-Identifier: MIT
#pragma once

#include "output/AgentCLIOutputFormat.hpp"
#include "output/AgentCLIPayloadResults.hpp"
#include "output/RowProjection.hpp"
#include "query/AgentCLIBodySearch.hpp"
#include "query/SmartViewEvaluator.hpp"
#include "state/SmartView.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nimbrook::metadata {
struct MetadataIndexQuerySnapshot;
}

namespace nimbrook::output {

/// Body-search matches by a file's absolute path.
using MatchesByPath = query::AgentCLIBodySearch::MatchesByPath;

/// Turns evaluated views into result rows, prints results records in the four
/// formats, and summarises a saved view's rules on one line.
namespace AgentCLIResultsRenderer {

/// The rows of a results record and whether the limit cut them.
struct Rows {
  std::vector<AgentCLIPayload::ResultRow> rows;
  bool truncated = false;
};

/// One row per file of `result` in order: the first `limit` files when the
/// limit is 0 or more and below the file count (then `truncated`), else all.
/// Paths are made relative to `workspaceRoot`; frontmatter, title and link
/// come from the snapshot entry of the file's absolute path (none: no
/// frontmatter); the projection chooses what is filled; `matches` is the
/// file's entry of `matchesByPath`, absent when it has none. Deep links are
/// built only for the rows kept; a link that cannot be formed is left out.
/// Never fails.
Rows rows(const query::ViewResult& result, const metadata::MetadataIndexQuerySnapshot& snapshot,
          const std::string& workspaceRoot, std::optional<int64_t> limit,
          const MatchesByPath& matchesByPath, const RowProjection& projection);

/// `render(Results{header's schema, workspace, view and generatedAt, the
/// rows of rows(...), their truncation}, json)`, with each row written as
/// soon as it is made and then dropped: the JSON answer without keeping
/// every row. `header.results` and `header.truncated` are not read.
std::string renderJson(const AgentCLIPayload::Results& header, const query::ViewResult& result,
                       const metadata::MetadataIndexQuerySnapshot& snapshot, const std::string& workspaceRoot,
                       std::optional<int64_t> limit, const MatchesByPath& matchesByPath,
                       const RowProjection& projection);

/// The text of `payload` in `format`, without a final line feed: json the
/// encoded record; paths one row path per line; table PATH (52), UPDATED
/// (22), COMMENTS (12, when a row has comment counts) and TITLE columns with
/// match lines and a "<n> result(s)" footer; md one bullet per row. Throws
/// only `AgentCLIPayload::EncodingError` (json, a non-finite number).
std::string render(const AgentCLIPayload::Results& payload, AgentCLIOutputFormat format);

/// "all files" for a view without rules; otherwise its first four rules as
/// "field op value", joined by " AND " (all) or " OR " (any), followed by
/// " …" when the view has five or more. Never fails.
std::string filterSummary(const state::SmartView& view);

}  // namespace AgentCLIResultsRenderer

}  // namespace nimbrook::output
