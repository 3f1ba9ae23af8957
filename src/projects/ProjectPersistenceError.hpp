// SPDX-License-Identifier: MIT
#pragma once

#include <stdexcept>
#include <string_view>

namespace nimbrook::projects {

/// Failures of the project store itself.
class ProjectPersistenceError : public std::runtime_error {
 public:
  enum class Kind {
    /// The store file changed under the writer, or a revision would go backwards.
    conflict,
    /// The store file's schema version is newer than this system reads.
    unsupported,
    /// A fault-injection point was reached.
    injectedFailure,
    /// The store file exists but cannot be decoded or is invalid.
    unavailable,
  };

  explicit ProjectPersistenceError(Kind kind);

  Kind kind() const { return m_kind; }

 private:
  Kind m_kind;
};

std::string_view caseName(ProjectPersistenceError::Kind kind);

}  // namespace nimbrook::projects
