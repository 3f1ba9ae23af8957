// SPDX-License-Identifier: MIT
#include "state/WorkspaceAccess.hpp"

#include "platform/Paths.hpp"
#include "state/InvocationResolver.hpp"
#include "state/WorkspaceKey.hpp"

namespace nimbrook::state::WorkspaceAccess {

Invocation resolve(const std::optional<std::string>& workspace) {
  return InvocationResolver::resolve(platform::currentDirectory(), workspace, std::nullopt, platform::homeDirectory(),
                                     processEnvironment());
}

bool noCacheEnabled(const ProcessEnvironment& environment) {
  const auto found = environment.find("NIMBROOK_NO_CACHE");
  return found != environment.end() && found->second == "1";
}

std::optional<std::string> cacheLocation(const Invocation& context, const ManagedWorkspace& workspace,
                                         const ProcessEnvironment& environment) {
  if (noCacheEnabled(environment)) {
    return std::nullopt;
  }
  return cacheFile(workspace.standardizedPath, context.persistenceBase);
}

std::string cacheFile(std::string_view workspaceRoot, std::string_view base) {
  const std::string key = workspaceKey(platform::standardizedPath(workspaceRoot));
  return platform::joinPath(platform::joinPath(base, "cli-cache"), key + ".json");
}

std::string rootPath(const ManagedWorkspace& workspace) {
  return platform::standardizedPath(workspace.standardizedPath);
}

}  // namespace nimbrook::state::WorkspaceAccess
