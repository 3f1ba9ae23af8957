// SPDX-License-Identifier: MIT
#include "mcp/Arguments.hpp"
#include "mcp/ToolHandlers.hpp"
#include "mcp/Tools.hpp"
#include "mcp/WorkspaceResolver.hpp"
#include "operations/NimbrookLinkBuilder.hpp"
#include "scope/ScopeManifest.hpp"
#include "search/Operation.hpp"
#include "state/CommandError.hpp"
#include "state/WorkspaceAccess.hpp"

#include <string>

namespace nimbrook::mcp::Tools {

namespace {

namespace engine = ::nimbrook::search;

using Object = JsonValue::Object;
using state::CommandError;
using state::ExitCode;

[[noreturn]] void refuse(const std::string& message) {
  // Always throws a usage error.
  throw CommandError(ExitCode::usage, message);
}

const JsonValue* argument(const JsonValue& arguments, std::string_view name) {
  return Arguments::find(arguments, name);
}

int64_t integer(const JsonValue& arguments, std::string_view name, int64_t defaultValue) {
  // Passing a default means the optional always holds a value to dereference.
  return *Arguments::integer(argument(arguments, name), name, defaultValue);
}

// The inline manifest, checked with the same closed key sets and size limit
// as a scope file.
scope::ScopeManifest inlineManifest(const JsonValue& value) {
  // Encoding first lets the inline value go through the same text decoder and size limit as a
  // scope file; a non-finite number fails at this step.
  const platform::Result<std::string> text = Protocol::encode(value);
  try {
    if (!text) {
      // This message is never seen: the catch below replaces it, so encoding and decoding failures
      // both report the same invalid_scope error.
      throw CommandError(ExitCode::usage, "selection");
    }
    return scope::ScopeManifest::decodeValidated(*text);
  } catch (const CommandError&) {
    throw CommandError(ExitCode::usage,
                       "Invalid selection manifest; create a fresh scope / Selecci\u00F3n inv\u00E1lida; genera un "
                       "alcance nuevo.",
                       "invalid_scope");
  }
}

}  // namespace

void unknownSearchArgument(const std::string& name) {
  // The message is bilingual, with the argument name given in both halves.
  refuse("Unknown search argument '" + name + "' / Argumento de b\u00FAsqueda desconocido '" + name + "'.");
}

JsonValue search(const JsonValue& arguments, WorkspaceResolver& resolver) {
  engine::Request::Arguments request;
  // The query is the one argument read as required.
  request.query = *Arguments::string(argument(arguments, "query"), "query", Arguments::Requirement::required);
  const std::optional<std::string> workspace =
      Arguments::string(argument(arguments, "workspace"), "workspace", Arguments::Requirement::optional);
  const std::optional<std::string> workspaceID =
      Arguments::string(argument(arguments, "workspace_id"), "workspace_id", Arguments::Requirement::optional);
  const std::optional<std::string> presentationName =
      Arguments::string(argument(arguments, "presentation"), "presentation", Arguments::Requirement::optional);
  const std::optional<engine::Presentation> presentation =
      engine::searchPresentationFromRaw(presentationName.value_or("full"));
  if (!presentation) {
    refuse("Use full or compact presentation / Usa la presentaci\u00F3n full o compact.");
  }
  // The environment's no-cache setting cannot be switched off by passing "no_cache": false.
  request.noCache = Arguments::boolean(argument(arguments, "no_cache"), "no_cache", false) ||
                    state::WorkspaceAccess::noCacheEnabled(resolver.environment());
  request.whereRules = Arguments::strings(argument(arguments, "where"), "where");
  request.limit = integer(arguments, "limit", engine::Defaults::kLimit);
  request.maxPerFile = integer(arguments, "max_per_file", engine::Defaults::kMaxPerFile);
  request.maxChars = integer(arguments, "max_chars", engine::Defaults::kMaxChars);
  request.maxInputBytes = integer(arguments, "max_input_bytes", engine::Defaults::kMaxInputBytes);
  request.maxScanFiles = integer(arguments, "max_scan_files", engine::Defaults::kMaxScanFiles);
  request.maxScanBytes = integer(arguments, "max_scan_bytes", engine::Defaults::kMaxScanBytes);
  request.variants = Arguments::strings(argument(arguments, "variants"), "variants");
  request.folder = Arguments::string(argument(arguments, "folder"), "folder", Arguments::Requirement::optional);
  request.excludeFolders = Arguments::strings(argument(arguments, "exclude_folders"), "exclude_folders");
  request.format = engine::Format::json;

  // Terms, bounds, variants and folders are checked in that order. The scan
  // limits have no upper bound: they are taken as given, as `search` takes them.
  engine::Request checked = engine::Request::make(request);

  // The workspace is resolved only after the arguments are checked, so argument errors come before
  // workspace errors.
  const state::Invocation context = resolver.context(workspace, workspaceID);
  const state::ManagedWorkspace& resolved = context.requireWorkspace();

  const std::optional<std::string> scopeID =
      Arguments::string(argument(arguments, "scope_id"), "scope_id", Arguments::Requirement::optional);
  const JsonValue* selection = argument(arguments, "selection");
  // scope_id names a manifest kept by nimbrook_scope in the resolver's selection cache; it cannot
  // be combined with an inline selection.
  if (scopeID) {
    if (selection != nullptr) {
      refuse("Use scope_id or selection, not both / Usa scope_id o selection, no ambos.");
    }
    checked.selection = scope::ScopeManifest::Binding::make(resolver.selections().manifest(*scopeID), context);
  } else if (selection != nullptr) {
    // An inline selection must pass inlineManifest's checks before it is bound to the context.
    checked.selection = scope::ScopeManifest::Binding::make(inlineManifest(*selection), context);
  }

  // Search links are built with positionURL.
  const engine::Operation::Environment run = engine::Operation::Environment::of(
      checked, context, resolved, resolver.environment(), operations::NimbrookLinkBuilder::positionURL);
  try {
    // Only engine failures become tool-result errors; any other exception goes to the caller
    // unchanged.
    return engine::Operation::executePresented(checked, *presentation, run).value();
  } catch (const engine::Failure& failure) {
    throw ToolResultError(searchFailure(failure));
  }
}

JsonValue searchFailure(const ::nimbrook::search::Failure& searchError) {
  // Any failure kind other than budgetTooSmall is reported as source_changed.
  const bool budget = searchError.kind() == engine::Failure::Kind::budgetTooSmall;
  const std::string message =
      budget ? "The search response does not fit the body budget / La respuesta de b\u00FAsqueda no cabe en el "
               "presupuesto."
             : "A search result changed before emission / Un resultado cambi\u00F3 antes de mostrarse.";
  JsonValue error(Object{{"message", message}});
  if (budget) {
    // The required size is named in both the action and required_limits; a budget needing 1200
    // characters gives "Set max_chars to at least 1200".
    const std::string required = std::to_string(searchError.requiredCharacters());
    error.set("code", "budget_too_small");
    error.set("exitCode", int64_t{2});
    error.set("action",
              "Set max_chars to at least " + required + " / Aumenta max_chars a " + required + " como m\u00EDnimo.");
    error.set("required_limits", JsonValue(Object{{"max_chars", searchError.requiredCharacters()}}));
  } else {
    error.set("code", "source_changed");
    error.set("exitCode", int64_t{4});
    error.set("action", "Run search again / Ejecuta la b\u00FAsqueda otra vez.");
  }
  // The shared failure result gets the structured error alongside its message under the
  // nimbrook.mcp/v1 schema.
  JsonValue result = failure(message, std::nullopt, std::nullopt);
  result.set("structuredContent", JsonValue(Object{{"schema", "nimbrook.mcp/v1"}, {"error", std::move(error)}}));
  return result;
}

}  // namespace nimbrook::mcp::Tools
