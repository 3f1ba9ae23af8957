// SPDX-License-Identifier: MIT
#include "TestFixture.hpp"
#include "mcp/ToolHandlers.hpp"
#include "mcp/Tools.hpp"
#include "platform/Digest.hpp"
#include "platform/FileStatus.hpp"
#include "platform/Walk.hpp"
#include "scope/ScopeManifest.hpp"
#include "search/Cache.hpp"
#include "search/Payload.hpp"
#include "search/WarmCache.hpp"
#include "support/FileChanges.hpp"
#include "support/ReadFile.hpp"
#include "support/ScopeManifestFixture.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace nimbrook::mcp::testing {
namespace {

using platform::JsonValue;

// Checks that the search tool answers with the same document as the search command, and that a
// search cache kept between calls stays in step with its file on disk. It also checks the answer
// or refusal that each kind of argument, scope, environment switch and engine failure produces.
// The fixture helpers work as follows. failed returns the error of a failing call, and callWith
// sends one tools/call request through a fresh resolver and server whose environment adds extra
// variables. cacheFolder names the on-disk cache folder, and looseManifest builds a one-file
// manifest of loose.md for the workspace's resolved id. Answers are compared through withoutTimes,
// which blanks the corpus observation times that differ from run to run.
class SearchToolTest : public WorkspaceTest {
 protected:
  /// The `error` member of a failed search call.
  JsonValue failed(const std::string& arguments) { return error(call("nimbrook_search", arguments)); }

  /// A search through a server whose process environment adds `extra`.
  JsonValue callWith(const state::ProcessEnvironment& extra, const std::string& arguments) {
    state::ProcessEnvironment env = environment();
    env.insert(extra.begin(), extra.end());
    // A fresh resolver and server per call keep this search apart from the fixture's own server
    // and whatever it has loaded.
    WorkspaceResolver resolver(std::nullopt, env, root, home);
    Server server(resolver);
    RpcRequest request{"2.0", JsonValue(1), "tools/call",
                       parsed(R"({"name": "nimbrook_search", "arguments": )" + arguments + "}")};
    // Only the result member is read, so the call is expected to come back as a result and not as
    // a protocol error.
    return *server.handle(request)->result;
  }

  std::string cacheFolder() const { return data + "/cli-search-cache"; }

  /// A verified manifest of the one file loose.md.
  JsonValue looseManifest() const {
    // The id comes from a resolver built like the tools' own, so the manifest names the same
    // workspace they resolve.
    const std::string workspaceID =
        WorkspaceResolver(std::nullopt, environment(), root, home).launchContext().resolvedWorkspace->id.rawValue;
    return nimbrook::testing::oneFileManifest(root, "loose.md", workspaceID);
  }
};

// The observation times differ between two runs; everything else must not.
JsonValue withoutTimes(JsonValue document) {
  // A document with no corpus member is returned unchanged.
  JsonValue* corpus = document.find("corpus");
  if (corpus != nullptr) {
    corpus->set("observed_from", "");
    corpus->set("observed_to", "");
  }
  return document;
}

TEST_F(SearchToolTest, AnswersTheCommandsDocumentInBothPresentations) {
  for (const std::string presentation : {"full", "compact"}) {
    const JsonValue result = call("nimbrook_search", R"({"query": "cafe", "presentation": ")" + presentation + "\"}");
    ASSERT_EQ(*result.find("isError"), JsonValue(false)) << text(result);
    const JsonValue answer = parsed(text(result));
    EXPECT_EQ(*result.find("structuredContent"), answer);
    EXPECT_EQ(*answer.find("operation"), JsonValue("search"));
    // The command runs with NIMBROOK_NO_CACHE set to 1, so it reads the notes with no search
    // cache.
    const auto command = cli().setEnv("NIMBROOK_NO_CACHE", "1").run({"search", "cafe", "--presentation", presentation});
    ASSERT_EQ(command.exitCode, 0) << command.out;
    EXPECT_EQ(withoutTimes(answer), withoutTimes(parsed(command.out))) << presentation;
  }
  const JsonValue full = payload("nimbrook_search", R"({"query": "cafe", "limit": 5})");
  std::vector<std::string> paths;
  for (const JsonValue& result : full.find("results")->asArray()) {
    paths.push_back(result.find("source")->find("path")->asString());
  }
  // Result order is not compared. The paths are sorted first, so the check covers only which notes
  // match cafe.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"loose.md", "plans/q3.md"}));
}

/// Keeps loaded search caches between searches, as `nimbrook mcp` does,
/// for as long as it lives.
class KeepLoadedSearchCaches {
 public:
  KeepLoadedSearchCaches() { search::WarmCache::keep(true); }
  ~KeepLoadedSearchCaches() { search::WarmCache::keep(false); }
  // Copying is deleted so that no second guard's destructor can switch keeping off while the first
  // guard still lives.
  KeepLoadedSearchCaches(const KeepLoadedSearchCaches&) = delete;
  KeepLoadedSearchCaches& operator=(const KeepLoadedSearchCaches&) = delete;
};

// A server keeps the search cache it loaded for its next search. Whatever
// changes between two searches, in the notes or in the cache file itself,
// the next search answers what the command answers and leaves the cache
// file as a fresh load would have: a record for every note as it now is,
// and, for a search that finds everything as the previous one left it,
// nothing written at all.
TEST_F(SearchToolTest, AKeptSearchCacheNeverOutlivesItsFile) {
  // The guard keeps loaded caches alive for the whole test, so each search after the first may
  // reuse what the previous one loaded.
  const KeepLoadedSearchCaches keep;
  const std::string cacheFile = search::Cache::cacheURL(root, data);
  const auto search = [&] { return payload("nimbrook_search", R"({"query": "cafe", "limit": 50})"); };
  // stampOf records the cache file's inode, modification time and change time without following
  // links, or an empty list when the file is missing. An unchanged stamp means the file was not
  // rewritten.
  const auto stampOf = [&] {
    const auto status = platform::statNoFollow(cacheFile);
    return status ? std::vector<int64_t>{static_cast<int64_t>(status->inode), status->modificationTimeNanoseconds,
                                         status->changeTimeNanoseconds}
                  : std::vector<int64_t>{};
  };
  // notes lists every note the cache should hold. Its digests are filled in after each change from
  // the files' current bytes.
  std::map<std::string, std::string> notes = {{"alpha.md", ""}, {"beta.md", ""}, {"loose.md", ""}, {"plans/q3.md", ""}};
  // Each change disturbs either the notes or the cache file, and the changes build on one another
  // in order. The in-place damage case puts the file's times back, so the damage cannot be noticed
  // from times alone.
  const struct {
    std::string name;
    std::function<void()> change;
  } changes[] = {
      {"a note edited", [&] { write("loose.md", "Loose note about the CAFE and its cafe terrace.\n", kNewer); }},
      {"a note added",
       [&] {
         write("later.md", "Cafe hours.\n", kOlder);
         // A new note must also show up in the expected cache contents.
         notes["later.md"] = "";
       }},
      {"the cache file removed", [&] { ASSERT_EQ(::unlink(cacheFile.c_str()), 0); }},
      {"the cache file damaged in place, its times put back",
       [&] { nimbrook::testing::overwriteLastByteKeepingTimes(cacheFile, 'x'); }},
      {"the cache file cut short in place",
       [&] {
         const auto status = platform::statNoFollow(cacheFile);
         ASSERT_TRUE(status.hasValue());
         // Cutting the file to half its current size leaves a partial cache file in place.
         ASSERT_EQ(::truncate(cacheFile.c_str(), static_cast<off_t>(status->size / 2)), 0);
       }},
      {"the cache file replaced by one without records",
       [&] { search::Cache::save(cacheFile, root, nullptr, [](const search::Cache::File&) { return true; }, {}); }},
  };
  (void)search();
  (void)search();
  // Two searches before the loop first create the cache and then run against it as a kept cache.
  // Each change then applies on top of what the previous round left.
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    change();
    // This search may use the kept cache while the command uses none, so equal answers show the
    // kept state was not stale.
    const JsonValue answer = search();
    const auto command =
        cli().setEnv("NIMBROOK_NO_CACHE", "1").run({"search", "cafe", "--limit", "50", "--format", "json"});
    ASSERT_EQ(command.exitCode, 0) << command.out;
    EXPECT_EQ(withoutTimes(answer), withoutTimes(parsed(command.out)));

    // After the search, the file on disk must load and hold one record per note, keyed by path,
    // whose digest is the SHA-256 of that note's current bytes.
    const std::optional<search::Cache> written = search::Cache::load(cacheFile, root);
    ASSERT_TRUE(written.has_value());
    std::map<std::string, std::string> cached;
    for (const search::Cache::File& record : written->files()) {
      cached[std::string(record.path)] = std::string(record.digest);
    }
    for (auto& [path, digest] : notes) {
      // Digests are worked out again each round, because the edit case changes loose.md and the
      // added note joins the map.
      digest = platform::sha256Hex(*nimbrook::testing::readFile(root + "/" + path));
    }
    EXPECT_EQ(cached, notes);

    // A second search with nothing changed must give the same answer and leave the inode and both
    // times untouched, so it wrote nothing.
    const std::vector<int64_t> stamp = stampOf();
    EXPECT_EQ(withoutTimes(search()), withoutTimes(answer));
    EXPECT_EQ(stampOf(), stamp) << "a search that found everything as it was left wrote its cache";
  }
}

TEST_F(SearchToolTest, RefusesBadArgumentsInOrderWithTheirMessages) {
  // Each case holds several faults or one, and the message shows which is reported first. format
  // is named though zeta also appears, a query with no searchable terms fails even with variants,
  // and scope_id beside a null selection still fails as both.
  const struct {
    std::string arguments;
    std::string message;
    std::string code;
  } cases[] = {
      {R"({"query": "cafe", "format": "md", "zeta": 1})",
       "Unknown search argument 'format' / Argumento de b\u00FAsqueda desconocido 'format'.", "usage_error"},
      {R"({"query": "?!", "variants": ["cafe"]})",
       "Search query has no searchable terms / La b\u00FAsqueda no contiene t\u00E9rminos buscables.", "usage_error"},
      {R"({"query": "cafe", "presentation": "brief"})",
       "Use full or compact presentation / Usa la presentaci\u00F3n full o compact.", "usage_error"},
      {R"({"query": "cafe", "limit": 0})", "--limit must be between 1 and 50 / --limit debe estar entre 1 y 50.",
       "usage_error"},
      {R"({"query": "cafe", "limit": 51})", "--limit must be between 1 and 50 / --limit debe estar entre 1 y 50.",
       "usage_error"},
      {R"({"query": "cafe", "max_per_file": 6})",
       "--max-per-file must be between 1 and 5 / --max-per-file debe estar entre 1 y 5.", "usage_error"},
      {R"({"query": "cafe", "max_chars": 100001})",
       "--max-chars must be between 1 and 100000 / --max-chars debe estar entre 1 y 100000.", "usage_error"},
      {R"({"query": "cafe", "max_scan_bytes": 0})",
       "Search scan limits must be positive / Los l\u00EDmites de b\u00FAsqueda deben ser positivos.", "usage_error"},
      {R"({"query": "cafe", "folder": "/"})",
       "Use workspace-relative folders / Usa carpetas relativas al espacio de trabajo.", "usage_error"},
      {R"({"query": "cafe", "folder": "../up"})",
       "Use workspace-relative folders / Usa carpetas relativas al espacio de trabajo.", "usage_error"},
      {R"({"query": "cafe", "scope_id": "x", "selection": null})",
       "Use scope_id or selection, not both / Usa scope_id o selection, no ambos.", "usage_error"},
      {R"({"query": "cafe", "selection": "manifest"})",
       "Invalid selection manifest; create a fresh scope / Selecci\u00F3n inv\u00E1lida; genera un alcance nuevo.",
       "invalid_scope"},
      {R"({"query": "cafe", "scope_id": "sha256:unknown"})", "", "scope_unavailable"},
  };
  for (const auto& test : cases) {
    const JsonValue failure = failed(test.arguments);
    // An empty expected message means only the code and the presence of an exit code are checked,
    // as for the unknown scope_id.
    if (!test.message.empty()) {
      EXPECT_EQ(*failure.find("message"), JsonValue(test.message)) << test.arguments;
    }
    EXPECT_EQ(*failure.find("code"), JsonValue(test.code)) << test.arguments;
    EXPECT_NE(failure.find("exitCode"), nullptr) << test.arguments;
  }
  // This builds 33 excluded folders, f0 to f32, and the refusal is checked only by its exit code
  // of 2.
  std::string many = R"({"query": "cafe", "exclude_folders": [)";
  for (int index = 0; index < 33; ++index) {
    many += (index == 0 ? "\"f" : ", \"f") + std::to_string(index) + "\"";
  }
  EXPECT_EQ(*failed(many + "]}").find("exitCode"), JsonValue(2));
}

TEST_F(SearchToolTest, NormalisesFoldersAndTakesScanLimitsAsGiven) {
  EXPECT_EQ(
      *payload("nimbrook_search", R"({"query": "cafe", "limit": 50})").find("coverage")->find("limits")->find("limit"),
      JsonValue(50));
  // The trailing slash on folder is dropped in the reported scope, and only plans/q3.md matches
  // inside plans. A folder of "." covers the whole workspace and finds both matching notes.
  const JsonValue folder = payload("nimbrook_search", R"({"query": "cafe", "folder": "plans/"})");
  EXPECT_EQ(*folder.find("scope")->find("folder"), JsonValue("plans"));
  ASSERT_EQ(folder.find("results")->asArray().size(), 1U);
  EXPECT_EQ(payload("nimbrook_search", R"({"query": "cafe", "folder": "."})").find("results")->asArray().size(), 2U);
  // Excluded folders are normalised the same way, with duplicates merged and the list reported
  // sorted. Excluding plans leaves the single match in loose.md.
  const JsonValue excluded =
      payload("nimbrook_search", R"({"query": "cafe", "exclude_folders": ["plans/", "plans", "b"]})");
  EXPECT_EQ(*excluded.find("scope")->find("exclude_folders"), parsed(R"(["b", "plans"])"));
  EXPECT_EQ(excluded.find("results")->asArray().size(), 1U);

  // Large scan limits are the caller's to choose, as they are on the command
  // line: the answer names them as given.
  const std::string large =
      R"("max_scan_files": 1000000, "max_scan_bytes": 9000000000000, "max_input_bytes": 9000000000)";
  const JsonValue raised = payload("nimbrook_search", R"({"query": "cafe", )" + large + "}");
  // The echoed limits are the scan limits as given plus the defaults for the rest: limit 5,
  // max_chars 12000 and max_per_file 1.
  EXPECT_EQ(*raised.find("coverage")->find("limits"),
            parsed(R"({"limit": 5, "max_chars": 12000, "max_input_bytes": 9000000000, "max_per_file": 1,
                       "max_scan_bytes": 9000000000000, "max_scan_files": 1000000})"));
  // Raised limits still let the scan run to its end.
  EXPECT_EQ(*raised.find("coverage")->find("scan_complete"), JsonValue(true));
  const auto command = cli()
                           .setEnv("NIMBROOK_NO_CACHE", "1")
                           .run({"search", "cafe", "--max-scan-files", "1000000", "--max-scan-bytes", "9000000000000",
                                 "--max-input-bytes", "9000000000"});
  ASSERT_EQ(command.exitCode, 0) << command.out;
  EXPECT_EQ(*raised.find("coverage")->find("limits"), *parsed(command.out).find("coverage")->find("limits"));
}

TEST_F(SearchToolTest, TheEnvironmentSwitchTurnsTheCacheOffOnlyWhenItIsOne) {
  EXPECT_EQ(*callWith({{"NIMBROOK_NO_CACHE", "1"}}, R"({"query": "cafe"})").find("isError"), JsonValue(false));
  // The check passes when the cache folder is missing or empty.
  EXPECT_FALSE(platform::readDirectory(cacheFolder()).hasValue() && !platform::readDirectory(cacheFolder())->empty());
  // A no_cache argument of false does not turn the cache back on when the environment switch is 1.
  EXPECT_EQ(*callWith({{"NIMBROOK_NO_CACHE", "1"}}, R"({"query": "cafe", "no_cache": false})").find("isError"),
            JsonValue(false));
  EXPECT_FALSE(platform::readDirectory(cacheFolder()).hasValue() && !platform::readDirectory(cacheFolder())->empty());
  // Any other value, even true, leaves the cache on, and the folder then holds exactly one entry.
  EXPECT_EQ(*callWith({{"NIMBROOK_NO_CACHE", "true"}}, R"({"query": "cafe"})").find("isError"), JsonValue(false));
  ASSERT_TRUE(platform::readDirectory(cacheFolder()).hasValue());
  EXPECT_EQ(platform::readDirectory(cacheFolder())->size(), 1U);
}

TEST_F(SearchToolTest, ScopesByIdOrInlineManifestButNotBoth) {
  const JsonValue manifest = looseManifest();
  const std::string manifestText = *platform::writeJson(manifest, platform::kCompactJson);
  // The inline manifest is the compact JSON text of the one-file manifest. The reported scope
  // carries that manifest's id, and only loose.md is searched.
  const JsonValue inlined = payload("nimbrook_search", R"({"query": "cafe", "selection": )" + manifestText + "}");
  ASSERT_EQ(inlined.find("results")->asArray().size(), 1U);
  EXPECT_EQ(*inlined.find("scope")->find("selection_id"), *manifest.find("id"));

  state::ProcessEnvironment env = environment();
  WorkspaceResolver resolver(std::nullopt, env, root, home);
  // Searching by id needs the manifest stored first. It is stored in a separate resolver, and
  // Tools::search is called with that resolver directly, without a server.
  resolver.selections().store(scope::ScopeManifest::decodeValidated(manifestText));
  const std::string byID = R"({"query": "cafe", "scope_id": ")" + manifest.find("id")->asString() + "\"}";
  const JsonValue scoped = Tools::search(parsed(byID), resolver);
  // Scoping by stored id and by inline manifest give the same answer apart from times.
  EXPECT_EQ(withoutTimes(scoped), withoutTimes(inlined));

  // A source that changed after capture is refused with the scope's code.
  write("loose.md", "Loose note about the CAFE, edited.\n", kNewer);
  // loose.md was edited after the manifest captured it, so the scoped search must throw a
  // CommandError with semantic code scope_changed instead of searching the new text.
  try {
    Tools::search(parsed(byID), resolver);
    ADD_FAILURE() << "a changed scope source was searched";
  } catch (const state::CommandError& error) {
    EXPECT_EQ(error.semanticCode, std::optional<std::string>("scope_changed"));
  }
}

TEST_F(SearchToolTest, EngineFailuresBecomeTheirOwnResults) {
  // searchFailure turns an engine failure into a tool result with isError true and the message in
  // both the text content and structuredContent. For budget_too_small it adds an action and
  // required_limits naming the minimum max_chars given to the failure, here 5231.
  const JsonValue budget = Tools::searchFailure(search::Failure::budgetTooSmall(5231));
  EXPECT_EQ(budget, parsed(R"({
    "content": [{"type": "text",
                 "text": "The search response does not fit the body budget / La respuesta de b\u00fasqueda no cabe en el presupuesto."}],
    "isError": true,
    "structuredContent": {"schema": "nimbrook.mcp/v1", "error": {
      "message": "The search response does not fit the body budget / La respuesta de b\u00fasqueda no cabe en el presupuesto.",
      "code": "budget_too_small", "exitCode": 2,
      "action": "Set max_chars to at least 5231 / Aumenta max_chars a 5231 como m\u00ednimo.",
      "required_limits": {"max_chars": 5231}}}})"));
  const JsonValue changed = Tools::searchFailure(search::Failure::sourceChanged());
  // source_changed exits with 4 and carries an action but no required_limits.
  EXPECT_EQ(
      *changed.find("structuredContent")->find("error"),
      parsed(R"({"message": "A search result changed before emission / Un resultado cambi\u00f3 antes de mostrarse.",
                       "code": "source_changed", "exitCode": 4,
                       "action": "Run search again / Ejecuta la b\u00fasqueda otra vez."})"));

  // Through a call: the figure named is one that succeeds.
  const JsonValue tooSmall = failed(R"({"query": "cafe", "max_chars": 50})");
  EXPECT_EQ(*tooSmall.find("code"), JsonValue("budget_too_small"));
  // The required figure is read as a double and converted to an integer for the retry.
  const JsonValue required = *tooSmall.find("required_limits")->find("max_chars");
  const JsonValue retried =
      call("nimbrook_search",
           R"({"query": "cafe", "max_chars": )" + std::to_string(static_cast<int64_t>(required.asDouble())) + "}");
  // Retrying with exactly the figure the error named must succeed, so that figure is enough.
  EXPECT_EQ(*retried.find("isError"), JsonValue(false)) << text(retried);
}

}  // namespace
}  // namespace nimbrook::mcp::testing
