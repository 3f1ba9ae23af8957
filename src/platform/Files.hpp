// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Dates.hpp"
#include "platform/Expected.hpp"

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// POSIX file access: reads, atomic writes, folders, lock files, paths, status
// without following links, directory listings, and the confined opener through
// which every workspace read that must stay inside the workspace goes.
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

// ---------------------------------------------------------------------------
// Status

enum class FileKind { regular, directory, symbolicLink, other };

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
};

/// Status of `path` itself (a symbolic link is reported as `symbolicLink`).
FileResult<FileStatus> statNoFollow(const std::string& path);

/// Status of what `path` names, following symbolic links.
FileResult<FileStatus> statFollow(const std::string& path);

/// Status of an open descriptor.
FileResult<FileStatus> statDescriptor(int descriptor);

/// Whether something (a dangling link included) exists at `path`.
bool pathExists(const std::string& path);

/// Whether `path` names a directory, following symbolic links.
bool isDirectory(const std::string& path);

/// One entry of a directory: its name and kind (links not followed).
struct DirectoryEntry {
  std::string name;
  FileKind kind = FileKind::other;
};

/// The entries of the directory `path` (without "." and ".."), sorted by name
/// bytes. Kinds come from the directory itself or `fstatat` without following
/// links. An entry that vanishes while listed is left out.
FileResult<std::vector<DirectoryEntry>> readDirectory(const std::string& path);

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

// ---------------------------------------------------------------------------
// Reading

/// The whole file at `path` (following symbolic links), read until end of file.
FileResult<std::string> readFile(const std::string& path);

/// Everything left to read from `descriptor`, until end of file (short reads
/// and EINTR are retried).
FileResult<std::string> readAll(int descriptor);

/// The result of a bounded read: at most `bound` bytes, and whether more bytes
/// were there to read.
struct BoundedBytes {
  std::string bytes;
  bool exceededBound = false;
};

/// Reads from `descriptor` until end of file or `bound` bytes, whichever comes
/// first; a short read never ends it early. `exceededBound` tells whether at
/// least one more byte followed.
FileResult<BoundedBytes> readBounded(int descriptor, std::size_t bound);

/// `readBounded` into a buffer sized up front for `expectedSize` bytes (the
/// size fstat gave for the descriptor), so that a file of that size is read
/// without growing the buffer; a file that has grown since is still read on
/// to its end or the bound.
FileResult<BoundedBytes> readBounded(int descriptor, std::size_t bound, std::size_t expectedSize);

/// What `readBoundedReusing` read into its buffer.
struct BoundedRead {
  std::size_t size = 0;
  bool exceededBound = false;
};

/// `readBounded` into `buffer`, which keeps its capacity from call to call: a
/// caller reading many files reuses one buffer instead of allocating (and
/// having the system zero) fresh memory for each. The bytes read are the
/// first `size` of `buffer`. A read that comes back short with exactly
/// `expectedSize` bytes (the size fstat gave) ends there without asking
/// again for the end of file: a caller that compares the descriptor's size
/// and times after the read catches a file that grew meanwhile as surely.
FileResult<BoundedRead> readBoundedReusing(int descriptor, std::size_t bound, std::size_t expectedSize,
                                           std::string& buffer);

/// Reads `descriptor` from offset 0 (pread: the descriptor's own position is
/// neither used nor moved) until end of file or `bound` bytes, in chunks of
/// 64 KiB, retrying EINTR; `didRead` (when given) is told each chunk's size.
/// `expectedSize` only sizes the buffer.
FileResult<std::string> readFromStart(int descriptor, std::size_t bound, std::size_t expectedSize,
                                      const std::function<void(std::size_t)>& didRead = {});

/// `readFromStart` without keeping the bytes: each chunk (at most 64 KiB) is
/// handed to `consume` in order. Returns the number of bytes read. An
/// exception thrown by `consume` ends the read and propagates.
FileResult<std::size_t> readChunksFromStart(int descriptor, std::size_t bound,
                                            const std::function<void(std::string_view)>& consume);

/// Appends to `buffer` up to `count` bytes of `descriptor` read from file
/// offset `offset` (pread: the descriptor's own position is neither used
/// nor moved), fewer only where the file ends; short reads and EINTR are
/// retried. Returns the number of bytes appended.
FileResult<std::size_t> readAt(int descriptor, uint64_t offset, std::size_t count, std::string& buffer);

/// `readBounded` of the file at `path` (following symbolic links).
FileResult<BoundedBytes> readFileBounded(const std::string& path, std::size_t bound);

/// The whole regular file at `path` (following symbolic links), when it holds
/// at most `maxBytes`: `openRegularFile`, then the size is checked before
/// anything is read, so a huge or endless file costs nothing. Fails as
/// `openRegularFile` does, and with EFBIG when the file is (or grows) larger
/// than `maxBytes`.
FileResult<std::string> readRegularFile(const std::string& path, std::size_t maxBytes);

/// A regular file opened read-only (beneath a root, or by `openRegularFile`), with its status.
struct ConfinedFile {
  FileDescriptor descriptor;
  FileStatus status;
};

/// Whether `openRegularFile` follows a symbolic link at the last component.
enum class LastComponentLink { followed, refused };

/// The one opener of a regular file by path: looks at the file's type before
/// opening it (opening a device may act by itself), opens it for reading
/// without blocking (a FIFO never hangs the caller) and checks again on the
/// descriptor that it is still a regular file. Fails with ELOOP for a refused
/// link, EISDIR for a folder, EINVAL ("not a regular file") for a FIFO,
/// device or socket, and with the system error otherwise; every message
/// starts "Cannot read <path>".
FileResult<ConfinedFile> openRegularFile(const std::string& path, LastComponentLink link);

/// The first `size` bytes of the regular file open as `descriptor`, mapped
/// read-only without a copy and read in at once; the mapping lasts as long
/// as `owner` (or a copy of it) lives. Only for files that their writers
/// replace whole by renaming, so the mapped bytes never change under the
/// reader. Nothing when `size` is 0 or the file cannot be mapped.
struct MappedBytes {
  std::shared_ptr<const void> owner;
  std::string_view bytes;
};
std::optional<MappedBytes> mapReadOnly(int descriptor, std::size_t size);

// ---------------------------------------------------------------------------
// Writing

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
FileResult<void> writeFileAtomically(const std::string& path, std::string_view bytes,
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

// ---------------------------------------------------------------------------
// Lock files

/// Why a lock was not taken.
enum class FileLockFailureKind {
  /// The lock file could not be opened or created (a symbolic link in its
  /// place, a missing or unwritable folder).
  openFailed,
  /// flock failed for a reason other than someone else holding it.
  lockFailed,
  /// Someone else held it until the deadline.
  timedOut,
};

struct FileLockFailure {
  FileLockFailureKind kind = FileLockFailureKind::openFailed;
  int code = 0;
  std::string message;
};

/// How long and how often `FileLock::acquire` tries.
struct FileLockTiming {
  /// Give up when this much time (monotonic clock) has passed; 0 makes
  /// exactly one attempt.
  std::chrono::duration<double> timeout{2.0};
  /// Sleep between attempts.
  std::chrono::milliseconds pollInterval{50};
};

/// An exclusive advisory lock (flock) on a lock file, released by `release()`
/// or on destruction. The lock file is created 0600 and never deleted; it
/// holds no data. Movable, not copyable.
class FileLock {
 public:
  /// Opens `path` read-write (creating it 0600, refusing a symbolic link at
  /// the last component), then tries a non-blocking exclusive flock at once
  /// and every `pollInterval` until `timeout`. The descriptor is closed on
  /// every failure.
  static Expected<FileLock, FileLockFailure> acquire(const std::string& path, FileLockTiming timing = {});

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  /// Unlocks and closes; a second call does nothing.
  void release();
  /// The held descriptor, or -1 once released.
  int descriptor() const { return m_descriptor; }

 private:
  explicit FileLock(int descriptor) : m_descriptor(descriptor) {}
  int m_descriptor = -1;
};

// ---------------------------------------------------------------------------
// Paths

/// The absolute, lexically standardized form of `path`: a relative path is
/// taken against the current folder; "." components and empty components
/// ("//") are removed; ".." removes the component before it ("/.." is "/");
/// no trailing "/" except for "/" itself. Symbolic links are not resolved
/// and letter case is kept. The empty path is the current folder.
std::string standardizedPath(std::string_view path);

/// `standardizedPath(path)` with symbolic links resolved (as realpath does) as
/// far as the path exists; from the first component that does not exist (or
/// cannot be looked up) on, the rest is appended as it stands. The work is
/// linear in the number of components, and paths longer than PATH_MAX are
/// resolved too. At most 40 links are followed, as the kernel allows.
std::string resolvingSymlinks(std::string_view path);

/// The path `path` names once every symbolic link on the way is followed
/// (as realpath does): fails with the system's error when a component is
/// missing (ENOENT, ENOTDIR), the links loop (ELOOP) or the result would be
/// longer than the system takes (ENAMETOOLONG).
FileResult<std::string> canonicalPath(const std::string& path);

/// `resolvingSymlinks`, adding to `componentSteps` the number of components it
/// looked up one by one (for tests of the work it does).
std::string resolvingSymlinks(std::string_view path, std::size_t& componentSteps);

/// `base` + "/" + `component`, without doubling a "/" at the seam. An empty
/// `base` gives `component`; an empty `component` gives `base`.
std::string joinPath(std::string_view base, std::string_view component);

/// The text after the last "/" (a trailing "/" ignored); "/" for "/".
std::string lastPathComponent(std::string_view path);

/// `path` without its last component and the "/" before it ("/a" gives "/",
/// "a" gives "").
std::string deletingLastPathComponent(std::string_view path);

/// The extension of the last component without the dot ("a/b.tar.gz" gives
/// "gz"), or "" when there is none (".hidden" has none).
std::string pathExtension(std::string_view path);

/// Whether the extension of `path` (as `pathExtension`) is "md" or
/// "markdown" after full lowercasing: a Markdown document where a path is
/// resolved or checked.
bool hasMarkdownExtension(std::string_view path);

/// Whether the file name `name` (no "/") has the extension "md" in any ASCII
/// case ("a.MD", not ".md"): the files a workspace walk indexes. Copies nothing,
/// since every name of a walk goes through it.
bool hasMdExtension(std::string_view name);

/// Whether `path` lies inside `root`: the standardized path equals the
/// standardized root or begins with it followed by "/" (byte comparison).
/// Every path lies inside "/".
bool isInside(std::string_view path, std::string_view root);

/// The text every path strictly inside the folder `folder` (standardized)
/// begins with: the folder followed by "/", and "/" for the root folder. The
/// one answer for "/" of every workspace-relative path.
std::string folderPrefix(std::string_view folder);

/// The workspace-relative path of `path` under `root` ("" for the root
/// itself), or nothing when it is not inside. Both are standardized first.
std::optional<std::string> workspaceRelativePath(std::string_view path, std::string_view root);

// The predicates below compare bytes as given: nothing is standardized, so a
// caller passes paths that already are (or wants the text judged as typed).

/// `relativePath` inside the folder `folder`: `folderPrefix(folder)` followed
/// by `relativePath` ("/" + "a" is "/a", "" + "a" is "/a").
std::string childPath(std::string_view folder, std::string_view relativePath);

/// What follows `prefix` (a `folderPrefix`) in `path` when `path` begins
/// with it ("" for the prefix itself), else `path` unchanged: the
/// workspace-relative form shown for a path that may lie outside.
std::string_view afterFolderPrefix(std::string_view path, std::string_view prefix);

/// Whether `path` is the folder `folder` itself or begins with
/// `folderPrefix(folder)` (every absolute path lies at or below "/").
bool isAtOrBelow(std::string_view path, std::string_view folder);

/// What follows `folderPrefix(folder)` in `path`, when `path` begins with it
/// and goes on past it; nothing otherwise (for the folder itself too).
std::optional<std::string_view> pathBelow(std::string_view path, std::string_view folder);

/// Whether `path` is a plain relative path: not empty, not beginning with
/// "/", no NUL, and no empty, "." or ".." component (so no "/" at the end
/// either). What a workspace-relative path from outside must be before it is
/// opened or stored.
bool isSafeRelativePath(std::string_view path);

/// Whether `path` is its own `standardizedPath`: absolute, with no empty, "."
/// or ".." component and no "/" at the end ("/" itself is), so a caller may
/// skip standardizing it.
bool isStandardizedPath(std::string_view path);

/// Whether the file or folder name `name` is hidden: it begins with ".".
bool isHiddenName(std::string_view name);

/// Whether the folder name `name` is a version-control folder (".git", ".hg",
/// ".svn"), which no walk of a workspace enters.
bool isVersionControlFolder(std::string_view name);

/// The user's home folder: HOME when set and not empty, else the user
/// database entry of the effective user, else "/".
std::string homeDirectory();

/// The current working folder (getcwd), or "/" when it cannot be read.
std::string currentDirectory();

// ---------------------------------------------------------------------------
// Confined opening

/// Opens `relativePath` beneath the folder `root` for reading, refusing to
/// leave the root and to follow any symbolic link below it (the root itself
/// may be reached through links). `relativePath` must be non-empty, not start
/// with "/", contain no NUL, and have no empty, "." or ".." component.
/// Fails with code EINVAL for such a path, ELOOP when a component is a
/// symbolic link, ENOENT when something is missing, EISDIR or EINVAL ("not a
/// regular file") when the target is not a regular file. Uses openat2
/// (RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) when the kernel has it, else opens
/// one component at a time with O_NOFOLLOW.
/// How `openConfined` resolves the path.
enum class ConfinedOpenMethod {
  /// openat2 where the kernel has it, else component by component.
  automatic,
  /// Always component by component (what older kernels get; for tests).
  componentByComponent,
};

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
