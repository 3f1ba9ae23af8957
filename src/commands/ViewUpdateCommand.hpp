// SPDX-License-Identifier: MIT
#pragma once

#include "commands/CommonOptions.hpp"
#include "state/SmartView.hpp"

#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace nimbrook::commands {

/// Arguments of `nimbrook view update <name-or-id>`, in declaration order.
/// Every option is a patch; an absent one leaves that property as it was.
struct ViewUpdateOptions {
  /// The view, by id or name.
  std::string nameOrID;
  /// `--name`: a new name.
  std::optional<std::string> name;
  /// `--where`, repeatable: rules that replace the view's filter (with all).
  std::vector<std::string> whereRules;
  /// `--and`, repeatable: rules added around the existing filter (with all).
  std::vector<std::string> andRules;
  /// `--exclude-folder`, repeatable: literal workspace-relative folders to leave out.
  std::vector<std::string> excludeFolders;
  /// `--layout`.
  std::optional<std::string> layout;
  /// `--sort`.
  std::optional<std::string> sort;
  /// `--workspace`, `--format`, `--no-cache`.
  CommonOptions options;
};

/// Declares `update` on the `view` group; its callback runs `runViewUpdate`
/// inside the runtime (JSON errors when `--format` is exactly "json").
void registerViewUpdateCommand(CLI::App& viewGroup);

/// The command's body: requires at least one change, resolves the workspace,
/// parses `--and`, `--exclude-folder`, `--layout`, `--where` and `--sort` in
/// that order (walking the workspace, without the parse cache, only when a
/// rule is given), and patches the view through the saved view writer. Prints
/// the one-line receipt when `--format` is exactly "json", else one
/// confirmation line. Throws `state::AgentCLIError`: usage (2) for nothing to
/// change, bad folders, layouts, rules and sorts and an empty replacement;
/// noWorkspace (3); notFound (4) for unknown fields, a missing state document,
/// an unknown or ambiguous view, a taken name or invalid filters;
/// storeConflict (6) for lock, read and commit failures.
void runViewUpdate(const ViewUpdateOptions& options);

/// The receipt of `view update`: {"schema":"nimbrook.cli/v1","updated":<the
/// view's stored form>} on one line, keys in that order (not sorted), "/"
/// written as "\/". Throws `std::runtime_error` when the view holds a number
/// JSON cannot carry.
std::string updateReceipt(const state::SmartView& view);

}  // namespace nimbrook::commands
