// SPDX-License-Identifier: MIT
#include "records/ProjectRecords.hpp"

#include "platform/JsonDecode.hpp"

namespace nimbrook::records {

namespace pf = nimbrook::platform;

pf::JsonValue ProjectMember::toJson() const {
  pf::JsonValue object = pf::JsonValue::object();
  object.set("id", id);
  object.set("relativePath", relativePath);
  if (fileIdentity) {
    object.set("fileIdentity", *fileIdentity);
  }
  object.set("availability", availability);
  if (lastKnownRelativePath) {
    object.set("lastKnownRelativePath", *lastKnownRelativePath);
  }
  return object;
}

pf::JsonValue Project::toJson() const {
  pf::JsonValue object = pf::JsonValue::object();
  object.set("projectID", projectID);
  object.set("displayName", displayName);
  object.set("membershipRevision", membershipRevision);
  object.set("documentPaths", pf::encodeStringArray(documentPaths));
  object.set("unavailableDocumentPaths", pf::encodeStringArray(unavailableDocumentPaths));
  pf::JsonValue memberArray = pf::JsonValue::array();
  for (const auto& member : members) {
    memberArray.push(member.toJson());
  }
  object.set("members", std::move(memberArray));
  return object;
}

pf::JsonValue ProjectsResult::toJson() const {
  pf::JsonValue object = pf::JsonValue::object();
  object.set("schema", schema);
  object.set("organizationRevision", organizationRevision);
  if (projects) {
    pf::JsonValue array = pf::JsonValue::array();
    for (const auto& entry : *projects) {
      array.push(entry.toJson());
    }
    object.set("projects", std::move(array));
  }
  if (project) {
    object.set("project", project->toJson());
  }
  return object;
}

pf::JsonValue ProjectCoverage::toJson() const {
  pf::JsonValue object = pf::JsonValue::object();
  object.set("projectID", projectID);
  object.set("displayName", displayName);
  object.set("organizationRevision", organizationRevision);
  object.set("membershipRevision", membershipRevision);
  object.set("documentPaths", pf::encodeStringArray(documentPaths));
  object.set("unavailableDocumentPaths", pf::encodeStringArray(unavailableDocumentPaths));
  return object;
}

ProjectCoverage ProjectCoverage::fromJson(const pf::JsonValue& json) {
  pf::requireObject(json, "projectScope");
  ProjectCoverage coverage;
  coverage.projectID = pf::decodeRequiredUUID(json, "projectID");
  coverage.displayName = pf::requiredString(json, "displayName");
  coverage.organizationRevision = pf::decodeRequiredUnsigned(json, "organizationRevision");
  coverage.membershipRevision = pf::decodeRequiredUnsigned(json, "membershipRevision");
  coverage.documentPaths = pf::decodeStringArray(json, "documentPaths");
  coverage.unavailableDocumentPaths = pf::decodeStringArray(json, "unavailableDocumentPaths");
  return coverage;
}

}  // namespace nimbrook::records
