// SPDX-License-Identifier: MIT
#pragma once

#include "state/ManagedWorkspaceCollection.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

/// Where the companion application keeps its data folder, and the registry
/// read. Failures are `WorkspacePersistenceError`; command code reads the
/// registry through `AgentCLIPersistence::readCollection` instead.
namespace nimbrook::state::WorkspacePersistence {

/// The companion application's bundle identifier, part of its sandbox path.
inline constexpr std::string_view kBundleIdentifier = "com.nimbrook.app";

/// The two candidate data folders under `homeDirectory`, in the order they are
/// tried: the sandbox container
/// ("Library/Containers/<bundle id>/Data/Library/Application Support/Tavik"),
/// then "Library/Application Support/Tavik". Touches no file.
std::vector<std::string> candidateBases(const std::string& homeDirectory);

/// The largest document of the data folder that is read (the registry, a
/// workspace state document, a projects store and its companions): anything
/// larger is refused as unreadable rather than read into memory.
inline constexpr std::size_t kMaxDocumentBytes = std::size_t{64} << 20;

/// `base` + "/multi-workspace/workspaces.json".
std::string registryPath(const std::string& base);

/// Reads and decodes the registry of the data folder `base` in one read of
/// the whole file. Entries keep their stored order. Throws
/// `WorkspacePersistenceError`: kind `missing` when the file (or a folder on
/// the way) does not exist, `conflict` for any other read failure or for
/// content that is not a valid registry.
ManagedWorkspaceCollection readCollection(const std::string& base);

}  // namespace nimbrook::state::WorkspacePersistence
