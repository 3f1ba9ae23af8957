// SPDX-License-Identifier: MIT
#include "operations/ViewResultsOperation.hpp"

#include "metadata/LiveSnapshot.hpp"
#include "operations/RequestInvocation.hpp"
#include "operations/ResultRows.hpp"
#include "platform/Regex.hpp"
#include "query/FilterFieldCatalogue.hpp"
#include "query/SmartViewEvaluator.hpp"
#include "state/InvocationResolver.hpp"
#include "state/ProcessEnvironment.hpp"
#include "state/SavedViews.hpp"
#include "state/StoreAccess.hpp"
#include "state/WorkspaceAccess.hpp"
#include "state/WorkspaceStateStore.hpp"

#include <memory>

namespace nimbrook::operations {

namespace payload = nimbrook::records;

void checkViewResultsRequest(const ViewResultsRequest& request) {
  // Count refusals run before snippet ones, so a request that breaks both reports the count
  // refusal.
  ResultRows::checkCountCombinations(request.count, request.fields.has_value(), request.snippet.has_value());
  ResultRows::checkSnippet(request.snippet, ResultRows::hasBodySearch(request.bodyContains, request.bodyMatches));
}

state::SmartView findView(const state::Invocation& context, const std::string& nameOrID) {
  // Throws unless the context has a registered workspace, since the view is read from that
  // workspace's stored state.
  const state::ManagedWorkspace& workspace = context.requireRegisteredWorkspace();
  const state::WorkspaceV2State workspaceState =
      state::StoreAccess::readState(context.persistenceBase, workspace.standardizedPath);
  // Resolves `nameOrID` against the state just read; this fails with notFound for an unknown or
  // ambiguous view.
  return state::SavedViews::resolveView(nameOrID, workspaceState);
}

QueryOutcome viewResults(const ViewResultsRequest& request, records::Diagnostics& /*diagnostics*/) {
  checkViewResultsRequest(request);

  const state::Invocation context = invocationOf(request.context, request.workspace);
  const state::ManagedWorkspace& workspace = context.requireWorkspace();
  const std::string root = state::WorkspaceAccess::rootPath(workspace);
  // A view the front end already found skips the state store; `findView` runs only otherwise,
  // after the workspace is resolved.
  const state::SmartView view = request.view ? *request.view : findView(context, request.nameOrID);

  const std::optional<std::string> cache =
      parseCache(context, workspace, request.noCache, request.ignoreNoCacheVariable);
  const platform::Date now = platform::Date::now();
  QueryOutcome outcome;
  // A server hands out the snapshot it kept, shared; its time is `now`.
  const auto evaluated = std::make_shared<ResultRows::Evaluated>();
  outcome.sources = evaluated;
  evaluated->snapshot = metadata::LiveSnapshot::sharedLiveSnapshot(root, cache, now);
  const metadata::MetadataIndexQuerySnapshot& snapshot = *evaluated->snapshot;
  const query::FilterFieldCatalogue catalogue = query::FilterFieldCatalogue::build(snapshot);
  records::RowProjection flags;
  std::optional<int64_t> limit = request.limit;
  if (!request.chooseRows) {
    // Without `chooseRows`, `--fields` is parsed before evaluation, so an unknown field fails
    // before any view or body work.
    flags = ResultRows::rowFlags(ResultRows::parseProjectionFields(request.fields, catalogue), request.noLinks);
  }

  // One allowance for every pattern of the operation: the view's and the body's.
  platform::RegexBudget patternBudget;
  // `result` is a reference into the shared block, so body narrowing below edits the files the
  // rows will read.
  query::ViewResult& result = evaluated->result = query::SmartViewEvaluator::evaluate(
      view, snapshot, state::InvocationResolver::userHandle(state::processEnvironment()), now, patternBudget);

  // Phrases and patterns combine as `anyCombination` says; the view's patterns and the body
  // patterns draw from the same budget.
  evaluated->matchesByPath = ResultRows::narrowByBody(
      result.files, {request.bodyContains, request.bodyMatches, request.anyCombination, request.exact}, request.snippet,
      root, patternBudget);
  // The count is reset after body narrowing so it covers the files that passed both the view and
  // the body search, before any limit.
  result.count = static_cast<int64_t>(result.files.size());
  // `chooseRows` is asked only after evaluation and body narrowing, so its failures come after
  // theirs.
  if (request.chooseRows) {
    RowChoice chosen = request.chooseRows(catalogue);
    flags = chosen.projection;
    limit = chosen.limit;
  }

  const payload::WorkspaceRef workspaceRef{workspace.displayName, workspace.standardizedPath};
  const std::string schema(payload::kSchema);
  if (request.count) {
    // A count ignores limit and projection: 40 matching files give 40 even with a limit of 10.
    outcome.answer = payload::CountResult{schema,       workspaceRef, now, static_cast<int64_t>(result.files.size()),
                                          std::nullopt, std::nullopt};
    return outcome;
  }

  QueryRows rows;
  rows.projection = flags;
  rows.totalMatches = result.count;
  // The header starts with no rows and untruncated; the truncated flag is copied from the row
  // source just after it is built.
  rows.header = payload::Results{schema,       workspaceRef, payload::ViewRef{view.id, view.name}, now, {}, false,
                                 std::nullopt, std::nullopt};
  rows.rows = ResultRows::source(evaluated, result, snapshot, root, limit, evaluated->matchesByPath, rows.projection);
  rows.header.truncated = rows.rows.truncated;
  outcome.answer = std::move(rows);
  return outcome;
}

}  // namespace nimbrook::operations
