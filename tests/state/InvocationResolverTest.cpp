// SPDX-License-Identifier: MIT
#include "state/InvocationResolver.hpp"

#include "platform/Digest.hpp"
#include "platform/Paths.hpp"
#include "platform/Unicode.hpp"
#include "state/CommandError.hpp"
#include "state/WorkspaceKey.hpp"
#include "support/DataFolderFixture.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace nimbrook::state {
namespace {

// Builds a workspace whose standardized path is `root`. An empty `id` falls back to the root
// string, so a caller that passes no id gets an id equal to the path.
ManagedWorkspace workspaceAt(const std::string& root, const std::string& id = "") {
  ManagedWorkspace workspace;
  workspace.standardizedPath = root;
  workspace.id = ManagedWorkspaceID{id.empty() ? root : id};
  return workspace;
}

// Registers each root under the id "id<i>", where i is its position in `roots`, so the returned id
// shows which entry `deepestMatch` picked. For example, with path "/w/notes/daily" and roots
// {"/w", "/w/notes"}, a result of "id1" means the second root won. The result is nullopt when no
// root matches.
std::optional<std::string> matchOf(const std::string& path, const std::vector<std::string>& roots) {
  std::vector<ManagedWorkspace> workspaces;
  for (size_t i = 0; i < roots.size(); ++i) {
    workspaces.push_back(workspaceAt(roots[i], "id" + std::to_string(i)));
  }
  const auto match = InvocationResolver::deepestMatch(path, workspaces);
  if (!match) return std::nullopt;
  return match->id.rawValue;
}

// The table pins down the expected matching rules. A root must equal the path or end where a
// separator follows, so "/w/note" does not contain "/w/notes" and "/w/b" does not contain "/w/bc".
// "/" and a root with a trailing slash contain their children. The longer root wins wherever it
// sits in the list, and a tie goes to the earlier entry. Paths compare byte by byte, so two
// different encodings of the same accented name never match.
TEST(InvocationResolver, DeepestMatchPrefersTheLongestContainingRoot) {
  struct Case {
    std::string path;
    std::vector<std::string> roots;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"/w/notes/daily", {"/w", "/w/notes"}, "id1"},
      {"/w/notes/daily", {"/w/notes", "/w"}, "id0"},
      {"/w/notes", {"/w/note"}, std::nullopt},
      {"/w/notes", {"/w/notes"}, "id0"},
      {"/w/bc", {"/w/b"}, std::nullopt},
      {"/anything/at/all", {"/"}, "id0"},
      {"/w/x", {"/w/"}, "id0"},
      {"/w/x", {"/w/x", "/w/x"}, "id0"},  // equal length: the earlier one
      {"/other", {"/w", "/w/notes"}, std::nullopt},
      {"/w/cafe\xCC\x81/x", {"/w", "/w/cafe\xCC\x81"}, "id1"},
      {"/w/cafe\xCC\x81/x", {"/w/caf\xC3\xA9"}, std::nullopt},  // paths compare as bytes
  };
  // Streaming the path labels a failing case, since the table rows carry no names.
  for (const Case& c : cases) {
    EXPECT_EQ(matchOf(c.path, c.roots), c.expected) << c.path;
  }
}

TEST(InvocationResolver, UserHandleIsTrimmedAndLowercased) {
  // Surrounding whitespace, including the trailing newline, is stripped before lowercasing.
  EXPECT_EQ(InvocationResolver::userHandle({{"USER", "  Ops\n"}}), "ops");
  EXPECT_EQ(InvocationResolver::userHandle({{"USER", ""}}), "");
  // Case folding must reach beyond ASCII: the multibyte first letter is expected back in its
  // lowercase encoding, while "DA" becomes "da".
  EXPECT_EQ(InvocationResolver::userHandle({{"USER", "\xC3\x84"
                                                     "DA"}}),
            "\xC3\xA4"
            "da");
  // With no USER entry the handle comes from outside the given map, and its value cannot be
  // predicted here. So the test only checks that the result is already lowercase.
  const std::string system = InvocationResolver::userHandle({});
  EXPECT_EQ(system, platform::lowercased(system));
}

TEST(InvocationResolver, WorkspaceKeyIsTheSha256OfThePathAsGiven) {
  EXPECT_EQ(workspaceKey("/w/notes"), platform::sha256Hex("/w/notes"));
  // The key hashes the string exactly as given, with no standardizing, so a trailing slash changes
  // the key.
  EXPECT_NE(workspaceKey("/w/notes"), workspaceKey("/w/notes/"));
  // Even the empty path gets a full key: 64 characters, which is a 32-byte SHA-256 digest written
  // as hex.
  EXPECT_EQ(workspaceKey("").size(), 64u);
}

class ResolveTest : public ::testing::Test {
 protected:
  // The registry lists `w` once and `notes` twice, under ID-N and then ID-N2, so tests can check
  // which of two entries with the same root wins. The override variable points resolution at the
  // `data` folder instead of the candidate locations.
  void SetUp() override {
    data = dir.makeDir("data");
    notes = dir.makeDir("w/notes");
    daily = dir.makeDir("w/notes/daily");
    wRoot = dir.join("w");
    testing::writeRegistry(data, std::vector<testing::RegisteredWorkspace>{
                                     {wRoot, "W", "ID-W"}, {notes, "Notes", "ID-N"}, {notes, "Notes again", "ID-N2"}});
    environment = {{"NIMBROOK_CLI_BASE_OVERRIDE", data}};
  }

  // Every resolution uses the same fake home under the temporary directory, so candidate data
  // folders are looked up there rather than in the real home.
  Invocation resolve(const std::string& cwd, std::optional<std::string> path = std::nullopt,
                     std::optional<std::string> id = std::nullopt) {
    return InvocationResolver::resolve(cwd, path, id, dir.join("home"), environment);
  }

  // Returns the thrown `CommandError`. If resolution succeeds instead, it records a test failure
  // and returns an error with code `success` and an empty message, which no expected error equals.
  CommandError failure(const std::string& cwd, std::optional<std::string> path = std::nullopt,
                       std::optional<std::string> id = std::nullopt) {
    try {
      resolve(cwd, path, id);
    } catch (const CommandError& error) {
      return error;
    }
    ADD_FAILURE() << "resolution succeeded";
    return CommandError(ExitCode::success, "");
  }

  testing::TempDir dir;
  std::string data, notes, daily, wRoot;
  ProcessEnvironment environment;
};

TEST_F(ResolveTest, WorkingDirectoryChoosesTheDeepestRoot) {
  // The "/./" suffix checks that the working directory is standardized: the expected value is
  // `daily` with no dot segment and no trailing slash.
  const Invocation context = resolve(daily + "/./");
  EXPECT_EQ(context.workingDirectory, daily);
  EXPECT_EQ(context.persistenceBase, data);
  // All three registry entries are loaded, the duplicate root included.
  EXPECT_EQ(context.collection.workspaces.size(), 3u);
  ASSERT_TRUE(context.resolvedWorkspace);
  // `daily` lies under both `w` and `notes`. The deeper `notes` wins, and of its two entries the
  // first one, ID-N.
  EXPECT_EQ(context.resolvedWorkspace->id.rawValue, "ID-N");
  EXPECT_EQ(context.resolutionSource, WorkspaceResolutionSource::workingDirectory);

  // The temporary directory sits above every registered root, so nothing resolves, and resolution
  // still returns without throwing.
  const Invocation outside = resolve(dir.path());
  EXPECT_FALSE(outside.resolvedWorkspace);
  EXPECT_EQ(outside.resolutionSource, WorkspaceResolutionSource::unresolved);
}

TEST_F(ResolveTest, ExplicitPathIsStandardizedAndMustBeARegisteredRoot) {
  // Every spelling, whether with a trailing slash or with ".." segments, standardizes to `notes`.
  for (const std::string& path : {notes, notes + "/", notes + "/../notes", notes + "/daily/.."}) {
    const Invocation context = resolve(dir.path(), path);
    ASSERT_TRUE(context.resolvedWorkspace) << path;
    EXPECT_EQ(context.resolvedWorkspace->id.rawValue, "ID-N");
    EXPECT_EQ(context.resolutionSource, WorkspaceResolutionSource::flag);
  }
  // `daily` is inside a registered root but is not a root itself. An explicit path must equal a
  // root, unlike the working directory, which may lie anywhere below one.
  const CommandError inside = failure(dir.path(), daily);
  EXPECT_EQ(inside, CommandError(ExitCode::noWorkspace,
                                 daily + " is not a registered Nimbrook workspace. Run `nimbrook workspaces` to "
                                         "list them."));
}

TEST_F(ResolveTest, ExplicitIdMatchesExactly) {
  // Id matching is case sensitive: "id-n" fails even though "ID-N" exists.
  EXPECT_EQ(resolve(dir.path(), std::nullopt, "ID-N2").resolvedWorkspace->displayName, "Notes again");
  EXPECT_EQ(failure(dir.path(), std::nullopt, "id-n"),
            CommandError(ExitCode::noWorkspace,
                         "The requested workspace ID is not registered. Run `nimbrook workspaces` to list "
                         "registered workspaces."));
  // Passing both a path and an id is a usage error, even when both name the same workspace.
  EXPECT_EQ(
      failure(dir.path(), notes, "ID-N"),
      CommandError(ExitCode::usage, "Select a workspace with either its registered path or workspace ID, not both."));
}

TEST_F(ResolveTest, EnvironmentWorkspaceComesAfterExplicitChoices) {
  // The trailing slash is standardized away here too, so the value still matches `wRoot`.
  environment["NIMBROOK_WORKSPACE"] = wRoot + "/";
  // The variable names `w` even though `daily` lies deeper inside `notes`, so the environment
  // outranks the working directory.
  Invocation context = resolve(daily);
  EXPECT_EQ(context.resolvedWorkspace->id.rawValue, "ID-W");
  EXPECT_EQ(context.resolutionSource, WorkspaceResolutionSource::environment);
  // An explicit path or id still outranks the environment variable.
  EXPECT_EQ(resolve(daily, notes).resolutionSource, WorkspaceResolutionSource::flag);
  EXPECT_EQ(resolve(daily, std::nullopt, "ID-N").resolvedWorkspace->id.rawValue, "ID-N");

  // An empty value counts as if the variable were unset.
  environment["NIMBROOK_WORKSPACE"] = "";
  EXPECT_EQ(resolve(daily).resolutionSource, WorkspaceResolutionSource::workingDirectory);

  // A variable that names a non-root fails even when the working directory is outside every root.
  environment["NIMBROOK_WORKSPACE"] = daily;
  EXPECT_EQ(failure(dir.path()),
            CommandError(ExitCode::noWorkspace,
                         "NIMBROOK_WORKSPACE points at " + daily +
                             ", which is not a registered Nimbrook workspace. Run `nimbrook workspaces` to list "
                             "them."));
}

TEST_F(ResolveTest, DataFolderComesFromTheCandidatesWithoutAnOverride) {
  // Clearing the environment removes the override, so the resolver falls back to candidate folders
  // under the fake home.
  environment.clear();
  const std::string home = dir.join("home");
  // No candidate at all: nothing else is looked at, not even the bad options.
  EXPECT_EQ(failure(dir.path(), notes, "ID-N"),
            CommandError(ExitCode::noWorkspace,
                         "No Nimbrook data found. Launch Nimbrook once and add a workspace before using the CLI."));

  const std::string second = home + "/Library/Application Support/Tavik";
  // This registry lists only `notes`; being the sole existing candidate, it becomes the
  // persistence base.
  testing::writeRegistry(second, std::vector<std::string>{notes});
  EXPECT_EQ(resolve(daily).persistenceBase, second);

  // A first candidate whose registry exists but cannot be read stops the search.
  const std::string first = home + "/Library/Containers/com.nimbrook.app/Data/Library/Application Support/Tavik";
  // `substr` strips the temporary directory prefix and its separator, because `makeDir` takes a
  // relative path. A directory placed at the registry file's path exists but cannot be read as a
  // file. The expected `storeConflict` naming that path shows the search stops there, even though
  // the second candidate is valid.
  dir.makeDir(first.substr(dir.path().size() + 1) + "/multi-workspace/workspaces.json");
  const CommandError error = failure(daily);
  EXPECT_EQ(error.code, ExitCode::storeConflict);
  EXPECT_NE(error.message.find(first + "/multi-workspace/workspaces.json"), std::string::npos) << error.message;
}

TEST_F(ResolveTest, OverrideIsUsedAsTypedEvenWhenEmptyOrMissing) {
  // A missing override folder is not replaced by a candidate. The error names the registry path
  // under the override exactly as typed.
  environment["NIMBROOK_CLI_BASE_OVERRIDE"] = dir.join("nothing-here");
  EXPECT_EQ(failure(daily),
            CommandError(ExitCode::noWorkspace,
                         "No Nimbrook store found at " + dir.join("nothing-here") +
                             "/multi-workspace/workspaces.json. Open Nimbrook and register the workspace first."));
  // The empty override is the current directory of the process.
  environment["NIMBROOK_CLI_BASE_OVERRIDE"] = "";
  // Only the path inside the message is checked, because it depends on where the process runs.
  const CommandError error = failure(daily);
  EXPECT_EQ(error.code, ExitCode::noWorkspace);
  EXPECT_NE(error.message.find(platform::currentDirectory() + "/multi-workspace/workspaces.json"), std::string::npos)
      << error.message;
}

TEST_F(ResolveTest, RequireWorkspaceFailsOutsideEveryRoot) {
  // Resolving outside every root succeeds; the failure comes only when `requireWorkspace` is
  // called.
  const Invocation context = resolve(dir.path());
  try {
    context.requireWorkspace();
    ADD_FAILURE() << "no error";
  } catch (const CommandError& error) {
    EXPECT_EQ(error, CommandError(ExitCode::noWorkspace,
                                  "The current directory is not inside a registered Nimbrook workspace. Run "
                                  "`nimbrook workspaces` to list them, or pass --workspace <path>."));
  }
  // Inside `notes` the call returns the resolved workspace instead of throwing.
  EXPECT_EQ(resolve(notes).requireWorkspace().id.rawValue, "ID-N");
}

// The folder check: only a root that opens as a folder (a link to one
// included) is a workspace to read; the data-folder commands need none.
TEST(Invocation, RequireWorkspaceOpensTheRegisteredRoot) {
  // The fixtures cover a real folder, a plain file, a link to the folder, a link to nothing, a
  // FIFO, a link to the FIFO, and a link to itself.
  const testing::TempDir dir("require");
  dir.makeDir("there");
  dir.writeFile("file", "x");
  ASSERT_EQ(::symlink(dir.join("there").c_str(), dir.join("link").c_str()), 0);
  ASSERT_EQ(::symlink(dir.join("gone").c_str(), dir.join("dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.join("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(dir.join("fifo").c_str(), dir.join("to-fifo").c_str()), 0);
  // A link that names itself loops when followed, so opening it cannot yield a folder.
  ASSERT_EQ(::symlink(dir.join("loop").c_str(), dir.join("loop").c_str()), 0);
  const struct {
    const char* root;
    bool there;
  } cases[] = {
      {"there", true},     {"link", true},  {"there/", true},   {"gone", false}, {"file", false},
      {"dangling", false}, {"fifo", false}, {"to-fifo", false}, {"loop", false},
  };
  for (const auto& c : cases) {
    Invocation context;
    // The `Invocation` is built directly rather than through `resolve`, with only its resolved
    // workspace set.
    context.resolvedWorkspace = workspaceAt(dir.join(c.root), "ID");
    // `requireRegisteredWorkspace` succeeds in every case, even a missing root. Comparing
    // addresses shows it returns the stored workspace itself rather than a copy.
    EXPECT_EQ(&context.requireRegisteredWorkspace(), &*context.resolvedWorkspace) << c.root;
    if (c.there) {
      EXPECT_EQ(&context.requireWorkspace(), &*context.resolvedWorkspace) << c.root;
      continue;
    }
    try {
      context.requireWorkspace();
      ADD_FAILURE() << c.root << ": no error";
    } catch (const WorkspaceUnavailableError& error) {
      EXPECT_EQ(error, CommandError(ExitCode::noWorkspace,
                                    "The selected workspace is unavailable. Select a registered workspace and retry.",
                                    "workspace_not_resolved"))
          << c.root;
    }
  }
  // An `Invocation` with no resolved workspace at all also throws a `CommandError`.
  EXPECT_THROW(Invocation{}.requireWorkspace(), CommandError);
}

}  // namespace
}  // namespace nimbrook::state
