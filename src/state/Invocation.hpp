// SPDX-License-Identifier: MIT
#pragma once

#include "state/ManagedWorkspace.hpp"
#include "state/ManagedWorkspaceCollection.hpp"
#include "state/WorkspaceResolutionSource.hpp"

#include <optional>
#include <string>

namespace nimbrook::state {

/// One invocation's resolution: which data folder, which registry, which
/// workspace. Built only by `InvocationResolver::resolve`; never changed.
struct Invocation {
  /// The working directory given to the resolver, standardized.
  std::string workingDirectory;
  /// The data folder in use, exactly as chosen (absolute, not standardized).
  std::string persistenceBase;
  /// The registry as read from the data folder.
  ManagedWorkspaceCollection collection;
  /// The chosen workspace; absent when nothing was chosen.
  std::optional<ManagedWorkspace> resolvedWorkspace;
  WorkspaceResolutionSource resolutionSource = WorkspaceResolutionSource::unresolved;

  /// The resolved workspace, for commands that read only the data folder
  /// (its saved views, its projects). Throws `CommandError` (noWorkspace,
  /// exit 3) with "The current directory is not inside a registered Nimbrook
  /// workspace. ..." when none was chosen.
  const ManagedWorkspace& requireRegisteredWorkspace() const;

  /// The resolved workspace, for commands and tools that read its folder:
  /// `requireRegisteredWorkspace`, then one open of the registered root.
  /// Throws `WorkspaceUnavailableError` (exit 3) when the root does not
  /// exist, is not a folder or cannot be opened for listing, so that a
  /// workspace whose folder is gone is never answered as an empty one, and
  /// before any cache is read or anything written.
  const ManagedWorkspace& requireWorkspace() const;
};

}  // namespace nimbrook::state
