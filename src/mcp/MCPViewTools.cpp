// SPDX-License-Identifier: MIT
// The saved-view tools: the listing and one view's results.
#include "mcp/MCPArguments.hpp"
#include "mcp/MCPQueryTool.hpp"
#include "mcp/MCPToolHandlers.hpp"
#include "mcp/MCPToolSupport.hpp"
#include "mcp/MCPWorkspaceResolver.hpp"
#include "metadata/AgentCLIQueryEngine.hpp"
#include "operations/ViewsOperation.hpp"
#include "output/AgentCLIResultsRenderer.hpp"
#include "query/FilterFieldCatalogue.hpp"
#include "state/AgentCLIContextResolver.hpp"
#include "state/AgentCLIError.hpp"
#include "state/AgentCLIQueryEngine.hpp"
#include "state/ViewLayout.hpp"
#include "state/WorkspaceStateStore.hpp"

namespace nimbrook::mcp::MCPTools {

namespace {

using Object = MCPJSONValue::Object;

MCPJSONValue viewRow(const state::SmartView& view) {
  return MCPJSONValue(Object{{"id", view.id},
                             {"name", view.name},
                             {"icon", view.emoji},
                             {"layout", state::rawValue(view.layout)},
                             {"filter_summary", operations::filterSummary(view)},
                             {"pinned", view.pinned}});
}

}  // namespace

MCPJSONValue listViews(const MCPJSONValue& arguments, MCPWorkspaceResolver& resolver) {
  const state::CLIInvocationContext context =
      resolver.context(MCPToolSupport::workspaceArgument(arguments), std::nullopt);
  const state::ManagedWorkspace& workspace = context.requireWorkspace();
  const state::WorkspaceV2State workspaceState =
      state::AgentCLIPersistence::readState(context.persistenceBase, workspace.standardizedPath);
  MCPJSONValue views = MCPJSONValue::array();
  for (const state::SmartView& view : workspaceState.savedViews) {
    if (!view.hidden) {
      views.push(viewRow(view));
    }
  }
  const auto total = static_cast<int64_t>(views.asArray().size());
  return MCPJSONValue(Object{{"schema", MCPToolSupport::kSchema},
                             {"workspace", MCPToolSupport::workspaceObject(workspace)},
                             {"views", std::move(views)},
                             {"total_views", total}});
}

MCPJSONValue viewResults(const MCPJSONValue& arguments, MCPWorkspaceResolver& resolver) {
  const state::CLIInvocationContext context =
      resolver.context(MCPToolSupport::workspaceArgument(arguments), std::nullopt);
  const state::ManagedWorkspace& workspace = context.requireWorkspace();
  const std::string root = MCPToolSupport::workspaceRoot(workspace);

  const MCPJSONValue* viewArgument = MCPArguments::find(arguments, "view");
  const std::optional<std::string> nameOrID =
      viewArgument != nullptr
          ? MCPArguments::string(viewArgument, "view", MCPArguments::Requirement::optional)
          : MCPArguments::string(MCPArguments::find(arguments, "name"), "name", MCPArguments::Requirement::optional);
  if (!nameOrID) {
    throw state::AgentCLIError(state::AgentCLIExitCode::usage,
                               "view_results requires 'view' as a saved view id or name.");
  }
  const state::WorkspaceV2State workspaceState =
      state::AgentCLIPersistence::readState(context.persistenceBase, workspace.standardizedPath);
  const state::SmartView view = state::AgentCLIQueryEngine::resolveView(*nameOrID, workspaceState);

  const platform::Date now = platform::Date::now();
  const metadata::MetadataIndexQuerySnapshot snapshot =
      metadata::AgentCLIQueryEngine::liveSnapshot(root, MCPToolSupport::parseCacheFile(context, root), now);
  // One allowance for every user pattern of the call, the view's and the body's.
  platform::RegexBudget patternBudget;
  query::ViewResult result = query::SmartViewEvaluator::evaluate(
      view, snapshot, state::AgentCLIContextResolver::userHandle(state::processEnvironment()), now, patternBudget);

  const query::AgentCLIBodySearch::Query search = bodyQuery(arguments);
  const query::AgentCLIBodySearch::MatchesByPath matches =
      bodyFilter(result, arguments, search, root, patternBudget);
  const query::FilterFieldCatalogue catalogue = query::FilterFieldCatalogue::build(snapshot);
  const records::RowProjection rowProjection = projection(arguments, catalogue);
  const int64_t limit = resultLimit(arguments);
  return queryValue(rowsOutput(workspace, result, snapshot, root, matches, rowProjection, limit), &view);
}

}  // namespace nimbrook::mcp::MCPTools
