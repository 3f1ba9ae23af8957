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

/// Opens `relativePath` beneath `rootDescriptor` with openat2; -1 with errno set
/// on failure (ENOSYS where the kernel lacks it).
int openBeneath(int rootDescriptor, const std::string& relativePath) {
#ifdef SYS_openat2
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
    current.reset(opened);
    directory = current.get();
  }
  return current.release();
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
  const std::string relative(relativePath);
  int opened = -1;
  if (method == ConfinedOpenMethod::automatic) {
    opened = openBeneath(root.descriptor(), relative);
    // ENOSYS: kernel before 5.6; EPERM: a seccomp filter refusing the call.
    if (opened < 0 && (errno == ENOSYS || errno == EPERM)) {
      opened = openComponentByComponent(root.descriptor(), relative);
    }
  } else {
    opened = openComponentByComponent(root.descriptor(), relative);
  }
  if (opened < 0) {
    const int code = errno;
    if (code == ELOOP) {
      return FileError{ELOOP, "Cannot open " + shown() + ": the path goes through a symbolic link"};
    }
    if (code == EXDEV) {
      return FileError{EXDEV, "Cannot open " + shown() + ": the path leaves the workspace"};
    }
    return systemError(code, "Cannot open " + shown());
  }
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
