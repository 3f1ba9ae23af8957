// SPDX-License-Identifier: MIT
#include "platform/Digest.hpp"
#include "platform/FileStatus.hpp"
#include "platform/Json.hpp"
#include "platform/JsonDecode.hpp"
#include "platform/Unicode.hpp"
#include "support/CliFixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace nimbrook::cli {
namespace {

using platform::JsonValue;
using testing::CliResult;

// Parses the text as JSON. On a parse failure it records a test failure and returns a null value,
// so the test can keep going.
JsonValue parsed(const std::string& text) {
  platform::Result<JsonValue> json = platform::parseJson(text);
  EXPECT_TRUE(json.hasValue()) << text;
  return json ? *json : JsonValue();
}

// Walks the keys in order through nested objects. On the first missing key it records a failure
// and returns a static null value. The reference stays valid, and later asString or isNull calls
// run on that null.
const JsonValue& at(const JsonValue& json, std::initializer_list<const char*> keys) {
  static const JsonValue null;
  const JsonValue* current = &json;
  for (const char* key : keys) {
    current = current->find(key);
    if (current == nullptr) {
      ADD_FAILURE() << "no key " << key;
      return null;
    }
  }
  return *current;
}

// Collects the strings of a JSON array, such as a continuation's argv.
std::vector<std::string> words(const JsonValue& argv) {
  std::vector<std::string> out;
  for (const JsonValue& word : argv.asArray()) {
    out.push_back(word.asString());
  }
  return out;
}

class ContextCommandTest : public testing::CliFixture {
 protected:
  // The workspace is the "w" subfolder. outside.md sits one level above it, so the escape tests
  // have a real file outside to aim at.
  void SetUp() override {
    CliFixture::SetUp();
    // a.md is 71 bytes long across 7 lines. It links to b.md as a wikilink and to sub/c.md as a
    // markdown link, and b.md and sub/c.md each point back at it.
    dir.writeFile("w/a.md", "---\ndue: 2026-01-05\n---\n# A\nSee [[b]] and [c](sub/c.md).\nline 6\nline 7\n");
    dir.writeFile("w/b.md", "Back to [a](a.md).\n");
    dir.writeFile("w/sub/c.md", "---\nparent: a.md\n---\nchild\n");
    dir.writeFile("outside.md", "secret\n");
  }

  // Prepends the "context" subcommand. cache selects whether the runner enables the parse cache.
  CliResult run(std::vector<std::string> args, bool cache = false) const {
    args.insert(args.begin(), "context");
    // The 30-second timeout lets a hanging read, such as one on a FIFO, show up as timedOut rather
    // than stall the suite.
    return runner("", cache).timeoutSeconds(30).run(args);
  }

  /// Runs a continuation's argument vector as it stands (without its "nimbrook").
  CliResult follow(const JsonValue& argv) const {
    // A continuation argv starts with the program name and "context". run puts "context" back, so
    // both words are dropped first.
    std::vector<std::string> args = words(argv);
    args.erase(args.begin(), args.begin() + 2);
    return run(args);
  }

  /// Fails unless `result` is the JSON error response with `code` and
  /// `message`, one stderr line, and `status`.
  static void expectFailure(const CliResult& result, int status, const std::string& code, const std::string& message) {
    EXPECT_EQ(status, result.exitCode) << result.out << result.err;
    const JsonValue json = parsed(result.out);
    EXPECT_EQ(code, at(json, {"error", "code"}).asString()) << result.out;
    EXPECT_EQ(message, at(json, {"error", "message"}).asString()) << result.out;
    EXPECT_EQ("context", at(json, {"operation"}).asString());
    EXPECT_EQ("nimbrook.cli/v1", at(json, {"schema"}).asString());
    EXPECT_EQ("nimbrook context: " + message + " " + at(json, {"error", "action"}).asString() + "\n", result.err);
  }
};

TEST_F(ContextCommandTest, ReadsAPageWithTypedRelationsInBothDirections) {
  const CliResult result = run({"a.md", "--lines", "2", "--relations", "both", "--date-field", "due"});
  ASSERT_EQ(0, result.exitCode) << result.err;
  EXPECT_EQ("", result.err);
  ASSERT_EQ('\n', result.out.back());
  const JsonValue json = parsed(result.out);
  EXPECT_EQ("readable", at(json, {"status"}).asString());
  EXPECT_EQ("---\ndue: 2026-01-05\n", at(json, {"excerpt", "text"}).asString());
  const std::string relations = *platform::writeJson(at(json, {"relations"}), platform::kCompactJson);
  // Four relations are listed: a.md's two outgoing links, b.md's markdown link back, and
  // sub/c.md's front-matter parent field. Only the frontmatter relation carries a "field" key.
  EXPECT_EQ(
      R"([{"direction":"outgoing","source":"a.md","status":"resolved_markdown","target":"sub/c.md","type":"mdlink"},)"
      R"({"direction":"outgoing","source":"a.md","status":"resolved_markdown","target":"b.md","type":"wikilink"},)"
      R"({"direction":"incoming","source":"b.md","status":"resolved_markdown","target":"a.md","type":"mdlink"},)"
      R"({"direction":"incoming","field":"parent","source":"sub/c.md","status":"resolved_markdown","target":"a.md","type":"frontmatter:parent"}])",
      relations);
  EXPECT_EQ("present", at(json, {"observation", "declared_dates"}).asArray().at(0).find("status")->asString());
  EXPECT_TRUE(at(json, {"coverage", "relations_complete"}).asBool());
  // The date read from `due` is reported as present, and coverage says all four relations were
  // delivered.
  EXPECT_EQ(4.0, at(json, {"coverage", "total_relations"}).asDouble());
  // Keys are sorted at every level and "/" is never escaped.
  EXPECT_EQ(0u, result.out.find("{\"coverage\":{\"limits\":"));
  EXPECT_EQ(std::string::npos, result.out.find("\\/"));
}

TEST_F(ContextCommandTest, TextContinuationsReproduceTheFileExactly) {
  std::string collected;
  CliResult page = run({"a.md", "--lines", "2"});
  // The loop is bounded at 10 pages, enough for 7 lines at 2 per page (4 pages), so a continuation
  // that never ends fails instead of looping.
  for (int pages = 0; pages < 10; ++pages) {
    ASSERT_EQ(0, page.exitCode) << page.err;
    const JsonValue json = parsed(page.out);
    collected += at(json, {"excerpt", "text"}).asString();
    const JsonValue& next = at(json, {"coverage", "text_next"});
    if (next.isNull()) {
      EXPECT_TRUE(at(json, {"excerpt", "reached_eof"}).asBool());
      break;
    }
    // Each next page is requested exactly as the returned argv says.
    page = follow(*next.find("argv"));
  }
  EXPECT_EQ("---\ndue: 2026-01-05\n---\n# A\nSee [[b]] and [c](sub/c.md).\nline 6\nline 7\n", collected);
}

TEST_F(ContextCommandTest, CompactPresentationContinuesInCompactForm) {
  // --max-chars 3000 is a ceiling on the whole printed answer, which the size check below
  // enforces.
  const CliResult first =
      run({"a.md", "--presentation", "compact", "--lines", "1", "--relations", "none", "--max-chars", "3000"});
  ASSERT_EQ(0, first.exitCode) << first.err;
  EXPECT_LE(first.out.size(), 3000u);
  const JsonValue json = parsed(first.out);
  EXPECT_EQ(2.0, at(json, {"version"}).asDouble());
  // After the program name and "context", the continuation argv repeats the compact presentation
  // first and ends with the source path.
  const std::vector<std::string> argv = words(at(json, {"coverage", "text_next", "argv"}));
  ASSERT_GE(argv.size(), 6u);
  EXPECT_EQ("--presentation", argv[2]);
  EXPECT_EQ("compact", argv[3]);
  EXPECT_EQ("a.md", argv.back());
  const CliResult second = follow(at(json, {"coverage", "text_next", "argv"}));
  ASSERT_EQ(0, second.exitCode) << second.err;
  // The first page covered only "---\n", so the second one-line page is the next line.
  EXPECT_EQ("due: 2026-01-05\n", at(parsed(second.out), {"excerpt", "text"}).asString());

  const CliResult markdown = run({"a.md", "--presentation", "compact", "--format", "md", "--relations", "none"});
  ASSERT_EQ(0, markdown.exitCode) << markdown.err;
  // The compact presentation in markdown still opens with the same header and a JSON source block.
  EXPECT_EQ(0u, markdown.out.find("# Nimbrook context\n\n## Source\n\n```json\n{\"operation\":\"context\","));
}

TEST_F(ContextCommandTest, MarkdownLayoutQuotesTheExcerpt) {
  // The source contains a run of five backticks.
  dir.writeFile("w/ticks.md", "x `````y\n");
  const CliResult result = run({"ticks.md", "--format", "md", "--relations", "none"});
  ASSERT_EQ(0, result.exitCode) << result.err;
  EXPECT_EQ(0u, result.out.find("# Nimbrook context\n\n## Source\n\n```json\n{\"operation\":\"context\","
                                "\"schema\":\"nimbrook.cli/v1\",\"source\":"));
  // The excerpt is fenced with six backticks, one more than the longest run in the text, so it
  // cannot close its own fence. A relation list with no entries is still printed as [].
  EXPECT_NE(
      std::string::npos,
      result.out.find(
          "\n\n## Excerpt (quoted source text)\n\n``````\nx `````y\n``````\n\n## Relations\n\n```json\n[]\n```\n"));
  EXPECT_NE(std::string::npos, result.out.find("\n\n## Coverage\n\n```json\n{"));
}

// The checks run in a fixed order; each failure is a JSON error response, one
// stderr line and its exit status.
TEST_F(ContextCommandTest, ChecksInOrderWithMessagesAndStatuses) {
  struct Row {
    std::vector<std::string> args;
    int status;
    const char* code;
    std::string message;
  };
  // The rows pair an early failing check with a later one. For example, format 'JSON' is reported
  // before presentation 'Compact', and a cursor clash before the cursor's own contents. The 2/4
  // split separates argument errors from errors about the file itself. notes.txt is never written,
  // yet it is refused as unsupported rather than answered as missing.
  const std::vector<Row> rows{
      {{"a.md", "--format", "JSON", "--presentation", "Compact"},
       2,
       "invalid_arguments",
       "Unknown format 'JSON'. Valid values: json, md."},
      {{"a.md", "--presentation", "Compact"},
       2,
       "invalid_arguments",
       "Invalid context presentation. Use full or compact. / Presentación de contexto no válida. Usa full o compact."},
      {{"a.md", "--relations", "All"},
       2,
       "invalid_arguments",
       "Unknown --relations value. Valid values: none, outgoing, incoming, both."},
      {{"a.md", "--workspace", "/x", "--workspace-id", "y"},
       2,
       "invalid_arguments",
       "Select a workspace with either --workspace or --workspace-id, not both."},
      {{"a.md", "--relations", "none", "--relation-limit", "0"},
       2,
       "invalid_arguments",
       "Relation options require a relation mode."},
      {{"a.md", "--relation-limit", "0"},
       2,
       "invalid_arguments",
       "relation_limit must be between 0 and 1000, and positive when relations are requested"},
      {{"a.md", "--lines", "1001"}, 2, "invalid_arguments", "lines must be between 1 and 1000"},
      {{"a.md", "--max-input-bytes", "8388609"},
       2,
       "invalid_arguments",
       "max_input_bytes must be between 1 and 8388608"},
      {{"a.md", "--edge-type", "tag"}, 2, "invalid_arguments", "edge_types contains an unsupported relation type"},
      {{"a.md", "--text-cursor", "abc", "--start-line", "3"},
       2,
       "invalid_cursor",
       "text_cursor cannot be combined with explicit start_line or start_column"},
      {{"a.md", "--relations", "both", "--text-cursor", "abc", "--relations-cursor", "def"},
       2,
       "invalid_cursor",
       "text_cursor and relations_cursor cannot be used together"},
      {{"a.md", "--start-line", "0"},
       2,
       "invalid_range",
       "start_line must be at least 1 and start_column cannot be negative"},
      {{"a.md", "--start-line", "99"}, 2, "invalid_range", "start_line is beyond the source line count"},
      {{"a.md", "--text-cursor", "not-a-cursor"}, 2, "invalid_cursor", "cursor payload is malformed"},
      {{root}, 2, "invalid_arguments", "path must be a non-empty workspace-relative path"},
      {{dir.join("outside.md")}, 4, "outside_workspace", "The path is outside the selected workspace."},
      {{"notes.txt"}, 4, "unsupported_file", "The selected file is not a supported Markdown file."},
      {{"a.md", "--max-input-bytes", "10"}, 2, "input_limit", "The source exceeds max_input_bytes."},
  };
  // SCOPED_TRACE names the row in any failure message, since all rows share one loop.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    expectFailure(run(row.args), row.status, row.code, row.message);
  }
  // The limit named is the source's size, the least that lets the read go on.
  const CliResult limited = run({"a.md", "--max-input-bytes", "10"});
  // 71 is a.md's size in bytes, so a limit of exactly 71 is accepted.
  EXPECT_EQ(71.0, at(parsed(limited.out), {"error", "required_limits", "max_input_bytes"}).asDouble());
  EXPECT_EQ(0, run({"a.md", "--max-input-bytes", "71"}).exitCode);

  // A runner rooted at home with the cache enabled has no registered workspace, which gives exit
  // 3.
  expectFailure(runner(home, /*cache=*/true).run({"context", "a.md"}), 3, "workspace_not_resolved",
                "No registered workspace is selected.");
}

TEST_F(ContextCommandTest, AbsolutePathsInsideTheWorkspaceAreMadeRelative) {
  // An absolute path inside the workspace is accepted and reported relative to the workspace root.
  const CliResult result = run({dir.join("w/sub/c.md"), "--relations", "none"});
  ASSERT_EQ(0, result.exitCode) << result.err;
  EXPECT_EQ("sub/c.md", at(parsed(result.out), {"source", "path"}).asString());
  // A path that does not exist is not an error: it answers with status missing and exit 0. The
  // excerpt and relation total are null.
  const CliResult missing = run({"gone.md"});
  ASSERT_EQ(0, missing.exitCode) << missing.err;
  const JsonValue json = parsed(missing.out);
  EXPECT_EQ("missing", at(json, {"status"}).asString());
  EXPECT_TRUE(at(json, {"excerpt"}).isNull());
  EXPECT_TRUE(at(json, {"coverage", "total_relations"}).isNull());
}

// Every way out of the workspace is refused, and nothing hangs; a way
// through a link that stays inside leads to the linked file.
TEST_F(ContextCommandTest, EscapeAttemptsAreRefused) {
  // Sets up four ways around the workspace: a file link to outside.md, a directory link to the
  // parent folder, a directory link that stays inside (to sub), and a FIFO with a .md name.
  ASSERT_EQ(0, ::symlink(dir.join("outside.md").c_str(), dir.join("w/link.md").c_str()));
  ASSERT_EQ(0, ::symlink(dir.path().c_str(), dir.join("w/up").c_str()));
  ASSERT_EQ(0, ::symlink(dir.join("w/sub").c_str(), dir.join("w/alias").c_str()));
  ASSERT_EQ(0, ::mkfifo(dir.join("w/pipe.md").c_str(), 0600));
  // Paths that climb out with "..", directly or after a subfolder, are refused as arguments (2)
  // before any file is touched.
  expectFailure(run({"../outside.md"}), 2, "invalid_arguments", "path must be a non-empty workspace-relative path");
  expectFailure(run({"sub/../../outside.md"}), 2, "invalid_arguments",
                "path must be a non-empty workspace-relative path");
  // Links that resolve outside are refused with exit 4, whether the link is the file itself or a
  // directory on the path.
  expectFailure(run({"link.md"}), 4, "outside_workspace", "The path is outside the selected workspace.");
  expectFailure(run({"up/outside.md"}), 4, "outside_workspace", "The path is outside the selected workspace.");
  const CliResult through = run({"alias/c.md", "--relations", "none"});
  ASSERT_EQ(0, through.exitCode) << through.out;
  EXPECT_EQ("---\nparent: a.md\n---\nchild\n", at(parsed(through.out), {"excerpt", "text"}).asString());
  // Opening a FIFO for reading could block. The check on timedOut shows it is refused without
  // reading.
  const CliResult pipe = run({"pipe.md"});
  EXPECT_FALSE(pipe.timedOut);
  expectFailure(pipe, 4, "unsupported_file", "The selected file is not a supported Markdown file.");
  // A path that is not valid UTF-8 is refused as an argument.
  expectFailure(run({std::string("bad\xff.md")}), 2, "invalid_arguments",
                "path must be a non-empty workspace-relative path");
}

TEST_F(ContextCommandTest, ChangesBetweenPagesAreDetected) {
  // Takes the cursor of the first one-line page before the file is changed underneath it.
  const JsonValue first = parsed(run({"a.md", "--lines", "1", "--relations", "none"}).out);
  const JsonValue& next = *at(first, {"coverage", "text_next"}).find("argv");

  // Touched, edited or replaced: the cursor no longer fits the file.
  dir.writeFile("w/a.md", "---\ndue: 2026-01-05\n---\n# A changed\n");
  // The rewritten file no longer matches what the cursor recorded, so following it exits with 6.
  expectFailure(follow(next), 6, "source_changed", "The source changed while it was being read.");

  // Swapped for a link: refused as leaving the workspace.
  ASSERT_EQ(0, ::unlink(dir.join("w/a.md").c_str()));
  ASSERT_EQ(0, ::symlink(dir.join("outside.md").c_str(), dir.join("w/a.md").c_str()));
  // The workspace check still applies to a continuation: a link out is reported as
  // outside_workspace (4), not as source_changed.
  expectFailure(follow(next), 4, "outside_workspace", "The path is outside the selected workspace.");

  // Deleted: a continuation never answers "missing".
  ASSERT_EQ(0, ::unlink(dir.join("w/a.md").c_str()));
  // A deleted source gives exit 6 with its own message, where a fresh read of a missing file would
  // answer status missing.
  expectFailure(follow(next), 6, "source_changed", "The source is no longer available for this continuation.");
}

// A cursor's checksum is not a secret: one forged with a valid checksum must
// still be refused by the checks against the file itself.
TEST_F(ContextCommandTest, ForgedCursorsAreRefused) {
  const JsonValue first = parsed(run({"a.md", "--lines", "1", "--relations", "none"}).out);
  const std::string cursor = at(first, {"coverage", "text_next", "cursor"}).asString();
  // Rebuilds the cursor with a new payload offset and a fresh, matching checksum. It converts the
  // URL-safe base64 alphabet to the standard one, pads the text to a multiple of four, and decodes
  // the checksum-and-payload envelope. It then rewrites the offset, hashes the compact payload
  // text, re-encodes, and converts back to URL-safe form without padding.
  const auto forge = [&cursor](double offset) {
    std::string padded = cursor;
    for (char& c : padded) {
      c = c == '-' ? '+' : c == '_' ? '/' : c;
    }
    while (padded.size() % 4 != 0) {
      padded += '=';
    }
    JsonValue envelope = *platform::parseJson(*platform::base64Decode(padded));
    JsonValue payload = *envelope.find("payload");
    payload.set("offset", offset);
    const std::string payloadText = *platform::writeJson(payload, platform::kCompactJson);
    std::string token = platform::base64Encode("{\"checksum\":\"" + platform::sha256Hex(payloadText) +
                                               "\",\"payload\":" + payloadText + "}");
    for (char& c : token) {
      c = c == '+' ? '-' : c == '/' ? '_' : c;
    }
    while (!token.empty() && token.back() == '=') {
      token.pop_back();
    }
    return token;
  };
  // A forged offset past the file's length is caught as an invalid cursor (2).
  expectFailure(run({"a.md", "--lines", "1", "--text-cursor", forge(100000)}), 2, "invalid_cursor",
                "text offset exceeds the source length");
  // An offset of 7 lies inside the file but does not fit the rest of the cursor. It is caught
  // against the file as source_changed (6).
  expectFailure(run({"a.md", "--lines", "1", "--text-cursor", forge(7)}), 6, "source_changed",
                "The source changed while it was being read.");
  // The cursor is bound to its parameters, so the same token is refused for b.md.
  expectFailure(run({"b.md", "--lines", "1", "--text-cursor", cursor}), 2, "invalid_cursor",
                "cursor belongs to different context parameters");
  // Cutting seven characters off the token breaks its encoding, and it is reported as malformed.
  expectFailure(run({"a.md", "--lines", "1", "--text-cursor", cursor.substr(0, cursor.size() - 7)}), 2,
                "invalid_cursor", "cursor payload is malformed");
}

// A budget the answer names is the least that succeeds when retried (one
// less fails), and no answer exceeds the budget it was given.
TEST_F(ContextCommandTest, BudgetTooSmallNamesABudgetThatWorks) {
  // wide.md holds multi-byte characters, so its byte count differs from its character count. That
  // is why the size check below skips it.
  dir.writeFile("w/wide.md", "\u6F22\u5B57 e\u0301 \U0001F1EB\U0001F1F7 caf\u00E9\nsecond [[b]]\n");
  // The reads cover each relation mode, and each is crossed with four presentation and format
  // combinations.
  const std::vector<std::vector<std::string>> reads{
      {"a.md", "--relations", "both"},
      {"b.md", "--relations", "none"},
      {"wide.md", "--relations", "outgoing", "--lines", "1"},
      {"sub/c.md", "--relations", "incoming"},
  };
  for (const std::vector<std::string>& read : reads) {
    for (const std::vector<std::string>& presentation :
         {std::vector<std::string>{"--presentation", "full"}, std::vector<std::string>{"--presentation", "compact"},
          std::vector<std::string>{"--format", "md"},
          std::vector<std::string>{"--presentation", "compact", "--format", "md"}}) {
      std::vector<std::string> args = read;
      args.insert(args.end(), presentation.begin(), presentation.end());
      // A 50-character budget is too small for every one of these answers.
      args.insert(args.end(), {"--max-chars", "50"});
      SCOPED_TRACE(platform::joined(args, " "));
      const CliResult small = run(args);
      ASSERT_EQ(2, small.exitCode) << small.out;
      const JsonValue error = parsed(small.out);
      EXPECT_EQ("budget_too_small", at(error, {"error", "code"}).asString());
      // The required max_chars from the error is retried exactly. It must succeed, and one less
      // must fail, which shows the figure is the least that works.
      const int needed = static_cast<int>(at(error, {"error", "required_limits", "max_chars"}).asDouble());
      args.back() = std::to_string(needed);
      const CliResult retried = run(args);
      ASSERT_EQ(0, retried.exitCode) << retried.out;
      if (read[0] != "wide.md") {
        // ASCII: bytes are characters. The printed line feed is not measured
        // by the full presentation, and is by the compact one.
        EXPECT_LE(retried.out.size() - (presentation[1] == "compact" ? 0 : 1), static_cast<std::size_t>(needed));
      }
      args.back() = std::to_string(needed - 1);
      const CliResult below = run(args);
      EXPECT_EQ(2, below.exitCode) << below.out;
      if (below.exitCode == 2) {
        EXPECT_EQ("budget_too_small", at(parsed(below.out), {"error", "code"}).asString());
      }
    }
  }
}

// The parse cache is read and written by reads that scan the workspace, and
// never with the cache switched off.
// A wikilink leads to the name as written, not to what smart punctuation
// makes of its apostrophe or dashes, in both directions.
TEST_F(ContextCommandTest, LinkTargetsAreReadAsWritten) {
  // The name contains a straight apostrophe, and the second link below adds a double hyphen.
  dir.writeFile("w/Paleta d'ordres.md", "P\n");
  dir.writeFile("w/g.md", "[[Paleta d'ordres]] and [[Paleta d'ordres--nova]]\n");
  // The first pass runs without the parse cache, the second fills the cache, and the third reads
  // from it. All three must list the same relations.
  for (const bool cache : {false, true, true}) {
    SCOPED_TRACE(cache);
    const CliResult outgoing = run({"g.md", "--relations", "outgoing"}, cache);
    ASSERT_EQ(0, outgoing.exitCode) << outgoing.err;
    // The link with the double hyphen has no file and is reported as missing under its written
    // target. The other resolves to the file name with ".md" added.
    EXPECT_EQ(
        R"([{"direction":"outgoing","source":"g.md","status":"missing","target":"Paleta d'ordres--nova","type":"wikilink"},)"
        R"({"direction":"outgoing","source":"g.md","status":"resolved_markdown","target":"Paleta d'ordres.md","type":"wikilink"}])",
        *platform::writeJson(at(parsed(outgoing.out), {"relations"}), platform::kCompactJson));
    const CliResult incoming = run({"Paleta d'ordres.md", "--relations", "incoming"}, cache);
    ASSERT_EQ(0, incoming.exitCode) << incoming.err;
    EXPECT_EQ(
        R"([{"direction":"incoming","source":"g.md","status":"resolved_markdown","target":"Paleta d'ordres.md","type":"wikilink"}])",
        *platform::writeJson(at(parsed(incoming.out), {"relations"}), platform::kCompactJson));
  }
}

TEST_F(ContextCommandTest, ParseCacheFollowsTheSwitch) {
  const std::string cacheFolder = data + "/cli-cache";
  // --no-cache overrides a runner that has caching enabled, so no cache folder appears.
  ASSERT_EQ(0, run({"a.md", "--relations", "both", "--no-cache"}, true).exitCode);
  EXPECT_FALSE(platform::pathExists(cacheFolder));
  // A runner without caching does not create the folder either.
  ASSERT_EQ(0, run({"a.md", "--relations", "both"}, false).exitCode);
  EXPECT_FALSE(platform::pathExists(cacheFolder));
  // Only a cached runner creates cli-cache under the data directory. The second, warm read must
  // give the same relations as the cold one.
  const CliResult cold = run({"a.md", "--relations", "both"}, true);
  ASSERT_EQ(0, cold.exitCode) << cold.out;
  EXPECT_TRUE(platform::pathExists(cacheFolder));
  const CliResult warm = run({"a.md", "--relations", "both"}, true);
  ASSERT_EQ(0, warm.exitCode) << warm.out;
  EXPECT_EQ(at(parsed(cold.out), {"relations"}), at(parsed(warm.out), {"relations"}));
}

TEST_F(ContextCommandTest, OddSourcesAreAnsweredNotCrashed) {
  // Four sources: an empty file, one with a leading byte sequence and CR-LF and bare-CR line ends,
  // one with an invalid UTF-8 byte, and one that links to itself and to a missing name.
  dir.writeFile("w/empty.md", "");
  dir.writeFile("w/bom.md", "\xEF\xBB\xBFhi\r\nthere\rend");
  dir.writeFile("w/binary.md", "ok\xff\n");
  dir.writeFile("w/cycle.md", "[[cycle]] [self](cycle.md) [[nowhere]]\n");
  const JsonValue empty = parsed(run({"empty.md", "--relations", "both"}).out);
  EXPECT_EQ("empty", at(empty, {"status"}).asString());
  const JsonValue bom = parsed(run({"bom.md", "--lines", "1"}).out);
  // The first line keeps the file's leading bytes and its CR-LF ending unchanged.
  EXPECT_EQ("\xEF\xBB\xBFhi\r\n", at(bom, {"excerpt", "text"}).asString());
  const JsonValue binary = parsed(run({"binary.md"}).out);
  // The invalid UTF-8 byte makes the file unreadable, but the command still answers with a status
  // rather than failing.
  EXPECT_EQ("unreadable", at(binary, {"status"}).asString());
  const CliResult cycle = run({"cycle.md", "--relations", "both"});
  ASSERT_EQ(0, cycle.exitCode) << cycle.out;
  // The count is 3 even with both directions requested; the self-links do not send the read into a
  // loop.
  EXPECT_EQ(3u, at(parsed(cycle.out), {"relations"}).asArray().size());
  // The end of an unterminated last line is a final, empty answer.
  dir.writeFile("w/tail.md", "abc");
  // Column 3 is the end of "abc", which has no final line feed.
  const CliResult end = run({"tail.md", "--start-column", "3", "--relations", "none", "--presentation", "compact"});
  EXPECT_EQ(0, end.exitCode) << end.out;
}


TEST_F(ContextCommandTest, LinksInsideTheWorkspaceAreReadAsTheirFiles) {
  // in.md is a relative link to a.md inside the workspace, and dangling.md links to a name that
  // does not exist.
  ASSERT_EQ(0, ::symlink("a.md", dir.join("w/in.md").c_str()));
  ASSERT_EQ(0, ::symlink("gone.md", dir.join("w/dangling.md").c_str()));
  const CliResult in = run({"in.md", "--lines", "4", "--relations", "outgoing"});
  ASSERT_EQ(0, in.exitCode) << in.out;
  const JsonValue json = parsed(in.out);
  // The source path is reported under the link's own name, but the text is a.md's first four
  // lines.
  EXPECT_EQ("in.md", at(json, {"source", "path"}).asString());
  EXPECT_EQ("---\ndue: 2026-01-05\n---\n# A\n", at(json, {"excerpt", "text"}).asString());
  const CliResult dangling = run({"dangling.md"});
  ASSERT_EQ(0, dangling.exitCode) << dangling.out;
  EXPECT_EQ("missing", at(parsed(dangling.out), {"status"}).asString());

  // A relation reached through a link names the linked file.
  dir.writeFile("w/via.md", "[[in]]\n");
  const CliResult via = run({"via.md", "--relations", "outgoing"});
  ASSERT_EQ(0, via.exitCode) << via.out;
  // The wikilink [[in]] resolves through the link and names a.md as its target.
  EXPECT_EQ("a.md", at(parsed(via.out), {"relations"}).asArray().at(0).find("target")->asString());
}

// Pages of incoming relations, followed with a larger byte budget, deliver
// each relation once, in the order one page lists them.
TEST_F(ContextCommandTest, IncomingPagesDeliverEachRelationOnce) {
  // Three files in two folders each link to t.md. Each file's contents are 9 bytes.
  dir.writeFile("w/t.md", "target\n");
  for (const char* source : {"w/a/x.md", "w/a-b/y.md", "w/a-b/z.md"}) {
    dir.writeFile(source, "to [[t]]\n");
  }
  std::vector<std::string> delivered;
  // A scan budget of 19 bytes stops the first page early, so the incoming relations arrive over
  // more than one page.
  CliResult page = run({"t.md", "--relations", "incoming", "--max-scan-bytes", "19"});
  for (int pages = 0; pages < 10; ++pages) {
    ASSERT_EQ(0, page.exitCode) << page.out;
    const JsonValue json = parsed(page.out);
    for (const JsonValue& relation : at(json, {"relations"}).asArray()) {
      delivered.push_back(relation.find("source")->asString());
    }
    const JsonValue& next = at(json, {"coverage", "relations_next"});
    if (next.isNull()) {
      EXPECT_TRUE(at(json, {"coverage", "relations_complete"}).asBool());
      break;
    }
    std::vector<std::string> argv = words(*next.find("argv"));
    const auto limit = std::find(argv.begin(), argv.end(), "--max-scan-bytes");
    ASSERT_NE(limit, argv.end());
    *(limit + 1) = "100";
    // Drops the program name and "context", since run adds the subcommand back.
    argv.erase(argv.begin(), argv.begin() + 2);
    page = run(argv);
  }
  // The order is plain byte order: '-' sorts before '/', so "a-b/" paths come before "a/x.md".
  // Each source appears once across the pages.
  EXPECT_EQ((std::vector<std::string>{"a-b/y.md", "a-b/z.md", "a/x.md"}), delivered);
}

// The figure a stopped listing names is the least that lets the read go on.
TEST_F(ContextCommandTest, AListingFigureIsTheLeastThatWorks) {
  // Three non-Markdown files in a folder "0d" add to the listing that comes before a.md.
  for (const char* name : {"w/0d/1.txt", "w/0d/2.txt", "w/0d/3.txt"}) {
    dir.writeFile(name, "x\n");
  }
  // The root's four names and 0d's three come before a.md.
  const CliResult stopped = run({"a.md", "--relations", "incoming", "--max-scan-files", "2"});
  expectFailure(stopped, 2, "scan_budget_insufficient",
                "The workspace listing exceeded max_scan_files before any path could be scanned.");
  const JsonValue json = parsed(stopped.out);
  // The error names 7 and repeats the figure in its action text. 6 still fails and 7 succeeds.
  EXPECT_EQ(7.0, at(json, {"error", "required_limits", "max_scan_files"}).asDouble());
  EXPECT_EQ("Increase max_scan_files to at least 7, then retry without a cursor.",
            at(json, {"error", "action"}).asString());
  expectFailure(run({"a.md", "--relations", "incoming", "--max-scan-files", "6"}), 2, "scan_budget_insufficient",
                "The workspace listing exceeded max_scan_files before any path could be scanned.");
  EXPECT_EQ(0, run({"a.md", "--relations", "incoming", "--max-scan-files", "7"}).exitCode);
}

// A link leading outside leaves a scan incomplete; a page whose budget holds
// only some of its relations still answers, and continues.
TEST_F(ContextCommandTest, AScanPastALinkOutsideStillPages) {
  // leak.md points outside the workspace, so relations_complete stays false on every page.
  ASSERT_EQ(0, ::symlink(dir.join("outside.md").c_str(), dir.join("w/leak.md").c_str()));
  // The 60 notes each link to a.md. With b.md's markdown link and sub/c.md's parent field, that
  // gives 62 incoming relations.
  for (int note = 0; note < 60; ++note) {
    dir.writeFile("w/n" + std::to_string(note) + ".md", "[[a]]\n");
  }
  std::set<std::string> delivered;
  int relations = 0;
  // The budget holds a part of the 62 relations, with its continuation.
  CliResult page =
      run({"a.md", "--relations", "incoming", "--lines", "1", "--relation-limit", "100", "--max-chars", "15000"});
  // Pages are followed until relations_next is null, at most 20 of them.
  for (int pages = 0; pages < 20; ++pages) {
    ASSERT_EQ(0, page.exitCode) << page.out;
    const JsonValue json = parsed(page.out);
    EXPECT_FALSE(at(json, {"coverage", "relations_complete"}).asBool());
    for (const JsonValue& relation : at(json, {"relations"}).asArray()) {
      delivered.insert(relation.find("source")->asString() + " " + relation.find("type")->asString());
      ++relations;
    }
    const JsonValue& next = at(json, {"coverage", "relations_next"});
    if (next.isNull()) {
      break;
    }
    page = follow(*next.find("argv"));
  }
  // The 62 unique source-and-type pairs, and the 62 relations counted in all, show that the pages
  // neither repeated nor dropped a relation.
  EXPECT_EQ(62u, delivered.size());
  EXPECT_EQ(62, relations);
}

}  // namespace
}  // namespace nimbrook::cli
