// SPDX-License-Identifier: MIT
#include "projects/ProjectPersistenceError.hpp"

#include <string>

namespace nimbrook::projects {

// what() reads "ProjectPersistenceError." followed by the case name, for instance
// "ProjectPersistenceError.unavailable"; kind() keeps the enumerator itself for callers that
// branch on it.
ProjectPersistenceError::ProjectPersistenceError(Kind kind)
    : std::runtime_error("ProjectPersistenceError." + std::string(caseName(kind))), m_kind(kind) {
}

std::string_view caseName(ProjectPersistenceError::Kind kind) {
  switch (kind) {
  case ProjectPersistenceError::Kind::conflict:
    return "conflict";
  case ProjectPersistenceError::Kind::unsupported:
    return "unsupported";
  case ProjectPersistenceError::Kind::injectedFailure:
    return "injectedFailure";
  case ProjectPersistenceError::Kind::unavailable:
    return "unavailable";
  }
  // Only an enumerator cast from a number outside the four named cases lands here; the switch
  // covers every named one.
  return "unknown";
}

}  // namespace nimbrook::projects
