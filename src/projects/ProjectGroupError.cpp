// SPDX-License-Identifier: MIT
#include "projects/ProjectGroupError.hpp"

#include <string>

namespace nimbrook::projects {

// The message is the case name with a prefix, e.g. Kind::notFound gives
// "ProjectGroupError.notFound"; callers read kind(), not the text.
ProjectGroupError::ProjectGroupError(Kind kind)
    : std::runtime_error("ProjectGroupError." + std::string(caseName(kind))), m_kind(kind) {
}

std::string_view caseName(ProjectGroupError::Kind kind) {
  switch (kind) {
  case ProjectGroupError::Kind::invalidName:
    return "invalidName";
  case ProjectGroupError::Kind::invalidPath:
    return "invalidPath";
  case ProjectGroupError::Kind::invalidCollection:
    return "invalidCollection";
  case ProjectGroupError::Kind::notFound:
    return "notFound";
  case ProjectGroupError::Kind::alreadyAssigned:
    return "alreadyAssigned";
  case ProjectGroupError::Kind::readOnly:
    return "readOnly";
  case ProjectGroupError::Kind::revisionOverflow:
    return "revisionOverflow";
  }
  // Reached only by a value outside the listed cases, such as an integer cast to Kind.
  return "unknown";
}

}  // namespace nimbrook::projects
