// SPDX-License-Identifier: MIT
// nimbrook_scope: captures a manifest with the scope command's capture and
// keeps it in the run's selection cache, so later calls can name it by id.
#include "mcp/MCPArguments.hpp"
#include "mcp/MCPToolHandlers.hpp"
#include "mcp/MCPTools.hpp"
#include "mcp/MCPWorkspaceResolver.hpp"
#include "platform/Json.hpp"
#include "scope/AgentCLISelectionOperation.hpp"
#include "state/AgentCLIError.hpp"

namespace nimbrook::mcp::MCPTools {

MCPJSONValue scope(const MCPJSONValue& arguments, MCPWorkspaceResolver& resolver) {
  const MCPToolEntry* own = entry("nimbrook_scope");
  const MCPJSONValue* properties = own != nullptr ? own->definition.inputSchema.find("properties") : nullptr;
  for (const auto& [name, value] : arguments.asObject()) {
    if (properties == nullptr || !properties->isObject() || properties->find(name) == nullptr) {
      throw state::AgentCLIError(state::AgentCLIExitCode::usage,
                                 "Unknown scope argument / Argumento de alcance desconocido.");
    }
  }
  using MCPArguments::find;
  using MCPArguments::Requirement;
  const state::CLIInvocationContext context =
      resolver.context(MCPArguments::string(find(arguments, "workspace"), "workspace", Requirement::optional),
                       MCPArguments::string(find(arguments, "workspace_id"), "workspace_id", Requirement::optional));
  context.requireWorkspace();
  scope::AgentCLISelectionOperation::Limits limits;
  const auto limit = [&](const char* name, int64_t& field) {
    field = *MCPArguments::integer(find(arguments, name), name, field);
  };
  limit("max_files", limits.maxFiles);
  limit("max_input_bytes", limits.maxInputBytes);
  limit("max_header_bytes", limits.maxHeaderBytes);
  limit("max_scan_files", limits.maxScanFiles);
  limit("max_scan_bytes", limits.maxScanBytes);
  limit("max_chars", limits.maxChars);
  const std::optional<std::string> view = MCPArguments::string(find(arguments, "view"), "view", Requirement::optional);
  const std::optional<std::string> projectID =
      MCPArguments::string(find(arguments, "project_id"), "project_id", Requirement::optional);
  const std::vector<std::string> files = MCPArguments::strings(find(arguments, "files"), "files");
  const std::vector<std::string> whereRules = MCPArguments::strings(find(arguments, "where"), "where");
  // The capture has checked the manifest's shape and hands out its
  // canonical text: the cache is sized by it and the reply is parsed from it.
  const scope::AgentCLISelectionOperation::Capture captured =
      scope::AgentCLISelectionOperation::capture(context, view, projectID, files, whereRules, limits);
  resolver.selections().store(captured.manifest, captured.encoded);
  platform::Result<MCPJSONValue> payload = platform::parseJson(captured.encoded);
  if (!payload) {
    throw std::runtime_error(payload.error().message);
  }
  return std::move(*payload);
}

}  // namespace nimbrook::mcp::MCPTools
