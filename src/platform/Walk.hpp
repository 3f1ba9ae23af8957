// SPDX-License-Identifier: MIT
#pragma once

#include "platform/FileStatus.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Folder listings and the no-follow walk of a tree.
namespace nimbrook::platform {

/// One entry of a directory: its name and kind (links not followed).
struct DirectoryEntry {
  std::string name;
  FileKind kind = FileKind::other;
};

/// The entries of the directory `path` (without "." and ".."), sorted by name
/// bytes. Kinds come from the directory itself or `fstatat` without following
/// links. An entry that vanishes while listed is left out.
FileResult<std::vector<DirectoryEntry>> readDirectory(const std::string& path);

/// Whether the folder `path` can be opened for listing (symbolic links on the
/// way to it followed): one open, closed at once. Fails with the open's error
/// when it does not exist, is not a folder or may not be read.
FileResult<void> checkFolderOpens(const std::string& path);

/// A directory open for listing, whose entries are examined by name relative
/// to it (no walk from the root for each). Movable, not copyable.
class OpenDirectory {
 public:
  /// Opens the directory `path`, following symbolic links as `readDirectory` does.
  static FileResult<OpenDirectory> open(const std::string& path);
  ~OpenDirectory();
  OpenDirectory(OpenDirectory&& other) noexcept;
  OpenDirectory& operator=(OpenDirectory&& other) noexcept;
  OpenDirectory(const OpenDirectory&) = delete;
  OpenDirectory& operator=(const OpenDirectory&) = delete;

  /// The entries as `readDirectory` lists them, but in the order the system
  /// returns them, and read no further than one name past `maximumNames` (a
  /// directory that holds more gives `maximumNames` + 1). Reads once.
  FileResult<std::vector<DirectoryEntry>> entries(std::size_t maximumNames);
  /// What `statNoFollow` tells about the directory's entry `name`.
  FileResult<FileStatus> statNoFollow(const std::string& name) const;

 private:
  OpenDirectory(std::string path, void* directory) : m_path(std::move(path)), m_directory(directory) {}
  std::string m_path;
  /// The system's directory stream.
  void* m_directory = nullptr;
};

/// One visit of `walkDirectory`.
struct WalkEntry {
  /// `root` joined with `relativePath`.
  std::string path;
  /// Path below the root, components joined by "/".
  std::string relativePath;
  /// The last component.
  std::string name;
  FileKind kind = FileKind::other;
  /// 1 for the root's own entries.
  int depth = 1;
};

/// Walks the tree below `root` depth-first, entries of a folder in name-byte
/// order, never following symbolic links (a link is visited as `symbolicLink`
/// and not entered). `visit` is called for every entry whose name is valid
/// UTF-8; for a directory its answer says whether to enter it. A name that is
/// not valid UTF-8 is left out with everything below it, since no path
/// through it could ever be reported. A subfolder that cannot be read is passed
/// to `onError` (when given) and skipped; a folder that is one of those being
/// walked above it (the same device and inode, as a bind mount of an ancestor
/// makes) is not entered, so every walk ends. Fails only when `root` cannot
/// be read. Iterative: no depth limit, no recursion.
FileResult<void> walkDirectory(const std::string& root, const std::function<bool(const WalkEntry&)>& visit,
                               const std::function<void(const FileError&)>& onError = {});

}  // namespace nimbrook::platform
