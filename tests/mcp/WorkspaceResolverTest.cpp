// SPDX-License-Identifier: MIT
#include "mcp/WorkspaceResolver.hpp"

#include "state/CommandError.hpp"
#include "support/DataFolderFixture.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrook::mcp {
namespace {

// Each test gets its own data folder, home folder and two workspace folders, a and b, all inside
// one temporary directory.
class WorkspaceResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data = dir.makeDir("data");
    home = dir.makeDir("home");
    a = dir.makeDir("a");
    b = dir.makeDir("b");
  }

  // Every resolver sees the data override and HOME, plus any extra variables a test adds. The home
  // folder is also passed for both of the last two constructor arguments.
  WorkspaceResolver resolver(std::optional<std::string> path = std::nullopt,
                             state::ProcessEnvironment extra = {}) const {
    state::ProcessEnvironment environment{{"NIMBROOK_CLI_BASE_OVERRIDE", data}, {"HOME", home}};
    environment.insert(extra.begin(), extra.end());
    return WorkspaceResolver(path, environment, home, home);
  }

  // The helper returns an empty string when the body succeeds. Otherwise it returns the numeric
  // exit code and the message joined by a space, for example "3 ... is not a registered Nimbrook
  // workspace. ...".
  static std::string failure(const std::function<void()>& body) {
    try {
      body();
      return "";
    } catch (const state::CommandError& error) {
      return std::to_string(static_cast<int>(error.code)) + " " + error.message;
    }
  }

  testing::TempDir dir;
  std::string data, home, a, b;
};

// With exactly one workspace registered, it is chosen when no path is given and also when
// NIMBROOK_WORKSPACE is empty, and the source is reported as flag. With two registered, none is
// chosen, but both rows are still listed, each without a view count.
TEST_F(WorkspaceResolverTest, FallsBackToTheOnlyRegisteredWorkspace) {
  testing::writeRegistry(data, std::vector<std::string>{a});
  EXPECT_EQ(resolver().launchContext().resolvedWorkspace->standardizedPath, a);
  EXPECT_EQ(resolver().launchContext().resolutionSource, state::WorkspaceResolutionSource::flag);
  EXPECT_EQ(resolver(std::nullopt, {{"NIMBROOK_WORKSPACE", ""}}).launchContext().resolvedWorkspace->standardizedPath,
            a);
  testing::writeRegistry(data, std::vector<std::string>{a, b});
  EXPECT_FALSE(resolver().launchContext().resolvedWorkspace.has_value());
  EXPECT_EQ(resolver().registeredWorkspaceRows().size(), 2u);
  EXPECT_FALSE(resolver().registeredWorkspaceRows()[0].viewCount.has_value());
}

TEST_F(WorkspaceResolverTest, SelectsPerCallAndNamesTheRegisteredOnesOnFailure) {
  testing::writeRegistry(data, std::vector<testing::RegisteredWorkspace>{{a, "A", "ID-A"}, {b, "B", "ID-B"}});
  const WorkspaceResolver r = resolver();
  // A trailing slash and an "x/.." step are both standardized away before the path is looked up.
  EXPECT_EQ(r.context(a + "/", std::nullopt).resolvedWorkspace->standardizedPath, a);
  EXPECT_EQ(r.context(a + "/x/..", std::nullopt).resolvedWorkspace->standardizedPath, a);
  EXPECT_EQ(r.context(std::nullopt, std::string("ID-B")).resolvedWorkspace->standardizedPath, b);
  // An empty workspace string selects no workspace instead of failing. Paired with a workspace_id,
  // it counts as giving both and fails with code 2.
  EXPECT_FALSE(r.context(std::string(""), std::nullopt).resolvedWorkspace.has_value());
  EXPECT_EQ(failure([&] { r.context(std::string(""), std::string("ID-A")); }),
            "2 Select a workspace with either workspace or workspace_id, not both.");
  EXPECT_EQ(failure([&] { r.context(dir.join("c"), std::nullopt); }),
            "3 " + dir.join("c") + " is not a registered Nimbrook workspace. Run `nimbrook workspaces` to list them." +
                " Registered workspaces: " + a + ", " + b + ".");
  EXPECT_EQ(failure([&] { r.context(std::nullopt, std::string("")); }),
            "3 The requested workspace ID is not registered. Run `nimbrook workspaces` to list registered "
            "workspaces. Registered workspace IDs: ID-A, ID-B.");
}

// An unregistered path given at start throws from the constructor, and its message has no list of
// registered workspaces. The same path given per call fails with code 3 and ends with "Registered
// workspaces: none." when the registry is empty.
TEST_F(WorkspaceResolverTest, FailsAtStartForAnUnregisteredLaunchPath) {
  testing::writeRegistry(data, std::vector<std::string>{});
  EXPECT_EQ(failure([&] { resolver(dir.join("c")); }),
            "3 " + dir.join("c") + " is not a registered Nimbrook workspace. Run `nimbrook workspaces` to list them.");
  const WorkspaceResolver r = resolver();
  EXPECT_EQ(failure([&] { r.context(dir.join("c"), std::nullopt); }).substr(0, 2), "3 ");
  EXPECT_NE(failure([&] { r.context(dir.join("c"), std::nullopt); }).find(" Registered workspaces: none."),
            std::string::npos);
}

}  // namespace
}  // namespace nimbrook::mcp
