// SPDX-License-Identifier: MIT
#include "mcp/MCPArguments.hpp"
#include "mcp/MCPProtocol.hpp"
#include "mcp/MCPToolHandlers.hpp"
#include "mcp/MCPTools.hpp"
#include "mcp/MCPWorkspaceResolver.hpp"
#include "platform/Json.hpp"
#include "scope/AgentCLIContextBatch.hpp"
#include "scope/AgentCLISourceUnits.hpp"
#include "state/AgentCLIError.hpp"

#include <algorithm>
#include <iterator>

namespace nimbrook::mcp::MCPTools {

namespace {

/// The call's workspace; a call without one ends here with noWorkspace.
state::CLIInvocationContext resolvedContext(const MCPJSONValue& arguments, MCPWorkspaceResolver& resolver) {
  // Both workspace selectors are read as optional strings and passed together to the resolver,
  // which decides which one applies.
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
  // The engine returns its result as JSON text, and it is parsed back into a value here. A parse
  // failure becomes a usage error that carries the parser's message.
  platform::Result<MCPJSONValue> value = platform::parseJson(document);
  if (!value) {
    throw state::AgentCLIError(state::AgentCLIExitCode::usage, value.error().message);
  }
  return std::move(*value);
}

}  // namespace

// Runs the units engine. The allowed argument keys come from the nimbrook_units row's input
// schema, and any other key fails through invalidRequest before the workspace is resolved. If the
// row were missing, every key would be rejected, while an empty argument object would pass.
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
  // workspace and workspace_id are used up by context resolution. Every other member is forwarded,
  // in its original order, as the engine request's JSON.
  for (const auto& [key, value] : arguments.asObject()) {
    if (key != "workspace" && key != "workspace_id") {
      fields.emplace_back(key, value);
    }
  }
  const scope::AgentCLISourceUnits::Request request =
      scope::AgentCLISourceUnits::Request::fromJson(MCPJSONValue(std::move(fields)));
  return payload(scope::AgentCLISourceUnits::execute(request, context));
}

// Runs the context-batch engine. Its allowed keys are fixed in kNames here rather than read from
// the schema.
MCPJSONValue contextBatch(const MCPJSONValue& arguments, MCPWorkspaceResolver& resolver) {
  static constexpr std::string_view kNames[] = {"workspace", "workspace_id", "request", "selection", "scope_id"};
  const MCPJSONValue::Object& members = arguments.asObject();
  for (const auto& [key, value] : members) {
    if (std::find(std::begin(kNames), std::end(kNames), key) == std::end(kNames)) {
      scope::AgentCLIContextBatch::invalidRequest();
    }
  }
  const MCPJSONValue* requestValue = arguments.find("request");
  const MCPJSONValue* selectionValue = arguments.find("selection");
  // The call is rejected when there are no arguments, when request is missing, or when selection
  // and scope_id are both present.
  if (members.empty() || requestValue == nullptr || (selectionValue != nullptr && arguments.find("scope_id"))) {
    scope::AgentCLIContextBatch::invalidRequest();
  }
  const state::CLIInvocationContext context = resolvedContext(arguments, resolver);
  // Request::decode takes text, so the request value is encoded back to JSON. An encoding failure
  // becomes a usage error.
  platform::Result<std::string> requestText = MCPProtocol::encode(*requestValue);
  if (!requestText) {
    throw state::AgentCLIError(state::AgentCLIExitCode::usage, requestText.error().message);
  }
  const scope::AgentCLIContextBatch::Request request = scope::AgentCLIContextBatch::Request::decode(*requestText);
  std::optional<scope::AgentCLISelection::Binding> binding;
  // An explicit selection manifest takes precedence. Otherwise a scope_id is looked up in the
  // resolver's session selections, and a call with neither runs unbound.
  if (selectionValue != nullptr) {
    platform::Result<std::string> selectionText = MCPProtocol::encode(*selectionValue);
    if (!selectionText) {
      // A selection that cannot be encoded is reported through the selection errors' invalidScope,
      // not as a usage error.
      scope::AgentCLISelectionErrors::invalidScope();
    }
    binding = scope::AgentCLISelection::Binding::make(scope::AgentCLISelection::decodeValidated(*selectionText),
                                                      context);
  } else if (const std::optional<std::string> scopeID = MCPArguments::string(
                 MCPArguments::find(arguments, "scope_id"), "scope_id", MCPArguments::Requirement::optional)) {
    binding = scope::AgentCLISelection::Binding::make(resolver.selections().manifest(*scopeID), context);
  }
  return payload(
      scope::AgentCLIContextBatch::execute(request, context, binding, context::AgentCLIContextOutputFormat::mcp));
}

}  // namespace nimbrook::mcp::MCPTools
