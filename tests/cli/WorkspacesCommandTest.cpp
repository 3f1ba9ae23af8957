// SPDX-License-Identifier: MIT
#include "support/CliFixture.hpp"
#include "support/CliRunner.hpp"
#include "support/DataFolderFixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace nimbrook::cli {
namespace {

using testing::CliResult;
using testing::CliRunner;

// `text` with every "/" written as "\/", as the command payloads print it.
std::string escapedSlashes(const std::string& text) {
  // Builds the result one character at a time, so every byte other than '/' is copied through
  // unchanged.
  std::string out;
  for (const char c : text) {
    // Each '/' becomes two characters, a backslash and a slash. For example "/tmp/w" becomes
    // "\/tmp\/w".
    out += c == '/' ? std::string("\\/") : std::string(1, c);
  }
  return out;
}

// Builds the exact stdout text expected for a JSON error: "error" comes before "schema" in sorted
// key order, with two-space indentation and " : " between key and value. Only the message passes
// through escapedSlashes. For example, envelope("usage_error", "a/b") yields a message value of
// "a\/b", while the code string is inserted as given.
std::string envelope(const std::string& code, const std::string& message) {
  return "{\n  \"error\" : {\n    \"code\" : \"" + code + "\",\n    \"message\" : \"" + escapedSlashes(message) +
         "\"\n  },\n  \"schema\" : \"nimbrook.cli\\/v1\"\n}\n";
}

// Two registered workspaces below "w", the first with three saved views.
class WorkspacesCommandTest : public testing::CliFixture {
 protected:
  // Creates daily inside notes, so a run from daily has to find its workspace by containment. It
  // creates "elsewhere" outside every registered root. Registry order is Notes, then Archive. Only
  // notes receives a state file, so only Notes can show a view count.
  void SetUp() override {
    CliFixture::SetUp();
    notes = dir.makeDir("w/notes");
    daily = dir.makeDir("w/notes/daily");
    archive = dir.makeDir("w/archive");
    outside = dir.makeDir("elsewhere");
    testing::writeRegistry(
        data, std::vector<testing::RegisteredWorkspace>{{notes, "Notes", "ID-N"}, {archive, "Archive", "ID-A"}});
    testing::writeWorkspaceState(data, notes, testing::workspaceStateJson(notes, {"Inbox", "Done", "Later"}));
  }

  // Paths returned by dir.makeDir. Each one serves both as a working directory for runs and as the
  // root line expected in the output.
  std::string notes, daily, archive, outside;
};

// The text form has one line with the name, an optional "(N views)" and an optional active marker.
// The next line holds the root, indented by two spaces. Archive has no state file, so it shows no
// count.
TEST_F(WorkspacesCommandTest, TextMarksTheWorkspaceOfTheCurrentDirectory) {
  const CliResult result = runner(daily).run({"workspaces"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "Notes (3 views)  [active: cwd]\n  " + notes + "\nArchive\n  " + archive + "\n");
}

TEST_F(WorkspacesCommandTest, OutsideEveryWorkspaceNothingIsMarked) {
  // The default, both list verbs, "md" and the upper-case "JSON" spelling are all expected to
  // print the same plain listing with status 0.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"workspaces"}, std::vector<std::string>{"workspaces", "ls"},
        std::vector<std::string>{"workspaces", "list"}, std::vector<std::string>{"workspaces", "--format", "md"},
        std::vector<std::string>{"workspaces", "--format", "JSON"}}) {
    const CliResult result = runner(outside).run(args);
    EXPECT_EQ(result.exitCode, 0);
    // Tags a failure with the last argument so the failing variant can be identified.
    EXPECT_EQ(result.out, "Notes (3 views)\n  " + notes + "\nArchive\n  " + archive + "\n") << args.back();
  }
}

TEST_F(WorkspacesCommandTest, EnvironmentWorkspaceIsMarkedAsSuch) {
  // The trailing slash on the variable still matches the archive root. The variable also takes
  // precedence over the current directory: daily lies inside notes, yet only Archive is marked,
  // and the marker names the variable as the source.
  const CliResult result = runner(daily).setEnv("NIMBROOK_WORKSPACE", archive + "/").run({"workspaces"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "Notes (3 views)\n  " + notes + "\nArchive  [active: NIMBROOK_WORKSPACE]\n  " + archive + "\n");
  // Empty means unset: the current directory decides.
  EXPECT_EQ(
      runner(daily).setEnv("NIMBROOK_WORKSPACE", "").run({"workspaces"}).out.rfind("Notes (3 views)  [active: cwd]", 0),
      0u);
}

TEST_F(WorkspacesCommandTest, JsonListsRowsInRegistryOrderWithSortedKeys) {
  // The JSON form carries no active marker, even though this run starts inside notes.
  const CliResult result = runner(daily).run({"workspaces", "--format", "json"});
  EXPECT_EQ(result.exitCode, 0);
  // Keys appear in sorted order (name, root, viewCount), with "schema" before "workspaces".
  // Archive, which has no state file, has no viewCount key at all, rather than a zero.
  EXPECT_EQ(result.out, "{\n  \"schema\" : \"nimbrook.cli\\/v1\",\n  \"workspaces\" : [\n    {\n"
                        "      \"name\" : \"Notes\",\n      \"root\" : \"" +
                            escapedSlashes(notes) +
                            "\",\n"
                            "      \"viewCount\" : 3\n    },\n    {\n"
                            "      \"name\" : \"Archive\",\n      \"root\" : \"" +
                            escapedSlashes(archive) +
                            "\"\n"
                            "    }\n  ]\n}\n");
}

// The word stays "views" for both 1 and 0.
TEST_F(WorkspacesCommandTest, ViewCountIsAlwaysPluralAndDroppedForUnreadableState) {
  testing::writeWorkspaceState(data, notes, testing::workspaceStateJson(notes, {"Only"}));
  EXPECT_EQ(runner(outside).run({"workspaces"}).out.rfind("Notes (1 views)\n", 0), 0u);
  testing::writeWorkspaceState(data, notes, testing::workspaceStateJson(notes, {}));
  EXPECT_EQ(runner(outside).run({"workspaces"}).out.rfind("Notes (0 views)\n", 0), 0u);

  // A parse failure, a document for the archive workspace stored under notes, a version-3
  // document, a view whose id is a number, and 100000 levels of nesting. Each must still list
  // successfully.
  const std::string damaged[] = {
      "not json",
      testing::workspaceStateJson(archive, {"A"}),  // another workspace's document
      "{\"schemaVersion\": 3, \"workspacePath\": \"" + notes + "\"}",
      "{\"schemaVersion\": 4, \"workspacePath\": \"" + notes + "\", \"savedViews\": [{\"id\": 1}]}",
      std::string(100000, '[') + std::string(100000, ']'),
  };
  for (const std::string& content : damaged) {
    testing::writeWorkspaceState(data, notes, content);
    const CliResult result = runner(outside).run({"workspaces", "--format", "json"});
    EXPECT_EQ(result.exitCode, 0);
    // substr(0, 60) keeps the failure label short when the content is the 200000-character nesting
    // case.
    EXPECT_EQ(result.out.find("viewCount"), std::string::npos) << content.substr(0, 60);
  }
}

TEST_F(WorkspacesCommandTest, EmptyRegistrySaysSoInBothForms) {
  // The string-vector overload, given no entries, writes an empty registry.
  testing::writeRegistry(data, std::vector<std::string>{});
  CliResult result = runner(outside).run({"workspaces"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "No registered workspaces. Add one in Nimbrook first.\n");
  result = runner(outside).run({"workspaces", "--format", "json"});
  // The empty registry still produces a valid document with an empty array, not the text message.
  EXPECT_EQ(result.out, "{\n  \"schema\" : \"nimbrook.cli\\/v1\",\n  \"workspaces\" : []\n}\n");
}

// Both entries share the notes root, and both get the marker and the count. This shows that the
// active root and the state are matched by root path, not by the first entry found.
TEST_F(WorkspacesCommandTest, EveryEntryWithTheActiveRootIsMarked) {
  testing::writeRegistry(data, std::vector<testing::RegisteredWorkspace>{{notes, "One", "1"}, {notes, "Two", "2"}});
  const CliResult result = runner(daily).run({"workspaces"});
  EXPECT_EQ(result.out,
            "One (3 views)  [active: cwd]\n  " + notes + "\nTwo (3 views)  [active: cwd]\n  " + notes + "\n");
}

// w contains notes, which contains daily. From daily, the longer root Notes wins even though W is
// listed first. From archive, only W contains the directory, so W is marked.
TEST_F(WorkspacesCommandTest, LongestRegisteredRootContainingTheDirectoryWins) {
  const std::string w = dir.join("w");
  testing::writeRegistry(data, std::vector<testing::RegisteredWorkspace>{{w, "W", "1"}, {notes, "Notes", "2"}});
  EXPECT_EQ(runner(daily).run({"workspaces"}).out, "W\n  " + w + "\nNotes (3 views)  [active: cwd]\n  " + notes + "\n");
  EXPECT_EQ(runner(archive).run({"workspaces"}).out,
            "W  [active: cwd]\n  " + w + "\nNotes (3 views)\n  " + notes + "\n");
}

TEST_F(WorkspacesCommandTest, UnknownVerbIsAUsageErrorWithOrWithoutJson) {
  const std::string message =
      "Unexpected argument 'show'. `nimbrook workspaces` lists on its own; the only accepted verbs are: list, ls.";
  // Without JSON, the error goes only to stderr, with status 2.
  testing::expectError(run({"workspaces", "show"}, outside), 2, message);
  const CliResult result = run({"workspaces", "show", "--format", "json"}, outside);
  // With "--format json", the same usage error also writes the envelope to stdout with code
  // "usage_error".
  testing::expectError(result, 2, message, "usage_error");
  EXPECT_EQ(result.out, envelope("usage_error", message));

  // The verb is checked before anything is resolved.
  EXPECT_EQ(CliRunner().setEnv("HOME", home).workingDirectory(outside).run({"workspaces", "LIST"}).exitCode, 2);
}

TEST_F(WorkspacesCommandTest, ResolutionFailuresEndWithTheirStatusAndMessage) {
  // The variable must name a registered root exactly. Daily lies inside notes but is rejected,
  // unlike the containment match used for the current directory.
  const std::string unregistered = "NIMBROOK_WORKSPACE points at " + daily +
                                   ", which is not a registered Nimbrook workspace. Run `nimbrook workspaces` to list "
                                   "them.";
  // "daily/." is reported as plain daily, so the value is normalised before it is matched and
  // printed.
  testing::expectError(runner(outside).setEnv("NIMBROOK_WORKSPACE", daily + "/.").run({"workspaces"}), 3, unregistered);
  testing::expectError(runner(outside).setEnv("NIMBROOK_WORKSPACE", daily).run({"workspaces", "--format", "json"}), 3,
                       unregistered, "workspace_not_resolved");

  const std::string noData = "No Nimbrook data found. Launch Nimbrook once and add a workspace before using the CLI.";
  // With only HOME set and nothing under it, there is no data folder to use, and the status is 3.
  testing::expectError(
      CliRunner().setEnv("HOME", home).workingDirectory(outside).run({"workspaces", "--format", "json"}), 3, noData,
      "workspace_not_resolved");

  // When the override names a folder lacking the registry, the message gives the exact path
  // probed: the override followed by "/multi-workspace/workspaces.json".
  testing::expectError(runner(outside).setEnv("NIMBROOK_CLI_BASE_OVERRIDE", outside).run({"workspaces"}), 3,
                       "No Nimbrook store found at " + outside +
                           "/multi-workspace/workspaces.json. Open Nimbrook and register the workspace first.");
}

TEST_F(WorkspacesCommandTest, DataFolderComesFromTheOverrideOrTheHomeCandidates) {
  // An empty override is the current directory, used as typed.
  CliResult result = runner(data).setEnv("NIMBROOK_CLI_BASE_OVERRIDE", "").run({"workspaces"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out.rfind("Notes (3 views)\n", 0), 0u);
  // A relative override counts from the current directory.
  result = runner(dir.path()).setEnv("NIMBROOK_CLI_BASE_OVERRIDE", "data").run({"workspaces"});
  // Only the status is checked: the relative value "data" is resolved against dir.path().
  EXPECT_EQ(result.exitCode, 0);
  // Without an override, the second candidate under the home folder.
  const std::string support = home + "/Library/Application Support/Tavik";
  // The state file was written only under the fixture's data folder. The listing from this folder
  // therefore shows no count, and the entry is named after the last component of its root.
  testing::writeRegistry(support, std::vector<std::string>{archive});
  result = CliRunner().setEnv("HOME", home).workingDirectory(archive).run({"workspaces"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "archive  [active: cwd]\n  " + archive + "\n");
}

TEST_F(WorkspacesCommandTest, DamagedRegistriesFailWithTheDecodeMessage) {
  // 200000 levels of nesting, twice the depth used for the state file test.
  const std::string nested = std::string(200000, '[') + std::string(200000, ']');
  // Cases: an empty file, a bare array, a truncated object, raw non-ASCII bytes in a string, deep
  // nesting, and a workspace entry with only an id.
  const std::string cases[] = {
      "",
      "[]",
      "{\"schemaVersion\": 1, \"workspaces\": [",
      "{\"schemaVersion\": 1, \"createdAt\": 0, \"updatedAt\": 0, \"workspaces\": [], \"n\": \"\xC3\x28\"}",
      nested,
      "{\"schemaVersion\": 1, \"createdAt\": 0, \"updatedAt\": 0, \"workspaces\": [{\"id\": \"x\"}]}",
  };
  for (const std::string& content : cases) {
    const std::string file = testing::writeRegistryText(data, content);
    const CliResult result = runner(outside).run({"workspaces"});
    // A zero signal shows the process ended normally, even for the deep nesting.
    EXPECT_EQ(result.termSignal, 0);
    // Status 6 is the same status the unreadable-store test below expects.
    EXPECT_EQ(result.exitCode, 6) << content.substr(0, 60);
    EXPECT_EQ(result.out, "");
    // The message starts with a fixed prefix and the file path returned by writeRegistryText.
    // After ": " comes the decoder's own detail.
    EXPECT_EQ(result.err.rfind("nimbrook: Could not decode the Nimbrook workspace registry at " + file + ": ", 0), 0u)
        << result.err;
    // The only newline is the final one, so the decoder detail never spreads the message over
    // several lines.
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1);
  }
}

TEST_F(WorkspacesCommandTest, UnreadableRegistryIsAStoreConflict) {
  // A valid registry sits in the fixture's data folder. The override points elsewhere, so that
  // file must not be used as a fallback.
  testing::writeRegistryText(data, "{}");
  // workspaces.json is created as a directory, so opening it fails with the system's "Is a
  // directory" text. That text is quoted in the message, and the status is 6.
  const std::string folderData = dir.makeDir("folder-data/multi-workspace/workspaces.json");
  testing::expectError(
      runner(outside).setEnv("NIMBROOK_CLI_BASE_OVERRIDE", dir.join("folder-data")).run({"workspaces"}), 6,
      "Cannot read Nimbrook storage at " + folderData +
          ": Is a directory. Check Privacy & Security access for the terminal or host app. No alternate registry was "
          "used.");
}

TEST_F(WorkspacesCommandTest, LastFormatOptionWins) {
  // Options are applied in order, so the later "table" replaces "json" and the listing is plain
  // text.
  const CliResult result = runner(outside).run({"workspaces", "--format", "json", "--format", "table"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out.rfind("Notes (3 views)\n", 0), 0u);
}

}  // namespace
}  // namespace nimbrook::cli
