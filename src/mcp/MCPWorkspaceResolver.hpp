// SPDX-License-Identifier: MIT
#pragma once

#include "state/CLIInvocationContext.hpp"
#include "state/ProcessEnvironment.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nimbrook::mcp {

/// One registered workspace as the list-workspaces tool shows it.
struct MCPWorkspaceRow {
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
/// launch context. Never changes after creation.
class MCPWorkspaceResolver {
 public:
  /// Throws what the launch resolution throws (`AgentCLIError`).
  MCPWorkspaceResolver(const std::optional<std::string>& explicitWorkspacePath, state::ProcessEnvironment environment,
                       std::string workingDirectory, std::string homeDirectory);

  /// The context of one call: both `workspacePath` and `workspaceID` present
  /// (even empty) is a usage error; a non-empty path or any id is resolved
  /// afresh; otherwise the launch context. A path or id that does not
  /// resolve fails with noWorkspace and the registered roots (or ids) of the
  /// launch registry appended.
  state::CLIInvocationContext context(const std::optional<std::string>& workspacePath,
                                      const std::optional<std::string>& workspaceID) const;

  /// One row per workspace of the launch registry, in registry order, with
  /// the view count read now.
  std::vector<MCPWorkspaceRow> registeredWorkspaceRows() const;

  const state::CLIInvocationContext& launchContext() const { return m_launchContext; }

 private:
  state::CLIInvocationContext resolve(const std::optional<std::string>& path,
                                      const std::optional<std::string>& id) const;

  state::ProcessEnvironment m_environment;
  std::string m_workingDirectory;
  std::string m_homeDirectory;
  state::CLIInvocationContext m_launchContext;
};

}  // namespace nimbrook::mcp
