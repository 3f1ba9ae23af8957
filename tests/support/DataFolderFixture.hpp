// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

namespace nimbrook::testing {

/// One workspace to register in a test registry.
struct RegisteredWorkspace {
  /// The registered root ("standardizedPath"), normally an absolute path.
  std::string root;
  /// "displayName"; empty means the last component of `root`.
  std::string displayName;
  /// "id"; empty means a fixed UUID-shaped text numbered by position
  /// ("00000000-0000-4000-8000-000000000001" for the first entry).
  std::string id;
};

/// The JSON text of a complete, valid registry document registering
/// `workspaces` in order (every required key present, dates as seconds since
/// 2001, bookmark as base64).
std::string registryJson(const std::vector<RegisteredWorkspace>& workspaces);

/// Writes `dataFolder`/multi-workspace/workspaces.json registering `workspaces`
/// (creating folders as needed) and returns the file's path. Throws
/// std::runtime_error when the file cannot be written.
std::string writeRegistry(const std::string& dataFolder, const std::vector<RegisteredWorkspace>& workspaces);

/// Shorthand: registers each of `roots` with the default name and id.
std::string writeRegistry(const std::string& dataFolder, const std::vector<std::string>& roots);

/// Writes `content` as the registry file of `dataFolder` (for damaged
/// registries) and returns the file's path.
std::string writeRegistryText(const std::string& dataFolder, const std::string& content);

/// `dataFolder`/workspaces/<SHA-256 of `root`>/workspace.json: where the state
/// document of the workspace registered at `root` lives.
std::string workspaceStatePath(const std::string& dataFolder, const std::string& root);

/// Writes `content` as the state document of the workspace registered at
/// `root` (creating folders) and returns the file's path.
std::string writeWorkspaceState(const std::string& dataFolder, const std::string& root, const std::string& content);

/// Puts a file where each cache folder of `dataFolder` would be ("cli-cache",
/// "cli-search-cache"), so that no run with this data folder reads or writes
/// a cache: the way to ask the MCP server, which has no switch for every tool,
/// what it answers without one. Throws std::runtime_error on failure.
void blockCaches(const std::string& dataFolder);

/// A minimal valid state document (schema version 4) for `root` holding saved
/// views with the given names (ids "view-1", "view-2", ...).
std::string workspaceStateJson(const std::string& root, const std::vector<std::string>& viewNames);

}  // namespace nimbrook::testing
