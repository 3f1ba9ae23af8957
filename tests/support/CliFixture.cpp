// SPDX-License-Identifier: MIT
#include "support/CliFixture.hpp"

#include "platform/Json.hpp"
#include "support/DataFolderFixture.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

namespace nimbrook::testing {

// workspaceName is virtual and is called here, after construction, so a subclass's override
// decides the registered name; the entry's last member is an empty string.
void CliFixture::SetUp() {
  data = dir.makeDir("data");
  root = dir.makeDir("w");
  home = dir.makeDir("home");
  writeRegistry(data, std::vector<RegisteredWorkspace>{{root, workspaceName(), ""}});
}

std::string CliFixture::write(const std::string& relative, const std::string& content,
                              std::optional<time_t> modified) const {
  const std::string path = dir.writeFile("w/" + relative, content);
  if (modified) {
    // Both access and modification time are set to the given second with zero nanoseconds; a
    // failure is recorded, but the path is still returned.
    const timespec times[2] = {{*modified, 0}, {*modified, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  }
  return path;
}

CliResult CliFixture::run(const std::vector<std::string>& args, const std::string& cwd, bool cache) const {
  return runner(cwd, cache).run(args);
}

CliRunner CliFixture::runner(const std::string& cwd, bool cache) const {
  CliRunner cli;
  // A later setEnv replaces an earlier one, so entries of environment can override HOME or the
  // data folder, and NIMBROOK_NO_CACHE, set last, wins over them.
  cli.setEnv("NIMBROOK_CLI_BASE_OVERRIDE", data).setEnv("HOME", home).workingDirectory(cwd.empty() ? root : cwd);
  for (const auto& [name, value] : environment) {
    cli.setEnv(name, value);
  }
  if (!cache) {
    cli.setEnv("NIMBROOK_NO_CACHE", "1");
  }
  return cli;
}

RunningProgram CliFixture::startServer() const {
  return runner("", true).start({"mcp"});
}

std::vector<std::string> CliFixture::toolAnswersWithoutCache(const std::vector<ToolCall>& calls) const {
  const std::string cacheless = dir.join("cacheless-data");
  // The second data folder is built once per fixture and reused by later calls.
  if (!std::filesystem::exists(cacheless)) {
    writeRegistry(cacheless, std::vector<RegisteredWorkspace>{{root, workspaceName(), ""}});
    blockCaches(cacheless);
  }
  // Passing cache true leaves NIMBROOK_NO_CACHE unset; this override replaces the data folder that
  // runner set, pointing the server at the cacheless copy.
  RunningProgram server = runner("", true).setEnv("NIMBROOK_CLI_BASE_OVERRIDE", cacheless).start({"mcp"});
  std::vector<std::string> answers;
  for (const ToolCall& call : calls) {
    // Request ids run 1, 2, 3 in call order, and each call waits up to 120 seconds.
    const std::optional<std::string> line =
        server.exchange(toolCallLine(static_cast<int>(answers.size()) + 1, call), 120);
    // A missed answer still takes a slot, keeping answers aligned with calls.
    answers.push_back(line ? comparableToolAnswer(*line) : "no answer");
  }
  return answers;
}

void expectError(const CliResult& result, int exitCode, const std::string& message,
                 const std::optional<std::string>& jsonCode) {
  EXPECT_EQ(result.exitCode, exitCode) << result.err;
  EXPECT_EQ(result.err, "nimbrook: " + message + "\n");
  if (!jsonCode) {
    EXPECT_EQ(result.out, "");
    return;
  }
  const auto envelope = platform::parseJson(result.out);
  // ASSERT stops the check before a non-JSON or non-object output is dereferenced.
  ASSERT_TRUE(envelope.hasValue()) << result.out;
  ASSERT_TRUE(envelope->isObject()) << result.out;
  const platform::JsonValue* error = envelope->find("error");
  ASSERT_NE(error, nullptr) << result.out;
  EXPECT_EQ(envelope->find("schema")->asString(), "nimbrook.cli/v1");
  EXPECT_EQ(error->find("code")->asString(), *jsonCode) << result.out;
  EXPECT_EQ(error->find("message")->asString(), message) << result.out;
}

}  // namespace nimbrook::testing
