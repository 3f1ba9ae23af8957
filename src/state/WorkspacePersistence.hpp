// SPDX-License-Identifier: MIT
#pragma once

#include "state/ManagedWorkspaceCollection.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

/// Where the companion application keeps its data folder, and the registry
/// read. Failures are `WorkspacePersistenceError`; command code reads the
/// registry through `StoreAccess::readCollection` instead.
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

/// How a lower failure of a data-folder store (a file, JSON or decoding
/// error) becomes the store's typed error: a `WorkspacePersistenceError` of
/// kind `conflict` (exit status 6) carrying `message`.
[[noreturn]] void throwConflict(std::string_view message);

/// The conflict of a document that is there but cannot be read, in the one
/// wording every store uses: `reason` is the system's ("Permission denied"),
/// and the message points at the access to check.
[[noreturn]] void throwUnreadable(const std::string& path, std::string_view reason);

/// The conflict of a document read but not decoded: "Could not decode <document> at <path>: <detail>".
[[noreturn]] void throwUndecodable(std::string_view document, const std::string& path, std::string_view detail);

}  // namespace nimbrook::state::WorkspacePersistence
