// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace nimbrook::commands {

/// Arguments of `nimbrook units`, in declaration order; the integer options
/// always carry a value.
struct SourceUnitsOptions {
  std::string path;
  std::optional<std::string> workspace;
  std::optional<std::string> workspaceID;
  std::optional<std::string> contains;
  int64_t headingLevel = 2;
  std::string segmentation = "headings";
  std::optional<std::string> afterDate;
  std::optional<std::string> beforeDate;
  int64_t startLine = 1;
  std::optional<std::string> expectedRevision;
  int64_t maxScanBytes = 33554432;
  int64_t maxUnits = 20;
  int64_t maxUnitChars = 4000;
  int64_t maxChars = 100000;
};

/// Declares `units` on the root command; its callback runs `runSourceUnits`
/// in the runtime with JSON errors.
void registerSourceUnitsCommand(CLI::App& root);

/// The command's body: resolves the workspace, builds the units request from
/// every option, runs the units read and prints the document and a line
/// feed. Failures are thrown as `AgentCLIError`.
void runSourceUnits(const SourceUnitsOptions& options);

}  // namespace nimbrook::commands
