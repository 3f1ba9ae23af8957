// SPDX-License-Identifier: MIT
#include "platform/Json.hpp"
#include "support/CliFixture.hpp"
#include "support/ReadFile.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace nimbrook::cli {
namespace {

using testing::CliResult;

// Each test runs the command line through the fixture's `run`, whose second argument selects the
// directory it runs from (`home` lies outside any workspace), and compares output against links
// built from the fixture's `root`.
class LinkOpenCommandTest : public testing::CliFixture {
 protected:
  // A stand-in for the desktop launcher: records its arguments, one per
  // line, and exits with `status`.
  std::string fakeLauncher(int status) {
    // Every launcher writes to this one record file, so each run overwrites what the previous
    // launch recorded.
    const std::string record = dir.join("launched");
    // The script prints "$#" first and then each argument on its own line, so a record of
    // "1\n<link>\n" proves the link was passed as the only argument; the status in the file name
    // keeps launchers with different statuses from overwriting each other's script.
    const std::string script =
        dir.writeFile("launcher-" + std::to_string(status), "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + record +
                                                                "'\nexit " + std::to_string(status) + "\n");
    ::chmod(script.c_str(), 0755);
    return script;
  }
  // A missing record reads as "<not launched>", so a test can assert that nothing was started.
  std::string launched() const {
    auto text = testing::readFile(dir.join("launched"));
    return text ? *text : "<not launched>";
  }
  // `root` always comes first in the query, ahead of whatever keys the case adds.
  std::string url(const std::string& query) const { return "nimbrook://open?root=" + root + "&" + query; }
};

TEST_F(LinkOpenCommandTest, LinkPrintsEveryFormat) {
  const std::vector<std::string> at = {"link", "notes/my_meeting-notes.md", "--line", "0", "--column=-2"};
  const std::string link = url("path=notes/my_meeting-notes.md&line=1&column=0");
  const struct {
    const char* format;
    std::string out;
  } cases[] = {
      {"url", link + "\n"},
      {"md", "[my meeting notes](" + link + ")\n"},
      {"osc8", "\x1b]8;;" + link + "\x1b\\my meeting notes\x1b]8;;\x1b\\\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = at;
    args.insert(args.end(), {"--format", c.format});
    const CliResult result = run(args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, c.out) << c.format;
  }
  // The default is the terminal hyperlink.
  EXPECT_EQ(run(at).out, cases[2].out);

  std::vector<std::string> json = at;
  json.insert(json.end(), {"--format", "json"});
  const CliResult result = run(json);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::string escaped = link;
  // Each '/' gets a backslash to match the JSON writer's "\/" escape; the search resumes two
  // characters on so it skips past the inserted pair: "a/b" becomes "a\/b" and the next search
  // starts at index 3.
  for (std::size_t slash = escaped.find('/'); slash != std::string::npos; slash = escaped.find('/', slash + 2)) {
    escaped.insert(slash, "\\");
  }
  EXPECT_EQ(result.out, "{\n  \"markdown\" : \"[my meeting notes](" + escaped + ")\",\n  \"osc8\" : \"\\u001b]8;;" +
                            escaped +
                            "\\u001b\\\\my meeting notes\\u001b]8;;\\u001b\\\\\",\n  \"plainLabel\" : \"my meeting "
                            "notes\",\n  \"url\" : \"" +
                            escaped + "\"\n}\n");

  // Without --line and --column the keys are left out; a missing file still links.
  EXPECT_EQ(run({"link", "nowhere.md", "--format", "url"}).out, url("path=nowhere.md") + "\n");
}

TEST_F(LinkOpenCommandTest, UnknownFormatsAreRefusedExactly) {
  // Format names match case-sensitively: "JSON" fails with exit 2 even though "json" is valid.
  testing::expectError(run({"link", "a.md", "--format", "JSON"}), 2,
                       "Unknown link format 'JSON'. Valid: osc8, url, md, json.");
  testing::expectError(run({"link", "a.md", "--format", "table"}), 2,
                       "Unknown link format 'table'. Valid: osc8, url, md, json.");
}

TEST_F(LinkOpenCommandTest, LabelsLoseTheirControlCharacters) {
  const struct {
    // Runs of whitespace collapse to one space and are trimmed, a label left empty falls back to
    // "Open in Nimbrook", and Markdown's ']' and '\' are escaped with a backslash.
    std::string label;
    std::string markdownLabel;
  } cases[] = {
      {"a\tb\n\nc\r", "a b c"},
      {"\x01\x02\x7f", "Open in Nimbrook"},
      {"", "Open in Nimbrook"},
      // An escape sequence cannot reach the terminal: ESC and the C1 CSI are dropped.
      {"x\x1b]8;;evil\x1b\\y\xC2\x9B"
       "2J",
       "x\\]8;;evil\\\\y2J"},
      {"[a] \\ b", "[a\\] \\\\ b"},
  };
  for (const auto& c : cases) {
    const CliResult result = run({"link", "a.md", "--label", c.label, "--format", "md"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "[" + c.markdownLabel + "](" + url("path=a.md") + ")\n") << c.label;
  }
}

TEST_F(LinkOpenCommandTest, HostileFileNamesCannotAddQueryKeys) {
  const struct {
    std::string path;
    std::string query;
  } cases[] = {
      {"a&root=/etc&path=x.md", "path=a%26root%3D/etc%26path%3Dx.md"},
      {"a#frag+plus %.md", "path=a%23frag%2Bplus%20%25.md"},
      {"line\nbreak\".md", "path=line%0Abreak%22.md"},
      {"../outside.md", "path=" + dir.join("outside.md")},
  };
  for (const auto& c : cases) {
    const CliResult result = run({"link", c.path, "--format", "url"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, url(c.query) + "\n") << c.path;
  }
}

TEST_F(LinkOpenCommandTest, PathsOutsideAWorkspace) {
  // An absolute path needs no workspace; the link then has no root.
  CliResult result = run({"link", "/tmp/x.md", "--format", "url"}, home);
  EXPECT_EQ(result.out, "nimbrook://open?path=/tmp/x.md\n") << result.err;
  // Inside a workspace, an absolute path outside it keeps the root.
  EXPECT_EQ(run({"link", "/tmp/x.md", "--format", "url"}).out, url("path=/tmp/x.md") + "\n");

  const std::string message =
      "Relative paths need a resolved workspace. Run inside a workspace or pass an absolute path.";
  // Exit 3; with --format json the error also carries the code workspace_not_resolved.
  testing::expectError(run({"link", "x.md"}, home), 3, message);
  testing::expectError(run({"link", "x.md", "--format", "json"}, home), 3, message, "workspace_not_resolved");
  // open never writes the JSON envelope.
  testing::expectError(run({"open", "x.md", "--print", "--format", "json"}, home), 3, message);
  // link resolves its own --workspace.
  result = run({"link", "x.md", "--workspace", root, "--format", "url"}, home);
  EXPECT_EQ(result.out, url("path=x.md") + "\n") << result.err;
}

TEST_F(LinkOpenCommandTest, OpenLaunchesTheStandInWithTheLinkAsItsOnlyArgument) {
  // The space is encoded as %20, and the key for an unset column is left out.
  const std::string link = url("path=my%20note.md&line=4");
  const CliResult printed = run({"open", "my note.md", "--line", "4", "--print"});
  EXPECT_EQ(printed.out, link + "\n");
  EXPECT_EQ(printed.out, run({"link", "my note.md", "--line", "4", "--format", "url"}).out);
  EXPECT_EQ(launched(), "<not launched>");

  // NIMBROOK_TEST_LAUNCHER names the script that open runs in place of the desktop launcher.
  environment["NIMBROOK_TEST_LAUNCHER"] = fakeLauncher(0);
  CliResult result = run({"open", "my note.md", "--line", "4"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(launched(), "1\n" + link + "\n");

  environment["NIMBROOK_TEST_LAUNCHER"] = fakeLauncher(3);
  // A launcher failing with status 3 makes open exit 4; the message is plain even when --format
  // json is given.
  testing::expectError(run({"open", "my note.md", "--line", "4", "--format", "json"}), 4,
                       "Could not open " + link + ". Is Nimbrook installed?");

  environment["NIMBROOK_TEST_LAUNCHER"] = dir.join("no-such-launcher");
  // A launcher that cannot be started is reported with exit 2 and the system's error text.
  testing::expectError(run({"open", "my note.md"}), 2,
                       "Cannot run " + dir.join("no-such-launcher") + ": No such file or directory");
}

}  // namespace
}  // namespace nimbrook::cli
