// SPDX-License-Identifier: MIT
#include "commands/WorkspacesCommand.hpp"

#include "commands/AgentCLIRuntime.hpp"
#include "commands/AgentCLIVerbGuard.hpp"
#include "commands/CommandLineSupport.hpp"
#include "commands/QueryCommandSupport.hpp"
#include "operations/WorkspacesOperation.hpp"
#include "output/AgentCLIWorkspacesRenderer.hpp"

#include <CLI/CLI.hpp>

#include <memory>

namespace nimbrook::commands {

void registerWorkspacesCommand(CLI::App& root) {
  auto options = std::make_shared<WorkspacesOptions>();
  CLI::App* command = root.add_subcommand("workspaces", "List registered Nimbrook workspaces.");
  command->add_option("verb", options->verb, "Accepted for convenience: list, ls.")->group("");
  command->add_option("--format", options->format, "Output format: table or json.")->type_name("<format>");
  command->callback([options] {
    AgentCLIRuntime::run(options->format == "json", [options] { runWorkspaces(*options); });
  });
}

void runWorkspaces(const WorkspacesOptions& options) {
  AgentCLIVerbGuard::checkListCommand(options.verb, "workspaces");
  const records::AgentCLIPayload::WorkspacesAnswer answer =
      withDiagnostics([](records::Diagnostics& diagnostics) { return operations::workspaces(diagnostics); });
  if (options.format == "json") {
    writeStandardOutput(records::AgentCLIPayload::encodeToString(answer.listing) + '\n', true);
    return;
  }
  writeStandardOutput(output::AgentCLIWorkspacesRenderer::renderText(answer), false);
}

}  // namespace nimbrook::commands
