// SPDX-License-Identifier: MIT
#include "projects/ProjectDocumentReference.hpp"

#include "platform/JsonDecode.hpp"
#include "projects/ProjectJsonCoding.hpp"

namespace nimbrook::projects {

namespace {

constexpr std::string_view kKnownKeys[] = {"id", "relativePath", "fileIdentity", "availability",
                                           "lastKnownRelativePath"};

}  // namespace

std::string_view rawValue(ProjectDocumentAvailability availability) {
  switch (availability) {
  case ProjectDocumentAvailability::available:
    return "available";
  case ProjectDocumentAvailability::missing:
    return "missing";
  case ProjectDocumentAvailability::accessUnavailable:
    return "accessUnavailable";
  case ProjectDocumentAvailability::ambiguous:
    return "ambiguous";
  }
  return "available";
}

std::optional<ProjectDocumentAvailability> availabilityFromRaw(std::string_view text) {
  for (auto candidate : {ProjectDocumentAvailability::available, ProjectDocumentAvailability::missing,
                         ProjectDocumentAvailability::accessUnavailable,
                         ProjectDocumentAvailability::ambiguous}) {
    if (rawValue(candidate) == text) {
      return candidate;
    }
  }
  return std::nullopt;
}

ProjectDocumentReference ProjectDocumentReference::fromJson(const platform::JsonValue& value) {
  platform::requireObject(value, "member");
  ProjectDocumentReference member;
  member.id = decodeRequiredUUID(value, "id");
  member.relativePath = platform::requiredString(value, "relativePath");
  member.fileIdentity = platform::optionalString(value, "fileIdentity");
  const std::string availability = platform::requiredString(value, "availability");
  const auto parsed = availabilityFromRaw(availability);
  if (!parsed) {
    throw platform::JsonDecodeError("Cannot initialize ProjectDocumentAvailability from invalid "
                                    "String value " + availability);
  }
  member.availability = *parsed;
  member.lastKnownRelativePath = platform::optionalString(value, "lastKnownRelativePath");
  member.unknownMembers = unknownMembersOf(value, kKnownKeys);
  return member;
}

platform::JsonValue ProjectDocumentReference::toJson() const {
  platform::JsonValue object(unknownMembers);
  object.set("id", id);
  object.set("relativePath", relativePath);
  if (fileIdentity) {
    object.set("fileIdentity", *fileIdentity);
  }
  object.set("availability", rawValue(availability));
  if (lastKnownRelativePath) {
    object.set("lastKnownRelativePath", *lastKnownRelativePath);
  }
  return object;
}

}  // namespace nimbrook::projects
