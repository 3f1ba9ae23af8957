// SPDX-License-Identifier: MIT
#include "platform/Files.hpp"

#include "platform/Environment.hpp"
#include "platform/Unicode.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <ctime>
#include <optional>
#include <thread>
#include <utility>

namespace nimbrook::platform {

namespace {

// Builds the error for a failed system call: the errno value becomes the code and its strerror
// text is appended to `what`, so "Cannot read /x" with ENOENT becomes "Cannot read /x: No such
// file or directory".
FileError systemError(int code, const std::string& what) {
  return FileError{code, what + ": " + std::strerror(code)};
}

// Devices, FIFOs and sockets all fall to `other`. With an lstat-style mode a link reports
// `symbolicLink`; with a followed stat it reports what the link points to.
FileKind kindOfMode(mode_t mode) {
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

// Joins seconds and nanoseconds into one signed count since the epoch, e.g. tv_sec 2 and tv_nsec 5
// give 2000000005.
int64_t nanosecondsOf(const struct statx_timestamp& time) {
  return static_cast<int64_t>(time.tv_sec) * 1000000000 + static_cast<int64_t>(time.tv_nsec);
}

/// statx of `path` relative to `directory` with `flags`; falls back to
/// fstatat where statx is missing (no birth time then).
FileResult<FileStatus> statxAt(int directory, const char* path, int flags, const std::string& shownPath) {
  // Birth time is requested too, but the kernel sets STATX_BTIME in stx_mask only where the file
  // system records it, so the mask is tested before stx_btime is read.
  struct statx info {};
  if (::statx(directory, path, flags, STATX_BASIC_STATS | STATX_BTIME, &info) == 0) {
    FileStatus status;
    status.kind = kindOfMode(info.stx_mode);
    status.size = info.stx_size;
    status.modificationTimeNanoseconds = nanosecondsOf(info.stx_mtime);
    status.creationDate = (info.stx_mask & STATX_BTIME) != 0 ? Date::fromUnixNanoseconds(nanosecondsOf(info.stx_btime))
                                                             : status.modificationDate();
    status.inode = info.stx_ino;
    status.device = makedev(info.stx_dev_major, info.stx_dev_minor);
    status.permissions = info.stx_mode & 07777;
    status.mode = info.stx_mode;
    status.changeTimeNanoseconds = nanosecondsOf(info.stx_ctime);
    return status;
  }
  // Only ENOSYS means statx itself is unavailable; any other error, such as ENOENT or EACCES, is
  // the real answer about the path and is returned without trying fstatat.
  if (errno != ENOSYS) {
    return systemError(errno, "Cannot read the attributes of " + shownPath);
  }
  struct stat plain {};
  if (::fstatat(directory, path, &plain, flags) != 0) {
    return systemError(errno, "Cannot read the attributes of " + shownPath);
  }
  FileStatus status;
  status.kind = kindOfMode(plain.st_mode);
  status.size = static_cast<uint64_t>(plain.st_size);
  status.modificationTimeNanoseconds =
      static_cast<int64_t>(plain.st_mtim.tv_sec) * 1000000000 + static_cast<int64_t>(plain.st_mtim.tv_nsec);
  status.creationDate = status.modificationDate();
  status.inode = plain.st_ino;
  status.device = plain.st_dev;
  // 07777 keeps the setuid, setgid and sticky bits along with the rwx bits; `mode` also keeps the
  // type bits.
  status.permissions = plain.st_mode & 07777;
  status.mode = plain.st_mode;
  status.changeTimeNanoseconds =
      static_cast<int64_t>(plain.st_ctim.tv_sec) * 1000000000 + static_cast<int64_t>(plain.st_ctim.tv_nsec);
  return status;
}

// Splits on every '/' and keeps empty pieces: "/a/b" gives "", "a", "b"; "a/" gives "a", ""; ""
// gives one empty piece. The views point into `path`, which must outlive them.
std::vector<std::string_view> splitComponents(std::string_view path) {
  std::vector<std::string_view> components;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    components.push_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) {
      break;
    }
    start = slash + 1;
  }
  return components;
}

/// Whether each "/"-separated component of `path` from `start` on is neither
/// empty nor "." nor "..".
bool hasPlainComponents(std::string_view path, std::size_t start) {
  // Checks one component per pass. "a//b" stops at the empty piece between the slashes, and "a/b/"
  // stops at the empty piece after the last slash; both give false.
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view component =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (component.empty() || component == "." || component == "..") {
      return false;
    }
    if (slash == std::string_view::npos) {
      return true;
    }
    start = slash + 1;
  }
}

/// Opens `relativePath` beneath `rootDescriptor` with openat2; -1 with errno set
/// on failure (ENOSYS where the kernel lacks it).
int openBeneath(int rootDescriptor, const std::string& relativePath) {
#ifdef SYS_openat2
  // O_NOFOLLOW with RESOLVE_NO_SYMLINKS refuses a link anywhere in the path with ELOOP.
  // RESOLVE_BENEATH makes an escape past the root fail with EXDEV, and O_NONBLOCK keeps the open
  // of a FIFO from waiting for a writer.
  struct open_how how {};
  how.flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, rootDescriptor, systemPath(relativePath), &how, sizeof how));
#else
  (void)rootDescriptor;
  (void)relativePath;
  errno = ENOSYS;
  return -1;
#endif
}

/// Opens `relativePath` beneath `rootDescriptor` one component at a time, none
/// of them followed when it is a symbolic link; -1 with errno set on failure
/// (ELOOP for a link).
int openComponentByComponent(int rootDescriptor, std::string_view relativePath) {
  // Callers here pass only paths that isSafeRelativePath accepted. For "docs/a.md", "docs" is
  // opened as a folder beneath the root, then "a.md" beneath that descriptor. Each new descriptor
  // replaces the previous one in `current`, which closes the old one.
  const std::vector<std::string_view> components = splitComponents(relativePath);
  FileDescriptor current;
  int directory = rootDescriptor;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::string name(components[i]);
    const bool last = i + 1 == components.size();
    const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | (last ? O_NONBLOCK : O_DIRECTORY);
    const int opened = ::openat(directory, systemPath(name), flags);
    if (opened < 0) {
      const int code = errno;
      struct stat info {};
      // O_NOFOLLOW | O_DIRECTORY on a link gives ENOTDIR; report it as the link it is.
      if (code != ELOOP && ::fstatat(directory, systemPath(name), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(info.st_mode)) {
        errno = ELOOP;
      } else {
        errno = code;
      }
      return -1;
    }
    // `current` owns the folder reached so far; the root descriptor is never owned or closed here.
    current.reset(opened);
    directory = current.get();
  }
  return current.release();
}

constexpr std::size_t kReadChunk = 1 << 16;

/// A refusal of ours (no system call failed with it): `code` for callers that
/// test it, `cause` for the message.
FileError refusal(int code, const std::string& what, const char* cause) {
  // Unlike systemError, the text comes from `cause` rather than strerror, and `cause` is kept so
  // FileError::reason can return it.
  return FileError{code, what + ": " + cause, cause};
}

// mkstemp replaces the six X with letters and digits.
constexpr std::size_t kTemporarySuffixLength = 6;

bool isTemporaryName(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kTemporarySuffixLength || !name.starts_with(prefix)) {
    return false;
  }
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

// The kernel's own bound on links followed while resolving one path.
constexpr int kMaxLinksFollowed = 40;

/// Whether `path` (shorter than PATH_MAX) exists with no symbolic link in
/// any component: then it is its own resolved form. One system call; false
/// whenever it cannot tell.
bool existsWithoutLinks(const std::string& path) {
#ifdef SYS_openat2
  if (path.size() >= PATH_MAX) {
    return false;
  }
  struct open_how how {};
  // Without O_NOFOLLOW, so that a link in the last component fails too.
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  // Success shows every component exists and none is a link. The O_PATH descriptor is only that
  // proof and is closed at once.
  const int opened = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, systemPath(path), &how, sizeof how));
  if (opened < 0) {
    return false;
  }
  ::close(opened);
  return true;
#else
  (void)path;
  return false;
#endif
}

/// Resolves the absolute, standardized `path` one component at a time beneath
/// a descriptor of the folder reached so far, so that each step costs the
/// same however deep it is (realpath looks every prefix up from "/" again,
/// and gives up at PATH_MAX). A link's target is spliced in front of the
/// components still to come.
std::string resolveComponents(const std::string& path, std::size_t& componentSteps) {
  // Empty pieces are dropped. The input is already standardized, but a link target may still bring
  // "." and ".." back in.
  std::vector<std::string_view> components;
  for (const std::string_view component : splitComponents(path)) {
    if (!component.empty()) {
      components.push_back(component);
    }
  }
  // If this open fails, the first component fails and the whole path comes back as given.
  FileDescriptor directory(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::string resolved;  // "" stands for "/"
  bool reachedNonDirectory = false;
  // One budget covers the whole path, not each component: the 41st link anywhere fails the walk.
  int linksLeft = kMaxLinksFollowed;
  // Used as a stack. A link's target pieces are pushed in reverse, so the target's first piece is
  // popped next.
  std::vector<std::string> pending;  // names still to look up, the next one last
  std::array<char, PATH_MAX> target{};

  for (std::size_t index = 0; index < components.size(); ++index) {
    // What `resolved` was before this component went through a link; a
    // component that does not resolve leaves `resolved` as it was otherwise.
    std::optional<std::string> beforeLink;
    bool failed = !directory.isOpen();
    pending.emplace_back(components[index]);
    while (!failed && !pending.empty()) {
      // For "/a/b/c" with b a link to "x/y": "a" is a folder, so resolved is "/a". "b" reads as
      // "x/y", so pending becomes "y", "x". Then "x" and "y" are looked up beneath /a, giving
      // "/a/x/y", and "c" gives "/a/x/y/c".
      const std::string name = std::move(pending.back());
      pending.pop_back();
      ++componentSteps;
      if (name.empty() || name == ".") {
        continue;
      }
      // Once a component was a non-folder, nothing can lie beneath it, so the walk stops and the
      // rest is appended unresolved.
      if (reachedNonDirectory) {
        failed = true;
        break;
      }
      if (name == "..") {
        // Drops the last name from the text and moves the descriptor to the real parent. At "/",
        // resolved stays "" and ".." of "/" is "/" itself.
        const std::size_t slash = resolved.rfind('/');
        resolved.resize(slash == std::string::npos ? 0 : slash);
        directory.reset(::openat(directory.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        failed = !directory.isOpen();
        continue;
      }
      // readlinkat doubles as the existence test. It succeeds only on a link, fails with EINVAL
      // for anything else that exists, and fails with ENOENT or another error for a name it cannot
      // reach.
      const ssize_t length = ::readlinkat(directory.get(), systemPath(name), target.data(), target.size());
      if (length >= 0) {
        // A length equal to the buffer size may mean a truncated target, so it counts as a failure
        // rather than risking a wrong one.
        if (static_cast<std::size_t>(length) == target.size() || --linksLeft < 0) {
          failed = true;
          break;
        }
        if (!beforeLink) {
          beforeLink = resolved;
        }
        const std::string_view linked(target.data(), static_cast<std::size_t>(length));
        const std::vector<std::string_view> parts = splitComponents(linked);
        for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
          pending.emplace_back(*part);
        }
        // An absolute target restarts from "/". A relative one is looked up in the folder holding
        // the link, which `directory` still is.
        if (linked.starts_with('/')) {
          resolved.clear();
          directory.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
          failed = !directory.isOpen();
        }
        continue;
      }
      if (errno != EINVAL) {  // EINVAL: it exists and is not a link
        failed = true;
        break;
      }
      // O_NOFOLLOW cannot get in the way here, since readlinkat just showed the name is not a
      // link. ENOTDIR means the name exists but is a file.
      const int next = ::openat(directory.get(), systemPath(name), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next >= 0) {
        directory.reset(next);
      } else if (errno == ENOTDIR) {
        reachedNonDirectory = true;
      } else {
        failed = true;
        break;
      }
      resolved += '/';
      resolved += name;
    }
    // On failure the answer is the resolved part plus the components from this one on, e.g.
    // "/a/x/y/missing". If the failure came while following a link of this component, the prefix
    // from before that link is used, so "/a/b/c" comes back when b's target is unreadable.
    if (failed) {
      pending.clear();
      std::string result = beforeLink ? std::move(*beforeLink) : std::move(resolved);
      for (std::size_t rest = index; rest < components.size(); ++rest) {
        result += '/';
        result += components[rest];
      }
      return result;
    }
  }
  return resolved.empty() ? std::string("/") : resolved;
}

}  // namespace

// A path with an embedded NUL cannot be passed whole, so it is swapped for an empty string. The
// call then fails rather than acting on the shorter path the NUL would cut it to.
const char* systemPath(const std::string& path) {
  return path.find('\0') == std::string::npos ? path.c_str() : "";
}

// Order of preference: the explicit cause of a refusal, then strerror of a nonzero code, then the
// whole message.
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

// The source is left at -1, so only one of the two objects ever closes the descriptor.
FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept : m_descriptor(other.release()) {}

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

// The old descriptor is closed before the new one is taken; a negative value means the object owns
// none.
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
  // AT_EMPTY_PATH with "" makes statx describe the opened object itself, whatever now sits at its
  // old path.
  return statxAt(descriptor, "", AT_EMPTY_PATH, "descriptor " + std::to_string(descriptor));
}

bool pathExists(const std::string& path) {
  struct stat info {};
  return ::lstat(systemPath(path), &info) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat info {};
  // Follows links, so a link to a folder counts as a directory; any failure gives false.
  return ::stat(systemPath(path), &info) == 0 && S_ISDIR(info.st_mode);
}

namespace {

/// Reads the names of `directory` (at `path`) into `entries`, stopping once
/// they hold more than `maximumNames`.
FileResult<void> readNames(DIR* directory, const std::string& path, std::size_t maximumNames,
                           std::vector<DirectoryEntry>& entries) {
  // Using `<=` lets one name past `maximumNames` in, so a caller that sees maximumNames + 1
  // entries knows more remain. With SIZE_MAX the bound is never passed and every name is read.
  while (entries.size() <= maximumNames) {
    // readdir returns null both at the end and on error, so errno is cleared first to tell the two
    // apart.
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
      // Some file systems leave d_type unknown. One lstat-style look fills it in, and a name that
      // has gone by then is skipped rather than reported.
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
  const int descriptor = ::open(systemPath(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) {
    return nullptr;
  }
  DIR* directory = ::fdopendir(descriptor);
  if (directory == nullptr) {
    // fdopendir does not take the descriptor when it fails, so it is closed here; errno is saved
    // across close for the caller's message.
    const int code = errno;
    ::close(descriptor);
    errno = code;
  }
  return directory;
}

}  // namespace

// Sorting by the bytes of the name gives the same order whatever order the file system lists in.
FileResult<std::vector<DirectoryEntry>> readDirectory(const std::string& path) {
  DIR* directory = openDirectoryStream(path);
  if (directory == nullptr) {
    return systemError(errno, "Cannot list " + path);
  }
  std::vector<DirectoryEntry> entries;
  FileResult<void> read = readNames(directory, path, SIZE_MAX, entries);
  ::closedir(directory);
  if (!read) {
    return read.error();
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  return entries;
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

OpenDirectory::OpenDirectory(OpenDirectory&& other) noexcept
    : m_path(std::move(other.m_path)), m_directory(std::exchange(other.m_directory, nullptr)) {}

OpenDirectory& OpenDirectory::operator=(OpenDirectory&& other) noexcept {
  if (this != &other) {
    if (m_directory != nullptr) {
      ::closedir(static_cast<DIR*>(m_directory));
    }
    m_path = std::move(other.m_path);
    m_directory = std::exchange(other.m_directory, nullptr);
  }
  return *this;
}

// Reads on from where the stream last stopped, so repeated calls page through the folder and an
// empty result means the end. As with readNames, one entry more than `maximumNames` may come back.
FileResult<std::vector<DirectoryEntry>> OpenDirectory::entries(std::size_t maximumNames) {
  std::vector<DirectoryEntry> entries;
  FileResult<void> read = readNames(static_cast<DIR*>(m_directory), m_path, maximumNames, entries);
  if (!read) {
    return read.error();
  }
  return entries;
}

// The name is looked up relative to the open stream, so it refers to the folder that was opened
// even if `m_path` was renamed since. The error message is rebuilt with the full path.
FileResult<FileStatus> OpenDirectory::statNoFollow(const std::string& name) const {
  FileResult<FileStatus> status =
      statxAt(::dirfd(static_cast<DIR*>(m_directory)), systemPath(name), AT_SYMLINK_NOFOLLOW, name);
  if (!status) {
    return systemError(status.error().code, "Cannot read the attributes of " + joinPath(m_path, name));
  }
  return status;
}

FileResult<void> walkDirectory(const std::string& root, const std::function<bool(const WalkEntry&)>& visit,
                               const std::function<void(const FileError&)>& onError) {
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
  // statFollow means a link given as the root is walked as the folder it points to; the root
  // itself is never passed to `visit`.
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
  while (!stack.empty()) {
    // Depth first: the newest frame is worked through until its entries are used up, then dropped,
    // which returns to its parent.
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
    visited.relativePath = frame.relativePath.empty() ? entry.name : frame.relativePath + "/" + entry.name;
    visited.name = entry.name;
    visited.kind = entry.kind;
    visited.depth = frame.depth;
    // Every entry is visited, but the answer only matters for folders: false skips that folder's
    // contents.
    const bool enter = visit(visited);
    if (!enter || entry.kind != FileKind::directory) {
      continue;
    }
    // Re-check that the folder is still a folder and not a link swapped in.
    const FileResult<FileStatus> status = statNoFollow(visited.path);
    // A folder whose device and inode match any frame on the stack is its own ancestor along this
    // path, so it is skipped. A failure of this look is skipped without a report; only a failed
    // listing reaches onError.
    if (!status || status->kind != FileKind::directory ||
        std::any_of(stack.begin(), stack.end(), [&](const Frame& open) {
          return open.device == status->device && open.inode == status->inode;
        })) {
      continue;
    }
    auto children = readDirectory(visited.path);
    if (!children) {
      // A folder that cannot be listed is reported and skipped. Only failures at the root end the
      // walk with an error.
      if (onError) {
        onError(children.error());
      }
      continue;
    }
    const int depth = frame.depth + 1;  // `frame` dies with the push below
    stack.push_back(Frame{std::move(*children), 0, std::move(visited.path), std::move(visited.relativePath), depth,
                          status->device, status->inode});
  }
  return {};
}

// ---------------------------------------------------------------------------
// Reading

FileResult<std::string> readAll(int descriptor) {
  // The size of a regular file is only used to reserve memory once. The loop reads until end of
  // input, so a file that grows in the meantime is still read whole.
  std::string bytes;
  struct stat info {};
  if (::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    bytes.reserve(static_cast<std::size_t>(info.st_size));
  }
  std::array<char, kReadChunk> buffer{};
  for (;;) {
    const ssize_t count = ::read(descriptor, buffer.data(), buffer.size());
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return systemError(errno, "Cannot read descriptor " + std::to_string(descriptor));
    }
    if (count == 0) {
      return bytes;
    }
    bytes.append(buffer.data(), static_cast<std::size_t>(count));
  }
}

FileResult<std::string> readFile(const std::string& path) {
  FileDescriptor file(::open(systemPath(path), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!file.isOpen()) {
    return systemError(errno, "Cannot read " + path);
  }
  FileResult<std::string> bytes = readAll(file.get());
  if (!bytes) {
    return FileError{bytes.error().code, "Cannot read " + path + ": " + std::strerror(bytes.error().code)};
  }
  return bytes;
}

namespace {

// Reads up to `bound` bytes into a buffer of `initialSize` bytes that doubles
// while it fills.
FileResult<BoundedBytes> readBoundedInto(int descriptor, std::size_t bound, std::size_t initialSize) {
  // At least one byte of room, so the doubling below always has a nonzero size to double. With
  // initialSize 1 and bound 10, the buffer grows 1, 2, 4, 8, 10.
  BoundedBytes result;
  result.bytes.resize(std::max<std::size_t>(1, initialSize));
  std::size_t filled = 0;
  while (filled < bound) {
    if (result.bytes.size() == filled) {
      result.bytes.resize(std::min(bound, filled * 2));
    }
    const ssize_t count = ::read(descriptor, result.bytes.data() + filled, result.bytes.size() - filled);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return systemError(errno, "Cannot read descriptor " + std::to_string(descriptor));
    }
    // Input ended before the bound: the buffer is trimmed to what was read and exceededBound stays
    // false.
    if (count == 0) {
      result.bytes.resize(filled);
      return result;
    }
    filled += static_cast<std::size_t>(count);
  }
  result.bytes.resize(filled);
  // At the bound: one more byte tells whether the input went on.
  char extra = 0;
  // Reached only with exactly `bound` bytes read; the probe byte is taken from the descriptor but
  // not kept.
  for (;;) {
    const ssize_t count = ::read(descriptor, &extra, 1);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0) {
      return systemError(errno, "Cannot read descriptor " + std::to_string(descriptor));
    }
    result.exceededBound = count > 0;
    return result;
  }
}

}  // namespace

FileResult<BoundedBytes> readBounded(int descriptor, std::size_t bound) {
  // Starts with at most one chunk of room, so a small bound never allocates 64 KiB and a large one
  // grows only as data comes.
  return readBoundedInto(descriptor, bound, std::min(bound, kReadChunk));
}

FileResult<BoundedBytes> readBounded(int descriptor, std::size_t bound, std::size_t expectedSize) {
  // One byte more than expected, so that the read which finds the end has
  // room and the buffer never doubles just to learn that nothing follows.
  return readBoundedInto(descriptor, bound, expectedSize < bound ? expectedSize + 1 : bound);
}

// The caller's buffer is kept between calls and only grows. The returned count says how much of it
// is valid.
FileResult<BoundedRead> readBoundedReusing(int descriptor, std::size_t bound, std::size_t expectedSize,
                                           std::string& buffer) {
  // One byte past the bound tells whether the input went on.
  const std::size_t most = bound + 1;
  // With bound 100 and expectedSize 10, room starts at 11 and can reach at most 101. A 10-byte
  // file fills 10 of the 11 bytes asked for, which equals expectedSize on a short read, so the
  // loop stops without the read that would return 0.
  const std::size_t first = std::min(expectedSize, bound) + 1;
  if (buffer.size() < first) {
    buffer.resize(first);
  }
  std::size_t filled = 0;
  for (;;) {
    std::size_t room = std::min(buffer.size(), most);
    if (filled == room) {
      if (room == most) {
        break;
      }
      // Doubles but never past `most`: from 11 filled, the buffer becomes 22, then 44, 88 and 101.
      buffer.resize(std::min(most, filled * 2));
      room = buffer.size();
    }
    const std::size_t wanted = room - filled;
    const ssize_t count = ::read(descriptor, buffer.data() + filled, wanted);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return systemError(errno, "Cannot read descriptor " + std::to_string(descriptor));
    }
    if (count == 0) {
      break;
    }
    filled += static_cast<std::size_t>(count);
    if (filled == expectedSize && static_cast<std::size_t>(count) < wanted) {
      break;
    }
  }
  // At most `bound` bytes are reported; filling bound + 1 sets the exceeded flag.
  return BoundedRead{std::min(filled, bound), filled > bound};
}

FileResult<std::string> readFromStart(int descriptor, std::size_t bound, std::size_t expectedSize,
                                      const std::function<void(std::size_t)>& didRead) {
  std::string bytes;
  bytes.reserve(std::min(bound, expectedSize));
  FileResult<std::size_t> count = readChunksFromStart(descriptor, bound, [&](std::string_view chunk) {
    if (didRead) {
      didRead(chunk.size());
    }
    bytes.append(chunk);
  });
  if (!count) {
    return count.error();
  }
  return bytes;
}

// Reads with pread from offset 0 upward, so the descriptor's own offset is neither used nor moved.
// Each chunk goes to `consume` at once and the buffer is reused. Reaching the bound does not tell
// whether more input followed.
FileResult<std::size_t> readChunksFromStart(int descriptor, std::size_t bound,
                                            const std::function<void(std::string_view)>& consume) {
  // Left uninitialised: zeroing 64 KiB per read costs more than reading a small file.
  std::array<char, kReadChunk> buffer;
  std::size_t total = 0;
  while (total < bound) {
    const std::size_t wanted = std::min(kReadChunk, bound - total);
    const ssize_t count = ::pread(descriptor, buffer.data(), wanted, static_cast<off_t>(total));
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return systemError(errno, "Cannot read descriptor " + std::to_string(descriptor));
    }
    if (count == 0) {
      break;
    }
    total += static_cast<std::size_t>(count);
    consume(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
  }
  return total;
}

// Appends up to `count` bytes read at `offset`. A buffer of 10 bytes, count 100 and 40 bytes left
// in the file end with a 50-byte buffer and a return of 40. On error the buffer goes back to its
// old size.
FileResult<std::size_t> readAt(int descriptor, uint64_t offset, std::size_t count, std::string& buffer) {
  const std::size_t start = buffer.size();
  buffer.resize(start + count);
  std::size_t total = 0;
  while (total < count) {
    const ssize_t read = ::pread(descriptor, buffer.data() + start + total, count - total,
                                 static_cast<off_t>(offset + total));
    if (read < 0) {
      if (errno == EINTR) {
        continue;
      }
      buffer.resize(start);
      return systemError(errno, "Cannot read descriptor " + std::to_string(descriptor));
    }
    if (read == 0) {
      break;
    }
    total += static_cast<std::size_t>(read);
  }
  buffer.resize(start + total);
  return total;
}

FileResult<BoundedBytes> readFileBounded(const std::string& path, std::size_t bound) {
  FileDescriptor file(::open(systemPath(path), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!file.isOpen()) {
    return systemError(errno, "Cannot read " + path);
  }
  FileResult<BoundedBytes> bytes = readBounded(file.get(), bound);
  if (!bytes) {
    return FileError{bytes.error().code, "Cannot read " + path + ": " + std::strerror(bytes.error().code)};
  }
  return bytes;
}

// The path is looked at, then opened, then the descriptor is checked again, so a file swapped in
// between is still caught by the last check.
FileResult<ConfinedFile> openRegularFile(const std::string& path, LastComponentLink link) {
  const std::string what = "Cannot read " + path;
  const bool refuseLink = link == LastComponentLink::refused;
  // Looked at before opening: opening a device may do something by itself.
  struct stat info {};
  // When links are refused, lstat makes a link at the path show as a link; otherwise stat looks
  // through it.
  if ((refuseLink ? ::lstat(systemPath(path), &info) : ::stat(systemPath(path), &info)) != 0) {
    return systemError(errno, what);
  }
  const auto notRegular = [&](bool isFolder) {
    return isFolder ? systemError(EISDIR, what) : refusal(EINVAL, what, "not a regular file");
  };
  if (S_ISLNK(info.st_mode)) {
    return systemError(ELOOP, what);
  }
  if (!S_ISREG(info.st_mode)) {
    return notRegular(S_ISDIR(info.st_mode));
  }
  // Without blocking: a FIFO swapped in after the look above must not hang the open.
  FileDescriptor file(
      ::open(systemPath(path), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (refuseLink ? O_NOFOLLOW : 0)));
  if (!file.isOpen()) {
    return systemError(errno, what);
  }
  // What was opened may not be what was looked at.
  FileResult<FileStatus> status = statDescriptor(file.get());
  if (!status) {
    return systemError(status.error().code, what);
  }
  // A folder gives EISDIR; anything else that is not regular gives the refusal "not a regular
  // file" with EINVAL.
  if (status->kind != FileKind::regular) {
    return notRegular(status->kind == FileKind::directory);
  }
  // Reads of a regular file never block; the flag only kept the open from
  // waiting on a FIFO.
  const int current = ::fcntl(file.get(), F_GETFL);
  if (current >= 0) {
    ::fcntl(file.get(), F_SETFL, current & ~O_NONBLOCK);
  }
  return ConfinedFile{std::move(file), *status};
}

FileResult<std::string> readRegularFile(const std::string& path, std::size_t maxBytes) {
  // Follows links. The size taken from the opened descriptor allows an early refusal, and the
  // bounded read then catches a file that grew past maxBytes after that look.
  FileResult<ConfinedFile> file = openRegularFile(path, LastComponentLink::followed);
  if (!file) {
    return file.error();
  }
  const std::string what = "Cannot read " + path;
  if (file->status.size > maxBytes) {
    return systemError(EFBIG, what);
  }
  FileResult<BoundedBytes> bytes = readBounded(file->descriptor.get(), maxBytes);
  if (!bytes) {
    return systemError(bytes.error().code, what);
  }
  if (bytes->exceededBound) {
    return systemError(EFBIG, what);
  }
  return std::move(bytes->bytes);
}

// ---------------------------------------------------------------------------
// Writing

void removeStaleTemporaryFiles(const std::string& folder, std::string_view prefix) {
  // Failing to open or list the folder just ends the cleanup; the calling write goes on without
  // it.
  const int descriptor = ::open(systemPath(folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) {
    return;
  }
  DIR* listing = ::fdopendir(descriptor);
  if (listing == nullptr) {
    ::close(descriptor);
    return;
  }
  std::vector<std::string> candidates;
  // All matching names are gathered before any is removed, so nothing is removed while the listing
  // is still being read.
  while (const struct dirent* entry = ::readdir(listing)) {
    if (isTemporaryName(entry->d_name, prefix)) {
      candidates.emplace_back(entry->d_name);
    }
  }
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  for (const std::string& name : candidates) {
    struct stat info {};
    // The age test uses whole seconds: a file with mtime 1000 is removed at now 1061, since 1060 <
    // 1061, but not at 1060. The look is lstat-style, so a link with a matching name is never
    // followed or removed.
    if (::fstatat(::dirfd(listing), systemPath(name), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
        info.st_mtim.tv_sec + kStaleTemporaryAge.count() < now.tv_sec) {
      ::unlinkat(::dirfd(listing), systemPath(name), 0);
    }
  }
  ::closedir(listing);
}

namespace {

FileError notRegularFile(const std::string& path) {
  return FileError{EEXIST, "Cannot write " + path + ": it exists and is not a regular file",
                   "it exists and is not a regular file (only a regular file is replaced)"};
}

// Moves the written `temporary` to `path` when `path` is free or a regular
// file, and refuses anything else found there, without a gap between the
// look and the move: a free name is taken only while it is still free, and
// a replaced entry is swapped out whole and looked at after the swap (a
// wrong one is swapped back). `existed` is what the first look found. The
// temporary file is gone afterwards, whatever the outcome.
FileResult<void> placeOverRegularFile(const std::string& temporary, const std::string& path, bool existed) {
  const char* from = systemPath(temporary);
  const char* to = systemPath(path);
  // Each failure removes `from`, which by then names the new file, either never moved or swapped
  // back.
  const auto fail = [&](FileError error) {
    ::unlink(from);
    return error;
  };
  if (!existed) {
    // RENAME_NOREPLACE takes the name only while it is free. EEXIST means something appeared in
    // the meantime, and EINVAL that the file system lacks the flag; both go on to the exchange,
    // which looks at what is there.
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
      return {};
    }
    if (errno != EEXIST && errno != EINVAL) {
      return fail(systemError(errno, "Cannot write " + path));
    }
  }
  // RENAME_EXCHANGE swaps the two names in one step, so `path` holds the new file and `temporary`
  // holds what was there, with no moment when `path` is missing.
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) != 0) {
    if (errno == ENOENT && existed) {
      // The file went away meanwhile: take the name while it is free.
      return placeOverRegularFile(temporary, path, false);
    }
    if (errno != EINVAL) {
      return fail(systemError(errno, "Cannot write " + path));
    }
    // A file system without the exchange: look once more, then rename.
    struct stat now {};
    // Without the exchange, this lstat and the rename are two separate steps.
    if (::lstat(to, &now) == 0 && !S_ISREG(now.st_mode)) {
      return fail(notRegularFile(path));
    }
    if (::rename(from, to) != 0) {
      return fail(systemError(errno, "Cannot write " + path));
    }
    return {};
  }
  // `temporary` now names what was at `path`.
  struct stat replaced {};
  // A regular file, or nothing left to look at, was a rightful target, so the old entry is removed
  // and the write stands.
  if (::lstat(from, &replaced) != 0 || S_ISREG(replaced.st_mode)) {
    ::unlink(from);
    return {};
  }
  // Swapping back puts the refused entry at `path` again and returns the new file to `temporary`,
  // which `fail` then removes.
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) == 0) {
    return fail(notRegularFile(path));
  }
  // What was swapped out stays under the temporary name rather than be lost.
  return systemError(errno, "Cannot write " + path + " (what was there is now " + temporary + ")");
}

}  // namespace

FileResult<void> writeFileAtomically(const std::string& path, std::string_view bytes, AtomicWriteOptions options) {
  return writeFileAtomically(path, std::vector<std::string_view>{bytes}, options);
}

// mmap refuses a zero length, so an empty file gives nullopt just as a failed mapping does.
std::optional<MappedBytes> mapReadOnly(int descriptor, std::size_t size) {
  if (size == 0) {
    return std::nullopt;
  }
  // Read-only and private, so the view never writes back. MAP_POPULATE faults the pages in now
  // instead of on first touch.
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, descriptor, 0);
  if (mapped == MAP_FAILED) {
    return std::nullopt;
  }
  // The mapping lasts as long as any copy of `owner`, and the last copy to go unmaps it. The
  // string_view is valid only while an owner is held.
  std::shared_ptr<const void> owner(mapped, [size](const void* pointer) { ::munmap(const_cast<void*>(pointer), size); });
  return MappedBytes{std::move(owner), std::string_view(static_cast<const char*>(mapped), size)};
}

FileResult<void> writeFileAtomically(const std::string& path, const std::vector<std::string_view>& pieces,
                                     AtomicWriteOptions options) {
  // A bare file name has no folder part, so "." keeps the temporary file and the folder fsync in
  // the current folder.
  std::string folder = deletingLastPathComponent(path);
  if (folder.empty()) {
    folder = ".";
  }
  uint32_t permissions = options.newFilePermissions;
  struct stat existing {};
  // lstat looks at a link itself, and a link's mode is not copied, so it is replaced by a file
  // with newFilePermissions. A regular file with mode 0644 is replaced by one with 0644.
  const bool exists = ::lstat(systemPath(path), &existing) == 0;
  if (exists && S_ISREG(existing.st_mode)) {
    permissions = existing.st_mode & 07777;
  }
  // With regularFileOnly, a failed lstat is accepted only with ENOENT, which means the name is
  // free; any other error, such as EACCES, is returned as it stands.
  if (options.regularFileOnly && (exists ? !S_ISREG(existing.st_mode) : errno != ENOENT)) {
    return exists ? notRegularFile(path) : systemError(errno, "Cannot write " + path);
  }
  const std::string temporaryPrefix = "." + lastPathComponent(path) + ".";
  removeStaleTemporaryFiles(folder, temporaryPrefix);
  std::string temporary = joinPath(folder, temporaryPrefix + "XXXXXX");
  FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!file.isOpen()) {
    return systemError(errno, "Cannot write " + path);
  }
  const auto fail = [&](int code) {
    ::unlink(systemPath(temporary));
    return systemError(code, "Cannot write " + path);
  };
  // write may take only part of a piece, so each piece is written in a loop until all of it is in;
  // EINTR retries.
  for (const std::string_view bytes : pieces) {
    std::size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t count = ::write(file.get(), bytes.data() + written, bytes.size() - written);
      if (count < 0) {
        if (errno == EINTR) {
          continue;
        }
        return fail(errno);
      }
      written += static_cast<std::size_t>(count);
    }
  }
  // fchmod ignores the umask, so the mode is exactly `permissions`. fsync puts the data on disk
  // before the rename can make it visible.
  if (::fchmod(file.get(), permissions) != 0 || ::fsync(file.get()) != 0) {
    return fail(errno);
  }
  // close can still report a failed write, so its result is checked. release leaves `file` empty
  // so the destructor does not close it a second time.
  if (::close(file.release()) != 0) {
    return fail(errno);
  }
  // placeOverRegularFile removes the temporary file itself when it fails. A plain rename replaces
  // whatever entry is at the path, a link included.
  if (options.regularFileOnly) {
    if (FileResult<void> placed = placeOverRegularFile(temporary, path, exists); !placed) {
      return placed;
    }
  } else if (::rename(systemPath(temporary), systemPath(path)) != 0) {
    return fail(errno);
  }
  // Make the rename itself durable; failure here loses nothing already visible.
  FileDescriptor directory(::open(systemPath(folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.isOpen()) {
    ::fsync(directory.get());
  }
  return {};
}

FileResult<void> createDirectories(const std::string& path, uint32_t permissions) {
  // The path is standardized first, so relative paths land under the current folder and ".." is
  // taken as text. Each prefix from "/" down is made in turn: for "/a/b/c" with /a existing, mkdir
  // of /a fails with EEXIST and is passed over, then /a/b and /a/b/c are created. mkdir applies
  // the umask to `permissions`.
  const std::string target = standardizedPath(path);
  std::string prefix;
  for (const std::string_view component : splitComponents(target)) {
    if (component.empty()) {
      continue;
    }
    prefix += "/";
    prefix += component;
    if (::mkdir(systemPath(prefix), permissions) == 0) {
      continue;
    }
    const int code = errno;
    // isDirectory follows links, so a link to a folder counts as an existing folder. EEXIST for a
    // non-folder is reported as ENOTDIR.
    if (code == EEXIST && isDirectory(prefix)) {
      continue;
    }
    return systemError(code == EEXIST ? ENOTDIR : code, "Cannot create the folder " + prefix);
  }
  return {};
}

FileResult<void> removeFile(const std::string& path) {
  if (::unlink(systemPath(path)) == 0 || errno == ENOENT) {
    return {};
  }
  // On Linux, unlink of a folder fails with EISDIR, so rmdir is tried next. It removes only an
  // empty folder, so a non-empty one reports ENOTEMPTY.
  if (errno == EISDIR && (::rmdir(systemPath(path)) == 0 || errno == ENOENT)) {
    return {};
  }
  return systemError(errno, "Cannot remove " + path);
}

// ---------------------------------------------------------------------------
// Lock files

Expected<FileLock, FileLockFailure> FileLock::acquire(const std::string& path, FileLockTiming timing) {
  // Creates the lock file with mode 0600 if it is missing and never removes it; O_NOFOLLOW refuses
  // a link at the path. The flock belongs to this open file description.
  const int descriptor = ::open(systemPath(path), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (descriptor < 0) {
    const int code = errno;
    return FileLockFailure{FileLockFailureKind::openFailed, code,
                           "Could not open lock file at " + path + ": " + std::strerror(code)};
  }
  // steady_clock, so changes to the wall clock neither shorten nor lengthen the wait.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(timing.timeout);
  for (;;) {
    // Non-blocking attempts are polled every pollInterval until the deadline. With a zero timeout,
    // exactly one attempt is made before timing out, apart from EINTR retries.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
      return FileLock(descriptor);
    }
    const int code = errno;
    if (code == EINTR) {
      continue;
    }
    if (code != EWOULDBLOCK) {
      ::close(descriptor);
      return FileLockFailure{FileLockFailureKind::lockFailed, code,
                             "Could not lock " + path + ": " + std::strerror(code)};
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(descriptor);
      return FileLockFailure{FileLockFailureKind::timedOut, code, path + " is locked by another process"};
    }
    std::this_thread::sleep_for(timing.pollInterval);
  }
}

FileLock::FileLock(FileLock&& other) noexcept : m_descriptor(other.m_descriptor) {
  other.m_descriptor = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    m_descriptor = other.m_descriptor;
    other.m_descriptor = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  release();
}

void FileLock::release() {
  // The explicit LOCK_UN frees the lock even when another descriptor shares this open file
  // description; close alone would not while that one stays open.
  if (m_descriptor >= 0) {
    ::flock(m_descriptor, LOCK_UN);
    ::close(m_descriptor);
    m_descriptor = -1;
  }
}

// ---------------------------------------------------------------------------
// Paths

std::string standardizedPath(std::string_view path) {
  // Works on the text alone: only getcwd is consulted and links are not resolved. With current
  // folder "/home/u", "a/../b" gives "/home/u/b"; "/../x" gives "/x", since ".." at the root is
  // dropped; "" gives the current folder.
  std::string absolute;
  if (path.empty() || path.front() != '/') {
    absolute = currentDirectory();
    if (!path.empty()) {
      absolute += "/";
      absolute += path;
    }
  } else {
    absolute = std::string(path);
  }
  std::vector<std::string_view> kept;
  for (const std::string_view component : splitComponents(absolute)) {
    if (component.empty() || component == ".") {
      continue;
    }
    if (component == "..") {
      if (!kept.empty()) {
        kept.pop_back();
      }
      continue;
    }
    kept.push_back(component);
  }
  if (kept.empty()) {
    return "/";
  }
  std::string result;
  result.reserve(absolute.size());
  for (const std::string_view component : kept) {
    result += "/";
    result += component;
  }
  return result;
}

FileResult<std::string> canonicalPath(const std::string& path) {
  // realpath would stop at the NUL, so such a path is refused with EINVAL.
  if (path.find('\0') != std::string::npos) {
    return systemError(EINVAL, "Cannot resolve " + path);
  }
  // With a null buffer, realpath allocates the result with malloc, hence the free below. It fails
  // if any component is missing.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    return systemError(errno, "Cannot resolve " + path);
  }
  std::string result(resolved);
  std::free(resolved);
  return result;
}

std::string resolvingSymlinks(std::string_view path) {
  std::size_t componentSteps = 0;
  return resolvingSymlinks(path, componentSteps);
}

std::string resolvingSymlinks(std::string_view path, std::size_t& componentSteps) {
  // The fast path costs one openat2 when no component is a link, and only the slow walk adds to
  // componentSteps. A path that cannot be resolved comes back with its unresolved tail, never as
  // an error.
  std::string standardized = standardizedPath(path);
  if (existsWithoutLinks(standardized)) {
    return standardized;
  }
  return resolveComponents(standardized, componentSteps);
}

std::string joinPath(std::string_view base, std::string_view component) {
  // Joins with exactly one '/': "a" + "b", "a/" + "/b" and "a/" + "b" all give "a/b". An empty
  // side gives the other side unchanged.
  if (base.empty()) {
    return std::string(component);
  }
  if (component.empty()) {
    return std::string(base);
  }
  std::string result(base);
  if (result.back() == '/' && component.front() == '/') {
    result.pop_back();
  } else if (result.back() != '/' && component.front() != '/') {
    result.push_back('/');
  }
  result += component;
  return result;
}

std::string lastPathComponent(std::string_view path) {
  // Trailing slashes are dropped first, so "/x/y/" gives "y"; "/" stays "/", and a name without a
  // slash comes back whole.
  while (path.size() > 1 && path.back() == '/') {
    path.remove_suffix(1);
  }
  if (path == "/") {
    return "/";
  }
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string deletingLastPathComponent(std::string_view path) {
  // "a/b/" gives "a", "/a" gives "/", "a" gives "" because there is no folder part, and "/" stays
  // "/".
  while (path.size() > 1 && path.back() == '/') {
    path.remove_suffix(1);
  }
  if (path == "/") {
    return "/";
  }
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    return "";
  }
  if (slash == 0) {
    return "/";
  }
  return std::string(path.substr(0, slash));
}

std::string pathExtension(std::string_view path) {
  const std::string name = lastPathComponent(path);
  // Returns the text after the last dot of the last component: "a.tar.gz" gives "gz" and "a."
  // gives "". ".bashrc" gives "" because a dot at the start is not taken as an extension.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name == "/") {
    return "";
  }
  return name.substr(dot + 1);
}

bool hasMarkdownExtension(std::string_view path) {
  const std::string extension = lowercased(pathExtension(path));
  return extension == "md" || extension == "markdown";
}

bool hasMdExtension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // Matches exactly ".md" in any case with no allocation: "a.Md" is true, while "a.mdx" and ".md"
  // are false.
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot != 3) {
    return false;
  }
  return (name[dot + 1] == 'm' || name[dot + 1] == 'M') && (name[dot + 2] == 'd' || name[dot + 2] == 'D');
}

bool isInside(std::string_view path, std::string_view root) {
  return workspaceRelativePath(path, root).has_value();
}

std::string folderPrefix(std::string_view folder) {
  // Ensures one trailing '/': "/a" gives "/a/" and "" gives "/". A prefix test with it cannot
  // match "/ab" against "/a".
  std::string prefix(folder);
  if (prefix.empty() || prefix.back() != '/') {
    prefix.push_back('/');
  }
  return prefix;
}

// Both sides are made absolute and standardized as text. The root itself maps to "", and anything
// below it to its relative part, so "/w/x/y" under "/w" gives "x/y".
std::optional<std::string> workspaceRelativePath(std::string_view path, std::string_view root) {
  const std::string standardizedRoot = standardizedPath(root);
  const std::string standardized = standardizedPath(path);
  if (standardized == standardizedRoot) {
    return std::string();
  }
  if (const std::optional<std::string_view> below = pathBelow(standardized, standardizedRoot)) {
    return std::string(*below);
  }
  return std::nullopt;
}

std::string childPath(std::string_view folder, std::string_view relativePath) {
  // Unlike joinPath, a leading slash of `relativePath` is not merged, and an empty folder gives
  // "/" followed by the path.
  std::string path(folder);
  if (path.empty() || path.back() != '/') {
    path.push_back('/');
  }
  path += relativePath;
  return path;
}

std::string_view afterFolderPrefix(std::string_view path, std::string_view prefix) {
  return path.starts_with(prefix) ? path.substr(prefix.size()) : path;
}

bool isAtOrBelow(std::string_view path, std::string_view folder) {
  // Needs a boundary: "/a/b" and "/a/b/c" are at or below "/a/b", but "/a/bc" is not. A folder
  // given with a trailing slash is matched as a plain prefix.
  if (path == folder) {
    return true;
  }
  if (!folder.empty() && folder.back() == '/') {
    return path.starts_with(folder);
  }
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

std::optional<std::string_view> pathBelow(std::string_view path, std::string_view folder) {
  // `prefix` is the folder's length plus its separating slash: for folder "/a" and path "/a/b/c"
  // it is 3, and "b/c" is returned. The path must be longer than that, so "/a" and "/a/" give
  // nothing; folder "/" gives "x" for "/x".
  const std::size_t prefix = folder.empty() || folder.back() != '/' ? folder.size() + 1 : folder.size();
  if (path.size() <= prefix || !path.starts_with(folder) || path[prefix - 1] != '/') {
    return std::nullopt;
  }
  return path.substr(prefix);
}

bool isSafeRelativePath(std::string_view path) {
  // Refuses absolute paths and embedded NULs, and through hasPlainComponents also empty, "." and
  // ".." components, so "a//b", "a/" and "../x" all fail.
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) {
    return false;
  }
  return hasPlainComponents(path, 0);
}

bool isStandardizedPath(std::string_view path) {
  if (path.empty() || path.front() != '/') {
    return false;
  }
  // "/" alone passes. Otherwise every component after the leading slash must be plain, so "/a/"
  // and "/a/./b" fail.
  return path.size() == 1 || hasPlainComponents(path, 1);
}

bool isHiddenName(std::string_view name) { return name.starts_with('.'); }

bool isVersionControlFolder(std::string_view name) { return name == ".git" || name == ".hg" || name == ".svn"; }

std::string homeDirectory() {
  // A HOME that is set but empty is ignored; the account's home from systemUser comes next, and
  // "/" when neither gives one.
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') {
    return home;
  }
  const std::optional<SystemUser> user = systemUser();
  if (user && !user->homeDirectory.empty()) {
    return user->homeDirectory;
  }
  return "/";
}

std::string currentDirectory() {
  // On ERANGE the buffer doubles from 4096 until the path fits; any other failure, such as a
  // removed current folder, gives "/".
  std::vector<char> buffer(4096);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      return buffer.data();
    }
    if (errno != ERANGE) {
      return "/";
    }
    buffer.resize(buffer.size() * 2);
  }
}

// ---------------------------------------------------------------------------
// Confined opening

FileResult<ConfinedRoot> ConfinedRoot::open(const std::string& root) {
  // The descriptor anchors every later openConfined, so renaming `root` afterwards does not change
  // which folder they open beneath.
  ConfinedRoot opened;
  opened.m_path = root;
  opened.m_descriptor.reset(::open(systemPath(root), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened.m_descriptor.isOpen()) {
    return systemError(errno, "Cannot open " + root);
  }
  return opened;
}

FileResult<ConfinedFile> openConfined(const std::string& root, std::string_view relativePath,
                                      ConfinedOpenMethod method) {
  // An unsafe path is refused before the folder is opened, as it always was.
  if (!isSafeRelativePath(relativePath)) {
    return FileError{EINVAL, "Cannot open " + joinPath(root, relativePath) + ": not a safe workspace-relative path"};
  }
  // The folder's descriptor lasts only for this call and is closed when `folder` goes.
  FileResult<ConfinedRoot> folder = ConfinedRoot::open(root);
  if (!folder) {
    return folder.error();
  }
  return openConfined(*folder, relativePath, method);
}

FileResult<ConfinedFile> openConfined(const ConfinedRoot& root, std::string_view relativePath,
                                      ConfinedOpenMethod method) {
  // The shown path is only built for a failure: opening many files must not
  // pay for a message it never gives.
  const auto shown = [&] { return joinPath(root.path(), relativePath); };
  // Checked again because this overload is also called directly with a root kept open across many
  // files.
  if (!isSafeRelativePath(relativePath)) {
    return FileError{EINVAL, "Cannot open " + shown() + ": not a safe workspace-relative path"};
  }
  const std::string relative(relativePath);
  int opened = -1;
  if (method == ConfinedOpenMethod::automatic) {
    opened = openBeneath(root.descriptor(), relative);
    // ENOSYS: kernel before 5.6; EPERM: a seccomp filter refusing the call.
    if (opened < 0 && (errno == ENOSYS || errno == EPERM)) {
      opened = openComponentByComponent(root.descriptor(), relative);
    }
  } else {
    // Any method other than automatic walks component by component and never tries openat2.
    opened = openComponentByComponent(root.descriptor(), relative);
  }
  if (opened < 0) {
    const int code = errno;
    // Either method gives ELOOP for a link on the way; EXDEV comes only from openat2, when
    // resolution would leave the root.
    if (code == ELOOP) {
      return FileError{ELOOP, "Cannot open " + shown() + ": the path goes through a symbolic link"};
    }
    if (code == EXDEV) {
      return FileError{EXDEV, "Cannot open " + shown() + ": the path leaves the workspace"};
    }
    return systemError(code, "Cannot open " + shown());
  }
  // From here the descriptor is owned, so every failure return below closes it.
  ConfinedFile confined{FileDescriptor(opened), FileStatus{}};
  FileResult<FileStatus> status = statDescriptor(opened);
  if (!status) {
    return FileError{status.error().code, "Cannot open " + shown() + ": " + std::strerror(status.error().code)};
  }
  if (status->kind != FileKind::regular) {
    const int code = status->kind == FileKind::directory ? EISDIR : EINVAL;
    return FileError{code, "Cannot open " + shown() + ": not a regular file"};
  }
  // Opened non-blocking so that a FIFO could not hang us; O_NONBLOCK has no
  // effect on reading a regular file, so it is left set rather than cleared
  // with two more system calls per file.
  confined.status = *status;
  return confined;
}

}  // namespace nimbrook::platform
