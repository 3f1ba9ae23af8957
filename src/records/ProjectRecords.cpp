// SPDX-License-Identifier: MIT
#include "records/ProjectRecords.hpp"


namespace nimbrook::records {

namespace pf = nimbrook::platform;

// Keys are written by hand in ascending byte order (availability, fileIdentity, id,
// lastKnownRelativePath, relativePath), so a new key must go at its sorted place; the two optional
// keys are left out entirely when empty rather than written as null.
void ProjectMember::write(pf::JsonWriter& writer) const {
  writer.openObject();
  writer.key("availability");
  writer.string(availability);
  if (fileIdentity) {
    writer.key("fileIdentity");
    writer.string(*fileIdentity);
  }
  writer.key("id");
  writer.string(id);
  if (lastKnownRelativePath) {
    writer.key("lastKnownRelativePath");
    writer.string(*lastKnownRelativePath);
  }
  writer.key("relativePath");
  writer.string(relativePath);
  writer.close('}');
}

// Each member is written through `ProjectMember::write`. The revision goes through
// `unsignedInteger`, so the whole uint64_t range prints without turning negative.
void Project::write(pf::JsonWriter& writer) const {
  writer.openObject();
  writer.key("displayName");
  writer.string(displayName);
  writer.key("documentPaths");
  writer.strings(documentPaths);
  writer.key("members");
  writer.array(members, [](pf::JsonWriter& each, const ProjectMember& member) { member.write(each); });
  writer.key("membershipRevision");
  writer.unsignedInteger(membershipRevision);
  writer.key("projectID");
  writer.string(projectID);
  writer.key("unavailableDocumentPaths");
  writer.strings(unavailableDocumentPaths);
  writer.close('}');
}

// `project` and `projects` are each written only when set; nothing here checks that just one is
// present, so that rule rests with whoever fills the record.
void ProjectsResult::write(pf::JsonWriter& writer) const {
  writer.openObject();
  writer.key("organizationRevision");
  writer.unsignedInteger(organizationRevision);
  if (project) {
    writer.key("project");
    project->write(writer);
  }
  if (projects) {
    writer.key("projects");
    writer.array(*projects, [](pf::JsonWriter& each, const Project& entry) { entry.write(each); });
  }
  writer.key("schema");
  writer.string(schema);
  writer.close('}');
}

// The same keys as `Project` without `members`, plus `organizationRevision`, which sorts between
// `membershipRevision` and `projectID`; none of the six is optional.
void ProjectCoverage::write(pf::JsonWriter& writer) const {
  writer.openObject();
  writer.key("displayName");
  writer.string(displayName);
  writer.key("documentPaths");
  writer.strings(documentPaths);
  writer.key("membershipRevision");
  writer.unsignedInteger(membershipRevision);
  writer.key("organizationRevision");
  writer.unsignedInteger(organizationRevision);
  writer.key("projectID");
  writer.string(projectID);
  writer.key("unavailableDocumentPaths");
  writer.strings(unavailableDocumentPaths);
  writer.close('}');
}

}  // namespace nimbrook::records
