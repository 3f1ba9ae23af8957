// SPDX-License-Identifier: MIT
#pragma once

#include "commands/WorkspaceSelection.hpp"

#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace nimbrook::commands {

/// Arguments of `nimbrook context-batch`, in declaration order.
struct ContextBatchOptions {
  WorkspaceSelection selection;
  std::string requestFile;
  std::optional<std::string> scopeFile;
};

/// Declares `context-batch` on the root command; its callback runs
/// `runContextBatch` in the runtime with JSON errors.
void registerContextBatchCommand(CLI::App& root);

/// The command's body: resolves the workspace, loads the request file, binds
/// the scope file when given, runs the batch and prints the document and a
/// line feed. Failures are thrown as `CommandError`.
void runContextBatch(const ContextBatchOptions& options);

}  // namespace nimbrook::commands
