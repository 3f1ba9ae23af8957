// SPDX-License-Identifier: MIT
#pragma once

#include "mcp/SelectionCache.hpp"
#include "scope/ScopeManifest.hpp"
#include "state/Invocation.hpp"
#include "state/ProcessEnvironment.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nimbrook::mcp {

/// One registered workspace as the list-workspaces tool shows it.
struct WorkspaceRow {
  std::string name;
  std::string root;
  /// Saved views in its state document; nothing when that cannot be read.
  std::optional<int64_t> viewCount;
};

/// Which workspace, data folder and registry each tool call works on. The
/// launch context is resolved once, as a command resolves it (explicit path,
/// NIMBROOK_WORKSPACE, current directory), falling back to the only
/// registered workspace when nothing else selects one. A call naming a
/// workspace path or id is resolved afresh; one naming neither gets the
/// launch context. Never changes after creation, apart from the run's
/// selection cache, which guards itself.
class WorkspaceResolver {
 public:
  /// Throws what the launch resolution throws (`CommandError`).
  WorkspaceResolver(const std::optional<std::string>& explicitWorkspacePath, state::ProcessEnvironment environment,
                    std::string workingDirectory, std::string homeDirectory);

  /// The context of one call: both `workspacePath` and `workspaceID` present
  /// (even empty) is a usage error; a non-empty path or any id is resolved
  /// afresh; otherwise the launch context. A path or id that does not
  /// resolve fails with noWorkspace and the registered roots (or ids) of the
  /// launch registry appended.
  state::Invocation context(const std::optional<std::string>& workspacePath,
                            const std::optional<std::string>& workspaceID) const;

  /// One row per workspace of the launch registry, in registry order, with
  /// the view count read now.
  std::vector<WorkspaceRow> registeredWorkspaceRows() const;

  const state::Invocation& launchContext() const { return m_launchContext; }

  /// The server process's environment, as given at creation.
  const state::ProcessEnvironment& environment() const { return m_environment; }

  /// The scope manifests captured during this server run (16 entries,
  /// 16 MiB), for the tools that take a `scope_id`.
  SelectionCache<scope::ScopeManifest>& selections() const { return m_selections; }

 private:
  state::Invocation resolve(const std::optional<std::string>& path, const std::optional<std::string>& id) const;

  state::ProcessEnvironment m_environment;
  std::string m_workingDirectory;
  std::string m_homeDirectory;
  state::Invocation m_launchContext;
  mutable SelectionCache<scope::ScopeManifest> m_selections{16, 16 * 1024 * 1024};
};

}  // namespace nimbrook::mcp
