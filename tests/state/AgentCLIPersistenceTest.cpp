// SPDX-License-Identifier: MIT
#include "state/AgentCLIPersistence.hpp"

#include "state/AgentCLIError.hpp"
#include "state/WorkspacePersistenceError.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

namespace nimbrook::state {
namespace {

// Runs the operation through translateErrors and returns the AgentCLIError it throws. Another
// exception fails the test and is rethrown. Returning normally also fails the test and yields a
// placeholder error.
AgentCLIError failureOf(const std::function<int()>& operation) {
  try {
    translateErrors<AgentCLIPersistence::Errors>(operation);
  } catch (const AgentCLIError& error) {
    return error;
  } catch (...) {
    ADD_FAILURE() << "translateErrors let a non-AgentCLIError escape";
    throw;
  }
  ADD_FAILURE() << "translateErrors did not throw";
  return AgentCLIError(AgentCLIExitCode::success, "");
}

TEST(AgentCLIPersistence, ReturnsTheOperationsValue) {
  EXPECT_EQ(translateErrors<AgentCLIPersistence::Errors>([] { return 42; }), 42);
  // The operation's return type passes through, not just int.
  EXPECT_EQ(translateErrors<AgentCLIPersistence::Errors>([]() -> std::string { return "x"; }), "x");
}

TEST(AgentCLIPersistence, MapsStoreFailuresToExitStatuses) {
  using Kind = WorkspacePersistenceError::Kind;
  const std::pair<Kind, AgentCLIExitCode> cases[] = {
      {Kind::missing, AgentCLIExitCode::noWorkspace},
      {Kind::notFound, AgentCLIExitCode::notFound},
      {Kind::conflict, AgentCLIExitCode::storeConflict},
  };
  for (const auto& [kind, code] : cases) {
    // The binding is copied into an init-capture because structured bindings cannot be captured
    // directly before C++20.
    const AgentCLIError error = failureOf([kind = kind]() -> int { throw WorkspacePersistenceError(kind, "msg"); });
    // The store's message is carried over unchanged.
    EXPECT_EQ(error, AgentCLIError(code, "msg"));
  }
}

TEST(AgentCLIPersistence, KeepsCommandErrorsAndTurnsOthersIntoConflicts) {
  const AgentCLIError original(AgentCLIExitCode::notFound, "gone", "project_not_found");
  // An AgentCLIError passes through whole, including its semantic code.
  EXPECT_EQ(failureOf([&]() -> int { throw original; }), original);
  EXPECT_EQ(failureOf([]() -> int { throw std::runtime_error("disk on fire"); }),
            AgentCLIError(AgentCLIExitCode::storeConflict, "disk on fire"));
  // Even a thrown value that is not an exception becomes a store conflict.
  EXPECT_EQ(failureOf([]() -> int { throw 7; }).code, AgentCLIExitCode::storeConflict);
}

TEST(AgentCLIPersistence, ReadCollectionReportsAMissingRegistryAsNoWorkspace) {
  // A new empty directory has no registry to read.
  testing::TempDir dir;
  const AgentCLIError error = failureOf([&] {
    AgentCLIPersistence::readCollection(dir.path());
    return 0;
  });
  EXPECT_EQ(error.code, AgentCLIExitCode::noWorkspace);
  EXPECT_FALSE(error.semanticCode);
}

}  // namespace
}  // namespace nimbrook::state
