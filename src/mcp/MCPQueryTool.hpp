// SPDX-License-Identifier: MIT
#pragma once

#include "mcp/MCPProtocol.hpp"
#include "platform/Regex.hpp"
#include "records/AgentCLIPayloadResults.hpp"
#include "records/RowProjection.hpp"
#include "projects/AgentCLIProjectScope.hpp"
#include "query/AgentCLIBodySearch.hpp"
#include "query/SmartViewEvaluator.hpp"
#include "state/ManagedWorkspace.hpp"
#include "state/SmartView.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nimbrook::query {
struct FilterFieldCatalogue;
}
namespace nimbrook::metadata {
struct MetadataIndexQuerySnapshot;
}

/// The pieces of nimbrook_query that nimbrook_view_results shares.
namespace nimbrook::mcp::MCPTools {

/// What a query-style tool found.
struct QueryOutput {
  state::ManagedWorkspace workspace;
  std::vector<records::AgentCLIPayload::ResultRow> rows;
  /// Matching documents before the limit.
  int64_t totalMatches = 0;
  bool truncated = false;
  /// When the snapshot was built.
  platform::Date generatedAt;
  std::optional<projects::AgentCLIProjectScope::Coverage> projectScope;
};

/// `body_contains`, `body_matches`, `any_body`, `exact`, then `snippet`
/// (checked only: "snippet must be zero or greater.").
query::AgentCLIBodySearch::Query bodyQuery(const MCPJSONValue& arguments);

/// `fields`: absent gives the default projection (eight frontmatter keys,
/// title and updated time, no link); "*" every key; otherwise the names,
/// "title", "updated" and "link" switching those parts on and every other
/// name required to be a catalogue field (notFound otherwise).
records::RowProjection projection(const MCPJSONValue& arguments, const query::FilterFieldCatalogue& catalogue);

/// `limit`, 50 by default; below 0 is a usage error.
int64_t resultLimit(const MCPJSONValue& arguments);

/// The rule text value of a structured filter's `value`: scalars as text,
/// arrays joined with ",", {min, max} objects as "min..max".
std::string filterValueText(const MCPJSONValue* value);

/// One structured filter ({field, operator, value?}) parsed by the where
/// grammar against `catalogue`.
state::FilterRule structuredRule(const MCPJSONValue& filter, const query::FilterFieldCatalogue& catalogue);

/// The files that pass the body query (the result's order kept) and, when
/// the call has a `snippet` member, their matching lines. Nothing changes
/// without phrases or patterns. The patterns draw from the call's `budget`.
query::AgentCLIBodySearch::MatchesByPath bodyFilter(query::ViewResult& result, const MCPJSONValue& arguments,
                                                    const query::AgentCLIBodySearch::Query& search,
                                                    const std::string& root, platform::RegexBudget& budget);

/// Cuts `result` to the limit and builds the rows of the kept files.
QueryOutput rowsOutput(const state::ManagedWorkspace& workspace, const query::ViewResult& result,
                       const metadata::MetadataIndexQuerySnapshot& snapshot, const std::string& root,
                       const query::AgentCLIBodySearch::MatchesByPath& matches, const records::RowProjection& projection,
                       int64_t limit);

/// Runs the query of `arguments` on the resolved workspace at `root`.
QueryOutput executeQuery(const MCPJSONValue& arguments, const state::CLIInvocationContext& context,
                         const state::ManagedWorkspace& workspace, const std::string& root);

/// The payload of a query-style tool; `view` names the saved view evaluated.
MCPJSONValue queryValue(const QueryOutput& output, const state::SmartView* view);

}  // namespace nimbrook::mcp::MCPTools
