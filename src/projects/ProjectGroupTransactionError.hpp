// SPDX-License-Identifier: MIT
#pragma once

#include <stdexcept>
#include <string_view>

namespace nimbrook::projects {

/// Failures of the store's writer lock and of a transaction's revision check.
class ProjectGroupTransactionError : public std::runtime_error {
 public:
  enum class Kind {
    /// The lock file stayed locked by someone else until the deadline.
    lockTimeout,
    /// The lock file could not be opened, or locking failed for another reason.
    storageUnavailable,
    /// The expected organization revision is not the committed one, or a
    /// project scope no longer holds.
    revisionConflict,
  };

  explicit ProjectGroupTransactionError(Kind kind);

  Kind kind() const { return m_kind; }

 private:
  Kind m_kind;
};

std::string_view caseName(ProjectGroupTransactionError::Kind kind);

}  // namespace nimbrook::projects
