// SPDX-License-Identifier: MIT
#pragma once

#include "commands/CommonOptions.hpp"

#include <string>

namespace CLI {
class App;
}

namespace nimbrook::commands {

/// Arguments of `nimbrook lint`, in declaration order.
struct LintOptions {
  /// `--schema`: the YAML taxonomy schema file (required).
  std::string schema;
  CommonOptions options;
};

/// Declares `lint` on the root command.
void registerLintCommand(CLI::App& root);

/// Tests the workspace's documents against the schema and prints the
/// findings; with at least one finding the process ends with status 7 right
/// after printing them. Throws `state::CommandError`: usage (2) for an
/// unknown format or a schema file that is missing or unreadable (checked
/// before the workspace), noWorkspace (3).
void runLint(const LintOptions& options);

}  // namespace nimbrook::commands
