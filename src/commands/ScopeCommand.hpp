// SPDX-License-Identifier: MIT
#pragma once

#include "commands/WorkspaceSelection.hpp"
#include "scope/CaptureOperation.hpp"
#include "state/ProcessEnvironment.hpp"

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace nimbrook::commands {

/// Arguments of `nimbrook scope`, in declaration order.
struct ScopeOptions {
  WorkspaceSelection selection;
  std::optional<std::string> view;
  std::optional<std::string> projectID;
  std::vector<std::string> files;
  std::vector<std::string> whereRules;
  /// `--max-files` to `--max-chars`, checked by the capture.
  scope::CaptureOperation::Limits limits;
};

/// Declares `scope` on the root command; its callback runs `runScope` inside
/// the runtime with JSON errors always on (the command prints only JSON).
void registerScopeCommand(CLI::App& root);

/// The command's body: resolves the workspace, captures the manifest with the
/// options unchanged and writes its canonical encoding and one line feed to
/// `out` in one write. Throws `state::CommandError` from the resolver or the
/// capture; nothing is written before the manifest is complete.
void runScope(const ScopeOptions& options, std::ostream& out, const state::ProcessEnvironment& environment,
              const std::string& workingDirectory, const std::string& homeDirectory);

}  // namespace nimbrook::commands
