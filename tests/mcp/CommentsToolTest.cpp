// SPDX-License-Identifier: MIT
#include "mcp/TestFixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrook::mcp::testing {
namespace {

using platform::JsonValue;

class CommentsToolTest : public WorkspaceTest {
 protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    write("alpha.comments.json", R"({"schema": "qiv.comments/1", "target": {"path": "alpha.md"},
      "source": {"provider": "nimbrook"},
      "threads": [{"id": "t1", "status": "open", "anchor": {"status": "exact", "line": 7}},
                  {"id": "t2", "status": "resolved", "anchor": {"status": "orphan"}}]})",
          kOlder);
    write("alpha.comments.outbox.json", R"({"schema": "qiv.comments.outbox/1", "sidecar": "alpha.comments.json",
      "ops": [{"op_id": "o1", "type": "create", "status": "pending", "source": {"provider": "docs"}, "target": {"path": "alpha.md"}}]})",
          kOlder);
  }

  // Compact JSON text, used to compare values as strings; `value()` assumes the write succeeds.
  std::string compact(const JsonValue& value) { return platform::writeJson(value, platform::kCompactJson).value(); }
};

// The exact-anchor filter keeps only t1, so the totals show one open thread and no resolved ones,
// and t1 counts as internal.
TEST_F(CommentsToolTest, AnswersThreadsLikeTheCommand) {
  const JsonValue answer = payload("nimbrook_comments", R"({"path": "alpha.md", "anchor": ["exact"]})");
  EXPECT_EQ(*answer.find("schema"), JsonValue("nimbrook.mcp/v1"));
  EXPECT_EQ(*answer.find("scope"), JsonValue("alpha.md"));
  EXPECT_EQ(compact(*answer.find("totals")), R"({"open":1,"resolved":0})");
  EXPECT_EQ(compact(*answer.find("byDestination")),
            R"({"external":{"open":0,"resolved":0},"internal":{"open":1,"resolved":0}})");
  const JsonValue& threads = *answer.find("groups")->asArray()[0].find("threads");
  ASSERT_EQ(threads.asArray().size(), 1u);
  // Each returned thread carries a link for opening it.
  EXPECT_NE(threads.asArray()[0].find("nimbrookLink"), nullptr);

  // `pending_only` without a path scopes the answer to the workspace root, returns the outbox ops,
  // and omits the thread groups.
  const JsonValue whole = payload("nimbrook_comments", R"({"pending_only": true})");
  EXPECT_EQ(*whole.find("scope"), JsonValue(root));
  ASSERT_EQ(whole.find("ops")->asArray().size(), 1u);
  EXPECT_EQ(whole.find("groups"), nullptr);

  // The same question as a CLI command must give the same groups, compared in compact form.
  const auto cli = this->cli().run({"comments", "alpha.md", "--anchor", "exact", "--format", "json"});
  ASSERT_EQ(cli.exitCode, 0) << cli.err;
  EXPECT_EQ(compact(*platform::parseJson(cli.out).value().find("groups")), compact(*answer.find("groups")));
}

// Several cases contain more than one fault; the expected message is the fault checked first. For
// example, destination is checked before status, and the mutual exclusion before the
// delivery_status dependency.
TEST_F(CommentsToolTest, RefusesBadArgumentsInOrder) {
  struct Case {
    std::string arguments;
    std::string message;
  };
  // "All" is refused though "all" is a valid value, so destinations match case-sensitively.
  const std::vector<Case> cases = {
      {R"({"destination": "All", "status": "x"})", "Unknown destination 'All'. Valid values: internal, external, all."},
      {R"({"status": "x"})", "Unknown status 'x'. Valid values: open, resolved."},
      {R"({"delivery_status": "lost"})",
       "Unknown delivery_status 'lost'. Valid values: pending, sending, sent, failed, uncertain, removed_upstream."},
      {R"({"include_pending": true, "pending_only": true})",
       "include_pending and pending_only are mutually exclusive."},
      {R"({"path": "a.md", "delivery_status": "sent"})", "delivery_status requires include_pending or pending_only."},
      {R"({"path": "a.md", "project_id": "x"})", "Choose path or project_id, exclusively."},
      {R"({})", "path is required unless pending_only is true."},
      {R"({"path": "alpha.md", "limit": null})", "Aggregate budgets require project_id."},
      {R"({"path": "../x.md"})", "Path '../x.md' is outside the workspace."},
      {R"({"path": 3})", "Argument 'path' must be a string."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(*error(call("nimbrook_comments", c.arguments)).find("message"), JsonValue(c.message)) << c.arguments;
  }
  // The sidecar written here is malformed JSON.
  write("beta.comments.json", "{", kOlder);
  // Path "." covers the whole workspace, so beta's sidecar is read and its absolute path appears
  // in the message.
  EXPECT_EQ(*error(call("nimbrook_comments", R"({"path": "."})")).find("message"),
            JsonValue("Could not parse comment sidecar '" + root + "/beta.comments.json': malformed JSON."));
}

}  // namespace
}  // namespace nimbrook::mcp::testing
