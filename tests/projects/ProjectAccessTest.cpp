// SPDX-License-Identifier: MIT
#include "projects/ProjectAccess.hpp"

#include "projects/ProjectGroupError.hpp"
#include "projects/ProjectGroupTransactionError.hpp"
#include "projects/ProjectPersistenceError.hpp"
#include "projects/ProjectStoreFixture.hpp"
#include "state/CommandError.hpp"
#include "state/Invocation.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <system_error>

namespace nimbrook::projects {
namespace {

using state::CommandError;
using state::ExitCode;
using Mutation = ProjectGroupMutation;

// Tests how ProjectAccess turns project failures into CommandErrors and how it opens the project
// store. translated runs a body through translateErrors with the ProjectAccess error table and
// returns the CommandError that comes out, so each failure kind can be checked against its exit
// code, message and semantic code. The store test points an Invocation at the fixture's temporary
// folders and runs reads and mutations in order, so later steps rely on the project and revision
// the earlier ones produced.
constexpr const char* kStorage =
    "Project storage is unavailable, invalid, newer, locked, or could not be committed. Retry after "
    "resolving storage access.";
constexpr const char* kConflict = "Project organization changed. Read the committed revision and retry.";

// A body that throws nothing fails the test and yields a success-coded placeholder that no
// expected row matches.
CommandError translated(const std::function<void()>& body) {
  try {
    state::translateErrors<ProjectAccess::Errors>(body);
  } catch (const CommandError& error) {
    return error;
  }
  ADD_FAILURE() << "nothing was thrown";
  return CommandError(ExitCode::success, "");
}

// CommandErrors pass through as they are; transaction and persistence conflicts share one message,
// usage errors have no semantic code, and lock, read-only, overflow, unsupported and system
// failures all report storage as unavailable.
TEST(ProjectAccess, TranslateGivesEveryProjectFailureItsCodeAndMessage) {
  using GE = ProjectGroupError;
  using TE = ProjectGroupTransactionError;
  using PE = ProjectPersistenceError;
  const struct {
    std::function<void()> body;
    CommandError expected;
  } cases[] = {
      {[] { throw CommandError(ExitCode::noWorkspace, "as is"); }, CommandError(ExitCode::noWorkspace, "as is")},
      {[] { throw GE(GE::Kind::alreadyAssigned); },
       CommandError(ExitCode::storeConflict,
                    "A document already belongs to another project; explicit reassignment is required.",
                    "project_membership_conflict")},
      {[] { throw GE(GE::Kind::notFound); },
       CommandError(ExitCode::notFound, "The project or member was not found.", "project_not_found")},
      {[] { throw TE(TE::Kind::revisionConflict); },
       CommandError(ExitCode::storeConflict, kConflict, "project_revision_conflict")},
      {[] { throw PE(PE::Kind::conflict); },
       CommandError(ExitCode::storeConflict, kConflict, "project_revision_conflict")},
      {[] { throw GE(GE::Kind::invalidCollection); },
       CommandError(ExitCode::usage, "The project collection or complete UUID order is invalid.")},
      {[] { throw GE(GE::Kind::invalidPath); },
       CommandError(ExitCode::usage, "Use a supported Markdown path inside the authorized workspace.")},
      {[] { throw GE(GE::Kind::invalidName); },
       CommandError(ExitCode::usage, "Project names must contain 1–120 characters after trimming whitespace.")},
      {[] { throw GE(GE::Kind::revisionOverflow); },
       CommandError(ExitCode::storeConflict, kStorage, "project_storage_unavailable")},
      {[] { throw GE(GE::Kind::readOnly); },
       CommandError(ExitCode::storeConflict, kStorage, "project_storage_unavailable")},
      {[] { throw TE(TE::Kind::lockTimeout); },
       CommandError(ExitCode::storeConflict, kStorage, "project_storage_unavailable")},
      {[] { throw PE(PE::Kind::unsupported); },
       CommandError(ExitCode::storeConflict, kStorage, "project_storage_unavailable")},
      {[] { throw std::system_error(std::make_error_code(std::errc::permission_denied)); },
       CommandError(ExitCode::storeConflict, kStorage, "project_storage_unavailable")},
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(translated(testCase.body), testCase.expected) << testCase.expected.message;
  }
}

class ProjectAccessStoreTest : public ::testing::Test, protected ProjectStoreFixture {
 protected:
  // Base classes are built before members, so the fixture's m_base and m_root are already set when
  // this runs.
  state::Invocation m_context = [this] {
    state::Invocation context;
    context.persistenceBase = m_base + "/Data";
    context.resolvedWorkspace.emplace();
    context.resolvedWorkspace->standardizedPath = m_root;
    return context;
  }();
};

TEST_F(ProjectAccessStoreTest, ReadsAndWritesTheStoreBesideTheDataFolder) {
  // The repository URL comes from the invocation and must be the fixture's store, beside the Data
  // folder.
  EXPECT_EQ(ProjectAccess::repository(m_context).url, m_store.url);
  const auto empty = ProjectAccess::read(m_context, std::nullopt);
  EXPECT_EQ(empty.organizationRevision, 0u);
  EXPECT_TRUE(empty.projects && empty.projects->empty());

  // A create answers with the list, so the new ID is taken from its first entry.
  const auto created = ProjectAccess::mutate(m_context, Mutation{Mutation::Create{"A"}}, std::nullopt);
  ASSERT_TRUE(created.projects);
  EXPECT_FALSE(created.project);
  const std::string id = created.projects->at(0).projectID;
  const auto shown = ProjectAccess::read(m_context, id);
  EXPECT_FALSE(shown.projects);
  EXPECT_EQ(shown.project->displayName, "A");

  const auto missing = [&] { ProjectAccess::read(m_context, "99999999-9999-4999-8999-999999999999"); };
  EXPECT_EQ(translated(missing).semanticCode, "project_not_found");
  // The create moved the store past revision 0, so expecting 0 is a stale revision conflict.
  const auto stale = [&] { ProjectAccess::mutate(m_context, Mutation{Mutation::Rename{id, "B"}}, 0); };
  EXPECT_EQ(translated(stale).semanticCode, "project_revision_conflict");

  m_context.resolvedWorkspace.reset();
  EXPECT_EQ(translated([&] { ProjectAccess::read(m_context, std::nullopt); }).code, ExitCode::noWorkspace);
}

}  // namespace
}  // namespace nimbrook::projects
