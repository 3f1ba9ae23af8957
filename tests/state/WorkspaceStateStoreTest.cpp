// SPDX-License-Identifier: MIT
#include "state/WorkspaceStateStore.hpp"

#include "platform/FileWrites.hpp"
#include "state/CommandError.hpp"
#include "state/StateFileFixture.hpp"
#include "state/WorkspacePersistenceError.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nimbrook::state {
namespace {

// Every test starts from the state-file fixture, which supplies m_data, kWorkspace, statePath(),
// workspaceKey() and writeState(); the tests here only read.
class WorkspaceStateStoreTest : public testing::StateFileFixture {
 protected:
  /// The failure of reading the state, as kind and message.
  WorkspacePersistenceError readFailure() const {
    // Returns the error the read throws. If the read succeeds, a non-fatal failure is recorded and
    // an error of kind missing with an empty message comes back, which matches none of the kinds
    // the cases expect.
    try {
      WorkspacePersistence::readState(m_data.path(), kWorkspace);
    } catch (const WorkspacePersistenceError& error) {
      return error;
    }
    ADD_FAILURE() << "the read succeeded";
    return WorkspacePersistenceError(WorkspacePersistenceError::Kind::missing, "");
  }
};

TEST_F(WorkspaceStateStoreTest, StateFileLiesUnderTheWorkspaceKey) {
  // The state file sits at data root, "/workspaces/", the workspace key, "/workspace.json"; the
  // lock file is that same path with ".cli-lock" appended.
  EXPECT_EQ(statePath(), m_data.path() + "/workspaces/" + workspaceKey(kWorkspace) + "/workspace.json");
  EXPECT_EQ(WorkspacePersistence::lockFilePath(statePath()), statePath() + ".cli-lock");
}

TEST_F(WorkspaceStateStoreTest, ReadsACurrentDocumentWithItsRawTree) {
  // "extra" is not part of the typed state, so only the raw tree can keep it.
  writeState(R"({"schemaVersion":4,"workspacePath":"/home/ana/Notes","extra":{"kept":true}})");
  const WorkspaceStateDocument document = WorkspacePersistence::readStateDocument(m_data.path(), kWorkspace);
  EXPECT_EQ(document.state.workspacePath, kWorkspace);
  ASSERT_NE(document.raw.find("extra"), nullptr);
  // The raw tree is the document as stored, so it does not gain the "pins" member that the typed
  // reader fills in.
  EXPECT_EQ(document.raw.find("pins"), nullptr);
}

TEST_F(WorkspaceStateStoreTest, FailuresCarryTheirKindAndMessage) {
  const std::string path = statePath();
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file at all
    WorkspacePersistenceError::Kind kind;
    std::string message;
  };
  // Decoding messages end in ": " and are checked as prefixes. The schema is checked before the
  // path, so schema 3 with a wrong path reports the schema. A missing schemaVersion reads as 1.
  // Paths are compared exactly, so a trailing slash is a different workspace.
  const Case cases[] = {
      {"missing", nullptr, WorkspacePersistenceError::Kind::notFound,
       "No saved view state found. Open this workspace in Nimbrook to initialize it."},
      {"empty", "", WorkspacePersistenceError::Kind::conflict, "Could not decode workspace state at " + path + ": "},
      {"truncated", R"({"schemaVersion":4,"workspa)", WorkspacePersistenceError::Kind::conflict,
       "Could not decode workspace state at " + path + ": "},
      {"array", "[]", WorkspacePersistenceError::Kind::conflict, "Could not decode workspace state at " + path + ": "},
      {"not UTF-8", "{\"schemaVersion\":4,\"workspacePath\":\"/home/ana/Notes\xff\"}",
       WorkspacePersistenceError::Kind::conflict, "Could not decode workspace state at " + path + ": "},
      {"schema 3 with a wrong path", R"({"schemaVersion":3,"workspacePath":"/elsewhere"})",
       WorkspacePersistenceError::Kind::conflict,
       "Workspace state schema (3) is incompatible with this build. Use matching app and CLI builds; open the "
       "workspace in Nimbrook to migrate older state."},
      {"no schema", R"({"workspacePath":"/home/ana/Notes"})", WorkspacePersistenceError::Kind::conflict,
       "Workspace state schema (1) is incompatible with this build. Use matching app and CLI builds; open the "
       "workspace in Nimbrook to migrate older state."},
      {"trailing slash", R"({"schemaVersion":4,"workspacePath":"/home/ana/Notes/"})",
       WorkspacePersistenceError::Kind::conflict,
       "Workspace state at " + path + " belongs to a different workspace path."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no file, so a case never sees an earlier case's content.
    platform::removeFile(path);
    if (c.content != nullptr) {
      writeState(c.content);
    }
    const WorkspacePersistenceError error = readFailure();
    EXPECT_EQ(error.kind, c.kind);
    // Decoding failures end with the decoder's description, which is ours to word.
    EXPECT_EQ(error.message.substr(0, c.message.size()), c.message);
    // A message that ends in a space is only a prefix. Every other message must match in full.
    if (c.message.back() != ' ') {
      EXPECT_EQ(error.message, c.message);
    }
  }
}

// A folder at the file's path gives a read error that is neither "not found" nor a decoding error.
// It is reported as a conflict whose middle part is the system's error text.
TEST_F(WorkspaceStateStoreTest, OtherReadFailuresAskForAccess) {
  // A folder where the file should be cannot be read as a file, even by root.
  m_data.makeDir("workspaces/" + workspaceKey(kWorkspace) + "/workspace.json");
  const WorkspacePersistenceError error = readFailure();
  EXPECT_EQ(error.kind, WorkspacePersistenceError::Kind::conflict);
  const std::string prefix = "Cannot read Nimbrook storage at " + statePath() + ": ";
  const std::string suffix =
      ". Check Privacy & Security access for the terminal or host app. No alternate registry was used.";
  // Requires the system's text between the prefix and the suffix to be non-empty.
  ASSERT_GT(error.message.size(), prefix.size() + suffix.size());
  EXPECT_EQ(error.message.substr(0, prefix.size()), prefix);
  EXPECT_EQ(error.message.substr(error.message.size() - suffix.size()), suffix);
}

// The command-level read turns store errors into CommandError exit codes. No file gives
// ExitCode::notFound.
TEST_F(WorkspaceStateStoreTest, CommandReadTurnsFailuresIntoExitStatuses) {
  try {
    StoreAccess::readState(m_data.path(), kWorkspace);
    FAIL() << "the read succeeded";
  } catch (const CommandError& error) {
    EXPECT_EQ(error.code, ExitCode::notFound);
  }
  writeState(R"({"schemaVersion":2,"workspacePath":"/home/ana/Notes"})");
  try {
    StoreAccess::readState(m_data.path(), kWorkspace);
    FAIL() << "the read succeeded";
  } catch (const CommandError& error) {
    // An incompatible schema, here 2, is a store conflict and carries no semantic code.
    EXPECT_EQ(error.code, ExitCode::storeConflict);
    EXPECT_FALSE(error.semanticCode);
  }
}

}  // namespace
}  // namespace nimbrook::state
