// SPDX-License-Identifier: MIT
#pragma once

#include "platform/FileStatus.hpp"

#include <string>
#include <string_view>

// Opening files beneath a folder without ever leaving it or following a
// link below it.
namespace nimbrook::platform {

/// How `openConfined` resolves the path.
enum class ConfinedOpenMethod {
  /// openat2 where the kernel has it, else component by component.
  automatic,
  /// Always component by component (what older kernels get; for tests).
  componentByComponent,
};

/// Opens `relativePath` beneath the folder `root` for reading, refusing to
/// leave the root and to follow any symbolic link below it (the root itself
/// may be reached through links). `relativePath` must be non-empty, not start
/// with "/", contain no NUL, and have no empty, "." or ".." component.
/// Fails with code EINVAL for such a path, ELOOP when a component is a
/// symbolic link, ENOENT when something is missing, EISDIR or EINVAL ("not a
/// regular file") when the target is not a regular file. Uses openat2
/// (RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) when the kernel has it, else opens
/// one component at a time with O_NOFOLLOW.
FileResult<ConfinedFile> openConfined(const std::string& root, std::string_view relativePath,
                                      ConfinedOpenMethod method = ConfinedOpenMethod::automatic);

/// A folder held open for opening many files beneath it: `openConfined` on a
/// `ConfinedRoot` does not open and close the folder again for each file.
/// Movable, not copyable.
class ConfinedRoot {
 public:
  /// Opens the folder `root` (links on the way to it are followed, as for
  /// `openConfined`); fails with the folder's open error.
  static FileResult<ConfinedRoot> open(const std::string& root);

  /// Opens the folder `relativePath` beneath `root` as `openConfined` opens a
  /// file: never leaving the root and following no symbolic link below it;
  /// held for looking up its entries only (it cannot be listed or read).
  /// Fails as `openConfined` does, with ENOTDIR when it is not a folder.
  static FileResult<ConfinedRoot> openFolder(const ConfinedRoot& root, std::string_view relativePath,
                                             ConfinedOpenMethod method = ConfinedOpenMethod::automatic);

  /// What `statNoFollow` tells about the entry `name` (one component) of
  /// this folder: a symbolic link is reported as one, never followed.
  FileResult<FileStatus> statEntry(const std::string& name) const;

  /// The path the folder was opened with.
  const std::string& path() const { return m_path; }
  /// The folder's descriptor, owned by this object.
  int descriptor() const { return m_descriptor.get(); }

 private:
  std::string m_path;
  FileDescriptor m_descriptor;
};

/// `openConfined` beneath a folder already open: the same checks, results and
/// messages, the path shown being `root.path()` joined with `relativePath`.
FileResult<ConfinedFile> openConfined(const ConfinedRoot& root, std::string_view relativePath,
                                      ConfinedOpenMethod method = ConfinedOpenMethod::automatic);

}  // namespace nimbrook::platform
