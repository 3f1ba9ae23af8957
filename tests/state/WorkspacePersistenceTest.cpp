// SPDX-License-Identifier: MIT
#include "state/WorkspacePersistence.hpp"

#include "state/WorkspacePersistenceError.hpp"
#include "support/DataFolderFixture.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace nimbrook::state {
namespace {

using testing::TempDir;

// A valid registry entry whose members can be replaced or removed.
std::string entryWith(const std::string& replacement, const std::string& removedKey = "") {
  // Ten members of a valid entry in a fixed order; removedKey drops one of them by name, and
  // replacement is appended after them all.
  std::string members[][2] = {
      {"id", R"("A1")"},
      {"displayName", R"("Notes")"},
      {"standardizedPath", R"("/w/notes")"},
      {"bookmark", R"("AAEC")"},
      {"color", R"({"startHex":"#000000","endHex":"#ffffff","source":"userSelected"})"},
      {"fileCount", "12"},
      {"lastActiveAt", "10.5"},
      {"changeBadgeCount", "0"},
      {"isBroken", "false"},
      {"schemaVersion", "2"},
  };
  std::string text = "{";
  for (auto& member : members) {
    if (member[0] == removedKey) continue;
    // A comma is prefixed only once something follows the opening brace, which is when the text is
    // longer than one character.
    text += (text.size() > 1 ? "," : "") + std::string("\"") + member[0] + "\":" + member[1];
  }
  if (!replacement.empty()) text += "," + replacement;  // a repeated key: the last one wins
  return text + "}";
}

// Wraps the entries in a registry with a version and timestamps; extra is spliced in before the
// workspaces array, so tests can add activeID or unknown members.
std::string registryWith(const std::string& entry, const std::string& extra = "") {
  return R"({"schemaVersion":1,"createdAt":0,"updatedAt":1)" + extra + R"(,"workspaces":[)" + entry + "]}";
}

// Returns the WorkspacePersistenceError raised while reading base, lets other exceptions escape,
// and on success records a failure and returns a placeholder.
WorkspacePersistenceError readFailure(const std::string& base) {
  try {
    WorkspacePersistence::readCollection(base);
  } catch (const WorkspacePersistenceError& error) {
    return error;
  }
  ADD_FAILURE() << "the registry read succeeded";
  return WorkspacePersistenceError(WorkspacePersistenceError::Kind::notFound, "");
}

// Candidate bases are derived from the home folder, with the sandbox container path first and the
// plain support folder second.
TEST(WorkspacePersistence, CandidatesAreTheContainerThenTheApplicationSupportFolder) {
  EXPECT_EQ(
      WorkspacePersistence::candidateBases("/home/ada"),
      (std::vector<std::string>{"/home/ada/Library/Containers/com.nimbrook.app/Data/Library/Application Support/Tavik",
                                "/home/ada/Library/Application Support/Tavik"}));
}

// Two entries share the same id and root, the second with a null lastActiveAt, next to an activeID
// and an unknown top-level member; everything must decode, the bookmark into raw bytes, with
// nothing merged.
TEST(WorkspacePersistence, ReadsEveryFieldOfAValidRegistry) {
  TempDir dir;
  testing::writeRegistryText(dir.path(), registryWith(entryWith("") + "," + entryWith(R"("lastActiveAt":null)"),
                                                      R"(,"activeID":"A1","unknown":{"x":[1]})"));
  const ManagedWorkspaceCollection collection = WorkspacePersistence::readCollection(dir.path());
  ASSERT_EQ(collection.workspaces.size(), 2u);
  EXPECT_EQ(collection.activeID, ManagedWorkspaceID{"A1"});
  const ManagedWorkspace& first = collection.workspaces[0];
  EXPECT_EQ(first.id.rawValue, "A1");
  EXPECT_EQ(first.displayName, "Notes");
  EXPECT_EQ(first.standardizedPath, "/w/notes");
  EXPECT_EQ(first.bookmark, std::string("\x00\x01\x02", 3));
  EXPECT_EQ(first.color.source, WorkspaceColorSource::userSelected);
  EXPECT_EQ(first.fileCount, 12);
  ASSERT_TRUE(first.lastActiveAt);
  EXPECT_EQ(first.lastActiveAt->secondsSinceReferenceDate, 10.5);
  // lastIndexedAt is not stored in the entry, so it stays empty.
  EXPECT_FALSE(first.lastIndexedAt);
  EXPECT_EQ(first.schemaVersion, 2);
  // Same root and id twice: both kept, in order.
  EXPECT_FALSE(collection.workspaces[1].lastActiveAt);
  EXPECT_EQ(collection.workspaces[1].standardizedPath, first.standardizedPath);
  // What it writes reads back equal.
  EXPECT_EQ(ManagedWorkspaceCollection::fromJson(collection.toJson()), collection);
}

// A null activeID means no active workspace, and a date of 0 is a present date rather than an
// absent one.
TEST(WorkspacePersistence, AcceptsANullActiveIdAndAZeroDate) {
  TempDir dir;
  testing::writeRegistryText(dir.path(), registryWith(entryWith(R"("lastActiveAt":0)"), R"(,"activeID":null)"));
  const ManagedWorkspaceCollection collection = WorkspacePersistence::readCollection(dir.path());
  EXPECT_FALSE(collection.activeID);
  ASSERT_TRUE(collection.workspaces[0].lastActiveAt);
  EXPECT_EQ(collection.workspaces[0].lastActiveAt->secondsSinceReferenceDate, 0);
}

// An existing empty folder and a path that does not exist both count as missing, and the message
// names base plus "/multi-workspace/workspaces.json".
TEST(WorkspacePersistence, MissingRegistryIsMissingAndNamesTheFile) {
  TempDir dir;
  for (const std::string& base : {dir.path(), dir.join("no/such/folder")}) {
    const WorkspacePersistenceError error = readFailure(base);
    EXPECT_EQ(error.kind, WorkspacePersistenceError::Kind::missing);
    EXPECT_EQ(error.message, "No Nimbrook store found at " + base +
                                 "/multi-workspace/workspaces.json. Open Nimbrook and register the workspace first.");
  }
}

// A path that exists but cannot be read is a conflict, never missing, and the message carries the
// system error text followed by an access hint.
TEST(WorkspacePersistence, UnreadableRegistryIsAConflictWithTheAccessHint) {
  TempDir dir;
  const std::string file = testing::writeRegistry(dir.path(), std::vector<std::string>{"/w"});
  // A directory created where the registry file belongs makes the read fail with "Is a directory".
  dir.makeDir("folder/multi-workspace/workspaces.json");
  WorkspacePersistenceError error = readFailure(dir.join("folder"));
  EXPECT_EQ(error.kind, WorkspacePersistenceError::Kind::conflict);
  EXPECT_EQ(error.message, "Cannot read Nimbrook storage at " + dir.join("folder") +
                               "/multi-workspace/workspaces.json: Is a directory. Check Privacy & Security access "
                               "for the terminal or host app. No alternate registry was used.");
  // A file where a folder on the way should be is a read failure, not an absent registry.
  const std::string plainFile = dir.writeFile("plain", "x");
  // Here base is a regular file, so reaching the registry through it fails with "Not a directory".
  error = readFailure(plainFile);
  EXPECT_EQ(error.kind, WorkspacePersistenceError::Kind::conflict);
  EXPECT_NE(error.message.find(": Not a directory. Check Privacy"), std::string::npos) << error.message;
  // Permissions do not stop root (CI runs as root): the cases above already
  // show the read failure as a conflict with the hint.
  if (::geteuid() != 0) {
    ::chmod(file.c_str(), 0);
    // With every permission bit cleared the read fails with "Permission denied", and this time the
    // message names the file itself rather than the base.
    error = readFailure(dir.path());
    EXPECT_EQ(error.kind, WorkspacePersistenceError::Kind::conflict);
    EXPECT_EQ(error.message, "Cannot read Nimbrook storage at " + file +
                                 ": Permission denied. Check Privacy & Security access for the terminal or host app. "
                                 "No alternate registry was used.");
  }
}

// Every malformed input must give a conflict whose message starts with the decode prefix and the
// file path: empty or truncated text, invalid UTF-8, deep nesting, missing or mistyped members,
// bad Base64, an unknown colour source, or a number out of range.
TEST(WorkspacePersistence, InvalidContentIsAConflictNeverACrash) {
  // 100000 levels of nesting check that extreme depth is reported as a decode error like any other
  // malformed input.
  const std::string nested = std::string(100000, '[') + std::string(100000, ']');
  const std::string cases[] = {
      "",
      "[]",
      "{",
      registryWith(entryWith("")).substr(0, 60),
      "{\"schemaVersion\":1,\"createdAt\":0,\"updatedAt\":1,\"workspaces\":[],\"x\":\"\xff\xfe\"}",
      nested,
      "{\"a\":" + nested + "}",
      registryWith(entryWith("", "bookmark")),
      registryWith(entryWith("", "color")),
      registryWith(entryWith("", "isBroken")),
      registryWith(entryWith(R"("id":{"rawValue":"A1"})")),
      registryWith(entryWith(R"("color":{"startHex":"#0","endHex":"#1","source":"manual"})")),
      registryWith(entryWith(R"("bookmark":"not base64!")")),
      registryWith(entryWith(R"("fileCount":"12")")),
      registryWith(entryWith(R"("isBroken":0)")),
      registryWith(entryWith(R"("displayName":null)")),
      R"({"createdAt":0,"updatedAt":1,"workspaces":[]})",
      R"({"schemaVersion":1,"createdAt":0,"workspaces":[]})",
      R"({"schemaVersion":1,"createdAt":0,"updatedAt":"2024-01-01","workspaces":[]})",
      R"({"schemaVersion":1,"createdAt":0,"updatedAt":1,"workspaces":{}})",
      R"({"schemaVersion":1,"createdAt":0,"updatedAt":1e400,"workspaces":[]})",
  };
  TempDir dir;
  for (const std::string& content : cases) {
    // Each case overwrites the same registry file in the same folder.
    const std::string file = testing::writeRegistryText(dir.path(), content);
    const WorkspacePersistenceError error = readFailure(dir.path());
    EXPECT_EQ(error.kind, WorkspacePersistenceError::Kind::conflict) << content.substr(0, 80);
    // rfind(prefix, 0) == 0 holds only when the message starts with the prefix; the detail after
    // it is not pinned.
    EXPECT_EQ(error.message.rfind("Could not decode the Nimbrook workspace registry at " + file + ": ", 0), 0u)
        << error.message;
  }
}

}  // namespace
}  // namespace nimbrook::state
