// SPDX-License-Identifier: MIT
#pragma once

#include "mcp/MCPProtocol.hpp"

/// The tools of the table, one function each (the argument object and the
/// server's resolver in, the payload out). Each engine's tools live in a
/// file of their own; the table in MCPTools.cpp points at them.
namespace nimbrook::search {
class AgentCLISearchFailure;
}
namespace nimbrook::context {
class AgentCLIContextError;
}

namespace nimbrook::mcp {

class MCPWorkspaceResolver;

namespace MCPTools {

/// nimbrook_list_workspaces: reads no argument.
MCPJSONValue listWorkspaces(MCPWorkspaceResolver& resolver);
/// nimbrook_list_fields.
MCPJSONValue listFields(const MCPJSONValue& arguments, MCPWorkspaceResolver& resolver);
/// nimbrook_list_projects.
MCPJSONValue listProjects(const MCPJSONValue& arguments, MCPWorkspaceResolver& resolver);
/// nimbrook_project.
MCPJSONValue project(const MCPJSONValue& arguments, MCPWorkspaceResolver& resolver);
/// nimbrook_query.
MCPJSONValue query(const MCPJSONValue& arguments, MCPWorkspaceResolver& resolver);
/// nimbrook_list_views.
MCPJSONValue listViews(const MCPJSONValue& arguments, MCPWorkspaceResolver& resolver);
/// nimbrook_view_results.
MCPJSONValue viewResults(const MCPJSONValue& arguments, MCPWorkspaceResolver& resolver);
/// nimbrook_scope: captures a manifest and keeps it in the run's selection cache.
MCPJSONValue scope(const MCPJSONValue& arguments, MCPWorkspaceResolver& resolver);
/// nimbrook_search: the engine's JSON document of either presentation. A
/// budget or change failure of the engine ends the call as the complete
/// result of `searchFailure` (`MCPToolResultError`).
MCPJSONValue search(const MCPJSONValue& arguments, MCPWorkspaceResolver& resolver);
/// The failure result of the search engine's budget and change failures:
/// message, code, exitCode, action and (budget only) required_limits.
MCPJSONValue searchFailure(const search::AgentCLISearchFailure& failure);
/// nimbrook_comments.
MCPJSONValue comments(const MCPJSONValue& arguments, MCPWorkspaceResolver& resolver);
/// nimbrook_refs.
MCPJSONValue refs(const MCPJSONValue& arguments, MCPWorkspaceResolver& resolver);
/// nimbrook_path.
MCPJSONValue path(const MCPJSONValue& arguments, MCPWorkspaceResolver& resolver);
/// nimbrook_units.
MCPJSONValue units(const MCPJSONValue& arguments, MCPWorkspaceResolver& resolver);
/// nimbrook_context_batch.
MCPJSONValue contextBatch(const MCPJSONValue& arguments, MCPWorkspaceResolver& resolver);
/// nimbrook_brief.
MCPJSONValue brief(const MCPJSONValue& arguments, MCPWorkspaceResolver& resolver);
/// nimbrook_link.
MCPJSONValue link(const MCPJSONValue& arguments, MCPWorkspaceResolver& resolver);
/// nimbrook_open.
MCPJSONValue open(const MCPJSONValue& arguments, MCPWorkspaceResolver& resolver);
/// nimbrook_context: a complete call result; a context failure is thrown as
/// `MCPToolResultError` carrying `contextFailure` of it.
MCPJSONValue context(const MCPJSONValue& arguments, MCPWorkspaceResolver& resolver);
/// The failure result of a context error: its mcp error response as the text
/// item and as `structuredContent`, `isError` true.
MCPJSONValue contextFailure(const context::AgentCLIContextError& error);

}  // namespace MCPTools

}  // namespace nimbrook::mcp
