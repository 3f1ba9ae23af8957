// SPDX-License-Identifier: MIT
#pragma once

#include "platform/FileLock.hpp"

#include <string>

namespace nimbrook::state {

/// An exclusive advisory lock on a workspace's "workspace.json.cli-lock",
/// which keeps invocations of this tool that write the same state document
/// apart. Released by `release()` or when the lock goes away; releasing twice
/// does nothing. Movable, not copyable.
class WorkspaceFileLock final {
 public:
  /// The time-out every writer of the state document uses, in seconds.
  static constexpr double kDefaultTimeout = 2.0;

  /// Opens (creating it 0600, refusing a symbolic link in its place) the lock
  /// file `lockPath`, then tries a non-blocking exclusive lock at once and
  /// every 50 ms until `timeout` seconds have passed. Throws
  /// `WorkspacePersistenceError` of kind conflict: "Could not open lock file
  /// at <lockPath>." or "Workspace store is locked by another process. Try
  /// again in a moment.".
  static WorkspaceFileLock acquire(const std::string& lockPath, double timeout = kDefaultTimeout);

  /// The held descriptor, or -1 once released.
  int descriptor() const { return m_lock.descriptor(); }

  /// Unlocks and closes the lock file.
  void release() { m_lock.release(); }

 private:
  explicit WorkspaceFileLock(platform::FileLock lock) : m_lock(std::move(lock)) {}

  platform::FileLock m_lock;
};

}  // namespace nimbrook::state
