// SPDX-License-Identifier: MIT
#include "operations/RequestInvocation.hpp"

#include "state/WorkspaceAccess.hpp"

namespace nimbrook::operations {

state::Invocation invocationOf(const std::optional<state::Invocation>& given,
                               const std::optional<std::string>& workspace) {
  // A context the front end already resolved wins, so `workspace` is read only when `given` is
  // empty.
  return given ? *given : state::WorkspaceAccess::resolve(workspace);
}

std::optional<std::string> parseCache(const state::Invocation& context, const state::ManagedWorkspace& workspace,
                                      bool noCache, bool ignoreNoCacheVariable) {
  // `noCache` takes precedence over `ignoreNoCacheVariable`: with both set there is no cache at
  // all.
  if (noCache) {
    return std::nullopt;
  }
  if (ignoreNoCacheVariable) {
    // Takes the workspace's cache file directly rather than through `cacheLocation`, so
    // NIMBROOK_NO_CACHE has no say here.
    return state::WorkspaceAccess::cacheFile(workspace.standardizedPath, context.persistenceBase);
  }
  return state::WorkspaceAccess::cacheLocation(context, workspace);
}

}  // namespace nimbrook::operations
