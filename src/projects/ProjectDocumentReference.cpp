// SPDX-License-Identifier: MIT
#include "projects/ProjectDocumentReference.hpp"

#include "platform/EnumNames.hpp"
#include "platform/JsonDecode.hpp"
#include "projects/ProjectJsonCoding.hpp"

namespace nimbrook::projects {

namespace {

// The keys fromJson decodes itself; unknownMembersOf keeps every other key of the stored object in
// unknownMembers, so toJson writes those keys back unchanged.
constexpr std::string_view kKnownKeys[] = {"id", "relativePath", "fileIdentity", "availability",
                                           "lastKnownRelativePath"};

// The four stored spellings of an availability, listed in the order of the enum's cases; rawValue
// and availabilityFromRaw both go through this one table.
constexpr platform::EnumNames<ProjectDocumentAvailability, 4> kAvailabilityNames{
    {"available", "missing", "accessUnavailable", "ambiguous"}};

}  // namespace

std::string_view rawValue(ProjectDocumentAvailability availability) {
  return kAvailabilityNames.nameOf(availability);
}

std::optional<ProjectDocumentAvailability> availabilityFromRaw(std::string_view text) {
  return kAvailabilityNames.caseNamed(text);
}

// Decodes key by key and throws platform::JsonDecodeError at the first missing key, wrong kind or
// bad UUID, so a member that is partly valid is never returned.
ProjectDocumentReference ProjectDocumentReference::fromJson(const platform::JsonValue& value) {
  platform::requireObject(value, "member");
  ProjectDocumentReference member;
  member.id = decodeRequiredUUID(value, "id");
  member.relativePath = platform::requiredString(value, "relativePath");
  member.fileIdentity = platform::optionalString(value, "fileIdentity");
  const std::string availability = platform::requiredString(value, "availability");
  const auto parsed = availabilityFromRaw(availability);
  // An availability text outside the table is a decode error, not a default, and the error message
  // carries the text that was read.
  if (!parsed) {
    throw platform::JsonDecodeError("Cannot initialize ProjectDocumentAvailability from invalid "
                                    "String value " +
                                    availability);
  }
  member.availability = *parsed;
  member.lastKnownRelativePath = platform::optionalString(value, "lastKnownRelativePath");
  member.unknownMembers = unknownMembersOf(value, kKnownKeys);
  return member;
}

platform::JsonValue ProjectDocumentReference::toJson() const {
  // Starting from the kept unknown members puts them into the same object as the known keys set
  // below.
  platform::JsonValue object(unknownMembers);
  object.set("id", id);
  object.set("relativePath", relativePath);
  // An absent optional writes no key at all, which matches optionalString reading a missing key as
  // nothing.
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
