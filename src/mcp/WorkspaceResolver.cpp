// SPDX-License-Identifier: MIT
#include "mcp/WorkspaceResolver.hpp"

#include "state/CommandError.hpp"
#include "state/InvocationResolver.hpp"
#include "state/WorkspaceStateStore.hpp"

namespace nimbrook::mcp {

namespace {

using state::CommandError;
using state::ExitCode;

// The registered roots (or ids) joined for a failure message, or "none".
std::string registeredList(const state::Invocation& launch, bool ids) {
  std::string list;
  for (const state::ManagedWorkspace& workspace : launch.collection.workspaces) {
    // The separator goes only before the second and later entries; roots /a and /b give "/a, /b".
    list += list.empty() ? "" : ", ";
    list += ids ? workspace.id.rawValue : workspace.standardizedPath;
  }
  // An empty collection reads as "none" in the message.
  return list.empty() ? "none" : list;
}

}  // namespace

// m_launchContext is computed by resolve, which reads m_environment, m_workingDirectory and
// m_homeDirectory.
WorkspaceResolver::WorkspaceResolver(const std::optional<std::string>& explicitWorkspacePath,
                                     state::ProcessEnvironment environment, std::string workingDirectory,
                                     std::string homeDirectory)
    : m_environment(std::move(environment)), m_workingDirectory(std::move(workingDirectory)),
      m_homeDirectory(std::move(homeDirectory)), m_launchContext(resolve(explicitWorkspacePath, std::nullopt)) {
  const auto variable = m_environment.find("NIMBROOK_WORKSPACE");
  // An empty NIMBROOK_WORKSPACE counts as not set.
  const bool variableSelects = variable != m_environment.end() && !variable->second.empty();
  // The single registered workspace becomes the default only when nothing else chose one; with two
  // registered workspaces there is no default and the launch context stays unresolved.
  if (!explicitWorkspacePath && !variableSelects && !m_launchContext.resolvedWorkspace &&
      m_launchContext.collection.workspaces.size() == 1) {
    m_launchContext = resolve(m_launchContext.collection.workspaces.front().standardizedPath, std::nullopt);
  }
}

state::Invocation WorkspaceResolver::resolve(const std::optional<std::string>& path,
                                             const std::optional<std::string>& id) const {
  // Each resolution uses the directories and environment captured at construction, never the
  // process's current ones.
  return state::InvocationResolver::resolve(m_workingDirectory, path, id, m_homeDirectory, m_environment);
}

state::Invocation WorkspaceResolver::context(const std::optional<std::string>& workspacePath,
                                             const std::optional<std::string>& workspaceID) const {
  // Both selectors together are refused even when the path is an empty string.
  if (workspacePath && workspaceID) {
    throw CommandError(ExitCode::usage, "Select a workspace with either workspace or workspace_id, not both.");
  }
  // An empty path counts as absent, so workspace "" falls back to workspace_id or the launch
  // context.
  const bool byPath = workspacePath && !workspacePath->empty();
  if (!byPath && !workspaceID) {
    // With no selector, every call gets a copy of the launch context, including its own fallback
    // choice.
    return m_launchContext;
  }
  try {
    return byPath ? resolve(workspacePath, std::nullopt) : resolve(std::nullopt, workspaceID);
  } catch (const CommandError& error) {
    // Only noWorkspace failures are rewritten; any other error is rethrown unchanged.
    if (error.code != ExitCode::noWorkspace) {
      throw;
    }
    // The hint lists roots for a path selector and ids for workspace_id, taken from the launch
    // collection, for example "… Registered workspaces: /a, /b."
    throw CommandError(ExitCode::noWorkspace,
                       error.message + (byPath ? " Registered workspaces: " : " Registered workspace IDs: ") +
                           registeredList(m_launchContext, !byPath) + ".");
  }
}

std::vector<WorkspaceRow> WorkspaceResolver::registeredWorkspaceRows() const {
  std::vector<WorkspaceRow> rows;
  for (const state::ManagedWorkspace& workspace : m_launchContext.collection.workspaces) {
    std::optional<int64_t> viewCount;
    try {
      // Each call reads every workspace's stored state afresh and counts its saved views.
      viewCount = static_cast<int64_t>(
          state::StoreAccess::readState(m_launchContext.persistenceBase, workspace.standardizedPath).savedViews.size());
    } catch (const std::exception&) {
      // A workspace whose state cannot be read is still listed.
    }
    // viewCount stays empty when the state could not be read, so the row is kept without a count.
    rows.push_back(WorkspaceRow{workspace.displayName, workspace.standardizedPath, viewCount});
  }
  return rows;
}

}  // namespace nimbrook::mcp
