// SPDX-License-Identifier: MIT
#include "projects/ProjectGroup.hpp"

#include "platform/JsonDecode.hpp"
#include "projects/ProjectJsonCoding.hpp"

namespace nimbrook::projects {

namespace {

// Only these keys are decoded by fromJson; any other key of a stored project goes into
// unknownMembers and survives a rewrite.
constexpr std::string_view kKnownKeys[] = {"id",         "displayName",        "members",
                                           "isExpanded", "lastActiveMemberID", "membershipRevision"};

}  // namespace

ProjectGroup ProjectGroup::fromJson(const platform::JsonValue& value) {
  platform::requireObject(value, "project");
  ProjectGroup project;
  project.id = decodeRequiredUUID(value, "id");
  project.displayName = platform::requiredString(value, "displayName");
  // Members keep their stored order, and a decode failure in any one member fails the whole
  // project.
  for (const auto& member : platform::requireArray(platform::requiredMember(value, "members"), "members")) {
    project.members.push_back(ProjectDocumentReference::fromJson(member));
  }
  project.isExpanded = platform::requiredBool(value, "isExpanded");
  // Only the UUID form is checked here; whether this id names one of the project's own members is
  // not checked in this decoder.
  project.lastActiveMemberID = decodeOptionalUUID(value, "lastActiveMemberID");
  project.membershipRevision = decodeRequiredUnsigned(value, "membershipRevision");
  project.unknownMembers = unknownMembersOf(value, kKnownKeys);
  return project;
}

platform::JsonValue ProjectGroup::toJson() const {
  // The unknown keys come first, and the known keys are set on the same object after them.
  platform::JsonValue object(unknownMembers);
  object.set("id", id);
  object.set("displayName", displayName);
  platform::JsonValue memberArray = platform::JsonValue::array();
  for (const auto& member : members) {
    memberArray.push(member.toJson());
  }
  object.set("members", std::move(memberArray));
  object.set("isExpanded", isExpanded);
  // No selected member means no key, not null.
  if (lastActiveMemberID) {
    object.set("lastActiveMemberID", *lastActiveMemberID);
  }
  object.set("membershipRevision", membershipRevision);
  return object;
}

}  // namespace nimbrook::projects
