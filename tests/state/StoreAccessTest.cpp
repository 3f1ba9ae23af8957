// SPDX-License-Identifier: MIT
#include "state/StoreAccess.hpp"

#include "state/CommandError.hpp"
#include "state/WorkspacePersistenceError.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

namespace nimbrook::state {
namespace {

// Runs the operation through translateErrors and returns the CommandError it throws; any other
// exception is recorded as a failure and rethrown, and a normal return is recorded as a failure
// that yields a placeholder error.
CommandError failureOf(const std::function<int()>& operation) {
  try {
    translateErrors<StoreAccess::Errors>(operation);
  } catch (const CommandError& error) {
    return error;
  } catch (...) {
    ADD_FAILURE() << "translateErrors let a non-CommandError escape";
    throw;
  }
  ADD_FAILURE() << "translateErrors did not throw";
  return CommandError(ExitCode::success, "");
}

TEST(StoreAccess, ReturnsTheOperationsValue) {
  EXPECT_EQ(translateErrors<StoreAccess::Errors>([] { return 42; }), 42);
  EXPECT_EQ(translateErrors<StoreAccess::Errors>([]() -> std::string { return "x"; }), "x");
}

// Each persistence error kind maps to its own exit code, and the message passes through unchanged.
TEST(StoreAccess, MapsStoreFailuresToExitStatuses) {
  using Kind = WorkspacePersistenceError::Kind;
  const std::pair<Kind, ExitCode> cases[] = {
      {Kind::missing, ExitCode::noWorkspace},
      {Kind::notFound, ExitCode::notFound},
      {Kind::conflict, ExitCode::storeConflict},
  };
  for (const auto& [kind, code] : cases) {
    const CommandError error = failureOf([kind = kind]() -> int { throw WorkspacePersistenceError(kind, "msg"); });
    EXPECT_EQ(error, CommandError(code, "msg"));
  }
}

// A CommandError passes through with its semantic code, a std::exception becomes storeConflict
// carrying its what() text, and even a thrown int becomes storeConflict.
TEST(StoreAccess, KeepsCommandErrorsAndTurnsOthersIntoConflicts) {
  const CommandError original(ExitCode::notFound, "gone", "project_not_found");
  EXPECT_EQ(failureOf([&]() -> int { throw original; }), original);
  EXPECT_EQ(failureOf([]() -> int { throw std::runtime_error("disk on fire"); }),
            CommandError(ExitCode::storeConflict, "disk on fire"));
  EXPECT_EQ(failureOf([]() -> int { throw 7; }).code, ExitCode::storeConflict);
}

// An empty folder holds no registry, so reading the collection fails with noWorkspace and no
// semantic code.
TEST(StoreAccess, ReadCollectionReportsAMissingRegistryAsNoWorkspace) {
  testing::TempDir dir;
  const CommandError error = failureOf([&] {
    StoreAccess::readCollection(dir.path());
    return 0;
  });
  EXPECT_EQ(error.code, ExitCode::noWorkspace);
  EXPECT_FALSE(error.semanticCode);
}

}  // namespace
}  // namespace nimbrook::state
