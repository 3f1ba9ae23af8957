// SPDX-License-Identifier: MIT
#pragma once

#include "platform/FileLock.hpp"

#include <string>

namespace nimbrook::projects {

/// The exclusive advisory lock on the project store's lock file, which keeps
/// writers of this tool and of the companion application apart. Released by
/// `release()` or when the object goes away.
class ProjectGroupFileLock {
 public:
  /// Opens `path` (creating it 0600, refusing a symbolic link at the last
  /// component) and tries an exclusive, non-blocking lock at once and every
  /// 5 ms until `timeoutSeconds` have passed (0 makes exactly one attempt).
  /// Throws `ProjectGroupTransactionError` lockTimeout when someone else held
  /// it throughout, storageUnavailable when the file cannot be opened or
  /// locking fails otherwise. Never leaves a descriptor open when it throws.
  static ProjectGroupFileLock acquire(const std::string& path, double timeoutSeconds);

  /// Unlocks and closes the descriptor; a second call does nothing.
  void release() { m_lock.release(); }

  /// The open lock file's descriptor, or -1 once released.
  int descriptor() const { return m_lock.descriptor(); }

 private:
  explicit ProjectGroupFileLock(platform::FileLock lock) : m_lock(std::move(lock)) {}

  platform::FileLock m_lock;
};

}  // namespace nimbrook::projects
