// SPDX-License-Identifier: MIT
#pragma once

#include "commands/WorkspaceSelection.hpp"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace nimbrook::commands {

/// Arguments of `nimbrook context`, in declaration order. Absent values stay
/// absent: the checks tell an option not given from any value.
struct ContextOptions {
  std::string path;
  WorkspaceSelection selection;
  std::optional<int64_t> startLine;
  std::optional<int64_t> startColumn;
  std::optional<int64_t> lines;
  std::optional<std::string> relations;
  std::vector<std::string> edgeTypes;
  std::optional<int64_t> relationLimit;
  std::optional<int64_t> maxChars;
  std::optional<int64_t> maxInputBytes;
  std::optional<int64_t> maxScanFiles;
  std::optional<int64_t> maxScanBytes;
  std::vector<std::string> dateFields;
  std::optional<std::string> textCursor;
  std::optional<std::string> relationsCursor;
  bool noCache = false;
  std::string format = "json";
  std::string presentation = "full";
};

/// Declares `context` on the root command; its callback runs `runContext`
/// in the command runtime.
void registerContextCommand(CLI::App& root);

/// The command's body: checks the options in order, resolves the workspace,
/// builds the request, runs the context read in the chosen presentation and
/// prints the body and a line feed on standard output. A failure is thrown
/// as a `Runtime::PresentedFailure`: the JSON error response on standard
/// output and one line "nimbrook context: <message> <action>" on standard
/// error, with the exit status 3 (workspace_not_resolved), 4
/// (outside_workspace, unsupported_file), 6 (source_changed) or 2 otherwise.
void runContext(const ContextOptions& options);

}  // namespace nimbrook::commands
