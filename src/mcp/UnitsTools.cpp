// SPDX-License-Identifier: MIT
#include "batch/BatchRead.hpp"
#include "mcp/Arguments.hpp"
#include "mcp/Protocol.hpp"
#include "mcp/ToolHandlers.hpp"
#include "mcp/Tools.hpp"
#include "mcp/WorkspaceResolver.hpp"
#include "platform/Json.hpp"
#include "state/CommandError.hpp"
#include "units/SourceUnits.hpp"


namespace nimbrook::mcp::Tools {

namespace {

/// The call's workspace; a call without one ends here with noWorkspace.
state::Invocation resolvedContext(const JsonValue& arguments, WorkspaceResolver& resolver) {
  // Both selectors are read as optional strings; a call that gives both is refused as usage by
  // resolver.context.
  const std::optional<std::string> workspace =
      Arguments::string(Arguments::find(arguments, "workspace"), "workspace", Arguments::Requirement::optional);
  const std::optional<std::string> workspaceID =
      Arguments::string(Arguments::find(arguments, "workspace_id"), "workspace_id", Arguments::Requirement::optional);
  state::Invocation context = resolver.context(workspace, workspaceID);
  context.requireWorkspace();
  return context;
}

}  // namespace

// The workspace is resolved first, so a call without a usable workspace fails before the request
// is parsed.
JsonValue units(const JsonValue& arguments, WorkspaceResolver& resolver) {
  const state::Invocation context = resolvedContext(arguments, resolver);
  JsonValue::Object fields;
  // Every argument except the two workspace selectors is forwarded, in its original order, to
  // units::Request::fromJson; unknown names were already refused by the dispatcher.
  for (const auto& [key, value] : arguments.asObject()) {
    if (key != "workspace" && key != "workspace_id") {
      fields.emplace_back(key, value);
    }
  }
  const units::Request request = units::Request::fromJson(JsonValue(std::move(fields)));
  return units::execute(request, context).value();
}

JsonValue contextBatch(const JsonValue& arguments, WorkspaceResolver& resolver) {
  const JsonValue::Object& members = arguments.asObject();
  const JsonValue* requestValue = arguments.find("request");
  const JsonValue* selectionValue = arguments.find("selection");
  // The shape is checked before workspace resolution: an empty argument object, a missing request,
  // or selection together with scope_id all end in batch::invalidRequest.
  if (members.empty() || requestValue == nullptr || (selectionValue != nullptr && arguments.find("scope_id"))) {
    batch::invalidRequest();
  }
  const state::Invocation context = resolvedContext(arguments, resolver);
  // The request object is written back to text and decoded by batch::Request::decode, so the batch
  // decoder does all field checking; a failed encoding is a usage error.
  platform::Result<std::string> requestText = Protocol::encode(*requestValue);
  if (!requestText) {
    throw state::CommandError(state::ExitCode::usage, requestText.error().message);
  }
  const batch::Request request = batch::Request::decode(*requestText);
  std::optional<scope::ScopeManifest::Binding> binding;
  // selection is read first; scope_id is used only when selection is absent, since both together
  // were refused above.
  if (selectionValue != nullptr) {
    platform::Result<std::string> selectionText = Protocol::encode(*selectionValue);
    if (!selectionText) {
      // A selection that cannot be encoded is refused as an invalid scope before any decoding.
      scope::ManifestErrors::invalidScope();
    }
    binding = scope::ScopeManifest::Binding::make(scope::ScopeManifest::decodeValidated(*selectionText), context);
  } else if (const std::optional<std::string> scopeID = Arguments::string(
                 Arguments::find(arguments, "scope_id"), "scope_id", Arguments::Requirement::optional)) {
    // The session handle is looked up in the resolver's selections and then bound to the current
    // context, as a pasted manifest would be.
    binding = scope::ScopeManifest::Binding::make(resolver.selections().manifest(*scopeID), context);
  }
  // With neither selection nor scope_id the binding stays empty and the batch reads without a
  // pinned scope.
  return batch::execute(request, context, binding, context::OutputFormat::mcp).value();
}

}  // namespace nimbrook::mcp::Tools
