// SPDX-License-Identifier: MIT
#include "commands/ContextCommand.hpp"

#include "commands/CommandLineSupport.hpp"
#include "commands/Runtime.hpp"
#include "commands/ViewCommand.hpp"
#include "context/Operation.hpp"
#include "platform/Paths.hpp"
#include "platform/Unicode.hpp"
#include "state/CommandError.hpp"
#include "state/Invocation.hpp"
#include "state/WorkspaceAccess.hpp"

#include <CLI/CLI.hpp>

#include <memory>

namespace nimbrook::commands {

namespace {

namespace ctx = nimbrook::context;
using ctx::Error;
using Code = ctx::ErrorCode;

Error invalidArguments(std::string message, std::string action) {
  return Error(Code::invalidArguments, std::move(message), std::move(action));
}

Error noWorkspace() {
  return Error(Code::workspaceNotResolved, "No registered workspace is selected.",
               "Pass --workspace with a registered path, --workspace-id with a registered ID, or run "
               "the command from a registered workspace.");
}

// Maps a context error code to the process exit status; for example sourceChanged gives 6, and
// invalidArguments, like any code not listed, gives 2.
int exitStatus(Code code) {
  switch (code) {
  case Code::workspaceNotResolved:
    return 3;
  case Code::outsideWorkspace:
  case Code::unsupportedFile:
    return 4;
  case Code::sourceChanged:
    return 6;
  default:
    return 2;
  }
}

/// Ends the command with the JSON error response and a line feed on standard
/// output and one line "nimbrook context: <message> <action>" on standard
/// error.
[[noreturn]] void fail(const Error& error) {
  // The JSON body uses the cliV1 schema; the runtime prints the two texts and exits with the
  // mapped status.
  throw Runtime::PresentedFailure(ctx::renderContextErrorResponse(error, ctx::Schema::cliV1) + "\n",
                                  "nimbrook context: " + error.message() + ' ' + error.action() + '\n',
                                  exitStatus(error.code()));
}

/// The checks that need no workspace, in their order.
void checkOptionsAlone(const ContextOptions& options, ctx::RelationMode& mode) {
  // Format is the first check, so a bad format wins over every later error; non-UTF-8 input is
  // decoded lossily before it goes into the message, which itself ends up in JSON.
  if (options.format != "json" && options.format != "md") {
    const std::string shown =
        platform::isValidUTF8(options.format) ? options.format : platform::decodeUTF8Lossy(options.format);
    throw invalidArguments("Unknown format '" + shown + "'. Valid values: json, md.",
                           "Choose --format json or --format md.");
  }
  // Exact, case-sensitive match: "Full" is refused.
  if (options.presentation != "full" && options.presentation != "compact") {
    throw invalidArguments("Invalid context presentation. Use full or compact. / Presentación de contexto no válida. "
                           "Usa full o compact.",
                           "Choose --presentation full or --presentation compact. / Elige --presentation full o "
                           "--presentation compact.");
  }
  // An absent `--relations` means outgoing; `mode` is written only after the value parses.
  const std::optional<ctx::RelationMode> parsed = ctx::relationMode(options.relations.value_or("outgoing"));
  if (!parsed) {
    throw invalidArguments("Unknown --relations value. Valid values: none, outgoing, incoming, both.",
                           "Choose one of the supported relation modes.");
  }
  mode = *parsed;
  // Runs after the value checks, so `--format yaml` together with both selectors reports the
  // format error.
  if (options.selection.workspace && options.selection.workspaceID) {
    throw invalidArguments("Select a workspace with either --workspace or --workspace-id, not both.",
                           "Keep one workspace selector and retry.");
  }
  // Presence is tested, not value: `--relations none --relation-limit 20` is refused even though
  // 20 is the default.
  if (mode == ctx::RelationMode::none &&
      (!options.edgeTypes.empty() || options.relationLimit || options.relationsCursor)) {
    throw invalidArguments("Relation options require a relation mode.",
                           "Choose --relations outgoing, incoming, or both, or remove relation-only options.");
  }
}

/// Text that would end up in a JSON document must be UTF-8; each text is
/// refused with the message of the check it belongs to.
void checkUTF8(const ContextOptions& options, const std::string& path) {
  // The thrown ValidationError is caught in `runBody` and mapped like one raised by
  // `Request::make`.
  const auto refuse = [](const char* message) {
    throw ctx::ValidationError(ctx::ValidationCase::invalidArguments, message);
  };
  // `path` here is the normalized path, not the text as typed.
  if (!platform::isValidUTF8(path)) {
    refuse("path must be a non-empty workspace-relative path");
  }
  // The messages reuse the wording of the matching request validations, so a non-UTF-8 value reads
  // like any other invalid value of that field.
  for (const std::string& field : options.dateFields) {
    if (!platform::isValidUTF8(field)) {
      refuse("date_fields must contain at most 10 non-empty field names");
    }
  }
  for (const std::string& type : options.edgeTypes) {
    if (!platform::isValidUTF8(type)) {
      refuse("edge_types contains an unsupported relation type");
    }
  }
}

/// The body; a failure is thrown as a context error, or as any other
/// exception for the failures that have no JSON answer.
std::string runBody(const ContextOptions& options) {
  // Placeholder only; `checkOptionsAlone` overwrites it or throws.
  ctx::RelationMode mode = ctx::RelationMode::outgoing;
  checkOptionsAlone(options, mode);
  const state::ProcessEnvironment environment = state::processEnvironment();
  state::Invocation context;
  // Only the noWorkspace case becomes the context error workspace_not_resolved (exit 3); any other
  // CommandError is rethrown as it is.
  try {
    context = options.selection.resolve(platform::currentDirectory(), platform::homeDirectory(), environment);
  } catch (const state::CommandError& error) {
    if (error.code == state::ExitCode::noWorkspace) {
      throw noWorkspace();
    }
    throw;
  }
  // Resolution can succeed without a workspace, for example outside any registered folder; that
  // case gets the same error.
  if (!context.resolvedWorkspace) {
    throw noWorkspace();
  }
  const state::ManagedWorkspace& workspace = ctx::Operation::workspaceOf(context);
  const std::string root = state::WorkspaceAccess::rootPath(workspace);
  // Resolves the typed path against the workspace root; this happens outside the try below, so its
  // failures reach `runContext` directly.
  const std::string path = ctx::Operation::normalizePath(options.path, root, workspace.standardizedPath);

  ctx::Request request;
  try {
    // Inside the try so that its ValidationError, like those of `Request::make`, goes through
    // `Operation::mapped`.
    checkUTF8(options, path);
    ctx::Request::Fields fields;
    fields.path = path;
    fields.startLine = options.startLine;
    fields.startColumn = options.startColumn;
    // Defaults match the help texts: 40 lines, 20 relations per page, 12000 output characters,
    // 262144 bytes (256 KiB) per file, 5000 scanned entries and 33554432 bytes (32 MiB) of
    // scanning.
    fields.lines = options.lines.value_or(40);
    fields.relations = mode;
    // No `--edge-type` means the request's default types, which the help names as wikilink, mdlink
    // and frontmatter.
    fields.edgeTypes = options.edgeTypes.empty() ? ctx::Request::defaultEdgeTypes() : options.edgeTypes;
    fields.relationLimit = options.relationLimit.value_or(20);
    fields.maxChars = options.maxChars.value_or(12000);
    fields.maxInputBytes = options.maxInputBytes.value_or(262144);
    fields.maxScanFiles = options.maxScanFiles.value_or(5000);
    fields.maxScanBytes = options.maxScanBytes.value_or(33554432);
    fields.dateFields = options.dateFields;
    fields.textCursor = options.textCursor;
    fields.relationsCursor = options.relationsCursor;
    // `make` validates the fields; ranges such as a negative `--lines` are refused there, not by
    // the option parser.
    request = ctx::Request::make(std::move(fields));
  } catch (const ctx::ValidationError& error) {
    throw ctx::Operation::mapped(error);
  }

  ctx::Operation::Run run;
  run.workspaceRoot = root;
  // The cache is off when either the flag or the environment asks; the cache location is looked up
  // only when the cache is used.
  run.noCache = options.noCache || state::WorkspaceAccess::noCacheEnabled(environment);
  run.cacheURL = run.noCache ? std::nullopt : state::WorkspaceAccess::cacheLocation(context, workspace, environment);
  // Already checked to be exactly "json" or "md", so anything else here means json.
  run.format = options.format == "md" ? ctx::OutputFormat::markdown : ctx::OutputFormat::json;
  run.registeredWorkspaceID = workspace.id.rawValue;
  // The reader's owner is handed to the runtime, which holds it until the process exits, so it
  // outlives this function.
  run.keepReader = [](std::shared_ptr<void> reader) { Runtime::keepOwner(std::move(reader)); };
  // Exact "compact" picks the compact executor; "full" is the only other value that passes the
  // earlier check.
  if (options.presentation == "compact") {
    return ctx::Operation::executeCompact(request, run).body;
  }
  return ctx::Operation::execute(request, run).body;
}

}  // namespace

// Catch order matters: context errors first, then ValidationErrors thrown outside the mapped
// sections, which get a generic action, then any other standard exception, which gets no JSON
// body, only a standard error line and exit 2.
void runContext(const ContextOptions& options) {
  std::string body;
  try {
    body = runBody(options);
  } catch (const Error& error) {
    fail(error);
  } catch (const ctx::ValidationError& error) {
    fail(Error(Code::invalidArguments, error.message(), "Correct the context arguments and retry."));
  } catch (const std::exception& error) {
    throw Runtime::PresentedFailure("", std::string("nimbrook context: ") + error.what() + '\n', 2);
  }
  // The body carries no trailing line feed of its own; the write is marked JSON for every format
  // but md.
  body += '\n';
  writeStandardOutput(body, options.format != "md");
}

void registerContextCommand(CLI::App& root) {
  // Shared between the parser's bindings and the callback so the values survive this function.
  auto options = std::make_shared<ContextOptions>();
  CLI::App* command = root.add_subcommand("context", "Read a bounded Markdown excerpt and its direct typed relations.");
  command->footer(
      "Follow coverage.text_next until it is null. excerpt.reached_eof confirms the final page; text_complete means "
      "this single response contains the entire file and stays false for a suffix. Combine pages only for the same "
      "source revision.");
  // The only positional argument; omitting it is a parse error before `runContext` runs.
  command->add_option("path", options->path, "Workspace-relative or authorized absolute path to a Markdown file.")
      ->required();
  command->add_option("--workspace", options->selection.workspace,
                      "Workspace root path (default: resolve from the current directory).");
  addIntegerOption(*command, "--start-line", options->startLine, "First source line to read (default 1).");
  command->add_option("--workspace-id", options->selection.workspaceID,
                      "Select a registered workspace by its opaque workspace ID; continuations use this to preserve "
                      "workspace selection.");
  addIntegerOption(*command, "--start-column", options->startColumn,
                   "First Unicode-scalar column on the starting line (default 0).");
  addIntegerOption(*command, "--lines", options->lines, "Maximum lines in this excerpt (default 40).");
  command->add_option("--relations", options->relations,
                      "Relations to include: none, outgoing (default), incoming, or both.");
  addRepeatableOption(*command, "--edge-type", options->edgeTypes,
                      "Relation type to include. Repeatable; default: wikilink, mdlink, frontmatter.");
  addIntegerOption(*command, "--relation-limit", options->relationLimit,
                   "Maximum relation records per page (default 20).");
  // The four help texts go in order to `--max-chars`, the input byte budget, the scan file budget
  // and the scan byte budget, matching the defaults applied in `runBody`.
  addScanBudgetOptions(*command, *options,
                       {"Maximum serialized output characters (default 12000).",
                        "Maximum bytes read from the source or one related file (default 262144).",
                        "Maximum workspace entries inspected for incoming relations (default 5000).",
                        "Maximum bytes read while finding incoming relations (default 33554432)."});
  addRepeatableOption(*command, "--date-field", options->dateFields,
                      "Frontmatter field to return with its original type and status. Repeatable.");
  command->add_option("--text-cursor", options->textCursor, "Continue a text excerpt from a prior response.");
  command->add_option("--relations-cursor", options->relationsCursor,
                      "Continue relation results from a prior response.");
  command->add_flag("--no-cache", options->noCache, "Skip the rebuildable local parse cache.");
  command->add_option("--format", options->format, "Output format: json (default) or md.");
  command->add_option("--presentation", options->presentation,
                      "Context output: full or compact. Default: full. / Salida de contexto: full o compact. Por "
                      "defecto: full.");
  // JSON errors only for an exact "json"; the `--format` value is read when the callback runs,
  // after parsing.
  command->callback([options] { Runtime::run(options->format == "json", [options] { runContext(*options); }); });
}

}  // namespace nimbrook::commands
