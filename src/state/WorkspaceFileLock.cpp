// SPDX-License-Identifier: MIT
#include "state/WorkspaceFileLock.hpp"

#include "state/WorkspacePersistenceError.hpp"

namespace nimbrook::state {

WorkspaceFileLock WorkspaceFileLock::acquire(const std::string& lockPath, double timeout) {
  platform::FileLockTiming timing;
  timing.timeout = std::chrono::duration<double>(timeout);
  timing.pollInterval = std::chrono::milliseconds(50);
  platform::Expected<platform::FileLock, platform::FileLockFailure> lock =
      platform::FileLock::acquire(lockPath, timing);
  if (!lock) {
    if (lock.error().kind == platform::FileLockFailureKind::openFailed) {
      throw WorkspacePersistenceError(WorkspacePersistenceError::Kind::conflict,
                                      "Could not open lock file at " + lockPath + ".");
    }
    // A refused flock and a lock held past the deadline read the same to the
    // user: somebody else has the store.
    throw WorkspacePersistenceError(WorkspacePersistenceError::Kind::conflict,
                                    "Workspace store is locked by another process. Try again in a moment.");
  }
  return WorkspaceFileLock(std::move(*lock));
}

}  // namespace nimbrook::state
