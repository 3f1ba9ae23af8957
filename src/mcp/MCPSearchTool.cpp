// SPDX-License-Identifier: MIT
#include "mcp/MCPArguments.hpp"
#include "mcp/MCPToolHandlers.hpp"
#include "mcp/MCPToolSupport.hpp"
#include "mcp/MCPTools.hpp"
#include "mcp/MCPWorkspaceResolver.hpp"
#include "operations/NimbrookLinkBuilder.hpp"
#include "platform/Dates.hpp"
#include "scope/AgentCLISelection.hpp"
#include "search/AgentCLISearchCache.hpp"
#include "search/AgentCLISearchOperation.hpp"
#include "state/AgentCLIContextResolver.hpp"
#include "state/AgentCLIError.hpp"
#include "state/WorkspaceAccess.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace nimbrook::mcp::MCPTools {

namespace {

namespace engine = ::nimbrook::search;

using Object = MCPJSONValue::Object;
using state::AgentCLIError;
using state::AgentCLIExitCode;

// Each refusal is a usage-coded AgentCLIError with no semantic code; `[[noreturn]]` lets callers
// such as `checkNames` and `search` go on as though the check passed.
[[noreturn]] void refuse(const std::string& message) { throw AgentCLIError(AgentCLIExitCode::usage, message); }

const MCPJSONValue* argument(const MCPJSONValue& arguments, std::string_view name) {
  return MCPArguments::find(arguments, name);
}

// Every argument must be a property of the tool's own schema; the first
// unknown one in key order is named.
void checkNames(const MCPJSONValue& arguments) {
  // The tool looks up its own table entry. If that entry, its schema or its `properties` object is
  // missing, `properties` stays null and every key counts as unknown, though an empty argument
  // object still passes.
  const MCPToolEntry* tool = entry("nimbrook_search");
  const MCPJSONValue* properties = tool != nullptr && tool->definition.inputSchema.isObject()
                                       ? tool->definition.inputSchema.find("properties")
                                       : nullptr;
  std::vector<std::string> unknown;
  for (const auto& [key, value] : arguments.asObject()) {
    if (properties == nullptr || !properties->isObject() || properties->find(key) == nullptr) {
      unknown.push_back(key);
    }
  }
  if (!unknown.empty()) {
    // Sorting makes the named key independent of the object's iteration order: with unknown keys
    // "zeta" and "alpha", the message names 'alpha'.
    std::sort(unknown.begin(), unknown.end());
    refuse("Unknown search argument '" + unknown.front() + "' / Argumento de b\u00FAsqueda desconocido '" +
           unknown.front() + "'.");
  }
}

// The engine's default is passed in, so an absent argument takes that default; the returned
// optional is dereferenced directly.
int64_t integer(const MCPJSONValue& arguments, std::string_view name, int64_t defaultValue) {
  return *MCPArguments::integer(argument(arguments, name), name, defaultValue);
}

// The inline manifest, checked with the same closed key sets and size limit
// as a scope file.
scope::AgentCLISelection inlineManifest(const MCPJSONValue& value) {
  // The JSON value is turned back into text so that the same validating decoder used for scope
  // files judges it.
  const platform::Result<std::string> text = MCPProtocol::encode(value);
  try {
    // An encode failure is thrown inside the `try`, so it is replaced below like any decode
    // failure; its short "selection" text never reaches the caller.
    if (!text) {
      throw AgentCLIError(AgentCLIExitCode::usage, "selection");
    }
    return scope::AgentCLISelection::decodeValidated(*text);
  } catch (const AgentCLIError&) {
    // The semantic code "invalid_scope" leads the server's `errorResult` to attach both a code and
    // an exit code to the failure.
    throw AgentCLIError(AgentCLIExitCode::usage,
                        "Invalid selection manifest; create a fresh scope / Selecci\u00F3n inv\u00E1lida; genera un "
                        "alcance nuevo.",
                        "invalid_scope");
  }
}

}  // namespace

MCPJSONValue search(const MCPJSONValue& arguments, MCPWorkspaceResolver& resolver) {
  // Names are checked before any value is read, so a misspelt key is reported even when other
  // values are also invalid.
  checkNames(arguments);
  engine::AgentCLISearchRequest::Arguments request;
  request.query = *MCPArguments::string(argument(arguments, "query"), "query", MCPArguments::Requirement::required);
  const std::optional<std::string> workspace =
      MCPArguments::string(argument(arguments, "workspace"), "workspace", MCPArguments::Requirement::optional);
  const std::optional<std::string> workspaceID =
      MCPArguments::string(argument(arguments, "workspace_id"), "workspace_id", MCPArguments::Requirement::optional);
  const std::optional<std::string> presentationName =
      MCPArguments::string(argument(arguments, "presentation"), "presentation", MCPArguments::Requirement::optional);
  const std::optional<engine::AgentCLISearchPresentation> presentation =
      engine::searchPresentationFromRaw(presentationName.value_or("full"));
  if (!presentation) {
    refuse("Use full or compact presentation / Usa la presentaci\u00F3n full o compact.");
  }
  // Caching is off if either the argument or the environment asks for it; passing `no_cache:
  // false` cannot override the environment.
  request.noCache = MCPArguments::boolean(argument(arguments, "no_cache"), "no_cache", false) ||
                    state::WorkspaceAccess::noCacheEnabled(resolver.environment());
  request.whereRules = MCPArguments::strings(argument(arguments, "where"), "where");
  request.limit = integer(arguments, "limit", engine::AgentCLISearchDefaults::limit);
  request.maxPerFile = integer(arguments, "max_per_file", engine::AgentCLISearchDefaults::maxPerFile);
  request.maxChars = integer(arguments, "max_chars", engine::AgentCLISearchDefaults::maxChars);
  request.maxInputBytes = integer(arguments, "max_input_bytes", engine::AgentCLISearchDefaults::maxInputBytes);
  request.maxScanFiles = integer(arguments, "max_scan_files", engine::AgentCLISearchDefaults::maxScanFiles);
  request.maxScanBytes = integer(arguments, "max_scan_bytes", engine::AgentCLISearchDefaults::maxScanBytes);
  request.variants = MCPArguments::strings(argument(arguments, "variants"), "variants");
  request.folder = MCPArguments::string(argument(arguments, "folder"), "folder", MCPArguments::Requirement::optional);
  request.excludeFolders = MCPArguments::strings(argument(arguments, "exclude_folders"), "exclude_folders");
  // The format is fixed to JSON because the engine's body is parsed back into a JSON value below.
  request.format = engine::AgentCLISearchFormat::json;

  // Terms, bounds, variants and folders are checked in that order. The scan
  // limits have no upper bound: they are taken as given, as `search` takes them.
  engine::AgentCLISearchRequest checked = engine::AgentCLISearchRequest::make(request);

  // The workspace is resolved only after the request has been built and checked, so argument
  // errors are raised without touching a workspace.
  const state::CLIInvocationContext context = resolver.context(workspace, workspaceID);
  const state::ManagedWorkspace& resolved = context.requireWorkspace();
  const std::string root = MCPToolSupport::workspaceRoot(resolved);

  const std::optional<std::string> scopeID =
      MCPArguments::string(argument(arguments, "scope_id"), "scope_id", MCPArguments::Requirement::optional);
  const MCPJSONValue* selection = argument(arguments, "selection");
  // `scope_id` and `selection` are mutually exclusive. An id is looked up in the resolver's
  // selection cache, which `nimbrook_scope` fills, while an inline manifest is validated first;
  // either way it is bound to this call's context.
  if (scopeID) {
    if (selection != nullptr) {
      refuse("Use scope_id or selection, not both / Usa scope_id o selection, no ambos.");
    }
    checked.selection = scope::AgentCLISelection::Binding::make(resolver.selections().manifest(*scopeID), context);
  } else if (selection != nullptr) {
    checked.selection = scope::AgentCLISelection::Binding::make(inlineManifest(*selection), context);
  }

  engine::AgentCLISearchOperation::Environment run;
  run.workspaceRoot = root;
  run.workspaceID = resolved.id.rawValue;
  // `checked.noCache` is read rather than `request.noCache`, so the cache URL is set only when the
  // checked request keeps caching on.
  if (!checked.noCache) {
    run.cacheURL = engine::AgentCLISearchCache::cacheURL(root, context.persistenceBase);
  }
  run.now = platform::Date::now();
  run.userHandle = state::AgentCLIContextResolver::userHandle(resolver.environment());
  run.deepLink = operations::NimbrookLinkBuilder::positionURL;
  try {
    const engine::AgentCLISearchOperation::Output output =
        engine::AgentCLISearchOperation::executePresented(checked, *presentation, run);
    // The engine's body is parsed back so that the tool returns a JSON value; a parse failure
    // becomes a plain runtime_error with no code.
    platform::Result<MCPJSONValue> payload = platform::parseJson(output.body());
    if (!payload) {
      throw std::runtime_error("The search result could not be read back.");
    }
    return std::move(*payload);
  } catch (const engine::AgentCLISearchFailure& failure) {
    throw MCPToolResultError(searchFailure(failure));
  }
}

MCPJSONValue searchFailure(const ::nimbrook::search::AgentCLISearchFailure& searchError) {
  // Only `budgetTooSmall` counts as a budget failure; every other kind is reported as
  // `source_changed`.
  const bool budget = searchError.kind() == engine::AgentCLISearchFailure::Kind::budgetTooSmall;
  const std::string message =
      budget ? "The search response does not fit the body budget / La respuesta de b\u00FAsqueda no cabe en el "
               "presupuesto."
             : "A search result changed before emission / Un resultado cambi\u00F3 antes de mostrarse.";
  MCPJSONValue error(Object{{"message", message}});
  if (budget) {
    // The required size is given both in the action text and as a number: for 5200 required
    // characters the action reads "Set max_chars to at least 5200" and `required_limits.max_chars`
    // is 5200.
    const std::string required = std::to_string(searchError.requiredCharacters());
    error.set("code", "budget_too_small");
    error.set("exitCode", int64_t{2});
    error.set("action", "Set max_chars to at least " + required + " / Aumenta max_chars a " + required +
                            " como m\u00EDnimo.");
    error.set("required_limits", MCPJSONValue(Object{{"max_chars", searchError.requiredCharacters()}}));
  } else {
    error.set("code", "source_changed");
    error.set("exitCode", int64_t{4});
    error.set("action", "Run search again / Ejecuta la b\u00FAsqueda otra vez.");
  }
  // `failure` builds the base result from the message alone; the coded error object is then
  // attached as `structuredContent`, tagged with the `nimbrook.mcp/v1` schema.
  MCPJSONValue result = failure(message, std::nullopt, std::nullopt);
  result.set("structuredContent", MCPJSONValue(Object{{"schema", "nimbrook.mcp/v1"}, {"error", std::move(error)}}));
  return result;
}

}  // namespace nimbrook::mcp::MCPTools
