// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Dates.hpp"
#include "platform/Expected.hpp"

#include <cerrno>
#include <cstdint>
#include <string>

// What every file function shares: the error of a failed call, an owned
// descriptor, and what `stat` tells about a file.
// Paths are byte strings: two names that differ only in Unicode normalisation
// are two files.
namespace nimbrook::platform {

/// A failed file operation: the `errno` of the failing call (0 when no system
/// call failed) and a complete message naming the path and the system error,
/// e.g. "Cannot read /a/b.md: No such file or directory".
struct FileError {
  int code = 0;
  std::string message;
  /// The cause alone, when it is not the system error of `code` (a refusal of
  /// ours, such as "not a regular file").
  std::string cause = {};
  bool isNotFound() const { return code == ENOENT; }
  /// The cause without the path: `cause` when set, else the system error text
  /// of `code`, else the whole message.
  std::string reason() const;
};

template <typename T>
using FileResult = Expected<T, FileError>;

/// An owned open file descriptor, closed on destruction. Movable, not copyable.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int descriptor) : m_descriptor(descriptor) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor&& other) noexcept;
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return m_descriptor; }
  bool isOpen() const { return m_descriptor >= 0; }
  /// Gives up ownership; returns the descriptor (-1 when none).
  int release();
  /// Closes the current descriptor (if any) and takes `descriptor`.
  void reset(int descriptor = -1);

 private:
  int m_descriptor = -1;
};

/// `path` as the text a system call reads. The call stops at the first NUL,
/// so a path holding one would name another file (often a folder above it);
/// such a path is handed over as the empty path, which names nothing and
/// fails with ENOENT. Every file function here passes its paths through it.
const char* systemPath(const std::string& path);

enum class FileKind { regular, directory, symbolicLink, other };

/// What proves a file unchanged since it was looked at: the very file
/// (device and inode) with the same size and times. Any write sets the
/// status change time to the current time, which no call can set back (a
/// `touch -d` that puts the modification time back changes it too), so a
/// file that shows the stamp taken earlier holds the bytes it held then.
/// Every cache and keeper asks this one question before it reuses what it
/// made of a file.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  /// Content modification and status change times, nanoseconds since the
  /// Unix epoch.
  int64_t modified = 0;
  int64_t changed = 0;

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

/// What `stat` tells about one file.
struct FileStatus {
  FileKind kind = FileKind::other;
  uint64_t size = 0;
  /// Content modification time, nanoseconds since the Unix epoch.
  int64_t modificationTimeNanoseconds = 0;
  /// Birth time where the file system records it (statx), else the
  /// modification time; never fails.
  Date creationDate;
  uint64_t inode = 0;
  uint64_t device = 0;
  /// Permission bits (07777).
  uint32_t permissions = 0;
  /// The whole mode as the system reports it, file type bits included.
  uint32_t mode = 0;
  /// Status change time (ctime), nanoseconds since the Unix epoch.
  int64_t changeTimeNanoseconds = 0;

  /// `modificationTimeNanoseconds` as a `Date` (microsecond precision survives).
  Date modificationDate() const { return Date::fromUnixNanoseconds(modificationTimeNanoseconds); }
  /// The stamp of the file as of this status.
  FileStamp stamp() const { return {device, inode, size, modificationTimeNanoseconds, changeTimeNanoseconds}; }
};

/// Status of `path` itself (a symbolic link is reported as `symbolicLink`).
FileResult<FileStatus> statNoFollow(const std::string& path);

/// Status of what `path` names, following symbolic links.
FileResult<FileStatus> statFollow(const std::string& path);

/// Status of an open descriptor.
FileResult<FileStatus> statDescriptor(int descriptor);

/// Status of the entry `name` of the folder open as `directory` itself (a
/// symbolic link is reported as `symbolicLink`): one statx, for a walk that
/// looks at every entry of a folder it holds open.
FileResult<FileStatus> statEntryNoFollow(int directory, const char* name);

/// Whether something (a dangling link included) exists at `path`.
bool pathExists(const std::string& path);

/// Whether `path` names a directory, following symbolic links.
bool isDirectory(const std::string& path);

/// A regular file opened read-only (beneath a root, or by `openRegularFile`), with its status.
struct ConfinedFile {
  FileDescriptor descriptor;
  FileStatus status;
};

}  // namespace nimbrook::platform
