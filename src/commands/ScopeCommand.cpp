// SPDX-License-Identifier: MIT
#include "commands/ScopeCommand.hpp"

#include "commands/CommandLineSupport.hpp"
#include "commands/Runtime.hpp"
#include "platform/Paths.hpp"
#include "scope/CaptureOperation.hpp"
#include "state/Invocation.hpp"

#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

namespace nimbrook::commands {

// The stream, environment and both directories come in as parameters; `registerScopeCommand`
// passes the process's own, and other callers may pass their own.
void runScope(const ScopeOptions& options, std::ostream& out, const state::ProcessEnvironment& environment,
              const std::string& workingDirectory, const std::string& homeDirectory) {
  // The workspace is resolved from the selection options against the given directories and
  // environment before any capture starts.
  const state::Invocation context = options.selection.resolve(workingDirectory, homeDirectory, environment);
  // Only the manifest's `encoded` text is kept; the rest of the capture result is dropped here.
  std::string text = scope::CaptureOperation::capture(context, options.view, options.projectID, options.files,
                                                      options.whereRules, options.limits)
                         .encoded;
  // The line feed is appended to the text itself, so the manifest and its line feed leave in one
  // write.
  text += '\n';
  // `write` takes a `std::streamsize`, hence the cast of the size.
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
}

void registerScopeCommand(CLI::App& root) {
  auto options = std::make_shared<ScopeOptions>();
  // Each help text gives the English wording, then the Spanish after " / ".
  CLI::App* command = root.add_subcommand(
      "scope", "Capture an explicit read-only selection / Captura una selecci\u00F3n expl\u00EDcita de solo lectura.");
  // Adds the workspace selection options, which `runScope` resolves before capturing.
  addWorkspaceSelection(*command, options->selection);
  command->add_option("--view", options->view, "Saved view ID or unique name / ID o nombre \u00FAnico de una vista.");
  command->add_option("--project-id", options->projectID, "Committed project UUID / UUID de un proyecto guardado.");
  // Every value up to the next option, and repeatable.
  command->add_option("--files", options->files, "Explicit Markdown paths / Rutas Markdown expl\u00EDcitas.")
      ->expected(1, CLI::detail::expected_max_vector_size)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  // Each `--where` adds one rule; per the help text, the rules combine with AND.
  addRepeatableOption(*command, "--where", options->whereRules, "AND filter rule / Condici\u00F3n AND.");
  // Every `--max-*` value is written straight into `limits` without a check here; the capture
  // checks them.
  addIntegerOption(*command, "--max-files", options->limits.maxFiles,
                   "Maximum selected files / M\u00E1ximo de archivos seleccionados.");
  addIntegerOption(*command, "--max-input-bytes", options->limits.maxInputBytes,
                   "Maximum source bytes per file / M\u00E1ximo de bytes por archivo fuente.");
  addIntegerOption(*command, "--max-header-bytes", options->limits.maxHeaderBytes,
                   "Maximum metadata prefix bytes / M\u00E1ximo de bytes del prefijo de metadata.");
  addIntegerOption(*command, "--max-scan-files", options->limits.maxScanFiles,
                   "Maximum entries inspected / M\u00E1ximo de entradas inspeccionadas.");
  addIntegerOption(*command, "--max-scan-bytes", options->limits.maxScanBytes,
                   "Total read-byte budget / Presupuesto total de bytes le\u00EDdos.");
  addIntegerOption(*command, "--max-chars", options->limits.maxChars,
                   "JSON output character budget / Presupuesto de caracteres JSON.");
  // JSON errors are always on, whatever else was passed, because `scope` prints only JSON.
  command->callback([options] {
    Runtime::run(true, [options] {
      // The process's real environment, current directory and home directory are gathered only
      // here, when the command runs.
      runScope(*options, std::cout, state::processEnvironment(), platform::currentDirectory(),
               platform::homeDirectory());
    });
  });
}

}  // namespace nimbrook::commands
