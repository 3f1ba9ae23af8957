// SPDX-License-Identifier: MIT
// The saved-view tools: the listing and one view's results.
#include "mcp/MCPArguments.hpp"
#include "mcp/MCPQueryTool.hpp"
#include "mcp/MCPToolHandlers.hpp"
#include "mcp/MCPToolSupport.hpp"
#include "mcp/MCPWorkspaceResolver.hpp"
#include "operations/ViewResultsOperation.hpp"
#include "operations/ViewsOperation.hpp"
#include "state/AgentCLIError.hpp"

namespace nimbrook::mcp::MCPTools {

namespace {

using Object = MCPJSONValue::Object;

// Maps a view row to the snake_case keys used in the listing's views array.
MCPJSONValue viewRow(const records::AgentCLIPayload::ViewRow& view) {
  return MCPJSONValue(Object{{"id", view.id},
                             {"name", view.name},
                             {"icon", view.icon},
                             {"layout", view.layout},
                             {"filter_summary", view.filterSummary},
                             {"pinned", view.pinned}});
}

}  // namespace

// Lists saved views. Unlike viewResults, it does not call requireWorkspace itself, and
// workspace_id is not consulted.
MCPJSONValue listViews(const MCPJSONValue& arguments, MCPWorkspaceResolver& resolver) {
  operations::ViewsRequest request;
  request.context = resolver.context(MCPToolSupport::workspaceArgument(arguments), std::nullopt);
  records::Diagnostics diagnostics;
  const records::AgentCLIPayload::Views listing = operations::views(request, diagnostics);
  MCPJSONValue views = MCPJSONValue::array();
  for (const records::AgentCLIPayload::ViewRow& view : listing.views) {
    views.push(viewRow(view));
  }
  // total_views is the number of rows returned, so it always equals the length of the views array.
  const auto total = static_cast<int64_t>(listing.views.size());
  return MCPJSONValue(Object{{"schema", MCPToolSupport::kSchema},
                             {"workspace", MCPJSONValue(Object{{"name", listing.workspace.name},
                                                               {"root", listing.workspace.root}})},
                             {"views", std::move(views)},
                             {"total_views", total}});
}

// Evaluates one saved view with the same row projection and output shape as the query tool.
MCPJSONValue viewResults(const MCPJSONValue& arguments, MCPWorkspaceResolver& resolver) {
  operations::ViewResultsRequest request;
  request.context = resolver.context(MCPToolSupport::workspaceArgument(arguments), std::nullopt);
  // requireWorkspace is called before the view is looked up, so findView always gets a resolved
  // workspace.
  request.context->requireWorkspace();
  request.ignoreNoCacheVariable = true;

  // "view" takes precedence. "name" is read only when no "view" member exists at all.
  const MCPJSONValue* viewArgument = MCPArguments::find(arguments, "view");
  const std::optional<std::string> nameOrID =
      viewArgument != nullptr
          ? MCPArguments::string(viewArgument, "view", MCPArguments::Requirement::optional)
          : MCPArguments::string(MCPArguments::find(arguments, "name"), "name", MCPArguments::Requirement::optional);
  // If neither member yields a string, the call fails with a usage error before any view lookup.
  if (!nameOrID) {
    throw state::AgentCLIError(state::AgentCLIExitCode::usage,
                               "view_results requires 'view' as a saved view id or name.");
  }
  // The view is found before the other arguments are read.
  request.view = operations::findView(*request.context, *nameOrID);

  // The any flag is copied out before body is moved into setRowArguments.
  BodyArguments body = bodyArguments(arguments);
  request.anyCombination = body.any;
  setRowArguments(request, std::move(body), arguments);

  records::Diagnostics diagnostics;
  const operations::QueryOutcome outcome = operations::viewResults(request, diagnostics);
  // Expects the outcome to hold QueryRows. If it held another alternative, std::get would throw
  // std::bad_variant_access.
  return queryValue(std::get<operations::QueryRows>(outcome.answer));
}

}  // namespace nimbrook::mcp::MCPTools
