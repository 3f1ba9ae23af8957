// SPDX-License-Identifier: MIT
#pragma once

#include "platform/FileStatus.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Writing files: atomic replacement, the leftovers of interrupted writes,
// folders made and files removed.
namespace nimbrook::platform {

struct AtomicWriteOptions {
  /// Permissions of a file that did not exist; a replaced file keeps its own.
  uint32_t newFilePermissions = 0600;
  /// Replace only a regular file, or take a name that is free: anything else
  /// found at the path (a device, FIFO, socket, folder or symbolic link) is
  /// refused and left as it was, also when it appears there while the new
  /// file is being written. For output files a user names.
  bool regularFileOnly = false;
};

/// Replaces the file at `path` with `bytes` atomically: a temporary file made
/// with mkstemp in the same folder, written, fsynced, given the mode, then
/// renamed over `path`. Readers see the old or the new file, never a mixture.
/// On failure the temporary file is removed and `path` is untouched. A
/// symbolic link at `path` is replaced by the file, never written through
/// (unless `regularFileOnly` refuses it). The path is only looked at (lstat),
/// never opened, so a FIFO there cannot block the write.
/// Temporary files that an earlier, killed write left behind (".<name>.XXXXXX",
/// older than a minute) are removed first.
FileResult<void> writeFileAtomically(const std::string& path, std::string_view bytes, AtomicWriteOptions options = {});
/// `writeFileAtomically` of the bytes `produce` hands, piece after piece, to
/// the `write` it is given (which answers false once writing failed): a
/// large file made as it is written is never held whole. When `produce`
/// answers false, the temporary file is removed, `path` is untouched and the
/// write fails with ECANCELED.
using AtomicWriter = std::function<bool(std::string_view bytes)>;
FileResult<void> writeFileAtomically(const std::string& path,
                                     const std::function<bool(const AtomicWriter& write)>& produce,
                                     AtomicWriteOptions options = {});
/// `writeFileAtomically` of the concatenation of `pieces`, written one after
/// the other without joining them first.
FileResult<void> writeFileAtomically(const std::string& path, const std::vector<std::string_view>& pieces,
                                     AtomicWriteOptions options = {});

/// How long a temporary file of an interrupted atomic write is left alone:
/// a writer still at work keeps touching its file.
inline constexpr std::chrono::seconds kStaleTemporaryAge{60};

/// Removes the leftovers of interrupted writes beside a file: regular files in
/// `folder` named `prefix` followed by the six characters mkstemp chooses,
/// last modified more than `kStaleTemporaryAge` ago. Links, folders and every
/// other name are left alone; failures are ignored. `writeFileAtomically`
/// calls it for its own temporary names.
void removeStaleTemporaryFiles(const std::string& folder, std::string_view prefix);

/// Creates the folder `path` and any missing parents with `permissions`
/// (existing folders are left as they are). Succeeds when it already exists
/// as a folder.
FileResult<void> createDirectories(const std::string& path, uint32_t permissions = 0700);

/// Removes the file (or empty folder) at `path`; a missing file is a success.
FileResult<void> removeFile(const std::string& path);

}  // namespace nimbrook::platform
