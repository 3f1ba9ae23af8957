// SPDX-License-Identifier: MIT
#include "commands/ContextBatchCommand.hpp"

#include "batch/BatchRead.hpp"
#include "commands/CommandLineSupport.hpp"
#include "commands/Runtime.hpp"
#include "state/Invocation.hpp"

#include <CLI/CLI.hpp>

#include <memory>

namespace nimbrook::commands {

void runContextBatch(const ContextBatchOptions& options) {
  const state::Invocation context = options.selection.resolve();
  const batch::Request request = batch::Request::load(options.requestFile);
  // The binding is made only when `--scope-file` is given; without it `execute` receives no
  // binding.
  std::optional<scope::ScopeManifest::Binding> binding;
  if (options.scopeFile) {
    binding = scope::ScopeManifest::Binding::make(scope::ScopeManifest::read(*options.scopeFile), context);
  }
  // The batch document is always rendered as JSON whatever the workspace selection, and `true`
  // marks the write as JSON output, as the other commands do for `--format json`.
  writeStandardOutput(batch::execute(request, context, binding, context::OutputFormat::json).body() + '\n', true);
}

void registerContextBatchCommand(CLI::App& root) {
  // Shared so that the parser's bound fields and the callback's capture point at the same options
  // after this function returns.
  auto options = std::make_shared<ContextBatchOptions>();
  CLI::App* command =
      root.add_subcommand("context-batch", "Read grouped evidence ranges / Lee rangos de evidencia agrupados.");
  addWorkspaceSelection(*command, options->selection);
  command->add_option("--request-file", options->requestFile, "Batch request JSON / Solicitud agrupada JSON.")
      ->required();
  command->add_option("--scope-file", options->scopeFile, "Frozen selection JSON / Selecci\u00F3n congelada JSON.");
  // Unlike the other commands, errors are always presented as JSON, since this command has no
  // `--format`.
  command->callback([options] { Runtime::run(true, [options] { runContextBatch(*options); }); });
}

}  // namespace nimbrook::commands
