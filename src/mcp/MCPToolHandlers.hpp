// SPDX-License-Identifier: MIT
#pragma once

#include "mcp/MCPProtocol.hpp"

/// The tools of the table, one function each (the argument object and the
/// server's resolver in, the payload out). Each engine's tools live in a
/// file of their own; the table in MCPTools.cpp points at them.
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
/// nimbrook_context: a complete call result; a context failure is thrown as
/// `MCPToolResultError` carrying `contextFailure` of it.
MCPJSONValue context(const MCPJSONValue& arguments, MCPWorkspaceResolver& resolver);
/// The failure result of a context error: its mcp error response as the text
/// item and as `structuredContent`, `isError` true.
MCPJSONValue contextFailure(const context::AgentCLIContextError& error);

}  // namespace MCPTools

}  // namespace nimbrook::mcp
