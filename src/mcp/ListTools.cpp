// SPDX-License-Identifier: MIT
// The discovery tools: workspaces, fields and projects.
#include "mcp/Arguments.hpp"
#include "mcp/FieldCuration.hpp"
#include "mcp/ToolHandlers.hpp"
#include "mcp/ToolSupport.hpp"
#include "mcp/WorkspaceResolver.hpp"
#include "metadata/LiveSnapshot.hpp"
#include "projects/ProjectAccess.hpp"
#include "projects/ProjectJsonCoding.hpp"
#include "query/FieldsReport.hpp"
#include "state/CommandError.hpp"

namespace nimbrook::mcp::Tools {

namespace {

using Object = JsonValue::Object;
using state::CommandError;
using state::ExitCode;

// The resolved workspace context of the project tools.
state::Invocation projectContext(const JsonValue& arguments, WorkspaceResolver& resolver) {
  // Project tools need a registered workspace. The check runs on the resolved context, and the
  // context itself is returned.
  state::Invocation context = resolver.context(ToolSupport::workspaceArgument(arguments), std::nullopt);
  context.requireRegisteredWorkspace();
  return context;
}

}  // namespace

// One row per registered workspace. view_count is JSON null when the row has none.
// resolved_default is null when the launch context resolved no workspace.
JsonValue listWorkspaces(WorkspaceResolver& resolver) {
  JsonValue rows = JsonValue::array();
  for (const WorkspaceRow& row : resolver.registeredWorkspaceRows()) {
    rows.push(JsonValue(Object{{"name", row.name},
                               {"root", row.root},
                               {"view_count", row.viewCount ? JsonValue(*row.viewCount) : JsonValue()}}));
  }
  const auto& launch = resolver.launchContext().resolvedWorkspace;
  return JsonValue(Object{{"schema", ToolSupport::kSchema},
                          {"workspaces", std::move(rows)},
                          {"resolved_default", launch ? ToolSupport::workspaceObject(*launch) : JsonValue()}});
}

JsonValue listFields(const JsonValue& arguments, WorkspaceResolver& resolver) {
  const state::Invocation context = resolver.context(ToolSupport::workspaceArgument(arguments), std::nullopt);
  const state::ManagedWorkspace& workspace = context.requireWorkspace();
  const std::string root = ToolSupport::workspaceRoot(workspace);
  // The snapshot lives only inside this lambda, so it is released as soon as the report is built.
  const std::vector<query::FieldsReport::FieldCatalogueEntry> report = [&] {
    const metadata::MetadataIndexQuerySnapshot snapshot =
        metadata::LiveSnapshot::liveSnapshot(root, ToolSupport::parseCacheFile(context, root), platform::Date::now());
    return query::FieldsReport::build(snapshot);
  }();
  // Read only after the scan, as the fields command would have scanned too.
  const bool includeAll = Arguments::boolean(Arguments::find(arguments, "include_all"), "include_all", false);
  // include_all skips the name check, the document threshold and the byte budget, so truncated is
  // then false.
  FieldCuration::Curated curated = FieldCuration::curated(
      report, includeAll ? FieldCuration::Selection::includeAll : FieldCuration::Selection::curated,
      FieldCuration::kByteBudget);
  JsonValue fields = JsonValue::array();
  for (const auto& entry : curated.fields) {
    fields.push(FieldCuration::encodeField(entry));
  }
  // total_fields counts the report before curation, so it can be larger than the length of fields.
  return JsonValue(Object{{"schema", ToolSupport::kSchema},
                          {"workspace", ToolSupport::workspaceObject(workspace)},
                          {"fields", std::move(fields)},
                          {"curated", !includeAll},
                          {"truncated", curated.truncated},
                          {"total_fields", static_cast<int64_t>(report.size())}});
}

JsonValue listProjects(const JsonValue& arguments, WorkspaceResolver& resolver) {
  const state::Invocation context = projectContext(arguments, resolver);
  // Passes no ID to ProjectAccess::read, while project below passes one canonical ID.
  return value(records::valueOf(projects::ProjectAccess::read(context, std::nullopt)));
}

JsonValue project(const JsonValue& arguments, WorkspaceResolver& resolver) {
  const state::Invocation context = projectContext(arguments, resolver);
  const std::string text =
      *Arguments::string(Arguments::find(arguments, "project_id"), "project_id", Arguments::Requirement::required);
  // The ID text is put into canonical UUID form first. Text that is not a UUID is a usage error
  // raised before anything is read.
  const std::optional<std::string> id = projects::canonicalUUID(text);
  if (!id) {
    throw CommandError(ExitCode::usage, "A project or member ID must be a UUID.");
  }
  return value(records::valueOf(projects::ProjectAccess::read(context, *id)));
}

}  // namespace nimbrook::mcp::Tools
