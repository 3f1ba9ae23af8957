// SPDX-License-Identifier: MIT
#include "platform/FileStatus.hpp"

#include "platform/FileSystemCalls.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>

namespace nimbrook::platform {

namespace {

// Whole seconds times 10^9 plus the nanoseconds, e.g. 2 s and 500 ns give 2000000500; int64_t
// holds about 292 years either side of the epoch.
int64_t nanosecondsOf(const struct statx_timestamp& time) {
  return static_cast<int64_t>(time.tv_sec) * 1000000000 + static_cast<int64_t>(time.tv_nsec);
}

}  // namespace

// The errno is kept in `code` and `cause` stays empty, so `reason()` falls back to the system
// text: ENOENT on "Cannot read /a" gives "Cannot read /a: No such file or directory".
FileError systemError(int code, const std::string& what) {
  return FileError{code, what + ": " + std::strerror(code)};
}

// FIFOs, devices and sockets all end up as `other`.
FileKind kindOfMode(uint32_t mode) {
  if (S_ISREG(mode)) {
    return FileKind::regular;
  }
  if (S_ISDIR(mode)) {
    return FileKind::directory;
  }
  if (S_ISLNK(mode)) {
    return FileKind::symbolicLink;
  }
  return FileKind::other;
}

// The lambda refers to `shownPath` and is only called during this call.
FileResult<FileStatus> statxAt(int directory, const char* path, int flags, const std::string& shownPath) {
  return statxAt(directory, path, flags, [&] { return shownPath; });
}

// Asks for the basic fields plus birth time; `stx_mask` reports which ones the file system filled.
FileResult<FileStatus> statxAt(int directory, const char* path, int flags,
                               const std::function<std::string()>& shownPath) {
  struct statx info {};
  if (::statx(directory, path, flags, STATX_BASIC_STATS | STATX_BTIME, &info) == 0) {
    FileStatus status;
    status.kind = kindOfMode(info.stx_mode);
    status.size = info.stx_size;
    status.modificationTimeNanoseconds = nanosecondsOf(info.stx_mtime);
    // Birth time only when `stx_mask` confirms it, else the modification date, so `creationDate`
    // is always set.
    status.creationDate = (info.stx_mask & STATX_BTIME) != 0 ? Date::fromUnixNanoseconds(nanosecondsOf(info.stx_btime))
                                                             : status.modificationDate();
    status.inode = info.stx_ino;
    // Major and minor are joined into one dev_t, the form `st_dev` has in the fallback, so device
    // numbers from both paths compare equal.
    status.device = makedev(info.stx_dev_major, info.stx_dev_minor);
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the type bits, which
    // `mode` still holds.
    status.permissions = info.stx_mode & 07777;
    status.mode = info.stx_mode;
    status.changeTimeNanoseconds = nanosecondsOf(info.stx_ctime);
    return status;
  }
  // Only ENOSYS (statx missing) falls through to fstatat; any other error is final. The shown path
  // is built only on failure.
  if (errno != ENOSYS) {
    return systemError(errno, "Cannot read the attributes of " + shownPath());
  }
  struct stat plain {};
  // fstatat takes the same AT_SYMLINK_NOFOLLOW and AT_EMPTY_PATH flags, so every caller's flags
  // carry over.
  if (::fstatat(directory, path, &plain, flags) != 0) {
    return systemError(errno, "Cannot read the attributes of " + shownPath());
  }
  FileStatus status;
  status.kind = kindOfMode(plain.st_mode);
  status.size = static_cast<uint64_t>(plain.st_size);
  status.modificationTimeNanoseconds =
      static_cast<int64_t>(plain.st_mtim.tv_sec) * 1000000000 + static_cast<int64_t>(plain.st_mtim.tv_nsec);
  // stat has no birth time, so creation equals modification here.
  status.creationDate = status.modificationDate();
  status.inode = plain.st_ino;
  status.device = plain.st_dev;
  status.permissions = plain.st_mode & 07777;
  status.mode = plain.st_mode;
  status.changeTimeNanoseconds =
      static_cast<int64_t>(plain.st_ctim.tv_sec) * 1000000000 + static_cast<int64_t>(plain.st_ctim.tv_nsec);
  return status;
}

// The pointer lives only as long as `path` stays unmodified; "a\0b" becomes "".
const char* systemPath(const std::string& path) {
  return path.find('\0') == std::string::npos ? path.c_str() : "";
}

// Order: our own refusal first, then the errno text, then the full message when no system call
// failed (code 0).
std::string FileError::reason() const {
  if (!cause.empty()) {
    return cause;
  }
  return code != 0 ? std::string(std::strerror(code)) : message;
}

// ---------------------------------------------------------------------------
// FileDescriptor

FileDescriptor::~FileDescriptor() {
  reset();
}

// `release` leaves `other` at -1, so its destructor closes nothing.
FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept : m_descriptor(other.release()) {
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    reset(other.release());
  }
  return *this;
}

int FileDescriptor::release() {
  const int descriptor = m_descriptor;
  m_descriptor = -1;
  return descriptor;
}

void FileDescriptor::reset(int descriptor) {
  if (m_descriptor >= 0) {
    ::close(m_descriptor);
  }
  m_descriptor = descriptor;
}

// ---------------------------------------------------------------------------
// Status

FileResult<FileStatus> statNoFollow(const std::string& path) {
  return statxAt(AT_FDCWD, systemPath(path), AT_SYMLINK_NOFOLLOW, path);
}

FileResult<FileStatus> statFollow(const std::string& path) {
  return statxAt(AT_FDCWD, systemPath(path), 0, path);
}

FileResult<FileStatus> statDescriptor(int descriptor) {
  // AT_EMPTY_PATH with "" examines the descriptor itself; failures name it as e.g. "descriptor 5".
  return statxAt(descriptor, "", AT_EMPTY_PATH, "descriptor " + std::to_string(descriptor));
}

FileResult<FileStatus> statEntryNoFollow(int directory, const char* name) {
  // The name is copied into a string only if the call fails.
  return statxAt(directory, name, AT_SYMLINK_NOFOLLOW, [&] { return std::string(name); });
}

bool pathExists(const std::string& path) {
  struct stat info {};
  // lstat does not follow links, so a dangling link counts as existing.
  return ::lstat(systemPath(path), &info) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat info {};
  // Any failure, a dangling link included, counts as not a directory.
  return ::stat(systemPath(path), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace nimbrook::platform
