// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Json.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace nimbrook::projects {

/// Whether a member's document is usable. This system assigns only
/// `available`; the companion application records the others.
enum class ProjectDocumentAvailability {
  available,
  missing,
  accessUnavailable,
  ambiguous,
};

/// "available", "missing", "accessUnavailable", "ambiguous".
std::string_view rawValue(ProjectDocumentAvailability availability);
/// The case whose raw value is exactly `text`, else nothing.
std::optional<ProjectDocumentAvailability> availabilityFromRaw(std::string_view text);

/// One member of a project: a document of the workspace by its relative path.
struct ProjectDocumentReference {
  /// Upper-case canonical UUID text.
  std::string id;
  /// Path relative to the workspace root, components separated by "/".
  std::string relativePath;
  /// Text form of the file's identity when it was added.
  std::optional<std::string> fileIdentity;
  ProjectDocumentAvailability availability = ProjectDocumentAvailability::available;
  /// Kept by the companion application; checked, never set, here.
  std::optional<std::string> lastKnownRelativePath;
  /// Members of the stored object this system does not know, kept so that a
  /// rewrite does not drop what a newer application added.
  platform::JsonValue::Object unknownMembers;

  friend bool operator==(const ProjectDocumentReference&, const ProjectDocumentReference&) = default;

  /// Decodes the stored object. Throws `platform::JsonDecodeError` on a
  /// missing key, a wrong kind, a bad UUID or an unknown availability.
  static ProjectDocumentReference fromJson(const platform::JsonValue& value);
  /// The stored object (absent optionals have no key).
  platform::JsonValue toJson() const;
};

}  // namespace nimbrook::projects
