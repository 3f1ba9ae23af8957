// SPDX-License-Identifier: MIT
#include "platform/ConfinedRoot.hpp"

#include "platform/FileSystemCalls.hpp"
#include "platform/Paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <linux/openat2.h>
#include <utility>

namespace nimbrook::platform {

namespace {

/// What is opened at the end of a confined path.
enum class Target { file, folder };

/// The open flags of the last component for `target`.
int lastFlags(Target target) {
  return target == Target::file ? O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY
                                : O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
}

/// Opens `relativePath` beneath `rootDescriptor` with openat2; -1 with errno set
/// on failure (ENOSYS where the kernel lacks it).
int openBeneath(int rootDescriptor, const std::string& relativePath, Target target = Target::file) {
#ifdef SYS_openat2
  struct open_how how {};
  // A folder's last name is not given O_NOFOLLOW: with O_PATH that would
  // open a link itself; RESOLVE_NO_SYMLINKS refuses it with ELOOP instead.
  how.flags = static_cast<uint64_t>(target == Target::file ? lastFlags(target) : lastFlags(target) & ~O_NOFOLLOW);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, rootDescriptor, systemPath(relativePath), &how, sizeof how));
#else
  (void)rootDescriptor;
  (void)relativePath;
  (void)target;
  errno = ENOSYS;
  return -1;
#endif
}

/// Opens `relativePath` beneath `rootDescriptor` one component at a time, none
/// of them followed when it is a symbolic link; -1 with errno set on failure
/// (ELOOP for a link).
int openComponentByComponent(int rootDescriptor, std::string_view relativePath, Target target = Target::file) {
  const std::vector<std::string_view> components = splitComponents(relativePath);
  FileDescriptor current;
  int directory = rootDescriptor;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::string name(components[i]);
    const bool last = i + 1 == components.size();
    const int flags = last ? lastFlags(target) : O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_DIRECTORY;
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
    current.reset(opened);
    directory = current.get();
  }
  return current.release();
}

/// The descriptor of `relativePath` (already checked to be safe) opened
/// beneath `root` as `target`, by `method`; the failure of `openConfined`
/// otherwise.
FileResult<int> openBelow(const ConfinedRoot& root, std::string_view relativePath, ConfinedOpenMethod method,
                          Target target) {
  const std::string relative(relativePath);
  int opened = -1;
  if (method == ConfinedOpenMethod::automatic) {
    opened = openBeneath(root.descriptor(), relative, target);
    // ENOSYS: kernel before 5.6; EPERM: a seccomp filter refusing the call.
    if (opened < 0 && (errno == ENOSYS || errno == EPERM)) {
      opened = openComponentByComponent(root.descriptor(), relative, target);
    }
  } else {
    opened = openComponentByComponent(root.descriptor(), relative, target);
  }
  if (opened >= 0) {
    return opened;
  }
  const int code = errno;
  // The shown path is only built for a failure: opening many files must not
  // pay for a message it never gives.
  const std::string shown = joinPath(root.path(), relativePath);
  if (code == ELOOP) {
    return FileError{ELOOP, "Cannot open " + shown + ": the path goes through a symbolic link"};
  }
  if (code == EXDEV) {
    return FileError{EXDEV, "Cannot open " + shown + ": the path leaves the workspace"};
  }
  return systemError(code, "Cannot open " + shown);
}

}  // namespace

FileResult<ConfinedRoot> ConfinedRoot::open(const std::string& root) {
  ConfinedRoot opened;
  opened.m_path = root;
  opened.m_descriptor.reset(::open(systemPath(root), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened.m_descriptor.isOpen()) {
    return systemError(errno, "Cannot open " + root);
  }
  return opened;
}

FileResult<ConfinedRoot> ConfinedRoot::openFolder(const ConfinedRoot& root, std::string_view relativePath,
                                                  ConfinedOpenMethod method) {
  if (!isSafeRelativePath(relativePath)) {
    return FileError{EINVAL,
                     "Cannot open " + joinPath(root.path(), relativePath) + ": not a safe workspace-relative path"};
  }
  FileResult<int> descriptor = openBelow(root, relativePath, method, Target::folder);
  if (!descriptor) {
    return descriptor.error();
  }
  ConfinedRoot folder;
  folder.m_path = joinPath(root.path(), relativePath);
  folder.m_descriptor.reset(*descriptor);
  return folder;
}

FileResult<FileStatus> ConfinedRoot::statEntry(const std::string& name) const {
  if (name.empty() || name.find('/') != std::string::npos) {
    return FileError{EINVAL, "Cannot read the attributes of " + joinPath(m_path, name) + ": not one name"};
  }
  // The shown path is only made for a failure: a search proves thousands of
  // files by their status.
  return statxAt(descriptor(), systemPath(name), AT_SYMLINK_NOFOLLOW, [&] { return joinPath(m_path, name); });
}

FileResult<ConfinedFile> openConfined(const std::string& root, std::string_view relativePath,
                                      ConfinedOpenMethod method) {
  // An unsafe path is refused before the folder is opened, as it always was.
  if (!isSafeRelativePath(relativePath)) {
    return FileError{EINVAL, "Cannot open " + joinPath(root, relativePath) + ": not a safe workspace-relative path"};
  }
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
  if (!isSafeRelativePath(relativePath)) {
    return FileError{EINVAL, "Cannot open " + shown() + ": not a safe workspace-relative path"};
  }
  FileResult<int> descriptor = openBelow(root, relativePath, method, Target::file);
  if (!descriptor) {
    return descriptor.error();
  }
  const int opened = *descriptor;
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
