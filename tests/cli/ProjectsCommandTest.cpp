// SPDX-License-Identifier: MIT
#include "platform/Json.hpp"
#include "support/CliFixture.hpp"
#include "support/DataFolderFixture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace nimbrook::cli {
namespace {

using testing::CliResult;

// A well-formed UUID that the tests expect to name nothing in the store, so commands given it get
// past the UUID syntax check and reach the lookup, or the format and revision checks.
constexpr const char* kUnknownID = "99999999-9999-4999-8999-999999999999";
constexpr const char* kUUIDMessage = "A project or member ID must be a UUID.";
// The projects commands refuse "paths" output with this message, while "list" also names the
// formats it does accept.
constexpr const char* kPathsMessage = "Projects support json, table, or md output.";
// Every writer except "create" refuses to run without --if-revision, so a change is always made
// against a revision the caller has read.
constexpr const char* kRevisionRequired = "--if-revision is required. Read projects list or show first.";
// One message covers every store failure: damaged, newer schema, locked, or not committed. The
// damaged, newer and locked store checks below compare against it exactly.
constexpr const char* kStorageMessage =
    "Project storage is unavailable, invalid, newer, locked, or could not be committed. Retry after "
    "resolving storage access.";

// Reads the whole file in binary mode so bytes are compared exactly, with no newline translation;
// a file that cannot be opened yields an empty string.
std::string fileText(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  std::stringstream buffer;
  buffer << stream.rdbuf();
  return buffer.str();
}

// Three notes, the data folder at "app/Data" (the project store lives beside
// it, below "app/Tavik").
class ProjectsCommandTest : public testing::CliFixture {
 protected:
  // The base SetUp must run first because it creates the temporary directory and the workspace
  // root that the rest of this method uses.
  void SetUp() override {
    CliFixture::SetUp();
    // Replaces the base fixture's data folder, so the project store that lives beside it goes
    // under "app" inside the temporary directory; the registry has to be written after this, into
    // the new folder.
    data = dir.makeDir("app/Data");
    // A directory inside no registered workspace, used as the working directory or as an explicit
    // --workspace value to make the workspace context fail.
    outside = dir.makeDir("elsewhere");
    // Registers only the workspace root, so running from root resolves a workspace and running
    // from outside does not.
    testing::writeRegistry(data, std::vector<std::string>{root});
    // The nested "notes/c.md" lets tests check that member paths keep their folder part.
    for (const char* name : {"a.md", "b.md", "notes/c.md"}) {
      write(name, "# doc\n");
    }
  }

  // Runs a command that must succeed with JSON output and returns the document.
  platform::JsonValue runJson(std::vector<std::string> args) const {
    // Appends the format flag last, so callers pass only the command and its arguments.
    args.insert(args.end(), {"--format", "json"});
    const CliResult result = run(args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // EXPECT rather than ASSERT lets the test go on and report every failure; on bad output an
    // empty JsonValue is returned instead.
    auto parsed = platform::parseJson(result.out);
    EXPECT_TRUE(parsed) << result.out;
    return parsed ? *parsed : platform::JsonValue();
  }

  // Turns the committed organization revision into the decimal text that --if-revision takes, for
  // example 1.0 becomes "1"; the double is exact for any revision these tests reach.
  std::string revision() const {
    const auto listing = runJson({"projects", "list"});
    return std::to_string(static_cast<uint64_t>(listing.find("organizationRevision")->asDouble()));
  }

  // Creates a project and returns its id.
  std::string create(const std::string& name) const {
    // Every write answers with the whole collection, and the test takes the new project to be the
    // last entry of "projects".
    const auto result = runJson({"projects", "create", "--name", name});
    return result.find("projects")->asArray().back().find("projectID")->asString();
  }

  // Walks the store directory recursively because the test does not fix the exact subpath of
  // projects.json. recursive_directory_iterator throws if the directory does not exist, so call
  // this only after a write has created it. It returns an empty string when no store file is
  // found.
  std::string storeFile() const {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.join("app/Tavik"))) {
      if (entry.path().filename() == "projects.json") {
        return entry.path().string();
      }
    }
    return "";
  }

  // The path of the directory outside every registered workspace, set in SetUp.
  std::string outside;
};

// Before any write there is no store. A listing still succeeds in every format with revision 0 and
// no rows.
TEST_F(ProjectsCommandTest, ListingAWorkspaceWithoutAStoreShowsRevisionZero) {
  const CliResult table = run({"projects", "list"});
  EXPECT_EQ(table.exitCode, 0) << table.err;
  // Table layout: the revision line, then the header row, then an empty line where the rows would
  // go.
  EXPECT_EQ(table.out, "organizationRevision: 0\nprojectID\tname\tmembershipRevision\tavailable/assigned\n\n");
  const CliResult md = run({"projects", "list", "--format", "md", "--no-cache"});
  EXPECT_EQ(md.out, "Organization revision: 0\n\n| Project UUID | Name | Membership revision | Available/assigned |\n"
                    "| --- | --- | --- | --- |\n\n");
  const CliResult json = run({"projects", "list", "--format", "json"});
  // JSON keys come out sorted, and "/" is escaped as "\/" in the schema name.
  EXPECT_EQ(json.out,
            "{\n  \"organizationRevision\" : 0,\n  \"projects\" : [],\n  \"schema\" : \"nimbrook.cli\\/v1\"\n}\n");
  // Reading must never create the store or its directory.
  EXPECT_FALSE(std::filesystem::exists(dir.join("app/Tavik")));
}

// Revision trace: the two creates commit 1 and 2. Then add, reorder, reorder-groups, rename,
// remove and delete commit 3 through 8, one each. The "  Alpha  " name is trimmed to "Alpha".
TEST_F(ProjectsCommandTest, EveryWriteAnswersWithTheWholeCommittedCollection) {
  const std::string a = create("  Alpha  ");
  const std::string b = create("Beta");
  auto result = runJson({"projects", "add", a, "a.md", "notes/c.md", "--if-revision", "2"});
  EXPECT_EQ(result.find("organizationRevision")->asDouble(), 3);
  ASSERT_EQ(result.find("projects")->asArray().size(), 2u);
  // A write never answers with the single-project "project" key that "show" uses.
  EXPECT_EQ(result.find("project"), nullptr);
  const auto& alpha = result.find("projects")->asArray()[0];
  EXPECT_EQ(alpha.find("displayName")->asString(), "Alpha");
  // Alpha's membership revision is 2 after one add. Only membership changes bump it, so the rename
  // further down leaves it alone.
  EXPECT_EQ(alpha.find("membershipRevision")->asDouble(), 2);
  ASSERT_EQ(alpha.find("members")->asArray().size(), 2u);
  const std::string m1 = alpha.find("members")->asArray()[0].find("id")->asString();
  const std::string m2 = alpha.find("members")->asArray()[1].find("id")->asString();

  // Passing the member IDs in the order m2, m1 puts "notes/c.md" ahead of "a.md".
  result = runJson({"projects", "reorder", a, "--member-id", m2, "--member-id", m1, "--if-revision", "3"});
  EXPECT_EQ(result.find("projects")->asArray()[0].find("documentPaths")->asArray()[0].asString(), "notes/c.md");
  // reorder-groups takes the complete project order; here it is b then a, so Beta moves to the
  // front.
  result = runJson({"projects", "reorder-groups", "--project-id", b, a, "--if-revision", "4"});
  EXPECT_EQ(result.find("projects")->asArray()[0].find("projectID")->asString(), b);
  result = runJson({"projects", "rename", a, "--name", "Renamed", "--if-revision", "5"});
  result = runJson({"projects", "remove", a, "a.md", "--if-revision", "6"});
  result = runJson({"projects", "delete", b, "--if-revision", "7"});
  // Deleting Beta leaves only Alpha; this is the sixth write after the two creates, so the
  // revision is 8.
  EXPECT_EQ(result.find("organizationRevision")->asDouble(), 8);
  ASSERT_EQ(result.find("projects")->asArray().size(), 1u);

  // An unchanged collection comes back with the unchanged revision.
  result = runJson({"projects", "rename", a, "--name", "Renamed", "--if-revision", "8"});
  // Renaming to the current name commits nothing, so the revision stays 8 rather than moving to 9.
  EXPECT_EQ(result.find("organizationRevision")->asDouble(), 8);

  const auto shown = runJson({"projects", "show", a});
  EXPECT_EQ(shown.find("projects"), nullptr);
  EXPECT_EQ(shown.find("project")->find("displayName")->asString(), "Renamed");

  const CliResult table = run({"projects", "show", a});
  // Membership revision 4 counts add, reorder and remove on top of the revision set at creation.
  // The value "1/1" means one assigned member and that member is available: only "notes/c.md"
  // remains after "a.md" was removed.
  EXPECT_EQ(table.out, "organizationRevision: 8\nprojectID\tname\tmembershipRevision\tavailable/assigned\n" + a +
                           "\tRenamed\t4\t1/1\nmemberID\tpath\tavailability\n" + m2 + "\tnotes/c.md\tavailable\n");
}

// Each case pins which refusal wins when several could apply. Exit 2 is a usage error, 3 is a
// workspace context failure, 4 is not found and 6 is a conflict. Because an empty message marks a
// case whose stderr is not compared, those cases check only the status and the empty stdout.
TEST_F(ProjectsCommandTest, ChecksComeInTheOrderOfEachSubcommand) {
  create("Alpha");
  const std::string unregistered = "--workspace=" + outside;
  // Each case carries its own working directory, so the same arguments can be run from root or
  // from outside.
  const struct {
    std::vector<std::string> args;
    std::string cwd;
    int status;
    std::string message;
  } cases[] = {
      // show: context, identifier, store, format.
      {{"projects", "show", "nope"}, outside, 2, kUUIDMessage},
      {{"projects", "show", "nope", unregistered}, root, 3, ""},
      {{"projects", "show", kUnknownID, "--format", "paths"}, root, 4, "The project or member was not found."},
      // list: context, store, format.
      {{"projects", "list", "--format", "paths"}, root, 2, kPathsMessage},
      {{"projects", "list", "--format", "paths"},
       outside,
       3,
       "The current directory is not inside a registered Nimbrook workspace. Run `nimbrook workspaces` to list "
       "them, or pass --workspace <path>."},
      {{"projects", "list", "--format", "yaml"},
       root,
       2,
       "Unknown format 'yaml'. Valid formats: table, paths, json, md."},
      // writers: identifiers, format, revision, context, store.
      {{"projects", "rename", "nope", "--name", "x", "--format", "paths", unregistered}, root, 2, kUUIDMessage},
      {{"projects", "rename", kUnknownID, "--name", "x", "--format", "paths", unregistered}, root, 2, kPathsMessage},
      {{"projects", "rename", kUnknownID, "--name", "x", unregistered}, outside, 2, kRevisionRequired},
      {{"projects", "delete", kUnknownID, "--if-revision", "1", unregistered}, root, 3, ""},
      {{"projects", "delete", kUnknownID, "--if-revision", "1"}, outside, 3, ""},
      {{"projects", "delete", kUnknownID, "--if-revision", "1"}, root, 4, "The project or member was not found."},
      {{"projects", "reorder", kUnknownID, "--member-id", kUnknownID, "bad", "--if-revision", "1"},
       root,
       2,
       kUUIDMessage},
      {{"projects", "reorder-groups", "--if-revision", "1"},
       root,
       2,
       "The project collection or complete UUID order is invalid."},
      {{"projects", "create", "--name", "   "},
       root,
       2,
       "Project names must contain 1–120 characters after trimming whitespace."},
      {{"projects", "create", "--name", "Late", "--if-revision", "0"},
       root,
       6,
       "Project organization changed. Read the committed revision and retry."},
      {{"projects", "create", "--name", "Late", "--if-revision", "18446744073709551615"},
       root,
       6,
       "Project organization changed. Read the committed revision and retry."},
  };
  // The joined argument line goes into SCOPED_TRACE, so a failing case names its own command line.
  for (const auto& testCase : cases) {
    const CliResult result = run(testCase.args, testCase.cwd);
    std::string line;
    for (const auto& arg : testCase.args) {
      line += arg + " ";
    }
    SCOPED_TRACE(line);
    // Cases with no message check only the exit status and that nothing went to stdout; the stderr
    // text is not compared.
    if (testCase.message.empty()) {
      EXPECT_EQ(result.exitCode, testCase.status) << result.err;
      EXPECT_EQ(result.out, "");
    } else {
      testing::expectError(result, testCase.status, testCase.message);
    }
  }
  // None of the refused commands committed anything. That includes the creates at revision 0 and
  // at the largest uint64 value, both answered as conflicts with exit 6.
  EXPECT_EQ(revision(), "1");
}

// With --format json an error becomes an envelope on stdout that carries a semantic code as well
// as the message.
TEST_F(ProjectsCommandTest, JsonErrorsCarryTheSemanticCode) {
  const std::string a = create("Alpha");
  create("Beta");
  // The committed revision is 2 after two creates, so --if-revision 1 is stale and gives exit 6.
  const CliResult conflict = run({"projects", "rename", a, "--name", "x", "--if-revision", "1", "--format", "json"});
  EXPECT_EQ(conflict.exitCode, 6);
  EXPECT_EQ(conflict.out,
            "{\n  \"error\" : {\n    \"code\" : \"project_revision_conflict\",\n    \"message\" : \"Project "
            "organization changed. Read the committed revision and retry.\"\n  },\n  \"schema\" : "
            "\"nimbrook.cli\\/v1\"\n}\n");
  const CliResult notUUID = run({"projects", "show", "nope", "--format", "json"});
  EXPECT_EQ(notUUID.exitCode, 2);
  EXPECT_NE(notUUID.out.find("\"code\" : \"usage_error\""), std::string::npos);
  // Only the exact text "json" turns JSON errors on.
  const CliResult upper = run({"projects", "show", "nope", "--format", "JSON"});
  EXPECT_EQ(upper.exitCode, 2);
  EXPECT_EQ(upper.out, "");
}

// A document belongs to one project at a time. Adding it to a second project is refused until
// --reassign is passed.
TEST_F(ProjectsCommandTest, MembershipMovesOnlyWithReassign) {
  const std::string a = create("Alpha");
  const std::string b = create("Beta");
  runJson({"projects", "add", a, "a.md", "--if-revision", "2"});
  // The refusal commits nothing, so revision 3 is still current for the --reassign attempt that
  // follows.
  const CliResult refused = run({"projects", "add", b, "a.md", "--if-revision", "3", "--format", "json"});
  EXPECT_EQ(refused.exitCode, 6);
  EXPECT_NE(refused.out.find("\"code\" : \"project_membership_conflict\""), std::string::npos);
  const auto moved = runJson({"projects", "add", b, "a.md", "--reassign", "--if-revision", "3"});
  // After the move Alpha has no members left and Beta lists "a.md".
  EXPECT_TRUE(moved.find("projects")->asArray()[0].find("members")->asArray().empty());
  EXPECT_EQ(moved.find("projects")->asArray()[1].find("documentPaths")->asArray()[0].asString(), "a.md");
}

// Every path below is refused with the same usage error. They are: a parent escape, a link inside
// the workspace pointing outside, a missing file, a directory, an absolute path into the
// workspace, and a file that is not Markdown.
TEST_F(ProjectsCommandTest, PathsOutsideTheWorkspaceOrThroughLinksOutAreRefused) {
  const std::string a = create("Alpha");
  const std::string secret = dir.writeFile("secret.md", "s");
  // Creates "out.md" inside the workspace root pointing at a file outside it, so only resolving
  // the link shows where it leads.
  ASSERT_EQ(::symlink(secret.c_str(), dir.join("w/out.md").c_str()), 0);
  for (const std::string& path :
       std::vector<std::string>{"../secret.md", "out.md", "missing.md", "notes", root + "/a.md", "a.txt"}) {
    SCOPED_TRACE(path);
    testing::expectError(run({"projects", "add", a, path, "--if-revision", "1"}), 2,
                         "Use a supported Markdown path inside the authorized workspace.");
  }
  // Revision 1 shows that no add was committed.
  EXPECT_EQ(revision(), "1");
}

// Bytes that are not UTF-8 written into the store would make it unreadable,
// and every project with it; they are refused before anything is written.
TEST_F(ProjectsCommandTest, TextThatIsNotUTF8NeverReachesTheStore) {
  // The store must exist before this test reads its bytes.
  const std::string a = create("Alpha");
  // The file with a non-UTF-8 name really exists, so the refusal cannot come from the file being
  // missing.
  dir.writeFile("w/bad\xFF.md", "# doc\n");
  // A relative link whose own name is valid but whose target's name is not.
  ASSERT_EQ(::symlink("bad\xFF.md", dir.join("w/link.md").c_str()), 0);
  // A byte snapshot taken before the refused commands, compared at the end.
  const std::string before = fileText(storeFile());
  const std::string nameMessage = "Project names must contain 1–120 characters after trimming whitespace.";
  const std::string pathMessage = "Use a supported Markdown path inside the authorized workspace.";
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"projects", "create", "--name", "Plan\xFF"}, nameMessage},
      {{"projects", "rename", a, "--name", "\xC3(", "--if-revision", "1"}, nameMessage},
      {{"projects", "add", a, "bad\xFF.md", "--if-revision", "1"}, pathMessage},
      // A link with a clean name whose target's name is not UTF-8.
      {{"projects", "add", a, "link.md", "--if-revision", "1"}, pathMessage},
      {{"projects", "remove", a, "bad\xFF.md", "--if-revision", "1"}, pathMessage},
  };
  // The subcommand name from each case goes into the trace, so a failing case shows which command
  // it was.
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.args[1]);
    testing::expectError(run(testCase.args), 2, testCase.message);
  }
  // The store bytes and the revision are both unchanged, so none of the bad names or paths was
  // written.
  EXPECT_EQ(fileText(storeFile()), before);
  EXPECT_EQ(revision(), "1");
}

// These are refused by the argument parser itself with exit 64 and empty stdout, before any
// project logic runs. The revision "18446744073709551616" is one above the largest uint64.
TEST_F(ProjectsCommandTest, TheParserRefusesMissingArgumentsAndBadRevisions) {
  const std::string a = create("Alpha");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"projects", "add", a, "--if-revision", "1"},
           {"projects", "create"},
           {"projects", "rename", a, "--if-revision", "1"},
           {"projects", "delete", a, "--if-revision", "-1"},
           {"projects", "delete", a, "--if-revision", "abc"},
           {"projects", "delete", a, "--if-revision", "18446744073709551616"},
           {"projects", "list", "--bogus"},
       }) {
    const CliResult result = run(args);
    // The last argument is printed to tell the failing case apart.
    EXPECT_EQ(result.exitCode, 64) << args.back();
    EXPECT_EQ(result.out, "");
  }
  // "010" is ten, never octal.
  const CliResult decimal = run({"projects", "delete", a, "--if-revision", "010"});
  EXPECT_EQ(decimal.exitCode, 6);
}

// Running the group with no subcommand is not an error: it prints help and exits 0.
TEST_F(ProjectsCommandTest, TheGroupAloneShowsItsHelp) {
  const CliResult result = run({"projects"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(result.out.find("Read or change virtual project organization without editing documents."),
            std::string::npos);
  // Each search starts from the previous match, so the subcommands must appear in this order, each
  // indented by two spaces.
  size_t position = 0;
  for (const char* name :
       {"list", "show", "create", "rename", "delete", "add", "remove", "reorder", "reorder-groups"}) {
    position = result.out.find(std::string("  ") + name, position);
    EXPECT_NE(position, std::string::npos) << name;
  }
}

// Reads and writes must both refuse a store they cannot use, and must never overwrite it.
TEST_F(ProjectsCommandTest, DamagedNewerOrLockedStoresAreReportedAndLeftAlone) {
  const std::string a = create("Alpha");
  const std::string store = storeFile();
  ASSERT_FALSE(store.empty());
  // The first text is not valid JSON. The second is valid JSON whose schemaVersion the test name
  // calls newer.
  for (const std::string& text : {std::string("{ damaged"), std::string(R"({"schemaVersion": 2})")}) {
    { std::ofstream(store, std::ios::binary | std::ios::trunc) << text; }
    // A read, a create and a rename are all refused with exit 6 and the storage message.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"projects", "list"},
                                               {"projects", "create", "--name", "x"},
                                               {"projects", "rename", a, "--name", "x", "--if-revision", "1"}}) {
      SCOPED_TRACE(text);
      testing::expectError(run(args), 6, kStorageMessage);
    }
    // The damaged text survives byte for byte, so no command tried to repair or replace it.
    EXPECT_EQ(fileText(store), text);
  }

  // With no store file left, the create below would succeed and make one if the lock did not stop
  // it.
  std::filesystem::remove(store);
  // Two pipes form a handshake: "ready" tells the parent the child holds the lock, and "release"
  // tells the child to exit.
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  // The child uses _exit so it leaves without running the test framework's exit handlers or
  // destructors in the forked copy.
  const pid_t holder = ::fork();
  if (holder == 0) {
    // The child takes an exclusive flock on the store path plus ".lock", the file the test expects
    // the CLI to lock.
    const int descriptor = ::open((store + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
    ::flock(descriptor, LOCK_EX);
    char byte = 'x';
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(release[0], &byte, 1);
    ::_exit(0);
  }
  char byte = 0;
  // Blocking on the ready byte guarantees the create runs while the lock is held.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  const CliResult locked = run({"projects", "create", "--name", "Blocked", "--format", "json"});
  (void)!::write(release[1], &byte, 1);
  ::waitpid(holder, nullptr, 0);
  // The locked create fails with the storage code and leaves no store file behind.
  EXPECT_EQ(locked.exitCode, 6);
  EXPECT_NE(locked.out.find("\"code\" : \"project_storage_unavailable\""), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(store));
}

// Four rounds of two concurrent renames with the same expected revision. In every round exactly
// one commits and the other gets the revision conflict.
TEST_F(ProjectsCommandTest, TwoProcessesChangingTheStoreAtOnceNeverBothWin) {
  const std::string a = create("Start");
  for (int round = 0; round < 4; ++round) {
    const std::string expected = revision();
    CliResult results[2];
    std::thread writers[2];
    for (int index = 0; index < 2; ++index) {
      // index is captured by value, and round, expected and results by reference. This is sound
      // because both threads are joined before the next round changes them.
      writers[index] = std::thread([&, index] {
        results[index] =
            run({"projects", "rename", a, "--name",
                 "Round " + std::to_string(round) + " writer " + std::to_string(index), "--if-revision", expected});
      });
    }
    // Both threads must finish before their results are read.
    for (auto& writer : writers) {
      writer.join();
    }
    // Summing the comparisons counts the writers that succeeded (exit 0) and the writers that
    // conflicted (exit 6).
    const int winners = (results[0].exitCode == 0) + (results[1].exitCode == 0);
    const int conflicts = (results[0].exitCode == 6) + (results[1].exitCode == 6);
    EXPECT_EQ(winners, 1) << results[0].err << results[1].err;
    EXPECT_EQ(conflicts, 1);
    const int winner = results[0].exitCode == 0 ? 0 : 1;
    const auto listing = runJson({"projects", "list"});
    EXPECT_EQ(std::to_string(static_cast<uint64_t>(listing.find("organizationRevision")->asDouble())),
              std::to_string(std::stoull(expected) + 1));
    EXPECT_EQ(listing.find("projects")->asArray()[0].find("displayName")->asString(),
              "Round " + std::to_string(round) + " writer " + std::to_string(winner));
    // The loser gets the plain conflict message on stderr.
    EXPECT_EQ(results[1 - winner].err,
              "nimbrook: Project organization changed. Read the committed revision and retry.\n");
  }
}

}  // namespace
}  // namespace nimbrook::cli
