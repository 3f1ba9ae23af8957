// SPDX-License-Identifier: MIT
#include "projects/ProjectGroupMutation.hpp"

#include "projects/ProjectGroupError.hpp"
#include "projects/ProjectJsonCoding.hpp"
#include "projects/ProjectPath.hpp"
#include "projects/ProjectStoreFixture.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace nimbrook::projects {
namespace {

using Kind = ProjectGroupError::Kind;
using Mutation = ProjectGroupMutation;

// Tests ProjectGroupMutation::apply on an in-memory collection for the fixture's workspace root,
// with files written through the fixture. addProject applies a Create and returns the appended ID;
// failure applies a mutation to a copy and returns the error kind's name or "applied", so refused
// mutations never touch m_collection; paths lists a project's member paths in order. The tests
// show that project lookup comes first, that every item is checked before any change, and that
// reorders accept only exact permutations.
class ProjectGroupMutationTest : public ::testing::Test, protected ProjectStoreFixture {
 protected:
  WorkspaceProjectCollection m_collection = WorkspaceProjectCollection::empty(m_root);

  std::string addProject(const std::string& name) {
    Mutation{Mutation::Create{name}}.apply(m_collection);
    return m_collection.projects.back().id;
  }

  // Exceptions other than ProjectGroupError are not caught here and reach the test.
  std::string failure(const Mutation& mutation) {
    WorkspaceProjectCollection copy = m_collection;
    try {
      mutation.apply(copy);
      return "applied";
    } catch (const ProjectGroupError& error) {
      return std::string(caseName(error.kind()));
    }
  }

  std::vector<std::string> paths(const std::string& projectID) const {
    std::vector<std::string> result;
    for (const auto& project : m_collection.projects) {
      if (project.id == projectID) {
        for (const auto& member : project.members) {
          result.push_back(member.relativePath);
        }
      }
    }
    return result;
  }
};

// Names are trimmed before storing, and a name empty or longer than 120 characters after trimming
// is invalidName; new IDs are already in canonical UUID form.
TEST_F(ProjectGroupMutationTest, CreateAppendsAnExpandedEmptyProjectWithTheTrimmedName) {
  addProject("First");
  addProject("  Plan  ");
  ASSERT_EQ(m_collection.projects.size(), 2u);
  const ProjectGroup& plan = m_collection.projects[1];
  EXPECT_EQ(plan.displayName, "Plan");
  EXPECT_TRUE(plan.isExpanded);
  EXPECT_TRUE(plan.members.empty());
  EXPECT_EQ(plan.membershipRevision, 0u);
  EXPECT_EQ(canonicalUUID(plan.id), plan.id);
  EXPECT_EQ(failure(Mutation{Mutation::Create{""}}), "invalidName");
  EXPECT_EQ(failure(Mutation{Mutation::Create{std::string(121, 'x')}}), "invalidName");
}

// Unknown projects fail notFound even when the name or paths would also be invalid.
TEST_F(ProjectGroupMutationTest, ProjectsAreLookedUpBeforeAnythingElseIsChecked) {
  const std::string unknown = "99999999-9999-4999-8999-999999999999";
  EXPECT_EQ(failure(Mutation{Mutation::Rename{unknown, ""}}), "notFound");
  EXPECT_EQ(failure(Mutation{Mutation::Delete{unknown}}), "notFound");
  EXPECT_EQ(failure(Mutation{Mutation::Add{unknown, {"../x.md"}, false}}), "notFound");
  EXPECT_EQ(failure(Mutation{Mutation::Remove{unknown, {"x.txt"}}}), "notFound");
  EXPECT_EQ(failure(Mutation{Mutation::Reorder{unknown, {}}}), "notFound");
}

TEST_F(ProjectGroupMutationTest, DeleteClearsTheSelectionOnlyWhenItNamedTheProject) {
  const std::string a = addProject("A");
  const std::string b = addProject("B");
  m_collection.selectedProjectID = b;
  Mutation{Mutation::Delete{a}}.apply(m_collection);
  EXPECT_EQ(m_collection.selectedProjectID, b);
  Mutation{Mutation::Delete{b}}.apply(m_collection);
  EXPECT_FALSE(m_collection.selectedProjectID);
  EXPECT_TRUE(m_collection.projects.empty());
}

// The workspace is the ws folder, so outside.md sits one level above it. Each bad path is paired
// with the valid a.md, and the whole add must fail, leaving A without members.
TEST_F(ProjectGroupMutationTest, AddChecksEveryPathBeforeChangingAnything) {
  const std::string a = addProject("A");
  writeDocument("a.md");
  writeDocument("notes.txt");
  m_dir.makeDir("ws/dir.md");
  m_dir.writeFile("outside.md", "x");
  for (const std::string bad : {"missing.md", "notes.txt", "dir.md", "../outside.md", "/abs.md"}) {
    EXPECT_EQ(failure(Mutation{Mutation::Add{a, {"a.md", bad}, false}}), "invalidPath") << bad;
  }
  EXPECT_TRUE(paths(a).empty());
}

TEST_F(ProjectGroupMutationTest, AddSkipsDocumentsAlreadyInTheTargetAndRecordsNewMembers) {
  const std::string a = addProject("A");
  const std::string file = writeDocument("a.md");
  writeDocument("b.md");
  // The link resolves to the same file as a.md, so it and the repeated a.md are skipped, leaving
  // one member per file.
  ASSERT_EQ(::symlink(file.c_str(), m_dir.join("ws/link-to-a.md").c_str()), 0);
  Mutation{Mutation::Add{a, {"a.md", "a.md", "link-to-a.md", "b.md"}, false}}.apply(m_collection);
  EXPECT_EQ(paths(a), (std::vector<std::string>{"a.md", "b.md"}));
  const ProjectDocumentReference& member = m_collection.projects[0].members[0];
  EXPECT_EQ(member.availability, ProjectDocumentAvailability::available);
  EXPECT_EQ(member.fileIdentity, ProjectPath::fileIdentity(file));
  EXPECT_FALSE(member.lastKnownRelativePath);
  const WorkspaceProjectCollection before = m_collection;
  Mutation{Mutation::Add{a, {"b.md"}, false}}.apply(m_collection);
  // Re-adding an existing member leaves the collection exactly equal.
  EXPECT_EQ(m_collection, before);
}

// With reassign, the same member record, ID included, moves to A, and B's last active member is
// cleared because it named the moved one.
TEST_F(ProjectGroupMutationTest, AddMovesAMemberOfAnotherProjectOnlyWithReassign) {
  const std::string a = addProject("A");
  const std::string b = addProject("B");
  writeDocument("a.md");
  writeDocument("x.md");
  Mutation{Mutation::Add{b, {"x.md", "a.md"}, false}}.apply(m_collection);
  ProjectDocumentReference moving = m_collection.projects[1].members[1];
  m_collection.projects[1].lastActiveMemberID = moving.id;
  EXPECT_EQ(failure(Mutation{Mutation::Add{a, {"a.md"}, false}}), "alreadyAssigned");
  Mutation{Mutation::Add{a, {"a.md"}, true}}.apply(m_collection);
  ASSERT_EQ(m_collection.projects[0].members.size(), 1u);
  EXPECT_EQ(m_collection.projects[0].members[0], moving);
  EXPECT_EQ(paths(b), std::vector<std::string>{"x.md"});
  EXPECT_FALSE(m_collection.projects[1].lastActiveMemberID);
}

// Removal goes by recorded membership, so a deleted file can still be removed; one unknown path
// fails the whole list, and removing the last active member clears that field.
TEST_F(ProjectGroupMutationTest, RemoveNeedsMembershipButNotTheFile) {
  const std::string a = addProject("A");
  writeDocument("a.md");
  writeDocument("b.md");
  Mutation{Mutation::Add{a, {"a.md", "b.md"}, false}}.apply(m_collection);
  m_collection.projects[0].lastActiveMemberID = m_collection.projects[0].members[0].id;
  ASSERT_EQ(::unlink(m_dir.join("ws/a.md").c_str()), 0);
  EXPECT_EQ(failure(Mutation{Mutation::Remove{a, {"a.md", "c.md"}}}), "notFound");
  EXPECT_EQ(failure(Mutation{Mutation::Remove{a, {"a.txt"}}}), "invalidPath");
  Mutation{Mutation::Remove{a, {"a.md"}}}.apply(m_collection);
  EXPECT_EQ(paths(a), std::vector<std::string>{"b.md"});
  EXPECT_FALSE(m_collection.projects[0].lastActiveMemberID);
}

// Each current member ID must appear exactly once, so a missing, repeated or foreign ID is
// invalidCollection; group reorders apply the same rule to project IDs.
TEST_F(ProjectGroupMutationTest, ReordersMustBeExactPermutations) {
  const std::string a = addProject("A");
  const std::string b = addProject("B");
  writeDocument("a.md");
  writeDocument("b.md");
  Mutation{Mutation::Add{a, {"a.md", "b.md"}, false}}.apply(m_collection);
  const std::string m1 = m_collection.projects[0].members[0].id;
  const std::string m2 = m_collection.projects[0].members[1].id;
  EXPECT_EQ(failure(Mutation{Mutation::Reorder{a, {m1}}}), "invalidCollection");
  EXPECT_EQ(failure(Mutation{Mutation::Reorder{a, {m1, m1}}}), "invalidCollection");
  EXPECT_EQ(failure(Mutation{Mutation::Reorder{a, {m1, m2, b}}}), "invalidCollection");
  EXPECT_EQ(failure(Mutation{Mutation::ReorderGroups{{a, a}}}), "invalidCollection");
  EXPECT_EQ(failure(Mutation{Mutation::ReorderGroups{{}}}), "invalidCollection");
  EXPECT_EQ(failure(Mutation{Mutation::ReorderGroups{{a, m1}}}), "invalidCollection");
  Mutation{Mutation::Reorder{a, {m2, m1}}}.apply(m_collection);
  EXPECT_EQ(paths(a), (std::vector<std::string>{"b.md", "a.md"}));
  Mutation{Mutation::ReorderGroups{{b, a}}}.apply(m_collection);
  EXPECT_EQ(m_collection.projects[0].id, b);
}

}  // namespace
}  // namespace nimbrook::projects
