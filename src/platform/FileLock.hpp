// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Expected.hpp"

#include <chrono>
#include <string>

// Exclusive advisory lock files.
namespace nimbrook::platform {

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

}  // namespace nimbrook::platform
