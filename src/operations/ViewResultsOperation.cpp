// SPDX-License-Identifier: MIT
#include "operations/ViewResultsOperation.hpp"

#include "metadata/AgentCLIQueryEngine.hpp"
#include "operations/ResultRows.hpp"
#include "platform/Regex.hpp"
#include "query/FilterFieldCatalogue.hpp"
#include "query/SmartViewEvaluator.hpp"
#include "state/AgentCLIContextResolver.hpp"
#include "state/AgentCLIPersistence.hpp"
#include "state/AgentCLIQueryEngine.hpp"
#include "state/ProcessEnvironment.hpp"
#include "state/WorkspaceAccess.hpp"
#include "state/WorkspaceStateStore.hpp"

#include <memory>

namespace nimbrook::operations {

namespace payload = nimbrook::records::AgentCLIPayload;

void checkViewResultsRequest(const ViewResultsRequest& request) {
  ResultRows::checkCountCombinations(request.count, request.fields.has_value(), request.snippet.has_value());
  ResultRows::checkSnippet(request.snippet, ResultRows::hasBodySearch(request.bodyContains, request.bodyMatches));
}

QueryOutcome viewResults(const ViewResultsRequest& request, records::Diagnostics& /*diagnostics*/) {
  checkViewResultsRequest(request);

  const state::CLIInvocationContext context = state::WorkspaceAccess::resolve(request.workspace);
  const state::ManagedWorkspace& workspace = context.requireWorkspace();
  const std::string root = state::WorkspaceAccess::rootPath(workspace);

  const state::WorkspaceV2State workspaceState =
      state::AgentCLIPersistence::readState(context.persistenceBase, workspace.standardizedPath);
  const state::SmartView view = state::AgentCLIQueryEngine::resolveView(request.nameOrID, workspaceState);

  const std::optional<std::string> cache =
      request.noCache ? std::nullopt : state::WorkspaceAccess::cacheLocation(context, workspace);
  const platform::Date now = platform::Date::now();
  QueryOutcome outcome;
  const auto evaluated = std::make_shared<ResultRows::Evaluated>();
  outcome.sources = evaluated;
  const metadata::MetadataIndexQuerySnapshot& snapshot = evaluated->snapshot =
      metadata::AgentCLIQueryEngine::liveSnapshot(root, cache, now);
  const query::FilterFieldCatalogue catalogue = query::FilterFieldCatalogue::build(snapshot);
  const std::optional<records::RowProjection> parsedProjection =
      ResultRows::parseProjectionFields(request.fields, catalogue);

  // One allowance for every pattern of the operation: the view's and the body's.
  platform::RegexBudget patternBudget;
  query::ViewResult& result = evaluated->result = query::SmartViewEvaluator::evaluate(
      view, snapshot, state::AgentCLIContextResolver::userHandle(state::processEnvironment()), now, patternBudget);

  evaluated->matchesByPath = ResultRows::narrowByBody(
      result.files, {request.bodyContains, request.bodyMatches, request.anyCombination, request.exact},
      request.snippet, root, patternBudget);
  result.count = static_cast<int64_t>(result.files.size());

  const payload::WorkspaceRef workspaceRef{workspace.displayName, workspace.standardizedPath};
  const std::string schema(payload::kSchema);
  if (request.count) {
    outcome.answer = payload::CountResult{schema, workspaceRef, snapshot.builtAt,
                                          static_cast<int64_t>(result.files.size()), std::nullopt, std::nullopt};
    return outcome;
  }

  QueryRows rows;
  rows.projection = ResultRows::rowFlags(parsedProjection, request.noLinks);
  rows.header = payload::Results{schema, workspaceRef, payload::ViewRef{view.id, view.name}, snapshot.builtAt,
                                 {},     false,        std::nullopt,                          std::nullopt};
  rows.rows = ResultRows::source(evaluated, result, snapshot, root, request.limit, evaluated->matchesByPath,
                                 rows.projection);
  rows.header.truncated = rows.rows.truncated;
  outcome.answer = std::move(rows);
  return outcome;
}

}  // namespace nimbrook::operations
