// SPDX-License-Identifier: MIT
#include "comments/CommentCompanions.hpp"
#include "comments/CommentGroups.hpp"
#include "operations/CommentLinks.hpp"
#include "platform/Digest.hpp"
#include "state/CommandError.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace nimbrook::comments {
namespace {

namespace payload = nimbrook::records;
using state::CommandError;
using state::ExitCode;

// Splices `extra` straight after the target object, so it must begin with a comma; `threads` is
// inserted as the raw contents of the array, and "" gives an empty array.
std::string sidecarJSON(const std::string& threads, const std::string& extra = "",
                        const std::string& target = R"({"path": "a.md"})") {
  return R"({"schema": "qiv.comments/1", "target": )" + target + extra + R"(, "threads": [)" + threads + "]}";
}

// `extra` lands inside the thread object after the anchor and must begin with a comma, which lets
// a case add replies, dates or a body.
std::string threadJSON(const std::string& id, const std::string& status,
                       const std::string& anchor = R"({"status": "exact"})", const std::string& extra = "") {
  return R"({"id": ")" + id + R"(", "status": ")" + status + R"(", "anchor": )" + anchor + extra + "}";
}

class CommentsReaderTest : public ::testing::Test {
 protected:
  testing::TempDir dir{"nimbrook-comments"};
  std::string root = dir.path();
  // Members initialize in declaration order, so the temporary directory exists before `root`
  // copies its path and the workspace is built from it.
  CommentsWorkspace workspace{root, operations::commentLinks()};

  // Resolution throws the same usage errors that resolvePath does. `identity` is passed to load;
  // the joined test sets it and then reads each thread's anchor identity.
  std::vector<RawGroup> loadPath(const std::string& relative, bool identity = false) {
    return load(resolvePath(relative, root), workspace, identity);
  }

  // The error of `body`, which must throw.
  template <typename Body>
  static CommandError errorOf(Body&& body) {
    try {
      body();
    } catch (const CommandError& error) {
      return error;
    }
    // When the body does not throw, the failure is recorded and a success code with an empty
    // message is returned, so the caller's checks fail instead of crashing.
    ADD_FAILURE() << "no error";
    return CommandError(ExitCode::success, "");
  }
};

TEST_F(CommentsReaderTest, CompanionLocationsFollowTheDocumentStem) {
  // Only the last extension is replaced, so "release.notes.md" keeps its inner dot. An
  // extensionless name gets the suffix appended. The outbox of a sidecar replaces the whole
  // ".comments.json" ending rather than stacking a second "comments".
  EXPECT_EQ(sidecarPath("/w/report.md"), "/w/report.comments.json");
  EXPECT_EQ(localOverlayPath("/w/report.md"), "/w/report.comments.local.json");
  EXPECT_EQ(outboxPath(sidecarPath("/w/report.md")), "/w/report.comments.outbox.json");
  EXPECT_EQ(sidecarPath("/w/release.notes.md"), "/w/release.notes.comments.json");
  EXPECT_EQ(sidecarPath("/w/NOTES"), "/w/NOTES.comments.json");
  EXPECT_EQ(outboxPath("/w/odd.json"), "/w/odd.comments.outbox.json");
  for (const char* safe : {"report.md", ".hidden.md", "my notes.md"}) {
    EXPECT_TRUE(isSafeSiblingName(safe)) << safe;
  }
  // Names that are empty, "." or "..", or that hold either slash kind, are refused. A leading dot
  // alone is accepted.
  for (const char* unsafe : {"", ".", "..", "../report.md", "sub/report.md", "sub\\report.md"}) {
    EXPECT_FALSE(isSafeSiblingName(unsafe)) << unsafe;
  }
}

TEST_F(CommentsReaderTest, ContentHashSkipsOnlyAClosedLeadingFrontmatterBlock) {
  struct Case {
    std::string text;
    std::string body;
  };
  // Frontmatter counts only when it opens at the first byte with a bare "---" line and is closed
  // by another bare "---" line; CRLF and a closer at the end of the text are accepted. "---x",
  // "----" and "--- " are not fences, and only the line break after the closer is removed, which
  // is why "\nBody" keeps its blank line.
  const std::vector<Case> cases = {
      {"---\r\ntitle: A\r\n---\r\nBody", "Body"},
      {"---\n---\n", ""},
      {"---\n---", ""},
      {"---\ntitle: A\nBody", "---\ntitle: A\nBody"},
      {"\n---\ntitle: A\n---\nBody", "\n---\ntitle: A\n---\nBody"},
      {"---\na\n---x\n---\nBody", "Body"},
      {"--- \na\n---\nBody", "--- \na\n---\nBody"},
      {"---\na\n----\nBody", "---\na\n----\nBody"},
      {"---\na\n---\n\nBody", "\nBody"},
  };
  for (const Case& c : cases) {
    // The expected digest is the "sha256:" prefix followed by the hex digest of the body alone.
    EXPECT_EQ(contentHash(c.text), "sha256:" + platform::sha256Hex(c.body)) << c.text;
  }
}

TEST_F(CommentsReaderTest, StalenessComparesTheBodyHashExactly) {
  dir.writeFile("a.md", "---\ntitle: A\n---\nBody\n");
  const std::string hash = "sha256:" + platform::sha256Hex("Body\n");
  const std::string document = dir.join("a.md");
  // Hashes are compared as exact text: an empty hash or one with a leading space counts as stale,
  // with no trimming.
  EXPECT_FALSE(isStale({std::nullopt, hash, std::nullopt}, root, document).stale);
  EXPECT_TRUE(isStale({std::nullopt, std::string(), std::nullopt}, root, document).stale);
  EXPECT_TRUE(isStale({std::nullopt, " " + hash, std::nullopt}, root, document).stale);
  // A default sidecar header has no hash, and this note is reported in place of a staleness
  // verdict.
  EXPECT_EQ(isStale({}, root, document).note, "sidecar carries no content_hash");
  dir.writeFile("b.md", "---\ntitle: B changed\n---\nBody\n");
  // Only the body is hashed, so editing the frontmatter of b.md leaves it fresh.
  EXPECT_FALSE(isStale({std::nullopt, hash, std::nullopt}, root, dir.join("b.md")).stale);
  dir.writeFile("bad.md", std::string("Body \xff\n"));
  dir.makeDir("folder.md");
  // A missing file, a file with a byte that is not valid UTF-8, and a directory all count as not
  // stale and carry the same note, so a reader failure never marks a group stale.
  for (const char* unreadable : {"missing.md", "bad.md", "folder.md"}) {
    const Staleness result = isStale({std::nullopt, hash, std::nullopt}, root, dir.join(unreadable));
    EXPECT_FALSE(result.stale) << unreadable;
    EXPECT_EQ(result.note, "live file unreadable") << unreadable;
  }
}

TEST_F(CommentsReaderTest, ResolvingAPathStaysInsideTheWorkspace) {
  dir.writeFile("notes/a.md", "x");
  dir.writeFile("a.md", "x");
  EXPECT_EQ(resolvePath("notes/a.md", root), dir.join("notes/a.md"));
  EXPECT_EQ(resolvePath("notes/../a.md", root), dir.join("a.md"));
  EXPECT_EQ(resolvePath(".", root), root);
  testing::TempDir outside{"nimbrook-comments-outside"};
  outside.writeFile("o.md", "x");
  ASSERT_EQ(symlink(outside.path().c_str(), dir.join("escape").c_str()), 0);
  struct Case {
    std::string path;
    std::string message;
  };
  // Containment works on path components after links are followed. A sibling named root plus
  // "-old" shares the root's text prefix yet is refused, and "escape" is refused because its link
  // points outside. A path inside the workspace that does not exist gets its own message.
  const std::vector<Case> cases = {
      {"..", "Path '..' is outside the workspace."},
      {root + "-old/a.md", "Path '" + root + "-old/a.md' is outside the workspace."},
      {"escape/o.md", "Path 'escape/o.md' is outside the workspace."},
      {"missing.md", "Path 'missing.md' does not exist in the workspace."},
  };
  for (const Case& c : cases) {
    const CommandError error = errorOf([&] { resolvePath(c.path, root); });
    EXPECT_EQ(error.code, ExitCode::usage) << c.path;
    EXPECT_EQ(error.message, c.message);
  }
}

TEST_F(CommentsReaderTest, BadCompanionFilesFailWithTheirMessage) {
  dir.writeFile("a.md", "Body\n");
  const std::string sidecar = dir.join("a.comments.json");
  // Six hundred nested arrays go past the parser's depth limit and are reported as malformed JSON
  // rather than overflowing the stack.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  struct Case {
    std::string name;
    std::string content;
    std::string message;
  };
  const std::string parse = "Could not parse comment sidecar '" + sidecar + "': malformed JSON.";
  // Every structural fault gives one generic message: a wrong type, a null or missing array, a
  // thread without an anchor, a non-text heading, a body that is not UTF-8, or a fractional line.
  // A different schema gets its own message only when the rest has a target; without one, the
  // generic message wins.
  const std::vector<Case> cases = {
      {"malformed", "{", parse},
      {"empty", "", parse},
      {"no threads", R"({"schema": "qiv.comments/1", "target": {}})", parse},
      {"null threads", R"({"schema": "qiv.comments/1", "target": {}, "threads": null})", parse},
      {"count as text", sidecarJSON("", R"(, "open_count": "3")"), parse},
      {"over-deep", sidecarJSON(threadJSON("t", "open", R"({"status": "exact"})", R"(, "origin": )" + deep)), parse},
      {"thread without anchor", sidecarJSON(R"({"id": "t", "status": "open"})"), parse},
      {"heading not text", sidecarJSON(threadJSON("t", "open", R"({"status": "exact", "heading_path": [1]})")), parse},
      {"not UTF-8", sidecarJSON(threadJSON("t", "open", R"({"status": "exact"})", ", \"body\": \"\xff\"")), parse},
      {"fractional line", sidecarJSON(threadJSON("t", "open", R"({"status": "exact", "line": 2.5})")), parse},
      {"other schema", R"({"schema": "qiv.comments/2", "target": {}, "threads": []})",
       sidecar + ": unsupported comment schema 'qiv.comments/2'. Supported: qiv.comments/1."},
      {"other schema, no target", R"({"schema": "qiv.comments/2", "threads": []})", parse},
  };
  for (const Case& c : cases) {
    dir.writeFile("a.comments.json", c.content);
    // A document load and a folder load must give the same code and message, so both paths read
    // companions through the same checks.
    for (const char* path : {"a.md", "."}) {
      const CommandError error = errorOf([&] { loadPath(path); });
      EXPECT_EQ(error.code, ExitCode::notFound) << c.name;
      EXPECT_EQ(error.message, c.message) << c.name << " via " << path;
    }
  }
}

TEST_F(CommentsReaderTest, CompanionsAreReadOnlyAsRegularFilesWithoutLinks) {
  dir.writeFile("a.md", "Body\n");
  const std::string sidecar = dir.join("a.comments.json");
  const std::string unreadable = "Could not read comment sidecar '" + sidecar + "'.";
  testing::TempDir outside{"nimbrook-comments-outside"};
  const std::string target = outside.writeFile("x.comments.json", sidecarJSON(threadJSON("t", "open")));
  // A sidecar that is a link is refused even though it points to a valid file outside the
  // workspace, and a FIFO in its place is refused the same way.
  ASSERT_EQ(symlink(target.c_str(), sidecar.c_str()), 0);
  EXPECT_EQ(errorOf([&] { loadPath("a.md"); }).message, unreadable);
  EXPECT_EQ(errorOf([&] { loadPath("."); }).message, unreadable);
  ASSERT_EQ(unlink(sidecar.c_str()), 0);
  ASSERT_EQ(mkfifo(sidecar.c_str(), 0600), 0);
  EXPECT_EQ(errorOf([&] { loadPath("a.md"); }).message, unreadable);
  ASSERT_EQ(unlink(sidecar.c_str()), 0);
  // An oversize file is never read.
  dir.writeFile("a.comments.json", sidecarJSON(""));
  // With the default limit the file is read; an 8-byte limit refuses it whole rather than
  // truncating it; a path outside the root gives nothing.
  EXPECT_TRUE(readConfined(root, sidecar).has_value());
  EXPECT_FALSE(readConfined(root, sidecar, 8).has_value());
  EXPECT_FALSE(readConfined(root, target).has_value());
}

TEST_F(CommentsReaderTest, OverlayAndOutboxFailuresNameTheirFile) {
  dir.writeFile("report.md", "Body\n");
  dir.writeFile("report.comments.json", sidecarJSON("", "", R"({"path": "report.md"})"));
  struct Case {
    std::string file;
    std::string content;
    std::string message;
  };
  const std::string overlay =
      R"({"schema": "nimbrook.comments.local/1", "target": {"path": "report.md"}, "threads": [], )";
  const std::string outbox = R"({"schema": "qiv.comments.outbox/1", "sidecar": "report.comments.json", "ops": [)";
  const std::string op = R"({"op_id": "1", "type": "reply", "status": "pending", "source": {"provider": "p"}, )";
  // Overlay and outbox messages name the file relative to its folder, while sidecar messages use
  // the full path. A linked reply without an author fails to parse. One op whose target climbs out
  // through ".." fails the whole outbox, even when the op before it is valid.
  const std::vector<Case> cases = {
      {"report.comments.local.json",
       overlay + R"("linked_replies": [{"id": "r", "parent": {"sidecar": "s", "thread_id": "t"}, "body": "b"}]})",
       "Could not read or parse local comments 'report.comments.local.json': malformed JSON."},
      {"report.comments.local.json",
       R"({"schema": "nimbrook.comments.local/2", "target": {}, "threads": [], "linked_replies": []})",
       "Unsupported local comments schema 'nimbrook.comments.local/2'."},
      {"report.comments.local.json",
       R"({"schema": "nimbrook.comments.local/1", "target": {"path": "other.md"}, "threads": [], "linked_replies": []})",
       "Local comments target does not match its Markdown file."},
      {"report.comments.outbox.json", "[]",
       "Could not read or parse outbox 'report.comments.outbox.json': malformed JSON."},
      {"report.comments.outbox.json",
       R"({"schema": "qiv.comments.outbox/1", "sidecar": "other.comments.json", "ops": []})",
       "Outbox 'report.comments.outbox.json' does not match its comment sidecar."},
      {"report.comments.outbox.json",
       outbox + op + R"("target": {"path": "report.md"}}, )" + op + R"("target": {"path": "../report.md"}}]})",
       "Outbox 'report.comments.outbox.json' has an invalid target path."},
  };
  for (const Case& c : cases) {
    const std::string path = dir.writeFile(c.file, c.content);
    const CommandError error = errorOf([&] { loadPath("report.md"); });
    EXPECT_EQ(error.code, ExitCode::notFound);
    EXPECT_EQ(error.message, c.message) << c.content;
    // Each case's file is removed before the next case, so every failure comes from one companion
    // alone.
    ASSERT_EQ(unlink(path.c_str()), 0);
  }
}

TEST_F(CommentsReaderTest, SidecarGroupJoinsOverlayOutboxRepliesAndNotes) {
  dir.writeFile("a.md", "---\ntitle: A\n---\nBody\n");
  const std::string hash = "sha256:" + platform::sha256Hex("Body\n");
  // Two threads share the id t1. The first has an unknown anchor key "x", a reply with no fields,
  // a null delivery next to a delivery state, and a source with an extra key.
  dir.writeFile("a.comments.json",
                sidecarJSON(threadJSON("t1", "open",
                                       R"({"status": "exact", "line": 12, "heading_path": ["Intro", "Scope"], "x": 1})",
                                       R"(, "replies": [{"id": "r1", "created_at": "2024-02"}, {}],
                                          "delivery": null, "delivery_state": {"s": 1})") +
                                ", " + threadJSON("t1", "open", R"({"status": "fuzzy", "line": 3})") + ", " +
                                threadJSON("t3", "archived", R"({"status": "orphan"})"),
                            R"(, "source": {"provider": "docs", "extra": 1}, "open_count": 3, "resolved_count": 1)",
                            R"({"path": "a.md", "content_hash": ")" + hash + R"("})"));
  dir.writeFile("a.comments.local.json",
                R"({"schema": "nimbrook.comments.local/1", "target": {"path": "a.md"},
                    "threads": [{"id": "l1", "status": "resolved", "anchor": {"status": "exact"}}],
                    "linked_replies": [
                      {"id": "lr1", "parent": {"sidecar": "a.comments.json", "thread_id": "t1"}, "author": "me", "body": "b", "created_at": "2024-01"},
                      {"id": "lr2", "parent": {"sidecar": "b.comments.json", "thread_id": "t1"}, "author": "me", "body": "b"}]})");
  // o1 replies to t1, while o2 is a failed create with no thread to match.
  dir.writeFile("a.comments.outbox.json",
                R"({"schema": "qiv.comments.outbox/1", "sidecar": "a.comments.json", "ops": [
                    {"op_id": "o1", "type": "reply", "status": "pending", "source": {"provider": "docs"}, "target": {"path": "a.md"}, "thread_id": "t1"},
                    {"op_id": "o2", "type": "create", "status": "failed", "source": {"provider": "docs"}, "target": {"path": "a.md"}}]})");
  const std::vector<RawGroup> groups = loadPath("a.md", true);
  ASSERT_EQ(groups.size(), 1u);
  const RawGroup& group = groups.front();
  EXPECT_EQ(group.docPath, "a.md");
  EXPECT_FALSE(group.stale);
  // The note joins a staleness note and a count mismatch. The header claims 3 open and 1 resolved,
  // but the threads hold the two open t1s and an archived t3, which counts as neither.
  EXPECT_EQ(group.note, "sidecar carries no content_hash sidecar header reports 3 open/1 resolved; 2 open/0 "
                        "resolved found in threads.");
  EXPECT_EQ(group.headerCounts, (payload::CommentCounts{3, 1}));
  // Three sidecar threads plus the overlay's l1, which comes last.
  ASSERT_EQ(group.threads.size(), 4u);
  const payload::CommentThread& first = group.threads[0];
  // Sidecar threads are external and take their provider from the sidecar source. The link carries
  // the anchor line.
  EXPECT_EQ(first.destination, "external");
  EXPECT_EQ(first.provider, "docs");
  ASSERT_TRUE(first.nimbrookLink.has_value());
  EXPECT_NE(first.nimbrookLink->find("line=12"), std::string::npos);
  // The linked reply attaches to the first external t1; replies re-sort by creation text.
  ASSERT_EQ(first.replies.size(), 3u);
  EXPECT_EQ(first.replies[0].id, std::nullopt);
  EXPECT_EQ(first.replies[1].id, "lr1");
  EXPECT_EQ(first.replies[2].id, "r1");
  // A null delivery gives way to the delivery state, and with identity on, the anchor keeps its
  // unknown key.
  EXPECT_EQ(first.delivery, platform::parseJson(R"({"s": 1})").value());
  EXPECT_EQ(first.anchorIdentity->find("x")->asDouble(), 1.0);
  // o1 attaches only to the first t1, so the second thread has no operations at all.
  ASSERT_TRUE(first.outboxOperations.has_value());
  EXPECT_EQ(first.outboxOperations->front().opId, "o1");
  EXPECT_FALSE(group.threads[1].outboxOperations.has_value());
  EXPECT_EQ(group.threads[3].destination, "internal");
  EXPECT_FALSE(group.threads[3].origin.has_value());
  // lr2 names another sidecar, so it stays unattached. o2, which matches no thread, is listed with
  // its target path.
  ASSERT_EQ(group.unattachedLinkedReplies.size(), 1u);
  EXPECT_EQ(group.unattachedLinkedReplies[0].attachment, "unattached");
  ASSERT_EQ(group.unmatchedOps.size(), 1u);
  EXPECT_EQ(group.unmatchedOps[0].targetPath, "a.md");
  // Only the provider is kept from the source. Internal counts come from the resolved l1 alone.
  EXPECT_EQ(group.source, platform::parseJson(R"({"provider": "docs"})").value());
  EXPECT_EQ(group.byDestination.external, (payload::CommentCounts{2, 0}));
  EXPECT_EQ(group.byDestination.internalComments, (payload::CommentCounts{0, 1}));
}

TEST_F(CommentsReaderTest, TargetsOutsideTheWorkspaceAreNeverRead) {
  testing::TempDir outside{"nimbrook-comments-outside"};
  const std::string secret = outside.writeFile("secret.md", "Body\n");
  outside.writeFile("secret.comments.local.json",
                    R"({"schema": "nimbrook.comments.local/1", "target": {"path": "secret.md"},
      "threads": [{"id": "leak", "status": "open", "anchor": {"status": "exact"}}], "linked_replies": []})");
  const std::string hash = "sha256:" + platform::sha256Hex("Body\n");
  dir.writeFile("notes/x.md", "Body\n");
  // The target climbs out of the workspace to an absolute path. The group reports that normalized
  // path, yet the file is not read and the overlay beside it is not loaded, so only the sidecar's
  // one thread appears, with no link.
  dir.writeFile("notes/x.comments.json", sidecarJSON(threadJSON("t", "open", R"({"status": "exact", "line": 1})"), "",
                                                     R"({"path": ")" + std::string("../../") + "../" + secret +
                                                         R"(", "content_hash": ")" + hash + R"("})"));
  const std::vector<RawGroup> groups = loadPath("notes/x.md");
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].docPath, secret);
  EXPECT_FALSE(groups[0].stale);
  EXPECT_EQ(groups[0].note, "live file unreadable");
  ASSERT_EQ(groups[0].threads.size(), 1u);
  EXPECT_FALSE(groups[0].threads[0].nimbrookLink.has_value());
  // A document reached through a link inside the workspace is not read either.
  ASSERT_EQ(symlink(secret.c_str(), dir.join("link.md").c_str()), 0);
  dir.writeFile("link.comments.json", sidecarJSON("", "", R"({"path": "link.md", "content_hash": ")" + hash + R"("})"));
  // Loading by the absolute link path keeps the same rule: a document behind a link that leaves
  // the workspace reads as unreadable.
  const std::vector<RawGroup> linked = load(dir.join("link.md"), workspace, false);
  ASSERT_EQ(linked.size(), 1u);
  EXPECT_EQ(linked[0].note, "live file unreadable");
}

TEST_F(CommentsReaderTest, MissingDocumentsAnchorsPastTheEndAndOddDatesPassThrough) {
  // The target names a missing file, an anchor line far past any end, and dates that do not parse.
  dir.writeFile("a.comments.json",
                sidecarJSON(threadJSON("t", "open", R"({"status": "exact", "line": 999})",
                                       R"(, "created_at": "not a date", "updated_at": "31/02/2024")"),
                            "", R"({"path": "gone.md", "content_hash": "sha256:00"})"));
  dir.writeFile("a.md", "x");
  const std::vector<RawGroup> groups = loadPath("a.md");
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].docPath, "gone.md");
  EXPECT_EQ(groups[0].note, "live file unreadable");
  const payload::CommentThread& thread = groups[0].threads.at(0);
  EXPECT_EQ(thread.createdAt, "not a date");
  EXPECT_EQ(thread.updatedAt, "31/02/2024");
  ASSERT_TRUE(thread.nimbrookLink.has_value());
  EXPECT_NE(thread.nimbrookLink->find("line=999"), std::string::npos);
}

TEST_F(CommentsReaderTest, FolderLoadSortsGroupsAndSkipsHiddenFolders) {
  dir.writeFile("b.md", "x");
  dir.writeFile("b.comments.json", sidecarJSON(threadJSON("t", "open"), "", R"({"path": "b.md"})"));
  dir.writeFile("B.comments.json", sidecarJSON(threadJSON("t", "open"), "", "{}"));
  dir.writeFile("a.comments.local.json", R"({"schema": "nimbrook.comments.local/1", "target": {"path": "a.md"},
      "threads": [], "linked_replies": []})");
  dir.writeFile(".git/x.comments.json", "{");
  dir.writeFile(".hidden/x.comments.json", "{");
  dir.writeFile("sub/.y.comments.json", "{");
  // a.md gets a group from its overlay alone, with no sidecar and no document. B's empty target
  // makes its group unmapped, and it comes last. The malformed files in hidden folders and the
  // hidden "sub/.y" file are never opened, or the load would throw.
  const std::vector<RawGroup> groups = loadPath(".");
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].docPath, "a.md");
  EXPECT_EQ(groups[1].docPath, "b.md");
  EXPECT_TRUE(groups[2].unmapped);
  dir.writeFile("sub/c.comments.local.json", R"({"schema": "nimbrook.comments.local/1", "target": {"path": "../a.md"},
      "threads": [], "linked_replies": []})");
  // A single overlay whose target climbs out of its folder fails the whole folder load.
  EXPECT_EQ(errorOf([&] { loadPath("."); }).message, "Local comments target path is invalid.");
}

TEST_F(CommentsReaderTest, ProjectionFiltersKeepsByIdAndSorts) {
  RawGroup group;
  group.docPath = "a.md";
  const auto thread = [](std::string id, std::string destination, std::optional<int64_t> line,
                         std::optional<std::string> quote, std::string anchor = "exact") {
    payload::CommentThread value;
    value.id = std::move(id);
    value.status = "open";
    value.anchorStatus = std::move(anchor);
    value.destination = std::move(destination);
    value.line = line;
    value.quote = std::move(quote);
    return value;
  };
  group.threads = {thread("x", "external", 12, "b"), thread("y", "internal", std::nullopt, std::nullopt),
                   thread("x", "external", 3, "a", "orphan"), thread("z", "external", 12, std::nullopt)};
  group.threads[0].replies.push_back({"lr", "internal", "me", "hi", std::nullopt,
                                      payload::CommentParentReference{"a.comments.json", "x"}, std::nullopt});
  group.unattachedLinkedReplies.push_back({"lr", "internal", "me", "hi", std::nullopt,
                                           payload::CommentParentReference{"a.comments.json", "x"}, "unattached"});
  group.unmatchedOps.push_back({"o", "create", "failed", "p", "a.md", std::nullopt, std::nullopt, std::nullopt});

  CommentFilters filters;
  payload::CommentDocumentGroup all = project(group, filters);
  ASSERT_EQ(all.threads.size(), 4u);
  EXPECT_EQ(all.threads[0].line, 3);
  EXPECT_EQ(all.threads[1].id, "z");
  EXPECT_EQ(all.threads[2].quote, "b");
  EXPECT_EQ(all.threads[3].id, "y");
  EXPECT_EQ(all.unattachedLinkedReplies->size(), 1u);
  // Without includePending, the unmatched ops come back as an empty list.
  EXPECT_TRUE(all.unmatchedOps->empty());

  // Thread x at line 3 fails the anchor test but is kept through its twin.
  filters.anchor = std::set<std::string>{"exact"};
  // Filters keep threads by id, so the line-3 orphan survives an exact-only anchor filter because
  // the other x passes.
  EXPECT_EQ(project(group, filters).threads.size(), 4u);
  filters.anchor = std::set<std::string>{};
  // An empty anchor set is a filter that matches nothing, not an absent filter, so all threads
  // drop and the computed counts are zero.
  payload::CommentDocumentGroup none = project(group, filters);
  EXPECT_TRUE(none.threads.empty());
  EXPECT_EQ(none.computed, (payload::CommentCounts{0, 0}));
  // The moved reply and the stored unattached one are listed once.
  EXPECT_EQ(none.unattachedLinkedReplies->size(), 1u);

  filters = {};
  filters.destination = "external";
  filters.includePending = true;
  // The external filter drops y and strips internal replies from the kept threads, along with
  // internal unattached replies. includePending gives each thread an operations list and lists the
  // unmatched op.
  payload::CommentDocumentGroup external = project(group, filters);
  EXPECT_EQ(external.threads.size(), 3u);
  EXPECT_TRUE(external.threads[0].outboxOperations.has_value());
  EXPECT_TRUE(external.unattachedLinkedReplies->empty());
  EXPECT_EQ(external.unmatchedOps->size(), 1u);
  for (const payload::CommentThread& kept : external.threads) {
    EXPECT_TRUE(kept.replies.empty());
  }
  // The op's provider is "p" and the threads have none, so "other" removes threads and ops alike.
  filters.provider = "other";
  EXPECT_TRUE(project(group, filters).threads.empty());
  EXPECT_TRUE(project(group, filters).unmatchedOps->empty());
}

TEST_F(CommentsReaderTest, PendingOperationsSortByCreationTextThenId) {
  const std::string op = R"({"type": "reply", "status": "pending", "source": {"provider": "p"}, )";
  dir.writeFile("x/a.comments.outbox.json",
                R"({"schema": "qiv.comments.outbox/1", "sidecar": "a.comments.json", "ops": [)" + op +
                    R"("op_id": "b", "target": {"path": "a.md"}, "created_at": "2024"}, )" + op +
                    R"("op_id": "c", "target": {"path": "a.md"}}]})");
  dir.writeFile("y/b.comments.outbox.json",
                R"({"schema": "qiv.comments.outbox/1", "sidecar": "b.comments.json", "ops": [)" + op +
                    R"("op_id": "a", "target": {"path": "b.md"}, "created_at": "2024"}]})");
  // Outboxes are found in subfolders, and each target is prefixed with its outbox's folder
  // relative to the root. c has no creation text and comes first; a and b share "2024" and fall
  // back to id order.
  const std::vector<payload::CommentOutboxOperation> ops = pendingOperations(root, root, std::nullopt, std::nullopt);
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[0].opId, "c");
  EXPECT_EQ(ops[1].opId, "a");
  EXPECT_EQ(ops[1].targetPath, "y/b.md");
  EXPECT_EQ(ops[2].targetPath, "x/a.md");
  // The provider filter and the status filter each exclude every op here, since all are pending
  // and from "p".
  EXPECT_TRUE(pendingOperations(root, root, std::string("q"), std::nullopt).empty());
  EXPECT_TRUE(pendingOperations(root, root, std::nullopt, std::string("failed")).empty());
}

}  // namespace
}  // namespace nimbrook::comments
