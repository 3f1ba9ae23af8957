// SPDX-License-Identifier: MIT
#include "TestFixture.hpp"
#include "mcp/Protocol.hpp"
#include "support/ReadFile.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace nimbrook::mcp::testing {
namespace {

using platform::JsonValue;

// `markdown` without its "- Created: " line, which holds the time of the run.
std::string withoutCreated(const std::string& markdown) {
  // Only the first "- Created: " line is cut, from its start through its newline. Text without
  // that line comes back unchanged.
  const std::size_t at = markdown.find("- Created: ");
  return at == std::string::npos ? markdown : markdown.substr(0, at) + markdown.substr(markdown.find('\n', at) + 1);
}

// The answer must hold a "warnings" array; `find` is dereferenced without a null check.
std::vector<std::string> warnings(const JsonValue& answer) {
  std::vector<std::string> result;
  for (const JsonValue& warning : answer.find("warnings")->asArray()) {
    result.push_back(warning.asString());
  }
  return result;
}

class BriefToolsTest : public WorkspaceTest {
 protected:
  // The launcher variable is cleared after each test, so a script set in one test cannot reach the
  // next.
  void TearDown() override { ::unsetenv("NIMBROOK_TEST_LAUNCHER"); }
  // Builds the expected open link, with the absolute workspace root in front and `query` appended.
  std::string url(const std::string& query) const { return "nimbrook://open?root=" + root + "&" + query; }
  // Gives an empty string when the error has no message, so such a failure never equals an
  // expected text.
  std::string message(const std::string& tool, const std::string& arguments) {
    const JsonValue failure = error(call(tool, arguments));
    return failure.find("message") != nullptr ? failure.find("message")->asString() : std::string();
  }
};

TEST_F(BriefToolsTest, LinkAnswersUrlMarkdownAndLabel) {
  JsonValue answer = payload("nimbrook_link", R"({"path": "plans/q3.md", "line": 0, "column": -2})");
  const std::string link = url("path=plans/q3.md&line=1&column=0");
  JsonValue expected = parsed(R"({"schema": "nimbrook.mcp/v1", "path": "plans/q3.md", "label": "q3"})");
  expected.set("workspace", parsed(R"({"name": "Notes", "root": ")" + root + R"("})"));
  expected.set("url", link);
  expected.set("markdown", "[q3](" + link + ")");
  // On a mismatch, the text of a plain call is printed for inspection.
  EXPECT_TRUE(Protocol::equal(answer, expected)) << text(call("nimbrook_link", R"({"path": "plans/q3.md"})"));
  // An absolute path inside the root comes back workspace-relative. An empty label falls back to
  // "Open in Nimbrook", and with no line or column the URL carries only the path.
  answer = payload("nimbrook_link", R"({"path": ")" + root + R"(/alpha.md", "label": ""})");
  EXPECT_EQ(*answer.find("path"), JsonValue("alpha.md"));
  EXPECT_EQ(*answer.find("label"), JsonValue("Open in Nimbrook"));
  EXPECT_EQ(*answer.find("url"), JsonValue(url("path=alpha.md")));

  EXPECT_EQ(message("nimbrook_link", "{}"), "Missing required argument 'path'.");
  EXPECT_EQ(message("nimbrook_link", R"({"path": "../x.md"})"), "Path '../x.md' is outside the workspace.");
  EXPECT_EQ(message("nimbrook_link", R"({"path": "nope.md"})"), "Path 'nope.md' does not exist in the workspace.");
  // A numeric string is not converted to an integer.
  EXPECT_EQ(message("nimbrook_link", R"({"path": "alpha.md", "line": "3"})"), "Argument 'line' must be an integer.");
}

TEST_F(BriefToolsTest, OpenHandsTheLinkToTheLauncher) {
  // The launcher script writes its argument count and arguments to this file.
  const std::string record = dir.join("launched");
  const auto launcher = [&](int status) {
    // The script prints "$#" and then each argument on its own line, then exits with `status`. A
    // single URL argument therefore leaves "1\n<url>\n".
    const std::string script =
        dir.writeFile("launcher" + std::to_string(status), "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + record +
                                                               "'\nexit " + std::to_string(status) + "\n");
    ::chmod(script.c_str(), 0755);
    return script;
  };
  ::setenv("NIMBROOK_TEST_LAUNCHER", launcher(0).c_str(), 1);
  // With a launcher that exits 0, the tool reports `opened` true and the URL it passed.
  const JsonValue answer = payload("nimbrook_open", R"({"path": "beta.md", "line": 2})");
  EXPECT_TRUE(Protocol::equal(answer, parsed(R"({"schema": "nimbrook.mcp/v1", "opened": true, "url": ")" +
                                             url("path=beta.md&line=2") + R"("})")));
  // The launcher got exactly one argument, the URL including line=2.
  EXPECT_EQ(*nimbrook::testing::readFile(record), "1\n" + url("path=beta.md&line=2") + "\n");

  ::setenv("NIMBROOK_TEST_LAUNCHER", launcher(1).c_str(), 1);
  EXPECT_EQ(message("nimbrook_open", R"({"path": "beta.md"})"),
            "Could not open " + url("path=beta.md") + ". Is Nimbrook installed?");
  ::setenv("NIMBROOK_TEST_LAUNCHER", dir.join("missing").c_str(), 1);
  EXPECT_EQ(message("nimbrook_open", R"({"path": "beta.md"})"),
            "Cannot run " + dir.join("missing") + ": No such file or directory");
  // Path checks come first: nothing is launched for a bad path.
  EXPECT_EQ(message("nimbrook_open", R"({"path": "../../etc/passwd"})"),
            "Path '../../etc/passwd' is outside the workspace.");
}

// Each case asks for a brief through the tool and through the `brief` command. The Source line
// must name the case's source, the Markdown must match the command's output once the Created line
// is dropped from both, and the tool's warnings must match the command's stderr line for line.
TEST_F(BriefToolsTest, BriefFromEachSourceEqualsTheCommand) {
  const struct {
    const char* arguments;
    std::vector<std::string> command;
    const char* source;
  } cases[] = {
      {R"({"view": "V-DONE", "goal": "Ship"})", {"--view", "V-DONE", "--goal", "Ship"}, "smart view \"Done\""},
      {R"({"filters": [{"field": "status", "operator": "=", "value": "done"}]})",
       {"--query", "status = done"},
       "frontmatter query"},
      {R"({"files": ["beta.md", "beta.md", "loose.md"], "max_chars": 400})",
       {"--files", "beta.md", "beta.md", "loose.md", "--max-chars", "400"},
       "selected files"},
  };
  // The V-DONE view is reported by its name "Done". The repeated beta.md in the files case is
  // passed to both sides unchanged.
  for (const auto& c : cases) {
    const JsonValue answer = payload("nimbrook_brief", c.arguments);
    const std::string markdown = answer.find("markdown")->asString();
    EXPECT_NE(markdown.find(std::string("- Source: ") + c.source + "\n"), std::string::npos) << markdown;
    std::vector<std::string> args = {"brief"};
    args.insert(args.end(), c.command.begin(), c.command.end());
    const auto printed = cli().run(args);
    ASSERT_EQ(printed.exitCode, 0) << printed.err;
    // The printed output ends with one more newline than the tool's Markdown.
    EXPECT_EQ(withoutCreated(markdown) + "\n", withoutCreated(printed.out)) << c.arguments;
    std::string errors;
    // Each warning becomes one "nimbrook: warning: " line, in the same order the tool lists them.
    for (const std::string& warning : warnings(answer)) {
      errors += "nimbrook: warning: " + warning + "\n";
    }
    EXPECT_EQ(errors, printed.err);
  }
}

TEST_F(BriefToolsTest, BriefLimitsAndRefusals) {
  // notes.txt exists in the workspace but is not Markdown.
  dir.writeFile("w/notes.txt", "text");
  // A limit of 0 includes no files, and that is reported as a warning rather than an error.
  JsonValue answer = payload("nimbrook_brief", R"({"files": ["beta.md", "notes.txt"], "limit": 0})");
  EXPECT_EQ(warnings(answer), std::vector<std::string>{"Included the first 0 files only."});
  answer = payload("nimbrook_brief", R"({"files": ["beta.md"], "max_chars": 0})");
  // A max_chars of 0 leaves only the truncation notice in the Markdown.
  EXPECT_EQ(*answer.find("markdown"), JsonValue("\n\n> Agent brief truncated because it exceeded 0 characters.\n"));
  EXPECT_EQ(warnings(answer), std::vector<std::string>{"Brief truncated at 0 characters."});
  answer = payload("nimbrook_brief", R"({"files": ["notes.txt"]})");
  EXPECT_EQ(warnings(answer), std::vector<std::string>{"Skipped non-Markdown file notes.txt."});

  const std::string oneSource = "brief needs exactly one source: view, filters, or files.";
  // No source, two sources, an empty filters array, filters given as an object, and filters given
  // as a string each count as not exactly one source.
  for (const char* arguments : {R"({})", R"({"view": "Done", "files": ["beta.md"]})", R"({"filters": []})",
                                R"({"filters": {"field": "status"}})", R"({"filters": "status = done"})"}) {
    EXPECT_EQ(message("nimbrook_brief", arguments), oneSource) << arguments;
  }
  // An empty view name fails exactly as it does in `nimbrook_view_results`.
  EXPECT_EQ(message("nimbrook_brief", R"({"view": ""})"), message("nimbrook_view_results", R"({"view": ""})"));
  EXPECT_EQ(message("nimbrook_brief", R"({"files": ["../outside.md"]})"),
            "Path '../outside.md' is outside the workspace.");
  // A quoted number is refused for `limit`, as it is for `line` in the link tool.
  EXPECT_EQ(message("nimbrook_brief", R"({"files": ["beta.md"], "limit": "2"})"),
            "Argument 'limit' must be an integer.");
}

}  // namespace
}  // namespace nimbrook::mcp::testing
