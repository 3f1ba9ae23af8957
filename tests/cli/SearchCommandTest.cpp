// SPDX-License-Identifier: MIT
#include "platform/Digest.hpp"
#include "platform/FileWrites.hpp"
#include "platform/Json.hpp"
#include "platform/Unicode.hpp"
#include "platform/Walk.hpp"
#include "support/CliFixture.hpp"
#include "support/ReadFile.hpp"
#include "support/ScopeManifestFixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace nimbrook::cli {
namespace {

using platform::JsonValue;
using testing::CliResult;

// Expected workspace id. It is checked at position 3 of the read_more argv and used in the
// hand-built manifests.
const std::string kWorkspaceID = "00000000-0000-4000-8000-000000000001";

class SearchCommandTest : public testing::CliFixture {
 protected:
  // The workspace root is the w folder; later tests read root + "/notes/garden.md". garden.md has
  // status open and headings Garden and Pests, kitchen.md has no front matter, and other.md has
  // status done and no tomato. So "tomatoes" matches two of the three files.
  void SetUp() override {
    CliFixture::SetUp();
    dir.writeFile("w/notes/garden.md",
                  "---\nstatus: open\n---\n# Garden\n\nTomatoes need sun and water.\n\n## Pests\n\nAphids eat tomato "
                  "leaves; ladybirds eat aphids.\n");
    dir.writeFile("w/notes/kitchen.md", "# Kitchen\n\nRoast the tomatoes with garlic.\n");
    dir.writeFile("w/other.md", "---\nstatus: done\n---\nNothing about vegetables here.\n");
  }

  // Hides the fixture's run so that every call in this file is a search. The cache is off unless a
  // test passes true, so only those tests touch the cache folder.
  CliResult run(std::vector<std::string> args, bool cache = false) const {
    args.insert(args.begin(), "search");
    return CliFixture::run(args, "", cache);
  }

  static JsonValue json(const CliResult& result) {
    platform::Result<JsonValue> parsed = platform::parseJson(result.out);
    EXPECT_TRUE(parsed.hasValue()) << result.out;
    return parsed ? *parsed : JsonValue();
  }

  static std::string errorCode(const CliResult& result) {
    const JsonValue value = json(result);
    const JsonValue* error = value.find("error");
    return error != nullptr && error->find("code") != nullptr ? error->find("code")->asString() : "";
  }

  // Gives the first entry of the cache folder, or an empty string when the folder is missing or
  // empty. The tests assume it holds a single file.
  std::string cacheFile() const {
    const std::string folder = data + "/cli-search-cache";
    const auto entries = platform::readDirectory(folder);
    return entries && !entries->empty() ? folder + "/" + entries->front().name : "";
  }
};

TEST_F(SearchCommandTest, RanksPassagesAndCitesThem) {
  const CliResult result = run({"tomatoes"});
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(result.err, "");
  const JsonValue document = json(result);
  const auto& results = document.find("results")->asArray();
  ASSERT_EQ(results.size(), 2U);
  // Both hits score the same, so the order comes from the paths, and notes/garden.md sorts before
  // notes/kitchen.md.
  EXPECT_EQ(results[0].find("source")->find("path")->asString(), "notes/garden.md");
  // Equal scores: the path decides.
  EXPECT_EQ(results[0].find("score")->asDouble(), results[1].find("score")->asDouble());
  EXPECT_EQ(results[0].find("heading_path")->asArray().size(), 1U);
  EXPECT_EQ(results[0].find("excerpt")->find("start_line")->asDouble(), 4);
  const auto& argv = results[0].find("read_more")->find("argv")->asArray();
  // read_more carries a 14-item argv, with the workspace id at index 3 and the file path last.
  ASSERT_EQ(argv.size(), 14U);
  EXPECT_EQ(argv[3].asString(), kWorkspaceID);
  EXPECT_EQ(argv[13].asString(), "notes/garden.md");
  // other.md has no hit but was still read, so files_read is 3.
  EXPECT_EQ(document.find("coverage")->find("files_read")->asDouble(), 3);
  EXPECT_EQ(result.out.back(), '\n');
  // Slashes in the JSON are written unescaped.
  EXPECT_EQ(result.out.find("\\/"), std::string::npos);
}

TEST_F(SearchCommandTest, FoldersWhereRulesAndCompactPresentation) {
  // A trailing slash on --folder and an excluded folder that does not exist are both accepted.
  const CliResult folder = run({"tomato", "--folder", "notes/", "--exclude-folder", "nothing"});
  ASSERT_EQ(folder.exitCode, 0) << folder.out;
  EXPECT_EQ(json(folder).find("scope")->find("metadata_scope")->asString(), "physical_corpus");
  const CliResult where = run({"tomato", "--where", "status = open"});
  ASSERT_EQ(where.exitCode, 0) << where.out;
  // Only garden.md has status open, so the where rule keeps one file.
  EXPECT_EQ(json(where).find("results")->asArray().size(), 1U);
  const CliResult compact = run({"tomato", "--presentation", "compact", "--format", "md", "--limit", "1"});
  ASSERT_EQ(compact.exitCode, 0) << compact.out;
  // rfind at position 0 tests for a prefix: the compact Markdown starts with its title, then a
  // JSON block whose first key is algorithm.
  EXPECT_EQ(compact.out.rfind("# Nimbrook search\n\n## Query and corpus\n\n```json\n{\"algorithm\"", 0), 0U);
  EXPECT_NE(compact.out.find("#### Preview"), std::string::npos);
}

TEST_F(SearchCommandTest, WordsOnTheClosingLineOfAnHtmlBlockAreFound) {
  dir.writeFile("w/html.md", "<!-- abcx -->\n\n<script>\nlet a;\nrrrz</script>\n");
  // Each word appears only in html.md: one on the comment line, the other on the line that closes
  // the script block.
  for (const std::string word : {"abcx", "rrrz"}) {
    const CliResult result = run({word});
    ASSERT_EQ(result.exitCode, 0) << result.out;
    const JsonValue document = json(result);
    const auto& results = document.find("results")->asArray();
    ASSERT_EQ(results.size(), 1U) << word;
    EXPECT_EQ(results[0].find("source")->find("path")->asString(), "html.md");
  }
}

TEST_F(SearchCommandTest, AFileTooLargeToHoldWholeIsSearchedLikeAnyOther) {
  // Above a mebibyte a file is read a window at a time, never held whole; a
  // where rule (here one every file meets) makes the search read it whole,
  // its metadata being parsed. Both give one answer, cold and warm, and a
  // change is seen.
  std::string big = "# Big\n\n";
  // Each paragraph is about 40 bytes, so 30000 of them come to roughly 1.2 MB, above the mebibyte
  // asserted below.
  for (int i = 0; i < 30000; ++i) {
    big += "Paragraph " + std::to_string(i) + " about soil and compost.\n\n";
  }
  // The rare word sits at the very end, under a second-level heading, so its heading path holds
  // Big and Far down.
  big += "## Far down\n\nThe rare zebracorn lives here.\n";
  ASSERT_GT(big.size(), std::size_t{1} << 20);
  dir.writeFile("w/big.md", big);
  // Every run adds --max-input-bytes 4000000 so the 1.2 MB file is within the input limit. The
  // lambda gives the results array, or a default value when there is none.
  const auto results = [&](std::vector<std::string> args, bool cache) {
    for (const std::string limit : {"--max-input-bytes", "4000000"}) {
      args.push_back(limit);
    }
    const CliResult result = run(args, cache);
    EXPECT_EQ(result.exitCode, 0) << result.out;
    JsonValue document = json(result);
    return document.find("results") != nullptr ? *document.find("results") : JsonValue();
  };
  const JsonValue stepped = results({"zebracorn"}, true);
  ASSERT_EQ(stepped.asArray().size(), 1U);
  EXPECT_EQ(stepped.asArray()[0].find("excerpt")->find("text")->asString(),
            "## Far down\n\nThe rare zebracorn lives here.");
  EXPECT_EQ(stepped.asArray()[0].find("heading_path")->asArray().size(), 2U);
  // The where rule forces a whole read with no cache, and it must match the windowed answer.
  EXPECT_EQ(results({"zebracorn", "--where", "path contains .md"}, false), stepped);
  EXPECT_EQ(results({"zebracorn"}, true), stepped);
  EXPECT_NE(testing::readFile(cacheFile())->find("big.md"), std::string::npos);
  // "compost" is in every paragraph, so this compares a top-3 ranking between the windowed read
  // and the whole read.
  EXPECT_EQ(results({"compost", "--limit", "3", "--max-per-file", "3"}, true),
            results({"compost", "--limit", "3", "--max-per-file", "3", "--where", "path contains .md"}, false));

  dir.writeFile("w/big.md", big + "\nA unicornfish swims by.\n");
  // The first cached run sees the change and updates the record; the second reads the updated
  // record. Both must find the new word.
  EXPECT_EQ(results({"unicornfish"}, true).asArray().size(), 1U);
  EXPECT_EQ(results({"unicornfish"}, true).asArray().size(), 1U);

  // The trailing 0xFF byte is not UTF-8, so the file is left out as unreadable.
  dir.writeFile("w/big.md", big + "\xFF\n");
  const CliResult notText = run({"zebracorn", "--max-input-bytes", "4000000"}, true);
  ASSERT_EQ(notText.exitCode, 0) << notText.out;
  const JsonValue coverage = *json(notText).find("coverage");
  EXPECT_EQ(coverage.find("excluded_by_reason")->find("unreadable")->asDouble(), 1.0);
  // At least big.size() + 2 bytes were counted, so the file was read through its last two bytes
  // before it was excluded.
  EXPECT_GE(coverage.find("bytes_read")->asDouble(), static_cast<double>(big.size() + 2));
}

TEST_F(SearchCommandTest, AMarkdownFileOverTheParseBoundIsLeftOutUnread) {
  // Over 64 MiB a Markdown file is not parsed, whatever the input limit: it
  // is left out as unreadable without a byte read (the file is sparse).
  const std::string path = dir.writeFile("w/huge.md", "");
  // Truncating an empty file makes a sparse file one byte over 64 MiB.
  ASSERT_EQ(::truncate(path.c_str(), (off_t{64} << 20) + 1), 0);
  // Both limits are raised well above the file size, so only the parse bound can exclude it.
  const CliResult result = run({"tomatoes", "--max-input-bytes", "100000000", "--max-scan-bytes", "200000000"});
  ASSERT_EQ(result.exitCode, 0) << result.out;
  const JsonValue coverage = *json(result).find("coverage");
  EXPECT_EQ(coverage.find("excluded_by_reason")->find("unreadable")->asDouble(), 1.0);
  // Only the three fixture files count as read, and their few hundred bytes stay under 1000.
  EXPECT_EQ(coverage.find("files_read")->asDouble(), 3.0);
  EXPECT_LT(coverage.find("bytes_read")->asDouble(), 1000.0);
}

TEST_F(SearchCommandTest, ChecksRunInOrderWithTheirEnvelopes) {
  // Each row gives the arguments and the exact stdout: a one-line envelope with its keys sorted
  // and a final line feed. --format is case-sensitive, so JSON is refused. A query of only
  // punctuation has no terms.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"x", "--format", "JSON"},
       "{\"error\":{\"action\":\"Choose --format json or --format md / Elige --format json o --format md.\",\"code\":"
       "\"usage_error\",\"message\":\"Unknown format 'JSON'. Valid values: json, md. / Formato desconocido 'JSON'. "
       "Valores v\u00E1lidos: json, md.\"},\"schema\":\"nimbrook.cli/v1\"}\n"},
      {{"x", "--presentation", "short", "--format", "md"},
       "{\"error\":{\"action\":\"Choose --presentation full or --presentation compact / Elige --presentation full o "
       "--presentation compact.\",\"code\":\"usage_error\",\"message\":\"Unknown presentation. Use full or compact. / "
       "Presentaci\u00F3n desconocida. Usa full o compact.\"},\"schema\":\"nimbrook.cli/v1\"}\n"},
      {{"...", "--variant", "real words"},
       "{\"error\":{\"action\":\"Review the search options and retry / Revisa las opciones de b\u00FAsqueda e "
       "int\u00E9ntalo de nuevo.\",\"code\":\"usage_error\",\"message\":\"Search query has no searchable terms / La "
       "b\u00FAsqueda no contiene t\u00E9rminos buscables.\"},\"schema\":\"nimbrook.cli/v1\"}\n"},
      // An argument that is not UTF-8 is shown with a replacement character:
      // the envelope stays valid JSON.
      {{"x", "--format", "\xFF"},
       "{\"error\":{\"action\":\"Choose --format json or --format md / Elige --format json o --format md.\",\"code\":"
       "\"usage_error\",\"message\":\"Unknown format '\uFFFD'. Valid values: json, md. / Formato desconocido "
       "'\uFFFD'. Valores v\u00E1lidos: json, md.\"},\"schema\":\"nimbrook.cli/v1\"}\n"},
  };
  // Every refusal exits 2 with an empty stderr.
  for (const auto& [args, expected] : cases) {
    const CliResult result = run(args);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");
  }
  // --limit accepts 1 to 50 and --max-chars at most 100000. A folder above the root is refused,
  // and --workspace cannot be combined with --workspace-id.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"x", "--limit", "0"},
                                             {"x", "--limit", "51"},
                                             {"x", "--max-chars", "100001"},
                                             {"x", "--folder", "../up"},
                                             {"x", "--workspace", "/w", "--workspace-id", "id"}}) {
    const CliResult result = run(args);
    EXPECT_EQ(result.exitCode, 2) << args[1];
    EXPECT_EQ(errorCode(result), "usage_error") << args[1];
  }
  EXPECT_EQ(run({"x", "--max-chars", "100000"}).exitCode, 0);
  EXPECT_EQ(run({"x", "--exclude-folder", "."}).exitCode, 2);
  // A non-numeric limit fails with exit 64 before any range check.
  EXPECT_EQ(run({"x", "--limit", "ten"}).exitCode, 64);
}

TEST_F(SearchCommandTest, NoWorkspaceHasItsOwnMessage) {
  // Run from the home folder, the search finds no workspace and gets its own message with exit 3.
  const CliResult result = runner(home, /*cache=*/true).run({"search", "tomato"});
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_NE(result.out.find("No registered workspace is selected"), std::string::npos) << result.out;
}

TEST_F(SearchCommandTest, BudgetTooSmallNamesABudgetThatWorks) {
  for (const std::string presentation : {"full", "compact"}) {
    // 50 characters cannot hold a result in either presentation.
    const CliResult small = run({"tomato", "--max-chars", "50", "--presentation", presentation});
    ASSERT_EQ(small.exitCode, 2) << small.out;
    EXPECT_EQ(errorCode(small), "budget_too_small");
    const std::string action = json(small).find("error")->find("action")->asString();
    const std::string prefix = "Raise --max-chars to at least ";
    ASSERT_EQ(action.rfind(prefix, 0), 0U) << action;
    // The number runs from the end of the prefix to the next space.
    const std::string required = action.substr(prefix.size(), action.find(' ', prefix.size()) - prefix.size());
    const CliResult retried = run({"tomato", "--max-chars", required, "--presentation", presentation});
    ASSERT_EQ(retried.exitCode, 0) << retried.out;
    EXPECT_EQ(json(retried).find("results")->asArray().size(), 1U);
    // The retried answer is exactly the named number of Unicode scalars long. So the action names
    // the smallest budget that fits, not just one that works.
    EXPECT_EQ(std::to_string(platform::scalarCount(retried.out)), required);
  }
}

TEST_F(SearchCommandTest, TheCacheIsReusedUpdatedAndIgnoredWhenDamaged) {
  const CliResult cold = run({"tomatoes"}, true);
  ASSERT_EQ(cold.exitCode, 0) << cold.out;
  const std::string file = cacheFile();
  ASSERT_FALSE(file.empty());
  const std::string firstBytes = *testing::readFile(file);
  // The cache file starts with an 8-byte tag.
  EXPECT_EQ(firstBytes.substr(0, 8), "NBSEARCH");
  const CliResult warm = run({"tomatoes"}, true);
  EXPECT_EQ(*json(warm).find("results"), *json(cold).find("results"));
  // kitchen.md no longer mentions tomatoes, so a cached run must see the edit and keep only
  // garden.md.
  dir.writeFile("w/notes/kitchen.md", "# Kitchen\n\nNo more of that vegetable.\n");
  const CliResult changed = run({"tomatoes"}, true);
  EXPECT_EQ(json(changed).find("results")->asArray().size(), 1U);
  // Damaged, truncated, linked or replaced by a FIFO: ignored, and the search still answers.
  std::string damaged = *testing::readFile(file);
  // Flips bit 0x20 of the middle byte; a later write cuts the file to its first 100 bytes.
  damaged[damaged.size() / 2] ^= 0x20;
  ASSERT_TRUE(platform::writeFileAtomically(file, damaged));
  EXPECT_EQ(run({"tomato"}, true).exitCode, 0);
  ASSERT_TRUE(platform::writeFileAtomically(file, damaged.substr(0, 100)));
  EXPECT_EQ(run({"tomato"}, true).exitCode, 0);
  ASSERT_TRUE(platform::removeFile(file));
  // A FIFO with no writer stands where the cache file was. A false timedOut shows the run finished
  // without blocking on it.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  const CliResult fifo = run({"tomato"}, true);
  EXPECT_EQ(fifo.exitCode, 0);
  EXPECT_FALSE(fifo.timedOut);
}

TEST_F(SearchCommandTest, FilesLeftUnreadByTheBudgetsKeepTheirRecordsAndGoneFilesLoseThem) {
  ASSERT_EQ(run({"tomatoes"}, true).exitCode, 0);
  const std::string file = cacheFile();
  ASSERT_NE(testing::readFile(file)->find("other.md"), std::string::npos);
  // Only the first file fits the byte budget; the other two stay cached.
  const std::string budget = std::to_string(testing::readFile(root + "/notes/garden.md")->size());
  const CliResult limited = run({"tomatoes", "--max-scan-bytes", budget}, true);
  ASSERT_EQ(limited.exitCode, 0) << limited.out;
  EXPECT_EQ(json(limited).find("coverage")->find("files_read")->asDouble(), 1.0);
  for (const char* path : {"notes/garden.md", "notes/kitchen.md", "other.md"}) {
    EXPECT_NE(testing::readFile(file)->find(path), std::string::npos) << path;
  }
  ASSERT_TRUE(platform::removeFile(root + "/other.md"));
  ASSERT_EQ(run({"tomatoes"}, true).exitCode, 0);
  // A full run drops the record of a deleted file.
  EXPECT_EQ(testing::readFile(file)->find("other.md"), std::string::npos);
}

TEST_F(SearchCommandTest, AnUnchangedRunWritesNothingAndAScopedOneKeepsTheRecordsOutsideIt) {
  ASSERT_EQ(run({"tomatoes"}, true).exitCode, 0);
  const std::string file = cacheFile();
  // Pairs the inode with the modification time in nanoseconds. Replacing or rewriting the cache
  // file changes the pair.
  const auto identity = [&] {
    struct stat status {};
    EXPECT_EQ(::stat(file.c_str(), &status), 0);
    return std::pair(status.st_ino, status.st_mtim.tv_nsec + status.st_mtim.tv_sec * 1000000000LL);
  };
  const auto written = identity();
  const std::string bytes = *testing::readFile(file);
  // Nothing changed, with or without a folder: the file is not replaced.
  ASSERT_EQ(run({"tomatoes"}, true).exitCode, 0);
  ASSERT_EQ(run({"tomatoes", "--folder", "notes"}, true).exitCode, 0);
  EXPECT_EQ(identity(), written);
  // A change seen by a run over one folder updates that record and keeps
  // the one outside the folder.
  dir.writeFile("w/notes/kitchen.md", "# Kitchen\n\nNo more of that vegetable.\n");
  ASSERT_EQ(run({"tomatoes", "--folder", "notes"}, true).exitCode, 0);
  const std::string updated = *testing::readFile(file);
  EXPECT_NE(updated, bytes);
  EXPECT_NE(updated.find("other.md"), std::string::npos);
  // The cache holds the new content's SHA-256, so the kitchen record was updated while other.md's
  // record, outside the folder, stayed.
  EXPECT_NE(updated.find(platform::sha256Hex("# Kitchen\n\nNo more of that vegetable.\n")), std::string::npos);
  // A whole run then finds every record current and writes nothing again.
  const auto rewritten = identity();
  ASSERT_EQ(run({"tomatoes"}, true).exitCode, 0);
  EXPECT_EQ(identity(), rewritten);
}

TEST_F(SearchCommandTest, ABudgetThatCannotBindGivesTheSameSearchAsOneCheckedFileByFile) {
  // With room for 256 files at the input limit the files are read without
  // waiting for the budgets; with room for 255 they are settled first. The
  // budgets never bind here, so both give one document (the echoed limits
  // and the observation times aside), exclusions for the input limit too.
  const auto document = [&](const std::string& maxInput, int64_t files) {
    // The scan budget is the input limit times the file count: 80 × 256 = 20480 against 80 × 255 =
    // 20400.
    const std::string maxScan = std::to_string(std::stoll(maxInput) * files);
    const CliResult result = run({"tomatoes", "--max-input-bytes", maxInput, "--max-scan-bytes", maxScan}, true);
    EXPECT_EQ(result.exitCode, 0) << result.out;
    JsonValue value = json(result);
    // Echoed limits and observation times differ between runs, so they are removed before
    // comparing.
    value.find("coverage")->erase("limits");
    value.find("corpus")->erase("observed_from");
    value.find("corpus")->erase("observed_to");
    return value;
  };
  for (const std::string maxInput : {"100000", "80", "60"}) {
    const JsonValue settledFirst = document(maxInput, 255);
    const JsonValue readAtOnce = document(maxInput, 256);
    EXPECT_EQ(readAtOnce, settledFirst) << maxInput;
    EXPECT_EQ(readAtOnce, document(maxInput, 255)) << maxInput << ", with the cache written";
  }
  // At 80 bytes only garden.md is over the input limit, at well over 80 bytes; kitchen.md has 43
  // and other.md 52.
  EXPECT_EQ(document("80", 256).find("coverage")->find("excluded_by_reason")->find("input_limit")->asDouble(), 1.0);
}

TEST_F(SearchCommandTest, AScopeFileNarrowsTheSearchAndAChangedSourceIsRefused) {
  const JsonValue manifest = testing::oneFileManifest(root, "notes/kitchen.md", kWorkspaceID);
  // The hand-built manifest names only notes/kitchen.md.
  const std::string scopeFile = dir.writeFile("scope.json", *platform::writeJson(manifest, platform::kCompactJson));
  const CliResult scoped = run({"tomatoes", "--scope-file", scopeFile});
  ASSERT_EQ(scoped.exitCode, 0) << scoped.out;
  const JsonValue document = json(scoped);
  ASSERT_EQ(document.find("results")->asArray().size(), 1U);
  EXPECT_EQ(document.find("scope")->find("selection_id")->asString(), manifest.find("id")->asString());
  // A scope file cannot be combined with --folder.
  EXPECT_EQ(errorCode(run({"tomato", "--scope-file", scopeFile, "--folder", "notes"})), "usage_error");
  dir.writeFile("w/notes/kitchen.md", "# Kitchen\n\nRoast the tomatoes with lots of garlic.\n");
  const CliResult changed = run({"tomato", "--scope-file", scopeFile});
  // A changed source exits 4, while a malformed manifest exits 2 below.
  EXPECT_EQ(changed.exitCode, 4);
  EXPECT_EQ(errorCode(changed), "scope_changed");
  // A manifest with only its schema is refused as invalid_scope.
  ASSERT_TRUE(platform::writeFileAtomically(scopeFile, "{\"schema\":\"nimbrook.scope/v1\"}"));
  const CliResult invalid = run({"tomato", "--scope-file", scopeFile});
  EXPECT_EQ(invalid.exitCode, 2);
  EXPECT_EQ(errorCode(invalid), "invalid_scope");
}

TEST_F(SearchCommandTest, AWhereFieldNoReadFileHasIsBlamedOnTheScanOnlyWhenTheScanStopped) {
  // With every file read, a field no file has is the grammar's own error;
  // when the limits left files unread, one of them may have had it, and the
  // message says which corpus the scan could not cover.
  const std::string complete =
      "The scan limit prevented --where from being resolved against the complete workspace / El l\u00EDmite de "
      "exploraci\u00F3n impidi\u00F3 resolver --where en todo el espacio de trabajo. Increase --max-scan-files or "
      "narrow the scope.";
  const std::string physical =
      "The scan limit prevented --where from being resolved against the physical corpus / El l\u00EDmite de "
      "exploraci\u00F3n impidi\u00F3 resolver --where en el corpus f\u00EDsico. Increase --max-scan-files or narrow "
      "--folder.";
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string code;
    // Grammar errors are compared by prefix, usage errors in full.
    std::string message;  // the whole message, or its start for the grammar's
  };
  const Case cases[] = {
      {{"--where", "nosuch = x"}, 4, "not_found_or_invalid", "Unknown field 'nosuch'"},
      {{"--where", "nosuch = x", "--max-scan-bytes", "60"}, 2, "usage_error", complete},
      // Only the two files the budget left unread have a status.
      {{"--where", "status = open", "--max-scan-bytes", "60"}, 2, "usage_error", complete},
      {{"--where", "nosuch = x", "--max-scan-files", "2"}, 2, "usage_error", complete},
      {{"--where", "nosuch = x", "--folder", "notes", "--max-scan-bytes", "60"}, 2, "usage_error", physical},
      {{"--where", "nosuch = x", "--exclude-folder", "zz", "--max-scan-files", "1"}, 2, "usage_error", physical},
      {{"--where", "nosuch = x", "--folder", "notes"}, 4, "not_found_or_invalid", "Unknown field 'nosuch'"},
      // A field some read file has is resolved, whatever was left unread.
      {{"--where", "status = open", "--max-scan-bytes", "130"}, 0, "", ""},
  };
  // Each case puts "tomato" in front of its arguments. The label joins the arguments for failure
  // messages, and a case expecting exit 0 checks only the code.
  for (const Case& test : cases) {
    std::vector<std::string> args = {"tomato"};
    args.insert(args.end(), test.args.begin(), test.args.end());
    const CliResult result = run(args);
    std::string label;
    for (const std::string& arg : test.args) {
      label += arg + " ";
    }
    EXPECT_EQ(result.exitCode, test.exitCode) << label << result.out;
    if (test.exitCode == 0) {
      continue;
    }
    EXPECT_EQ(errorCode(result), test.code) << label;
    const std::string message = json(result).find("error")->find("message")->asString();
    // Every failing case must start with the expected text. Usage errors are then compared whole.
    EXPECT_EQ(message.substr(0, test.message.size()), test.message) << label;
    if (test.code == "usage_error") {
      EXPECT_EQ(message, test.message) << label;
    }
  }
}

TEST_F(SearchCommandTest, ASelectionThatCannotBeReadWholeIsUnverified) {
  // A scope of all three files; with no limits it verifies.
  const JsonValue manifest =
      testing::filesManifest(root, {"notes/garden.md", "notes/kitchen.md", "other.md"}, kWorkspaceID);
  const std::string scopeFile = dir.writeFile("scope.json", *platform::writeJson(manifest, platform::kCompactJson));
  ASSERT_EQ(run({"tomato", "--scope-file", scopeFile}).exitCode, 0);
  // Two of the three sources taken, or one of them left out by a read limit:
  // the search cannot vouch for the selection.
  const std::vector<std::vector<std::string>> limits = {
      {"--max-scan-files", "2"}, {"--max-input-bytes", "60"}, {"--max-scan-bytes", "100"}};
  for (const std::vector<std::string>& limit : limits) {
    const CliResult result = run({"tomato", "--scope-file", scopeFile, limit[0], limit[1]});
    EXPECT_EQ(result.exitCode, 2) << limit[0] << result.out;
    EXPECT_EQ(errorCode(result), "scope_unverified") << limit[0];
    EXPECT_EQ(json(result).find("error")->find("message")->asString(),
              "The full selection could not be verified; narrow it or raise read limits / No se pudo verificar "
              "toda la selecci\u00F3n; ac\u00F3tala o aumenta los l\u00EDmites de lectura.")
        << limit[0];
  }
}

}  // namespace
}  // namespace nimbrook::cli
