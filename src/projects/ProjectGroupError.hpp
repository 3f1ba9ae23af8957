// SPDX-License-Identifier: MIT
#pragma once

#include <stdexcept>
#include <string_view>

namespace nimbrook::projects {

/// The error of the project model, the path rules and the mutations. It has
/// no message of its own worth showing: the command-line project service maps
/// each kind to an exit code, a semantic code and a fixed message.
class ProjectGroupError : public std::runtime_error {
 public:
  enum class Kind {
    invalidName,
    invalidPath,
    invalidCollection,
    notFound,
    alreadyAssigned,
    readOnly,
    revisionOverflow,
  };

  explicit ProjectGroupError(Kind kind);

  Kind kind() const { return m_kind; }

 private:
  Kind m_kind;
};

/// The case name of `kind` ("invalidName", ...), for diagnostics and tests.
std::string_view caseName(ProjectGroupError::Kind kind);

}  // namespace nimbrook::projects
