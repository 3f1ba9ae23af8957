// SPDX-License-Identifier: MIT
#include "platform/Json.hpp"
#include "support/CliFixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace nimbrook::cli {
namespace {

using testing::CliResult;

// Splits the output on newlines, drops empty lines so the trailing newline adds no entry, and
// sorts the rest so checks don't depend on output order; for example "notes/c.md\na.md\n" becomes
// {"a.md", "notes/c.md"}.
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
class QueryProjectTest : public testing::CliFixture {
 protected:
  // Both a.md and b.md have status done and the body "alpha body", but only a.md and notes/c.md
  // join the project, so each query below can tell project scope from the whole workspace.
  void SetUp() override {
    CliFixture::SetUp();
    write("a.md", "---\nstatus: done\ntags: [x]\n---\n# A\nalpha body\n");
    write("b.md", "---\nstatus: done\n---\n# B\nalpha body\n");
    write("notes/c.md", "---\nstatus: open\n---\n# C\ngamma\n");
    const auto created = runJson({"projects", "create", "--name", "Launch"});
    // The new project is taken as the last entry of the returned projects array.
    m_project = created.find("projects")->asArray().back().find("projectID")->asString();
    // runJson expects exit 0, so this add must accept revision 1 for the project just created.
    runJson({"projects", "add", m_project, "a.md", "notes/c.md", "--if-revision", "1"});
  }

  // Appends --format json and records a failure on a nonzero exit or unparseable output, but
  // returns an empty JsonValue instead of aborting, so the calling test keeps running.
  platform::JsonValue runJson(std::vector<std::string> args) const {
    args.insert(args.end(), {"--format", "json"});
    const CliResult result = run(args);
    EXPECT_EQ(0, result.exitCode) << result.err;
    auto parsed = platform::parseJson(result.out);
    EXPECT_TRUE(parsed) << result.out;
    return parsed ? *parsed : platform::JsonValue();
  }

  std::string m_project;
};

// A plain query with no rules is refused (see Refusals), yet with --project it lists the members;
// b.md exists on disk but is left out.
TEST_F(QueryProjectTest, WithoutRulesListsTheMembers) {
  const CliResult listed = run({"query", "--project", m_project, "--format", "paths"});
  ASSERT_EQ(0, listed.exitCode) << listed.err;
  EXPECT_EQ((std::vector<std::string>{"a.md", "notes/c.md"}), sortedLines(listed.out));
}

TEST_F(QueryProjectTest, RulesBodyFiltersCountsAndGroupsSeeOnlyMembers) {
  // Both a.md and b.md match "status = done" in the workspace, so the single row shows the filter
  // saw only members.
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

  // Members only: a.md is done=1 and notes/c.md is open=1; b.md would make done=2.
  const auto groups = runJson({"query", "--project", m_project, "--group-by", "status"});
  std::vector<std::string> buckets;
  ASSERT_NE(nullptr, groups.find("groupBy"));
  for (const auto& bucket : groups.find("groupBy")->find("buckets")->asArray()) {
    // Counts arrive as JSON numbers read as double, so they are cast to int to form text such as
    // "done=1".
    buckets.push_back(bucket.find("value")->asString() + "=" +
                      std::to_string(static_cast<int>(bucket.find("count")->asDouble())));
  }
  std::sort(buckets.begin(), buckets.end());
  EXPECT_EQ((std::vector<std::string>{"done=1", "open=1"}), buckets);
}

// Bad input exits 2, while a well-formed ID that names no project exits 4.
TEST_F(QueryProjectTest, Refusals) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  };
  const Case cases[] = {
      {{"query", "--project", m_project, "--include-ext", "json", "--body-contains", "x"},
       2,
       "--project cannot include nonmember extensions."},
      {{"query", "--project", "not-a-uuid"}, 2, "A project or member ID must be a UUID."},
      {{"query", "--project", "99999999-9999-4999-8999-999999999999"}, 4, "The project was not found."},
      {{"query"}, 2, "query needs at least one --where rule, --body-contains phrase, or --body-matches pattern."},
  };
  for (const Case& c : cases) {
    // Labels each failure with the case's last argument.
    SCOPED_TRACE(c.args.back());
    testing::expectError(run(c.args), c.exitCode, c.message);
  }
}

// The same arguments give exit 2 in Refusals, but run from dir.path() they exit 3, so workspace
// resolution is checked before the --include-ext refusal.
TEST_F(QueryProjectTest, NoWorkspaceWinsOverTheExtensionRefusal) {
  const CliResult result =
      run({"query", "--project", m_project, "--include-ext", "json", "--body-contains", "x"}, dir.path());
  EXPECT_EQ(3, result.exitCode) << result.err;
}

}  // namespace
}  // namespace nimbrook::cli
