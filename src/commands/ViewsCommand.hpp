// SPDX-License-Identifier: MIT
#pragma once

#include "commands/CommonOptions.hpp"

#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace nimbrook::commands {

/// Arguments of `nimbrook views [verb]`.
struct ViewsOptions {
  /// Hidden positional; only "list" and "ls" are accepted.
  std::optional<std::string> verb;
  /// `--workspace`, `--format`, `--no-cache` (the cache is never used here).
  CommonOptions options;
};

/// Declares `views` on the root command; its callback runs `runViews` inside
/// the runtime (JSON errors when `--format` is exactly "json").
void registerViewsCommand(CLI::App& root);

/// The command's body: checks the verb, resolves the workspace, reads its
/// state document and prints the visible saved views: the JSON listing when
/// `--format` is exactly "json", the text listing for any other value (the
/// format is not validated). Throws `state::CommandError`: usage (2) for a
/// verb other than list or ls, noWorkspace (3), the state read's failures
/// (4 when the workspace has no state document yet, else 6).
void runViews(const ViewsOptions& options);

}  // namespace nimbrook::commands
