// SPDX-License-Identifier: MIT
// The discovery tools: workspaces, fields and projects.
#include "mcp/MCPArguments.hpp"
#include "mcp/MCPFieldCuration.hpp"
#include "mcp/MCPToolHandlers.hpp"
#include "mcp/MCPToolSupport.hpp"
#include "mcp/MCPWorkspaceResolver.hpp"
#include "metadata/AgentCLIQueryEngine.hpp"
#include "projects/AgentCLIProjects.hpp"
#include "projects/ProjectJsonCoding.hpp"
#include "query/AgentCLIFieldsReport.hpp"
#include "state/AgentCLIError.hpp"

namespace nimbrook::mcp::MCPTools {

namespace {

using Object = MCPJSONValue::Object;
using state::AgentCLIError;
using state::AgentCLIExitCode;

// The resolved workspace context of the project tools.
state::CLIInvocationContext projectContext(const MCPJSONValue& arguments, MCPWorkspaceResolver& resolver) {
  // requireWorkspace is called only so that the project tools need a workspace; its result is
  // dropped and the context returned.
  state::CLIInvocationContext context = resolver.context(MCPToolSupport::workspaceArgument(arguments), std::nullopt);
  context.requireWorkspace();
  return context;
}

}  // namespace

// One row per registered workspace, with view_count null when the row has none. resolved_default
// is the launch context's workspace, or null when there is none.
MCPJSONValue listWorkspaces(MCPWorkspaceResolver& resolver) {
  MCPJSONValue rows = MCPJSONValue::array();
  for (const MCPWorkspaceRow& row : resolver.registeredWorkspaceRows()) {
    rows.push(MCPJSONValue(Object{{"name", row.name},
                                  {"root", row.root},
                                  {"view_count", row.viewCount ? MCPJSONValue(*row.viewCount) : MCPJSONValue()}}));
  }
  const auto& launch = resolver.launchContext().resolvedWorkspace;
  return MCPJSONValue(Object{{"schema", MCPToolSupport::kSchema},
                             {"workspaces", std::move(rows)},
                             {"resolved_default", launch ? MCPToolSupport::workspaceObject(*launch) : MCPJSONValue()}});
}

MCPJSONValue listFields(const MCPJSONValue& arguments, MCPWorkspaceResolver& resolver) {
  const state::CLIInvocationContext context =
      resolver.context(MCPToolSupport::workspaceArgument(arguments), std::nullopt);
  const state::ManagedWorkspace& workspace = context.requireWorkspace();
  const std::string root = MCPToolSupport::workspaceRoot(workspace);
  // The snapshot lives only inside this lambda, so it is released once the report is built.
  const std::vector<query::AgentCLIFieldsReport::FieldCatalogueEntry> report = [&] {
    const metadata::MetadataIndexQuerySnapshot snapshot = metadata::AgentCLIQueryEngine::liveSnapshot(
        root, MCPToolSupport::parseCacheFile(context, root), platform::Date::now());
    return query::AgentCLIFieldsReport::build(snapshot);
  }();
  // Read only after the scan, as the fields command would have scanned too.
  const bool includeAll = MCPArguments::boolean(MCPArguments::find(arguments, "include_all"), "include_all", false);
  // Without include_all, the catalogue is curated. Either way it is cut to kByteBudget, and
  // truncated reports whether the cut happened.
  MCPFieldCuration::Curated curated = MCPFieldCuration::curated(
      report, includeAll ? MCPFieldCuration::Selection::includeAll : MCPFieldCuration::Selection::curated,
      MCPFieldCuration::kByteBudget);
  MCPJSONValue fields = MCPJSONValue::array();
  for (const auto& entry : curated.fields) {
    fields.push(MCPFieldCuration::encodeField(entry));
  }
  return MCPJSONValue(Object{{"schema", MCPToolSupport::kSchema},
                             {"workspace", MCPToolSupport::workspaceObject(workspace)},
                             {"fields", std::move(fields)},
                             {"curated", !includeAll},
                             {"truncated", curated.truncated},
                             {"total_fields", static_cast<int64_t>(report.size())}});
}

// Reads every project in the workspace (no ID given).
MCPJSONValue listProjects(const MCPJSONValue& arguments, MCPWorkspaceResolver& resolver) {
  const state::CLIInvocationContext context = projectContext(arguments, resolver);
  // value passes the record through the MCP writer and back, giving its channel form.
  return value(records::valueOf(projects::AgentCLIProjects::read(context, std::nullopt)));
}

MCPJSONValue project(const MCPJSONValue& arguments, MCPWorkspaceResolver& resolver) {
  const state::CLIInvocationContext context = projectContext(arguments, resolver);
  const std::string text =
      *MCPArguments::string(MCPArguments::find(arguments, "project_id"), "project_id",
                            MCPArguments::Requirement::required);
  // A project_id that canonicalUUID does not accept is refused as a usage error.
  const std::optional<std::string> id = projects::canonicalUUID(text);
  if (!id) {
    throw AgentCLIError(AgentCLIExitCode::usage, "A project or member ID must be a UUID.");
  }
  return value(records::valueOf(projects::AgentCLIProjects::read(context, *id)));
}

}  // namespace nimbrook::mcp::MCPTools
