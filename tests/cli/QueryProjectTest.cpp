// SPDX-License-Identifier: MIT
#include "platform/Json.hpp"
#include "support/CliRunner.hpp"
#include "support/DataFolderFixture.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace nimbrook::cli {
namespace {

using testing::CliResult;
using testing::CliRunner;

std::vector<std::string> sortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty()) {
      lines.push_back(line);
    }
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A workspace of three notes, two of them members of one project.
class QueryProjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_data = m_dir.makeDir("data");
    m_root = m_dir.makeDir("ws");
    m_dir.makeDir("home");
    testing::writeRegistry(m_data, std::vector<std::string>{m_root});
    m_dir.writeFile("ws/a.md", "---\nstatus: done\ntags: [x]\n---\n# A\nalpha body\n");
    m_dir.writeFile("ws/b.md", "---\nstatus: done\n---\n# B\nalpha body\n");
    m_dir.writeFile("ws/notes/c.md", "---\nstatus: open\n---\n# C\ngamma\n");
    const auto created = runJson({"projects", "create", "--name", "Launch"});
    m_project = created.find("projects")->asArray().back().find("projectID")->asString();
    runJson({"projects", "add", m_project, "a.md", "notes/c.md", "--if-revision", "1"});
  }

  CliResult run(const std::vector<std::string>& args) const {
    CliRunner cli;
    cli.setEnv("NIMBROOK_CLI_BASE_OVERRIDE", m_data)
        .setEnv("HOME", m_dir.join("home"))
        .workingDirectory(m_root);
    return cli.run(args);
  }

  platform::JsonValue runJson(std::vector<std::string> args) const {
    args.insert(args.end(), {"--format", "json"});
    const CliResult result = run(args);
    EXPECT_EQ(0, result.exitCode) << result.err;
    auto parsed = platform::parseJson(result.out);
    EXPECT_TRUE(parsed) << result.out;
    return parsed ? *parsed : platform::JsonValue();
  }

  testing::TempDir m_dir{"query-project"};
  std::string m_data;
  std::string m_root;
  std::string m_project;
};

TEST_F(QueryProjectTest, WithoutRulesListsTheMembers) {
  const CliResult listed = run({"query", "--project", m_project, "--format", "paths"});
  ASSERT_EQ(0, listed.exitCode) << listed.err;
  EXPECT_EQ((std::vector<std::string>{"a.md", "notes/c.md"}), sortedLines(listed.out));
}

TEST_F(QueryProjectTest, RulesBodyFiltersCountsAndGroupsSeeOnlyMembers) {
  const auto json = runJson({"query", "--project", m_project, "--where", "status = done"});
  ASSERT_NE(nullptr, json.find("results")) << "no results key";
  const auto& rows = json.find("results")->asArray();
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ("a.md", rows[0].find("path")->asString());
  const platform::JsonValue* scope = json.find("projectScope");
  ASSERT_NE(nullptr, scope);
  EXPECT_EQ(m_project, scope->find("projectID")->asString());
  EXPECT_FALSE(json.find("partial")->asBool());

  const CliResult body = run({"query", "--project", m_project, "--body-contains", "alpha", "--format", "paths"});
  EXPECT_EQ("a.md\n", body.out) << body.err;

  const CliResult count = run({"query", "--project", m_project, "--where", "status = done", "--count"});
  EXPECT_EQ("1\n", count.out) << count.err;

  const auto groups = runJson({"query", "--project", m_project, "--group-by", "status"});
  std::vector<std::string> buckets;
  ASSERT_NE(nullptr, groups.find("groupBy"));
  for (const auto& bucket : groups.find("groupBy")->find("buckets")->asArray()) {
    buckets.push_back(bucket.find("value")->asString() + "=" +
                      std::to_string(static_cast<int>(bucket.find("count")->asDouble())));
  }
  std::sort(buckets.begin(), buckets.end());
  EXPECT_EQ((std::vector<std::string>{"done=1", "open=1"}), buckets);
}

TEST_F(QueryProjectTest, Refusals) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  };
  const Case cases[] = {
      {{"query", "--project", m_project, "--include-ext", "json", "--body-contains", "x"}, 2,
       "nimbrook: --project cannot include nonmember extensions.\n"},
      {{"query", "--project", "not-a-uuid"}, 2, "nimbrook: A project or member ID must be a UUID.\n"},
      {{"query", "--project", "99999999-9999-4999-8999-999999999999"}, 4,
       "nimbrook: The project was not found.\n"},
      {{"query"}, 2,
       "nimbrook: query needs at least one --where rule, --body-contains phrase, or --body-matches "
       "pattern.\n"},
  };
  for (const Case& c : cases) {
    const CliResult result = run(c.args);
    EXPECT_EQ(c.exitCode, result.exitCode) << c.args.back();
    EXPECT_EQ(c.message, result.err) << c.args.back();
    EXPECT_EQ("", result.out) << c.args.back();
  }
}

TEST_F(QueryProjectTest, NoWorkspaceWinsOverTheExtensionRefusal) {
  CliRunner cli;
  cli.setEnv("NIMBROOK_CLI_BASE_OVERRIDE", m_data).setEnv("HOME", m_dir.join("home")).workingDirectory(
      m_dir.path());
  const CliResult result = cli.run({"query", "--project", m_project, "--include-ext", "json",
                                    "--body-contains", "x"});
  EXPECT_EQ(3, result.exitCode) << result.err;
}

}  // namespace
}  // namespace nimbrook::cli
