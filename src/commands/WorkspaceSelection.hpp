// SPDX-License-Identifier: MIT
#pragma once

#include "state/ProcessEnvironment.hpp"

#include <optional>
#include <string>

namespace CLI {
class App;
}  // namespace CLI

namespace nimbrook::state {
struct Invocation;
}  // namespace nimbrook::state

namespace nimbrook::commands {

/// `--workspace` and `--workspace-id` of the reading commands (scope,
/// search, context, context-batch, units): the registered workspace to work
/// in, named by its root or by its ID; neither means the one holding the
/// current folder.
struct WorkspaceSelection {
  std::optional<std::string> workspace;
  std::optional<std::string> workspaceID;

  /// `InvocationResolver::resolve` of this selection; throws as that does.
  state::Invocation resolve(const std::string& workingDirectory, const std::string& homeDirectory,
                            const state::ProcessEnvironment& environment) const;
  /// The same from the process's current folder, home folder and environment.
  state::Invocation resolve() const;
};

/// The help of `--workspace` where it names a registered workspace.
inline constexpr const char* kRegisteredWorkspaceHelp = "Registered workspace / Espacio registrado.";

/// Declares `--workspace` (helped by `workspaceHelp`) and then
/// `--workspace-id` on `command`, bound to `selection`, which must outlive
/// parsing.
void addWorkspaceSelection(CLI::App& command, WorkspaceSelection& selection,
                           const std::string& workspaceHelp = kRegisteredWorkspaceHelp);

}  // namespace nimbrook::commands
