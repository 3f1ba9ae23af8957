// SPDX-License-Identifier: MIT
#pragma once

#include "metadata/LiveSnapshot.hpp"
#include "metadata/MetadataIndexQuerySnapshot.hpp"
#include "state/Invocation.hpp"

#include <optional>
#include <string>

namespace CLI {
class App;
}

/// What the graph, path, refs and lint commands share: the workspace they
/// read and where its parse cache lives.
namespace nimbrook::commands::GraphCommandSupport {

struct ResolvedWorkspace {
  state::Invocation context;
  /// The registered root, standardized.
  std::string root;
  /// The parse-cache file; nothing with `--no-cache` or NIMBROOK_NO_CACHE=1.
  std::optional<std::string> cache;

  /// The workspace `resolve` found with its folder there.
  const state::ManagedWorkspace& workspace() const { return context.requireRegisteredWorkspace(); }
};

/// Resolves the workspace of this invocation (`workspace` is the
/// `--workspace` value). Throws `state::CommandError`: noWorkspace (3) when
/// none is resolved, and the resolver's own failures.
ResolvedWorkspace resolve(const std::optional<std::string>& workspace, bool noCache);

/// Snapshot content for readers of frontmatter and typed links only: no
/// entry links (left undecoded), no link graph.
metadata::LiveSnapshot::SnapshotContent typedLinksOnly();

/// The live snapshot of the workspace with frontmatter only (links are not
/// decoded), kept until the command ends.
const metadata::MetadataIndexQuerySnapshot& frontmatterSnapshot(const ResolvedWorkspace& resolved);

/// `target` as the user should see it: an absolute path under `root` made
/// workspace-relative, any other text unchanged.
std::string shownTarget(const std::string& target, const std::string& root);

}  // namespace nimbrook::commands::GraphCommandSupport
