// SPDX-License-Identifier: MIT
#pragma once

#include "mcp/Server.hpp"
#include "mcp/WorkspaceResolver.hpp"
#include "platform/Json.hpp"
#include "support/CliRunner.hpp"
#include "support/DataFolderFixture.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace nimbrook::platform {
/// Failure messages show values as JSON text.
inline void PrintTo(const JsonValue& value, std::ostream* out) {
  const auto text = writeJson(value, JsonWriteOptions{false, true, false});
  *out << (text.hasValue() ? *text : std::string("<not writable>"));
}
}  // namespace nimbrook::platform

namespace nimbrook::mcp::testing {

// 2025-01-31T09:05:00Z and one day later.
inline constexpr time_t kOlder = 1738314300;
inline constexpr time_t kNewer = kOlder + 86400;

/// Parses `text`, failing the test (and giving null) when it is not JSON.
inline platform::JsonValue parsed(const std::string& text) {
  auto value = platform::parseJson(text);
  EXPECT_TRUE(value.hasValue()) << text;
  return value.hasValue() ? *value : platform::JsonValue();
}

/// The lines of `text`, each without its line feed.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t feed = text.find('\n', start);
    const std::size_t end = feed == std::string::npos ? text.size() : feed;
    result.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

/// A workspace "Notes" of four notes with two saved views (one hidden),
/// registered alone in its own data folder, and a server on it.
class WorkspaceTest : public ::testing::Test {
 public:
  void SetUp() override {
    data = dir.makeDir("data");
    root = dir.makeDir("w");
    home = dir.makeDir("home");
    write("plans/q3.md",
          "---\ntitle: Q3 plan\nstatus: done\ntags: [work, plan]\npriority: 2\n---\n# Q3\nShip the café.\n", kNewer);
    write("alpha.md", "---\nstatus: done\npriority: 5\n---\nAlpha body\nsecond line\n", kOlder);
    write("beta.md", "---\ntitle: Beta\nstatus: doing\ntags: [work]\npriority: 1\n---\nNothing here.\n", kOlder);
    write("loose.md", "Loose note about the CAFE.\n", kOlder);
    nimbrook::testing::writeRegistry(data, std::vector<nimbrook::testing::RegisteredWorkspace>{{root, "Notes", ""}});
    nimbrook::testing::writeWorkspaceState(data, root, stateDocument());
  }

  std::string stateDocument() const {
    return R"({"schemaVersion": 4, "workspacePath": ")" + root + R"(", "savedViews": [
    {"id": "V-DONE", "emoji": "D", "name": "Done", "rules": [{"field": "status", "op": "es", "value": "done"}],
     "sort": {"field": "name", "direction": "asc"}, "pinned": true},
    {"id": "V-HIDDEN", "emoji": "H", "name": "Secret", "hidden": true,
     "rules": [{"field": "status", "op": "es", "value": "doing"}]}]}
)";
  }

  void write(const std::string& relative, const std::string& content, time_t modified) {
    const std::string path = dir.writeFile("w/" + relative, content);
    const timespec times[2] = {{modified, 0}, {modified, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  state::ProcessEnvironment environment() const { return {{"NIMBROOK_CLI_BASE_OVERRIDE", data}, {"HOME", home}}; }

  /// The server of a run started in `cwd` (the workspace root by default).
  Server& server(const std::string& cwd = "") {
    m_resolver = std::make_unique<WorkspaceResolver>(std::nullopt, environment(), cwd.empty() ? root : cwd, home);
    m_server = std::make_unique<Server>(*m_resolver);
    return *m_server;
  }

  /// The resolver of the current server (started on first use).
  WorkspaceResolver& resolver() {
    if (!m_server) {
      server();
    }
    return *m_resolver;
  }

  /// The result member of a tools/call of `tool` with the JSON `arguments`.
  platform::JsonValue call(const std::string& tool, const std::string& arguments = "{}") {
    if (!m_server) {
      server();
    }
    RpcRequest request{"2.0", platform::JsonValue(1), "tools/call",
                       parsed(R"({"name": ")" + tool + R"(", "arguments": )" + arguments + "}")};
    const auto response = m_server->handle(request);
    EXPECT_TRUE(response.has_value());
    return response && response->result ? *response->result : platform::JsonValue();
  }

  /// The payload of a successful call (the parsed text item), failing the
  /// test when the call failed.
  platform::JsonValue payload(const std::string& tool, const std::string& arguments = "{}") {
    const platform::JsonValue result = call(tool, arguments);
    EXPECT_EQ(*result.find("isError"), platform::JsonValue(false)) << text(result);
    return parsed(text(result));
  }

  /// The text item of a call result.
  static std::string text(const platform::JsonValue& result) {
    const platform::JsonValue* content = result.find("content");
    if (content == nullptr || !content->isArray() || content->asArray().empty()) {
      return {};
    }
    return content->asArray()[0].find("text")->asString();
  }

  /// The `error` member of a failure result's structured content.
  static platform::JsonValue error(const platform::JsonValue& result) {
    EXPECT_EQ(*result.find("isError"), platform::JsonValue(true)) << text(result);
    const platform::JsonValue* structured = result.find("structuredContent");
    return structured != nullptr && structured->find("error") ? *structured->find("error") : platform::JsonValue();
  }

  /// The nimbrook binary with this fixture's data folder, run in the root.
  nimbrook::testing::CliRunner cli() const {
    nimbrook::testing::CliRunner runner;
    runner.setEnv("NIMBROOK_CLI_BASE_OVERRIDE", data).setEnv("HOME", home).workingDirectory(root);
    return runner;
  }

  nimbrook::testing::TempDir dir;
  std::string data, root, home;

 private:
  std::unique_ptr<WorkspaceResolver> m_resolver;
  std::unique_ptr<Server> m_server;
};

}  // namespace nimbrook::mcp::testing
