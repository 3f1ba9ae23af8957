// SPDX-License-Identifier: MIT
#include "platform/Digest.hpp"
#include "platform/Json.hpp"
#include "support/CliFixture.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace nimbrook::cli {
namespace {

using testing::CliResult;

// A workspace with one external sidecar (and its outbox) on a.md, an
// internal overlay-only document b.md and a plain document c.md.
class CommentsCommandTest : public testing::CliFixture {
 protected:
  // Creates a.md with an external sidecar and an outbox, b.md with only a local overlay, and c.md
  // with no comment files. Every document's front matter carries `status: done`, which is what the
  // query tests later select on.
  void SetUp() override {
    CliFixture::SetUp();
    write("a.md", "---\ntitle: A\nstatus: done\n---\nBody\n");
    write("a.comments.json", R"({"schema": "qiv.comments/1",
      "target": {"path": "a.md", "content_hash": "sha256:)" +
                                 platform::sha256Hex("Body\n") + R"("},
      "source": {"provider": "docs"},
      "threads": [
        {"id": "t1", "status": "open", "author": "ada", "body": "\n\nfirst\nsecond", "anchor": {"status": "exact", "exact": "Body", "line": 5, "heading_path": ["Intro", "Scope"]},
         "replies": [{"id": "r1", "author": "bo", "body": "ok"}]},
        {"id": "t2", "status": "resolved", "author": "an-author-of-twenty-two", "anchor": {"status": "orphan"}}]})");
    // Op o1 is a pending reply to thread t1 that carries an error text. Op o2 is a failed create
    // that names no thread. The two give the pending listings one op of each delivery status.
    write("a.comments.outbox.json", R"({"schema": "qiv.comments.outbox/1", "sidecar": "a.comments.json", "ops": [
        {"op_id": "o1", "type": "reply", "status": "pending", "source": {"provider": "docs"}, "target": {"path": "a.md"}, "thread_id": "t1", "body": "sent text", "error": "timeout"},
        {"op_id": "o2", "type": "create", "status": "failed", "source": {"provider": "docs"}, "target": {"path": "a.md"}, "created_at": "2024"}]})");
    write("b.md", "---\nstatus: done\n---\nOther\n");
    // This overlay has no content_hash, which the markdown output reports for b.md. Its linked
    // reply points at thread x of b.comments.json, a file never written here, so the reply stays
    // unattached.
    write("b.comments.local.json", R"({"schema": "nimbrook.comments.local/1", "target": {"path": "b.md"},
      "threads": [{"id": "l1", "status": "open", "author": "me", "body": "local", "anchor": {"status": "fuzzy"}}],
      "linked_replies": [{"id": "lr", "parent": {"sidecar": "b.comments.json", "thread_id": "x"}, "author": "me", "body": "lost"}]})");
    write("c.md", "---\nstatus: done\n---\nPlain\n");
  }

  // Prepends the "comments" subcommand so each test passes only that command's own arguments.
  CliResult comments(std::vector<std::string> args) const {
    args.insert(args.begin(), "comments");
    return run(args);
  }
};

TEST_F(CommentsCommandTest, TablePrintsThreadsOperationsAndTotals) {
  // With --include-pending, each pending or failed delivery op is listed in the same table as the
  // threads.
  const CliResult result = comments({"a.md", "--include-pending", "--no-links"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // Op o1 appears right after t1, the thread it replies to, and o2, which names no thread, comes
  // last. The BODY column shows "first", the first non-empty line of t1's body. The 23-character
  // author is printed whole rather than cut to the column. The totals count only threads, not ops.
  EXPECT_EQ(result.out, "DEST                STATUS    ANCHOR  LINE  AUTHOR                BODY\n"
                        "External/docs       open      exact   5     ada                   first\n"
                        "External/docs       pending   reply   -     o1                    sent text\n"
                        "External/docs       resolved  orphan  -     an-author-of-twenty-two  \n"
                        "External/docs       failed    create  -     o2                    \n"
                        "\n"
                        "1 open, 1 resolved\n");
}

TEST_F(CommentsCommandTest, MarkdownOfAFolderWithOverlayGroups) {
  // A folder scope lists a.md and b.md but not c.md, which has no comments. Pending ops are nested
  // under the thread they reply to.
  const CliResult result = comments({".", "--format", "md", "--include-pending"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "# Comments \u2014 " + root +
                            "\n\n## a.md\n\n"
                            "- **External/docs** \u00B7 **open** \u00B7 ada (Intro \u203A Scope)\n"
                            "  > Body\n"
                            "  \n\nfirst\nsecond\n"
                            "    - External reply (bo): ok\n"
                            "    - External delivery pending \u00B7 reply \u00B7 o1\n"
                            "      sent text\n"
                            "      error: timeout\n"
                            "  [Open in Nimbrook](nimbrook://open?root=" +
                            root +
                            "&path=a.md&line=5)\n"
                            "\n"
                            "- **External/docs** \u00B7 **resolved** \u00B7 an-author-of-twenty-two\n"
                            "  (orphan \u2014 original text) \n"
                            "  - **External/docs** \u00B7 failed \u00B7 create \u00B7 o2\n"
                            "\n## b.md\n\n_sidecar carries no content_hash_\n\n"
                            "- **Internal** \u00B7 **open** \u00B7 me\n"
                            "  local\n"
                            "  - **Internal** \u00B7 unattached reply (me): lost\n");
}

TEST_F(CommentsCommandTest, JsonPathsAndPendingAnswers) {
  // Filtering to internal still leaves two groups. byDestination reports external as 0 open even
  // though a.md has an open external thread. This shows the tally is taken after the destination
  // filter.
  CliResult result = comments({".", "--format", "json", "--destination", "internal"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const platform::JsonValue answer = platform::parseJson(result.out).value();
  EXPECT_EQ(*answer.find("scope"), platform::JsonValue(root));
  EXPECT_EQ(answer.find("groups")->asArray().size(), 2u);
  EXPECT_EQ(platform::writeJson(*answer.find("byDestination"), platform::kCompactJson).value(),
            R"({"external":{"open":0,"resolved":0},"internal":{"open":1,"resolved":0}})");
  // projectScope appears only in project answers; a path scope leaves the key out.
  EXPECT_EQ(answer.find("projectScope"), nullptr);

  // The paths format prints one matching document path per line.
  EXPECT_EQ(comments({".", "--format", "paths", "--status", "resolved"}).out, "a.md\nb.md\n");
  // A document with nothing to list still prints a single empty line.
  EXPECT_EQ(comments({"c.md", "--format", "paths"}).out, "\n");

  // --pending needs no path. Here --delivery-status keeps only o2, the single failed op.
  result = comments({"--pending", "--format", "json", "--delivery-status", "failed"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const platform::JsonValue pending = platform::parseJson(result.out).value();
  EXPECT_EQ(pending.find("ops")->asArray().size(), 1u);
  // A pending-ops answer carries no byDestination tally.
  EXPECT_EQ(pending.find("byDestination"), nullptr);
  // Each pending-ops entry names the document its op targets, since the ops are not grouped under
  // threads.
  EXPECT_EQ(comments({"--pending", "--format", "md"}).out,
            "# Comments \u2014 " + root +
                "\n\n- **External/docs** \u00B7 pending \u00B7 reply \u00B7 o1 \u00B7 a.md\n  sent text\n"
                "\n- **External/docs** \u00B7 failed \u00B7 create \u00B7 o2 \u00B7 a.md\n");
}

TEST_F(CommentsCommandTest, ChecksRunInOrder) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  };
  // Each case has more than one bad input. The expected message shows which check runs first. For
  // example, the bad --status 'Open' is reported before the bad --destination 'x', and the unknown
  // --delivery-status before the --pending/--include-pending clash. Value checks are
  // case-sensitive, so "Open", "External" and "Fuzzy" are all refused.
  const std::vector<Case> cases = {
      {{"a.md", "--status", "Open", "--destination", "x"}, 2, "Unknown --status 'Open'. Valid values: open, resolved."},
      {{"a.md", "--destination", "External"},
       2,
       "Unknown --destination 'External'. Valid values: internal, external, all."},
      {{"--pending", "--delivery-status", "lost", "--include-pending"},
       2,
       "Unknown --delivery-status 'lost'. Valid values: pending, sending, sent, failed, uncertain, removed_upstream."},
      {{"--pending", "--include-pending"}, 2, "--include-pending and --pending are mutually exclusive."},
      {{"a.md", "--delivery-status", "sent"}, 2, "--delivery-status requires --include-pending or --pending."},
      {{}, 2, "A path is required unless --pending is used."},
      {{"a.md", "--anchor", "exact, bad,Fuzzy, ,"},
       2,
       "Unknown --anchor value(s) 'bad, Fuzzy, '. Valid values: exact, fuzzy, orphan."},
      {{"a.md", "--format", "yaml"}, 2, "Unknown format 'yaml'. Valid formats: table, paths, json, md."},
      {{"a.md", "--project", "x"}, 2, "Choose a file/directory path or --project UUID, exclusively."},
      {{"a.md", "--limit", "3"}, 2, "Project aggregate budgets require --project."},
      {{"../a.md"}, 2, "Path '../a.md' is outside the workspace."},
      {{"missing.md"}, 2, "Path 'missing.md' does not exist in the workspace."},
      {{"c.md", "--fail-on-empty"}, 8, "No comment threads matched."},
      {{"c.md", "--pending", "--fail-on-empty"}, 8, "No delivery operations matched."},
      {{"--project", "not-a-uuid"}, 2, "A project or member ID must be a UUID."},
  };
  // Every argument error here exits with 2. An empty match under --fail-on-empty exits with 8.
  for (const Case& c : cases) {
    testing::expectError(comments(c.args), c.exitCode, c.message);
  }
  // The fourth argument is the error code expected in the JSON form of the same failure.
  testing::expectError(comments({"c.md", "--fail-on-empty", "--format", "json"}), 8, "No comment threads matched.",
                       "no_results");
  // Only unattached local replies left: not empty.
  EXPECT_EQ(comments({"b.md", "--fail-on-empty", "--destination", "all", "--status", "resolved"}).exitCode, 0);
}

TEST_F(CommentsCommandTest, AnchorListAndDamagedCompanions) {
  // The empty item between the two commas is accepted. Only the open exact thread t1 is counted,
  // because t2 is resolved.
  const CliResult anchored = comments({".", "--anchor", "exact,,orphan", "--format", "json"});
  ASSERT_EQ(anchored.exitCode, 0) << anchored.err;
  EXPECT_EQ(platform::parseJson(anchored.out).value().find("totals")->find("open")->asDouble(), 1.0);
  // A list with nothing but a comma is accepted too, and no resolved thread matches it.
  EXPECT_EQ(platform::parseJson(comments({".", "--anchor", ",", "--format", "json"}).out)
                .value()
                .find("totals")
                ->find("resolved")
                ->asDouble(),
            0.0);
  // An unterminated sidecar next to c.md makes the whole folder read fail, rather than just
  // skipping c.md.
  write("c.comments.json", "{\"schema\": \"qiv.comments/1\"");
  const std::string message = "Could not parse comment sidecar '" + root + "/c.comments.json': malformed JSON.";
  // A damaged sidecar exits with 4, and the message names its absolute path under the workspace
  // root.
  testing::expectError(comments({"."}), 4, message);
  testing::expectError(comments({".", "--format", "json"}), 4, message, "not_found_or_invalid");
}

TEST_F(CommentsCommandTest, QueryIncludesCommentCountsAndThreads) {
  // --include-comments counts adds a COMMENTS column written as open count, "o", "/", resolved
  // count, "r".
  CliResult result = run({"query", "--where", "status = done", "--include-comments", "counts", "--sort", "path:asc"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("COMMENTS"), std::string::npos);
  // a.md has one open and one resolved thread, giving "1o/1r". c.md has none, giving "0o/0r".
  EXPECT_NE(result.out.find("1o/1r"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("0o/0r"), std::string::npos) << result.out;

  result = run({"query", "--where", "status = done", "--include-comments", "threads", "--format", "json"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const platform::JsonValue rows = platform::parseJson(result.out).value();
  for (const platform::JsonValue& row : rows.find("results")->asArray()) {
    const std::string path = row.find("path")->asString();
    const std::size_t threads = row.find("comments")->asArray().size();
    // The threads mode attaches each document's threads: two for a.md, one for b.md and none for
    // c.md.
    EXPECT_EQ(threads, path == "c.md" ? 0u : path == "a.md" ? 2u : 1u) << path;
  }
  // The counts mode leaves the thread list out of the JSON rows.
  result = run({"query", "--where", "status = done", "--include-comments", "counts", "--format", "json"});
  EXPECT_EQ(result.out.find("\"comments\""), std::string::npos);

  // A damaged sidecar counts no comment on its row, as the query's answer.
  write("c.comments.json", "{");
  // Unlike the comments command, which exits with 4 on the damaged sidecar, the query still
  // succeeds and counts zero for c.md.
  result = run({"query", "--where", "status = done", "--include-comments", "counts", "--format", "md"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("`c.md` (status: done) [comments: 0o/0r]"), std::string::npos) << result.out;

  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Each case names the first conflict the query reports. With --group-by, --count and
  // --include-comments together, the group-by/count clash is reported.
  const std::vector<Case> cases = {
      {{"--count", "--include-comments", "x"}, "--count and --include-comments are mutually exclusive."},
      {{"--group-by", "status", "--count", "--include-comments", "counts"},
       "--group-by and --count are mutually exclusive."},
      {{"--group-by", "status", "--include-comments", "counts"},
       "--group-by and --include-comments are mutually exclusive."},
      {{"--include-comments", "Counts"}, "Unknown --include-comments value 'Counts'. Valid values: counts, threads."},
      {{"--include-comments", "counts"},
       "query needs at least one --where rule, --body-contains phrase, or --body-matches pattern."},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"query"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Only the missing-rule case is run without a --where rule, since that rule's absence is the
    // error under test.
    if (c.message.starts_with("query needs")) {
      testing::expectError(run(args), 2, c.message);
      continue;
    }
    // Every other case gets a valid --where rule, so its failure comes from the option conflict
    // alone.
    args.insert(args.end(), {"--where", "status = done"});
    testing::expectError(run(args), 2, c.message);
  }
}

}  // namespace
}  // namespace nimbrook::cli

namespace nimbrook::cli {
namespace {

class CommentsProjectTest : public CommentsCommandTest {
 protected:
  // Creates a project named "Launch" and adds a.md and b.md to it. c.md stays outside the project.
  void SetUp() override {
    CommentsCommandTest::SetUp();
    const CliResult created = run({"projects", "create", "--name", "Launch", "--format", "json"});
    ASSERT_EQ(created.exitCode, 0) << created.err;
    // The project ID is read from the last entry of the returned projects array.
    project = platform::parseJson(created.out).value().find("projects")->asArray().back().find("projectID")->asString();
    // The add passes --if-revision 1, the revision it expects the new project to have.
    const CliResult added = run({"projects", "add", project, "a.md", "b.md", "--if-revision", "1"});
    ASSERT_EQ(added.exitCode, 0) << added.err;
  }

  std::string project;
};

TEST_F(CommentsProjectTest, ReadsTheMembersWithinTheBudgets) {
  CliResult result = comments({"--project", project, "--format", "json"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const platform::JsonValue answer = platform::parseJson(result.out).value();
  EXPECT_EQ(*answer.find("scope"), platform::JsonValue(project));
  // The project answer reports the total number of matches and whether the output was cut to a
  // budget.
  EXPECT_EQ(*answer.find("totalMatches"), platform::JsonValue(4));
  EXPECT_EQ(*answer.find("truncated"), platform::JsonValue(false));
  ASSERT_NE(answer.find("projectScope"), nullptr);
  // The project answer keeps the stored identity of each thread.
  EXPECT_NE(answer.find("groups")->asArray()[0].find("threads")->asArray()[0].find("anchorIdentity"), nullptr);

  // A limit of 1 keeps a single group and sets truncated.
  result = comments({"--project", project, "--limit", "1", "--format", "json"});
  const platform::JsonValue limited = platform::parseJson(result.out).value();
  EXPECT_EQ(*limited.find("truncated"), platform::JsonValue(true));
  EXPECT_EQ(limited.find("groups")->asArray().size(), 1u);
  // A limit of 0 empties the output without tripping --fail-on-empty, which exits 0 here.
  EXPECT_EQ(comments({"--project", project, "--limit", "0", "--fail-on-empty"}).exitCode, 0);

  // The table form of a project answer begins with a "Project <id>;" header line.
  result = comments({"--project", project});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(result.out.starts_with("Project " + project + ";")) << result.out;

  // Both ops from a.md's outbox are listed; b.md has no outbox at this point.
  result = comments({"--project", project, "--pending", "--format", "json"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(platform::parseJson(result.out).value().find("ops")->asArray().size(), 2u);

  // --max-chars 10 is refused as too small for the project's scope coverage.
  testing::expectError(comments({"--project", project, "--max-chars", "10"}), 2,
                       "max-chars is too small for project scope coverage.");
  // A negative --limit is refused with the message shared by every limit check.
  testing::expectError(comments({"--project", project, "--limit", "-1"}), 2,
                       "Comment limits must be nonnegative and max-chars positive.");
}

TEST_F(CommentsProjectTest, RefusesCompanionsThatLeaveTheWorkspaceOrTheirMember) {
  // This sidecar is valid JSON, but its target is c.md rather than b.md, the member it sits
  // beside.
  write("b.comments.json", R"({"schema": "qiv.comments/1", "target": {"path": "c.md"}, "threads": []})");
  testing::expectError(comments({"--project", project}), 4,
                       "A project comment sidecar is unavailable, invalid, unsupported, or targets another document.");
  // The query command refuses the same sidecar when it counts comments for a project.
  testing::expectError(run({"query", "--project", project, "--include-comments", "counts"}), 4,
                       "A project comment sidecar is unavailable, invalid, unsupported, or targets another document.");
  // A sidecar that is a link to a file outside the workspace.
  testing::TempDir outside{"nimbrook-comments-outside"};
  // This file is otherwise a valid sidecar for b.md. The refusal that follows therefore comes only
  // from its location outside the workspace.
  const std::string foreign = outside.writeFile(
      "b.comments.json", R"({"schema": "qiv.comments/1", "target": {"path": "b.md"}, "threads": []})");
  ASSERT_EQ(std::remove((root + "/b.comments.json").c_str()), 0);
  // Replaces the sidecar with a symlink to that outside file.
  ASSERT_EQ(symlink(foreign.c_str(), (root + "/b.comments.json").c_str()), 0);
  testing::expectError(comments({"--project", project}), 4,
                       "A project comment sidecar is unavailable, invalid, unsupported, or targets another document.");
  ASSERT_EQ(std::remove((root + "/b.comments.json").c_str()), 0);
  write("b.comments.json", R"({"schema": "qiv.comments/1", "target": {"path": "b.md"}, "threads": []})");
  // The sidecar itself is now valid again. Only the outbox, whose sidecar field names a different
  // file, is wrong, and it is read only under --pending.
  write("b.comments.outbox.json",
        R"({"schema": "qiv.comments.outbox/1", "sidecar": "other.comments.json", "ops": []})");
  testing::expectError(comments({"--project", project, "--pending"}), 4,
                       "A project delivery companion is unavailable or does not belong to its document.");
}

}  // namespace
}  // namespace nimbrook::cli
