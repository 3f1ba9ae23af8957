// SPDX-License-Identifier: MIT
#include "projects/ProjectGroupFileLock.hpp"

#include "projects/ProjectGroupTransactionError.hpp"

#include <chrono>

namespace nimbrook::projects {

namespace {

// The wait between non-blocking lock attempts; with the repository's 2.0 second timeout, it polls
// every 5 ms for two seconds.
constexpr std::chrono::milliseconds kPollInterval{5};

}  // namespace

ProjectGroupFileLock ProjectGroupFileLock::acquire(const std::string& path, double timeoutSeconds) {
  platform::FileLockTiming timing;
  timing.timeout = std::chrono::duration<double>(timeoutSeconds);
  timing.pollInterval = kPollInterval;
  auto lock = platform::FileLock::acquire(path, timing);
  // Only a timedOut failure becomes lockTimeout; every other failure kind of platform::FileLock
  // becomes storageUnavailable.
  if (!lock) {
    throw ProjectGroupTransactionError(lock.error().kind == platform::FileLockFailureKind::timedOut
                                           ? ProjectGroupTransactionError::Kind::lockTimeout
                                           : ProjectGroupTransactionError::Kind::storageUnavailable);
  }
  return ProjectGroupFileLock(std::move(lock).value());
}

}  // namespace nimbrook::projects
