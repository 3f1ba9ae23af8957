// SPDX-License-Identifier: MIT
#include "commands/ViewCommand.hpp"

#include "commands/AgentCLIRuntime.hpp"
#include "commands/ViewCreateCommand.hpp"
#include "commands/ViewResultsCommand.hpp"
#include "commands/ViewUpdateCommand.hpp"
#include "platform/Files.hpp"
#include "query/SmartViewStore.hpp"
#include "state/AgentCLIQueryEngine.hpp"

#include <CLI/CLI.hpp>

#include <iostream>

namespace nimbrook::commands {

void registerViewCommand(CLI::App& root) {
  CLI::App* group = root.add_subcommand("view", "Work with a saved smart view.");
  group->require_subcommand(0, 1);
  registerViewResultsCommand(*group);
  registerViewCreateCommand(*group);
  registerViewUpdateCommand(*group);
  // Each subcommand ends the process in its own callback, so this runs only
  // for `view` alone: a group without a default subcommand shows its help.
  group->callback([group, rootName = root.get_name()] {
    AgentCLIRuntime::run(false, [&] { std::cout << group->help(rootName); });
  });
}

state::AgentCLIStoreWriter::QueryServices storeWriterServices() {
  return state::AgentCLIStoreWriter::QueryServices{
      [](const state::FilterRule& rule) { return query::SmartViewStore::isValid(rule); },
      [](const state::SmartView& view) { return query::SmartViewStore::isValid(view); },
      [](const std::string& nameOrID, const state::WorkspaceV2State& workspaceState) {
        return state::AgentCLIQueryEngine::resolveView(nameOrID, workspaceState);
      }};
}

std::string workspaceRootPath(const state::ManagedWorkspace& workspace) {
  return platform::standardizedPath(workspace.standardizedPath);
}

}  // namespace nimbrook::commands
