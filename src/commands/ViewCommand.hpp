// SPDX-License-Identifier: MIT
#pragma once

#include "state/AgentCLIStoreWriter.hpp"
#include "state/CLIInvocationContext.hpp"

#include <string>

namespace CLI {
class App;
}

namespace nimbrook::commands {

/// Declares the command group `view` ("Work with a saved smart view.") with
/// its subcommands results, create and update, in that order. `view` alone
/// prints the group's help and exits 0.
void registerViewCommand(CLI::App& root);

/// The real query-language checks and saved-view lookup that the saved view
/// writer relies on: the rule and view validity checks of saved views and the
/// lookup by id or name.
state::AgentCLIStoreWriter::QueryServices storeWriterServices();

/// The root folder of `workspace` as the commands walk it: its registered
/// path, standardized.
std::string workspaceRootPath(const state::ManagedWorkspace& workspace);

}  // namespace nimbrook::commands
