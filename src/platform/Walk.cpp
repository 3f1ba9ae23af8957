// SPDX-License-Identifier: MIT
#include "platform/Walk.hpp"

#include "platform/FileSystemCalls.hpp"
#include "platform/Paths.hpp"
#include "platform/Unicode.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace nimbrook::platform {

namespace {

/// Reads the names of `directory` (at `path`) into `entries`, stopping once
/// they hold more than `maximumNames`.
FileResult<void> readNames(DIR* directory, const std::string& path, std::size_t maximumNames,
                           std::vector<DirectoryEntry>& entries) {
  // Stops once the vector holds maximumNames + 1 entries: with maximumNames 3 the loop runs at
  // sizes 0 to 3 and exits at 4; SIZE_MAX never stops it early.
  while (entries.size() <= maximumNames) {
    // readdir returns null both at the end and on error, so errno is cleared first and only a
    // nonzero errno afterwards counts as a failure.
    errno = 0;
    const struct dirent* entry = ::readdir(directory);
    if (entry == nullptr) {
      if (errno != 0) {
        return systemError(errno, "Cannot list " + path);
      }
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") {
      continue;
    }
    FileKind kind = FileKind::other;
    // d_type saves a stat call; where the file system reports DT_UNKNOWN, fstatat relative to the
    // open stream supplies the kind without following links.
    switch (entry->d_type) {
    case DT_REG:
      kind = FileKind::regular;
      break;
    case DT_DIR:
      kind = FileKind::directory;
      break;
    case DT_LNK:
      kind = FileKind::symbolicLink;
      break;
    case DT_UNKNOWN: {
      struct stat info {};
      if (::fstatat(::dirfd(directory), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        continue;  // vanished meanwhile
      }
      kind = kindOfMode(info.st_mode);
      break;
    }
    default:
      kind = FileKind::other;
      break;
    }
    entries.push_back(DirectoryEntry{std::string(name), kind});
  }
  return {};
}

/// Opens the directory `path` as a stream; null with errno set on failure.
DIR* openDirectoryStream(const std::string& path) {
  // O_DIRECTORY makes opening a non-folder fail, and O_CLOEXEC keeps the descriptor out of
  // programs started later by exec.
  const int descriptor = ::open(systemPath(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) {
    return nullptr;
  }
  DIR* directory = ::fdopendir(descriptor);
  if (directory == nullptr) {
    // close may overwrite errno, so the fdopendir error is saved and restored for the caller,
    // which reports errno.
    const int code = errno;
    ::close(descriptor);
    errno = code;
  }
  return directory;
}

}  // namespace

FileResult<std::vector<DirectoryEntry>> readDirectory(const std::string& path) {
  DIR* directory = openDirectoryStream(path);
  if (directory == nullptr) {
    return systemError(errno, "Cannot list " + path);
  }
  std::vector<DirectoryEntry> entries;
  // SIZE_MAX as the limit reads every name; the stream is closed before the error is checked so
  // both outcomes release it.
  FileResult<void> read = readNames(directory, path, SIZE_MAX, entries);
  ::closedir(directory);
  if (!read) {
    return read.error();
  }
  // std::string comparison orders names by unsigned byte value, the name-byte order the walk
  // relies on.
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  return entries;
}

FileResult<void> checkFolderOpens(const std::string& path) {
  const FileDescriptor folder(::open(systemPath(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.isOpen()) {
    return systemError(errno, "Cannot list " + path);
  }
  return {};
}

FileResult<OpenDirectory> OpenDirectory::open(const std::string& path) {
  DIR* directory = openDirectoryStream(path);
  if (directory == nullptr) {
    return systemError(errno, "Cannot list " + path);
  }
  return OpenDirectory(path, directory);
}

OpenDirectory::~OpenDirectory() {
  if (m_directory != nullptr) {
    ::closedir(static_cast<DIR*>(m_directory));
  }
}

// Exchanging with null leaves the moved-from object without a stream, so only one destructor
// closes it.
OpenDirectory::OpenDirectory(OpenDirectory&& other) noexcept
    : m_path(std::move(other.m_path)), m_directory(std::exchange(other.m_directory, nullptr)) {
}

OpenDirectory& OpenDirectory::operator=(OpenDirectory&& other) noexcept {
  // The self-move check keeps the object from closing the stream it is about to take back.
  if (this != &other) {
    if (m_directory != nullptr) {
      ::closedir(static_cast<DIR*>(m_directory));
    }
    m_path = std::move(other.m_path);
    m_directory = std::exchange(other.m_directory, nullptr);
  }
  return *this;
}

FileResult<std::vector<DirectoryEntry>> OpenDirectory::entries(std::size_t maximumNames) {
  std::vector<DirectoryEntry> entries;
  // Reads from wherever the stream stands, so a second call continues after the names already
  // returned rather than starting over.
  FileResult<void> read = readNames(static_cast<DIR*>(m_directory), m_path, maximumNames, entries);
  if (!read) {
    return read.error();
  }
  return entries;
}

FileResult<FileStatus> OpenDirectory::statNoFollow(const std::string& name) const {
  // The lookup is relative to the open stream's descriptor; on failure the message names the full
  // joined path but keeps the system error code.
  FileResult<FileStatus> status =
      statxAt(::dirfd(static_cast<DIR*>(m_directory)), systemPath(name), AT_SYMLINK_NOFOLLOW, name);
  if (!status) {
    return systemError(status.error().code, "Cannot read the attributes of " + joinPath(m_path, name));
  }
  return status;
}

FileResult<void> walkDirectory(const std::string& root, const std::function<bool(const WalkEntry&)>& visit,
                               const std::function<void(const FileError&)>& onError) {
  // Each frame is one folder on the path from the root down to the folder being listed, with its
  // sorted entries and the index of the next one to visit.
  struct Frame {
    std::vector<DirectoryEntry> entries;
    std::size_t next = 0;
    std::string path;
    std::string relativePath;
    int depth = 1;
    // The folder's identity: a folder met again below itself (a bind mount
    // of an ancestor) is not entered, so every walk ends.
    uint64_t device = 0;
    uint64_t inode = 0;
  };
  // The root is listed and stat-ed following links, so a root that is a link is walked as its
  // target and carries the target's identity.
  auto rootEntries = readDirectory(root);
  if (!rootEntries) {
    return rootEntries.error();
  }
  const FileResult<FileStatus> rootStatus = statFollow(root);
  if (!rootStatus) {
    return rootStatus.error();
  }
  std::vector<Frame> stack;
  stack.push_back(Frame{std::move(*rootEntries), 0, root, "", 1, rootStatus->device, rootStatus->inode});
  // Only the top frame advances, so a pushed subfolder is finished before its later siblings.
  // Example: a root holding a/ (containing c) and b visits a, a/c, then b.
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.entries.size()) {
      stack.pop_back();
      continue;
    }
    const DirectoryEntry& entry = frame.entries[frame.next++];
    if (!isValidUTF8(entry.name)) {
      continue;
    }
    WalkEntry visited;
    visited.path = joinPath(frame.path, entry.name);
    // At depth 1 the relative path is just the name; below that it is joined with "/", so frame
    // "a" and name "c" give "a/c".
    visited.relativePath = frame.relativePath.empty() ? entry.name : frame.relativePath + "/" + entry.name;
    visited.name = entry.name;
    visited.kind = entry.kind;
    visited.depth = frame.depth;
    const bool enter = visit(visited);
    // visit's answer matters only for directories; other kinds are never entered whatever it
    // returns.
    if (!enter || entry.kind != FileKind::directory) {
      continue;
    }
    // Re-check that the folder is still a folder and not a link swapped in.
    const FileResult<FileStatus> status = statNoFollow(visited.path);
    // The stack holds exactly the folders above this one, so a device and inode match means an
    // ancestor; a failed stat, a changed kind or such a match skips the folder without calling
    // onError.
    if (!status || status->kind != FileKind::directory ||
        std::any_of(stack.begin(), stack.end(),
                    [&](const Frame& open) { return open.device == status->device && open.inode == status->inode; })) {
      continue;
    }
    auto children = readDirectory(visited.path);
    if (!children) {
      if (onError) {
        onError(children.error());
      }
      continue;
    }
    const int depth = frame.depth + 1;  // `frame` dies with the push below
    // visited is not used after this, so its path strings are moved into the new frame.
    stack.push_back(Frame{std::move(*children), 0, std::move(visited.path), std::move(visited.relativePath), depth,
                          status->device, status->inode});
  }
  return {};
}

}  // namespace nimbrook::platform
