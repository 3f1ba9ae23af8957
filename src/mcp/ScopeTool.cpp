// SPDX-License-Identifier: MIT
// nimbrook_scope: captures a manifest with the scope command's capture and
// keeps it in the run's selection cache, so later calls can name it by id.
#include "mcp/Arguments.hpp"
#include "mcp/ToolHandlers.hpp"
#include "mcp/Tools.hpp"
#include "mcp/WorkspaceResolver.hpp"
#include "platform/Json.hpp"
#include "scope/CaptureOperation.hpp"
#include "state/CommandError.hpp"

namespace nimbrook::mcp::Tools {

void unknownScopeArgument(const std::string&) {
  throw state::CommandError(state::ExitCode::usage, "Unknown scope argument / Argumento de alcance desconocido.");
}

JsonValue scope(const JsonValue& arguments, WorkspaceResolver& resolver) {
  using Arguments::find;
  using Arguments::Requirement;
  const state::Invocation context =
      resolver.context(Arguments::string(find(arguments, "workspace"), "workspace", Requirement::optional),
                       Arguments::string(find(arguments, "workspace_id"), "workspace_id", Requirement::optional));
  context.requireWorkspace();
  scope::CaptureOperation::Limits limits;
  const auto limit = [&](const char* name, int64_t& field) {
    field = *Arguments::integer(find(arguments, name), name, field);
  };
  limit("max_files", limits.maxFiles);
  limit("max_input_bytes", limits.maxInputBytes);
  limit("max_header_bytes", limits.maxHeaderBytes);
  limit("max_scan_files", limits.maxScanFiles);
  limit("max_scan_bytes", limits.maxScanBytes);
  limit("max_chars", limits.maxChars);
  const std::optional<std::string> view = Arguments::string(find(arguments, "view"), "view", Requirement::optional);
  const std::optional<std::string> projectID =
      Arguments::string(find(arguments, "project_id"), "project_id", Requirement::optional);
  const std::vector<std::string> files = Arguments::strings(find(arguments, "files"), "files");
  const std::vector<std::string> whereRules = Arguments::strings(find(arguments, "where"), "where");
  // The capture has checked the manifest's shape and hands out its
  // canonical text, by which the cache is sized; the reply is the manifest's
  // JSON value.
  const scope::CaptureOperation::Capture captured =
      scope::CaptureOperation::capture(context, view, projectID, files, whereRules, limits);
  resolver.selections().store(captured.manifest, captured.encoded);
  return captured.manifest.toValue();
}

}  // namespace nimbrook::mcp::Tools
