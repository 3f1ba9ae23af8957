// SPDX-License-Identifier: MIT
#include "support/CliRunner.hpp"
#include "support/DataFolderFixture.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace nimbrook::cli {
namespace {

using testing::CliResult;
using testing::CliRunner;

// The version goes to standard output with one trailing newline, and standard error stays empty.
TEST(RootCommand, VersionPrintsTheVersionAndExitsZero) {
  const CliResult result = CliRunner().run({"--version"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "0.16.1\n");
  EXPECT_EQ(result.err, "");
}

TEST(RootCommand, NoArgumentsAndHelpPrintTheRootHelp) {
  // A command word after "--" selects nothing: the root's help still lists
  // every subcommand, not only the one named.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"--help"}, std::vector<std::string>{"-h"},
        std::vector<std::string>{"--", "query"}, std::vector<std::string>{"--help", "--", "query"}}) {
    // Every form must exit 0 with nothing on standard error.
    const CliResult result = CliRunner().run(args);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find("Local-first Nimbrook context for terminal agents: consume, create, and update smart "
                              "views, query frontmatter, and copy Agent Briefs from the workspace you are standing "
                              "in."),
              std::string::npos);
    EXPECT_NE(result.out.find("workspaces"), std::string::npos);
    // The pattern "\n  mcp " matches a subcommand row in the listing, not the word appearing
    // elsewhere in the text.
    EXPECT_NE(result.out.find("\n  mcp "), std::string::npos);
  }
}

// Only the relative order of the listed names is checked: a name that is absent is skipped, and
// each name that is present must come strictly after the last one found.
TEST(RootCommand, HelpListsTheSubcommandsInTheirFixedOrder) {
  const std::string help = CliRunner().run({"--help"}).out;
  const std::vector<std::string> order = {
      "workspaces", "projects", "views", "view",  "query", "search",  "scope",         "brief", "open",     "link",
      "fields",     "lint",     "refs",  "graph", "path",  "context", "context-batch", "units", "comments", "mcp"};
  std::size_t previous = 0;
  std::string previousName;
  for (const std::string& name : order) {
    // Searching for a newline, two spaces, the name and a space finds the help row, so "view"
    // doesn't match inside "views".
    const std::size_t at = help.find("\n  " + name + " ");
    if (at == std::string::npos) continue;  // not built yet
    EXPECT_GT(at, previous) << name << " is listed before " << previousName;
    previous = at;
    previousName = name;
  }
}

// The cases cover an unknown command, unknown flags at both levels, --format without its value, an
// extra positional word, and --workspace and --version given to a subcommand that rejects them.
TEST(RootCommand, RejectedCommandLinesExitSixtyFourWithAnErrorLabel) {
  const std::vector<std::vector<std::string>> cases = {
      {"frobnicate"},
      {"--bogus"},
      {"workspaces", "--bogus"},
      {"workspaces", "--format"},
      {"workspaces", "list", "extra"},
      {"workspaces", "--workspace", "/w"},
      {"workspaces", "--version"},
  };
  for (const auto& args : cases) {
    const CliResult result = CliRunner().run(args);
    EXPECT_EQ(result.exitCode, 64) << args.back();
    EXPECT_EQ(result.out, "") << args.back();
    // Calling rfind with start position 0 tests only whether the text begins with "Error: ".
    EXPECT_EQ(result.err.rfind("Error: ", 0), 0u) << result.err;
  }
}

TEST(RootCommand, SubcommandHelpExitsZeroOnStandardOutput) {
  const CliResult result = CliRunner().run({"workspaces", "--help"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(result.out.find("List registered Nimbrook workspaces."), std::string::npos);
  EXPECT_NE(result.out.find("Output format: table or json."), std::string::npos);
  // The help text must not contain "[]" anywhere.
  EXPECT_EQ(result.out.find("[]"), std::string::npos) << result.out;
  EXPECT_EQ(result.err, "");
}

TEST(RootCommand, SharedWorkspaceOptionNamesARegisteredRootExactly) {
  testing::TempDir dir;
  const std::string data = dir.makeDir("data");
  const std::string notes = dir.makeDir("w/notes");
  const std::string inner = dir.makeDir("w/notes/inner");
  // Only notes is registered; inner lies inside it but is not a root of its own.
  testing::writeRegistry(data, std::vector<std::string>{notes});
  testing::writeWorkspaceState(data, notes, testing::workspaceStateJson(notes, {}));
  CliRunner cli;
  // The override points the CLI at the temporary data folder, and the working directory is the
  // temp root, which lies outside notes, so no workspace resolves unless one is named.
  cli.setEnv("NIMBROOK_CLI_BASE_OVERRIDE", data).workingDirectory(dir.path());

  // These all name the notes root: the absolute path, the path with a trailing slash, the path
  // relative to the working directory, and a path that reaches the root through "..".
  for (const std::string& named : {notes, notes + "/", std::string("w/notes"), inner + "/.."}) {
    EXPECT_EQ(cli.run({"views", "--workspace", named}).exitCode, 0) << named;
  }
  // A folder inside a registered root is refused with exit 3, because the option must name a root
  // exactly.
  CliResult result = cli.run({"views", "--workspace", inner});
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.err, "nimbrook: " + inner +
                            " is not a registered Nimbrook workspace. Run `nimbrook workspaces` to list them.\n");

  // The flag beats NIMBROOK_WORKSPACE, which alone would fail.
  cli.setEnv("NIMBROOK_WORKSPACE", inner);
  EXPECT_EQ(cli.run({"views", "--workspace", notes}).exitCode, 0);
  EXPECT_EQ(cli.run({"views"}).exitCode, 3);

  // Outside every root with nothing named, a command that needs a workspace fails.
  cli.unsetEnv("NIMBROOK_WORKSPACE");
  // In JSON format, the failure also writes an error object with the workspace_not_resolved code
  // to standard output, next to the message on standard error.
  result = cli.run({"views", "--format", "json"});
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.err,
            "nimbrook: The current directory is not inside a registered Nimbrook workspace. Run `nimbrook workspaces` "
            "to list them, or pass --workspace <path>.\n");
  EXPECT_NE(result.out.find("\"code\" : \"workspace_not_resolved\""), std::string::npos);
}

}  // namespace
}  // namespace nimbrook::cli
