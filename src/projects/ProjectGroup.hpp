// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Json.hpp"
#include "projects/ProjectDocumentReference.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nimbrook::projects {

/// One virtual project: a named, ordered list of member documents.
struct ProjectGroup {
  /// Upper-case canonical UUID text.
  std::string id;
  /// Already trimmed, 1 to 120 user-perceived characters.
  std::string displayName;
  std::vector<ProjectDocumentReference> members;
  bool isExpanded = true;
  /// Must name one of this project's own members.
  std::optional<std::string> lastActiveMemberID;
  /// Grows whenever the member list (ids, paths, availability) changes.
  uint64_t membershipRevision = 0;
  /// Stored members this system does not know, written back unchanged.
  platform::JsonValue::Object unknownMembers;

  friend bool operator==(const ProjectGroup&, const ProjectGroup&) = default;

  /// Decodes the stored object; throws `platform::JsonDecodeError`.
  static ProjectGroup fromJson(const platform::JsonValue& value);
  platform::JsonValue toJson() const;
};

}  // namespace nimbrook::projects
