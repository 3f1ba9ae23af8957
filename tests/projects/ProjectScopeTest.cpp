// SPDX-License-Identifier: MIT
#include "projects/ProjectScope.hpp"

#include "platform/FileWrites.hpp"
#include "platform/Unicode.hpp"
#include "projects/ProjectStoreFixture.hpp"
#include "query/FilterFieldCatalogue.hpp"
#include "state/CommandError.hpp"
#include "support/RecordDecoders.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>

namespace nimbrook::projects {
namespace {

using state::CommandError;
using state::ExitCode;
using Mutation = ProjectGroupMutation;

// Every test starts with a project "Scoped" holding a.md, b.md and c.md. After create (revision 1)
// and add (revision 2), both the organization and the membership revision are 2.
class ProjectScopeTest : public ::testing::Test, protected ProjectStoreFixture {
 protected:
  std::string m_project;

  void SetUp() override {
    for (const char* name : {"a.md", "b.md", "c.md"}) {
      writeDocument(name);
    }
    m_project = create("Scoped").projects[0].id;
    apply(Mutation{Mutation::Add{m_project, {"a.md", "b.md", "c.md"}, false}});
  }

  ProjectScope scope() const { return ProjectScope(m_store, m_project); }

  // This returns the CommandError the body throws. If nothing is thrown, it records a failure and
  // returns a placeholder with ExitCode::success.
  static CommandError failure(const std::function<void()>& body) {
    try {
      body();
    } catch (const CommandError& error) {
      return error;
    }
    ADD_FAILURE() << "nothing was thrown";
    return CommandError(ExitCode::success, "");
  }

  // Rewrites the store directly, as the companion application would.
  void markMissing(size_t memberIndex) {
    // markMissing bumps both revisions itself, because writeLocked takes the collection as given;
    // this is why later tests expect revision 3.
    ProjectPersistenceLoad load = m_store.committed();
    WorkspaceProjectCollection changed = load.collection;
    changed.projects[0].members[memberIndex].availability = ProjectDocumentAvailability::missing;
    changed.organizationRevision += 1;
    changed.projects[0].membershipRevision += 1;
    m_store.writeLocked(changed, load.token, false);
  }
};

TEST_F(ProjectScopeTest, CoverageSplitsMembersByWhatCanBeReadNow) {
  // c.md is marked missing in the store and a.md is deleted from disk. Both count as unavailable,
  // leaving only b.md readable.
  markMissing(2);
  ASSERT_EQ(::unlink(m_dir.join("ws/a.md").c_str()), 0);
  const ProjectScope built = scope();
  EXPECT_EQ(built.coverage.projectID, m_project);
  EXPECT_EQ(built.coverage.displayName, "Scoped");
  EXPECT_EQ(built.coverage.organizationRevision, 3u);
  EXPECT_EQ(built.coverage.membershipRevision, 3u);
  EXPECT_EQ(built.coverage.documentPaths, std::vector<std::string>{"b.md"});
  EXPECT_EQ(built.coverage.unavailableDocumentPaths, (std::vector<std::string>{"a.md", "c.md"}));
  EXPECT_TRUE(built.isPartial());
  // The scope is partial, but validate still passes, because unavailable members are not an error.
  EXPECT_NO_THROW(built.validate());  // unavailable members are no failure
}

TEST_F(ProjectScopeTest, AFileReplacedAtTheSamePathIsUnavailable) {
  // Written while b.md still exists, so it cannot reuse its inode.
  m_dir.writeFile("other.md", "new");
  // The rename keeps the path but gives b.md a different file identity, so the scope counts it as
  // unavailable.
  ASSERT_EQ(::rename(m_dir.join("other.md").c_str(), m_dir.join("ws/b.md").c_str()), 0);
  EXPECT_EQ(scope().coverage.unavailableDocumentPaths, std::vector<std::string>{"b.md"});
}

TEST_F(ProjectScopeTest, BuildingReadsTheStoreBeforeJudgingTheID) {
  // With a readable store, a non-UUID ID is a usage error and an unknown UUID is notFound. A
  // lowercased copy of a known ID is accepted.
  const CommandError notUUID = failure([&] { ProjectScope(m_store, "nope"); });
  EXPECT_EQ(notUUID, CommandError(ExitCode::usage, "A project or member ID must be a UUID."));
  const CommandError unknown = failure([&] { ProjectScope(m_store, "99999999-9999-4999-8999-999999999999"); });
  EXPECT_EQ(unknown, CommandError(ExitCode::notFound, "The project was not found.", "project_not_found"));
  EXPECT_NO_THROW(ProjectScope(m_store, platform::lowercased(m_project)));

  ASSERT_TRUE(platform::writeFileAtomically(m_store.url, "{ damaged"));
  // Once the store is damaged, even "nope" reports storage unavailable instead of a usage error,
  // which shows the store is read before the ID is judged.
  const CommandError storage = failure([&] { ProjectScope(m_store, "nope"); });
  EXPECT_EQ(storage.code, ExitCode::storeConflict);
  EXPECT_EQ(storage.semanticCode, "project_storage_unavailable");
}

TEST_F(ProjectScopeTest, ValidateFailsWhenAnythingBehindTheScopeChanged) {
  const struct {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"another project created", [&] { create("Other"); }},
      {"same content, other layout",
       [&] { ASSERT_TRUE(platform::writeFileAtomically(m_store.url, fileText(m_store.url) + " ")); }},
      {"available member deleted", [&] { ASSERT_EQ(::unlink(m_dir.join("ws/a.md").c_str()), 0); }},
      {"available member replaced",
       [&] {
         m_dir.writeFile("fresh.md", "x");
         ASSERT_EQ(::rename(m_dir.join("fresh.md").c_str(), m_dir.join("ws/c.md").c_str()), 0);
       }},
  };
  // Changes build up across cases, so each scope is built after the previous change and is caught
  // only by its own.
  for (const auto& testCase : cases) {
    const ProjectScope built = scope();
    testCase.change();
    // Any of the changes, including a rewrite that differs only by added whitespace, makes
    // validate report project_revision_conflict.
    const CommandError error = failure([&] { built.validate(); });
    EXPECT_EQ(error, CommandError(ExitCode::storeConflict,
                                  "Project organization changed. Read the committed revision and retry.",
                                  "project_revision_conflict"))
        << testCase.name;
  }
}

TEST_F(ProjectScopeTest, CoverageSaysWhetherTheScopeIsPartial) {
  markMissing(0);
  const ProjectScope built = scope();
  EXPECT_EQ(built.coverage.projectID, m_project);
  EXPECT_EQ(built.coverage.organizationRevision, 3u);
  EXPECT_EQ(built.coverage.documentPaths.size(), 2u);
  EXPECT_EQ(built.coverage.unavailableDocumentPaths.size(), 1u);
  EXPECT_TRUE(built.isPartial());
  // The coverage is written to JSON, parsed back and decoded, and must come out equal to the
  // original.
  const auto parsed =
      platform::parseJson(platform::writeJson(records::valueOf(built.coverage), platform::kPayloadJson).value());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(testing::decodeRecord<ProjectScope::Coverage>(*parsed), built.coverage);
}

TEST_F(ProjectScopeTest, EmptyProjectsKeepEveryCoverageKey) {
  // The new project lands at index 1. Its coverage has both path arrays empty but still present,
  // making six keys in all.
  const std::string empty = create("Empty").projects[1].id;
  const ProjectScope built(m_store, empty);
  const platform::JsonValue json = records::valueOf(built.coverage);
  EXPECT_TRUE(json.find("documentPaths")->asArray().empty());
  EXPECT_TRUE(json.find("unavailableDocumentPaths")->asArray().empty());
  EXPECT_EQ(json.asObject().size(), 6u);
  EXPECT_FALSE(built.isPartial());
}

// Only files outside the project with a header that opens and closes contribute. CRLF endings and
// a closing line without a newline count. Unclosed, empty, BOM-prefixed, headerless, member and
// outward-linking files do not.
TEST_F(ProjectScopeTest, NonMembersContributeOnlyClosedNonEmptyHeaders) {
  writeDocument("a.md", "---\nmember: yes\n---\n");
  writeDocument("crlf.md", "---\r\nstatus: draft\r\nowner: ann\r\n---\r\nbody\n");
  writeDocument("sub/unclosed.md", "---\nstatus: open\nno end\n");
  writeDocument("empty.md", "---\n---\nbody\n");
  writeDocument("bom.md", "\xEF\xBB\xBF---\nstatus: x\n---\n");
  writeDocument("last-line.md", "---\nkind: note\n---");
  writeDocument("plain.md", "# no header\n");
  const std::string outside = m_dir.writeFile("outside.md", "---\nsecret: 1\n---\n");
  ASSERT_EQ(::symlink(outside.c_str(), m_dir.join("ws/link.md").c_str()), 0);

  const auto entries = scope().nonMemberHeaderEntries();
  std::vector<std::string> paths;
  for (const auto& entry : entries) {
    // Entry paths are absolute, so the root and its slash are cut off. They are sorted before
    // comparing because the order is not relied on.
    paths.push_back(entry.path.substr(m_root.size() + 1));
  }
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"crlf.md", "last-line.md"}));
  for (const auto& entry : entries) {
    // Header entries carry no hash or size, and their creation time is kDistantPast.
    EXPECT_TRUE(entry.contentHash.empty());
    EXPECT_FALSE(entry.fileSize);
    EXPECT_EQ(entry.createdAt, platform::kDistantPast);
    if (entry.path.ends_with("crlf.md")) {
      EXPECT_EQ(entry.frontmatter.size(), 2u);
      EXPECT_EQ(entry.frontmatter.count("status"), 1u);
    }
  }

  metadata::MetadataIndexQuerySnapshot narrowed;
  narrowed.workspaceRoot = m_root;
  narrowed.entries.resize(1);
  narrowed.entries[0].path = m_root + "/a.md";
  // The widened snapshot keeps the given entry first and adds the two non-member entries, for 3 in
  // all.
  const auto widened = scope().catalogueSnapshot(narrowed);
  EXPECT_EQ(widened.entries.size(), 3u);
  EXPECT_EQ(widened.entries[0].path, m_root + "/a.md");
  EXPECT_EQ(widened.workspaceRoot, m_root);

  const query::FilterFieldCatalogue catalogue = scope().catalogue(narrowed);
  EXPECT_NE(catalogue.field("owner"), nullptr);   // from a non-member header
  EXPECT_EQ(catalogue.field("member"), nullptr);  // a member never contributes a header entry
}

}  // namespace
}  // namespace nimbrook::projects
