// SPDX-License-Identifier: MIT
#include "mcp/MCPToolSupport.hpp"

#include "mcp/MCPArguments.hpp"
#include "metadata/AgentCLISnapshotCache.hpp"
#include "platform/Files.hpp"

namespace nimbrook::mcp::MCPToolSupport {

// Returns the workspace only when the member exists and is a JSON string. A missing member or one
// of another type yields nullopt here instead of reaching MCPArguments::string, so a wrongly typed
// workspace is ignored rather than rejected.
std::optional<std::string> workspaceArgument(const MCPJSONValue& arguments) {
  const MCPJSONValue* value = arguments.find("workspace");
  if (value == nullptr || !value->isString()) {
    return std::nullopt;
  }
  return MCPArguments::string(value, "workspace", MCPArguments::Requirement::optional);
}

MCPJSONValue workspaceObject(const state::ManagedWorkspace& workspace) {
  return MCPJSONValue(MCPJSONValue::Object{{"name", workspace.displayName}, {"root", workspace.standardizedPath}});
}

// Re-applies platform::standardizedPath to the already standardized path, so callers get the
// platform's normalized form of the root.
std::string workspaceRoot(const state::ManagedWorkspace& workspace) {
  return platform::standardizedPath(workspace.standardizedPath);
}

// The snapshot cache location depends on both the workspace root and the invocation's
// persistenceBase, so the same root can map to different cache files.
std::string parseCacheFile(const state::CLIInvocationContext& context, const std::string& root) {
  return metadata::AgentCLISnapshotCache::cacheURL(root, context.persistenceBase);
}

}  // namespace nimbrook::mcp::MCPToolSupport
