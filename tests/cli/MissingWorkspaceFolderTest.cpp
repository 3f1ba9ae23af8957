// SPDX-License-Identifier: MIT
// A registered workspace whose folder is gone (moved away, renamed, on a disk
// that is not mounted, a file in its place) is never answered as an empty
// workspace: every command and tool that reads the folder fails with exit 3
// and says so, before it reads a cache or writes anything. A folder that is
// there and holds no Markdown is still an empty workspace, and the commands
// that read only the data folder keep working.
#include "platform/Json.hpp"
#include "support/CliFixture.hpp"
#include "support/DataFolderFixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace nimbrook::cli {
namespace {

using testing::CliResult;
using testing::ToolCall;

const std::string kMessage = "The selected workspace is unavailable.";
const std::string kAction = "Select a registered workspace and retry.";

// How a command shows a failure.
enum class Shape {
  /// "nimbrook: <message> <action>" on standard error, nothing on standard output.
  plain,
  /// The same, after the JSON envelope of the code and that message.
  envelope,
  /// search: the envelope with message and action apart, nothing on standard error.
  search,
  /// context: that envelope, and "nimbrook context: <message> <action>".
  context,
};

struct Case {
  /// The arguments; "--workspace <root>" is appended.
  std::vector<std::string> args;
  Shape shape;
  /// The status over a folder that is there and holds no Markdown.
  int emptyExit;
};

// What a path below the temporary folder is: kind, size and both times.
std::string stampOf(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return "gone";
  }
  char text[160];
  std::snprintf(text, sizeof text, "%o %lld %lld.%09ld %lld.%09ld", info.st_mode, static_cast<long long>(info.st_size),
                static_cast<long long>(info.st_mtim.tv_sec), info.st_mtim.tv_nsec,
                static_cast<long long>(info.st_ctim.tv_sec), info.st_ctim.tv_nsec);
  return text;
}

class MissingWorkspaceFolderTest : public testing::CliFixture {
 protected:
  void SetUp() override {
    CliFixture::SetUp();
    write("a.md", "---\nstatus: done\n---\nThe alpha note links [b](b.md).\n");
    write("b.md", "---\nstatus: open\nparent: a.md\n---\nThe b note.\n");
    schema = dir.writeFile("schema.yaml", "required:\n  - status\n");
    request = dir.writeFile("request.json", R"({"ranges": [{"path": "a.md"}]})");
    testing::writeWorkspaceState(data, root, testing::workspaceStateJson(root, {}));
    // The caches, a saved view and a project exist, as after earlier work.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"query", "--where", "status = done"},
             {"search", "alpha"},
             {"view", "create", "Done", "--where", "status = done"},
         }) {
      ASSERT_EQ(run(args, "", true).exitCode, 0) << testing::commandLine(args);
    }
    const CliResult created = run({"projects", "create", "--name", "Plan", "--format", "json"}, "", true);
    ASSERT_EQ(created.exitCode, 0) << created.err;
    const auto parsed = platform::parseJson(created.out);
    ASSERT_TRUE(parsed.hasValue()) << created.out;
    projectID = parsed->find("projects")->asArray().back().find("projectID")->asString();
    ASSERT_TRUE(std::filesystem::is_directory(data + "/cli-cache"));
    ASSERT_TRUE(std::filesystem::is_directory(data + "/cli-search-cache"));
  }

  // Runs `args` on the workspace from outside its folder, with the caches.
  CliResult runOn(std::vector<std::string> args) const {
    args.insert(args.end(), {"--workspace", root});
    return run(args, dir.path(), true);
  }

  // Every path below the temporary folder but the workspace's, with its stamp:
  // the data folder, the project store beside it and the files the commands read.
  std::map<std::string, std::string> everythingButTheWorkspace() const {
    std::map<std::string, std::string> stamps;
    for (auto it = std::filesystem::recursive_directory_iterator(dir.path());
         it != std::filesystem::recursive_directory_iterator(); ++it) {
      const std::string name = it->path().lexically_relative(dir.path()).string();
      if (name == "w" || name == "w.away") {
        it.disable_recursion_pending();
        continue;
      }
      stamps[name] = stampOf(it->path());
    }
    return stamps;
  }

  std::vector<Case> cases() const {
    return {
        {{"query", "--where", "path starts-with a"}, Shape::plain, 0},
        {{"query", "--where", "status = done", "--format", "json"}, Shape::envelope, 4},
        {{"query", "--body-contains", "alpha", "--format", "paths"}, Shape::plain, 0},
        {{"query", "--where", "path starts-with a", "--format", "md"}, Shape::plain, 0},
        {{"view", "results", "Done"}, Shape::plain, 0},
        {{"view", "results", "Done", "--format", "json"}, Shape::envelope, 0},
        {{"view", "create", "Later", "--where", "path starts-with a"}, Shape::plain, 0},
        {{"view", "update", "Done", "--and", "path starts-with a"}, Shape::plain, 0},
        {{"fields"}, Shape::plain, 0},
        {{"fields", "--format", "json"}, Shape::envelope, 0},
        {{"brief", "--query", "path starts-with a"}, Shape::plain, 0},
        {{"brief", "--query", "status = done"}, Shape::plain, 4},
        {{"brief", "--files", "a.md", "--out", dir.join("brief.md")}, Shape::plain, 0},
        {{"lint", "--schema", schema}, Shape::plain, 0},
        {{"refs", "a.md"}, Shape::plain, 2},
        {{"path", "a.md", "b.md"}, Shape::plain, 2},
        {{"graph", "report"}, Shape::plain, 0},
        {{"graph", "report", "--format", "json"}, Shape::envelope, 0},
        {{"graph", "export"}, Shape::envelope, 0},
        {{"search", "alpha"}, Shape::search, 0},
        {{"search", "alpha", "--format", "md", "--presentation", "compact"}, Shape::search, 0},
        {{"scope", "--where", "path starts-with a"}, Shape::envelope, 0},
        {{"scope", "--files", "a.md"}, Shape::envelope, 0},
        {{"context", "a.md"}, Shape::context, 0},
        {{"context", "a.md", "--format", "md", "--relations", "incoming"}, Shape::context, 0},
        {{"context-batch", "--request-file", request}, Shape::envelope, 2},
        {{"units", "a.md"}, Shape::envelope, 2},
        {{"comments", "."}, Shape::plain, 0},
        {{"comments", "a.md", "--format", "json"}, Shape::envelope, 2},
        {{"link", "a.md"}, Shape::plain, 0},
        {{"open", "a.md", "--print"}, Shape::plain, 0},
        {{"projects", "add", projectID, "a.md", "--if-revision", "1"}, Shape::plain, 2},
    };
  }

  std::string schema;
  std::string request;
  std::string projectID;
};

// The text of `object`'s member `key`, or "(none)" when it has no such text.
std::string member(const platform::JsonValue& object, const char* key) {
  const platform::JsonValue* value = object.find(key);
  return value != nullptr && value->isString() ? value->asString() : "(none)";
}

void expectWorkspaceUnavailable(const CliResult& result, Shape shape, const std::string& command) {
  EXPECT_EQ(result.exitCode, 3) << command << "\n" << result.out << result.err;
  const std::string both = kMessage + " " + kAction;
  switch (shape) {
  case Shape::plain:
    EXPECT_EQ(result.out, "") << command;
    EXPECT_EQ(result.err, "nimbrook: " + both + "\n") << command;
    return;
  case Shape::envelope:
    EXPECT_EQ(result.err, "nimbrook: " + both + "\n") << command;
    break;
  case Shape::search:
    EXPECT_EQ(result.err, "") << command;
    break;
  case Shape::context:
    EXPECT_EQ(result.err, "nimbrook context: " + both + "\n") << command;
    break;
  }
  const auto envelope = platform::parseJson(result.out);
  ASSERT_TRUE(envelope.hasValue() && envelope->isObject()) << command << "\n" << result.out;
  EXPECT_EQ(member(*envelope, "schema"), "nimbrook.cli/v1") << command;
  const platform::JsonValue* error = envelope->find("error");
  ASSERT_NE(error, nullptr) << command << "\n" << result.out;
  EXPECT_EQ(member(*error, "code"), "workspace_not_resolved") << command;
  if (shape == Shape::envelope) {
    EXPECT_EQ(member(*error, "message"), both) << command;
    EXPECT_EQ(error->find("action"), nullptr) << command;
  } else {
    EXPECT_EQ(member(*error, "message"), kMessage) << command;
    EXPECT_EQ(member(*error, "action"), kAction) << command;
  }
}

TEST_F(MissingWorkspaceFolderTest, EveryCommandThatReadsTheFolderSaysItIsGoneAndTouchesNothing) {
  const std::string away = root + ".away";
  ASSERT_EQ(std::rename(root.c_str(), away.c_str()), 0);
  const struct {
    const char* name;
    bool fileInItsPlace;
  } kGone[] = {{"moved away", false}, {"a file in its place", true}};
  for (const auto& gone : kGone) {
    if (gone.fileInItsPlace) {
      dir.writeFile("w", "not a folder\n");
    }
    for (const Case& each : cases()) {
      const std::string command = testing::commandLine(each.args) + " (" + gone.name + ")";
      const std::map<std::string, std::string> before = everythingButTheWorkspace();
      expectWorkspaceUnavailable(runOn(each.args), each.shape, command);
      EXPECT_EQ(everythingButTheWorkspace(), before) << command << " changed what it must leave alone";
    }
    // What reads only the data folder keeps working, and writes nothing.
    const std::map<std::string, std::string> before = everythingButTheWorkspace();
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"views"}, {"projects", "list"}, {"projects", "show", projectID}}) {
      const CliResult result = runOn(args);
      EXPECT_EQ(result.exitCode, 0) << testing::commandLine(args) << " (" << gone.name << ")\n" << result.err;
    }
    const CliResult workspaces = run({"workspaces"}, dir.path(), true);
    EXPECT_EQ(workspaces.exitCode, 0) << workspaces.err;
    EXPECT_NE(workspaces.out.find(root), std::string::npos) << workspaces.out;
    EXPECT_EQ(everythingButTheWorkspace(), before) << gone.name;
  }
  // A change to a saved view that types no rule needs no folder either.
  const CliResult renamed = runOn({"view", "update", "Done", "--name", "Finished"});
  EXPECT_EQ(renamed.exitCode, 0) << renamed.err;
  const CliResult views = runOn({"views", "--format", "json"});
  EXPECT_NE(views.out.find("Finished"), std::string::npos) << views.out;
}

TEST_F(MissingWorkspaceFolderTest, AFolderThatHoldsNoMarkdownIsStillAnEmptyWorkspace) {
  ASSERT_EQ(std::rename(root.c_str(), (root + ".away").c_str()), 0);
  dir.makeDir("w");
  for (const Case& each : cases()) {
    const CliResult result = runOn(each.args);
    EXPECT_EQ(result.exitCode, each.emptyExit) << testing::commandLine(each.args) << "\n" << result.out << result.err;
  }
  const CliResult query = runOn({"query", "--where", "path starts-with a", "--format", "json"});
  ASSERT_EQ(query.exitCode, 0) << query.err;
  const auto parsed = platform::parseJson(query.out);
  ASSERT_TRUE(parsed.hasValue() && parsed->find("results") != nullptr) << query.out;
  EXPECT_TRUE(parsed->find("results")->asArray().empty()) << query.out;
}

TEST_F(MissingWorkspaceFolderTest, ARunningServerAnswersAToolErrorWhileTheFolderIsAwayAndAsBeforeOnceItIsBack) {
  const std::vector<ToolCall> calls = {
      {"nimbrook_query", R"({"filters": [{"field": "status", "operator": "=", "value": "done"}]})"},
      {"nimbrook_list_fields", "{}"},
      {"nimbrook_view_results", R"({"view": "Done"})"},
      {"nimbrook_refs", R"({"path": "a.md"})"},
      {"nimbrook_path", R"({"from": "b.md", "to": "a.md"})"},
      {"nimbrook_search", R"({"query": "alpha"})"},
      {"nimbrook_context", R"({"path": "b.md", "relations": "both"})"},
      {"nimbrook_units", R"({"path": "a.md"})"},
      {"nimbrook_context_batch", R"({"request": {"ranges": [{"path": "a.md"}]}})"},
      {"nimbrook_comments", R"({"path": "a.md"})"},
      {"nimbrook_link", R"({"path": "a.md"})"},
      // These two name the second they were made in (a scope's id, a brief's
      // "Created" line): compared only for succeeding.
      {"nimbrook_scope", R"({"files": ["a.md"]})"},
      {"nimbrook_brief", R"({"files": ["a.md"]})"},
  };
  const std::size_t comparable = calls.size() - 2;
  testing::RunningProgram server = startServer();
  int id = 0;
  const auto answers = [&] {
    std::vector<std::string> all;
    for (const ToolCall& call : calls) {
      const std::optional<std::string> line = server.exchange(testing::toolCallLine(++id, call), 60);
      all.push_back(line ? *line : "no answer");
    }
    return all;
  };
  std::vector<std::string> before;
  for (const std::string& line : answers()) {
    before.push_back(testing::comparableToolAnswer(line));
    EXPECT_EQ(before.back().rfind("result\n", 0), 0u) << line;
  }

  const std::string away = root + ".away";
  ASSERT_EQ(std::rename(root.c_str(), away.c_str()), 0);
  const std::vector<std::string> gone = answers();
  for (std::size_t index = 0; index < calls.size(); ++index) {
    const std::string& tool = calls[index].tool;
    const auto response = platform::parseJson(gone[index]);
    ASSERT_TRUE(response.hasValue()) << tool << ": " << gone[index];
    const platform::JsonValue* result = response->find("result");
    ASSERT_NE(result, nullptr) << tool << ": " << gone[index];
    const platform::JsonValue* isError = result->find("isError");
    EXPECT_TRUE(isError != nullptr && isError->asBool()) << tool << ": " << gone[index];
    const platform::JsonValue* structured = result->find("structuredContent");
    ASSERT_NE(structured, nullptr) << tool << ": " << gone[index];
    const platform::JsonValue* error = structured->find("error");
    ASSERT_NE(error, nullptr) << tool << ": " << gone[index];
    EXPECT_EQ(member(*error, "code"), "workspace_not_resolved") << tool;
    EXPECT_EQ(member(*error, "message").rfind(kMessage, 0), 0u) << tool << ": " << gone[index];
  }
  // Still up, and the data-folder tools still answer.
  const auto views = server.exchange(testing::toolCallLine(++id, {"nimbrook_list_views", "{}"}), 60);
  ASSERT_TRUE(views.has_value());
  EXPECT_EQ(testing::comparableToolAnswer(*views).rfind("result\n", 0), 0u) << *views;

  ASSERT_EQ(std::rename(away.c_str(), root.c_str()), 0);
  const std::vector<std::string> back = answers();
  for (std::size_t index = 0; index < calls.size(); ++index) {
    const std::string answer = testing::comparableToolAnswer(back[index]);
    if (index < comparable) {
      EXPECT_EQ(answer, before[index]) << calls[index].tool;
    } else {
      EXPECT_EQ(answer.rfind("result\n", 0), 0u) << back[index];
    }
  }
  EXPECT_EQ(testing::comparableAnswer(server.finish(30)), "exit 0\n");
}

}  // namespace
}  // namespace nimbrook::cli
