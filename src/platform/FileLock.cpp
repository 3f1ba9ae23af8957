// SPDX-License-Identifier: MIT
#include "platform/FileLock.hpp"

#include "platform/FileSystemCalls.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <utility>

namespace nimbrook::platform {

Expected<FileLock, FileLockFailure> FileLock::acquire(const std::string& path, FileLockTiming timing) {
  // O_NOFOLLOW refuses a symbolic link at the last component; the file is created 0600 when
  // absent.
  const int descriptor = ::open(systemPath(path), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (descriptor < 0) {
    const int code = errno;
    return FileLockFailure{FileLockFailureKind::openFailed, code,
                           "Could not open lock file at " + path + ": " + std::strerror(code)};
  }
  // The deadline is taken after the open; with a zero timeout it is already reached, so the loop
  // makes one attempt and then reports timedOut.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(timing.timeout);
  for (;;) {
    if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
      return FileLock(descriptor);
    }
    const int code = errno;
    // An interrupted attempt retries at once, without sleeping or checking the deadline.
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
      // code is still EWOULDBLOCK here, from the last refused attempt.
      return FileLockFailure{FileLockFailureKind::timedOut, code, path + " is locked by another process"};
    }
    std::this_thread::sleep_for(timing.pollInterval);
  }
}

FileLock::FileLock(FileLock&& other) noexcept : m_descriptor(other.m_descriptor) {
  // -1 leaves the moved-from lock owning nothing, so its destructor releases nothing.
  other.m_descriptor = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // The lock held so far is dropped before this object takes the other's descriptor.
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
  if (m_descriptor >= 0) {
    ::flock(m_descriptor, LOCK_UN);
    ::close(m_descriptor);
    // Reset so that a second release and the destructor do nothing.
    m_descriptor = -1;
  }
}

}  // namespace nimbrook::platform
