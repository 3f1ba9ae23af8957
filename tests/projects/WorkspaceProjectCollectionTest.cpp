// SPDX-License-Identifier: MIT
#include "projects/WorkspaceProjectCollection.hpp"

#include "platform/JsonDecode.hpp"
#include "projects/ProjectGroupError.hpp"
#include "projects/ProjectPath.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace nimbrook::projects {
namespace {

// Fixed root and IDs. kM1 and kM2 are upper-case, matching how the model keeps IDs after decoding.
constexpr const char* kRoot = "/tmp/nimbrook-projects-model-ws";
constexpr const char* kP1 = "11111111-1111-4111-8111-111111111111";
constexpr const char* kP2 = "22222222-2222-4222-8222-222222222222";
constexpr const char* kM1 = "AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA";
constexpr const char* kM2 = "BBBBBBBB-BBBB-4BBB-8BBB-BBBBBBBBBBBB";

ProjectDocumentReference member(std::string id, std::string path) {
  ProjectDocumentReference reference;
  reference.id = std::move(id);
  reference.relativePath = std::move(path);
  return reference;
}

// Each built project starts with membershipRevision 1.
ProjectGroup project(std::string id, std::string name, std::vector<ProjectDocumentReference> members = {}) {
  ProjectGroup group;
  group.id = std::move(id);
  group.displayName = std::move(name);
  group.members = std::move(members);
  group.membershipRevision = 1;
  return group;
}

// Two valid projects with one member each at organization revision 3; every case changes one thing
// in a fresh copy.
WorkspaceProjectCollection twoProjects() {
  WorkspaceProjectCollection collection = WorkspaceProjectCollection::empty(kRoot);
  collection.organizationRevision = 3;
  collection.projects = {project(kP1, "One", {member(kM1, "Notes/A.md")}), project(kP2, "Two", {member(kM2, "b.md")})};
  return collection;
}

// The case name of the error `validated` throws, or "valid".
std::string verdict(const WorkspaceProjectCollection& collection, bool caseSensitive = true) {
  try {
    collection.validated(kRoot, caseSensitive);
    return "valid";
  } catch (const ProjectGroupError& error) {
    return std::string(caseName(error.kind()));
  }
}

// Fixable problems, such as an untrimmed name, a duplicate ID or a foreign reference, are
// invalidCollection. A blank or 121-character name is invalidName, and a bad path is invalidPath.
TEST(WorkspaceProjectCollection, ValidationFindsTheFirstBrokenRule) {
  const struct {
    const char* name;
    std::function<void(WorkspaceProjectCollection&)> change;
    const char* expected;
  } cases[] = {
      {"as built", [](auto&) {}, "valid"},
      {"no projects", [](auto& c) { c.projects.clear(); }, "valid"},
      {"schema 2", [](auto& c) { c.schemaVersion = 2; }, "invalidCollection"},
      {"schema 0", [](auto& c) { c.schemaVersion = 0; }, "invalidCollection"},
      {"other workspace", [](auto& c) { c.workspaceID = "file:///tmp/other/"; }, "invalidCollection"},
      {"duplicate project id", [](auto& c) { c.projects[1].id = kP1; }, "invalidCollection"},
      {"selected unknown", [](auto& c) { c.selectedProjectID = kM1; }, "invalidCollection"},
      {"selected known", [](auto& c) { c.selectedProjectID = kP2; }, "valid"},
      {"untrimmed name", [](auto& c) { c.projects[0].displayName = "One "; }, "invalidCollection"},
      {"blank name", [](auto& c) { c.projects[0].displayName = "   "; }, "invalidName"},
      {"120 characters", [](auto& c) { c.projects[0].displayName = std::string(120, 'n'); }, "valid"},
      {"121 characters", [](auto& c) { c.projects[0].displayName = std::string(121, 'n'); }, "invalidName"},
      {"last active of another project", [](auto& c) { c.projects[0].lastActiveMemberID = kM2; }, "invalidCollection"},
      {"last active own member", [](auto& c) { c.projects[0].lastActiveMemberID = kM1; }, "valid"},
      {"same path twice in one project", [](auto& c) { c.projects[1].members.push_back(member(kM1, "b.md")); },
       "invalidCollection"},
      {"same member id in two projects", [](auto& c) { c.projects[1].members[0].id = kM1; }, "invalidCollection"},
      {"bad member path", [](auto& c) { c.projects[1].members[0].relativePath = "b.txt"; }, "invalidPath"},
      {"last known path escapes", [](auto& c) { c.projects[1].members[0].lastKnownRelativePath = "../old.md"; },
       "invalidPath"},
      {"paths differing in case", [](auto& c) { c.projects[1].members[0].relativePath = "notes/a.md"; }, "valid"},
  };
  // Each case starts from a fresh twoProjects, so cases never affect each other.
  for (const auto& testCase : cases) {
    WorkspaceProjectCollection collection = twoProjects();
    testCase.change(collection);
    EXPECT_EQ(verdict(collection), testCase.expected) << testCase.name;
  }
}

// "Notes/A.md" and "notes/a.md" are valid on a case-sensitive volume but collide when
// caseSensitive is false.
TEST(WorkspaceProjectCollection, PathsDifferingOnlyInCaseCollideOnACaseInsensitiveVolume) {
  WorkspaceProjectCollection collection = twoProjects();
  collection.projects[1].members[0].relativePath = "notes/a.md";
  EXPECT_EQ(verdict(collection, true), "valid");
  EXPECT_EQ(verdict(collection, false), "invalidCollection");
}

TEST(WorkspaceProjectCollection, JsonRoundTripKeepsUnknownMembersAtEveryLevel) {
  const std::string text = R"({
    "schemaVersion": 1, "workspaceID": "file:///tmp/nimbrook-projects-model-ws/",
    "organizationRevision": 18446744073709551615, "futureTop": {"x": [1, 2]},
    "selectedProjectID": null,
    "projects": [{"id": "11111111-1111-4111-8111-111111111111", "displayName": "One",
      "isExpanded": false, "membershipRevision": 4, "colour": "red",
      "lastActiveMemberID": "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa",
      "members": [{"id": "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", "relativePath": "Notes/A.md",
        "availability": "ambiguous", "fileIdentity": "1:2", "pinned": true}]}]})";
  const auto parsed = platform::parseJson(text);
  ASSERT_TRUE(parsed);
  const WorkspaceProjectCollection collection = WorkspaceProjectCollection::fromJson(*parsed);
  // The largest uint64 decodes exactly, without loss through floating point.
  EXPECT_EQ(collection.organizationRevision, UINT64_MAX);
  EXPECT_FALSE(collection.selectedProjectID);
  ASSERT_EQ(collection.projects.size(), 1u);
  // A lower-case ID in the text decodes to the upper-case kM1.
  EXPECT_EQ(collection.projects[0].lastActiveMemberID, kM1);  // read in either case, kept upper
  EXPECT_EQ(collection.projects[0].members[0].availability, ProjectDocumentAvailability::ambiguous);

  const platform::JsonValue written = collection.toJson();
  ASSERT_NE(written.find("futureTop"), nullptr);
  EXPECT_EQ(*written.find("futureTop"), *parsed->find("futureTop"));
  // A null selectedProjectID is written back as an absent key, not as null.
  EXPECT_EQ(written.find("selectedProjectID"), nullptr);
  const auto& writtenProject = written.find("projects")->asArray()[0];
  EXPECT_EQ(writtenProject.find("colour")->asString(), "red");
  EXPECT_TRUE(writtenProject.find("members")->asArray()[0].find("pinned")->asBool());
  // Decoding the written JSON gives the same collection, unknown members at top, project and
  // member level included.
  EXPECT_EQ(WorkspaceProjectCollection::fromJson(written), collection);
}

// Each document parses as JSON but fails decoding: a missing or string schemaVersion, a
// workspaceID that is not a URL, a negative or fractional revision, a non-UUID project ID, or an
// unknown availability.
TEST(WorkspaceProjectCollection, MalformedDocumentsDoNotDecode) {
  const char* documents[] = {
      R"({"workspaceID": "file:///w/", "organizationRevision": 0, "projects": []})",
      R"({"schemaVersion": "1", "workspaceID": "file:///w/", "organizationRevision": 0, "projects": []})",
      R"({"schemaVersion": 1, "workspaceID": "not a url", "organizationRevision": 0, "projects": []})",
      R"({"schemaVersion": 1, "workspaceID": "file:///w/", "organizationRevision": -1, "projects": []})",
      R"({"schemaVersion": 1, "workspaceID": "file:///w/", "organizationRevision": 1.5, "projects": []})",
      R"({"schemaVersion": 1, "workspaceID": "file:///w/", "organizationRevision": 0, "projects": [
          {"id": "nope", "displayName": "x", "members": [], "isExpanded": true, "membershipRevision": 0}]})",
      R"({"schemaVersion": 1, "workspaceID": "file:///w/", "organizationRevision": 0, "projects": [
          {"id": "11111111-1111-4111-8111-111111111111", "displayName": "x", "isExpanded": true,
           "membershipRevision": 0, "members": [{"id": "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa",
           "relativePath": "a.md", "availability": "gone"}]}]})",
  };
  for (const char* document : documents) {
    const auto parsed = platform::parseJson(document);
    ASSERT_TRUE(parsed) << document;
    EXPECT_THROW(WorkspaceProjectCollection::fromJson(*parsed), platform::JsonDecodeError) << document;
  }
}

}  // namespace
}  // namespace nimbrook::projects
