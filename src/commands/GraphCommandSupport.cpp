// SPDX-License-Identifier: MIT
#include "commands/GraphCommandSupport.hpp"

#include "commands/Runtime.hpp"
#include "graph/DocumentGraph.hpp"
#include "metadata/LiveSnapshot.hpp"
#include "state/WorkspaceAccess.hpp"

namespace nimbrook::commands::GraphCommandSupport {

// The invocation is resolved first, and `requireWorkspace` throws when none was found, so `root`
// and `cache` are filled only for a registered workspace. With `noCache` the cache location is
// never looked up and `cache` stays empty.
ResolvedWorkspace resolve(const std::optional<std::string>& workspace, bool noCache) {
  ResolvedWorkspace resolved{state::WorkspaceAccess::resolve(workspace), {}, std::nullopt};
  const state::ManagedWorkspace& registered = resolved.context.requireWorkspace();
  resolved.root = state::WorkspaceAccess::rootPath(registered);
  if (!noCache) {
    resolved.cache = state::WorkspaceAccess::cacheLocation(resolved.context, registered);
  }
  return resolved;
}

// Starts from the default content and switches off only entry links and the link graph, so
// everything else the default decodes stays on.
metadata::LiveSnapshot::SnapshotContent typedLinksOnly() {
  metadata::LiveSnapshot::SnapshotContent content;
  content.outboundLinks = false;
  content.linkGraph = false;
  return content;
}

// `keepUntilExit` holds the snapshot for the rest of the command, which is what keeps the returned
// reference valid after this function returns.
const metadata::MetadataIndexQuerySnapshot& frontmatterSnapshot(const ResolvedWorkspace& resolved) {
  return Runtime::keepUntilExit(metadata::LiveSnapshot::liveSnapshot(
      resolved.root, resolved.cache, platform::Date::now(), std::nullopt, typedLinksOnly()));
}

// Only text that starts with '/' is treated as an absolute path and handed to `relativePath`
// against the root's text form. Anything else, such as "notes/a.md" or a bare title, is returned
// unchanged.
std::string shownTarget(const std::string& target, const std::string& root) {
  if (!target.starts_with('/')) {
    return target;
  }
  return graph::DocumentGraph::relativePath(target, graph::DocumentGraph::rootText(root));
}

}  // namespace nimbrook::commands::GraphCommandSupport
