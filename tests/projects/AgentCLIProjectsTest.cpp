// SPDX-License-Identifier: MIT
#include "projects/AgentCLIProjects.hpp"

#include "projects/ProjectGroupError.hpp"
#include "projects/ProjectGroupTransactionError.hpp"
#include "projects/ProjectPersistenceError.hpp"
#include "projects/ProjectStoreFixture.hpp"
#include "state/AgentCLIError.hpp"
#include "state/CLIInvocationContext.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <system_error>

namespace nimbrook::projects {
namespace {

using state::AgentCLIError;
using state::AgentCLIExitCode;
using Mutation = ProjectGroupMutation;

// Tests how AgentCLIProjects reports failures and reaches its store. translated runs a body
// through translateErrors with the AgentCLIProjects error table and returns the AgentCLIError
// thrown, so each project, transaction, persistence or system failure can be compared with its
// expected exit code, message and semantic code. The store test builds a context on the
// ProjectStoreFixture folders and makes calls in order, each depending on the state the earlier
// ones left.
constexpr const char* kStorage =
    "Project storage is unavailable, invalid, newer, locked, or could not be committed. Retry after "
    "resolving storage access.";
constexpr const char* kConflict = "Project organization changed. Read the committed revision and retry.";

// If the body throws nothing, the test fails and a success-coded placeholder comes back, which no
// expected row matches.
AgentCLIError translated(const std::function<void()>& body) {
  try {
    state::translateErrors<AgentCLIProjects::Errors>(body);
  } catch (const AgentCLIError& error) {
    return error;
  }
  ADD_FAILURE() << "nothing was thrown";
  return AgentCLIError(AgentCLIExitCode::success, "");
}

// An AgentCLIError passes through unchanged, both kinds of revision conflict share one wording,
// usage errors carry no semantic code, and every storage-type failure, a plain system_error
// included, maps to the one storage message.
TEST(AgentCLIProjects, TranslateGivesEveryProjectFailureItsCodeAndMessage) {
  using GE = ProjectGroupError;
  using TE = ProjectGroupTransactionError;
  using PE = ProjectPersistenceError;
  const struct {
    std::function<void()> body;
    AgentCLIError expected;
  } cases[] = {
      {[] { throw AgentCLIError(AgentCLIExitCode::noWorkspace, "as is"); },
       AgentCLIError(AgentCLIExitCode::noWorkspace, "as is")},
      {[] { throw GE(GE::Kind::alreadyAssigned); },
       AgentCLIError(AgentCLIExitCode::storeConflict,
                     "A document already belongs to another project; explicit reassignment is required.",
                     "project_membership_conflict")},
      {[] { throw GE(GE::Kind::notFound); },
       AgentCLIError(AgentCLIExitCode::notFound, "The project or member was not found.", "project_not_found")},
      {[] { throw TE(TE::Kind::revisionConflict); },
       AgentCLIError(AgentCLIExitCode::storeConflict, kConflict, "project_revision_conflict")},
      {[] { throw PE(PE::Kind::conflict); },
       AgentCLIError(AgentCLIExitCode::storeConflict, kConflict, "project_revision_conflict")},
      {[] { throw GE(GE::Kind::invalidCollection); },
       AgentCLIError(AgentCLIExitCode::usage, "The project collection or complete UUID order is invalid.")},
      {[] { throw GE(GE::Kind::invalidPath); },
       AgentCLIError(AgentCLIExitCode::usage, "Use a supported Markdown path inside the authorized workspace.")},
      {[] { throw GE(GE::Kind::invalidName); },
       AgentCLIError(AgentCLIExitCode::usage,
                     "Project names must contain 1–120 characters after trimming whitespace.")},
      {[] { throw GE(GE::Kind::revisionOverflow); },
       AgentCLIError(AgentCLIExitCode::storeConflict, kStorage, "project_storage_unavailable")},
      {[] { throw GE(GE::Kind::readOnly); },
       AgentCLIError(AgentCLIExitCode::storeConflict, kStorage, "project_storage_unavailable")},
      {[] { throw TE(TE::Kind::lockTimeout); },
       AgentCLIError(AgentCLIExitCode::storeConflict, kStorage, "project_storage_unavailable")},
      {[] { throw PE(PE::Kind::unsupported); },
       AgentCLIError(AgentCLIExitCode::storeConflict, kStorage, "project_storage_unavailable")},
      {[] { throw std::system_error(std::make_error_code(std::errc::permission_denied)); },
       AgentCLIError(AgentCLIExitCode::storeConflict, kStorage, "project_storage_unavailable")},
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(translated(testCase.body), testCase.expected) << testCase.expected.message;
  }
}

class AgentCLIProjectsStoreTest : public ::testing::Test, protected ProjectStoreFixture {
 protected:
  // The lambda can read m_base and m_root because base classes, the fixture among them, are built
  // before this member.
  state::CLIInvocationContext m_context = [this] {
    state::CLIInvocationContext context;
    context.persistenceBase = m_base + "/Data";
    context.resolvedWorkspace.emplace();
    context.resolvedWorkspace->standardizedPath = m_root;
    return context;
  }();
};

TEST_F(AgentCLIProjectsStoreTest, ReadsAndWritesTheStoreBesideTheDataFolder) {
  EXPECT_EQ(AgentCLIProjects::repository(m_context).url, m_store.url);
  // Without a project ID, read returns the whole list: a fresh store has revision 0 and an empty
  // but present list.
  const auto empty = AgentCLIProjects::read(m_context, std::nullopt);
  EXPECT_EQ(empty.organizationRevision, 0u);
  EXPECT_TRUE(empty.projects && empty.projects->empty());

  const auto created = AgentCLIProjects::mutate(m_context, Mutation{Mutation::Create{"A"}}, std::nullopt);
  ASSERT_TRUE(created.projects);
  EXPECT_FALSE(created.project);
  const std::string id = created.projects->at(0).projectID;
  // Reading by ID gives the single project and no list.
  const auto shown = AgentCLIProjects::read(m_context, id);
  EXPECT_FALSE(shown.projects);
  EXPECT_EQ(shown.project->displayName, "A");

  const auto missing = [&] { AgentCLIProjects::read(m_context, "99999999-9999-4999-8999-999999999999"); };
  EXPECT_EQ(translated(missing).semanticCode, "project_not_found");
  // Revision 0 is stale once the create has committed, so the rename is refused as a revision
  // conflict.
  const auto stale = [&] { AgentCLIProjects::mutate(m_context, Mutation{Mutation::Rename{id, "B"}}, 0); };
  EXPECT_EQ(translated(stale).semanticCode, "project_revision_conflict");

  // Without a resolved workspace, read fails with the noWorkspace exit code.
  m_context.resolvedWorkspace.reset();
  EXPECT_EQ(translated([&] { AgentCLIProjects::read(m_context, std::nullopt); }).code,
            AgentCLIExitCode::noWorkspace);
}

}  // namespace
}  // namespace nimbrook::projects
