// SPDX-License-Identifier: MIT
#pragma once

#include "mcp/Protocol.hpp"

#include <string>

/// The tools of the table, one function each (the argument object and the
/// server's resolver in, the payload out). Each engine's tools live in a
/// file of their own; the table in Tools.cpp points at them.
namespace nimbrook::search {
class Failure;
}
namespace nimbrook::context {
class Error;
}

namespace nimbrook::mcp {

class WorkspaceResolver;

namespace Tools {

/// nimbrook_list_workspaces: reads no argument.
JsonValue listWorkspaces(WorkspaceResolver& resolver);
/// nimbrook_list_fields.
JsonValue listFields(const JsonValue& arguments, WorkspaceResolver& resolver);
/// nimbrook_list_projects.
JsonValue listProjects(const JsonValue& arguments, WorkspaceResolver& resolver);
/// nimbrook_project.
JsonValue project(const JsonValue& arguments, WorkspaceResolver& resolver);
/// nimbrook_query.
JsonValue query(const JsonValue& arguments, WorkspaceResolver& resolver);
/// nimbrook_list_views.
JsonValue listViews(const JsonValue& arguments, WorkspaceResolver& resolver);
/// nimbrook_view_results.
JsonValue viewResults(const JsonValue& arguments, WorkspaceResolver& resolver);
/// nimbrook_scope: captures a manifest and keeps it in the run's selection cache.
JsonValue scope(const JsonValue& arguments, WorkspaceResolver& resolver);
/// The scope tool's refusal of an unknown argument (usage, one message for every name).
[[noreturn]] void unknownScopeArgument(const std::string& name);
/// nimbrook_search: the engine's JSON document of either presentation. A
/// budget or change failure of the engine ends the call as the complete
/// result of `searchFailure` (`ToolResultError`).
JsonValue search(const JsonValue& arguments, WorkspaceResolver& resolver);
/// The failure result of the search engine's budget and change failures:
/// message, code, exitCode, action and (budget only) required_limits.
JsonValue searchFailure(const search::Failure& failure);
/// The search tool's refusal of an unknown argument (usage, naming it).
[[noreturn]] void unknownSearchArgument(const std::string& name);
/// nimbrook_comments.
JsonValue comments(const JsonValue& arguments, WorkspaceResolver& resolver);
/// nimbrook_refs.
JsonValue refs(const JsonValue& arguments, WorkspaceResolver& resolver);
/// nimbrook_path.
JsonValue path(const JsonValue& arguments, WorkspaceResolver& resolver);
/// nimbrook_units.
JsonValue units(const JsonValue& arguments, WorkspaceResolver& resolver);
/// nimbrook_context_batch.
JsonValue contextBatch(const JsonValue& arguments, WorkspaceResolver& resolver);
/// nimbrook_brief.
JsonValue brief(const JsonValue& arguments, WorkspaceResolver& resolver);
/// nimbrook_link.
JsonValue link(const JsonValue& arguments, WorkspaceResolver& resolver);
/// nimbrook_open.
JsonValue open(const JsonValue& arguments, WorkspaceResolver& resolver);
/// nimbrook_context: a complete call result; a context failure is thrown as
/// `ToolResultError` carrying `contextFailure` of it.
JsonValue context(const JsonValue& arguments, WorkspaceResolver& resolver);
/// The failure result of a context error: its mcp error response as the text
/// item and as `structuredContent`, `isError` true.
JsonValue contextFailure(const context::Error& error);
/// The context tool's refusal of an unknown argument: the complete failure
/// result of an invalid_arguments context error naming it, thrown as
/// `ToolResultError`.
[[noreturn]] void unknownContextArgument(const std::string& name);

}  // namespace Tools

}  // namespace nimbrook::mcp
