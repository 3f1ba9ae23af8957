// SPDX-License-Identifier: MIT
#pragma once

namespace nimbrook::state {

/// How an invocation's workspace was chosen.
enum class WorkspaceResolutionSource {
  /// By an explicit path (`--workspace`) or an explicit workspace ID.
  flag,
  /// By NIMBROOK_WORKSPACE.
  environment,
  /// The deepest registered workspace containing the working directory.
  workingDirectory,
  /// Nothing was chosen.
  unresolved,
};

}  // namespace nimbrook::state
