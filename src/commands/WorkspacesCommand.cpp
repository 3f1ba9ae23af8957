// SPDX-License-Identifier: MIT
#include "commands/WorkspacesCommand.hpp"

#include "commands/CommandLineSupport.hpp"
#include "commands/QueryCommandSupport.hpp"
#include "commands/Runtime.hpp"
#include "commands/VerbGuard.hpp"
#include "operations/WorkspacesOperation.hpp"
#include "output/WorkspacesRenderer.hpp"

#include <CLI/CLI.hpp>

#include <memory>

namespace nimbrook::commands {

// Registers and runs the `workspaces` subcommand. Parsed arguments land in one shared options
// object. The callback runs `runWorkspaces` under `Runtime::run`, with JSON errors only when
// `--format` is exactly "json". The body checks the verb and collects the workspaces answer along
// with its diagnostics. It then prints the answer's listing as JSON or the whole answer as text.
void registerWorkspacesCommand(CLI::App& root) {
  auto options = std::make_shared<WorkspacesOptions>();
  CLI::App* command = root.add_subcommand("workspaces", "List registered Nimbrook workspaces.");
  command->add_option("verb", options->verb, "Accepted for convenience: list, ls.")->group("");
  command->add_option("--format", options->format, "Output format: table or json.")->type_name("<format>");
  command->callback([options] { Runtime::run(options->format == "json", [options] { runWorkspaces(*options); }); });
}

void runWorkspaces(const WorkspacesOptions& options) {
  VerbGuard::checkListCommand(options.verb, "workspaces");
  const records::WorkspacesAnswer answer =
      withDiagnostics([](records::Diagnostics& diagnostics) { return operations::workspaces(diagnostics); });
  if (options.format == "json") {
    // JSON encodes only `answer.listing` and adds a newline. The text path below prints the
    // renderer's output as is, with no newline added here.
    writeStandardOutput(records::encodeToString(answer.listing) + '\n', true);
    return;
  }
  writeStandardOutput(output::WorkspacesRenderer::renderText(answer), false);
}

}  // namespace nimbrook::commands
