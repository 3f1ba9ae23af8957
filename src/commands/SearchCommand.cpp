// SPDX-License-Identifier: MIT
#include "commands/SearchCommand.hpp"

#include "commands/CommandLineSupport.hpp"
#include "commands/Runtime.hpp"
#include "operations/NimbrookLinkBuilder.hpp"
#include "platform/Dates.hpp"
#include "platform/Json.hpp"
#include "platform/Paths.hpp"
#include "platform/Unicode.hpp"
#include "scope/ScopeManifest.hpp"
#include "search/Operation.hpp"
#include "state/WorkspaceAccess.hpp"

#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <sstream>

namespace nimbrook::commands {

namespace {

using state::CommandError;
using state::ExitCode;

/// One envelope to write and the status to end with.
struct SearchError {
  // Machine-readable value written as the envelope's error.code, such as "source_changed",
  // "budget_too_small" or a scope code.
  std::string code;
  std::string message;
  std::string action;
  // Defaults to usage when a brace initializer leaves the status out. Every construction in this
  // file passes one explicitly.
  ExitCode exitCode = ExitCode::usage;
};

// Only sourceChanged is tested. Any other failure kind is reported as a too-small budget with
// usage status, while a changed source ends with notFound.
SearchError describe(const search::Failure& failure, search::Presentation presentation) {
  if (failure.kind() == search::Failure::Kind::sourceChanged) {
    return {"source_changed",
            "A result changed before it could be emitted / Un resultado cambi\u00F3 antes de mostrarse.",
            "Run search again to rank the current files / Ejecuta la b\u00FAsqueda otra vez para ordenar los archivos "
            "actuales.",
            ExitCode::notFound};
  }
  // Computed once and quoted twice in the action. For example, 850 gives "Raise --max-chars to at
  // least 850 / Aumenta --max-chars a 850 como mínimo."
  const std::string required = std::to_string(failure.requiredCharacters());
  // Full presentation has to fit a complete result, while compact only has to fit the first result
  // reference, so the message names whichever one did not fit.
  return {"budget_too_small",
          presentation == search::Presentation::full
              ? "The output budget cannot fit one complete result / El presupuesto de salida no permite incluir un "
                "resultado completo."
              : "The output budget cannot fit the first result reference / El presupuesto de salida no permite "
                "incluir la primera referencia de resultado.",
          "Raise --max-chars to at least " + required + " / Aumenta --max-chars a " + required + " como m\u00EDnimo.",
          ExitCode::usage};
}

// Scope semantic codes are checked before the exit-code switch, so they keep their own code and
// the error's message whatever the exit code is. Every case except usage and noWorkspace keeps the
// error's own exit code.
SearchError describe(const CommandError& error) {
  // An empty optional compares unequal to each string literal below. An error without a semantic
  // code therefore skips both scope branches and reaches the switch.
  const std::optional<std::string>& semantic = error.semanticCode;
  if (semantic == "scope_changed") {
    return {*semantic, error.message,
            "Capture a fresh scope and retry / Genera un alcance nuevo e int\u00E9ntalo de nuevo.", error.code};
  }
  if (semantic == "invalid_scope" || semantic == "scope_unverified") {
    return {*semantic, error.message,
            "Check the selected workspace and raise selection/read limits if needed / Revisa el espacio seleccionado y "
            "aumenta los l\u00EDmites de selecci\u00F3n o lectura si hace falta.",
            error.code};
  }
  // A present semantic code wins. Otherwise the exit code's string form becomes the envelope code.
  const std::string code = semantic.value_or(std::string(state::codeString(error.code)));
  switch (error.code) {
  case ExitCode::usage:
    return {code, error.message,
            "Review the search options and retry / Revisa las opciones de b\u00FAsqueda e int\u00E9ntalo de nuevo.",
            ExitCode::usage};
  // The error's own message is dropped in favour of a fixed bilingual one.
  case ExitCode::noWorkspace:
    return {code, "No registered workspace is selected / No hay un espacio de trabajo registrado seleccionado.",
            "Pass --workspace or --workspace-id for a registered workspace / Indica --workspace o --workspace-id de "
            "un espacio registrado.",
            ExitCode::noWorkspace};
  // Any other status is reported as a query-rule problem. A Spanish hint is appended to the
  // error's message, and the error's exit code is kept.
  default:
    return {code, error.message + " / Revisa el nombre del campo y los operadores en `nimbrook query --help`.",
            "Check field names and operators in `nimbrook query --help` / Revisa campos y operadores en `nimbrook "
            "query --help`.",
            error.code};
  }
}

// Used only for exceptions of unrecognized type. It always reports usage status, whatever the
// actual cause.
SearchError otherFailure() {
  return {"usage_error", "Search could not read the workspace / No se pudo leer el espacio de trabajo.",
          "Check workspace access and retry / Revisa el acceso al espacio e int\u00E9ntalo de nuevo.", ExitCode::usage};
}

/// Ends the command with the error envelope and a line feed on standard
/// output, nothing on standard error, and the error's status.
[[noreturn]] void fail(const SearchError& error) {
  // The standard error text is empty, and the process status is the enum's integer value.
  throw Runtime::PresentedFailure(searchErrorEnvelope(error.code, error.message, error.action) + "\n", "",
                                  static_cast<int>(error.exitCode));
}

}  // namespace

std::string searchErrorEnvelope(std::string_view code, std::string_view message, std::string_view action) {
  // A message may quote an argument that is not UTF-8; the envelope must
  // still be JSON, so such bytes are shown as replacement characters.
  const auto readable = [](std::string_view value) {
    // Valid input is copied as is; only invalid input goes through the lossy decode.
    return platform::isValidUTF8(value) ? std::string(value) : platform::decodeUTF8Lossy(value);
  };
  const platform::JsonValue envelope(platform::JsonValue::Object{
      {"schema", "nimbrook.cli/v1"},
      {"error", platform::JsonValue(platform::JsonValue::Object{
                    {"code", readable(code)}, {"message", readable(message)}, {"action", readable(action)}})}});
  // Serialization returns a Result that may hold no text, so it is checked before being
  // dereferenced.
  platform::Result<std::string> text = platform::writeJson(envelope, platform::kCompactJson);
  if (!text) {
    // The fixed text keeps the output valid JSON with the same schema when serialization fails,
    // but the caller's code, message and action are lost.
    return R"({"schema":"nimbrook.cli/v1","error":{"code":"usage_error","message":"Search failed","action":"Retry"}})";
  }
  return std::move(*text);
}

void runSearch(const SearchOptions& options, std::ostream& out, const state::ProcessEnvironment& environment,
               const std::string& workingDirectory, const std::string& homeDirectory) {
  // Format is checked first, then presentation, both outside the try below. Inside it, catch (...)
  // would turn the PresentedFailure thrown by fail into the generic workspace error.
  const std::optional<search::Format> format = search::searchFormatFromRaw(options.format);
  if (!format) {
    fail({"usage_error",
          "Unknown format '" + options.format + "'. Valid values: json, md. / Formato desconocido '" + options.format +
              "'. Valores v\u00E1lidos: json, md.",
          "Choose --format json or --format md / Elige --format json o --format md.", ExitCode::usage});
  }
  // Because format is checked first, an invalid format and an invalid presentation together report
  // only the format.
  const std::optional<search::Presentation> presentation = search::searchPresentationFromRaw(options.presentation);
  if (!presentation) {
    fail({"usage_error",
          "Unknown presentation. Use full or compact. / Presentaci\u00F3n desconocida. Usa full o compact.",
          "Choose --presentation full or --presentation compact / Elige --presentation full o "
          "--presentation compact.",
          ExitCode::usage});
  }
  try {
    // The cache is off when either the flag or the environment turns it off.
    const bool noCache = options.noCache || state::WorkspaceAccess::noCacheEnabled(environment);
    // Works on a copy so the shared options stay untouched. The copy gets the combined cache
    // switch and the parsed format.
    search::Request::Arguments arguments = options.arguments;
    arguments.noCache = noCache;
    arguments.format = *format;
    // Every check that needs no workspace runs before the workspace is resolved.
    search::Request request = search::Request::make(arguments);
    // Directories and environment come in as parameters, so resolution never reads the process
    // state directly here.
    state::Invocation context = options.selection.resolve(workingDirectory, homeDirectory, environment);
    const state::ManagedWorkspace workspace = context.requireWorkspace();
    // The manifest binding needs the resolved context, so it can only happen after resolution.
    // When present, it replaces the request's selection.
    if (options.scopeFile) {
      request.selection = scope::ScopeManifest::Binding::make(scope::ScopeManifest::read(*options.scopeFile), context);
    }
    // Bundles everything the operation needs. positionURL is passed as the function used to build
    // result links.
    const search::Operation::Environment run = search::Operation::Environment::of(
        request, context, workspace, environment, operations::NimbrookLinkBuilder::positionURL);
    // The whole body is produced before anything is written. A failure therefore leaves out empty
    // and only the error envelope appears.
    const search::Operation::Output result = search::Operation::executePresented(request, *presentation, run);
    out << result.body();
    // Flushed so the body reaches the stream before the command returns.
    out.flush();
  } catch (const search::Failure& failure) {
    // Dereferencing presentation is sound here because the check above returns through fail before
    // the try whenever it is empty.
    fail(describe(failure, *presentation));
  } catch (const state::WorkspaceUnavailableError&) {
    // Uses the error type's fixed code, message and action with noWorkspace status; nothing is
    // taken from the exception object.
    fail({std::string(state::WorkspaceUnavailableError::kCode), std::string(state::WorkspaceUnavailableError::kMessage),
          std::string(state::WorkspaceUnavailableError::kAction), ExitCode::noWorkspace});
  } catch (const CommandError& error) {
    fail(describe(error));
  } catch (...) {
    // Any other exception, standard library ones included, becomes the generic envelope with usage
    // status.
    fail(otherFailure());
  }
}

void registerSearchCommand(CLI::App& root) {
  // The options are shared between CLI11's bindings and the callback. The lambdas hold copies of
  // the pointer, so the options outlive this function.
  auto options = std::make_shared<SearchOptions>();
  CLI::App* command =
      root.add_subcommand("search", "Rank Markdown passages by relevance / Ordena pasajes Markdown por relevancia.");
  // A required positional, so CLI11 rejects a search without query text before the callback runs.
  command->add_option("query", options->arguments.query, "Literal query text / Texto literal de consulta.")->required();
  addRepeatableOption(*command, "--variant", options->arguments.variants,
                      "Explicit additional search text; repeatable / Texto adicional expl\u00EDcito; repetible.");
  command->add_option(
      "--folder", options->arguments.folder,
      "Physical search folder; metadata types use this corpus / Carpeta f\u00EDsica de b\u00FAsqueda; los "
      "tipos de metadata usan este corpus.");
  addRepeatableOption(
      *command, "--exclude-folder", options->arguments.excludeFolders,
      "Exclude a workspace-relative subtree; repeatable / Excluye un sub\u00E1rbol relativo al espacio; "
      "repetible.");
  addWorkspaceSelection(*command, options->selection, "Registered workspace root / Ruta de un espacio registrado.");
  command->add_option("--scope-file", options->scopeFile,
                      "Read an explicit frozen selection JSON / Lee una selecci\u00F3n expl\u00EDcita desde JSON.");
  addRepeatableOption(
      *command, "--where", options->arguments.whereRules,
      "AND filter rule '<field op value>'; repeatable / Filtro AND '<campo operador valor>'; repetible.");
  addIntegerOption(*command, "--limit", options->arguments.limit,
                   "Maximum results (default 5, range 1\u201350) / M\u00E1ximo de resultados (por defecto 5, rango "
                   "1\u201350).");
  addIntegerOption(*command, "--max-per-file", options->arguments.maxPerFile,
                   "Maximum passages per file (default 1, range 1\u20135) / M\u00E1ximo de pasajes por archivo (por "
                   "defecto 1, rango 1\u20135).");
  // The four help texts follow the helper's order: output characters, bytes per file, entries
  // inspected, total bytes read.
  addScanBudgetOptions(
      *command, options->arguments,
      {"Serialized output character limit (default 12000) / L\u00EDmite de caracteres de salida (por defecto 12000).",
       "Maximum bytes per Markdown file (default 262144) / M\u00E1ximo de bytes por archivo Markdown (por defecto "
       "262144).",
       "Maximum workspace entries inspected (default 5000) / M\u00E1ximo de entradas inspeccionadas (por defecto "
       "5000).",
       "Maximum bytes read across the scan (default 33554432) / M\u00E1ximo de bytes le\u00EDdos en la "
       "exploraci\u00F3n (por defecto 33554432)."});
  // The flag can only switch the cache off. runSearch also switches it off when the environment
  // asks for it.
  command->add_flag("--no-cache", options->noCache,
                    "Do not read or write the search cache / No leer ni escribir la cach\u00E9 de b\u00FAsqueda.");
  command->add_option("--format", options->format,
                      "Output format: json (default) or md / Formato de salida: json (por defecto) o md.");
  command->add_option("--presentation", options->presentation,
                      "Result presentation: full or compact (default full) / Presentaci\u00F3n de resultados: full o "
                      "compact (por defecto full).");
  // The runtime flag is true only when --format is exactly "json". Values such as "md" or an
  // invalid "xml" pass false, and runSearch then rejects the invalid ones itself.
  command->callback([options] {
    Runtime::run(options->format == "json", [options] {
      // The real environment, current directory and home directory are read here, at callback
      // time, not at registration.
      runSearch(*options, std::cout, state::processEnvironment(), platform::currentDirectory(),
                platform::homeDirectory());
    });
  });
}

}  // namespace nimbrook::commands
