// SPDX-License-Identifier: MIT
#pragma once

#include "output/AgentCLIPayload.hpp"
#include "state/CLIInvocationContext.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace nimbrook::commands {

/// Arguments of `nimbrook workspaces [verb] [--format <format>]`.
struct WorkspacesOptions {
  /// Hidden positional; only "list" and "ls" are accepted.
  std::optional<std::string> verb;
  /// "json" prints the JSON document; every other value the text form.
  std::string format = "table";
};

/// The number of saved views of the workspace registered at `root`, read from
/// its state document in the data folder `base`; nothing when that document
/// cannot be read for any reason.
using ViewCountReader = std::function<std::optional<int64_t>(const std::string& base, const std::string& root)>;

/// Declares `workspaces` on the root command.
void registerWorkspacesCommand(CLI::App& root);

/// The command's body: checks the verb, resolves the context from the current
/// directory (no explicit workspace), lists the registry. Throws `AgentCLIError`.
void runWorkspaces(const WorkspacesOptions& options);

/// Saved views in the state document of the workspace `root`, hidden ones
/// included; nothing when the document cannot be read (missing, damaged,
/// another workspace's, unreadable).
std::optional<int64_t> savedViewCount(const std::string& base, const std::string& root);

/// One row per registered workspace, in registry order.
output::AgentCLIPayload::Workspaces workspacesPayload(const state::CLIInvocationContext& context,
                                                      const ViewCountReader& viewCount);

/// The text form: per row "name[ (N views)][  [active: source]]\n  root\n",
/// or "No registered workspaces. Add one in Nimbrook first.\n" without rows.
std::string workspacesText(const state::CLIInvocationContext& context,
                           const output::AgentCLIPayload::Workspaces& listing);

}  // namespace nimbrook::commands
