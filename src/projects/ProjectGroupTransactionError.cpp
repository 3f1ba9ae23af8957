// SPDX-License-Identifier: MIT
#include "projects/ProjectGroupTransactionError.hpp"

#include <string>

namespace nimbrook::projects {

// The message is "ProjectGroupTransactionError." followed by the case name, for example
// "ProjectGroupTransactionError.lockTimeout"; kind() keeps the enumerator for callers that branch
// on it.
ProjectGroupTransactionError::ProjectGroupTransactionError(Kind kind)
    : std::runtime_error("ProjectGroupTransactionError." + std::string(caseName(kind))), m_kind(kind) {
}

std::string_view caseName(ProjectGroupTransactionError::Kind kind) {
  switch (kind) {
  case ProjectGroupTransactionError::Kind::lockTimeout:
    return "lockTimeout";
  case ProjectGroupTransactionError::Kind::storageUnavailable:
    return "storageUnavailable";
  case ProjectGroupTransactionError::Kind::revisionConflict:
    return "revisionConflict";
  }
  // Reached only for a value outside the three named cases, such as one cast from an integer.
  return "unknown";
}

}  // namespace nimbrook::projects
