// SPDX-License-Identifier: MIT
#pragma once

#include "commands/CommonOptions.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace nimbrook::commands {

/// Arguments of `nimbrook path`, in declaration order. It declares its own
/// `--workspace`, `--format` (default "md") and `--no-cache`.
struct PathOptions {
  std::string from;
  std::string to;
  /// `--edge-types`: one comma list of edge kinds.
  std::optional<std::string> edgeTypes;
  int64_t maxHops = 6;
  bool all = false;
  CommonOptions options{std::nullopt, "md", false};
};

/// Declares `path` on the root command.
void registerPathCommand(CLI::App& root);

/// Prints the shortest typed route(s) between two files. Not finding one is
/// no failure. Throws `state::CommandError`: usage (2) for an unknown
/// format, an unknown edge kind, `--max-hops` below 1, a path outside the
/// workspace or missing, and (after the search) table or paths; noWorkspace (3).
void runPath(const PathOptions& options);

}  // namespace nimbrook::commands
