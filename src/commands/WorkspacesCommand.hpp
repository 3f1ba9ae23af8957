// SPDX-License-Identifier: MIT
#pragma once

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

/// Declares `workspaces` on the root command.
void registerWorkspacesCommand(CLI::App& root);

/// The command's body: checks the verb, then prints `operations::workspaces`
/// as JSON (`--format json`) or text. Throws `CommandError`.
void runWorkspaces(const WorkspacesOptions& options);

}  // namespace nimbrook::commands
