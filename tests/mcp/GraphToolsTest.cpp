// SPDX-License-Identifier: MIT
#include "TestFixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

namespace nimbrook::mcp::testing {
namespace {

using platform::JsonValue;

// Drives the refs and path tools through the workspace fixture and compares each answer with the
// JSON the command line prints for the same request. SetUp adds two notes so the graph has depth:
// refs/child.md names plans/q3.md as parent in front matter and links to beta by wikilink, and
// refs/grandchild.md points up to refs/child. The message helper pulls the message out of a failed
// call's error and returns an empty string when there is none, so a refusal check fails as a
// readable comparison instead of a null dereference.
class GraphToolsTest : public WorkspaceTest {
 protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    write("refs/child.md", "---\nparent: plans/q3.md\n---\nSee [[beta]].\n", kOlder);
    write("refs/grandchild.md", "---\nup: [refs/child]\n---\n", kOlder);
  }

  std::string message(const std::string& tool, const std::string& arguments) {
    const JsonValue failure = error(call(tool, arguments));
    return failure.find("message") != nullptr ? failure.find("message")->asString() : std::string();
  }
};

TEST_F(GraphToolsTest, RefsAnswersTheSameRowsAsTheCommand) {
  // The tool reports the path as given, with the leading ./ kept, in target, while the command
  // gets the bare path. The refs rows of the two must still be the same.
  const JsonValue answer = payload("nimbrook_refs", R"({"path": "./plans/q3.md", "depth": 2})");
  EXPECT_EQ(*answer.find("schema"), JsonValue("nimbrook.mcp/v1"));
  EXPECT_EQ(*answer.find("target"), JsonValue("./plans/q3.md"));
  EXPECT_EQ(*answer.find("total_refs"), JsonValue(2));
  const auto command = cli().run({"refs", "plans/q3.md", "--depth", "2", "--format", "json"});
  ASSERT_EQ(command.exitCode, 0) << command.err;
  EXPECT_EQ(*answer.find("refs"), *parsed(command.out).find("refs"));
  // alpha.md exists but nothing refers to it, so the tool answers with a count of zero and not
  // with an error.
  EXPECT_EQ(*payload("nimbrook_refs", R"({"path": "alpha.md"})").find("total_refs"), JsonValue(0));

  // Each refusal uses the command's own wording, including the --depth flag name.
  EXPECT_EQ(message("nimbrook_refs", R"({"path": "alpha.md", "depth": 0})"), "--depth must be at least 1.");
  EXPECT_EQ(message("nimbrook_refs", R"({"depth": 1})"), "Missing required argument 'path'.");
  EXPECT_EQ(message("nimbrook_refs", R"({"path": "nope.md"})"), "Path 'nope.md' does not exist in the workspace.");
}

TEST_F(GraphToolsTest, PathAnswersTheSameResultAsTheCommand) {
  const JsonValue answer = payload("nimbrook_path", R"({"from": "refs/grandchild.md", "to": "beta.md", "all": true})");
  // The path tool reads and writes no parse cache.
  struct stat info {};
  // stat failing on the cache folder shows that the path call created no parse cache.
  EXPECT_NE(::stat((data + "/cli-cache").c_str(), &info), 0);
  const auto command = cli().run({"path", "refs/grandchild.md", "beta.md", "--all", "--format", "json"});
  ASSERT_EQ(command.exitCode, 0) << command.err;
  // The command's whole JSON document equals the tool's path_result member. The tool adds
  // workspace details around it.
  EXPECT_EQ(*answer.find("path_result"), parsed(command.out));
  EXPECT_EQ(*answer.find("path_result")->find("found"), JsonValue(true));
  EXPECT_EQ(answer.find("workspace")->find("name")->asString(), "Notes");

  // An edge-kind list that is not a string counts as absent.
  const JsonValue kinds = payload("nimbrook_path", R"({"from": "alpha.md", "to": "alpha.md", "edge_types": ["tag"]})");
  // With edge_types ignored, a path from a note to itself comes back as a single path.
  EXPECT_EQ(kinds.find("path_result")->find("paths")->asArray().size(), 1u);
  // With only tag edges and at most one hop, plans/q3.md still reaches beta.md, so one tag edge
  // links them.
  const JsonValue tagged =
      payload("nimbrook_path", R"({"from": "plans/q3.md", "to": "beta.md", "edge_types": "tag", "max_hops": 1})");
  EXPECT_EQ(*tagged.find("path_result")->find("found"), JsonValue(true));

  EXPECT_EQ(message("nimbrook_path", R"({"from": "alpha.md", "to": "beta.md", "max_hops": 0})"),
            "--max-hops must be at least 1.");
  // link is not one of the known edge kinds, so it is refused by name and the known kinds are
  // listed.
  EXPECT_EQ(message("nimbrook_path", R"({"from": "alpha.md", "to": "beta.md", "edge_types": "link"})"),
            "Unknown edge type 'link'. Known edge types: wikilink, mdlink, frontmatter, tag.");
  EXPECT_EQ(message("nimbrook_path", R"({"from": "alpha.md"})"), "Missing required argument 'to'.");
  // A relative path that climbs above the root is refused as outside the workspace, not as
  // missing.
  EXPECT_EQ(message("nimbrook_path", R"({"from": "alpha.md", "to": "../x.md"})"),
            "Path '../x.md' is outside the workspace.");
}

}  // namespace
}  // namespace nimbrook::mcp::testing
