// SPDX-License-Identifier: MIT
#pragma once

#include "commands/CommonOptions.hpp"

#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace nimbrook::commands {

/// Arguments of `nimbrook view create <name>`, in declaration order.
struct ViewCreateOptions {
  /// The new view's name, as typed.
  std::string name;
  /// `--where`, repeatable: "<field> <op> [value]" rules.
  std::vector<std::string> whereRules;
  /// `--any`: the rules combine with any.
  bool anyCombination = false;
  /// `--all`: the default, stated.
  bool allCombination = false;
  /// `--layout`: rows, cards, grouped, dense or kanban.
  std::string layout = "rows";
  /// `--group-by`: the view's group key.
  std::optional<std::string> groupBy;
  /// `--sort`: "updated|name|path[:asc|desc]".
  std::string sort = "updated:desc";
  /// `--icon`: the view's emoji.
  std::optional<std::string> icon;
  /// `--pin`: also pin the view in the sidebar.
  bool pin = false;
  /// `--workspace`, `--format`, `--no-cache`.
  CommonOptions options;
};

/// Declares `create` on the `view` group; its callback runs `runViewCreate`
/// inside the runtime (JSON errors when `--format` is exactly "json").
void registerViewCreateCommand(CLI::App& viewGroup);

/// The command's body: checks `--any`/`--all` and the layout, resolves the
/// workspace, parses the rules and the sort against the live field catalogue,
/// and saves the view through the saved view writer. Prints the
/// `CreateResult` when `--format` is exactly "json", else one confirmation
/// line. Throws `state::AgentCLIError`: usage (2) for refused flags, layouts,
/// rules and sorts and the writer's name and rule checks; noWorkspace (3);
/// notFound (4) for unknown fields, a missing state document, a taken name or
/// an invalid rule; storeConflict (6) for lock, read and commit failures.
void runViewCreate(const ViewCreateOptions& options);

}  // namespace nimbrook::commands
