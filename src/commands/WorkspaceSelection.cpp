// SPDX-License-Identifier: MIT
#include "commands/WorkspaceSelection.hpp"

#include "platform/Paths.hpp"
#include "state/InvocationResolver.hpp"

#include <CLI/CLI.hpp>

namespace nimbrook::commands {

// Turns the `--workspace` and `--workspace-id` values into a resolved invocation by handing them
// to `InvocationResolver`, together with a working folder, a home folder and an environment. The
// no-argument overload takes those three from the running process, and `addWorkspaceSelection`
// binds both flags to a selection on a command.
state::Invocation WorkspaceSelection::resolve(const std::string& workingDirectory, const std::string& homeDirectory,
                                              const state::ProcessEnvironment& environment) const {
  return state::InvocationResolver::resolve(workingDirectory, workspace, workspaceID, homeDirectory, environment);
}

state::Invocation WorkspaceSelection::resolve() const {
  return resolve(platform::currentDirectory(), platform::homeDirectory(), state::processEnvironment());
}

void addWorkspaceSelection(CLI::App& command, WorkspaceSelection& selection, const std::string& workspaceHelp) {
  command.add_option("--workspace", selection.workspace, workspaceHelp);
  command.add_option("--workspace-id", selection.workspaceID, "Registered workspace ID / ID del espacio registrado.");
}

}  // namespace nimbrook::commands
