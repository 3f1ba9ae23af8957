// SPDX-License-Identifier: MIT
// The saved-view tools: the listing and one view's results.
#include "mcp/Arguments.hpp"
#include "mcp/QueryTool.hpp"
#include "mcp/ToolHandlers.hpp"
#include "mcp/ToolSupport.hpp"
#include "mcp/WorkspaceResolver.hpp"
#include "operations/ViewResultsOperation.hpp"
#include "operations/ViewsOperation.hpp"
#include "state/CommandError.hpp"

namespace nimbrook::mcp::Tools {

namespace {

using Object = JsonValue::Object;

// Maps one view row to its JSON keys; filterSummary becomes filter_summary.
JsonValue viewRow(const records::ViewRow& view) {
  return JsonValue(Object{{"id", view.id},
                          {"name", view.name},
                          {"icon", view.icon},
                          {"layout", view.layout},
                          {"filter_summary", view.filterSummary},
                          {"pinned", view.pinned}});
}

}  // namespace

JsonValue listViews(const JsonValue& arguments, WorkspaceResolver& resolver) {
  operations::ViewsRequest request;
  // Only the workspace path selects here, never workspace_id, and requireWorkspace is not called,
  // so whatever operations::views does without a workspace applies.
  request.context = resolver.context(ToolSupport::workspaceArgument(arguments), std::nullopt);
  records::Diagnostics diagnostics;
  const records::Views listing = operations::views(request, diagnostics);
  JsonValue views = JsonValue::array();
  for (const records::ViewRow& view : listing.views) {
    views.push(viewRow(view));
  }
  // total_views always equals the length of the views array.
  const auto total = static_cast<int64_t>(listing.views.size());
  return JsonValue(
      Object{{"schema", ToolSupport::kSchema},
             {"workspace", JsonValue(Object{{"name", listing.workspace.name}, {"root", listing.workspace.root}})},
             {"views", std::move(views)},
             {"total_views", total}});
}

JsonValue viewResults(const JsonValue& arguments, WorkspaceResolver& resolver) {
  operations::ViewResultsRequest request;
  request.context = resolver.context(ToolSupport::workspaceArgument(arguments), std::nullopt);
  // Unlike listViews, a call that resolves no workspace ends here, before any view argument is
  // read.
  request.context->requireWorkspace();
  // The environment's no-cache setting is ignored, so view results always use the parse cache.
  request.ignoreNoCacheVariable = true;

  const JsonValue* viewArgument = Arguments::find(arguments, "view");
  // view wins over name: name is read only when the view key is absent.
  const std::optional<std::string> nameOrID =
      viewArgument != nullptr
          ? Arguments::string(viewArgument, "view", Arguments::Requirement::optional)
          : Arguments::string(Arguments::find(arguments, "name"), "name", Arguments::Requirement::optional);
  if (!nameOrID) {
    throw state::CommandError(state::ExitCode::usage, "view_results requires 'view' as a saved view id or name.");
  }
  // The view is found before the other arguments are read.
  request.view = operations::findView(*request.context, *nameOrID);

  BodyArguments body = bodyArguments(arguments);
  // The any flag is copied out before setRowArguments takes ownership of body.
  request.anyCombination = body.any;
  setRowArguments(request, std::move(body), arguments);

  records::Diagnostics diagnostics;
  const operations::QueryOutcome outcome = operations::viewResults(request, diagnostics);
  // std::get throws std::bad_variant_access if the outcome holds anything other than QueryRows.
  return queryValue(std::get<operations::QueryRows>(outcome.answer));
}

}  // namespace nimbrook::mcp::Tools
