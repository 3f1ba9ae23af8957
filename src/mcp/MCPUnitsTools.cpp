// SPDX-License-Identifier: MIT
#include "mcp/MCPArguments.hpp"
#include "mcp/MCPToolHandlers.hpp"
#include "mcp/MCPTools.hpp"
#include "mcp/MCPWorkspaceResolver.hpp"
#include "platform/Json.hpp"
#include "scope/AgentCLISourceUnits.hpp"
#include "state/AgentCLIError.hpp"

namespace nimbrook::mcp::MCPTools {

namespace {

/// The call's workspace; a call without one ends here with noWorkspace.
state::CLIInvocationContext resolvedContext(const MCPJSONValue& arguments, MCPWorkspaceResolver& resolver) {
  const std::optional<std::string> workspace =
      MCPArguments::string(MCPArguments::find(arguments, "workspace"), "workspace", MCPArguments::Requirement::optional);
  const std::optional<std::string> workspaceID = MCPArguments::string(
      MCPArguments::find(arguments, "workspace_id"), "workspace_id", MCPArguments::Requirement::optional);
  state::CLIInvocationContext context = resolver.context(workspace, workspaceID);
  context.requireWorkspace();
  return context;
}

/// The engine's document as the tool's payload.
MCPJSONValue payload(const std::string& document) {
  platform::Result<MCPJSONValue> value = platform::parseJson(document);
  if (!value) {
    throw state::AgentCLIError(state::AgentCLIExitCode::usage, value.error().message);
  }
  return std::move(*value);
}

}  // namespace

MCPJSONValue units(const MCPJSONValue& arguments, MCPWorkspaceResolver& resolver) {
  const MCPToolEntry* row = entry("nimbrook_units");
  const MCPJSONValue* properties = row != nullptr ? row->definition.inputSchema.find("properties") : nullptr;
  for (const auto& [key, value] : arguments.asObject()) {
    if (properties == nullptr || properties->find(key) == nullptr) {
      scope::AgentCLISourceUnits::invalidRequest();
    }
  }
  const state::CLIInvocationContext context = resolvedContext(arguments, resolver);
  MCPJSONValue::Object fields;
  for (const auto& [key, value] : arguments.asObject()) {
    if (key != "workspace" && key != "workspace_id") {
      fields.emplace_back(key, value);
    }
  }
  const scope::AgentCLISourceUnits::Request request =
      scope::AgentCLISourceUnits::Request::fromJson(MCPJSONValue(std::move(fields)));
  return payload(scope::AgentCLISourceUnits::execute(request, context));
}

}  // namespace nimbrook::mcp::MCPTools
