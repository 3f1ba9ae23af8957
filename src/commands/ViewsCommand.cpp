// SPDX-License-Identifier: MIT
#include "commands/ViewsCommand.hpp"

#include "commands/AgentCLIRuntime.hpp"
#include "commands/AgentCLIVerbGuard.hpp"
#include "commands/CommandLineSupport.hpp"
#include "output/AgentCLIViewsRenderer.hpp"
#include "state/AgentCLIPersistence.hpp"
#include "state/WorkspaceStateStore.hpp"

#include <CLI/CLI.hpp>

#include <memory>

namespace nimbrook::commands {

namespace payload = nimbrook::output::AgentCLIPayload;

void registerViewsCommand(CLI::App& root) {
  auto options = std::make_shared<ViewsOptions>();
  CLI::App* command = root.add_subcommand("views", "List saved smart views in the current workspace.");
  command->add_option("verb", options->verb, "Accepted for convenience: list, ls.")->group("");
  options->options.addTo(*command);
  command->callback([options] {
    AgentCLIRuntime::run(options->options.jsonErrors(), [options] { runViews(*options); });
  });
}

void runViews(const ViewsOptions& options) {
  AgentCLIVerbGuard::checkListCommand(options.verb, "views");
  const state::CLIInvocationContext context = AgentCLIRuntime::context(options.options);
  const state::ManagedWorkspace& workspace = context.requireWorkspace();
  const state::WorkspaceV2State workspaceState =
      state::AgentCLIPersistence::readState(context.persistenceBase, workspace.standardizedPath);

  const payload::Views listing = output::AgentCLIViewsRenderer::listing(
      payload::WorkspaceRef{workspace.displayName, workspace.standardizedPath}, workspaceState.savedViews);
  const bool json = options.options.jsonErrors();
  writeStandardOutput(
      (json ? payload::encodeToString(listing) : output::AgentCLIViewsRenderer::renderText(listing)) + '\n', json);
}

}  // namespace nimbrook::commands
