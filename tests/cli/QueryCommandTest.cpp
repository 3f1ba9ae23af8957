// SPDX-License-Identifier: MIT
#include "platform/Json.hpp"
#include "support/CliFixture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <initializer_list>
#include <string>
#include <vector>

namespace nimbrook::cli {
namespace {

using testing::CliResult;
using testing::CliRunner;

// 2025-01-31T09:05:00Z and one day later.
constexpr time_t kOlder = 1738314300;
// One day, 86400 seconds, after kOlder, so "plans/q3.md" sorts first under the default
// newest-first order.
constexpr time_t kNewer = kOlder + 86400;

// Pads to the column width with spaces, or adds two spaces when the value already fills it. For
// example, padded("PATH", 52) is "PATH" followed by 48 spaces, and a 52-character value gets 2
// more.
std::string padded(std::string value, size_t width) {
  value.append(value.size() < width ? width - value.size() : 2, ' ');
  return value;
}

// A workspace of three notes (two with status done), a body-only note and a
// JSON file, registered as "Notes" in its own data folder.
class QueryCommandTest : public testing::CliFixture {
 protected:
  // The fixture's data is: priority 2 and 5 for the sort cases, and "owner: null" for the
  // empty-list case. "loose.md" has no frontmatter, an inline hashtag and an uppercase "CAFE".
  // "data.json" is searched only with --include-ext.
  void SetUp() override {
    CliFixture::SetUp();
    write("plans/q3.md",
          "---\ntitle: Q3 plan\nstatus: done\ntags: [work, plan]\npriority: 2\n---\n# Q3\nShip the café.\n", kNewer);
    write("alpha.md", "---\nstatus: done\npriority: 5\nowner: null\n---\nAlpha body\nsecond line\n", kOlder);
    write("beta.md", "---\ntitle: Beta\nstatus: doing\ntags: [work]\n---\nNothing here.\n", kOlder);
    write("loose.md", "Loose #inline note about the CAFE.\n", kOlder);
    write("data.json", "{\"note\": \"cafe in json\"}\n", kOlder);
  }

  // Prepends the subcommand, so cases list only the query's own options.
  CliResult query(std::vector<std::string> args, const std::string& cwd = "") const {
    args.insert(args.begin(), "query");
    return run(args, cwd);
  }

  // Builds the expected link from the raw root and relative path; the output is expected to
  // contain them unencoded.
  std::string link(const std::string& relative) const { return "nimbrook://open?root=" + root + "&path=" + relative; }
};

// The "generatedAt" value is the time of the run; everything else is fixed.
platform::JsonValue parsedWithoutGeneratedAt(const std::string& text) {
  // On a parse failure the failure is recorded and an empty JsonValue is returned, so the caller's
  // comparison fails rather than crashing.
  auto parsed = platform::parseJson(text);
  EXPECT_TRUE(parsed.hasValue()) << text;
  if (!parsed.hasValue()) {
    return {};
  }
  // The key must be present before it is erased, so a missing timestamp still fails the test.
  EXPECT_NE(parsed->find("generatedAt"), nullptr);
  parsed->erase("generatedAt");
  return std::move(parsed).value();
}

// The JSON writer escapes "/" as "\/", so expected strings built from paths need the same form.
// For example, "a/b" becomes "a\/b".
std::string escapedSlashes(const std::string& text) {
  std::string out;
  for (const char c : text) {
    out += c == '/' ? std::string("\\/") : std::string(1, c);
  }
  return out;
}

// The exact text pins the key order, the indentation, frontmatter values as string lists, and the
// absence of "title" for a note without one.
TEST_F(QueryCommandTest, JsonRowsCarryEveryFieldInSortedPrettyForm) {
  const CliResult result = query({"--where", "status = done", "--format", "json"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  ASSERT_FALSE(result.out.empty());
  // The output ends with a newline.
  EXPECT_EQ(result.out.back(), '\n');

  // Newest first (the default sort); a null value is an empty list; no
  // "view" key for an ad hoc query.
  const std::string expected = "{\n"
                               "  \"results\" : [\n"
                               "    {\n"
                               "      \"frontmatter\" : {\n"
                               "        \"priority\" : [\n          \"2\"\n        ],\n"
                               "        \"status\" : [\n          \"done\"\n        ],\n"
                               "        \"tags\" : [\n          \"work\",\n          \"plan\"\n        ],\n"
                               "        \"title\" : [\n          \"Q3 plan\"\n        ]\n"
                               "      },\n"
                               "      \"nimbrookLink\" : \"" +
                               escapedSlashes(link("plans/q3.md")) +
                               "\",\n"
                               "      \"path\" : \"plans\\/q3.md\",\n"
                               "      \"title\" : \"Q3 plan\",\n"
                               "      \"updatedAt\" : \"2025-02-01T09:05:00Z\"\n"
                               "    },\n"
                               "    {\n"
                               "      \"frontmatter\" : {\n"
                               "        \"owner\" : [],\n"
                               "        \"priority\" : [\n          \"5\"\n        ],\n"
                               "        \"status\" : [\n          \"done\"\n        ]\n"
                               "      },\n"
                               "      \"nimbrookLink\" : \"" +
                               escapedSlashes(link("alpha.md")) +
                               "\",\n"
                               "      \"path\" : \"alpha.md\",\n"
                               "      \"updatedAt\" : \"2025-01-31T09:05:00Z\"\n"
                               "    }\n"
                               "  ],\n"
                               "  \"schema\" : \"nimbrook.cli\\/v1\",\n"
                               "  \"truncated\" : false,\n"
                               "  \"workspace\" : {\n"
                               "    \"name\" : \"Notes\",\n"
                               "    \"root\" : \"" +
                               escapedSlashes(root) +
                               "\"\n"
                               "  }\n"
                               "}\n";
  // The two-space indent matches only the top-level key. Since keys are sorted, "generatedAt" is
  // the first line after the opening brace.
  const auto generatedAt = result.out.find("  \"generatedAt\" : \"");
  ASSERT_NE(generatedAt, std::string::npos);
  std::string withoutGeneratedAt = result.out;
  // Erases from the key through the end of its line, newline included. The length is the
  // end-of-line position plus one, minus the start.
  withoutGeneratedAt.erase(generatedAt, result.out.find('\n', generatedAt) + 1 - generatedAt);
  EXPECT_EQ(withoutGeneratedAt, expected);
}

TEST_F(QueryCommandTest, TablePathsAndMarkdownLayouts) {
  CliResult result = query({"--where", "status = done"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // The columns are 52 and 22 wide, then the title. "alpha.md" has no title, so its row ends right
  // after the padded timestamp. An empty line and the count follow the rows.
  EXPECT_EQ(result.out, padded("PATH", 52) + padded("UPDATED", 22) + "TITLE\n" + padded("plans/q3.md", 52) +
                            padded("2025-02-01T09:05:00Z", 22) + "Q3 plan\n" + padded("alpha.md", 52) +
                            padded("2025-01-31T09:05:00Z", 22) + "\n\n2 result(s)\n");

  result = query({"--where", "status = done", "--format", "paths"});
  EXPECT_EQ(result.out, "plans/q3.md\nalpha.md\n");

  // With --limit 1 only the newest row is shown, and the truncation note follows.
  result = query({"--where", "status = done", "--format", "md", "--limit", "1"});
  EXPECT_EQ(result.out,
            "- `plans/q3.md` — Q3 plan (priority: 2; status: done; tags: work, plan)\n\n_Truncated list._\n");
}

TEST_F(QueryCommandTest, LimitsCountAndSort) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // Sorting priority ascending puts 2, then 5, then the note with no priority last. --limit -1
  // shows every row, and --limit 0 prints only an empty line. --count ignores --limit, and in the
  // md and paths formats it prints a bare number.
  const Case cases[] = {
      {{"--where", "status is-not-empty", "--format", "paths", "--sort", "priority:asc"},
       "plans/q3.md\nalpha.md\nbeta.md\n"},
      {{"--where", "status is-not-empty", "--format", "paths", "--sort", "path"}, "alpha.md\nbeta.md\nplans/q3.md\n"},
      {{"--where", "status is-not-empty", "--format", "paths", "--limit", "-1", "--sort", "path:desc"},
       "plans/q3.md\nbeta.md\nalpha.md\n"},
      {{"--where", "status is-not-empty", "--format", "paths", "--limit", "0"}, "\n"},
      {{"--where", "status is-not-empty", "--count", "--limit", "1"}, "3\n"},
      {{"--where", "status is-not-empty", "--count", "--format", "md"}, "3\n"},
      {{"--where", "status is-not-empty", "--count", "--format", "paths", "--limit", "0"}, "3\n"},
      {{"--where", "status = dnoe", "--count"}, "0\n"},
  };
  for (const auto& c : cases) {
    const CliResult result = query(c.args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The last argument is printed to identify the failing case.
    EXPECT_EQ(result.out, c.out) << c.args.at(c.args.size() - 1);
  }

  const CliResult counted = query({"--where", "status = done", "--count", "--format", "json", "--limit", "1"});
  const auto json = parsedWithoutGeneratedAt(counted.out);
  // The count is 2 even with --limit 1, because counting ignores the limit.
  EXPECT_EQ(json.find("count")->asDouble(), 2);
  EXPECT_EQ(json.find("schema")->asString(), "nimbrook.cli/v1");
  EXPECT_EQ(json.find("workspace")->find("name")->asString(), "Notes");

  const CliResult limited = query({"--where", "status = done", "--format", "json", "--limit", "0"});
  const auto rows = parsedWithoutGeneratedAt(limited.out);
  EXPECT_TRUE(rows.find("results")->asArray().empty());
  // An empty result list cut by the limit still reports truncated as true.
  EXPECT_TRUE(rows.find("truncated")->asBool());
}

TEST_F(QueryCommandTest, GroupByInEveryFormat) {
  CliResult result = query({"--where", "status is-not-empty", "--group-by", "tags"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // Value counts for the tags column (width 32): "work" has 2 (the Q3 plan and beta), "plan" has
  // 1, and "alpha.md" has no tags, so it counts under "(missing)". The summary reports 3 documents
  // and 3 values.
  EXPECT_EQ(result.out, padded("VALUE", 32) + "COUNT\n" + padded("work", 32) + "2\n" + padded("plan", 32) + "1\n" +
                            padded("(missing)", 32) +
                            "1\n\ndocumentCount: 3  valueCount: 3 (a document counts once per value)\n");

  result = query({"--where", "status is-not-empty", "--group-by", "status", "--format", "md", "--limit", "1"});
  // With --limit 1 only the first value is listed, and the heading says the list is truncated.
  EXPECT_EQ(result.out, "**status** — 3 documents, 3 values (truncated)\n\n- done: 2\n");

  result = query({"--where", "status is-not-empty", "--group-by", "status", "--format", "paths"});
  // In the paths format only the values are printed, one per line.
  EXPECT_EQ(result.out, "done\ndoing\n");

  // Only "loose.md" and the Q3 plan mention cafe in any case or accent, so the hashtag report
  // covers 2 documents.
  result = query({"--body-contains", "cafe", "--group-by", "inline-hashtags", "--format", "json"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const auto json = parsedWithoutGeneratedAt(result.out);
  const auto* report = json.find("groupBy");
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->find("field")->asString(), "inline-hashtags");
  EXPECT_TRUE(report->find("multiValue")->asBool());
  EXPECT_EQ(report->find("documentCount")->asDouble(), 2);
}

TEST_F(QueryCommandTest, ProjectionAndLinks) {
  // Spaces around the names are trimmed and the repeated "status" gets a second column. In this
  // layout every column is 24 wide, and "alpha.md" has no tags, so its cell is 24 spaces.
  CliResult result = query({"--where", "status = done", "--fields", "status, tags,status", "--sort", "path"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, padded("PATH", 24) + padded("STATUS", 24) + padded("TAGS", 24) + "\n" + padded("alpha.md", 24) +
                            padded("done", 24) + std::string(24, ' ') + "\n" + padded("plans/q3.md", 24) +
                            padded("done", 24) + padded("work, plan", 24) + "\n\n2 result(s)\n");

  result = query({"--where", "status = done", "--fields", "status,tags,status", "--sort", "path", "--format", "md"});
  // In md output fields missing from a row are left out, while the repeated field appears twice.
  EXPECT_EQ(result.out, "- `alpha.md` (status: done; status: done)\n"
                        "- `plans/q3.md` (status: done; tags: work, plan; status: done)\n");

  // Only a frontmatter key: nothing else is filled.
  result = query({"--where", "status = done", "--fields", "status", "--format", "json", "--sort", "path"});
  auto json = parsedWithoutGeneratedAt(result.out);
  // Sorted by path, index 1 is "plans/q3.md". Its two keys are the path and the frontmatter, which
  // holds only "status".
  const auto& onlyStatus = json.find("results")->asArray().at(1);
  EXPECT_EQ(onlyStatus.asObject().size(), 2u) << result.out;
  EXPECT_EQ(onlyStatus.find("frontmatter")->asObject().size(), 1u);

  // Title and link, but --no-links wins; the frontmatter stays whole.
  result =
      query({"--where", "status = done", "--fields", "title,link", "--no-links", "--format", "json", "--sort", "path"});
  json = parsedWithoutGeneratedAt(result.out);
  const auto& titled = json.find("results")->asArray().at(1);
  EXPECT_EQ(titled.find("title")->asString(), "Q3 plan");
  EXPECT_EQ(titled.find("nimbrookLink"), nullptr);
  EXPECT_EQ(titled.find("updatedAt"), nullptr);
  // Selecting "title" does not narrow the frontmatter, which keeps all four keys of the Q3 plan;
  // "updatedAt" is not among the selected fields.
  EXPECT_EQ(titled.find("frontmatter")->asObject().size(), 4u);

  result = query({"--where", "status = done", "--no-links", "--format", "json"});
  EXPECT_EQ(result.out.find("nimbrookLink"), std::string::npos);
}

TEST_F(QueryCommandTest, BodySearchAndSnippets) {
  // By default phrase matching ignores case and accents, so "cafe" finds "CAFE" and "café"; with
  // --exact neither matches.
  CliResult result = query({"--body-contains", "cafe", "--format", "paths", "--sort", "path"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "loose.md\nplans/q3.md\n");

  result = query({"--body-contains", "cafe", "--exact", "--format", "paths"});
  EXPECT_EQ(result.out, "\n");

  // Extra files follow the evaluated (and sorted) documents.
  result = query({"--body-contains", "cafe", "--include-ext", "json", "--format", "paths", "--sort", "path"});
  EXPECT_EQ(result.out, "loose.md\nplans/q3.md\ndata.json\n");

  result = query({"--body-matches", "second", "--snippet", "1"});
  EXPECT_EQ(result.out, padded("PATH", 52) + padded("UPDATED", 22) + "TITLE\n" + padded("alpha.md", 52) +
                            padded("2025-01-31T09:05:00Z", 22) + "\n    6:  Alpha body\n    7:  second line\n" +
                            "    8:  \n\n1 result(s)\n");

  // With --any either condition is enough, so the pattern that matches nothing changes no row;
  // each snippet is the matching line on its own.
  result = query({"--body-contains", "cafe", "--any", "--body-matches", "nothing-like-this", "--snippet", "0",
                  "--format", "md", "--sort", "path"});
  EXPECT_EQ(result.out,
            "- `loose.md`\n  - `1`: Loose #inline note about the CAFE.\n"
            "- `plans/q3.md` — Q3 plan (priority: 2; status: done; tags: work, plan)\n  - `8`: Ship the café.\n");

  // With the snippet option every row has its matches, even an empty list.
  result =
      query({"--where", "status = done", "--body-matches", "A|S", "--exact", "--snippet", "0", "--format", "json"});
  const auto json = parsedWithoutGeneratedAt(result.out);
  for (const auto& row : json.find("results")->asArray()) {
    EXPECT_NE(row.find("matches"), nullptr);
  }
}

TEST_F(QueryCommandTest, CombinationFlagsApplyToRulesAndPhrases) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // Without a flag the rules combine as "all": only the Q3 plan is done and tagged work. With
  // --any "beta.md" joins through its tag.
  const std::vector<std::string> rules{"--where", "status = done", "--where", "tags includes work"};
  const std::vector<std::string> phrases{"--body-contains", "cafe", "--body-contains", "second"};
  const auto with = [](std::vector<std::string> args, std::initializer_list<std::string> more) {
    args.insert(args.end(), more);
    args.insert(args.end(), {"--format", "paths", "--sort", "path"});
    return args;
  };
  // No document holds both phrases, so combining them as "all" gives an empty list. In the last
  // case the phrases filter the documents the rules selected: beta passes on "^Nothing", the Q3
  // plan passes on "cafe", and "loose.md" matches no rule.
  const Case cases[] = {
      {with(rules, {}), "plans/q3.md\n"},
      {with(rules, {"--all"}), "plans/q3.md\n"},
      {with(rules, {"--any"}), "alpha.md\nbeta.md\nplans/q3.md\n"},
      {with(phrases, {}), "\n"},
      {with(phrases, {"--all"}), "\n"},
      // With no rule every document is a candidate, so --any joins the phrases.
      {with(phrases, {"--any"}), "alpha.md\nloose.md\nplans/q3.md\n"},
      {with(rules, {"--any", "--body-contains", "cafe", "--body-matches", "^Nothing"}), "beta.md\nplans/q3.md\n"},
  };
  for (const auto& c : cases) {
    const CliResult result = query(c.args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Five from the end is the last option before the appended format and sort options.
    EXPECT_EQ(result.out, c.out) << c.args.at(c.args.size() - 5);
  }
}

TEST_F(QueryCommandTest, FilesWithoutFrontmatterAndUnreadableBodies) {
  // Not UTF-8: the body filter drops it without a word.
  write("bad.md", "cafe \xff\xfe\n", kOlder);
  // The body filter drops the non-UTF-8 file without a word: the exit status is 0 and stderr stays
  // empty.
  CliResult result = query({"--body-contains", "cafe", "--format", "paths", "--sort", "path"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "loose.md\nplans/q3.md\n");

  // A note without frontmatter and an extra file: "frontmatter" is {} and
  // there is no title; the snippet option gives every row its matches.
  result = query(
      {"--body-contains", "cafe", "--include-ext", "json", "--sort", "path", "--snippet", "0", "--format", "json"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const auto json = parsedWithoutGeneratedAt(result.out);
  const auto& rows = json.find("results")->asArray();
  ASSERT_EQ(rows.size(), 3u) << result.out;
  // Sorted by path, rows 0 and 2 are "loose.md" and "data.json". Neither has frontmatter, yet both
  // keep "updatedAt" and have one match.
  for (const size_t at : {size_t{0}, size_t{2}}) {
    const auto& row = rows.at(at);
    EXPECT_TRUE(row.find("frontmatter")->asObject().empty()) << at;
    EXPECT_EQ(row.find("title"), nullptr) << at;
    EXPECT_NE(row.find("updatedAt"), nullptr) << at;
    EXPECT_EQ(row.find("matches")->asArray().size(), 1u) << at;
  }
  EXPECT_EQ(rows.at(0).find("nimbrookLink")->asString(), link("loose.md"));
  EXPECT_EQ(rows.at(2).find("path")->asString(), "data.json");
  EXPECT_EQ(rows.at(2).find("nimbrookLink")->asString(), link("data.json"));
  // The match text is the whole matching line without its newline.
  EXPECT_EQ(rows.at(2).find("matches")->asArray().at(0).find("text")->asString(), "{\"note\": \"cafe in json\"}");
}

// Files a query must neither read nor report: a name that is not UTF-8, a
// file over the size bound (sparse here), a link to a file outside. The
// answer is still valid JSON with the other files.
TEST_F(QueryCommandTest, HostileFilesAreLeftOutOfTheAnswer) {
  // One name is not valid UTF-8 and one folder name is not either; both hold notes that would
  // otherwise match "status = done".
  write("bad\xFF.md", "---\nstatus: done\n---\n", kOlder);
  write("caf\xE9/inner.md", "---\nstatus: done\n---\n", kOlder);
  write("big.md", "---\nstatus: done\n---\n", kOlder);
  const int descriptor = ::open((root + "/big.md").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  // Grows the file to one byte over 64 MiB without writing data, which makes it sparse.
  const int grown = ::ftruncate(descriptor, off_t{64} * 1024 * 1024 + 1);
  ::close(descriptor);
  ASSERT_EQ(grown, 0);
  const std::string secret = dir.writeFile("outside/secret.md", "---\nstatus: done\n---\n");
  // A link inside the workspace to a matching note outside it.
  ASSERT_EQ(::symlink(secret.c_str(), (root + "/out.md").c_str()), 0);

  const CliResult result = query({"--where", "status = done", "--sort", "path", "--format", "json"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const auto json = parsedWithoutGeneratedAt(result.out);
  std::vector<std::string> paths;
  for (const auto& row : json.find("results")->asArray()) {
    paths.push_back(row.find("path")->asString());
  }
  // Only the two ordinary done notes are reported, and nothing reaches stderr.
  EXPECT_EQ(paths, (std::vector<std::string>{"alpha.md", "plans/q3.md"}));
}

// The second run reads the parse cache the first one wrote; it answers the
// same and, like the first, says nothing on standard error (where a
// sanitizer build would report).
TEST_F(QueryCommandTest, CachedRunAnswersLikeTheFirst) {
  // This runner keeps the parse cache turned on for both runs.
  const CliRunner cli = runner("", /*cache=*/true);
  const std::vector<std::string> args = {"query", "--where", "status = done", "--format", "json"};
  const CliResult first = cli.run(args);
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(first.err, "");
  struct stat cacheFolder {};
  // The first run must have created the cache folder in the data folder, so the second run can
  // read from it.
  ASSERT_EQ(::stat((data + "/cli-cache").c_str(), &cacheFolder), 0);
  const CliResult second = cli.run(args);
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(second.err, "");
  // Apart from the timestamp, the cached answer must match the first one.
  EXPECT_EQ(parsedWithoutGeneratedAt(second.out), parsedWithoutGeneratedAt(first.out));
}

// A query that matches nothing still exits 0 and prints its usual empty output. A hint about near
// values goes to stderr.
TEST_F(QueryCommandTest, EmptyResultsHintAndFailOnEmpty) {
  struct Case {
    std::vector<std::string> args;
    std::string hint;
  };
  const Case cases[] = {
      {{"--where", "status = dnoe"},
       "Field 'status' exists but no document has value 'dnoe'. Run `nimbrook fields --explain status` to see "
       "its actual values."},
      {{"--where", "title = done"},
       "No document has title='done', but field 'status' has that value in 2 document(s). Did you mean "
       "status='done'?"},
      // In every output mode.
      {{"--where", "title = done", "--body-contains", "cafe", "--count"},
       "No document has title='done', but field 'status' has that value in 2 document(s). Did you mean "
       "status='done'?"},
      // Rules that match documents the body filter then drops have nothing to explain.
      {{"--where", "status = done", "--body-contains", "zzz-not-there"}, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--format", "paths"});
    const CliResult hinted = query(args);
    EXPECT_EQ(hinted.exitCode, 0);
    // Count mode prints "0", and every other mode prints an empty line.
    EXPECT_EQ(hinted.out, c.args.back() == "--count" ? "0\n" : "\n");
    EXPECT_EQ(hinted.err, c.hint.empty() ? "" : "nimbrook: " + c.hint + "\n");
  }

  CliResult result;

  // With --fail-on-empty the exit code is 8 and JSON output carries the "no_results" envelope.
  result = query({"--where", "status = dnoe", "--fail-on-empty", "--format", "json"});
  EXPECT_EQ(result.exitCode, 8);
  EXPECT_EQ(result.out, "{\n  \"error\" : {\n    \"code\" : \"no_results\",\n    \"message\" : \"Query matched no "
                        "documents.\"\n  },\n  \"schema\" : \"nimbrook.cli\\/v1\"\n}\n");
  // Finding the last "nimbrook: " line at a position above 0 proves the hint came before the final
  // error line.
  const auto lastLine = result.err.rfind("nimbrook: ");
  EXPECT_GT(lastLine, 0u) << "the hint comes first: " << result.err;
  EXPECT_EQ(result.err.substr(lastLine), "nimbrook: Query matched no documents.\n");

  // The empty check comes before every output mode.
  for (const auto& mode : std::vector<std::vector<std::string>>{{"--count"}, {"--group-by", "status"}}) {
    std::vector<std::string> args{"--where", "status = dnoe", "--fail-on-empty"};
    args.insert(args.end(), mode.begin(), mode.end());
    // Count and group-by modes print nothing on stdout when the empty check fails.
    result = query(args);
    EXPECT_EQ(result.exitCode, 8) << mode.front();
    EXPECT_EQ(result.out, "") << mode.front();
  }

  // Body phrases alone give no hint.
  result = query({"--body-contains", "zzz-not-there", "--fail-on-empty"});
  EXPECT_EQ(result.exitCode, 8);
  EXPECT_EQ(result.err, "nimbrook: Query matched no documents.\n");
}

// Every case runs from outside any workspace, so each refusal must come before the workspace is
// read, and only the last case reaches the exit 3 context failure. The second half of the table
// shows the earlier check winning. For example, group-by with count and fields reports count and
// fields. The --fields option counts as given even with an empty value.
TEST_F(QueryCommandTest, RefusalsComeInOrderBeforeTheWorkspaceIsRead) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  };
  const Case cases[] = {
      {{"--any", "--all", "--count", "--fields", "x"}, 2, "Pass either --any or --all, not both."},
      {{"--count", "--fields", ""}, 2, "--count and --fields are mutually exclusive."},
      {{"--count", "--snippet", "1"}, 2, "--count and --snippet are mutually exclusive."},
      {{"--group-by", "status", "--fields", "x"}, 2, "--group-by and --fields are mutually exclusive."},
      {{"--group-by", "status", "--snippet", "1"}, 2, "--group-by and --snippet are mutually exclusive."},
      {{"--group-by", "status", "--count"}, 2, "--group-by and --count are mutually exclusive."},
      {{}, 2, "query needs at least one --where rule, --body-contains phrase, or --body-matches pattern."},
      {{"--where", "status = done", "--snippet", "2"}, 2, "--snippet requires --body-contains or --body-matches."},
      {{"--body-contains", "x", "--snippet", "-1"}, 2, "--snippet must be zero or greater."},
      {{"--where", "status = done", "--include-ext", "json"},
       2,
       "--include-ext files carry no frontmatter, so they cannot be combined with --where."},
      {{"--where", "status = done", "--format", "JSON"},
       2,
       "Unknown format 'JSON'. Valid formats: table, paths, json, md."},
      // Each refusal alone, and the earlier check winning over a later one.
      {{"--any", "--all"}, 2, "Pass either --any or --all, not both."},
      {{"--group-by", "status", "--count", "--fields", "x"}, 2, "--count and --fields are mutually exclusive."},
      {{"--count", "--snippet", "-1", "--body-contains", "x"}, 2, "--count and --snippet are mutually exclusive."},
      {{"--include-ext", "json"},
       2,
       "query needs at least one --where rule, --body-contains phrase, or --body-matches pattern."},
      {{"--where", "status = done", "--snippet", "-1"}, 2, "--snippet requires --body-contains or --body-matches."},
      {{"--where", "status = done", "--include-ext", "json", "--body-contains", "x", "--snippet", "-1"},
       2,
       "--snippet must be zero or greater."},
      {{"--where", "status = done", "--include-ext", "json", "--format", "yaml"},
       2,
       "--include-ext files carry no frontmatter, so they cannot be combined with --where."},
      {{"--where", "status = done"},
       3,
       "The current directory is not inside a registered Nimbrook workspace. Run `nimbrook workspaces` to list "
       "them, or pass --workspace <path>."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    testing::expectError(query(c.args, home), c.exitCode, c.message);  // outside the workspace
  }

  // Under --format json a refusal is also the error envelope on standard output.
  const CliResult json = query({"--any", "--all", "--format", "json"}, home);
  EXPECT_EQ(json.exitCode, 2);
  EXPECT_EQ(json.out,
            "{\n  \"error\" : {\n    \"code\" : \"usage_error\",\n    \"message\" : \"Pass either --any or --all, "
            "not both.\"\n  },\n  \"schema\" : \"nimbrook.cli\\/v1\"\n}\n");
}

TEST_F(QueryCommandTest, FieldErrorsNameNearFields) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  };
  // Unknown field names exit 4 with a list of known fields that includes "status"; a rule with no
  // operator or value exits 2.
  const Case cases[] = {
      {{"--where", "status = done", "--group-by", "stats"},
       4,
       "Unknown field 'stats' for --group-by. Known fields include: "},
      {{"--where", "status = done", "--fields", "Status"},
       4,
       "Unknown field 'Status' in --fields. Known fields include: "},
      {{"--where", "staus = done"}, 4, "Unknown field 'staus' in this workspace. Known fields include: "},
      {{"--where", "status"}, 2, "Invalid --where rule 'status'."},
  };
  for (const auto& c : cases) {
    const CliResult result = query(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    // The message must start at position 0 of stderr, right after the program prefix.
    EXPECT_EQ(result.err.find("nimbrook: " + c.message), 0u) << result.err;
    EXPECT_NE(result.err.find("status"), std::string::npos) << result.err;
  }

  const CliResult json = query({"--where", "status = done", "--group-by", "stats", "--format", "json"});
  const auto envelope = platform::parseJson(json.out);
  ASSERT_TRUE(envelope.hasValue()) << json.out;
  // A field error gets the "not_found_or_invalid" code in the JSON envelope.
  EXPECT_EQ(envelope->find("error")->find("code")->asString(), "not_found_or_invalid");
}

TEST_F(QueryCommandTest, ParserRefusesNonIntegerLimitsAndSecondValues) {
  for (const auto& option : {"--limit", "--snippet"}) {
    // A value that is not an integer is refused by the parser with exit 64 and empty stdout.
    const CliResult result = query({"--body-contains", "x", option, "two"});
    EXPECT_EQ(result.exitCode, 64) << option;
    EXPECT_EQ(result.out, "");
  }
  // A repeatable option takes one value per occurrence.
  const CliResult stray = query({"--where", "status = done", "stray"});
  // A bare word after an option's single value is a stray argument, which the parser refuses.
  EXPECT_EQ(stray.exitCode, 64);
  // The two --where rules combine as "all", so only the Q3 plan is done and tagged plan.
  const CliResult repeated = query({"--where", "status = done", "--where", "tags includes plan", "--format", "paths"});
  EXPECT_EQ(repeated.out, "plans/q3.md\n");
}

}  // namespace
}  // namespace nimbrook::cli
