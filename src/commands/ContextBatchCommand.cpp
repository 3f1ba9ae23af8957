// SPDX-License-Identifier: MIT
#include "commands/ContextBatchCommand.hpp"

#include "commands/AgentCLIRuntime.hpp"
#include "commands/CommandLineSupport.hpp"
#include "scope/AgentCLIContextBatch.hpp"
#include "state/CLIInvocationContext.hpp"

#include <CLI/CLI.hpp>

#include <memory>

namespace nimbrook::commands {

void runContextBatch(const ContextBatchOptions& options) {
  const state::CLIInvocationContext context = options.selection.resolve();
  const scope::AgentCLIContextBatch::Request request = scope::AgentCLIContextBatch::Request::load(options.requestFile);
  std::optional<scope::AgentCLISelection::Binding> binding;
  if (options.scopeFile) {
    binding = scope::AgentCLISelection::Binding::make(scope::AgentCLISelection::read(*options.scopeFile), context);
  }
  writeStandardOutput(
      scope::AgentCLIContextBatch::execute(request, context, binding, context::AgentCLIContextOutputFormat::json) +
          '\n',
      true);
}

void registerContextBatchCommand(CLI::App& root) {
  auto options = std::make_shared<ContextBatchOptions>();
  CLI::App* command = root.add_subcommand(
      "context-batch", "Read grouped evidence ranges / Lee rangos de evidencia agrupados.");
  addWorkspaceSelection(*command, options->selection);
  command->add_option("--request-file", options->requestFile, "Batch request JSON / Solicitud agrupada JSON.")
      ->required();
  command->add_option("--scope-file", options->scopeFile, "Frozen selection JSON / Selecci\u00F3n congelada JSON.");
  command->callback([options] { AgentCLIRuntime::run(true, [options] { runContextBatch(*options); }); });
}

}  // namespace nimbrook::commands
