// SPDX-License-Identifier: MIT
#include "platform/FileWrites.hpp"
#include "platform/Json.hpp"
#include "support/CliFixture.hpp"
#include "support/DataFolderFixture.hpp"
#include "support/ReadFile.hpp"
#include "support/ScopeManifestFixture.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace nimbrook::cli {
namespace {

using platform::JsonValue;
using testing::CliResult;

// Bilingual refusal printed when a scope command names no selection or more than one kind of
// selection; the refusals test expects it for no option at all, for --view with --files, and for
// --files with --where.
const std::string kChooseOne =
    "Choose one view, project, file list or query / Elige una vista, proyecto, lista de archivos o consulta.";
// Bilingual refusal for a limit out of range: --max-header-bytes 3 and --max-chars 4000001 get it,
// while --max-header-bytes 4 is accepted.
const std::string kInvalidLimits = "Invalid scope limits / L\u00EDmites de alcance inv\u00E1lidos.";

/// Three notes, two of them about tomatoes, and a saved view of the done ones.
class ScopeCommandTest : public testing::CliFixture {
 protected:
  // The base SetUp must run first, because write and writeState place files under the fixture's
  // folders. a.md and b.md have status done and mention tomatoes, while c.md is open and does not.
  // So a tomato search matches a and b, and a capture of the saved view gives exactly two sources.
  void SetUp() override {
    CliFixture::SetUp();
    write("a.md", "---\nstatus: done\n---\n# A\nRoast the tomatoes.\n");
    write("b.md", "---\nstatus: done\n---\n# B\nTomatoes and basil.\n");
    write("c.md", "---\nstatus: open\n---\n# C\nNothing red here.\n");
    writeState("done");
  }

  // Stores a single saved view, id V1, whose one rule compares status with value. A call with a
  // new name but the same value changes only the name, and a call with a new value changes the
  // filter. The JSON is joined by plain concatenation, so root, value and name must hold no quote
  // or backslash.
  void writeState(const std::string& value, const std::string& name = "Done") const {
    testing::writeWorkspaceState(data, root,
                                 R"({"schemaVersion": 4, "workspacePath": ")" + root +
                                     R"(", "savedViews": [{"id": "V1", "emoji": "*", "name": ")" + name +
                                     R"(", "rules": [{"field": "status", "op": "es", "value": ")" + value +
                                     R"("}]}]})");
  }

  // A parse failure is recorded as a non-fatal expectation with the raw output attached. A default
  // JsonValue is then returned so the test can go on to its next check.
  static JsonValue json(const CliResult& result) {
    platform::Result<JsonValue> parsed = platform::parseJson(result.out);
    EXPECT_TRUE(parsed.hasValue()) << result.out;
    return parsed ? *parsed : JsonValue();
  }

  // Gives the envelope's error.code, or an empty string when the output has no error object. A
  // successful run therefore never equals any expected code.
  static std::string errorCode(const CliResult& result) {
    const JsonValue value = json(result);
    const JsonValue* error = value.find("error");
    return error != nullptr && error->find("code") != nullptr ? error->find("code")->asString() : "";
  }

  // The result of readFile is dereferenced unchecked, so the file must exist.
  static JsonValue fileJson(const std::string& path) {
    platform::Result<JsonValue> parsed = platform::parseJson(*testing::readFile(path));
    EXPECT_TRUE(parsed.hasValue()) << path;
    return parsed ? *parsed : JsonValue();
  }

  /// Captures with `args` and writes the manifest to a new file; returns its path.
  std::string capture(std::vector<std::string> args) {
    // args is taken by value so that the subcommand name can be put in front of it without
    // changing the caller's vector.
    args.insert(args.begin(), "scope");
    const CliResult result = run(args);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    // The pre-increment numbers the files scope-1.json, scope-2.json and so on, so a second
    // capture in one test never overwrites the first. Stdout is written as it is, trailing line
    // feed included.
    return dir.writeFile("scope-" + std::to_string(++m_captures) + ".json", result.out);
  }

  /// The outcome of a search for tomatoes through `scopeFile`: "ok" or its error code.
  std::string searchThrough(const std::string& scopeFile) const {
    // Only a.md and b.md mention tomatoes. So "ok" means the scope was accepted, not that any
    // given number of results came back.
    const CliResult result = run({"search", "tomatoes", "--scope-file", scopeFile});
    return result.exitCode == 0 ? "ok" : errorCode(result);
  }

 private:
  // Starts at zero in every test, since gtest builds a fresh fixture for each one.
  int m_captures = 0;
};

// Checks that the scope output is exactly one line of compact JSON that is already canonical.
TEST_F(ScopeCommandTest, PrintsTheCanonicalManifestAndOneLineFeed) {
  const CliResult result = run({"scope", "--files", "a.md", "b.md"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  ASSERT_FALSE(result.out.empty());
  EXPECT_EQ(result.out.back(), '\n');
  // Only the final line feed is stripped. Any other line feed left inside would make the next find
  // differ from npos.
  const std::string encoding = result.out.substr(0, result.out.size() - 1);
  EXPECT_EQ(encoding.find('\n'), std::string::npos);
  const JsonValue manifest = json(result);
  // Re-serialising the parsed manifest must reproduce the bytes exactly. Any different key order,
  // spacing or escape would fail here.
  EXPECT_EQ(*platform::writeJson(manifest, platform::kCompactJson), encoding);
  EXPECT_EQ(manifest.find("workspace_id")->asString(), "00000000-0000-4000-8000-000000000001");
  // Sources keep the order given on the command line, so index 1 is b.md.
  const auto& sources = manifest.find("sources")->asArray();
  ASSERT_EQ(sources.size(), 2U);
  EXPECT_EQ(sources[1].find("path")->asString(), "b.md");
  // The same list in two occurrences of --files.
  const CliResult repeated = run({"scope", "--files", "a.md", "--files", "b.md"});
  // Repeated --files options add to one list: two occurrences give the same sources as one
  // occurrence with both paths.
  EXPECT_EQ(json(repeated).find("sources")->asArray(), sources);
}

TEST_F(ScopeCommandTest, RefusalsArePrintedAsTheErrorEnvelope) {
  // Run from the home folder with no selection, the result is the usage error with exit 2. With a
  // selection, the same folder gives exit 3 (next checks), so the selection check comes before
  // workspace resolution.
  testing::expectError(run({"scope"}, home), 2, kChooseOne, "usage_error");
  testing::expectError(run({"scope", "--view", "V1", "--files", "a.md"}), 2, kChooseOne, "usage_error");
  testing::expectError(run({"scope", "--files", "a.md", "--where", "status = done"}), 2, kChooseOne, "usage_error");
  testing::expectError(run({"scope", "--files", "a.md"}, home), 3,
                       "The current directory is not inside a registered Nimbrook workspace. Run `nimbrook "
                       "workspaces` to list them, or pass --workspace <path>.",
                       "workspace_not_resolved");
  // This refusal comes even though no selection is given. So the limits are checked before the
  // choose-one rule.
  testing::expectError(run({"scope", "--max-header-bytes", "3"}), 2, kInvalidLimits, "usage_error");
  testing::expectError(run({"scope", "--files", "a.md", "--max-chars", "4000001"}), 2, kInvalidLimits, "usage_error");
  // 4 is accepted where 3 is refused, so 4 is the smallest header limit allowed.
  EXPECT_EQ(run({"scope", "--files", "a.md", "--max-header-bytes", "4"}).exitCode, 0);
  // A path that climbs out of the workspace is refused as invalid_scope with exit 2, not as a
  // usage error.
  testing::expectError(run({"scope", "--files", "../a.md"}), 2,
                       "Invalid selection manifest; create a fresh scope / Selecci\u00F3n inv\u00E1lida; genera un "
                       "alcance nuevo.",
                       "invalid_scope");
  // No view has the id or name Missing, so the lookup fails with a usage error.
  testing::expectError(run({"scope", "--view", "Missing"}), 2,
                       "View missing or ambiguous; use its ID / La vista no existe o es ambigua; usa su ID.",
                       "usage_error");
  // A non-numeric value fails before any range check, with exit 64 and no envelope checked.
  EXPECT_EQ(run({"scope", "--max-files", "ten"}).exitCode, 64);
}

TEST_F(ScopeCommandTest, FileScopeRoundTripsUntilASourceOrTheManifestChanges) {
  // An absolute path under root and a relative one are both accepted in the same list.
  const std::string scopeFile = capture({"--files", root + "/a.md", "c.md"});
  const CliResult scoped = run({"search", "tomatoes", "--scope-file", scopeFile});
  ASSERT_EQ(scoped.exitCode, 0) << scoped.out;
  const JsonValue document = json(scoped);
  // Of a.md and c.md only a.md mentions tomatoes, so there is one result.
  EXPECT_EQ(document.find("results")->asArray().size(), 1U);
  EXPECT_EQ(document.find("scope")->find("selection_id")->asString(), fileJson(scopeFile).find("id")->asString());

  // b.md is not in the scope, so editing it leaves the scope valid.
  write("b.md", "# B\nEdited, but outside the scope.\n");
  EXPECT_EQ(searchThrough(scopeFile), "ok");
  // Changing the content of a captured source makes the same manifest fail with scope_changed.
  write("a.md", "---\nstatus: done\n---\n# A\nRoast the tomatoes slowly.\n");
  EXPECT_EQ(searchThrough(scopeFile), "scope_changed");

  const std::string fresh = capture({"--files", "a.md", "c.md"});
  // Renaming c.md removes a source of the fresh capture, which is also reported as scope_changed.
  ASSERT_EQ(std::rename((root + "/c.md").c_str(), (root + "/d.md").c_str()), 0);
  EXPECT_EQ(searchThrough(fresh), "scope_changed");

  // A hand edit of any value breaks the content id.
  std::string edited = *testing::readFile(fresh);
  // 6 is the length of "c.md" with its quotes, so exactly the first quoted path is swapped. The
  // edited manifest no longer matches its own id, which gives invalid_scope rather than
  // scope_changed.
  edited.replace(edited.find("\"c.md\""), 6, "\"b.md\"");
  const std::string editedFile = dir.writeFile("edited.json", edited);
  EXPECT_EQ(searchThrough(editedFile), "invalid_scope");
}

// context-batch reads the scope file, binds it to the workspace and reads
// only within it: a range of a file outside the scope is refused (the same
// range reads without the scope), as is a manifest of another workspace or
// one whose source changed since capture.
TEST_F(ScopeCommandTest, ContextBatchReadsWithinTheScopeFile) {
  const std::string scopeFile = capture({"--files", "a.md"});
  // The inside request reads from a.md, the only captured source. The outside request names c.md,
  // which lies outside the scope.
  const std::string inside = dir.writeFile("inside.json", R"({"ranges": [{"path": "a.md", "lines": 3}]})");
  const std::string outside = dir.writeFile("outside.json", R"({"ranges": [{"path": "c.md"}]})");
  // An empty scope string means the command runs without --scope-file.
  const auto batch = [&](const std::string& request, const std::string& scope) {
    return scope.empty() ? run({"context-batch", "--request-file", request})
                         : run({"context-batch", "--request-file", request, "--scope-file", scope});
  };

  const CliResult scoped = batch(inside, scopeFile);
  ASSERT_EQ(scoped.exitCode, 0) << scoped.out << scoped.err;
  const JsonValue document = json(scoped);
  ASSERT_NE(document.find("selection_id"), nullptr) << scoped.out;
  EXPECT_EQ(*document.find("selection_id"), *fileJson(scopeFile).find("id"));
  ASSERT_EQ(document.find("items")->asArray().size(), 1U);
  EXPECT_EQ(*document.find("items")->asArray()[0].find("context")->find("source")->find("path"), JsonValue("a.md"));
  // The outside request succeeds with no scope, so the refusal of the same request below comes
  // from the scope alone.
  EXPECT_EQ(batch(outside, "").exitCode, 0);

  // A well-formed manifest, correctly identified, of another workspace.
  const std::string otherWorkspace =
      *platform::writeJson(testing::oneFileManifest(root, "a.md", "OTHER"), platform::kCompactJson);
  // Each row pairs a request with a scope file and its expected code. All rows expect exit 2. The
  // third row points at a file that was never written.
  const struct {
    std::string request;
    std::string scope;
    std::string code;
  } refusals[] = {
      {outside, scopeFile, "invalid_scope"},
      {inside, dir.writeFile("other.json", otherWorkspace), "invalid_scope"},
      {inside, dir.join("missing.json"), "invalid_scope"},
  };
  for (const auto& c : refusals) {
    const CliResult refused = batch(c.request, c.scope);
    EXPECT_EQ(refused.exitCode, 2) << c.scope << "\n" << refused.out;
    EXPECT_EQ(errorCode(refused), c.code) << c.scope;
  }

  // An edit after the capture is seen by context-batch as well.
  write("a.md", "---\nstatus: done\n---\n# A\nRoast the tomatoes slowly.\n");
  EXPECT_EQ(errorCode(batch(inside, scopeFile)), "scope_changed");
}

TEST_F(ScopeCommandTest, ViewScopeHoldsWhileTheViewKeepsItsFilter) {
  // The argument "done" resolves to the view with id V1, as the recorded origin shows.
  const std::string scopeFile = capture({"--view", "done"});
  const JsonValue manifest = fileJson(scopeFile);
  EXPECT_EQ(manifest.find("origin")->find("view_id")->asString(), "V1");
  EXPECT_EQ(manifest.find("sources")->asArray().size(), 2U);
  EXPECT_EQ(searchThrough(scopeFile), "ok");
  // Renaming the view while keeping its rule leaves the scope valid. Changing the rule's value to
  // open makes it scope_changed even though no note changed.
  writeState("done", "Renamed");
  EXPECT_EQ(searchThrough(scopeFile), "ok");
  writeState("open");
  EXPECT_EQ(searchThrough(scopeFile), "scope_changed");
  // A query scope re-checks nothing but its sources.
  const std::string query = capture({"--where", "status = done"});
  // A where capture records its one rule in the origin.
  EXPECT_EQ(fileJson(query).find("origin")->find("where")->asArray().size(), 1U);
  EXPECT_EQ(searchThrough(query), "ok");
}

TEST_F(ScopeCommandTest, ProjectScopeChangesWithItsMembership) {
  // Prepends "projects" and appends --format json, so each call returns the store's JSON. Every
  // call must succeed.
  const auto projects = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "projects");
    args.insert(args.end(), {"--format", "json"});
    const CliResult result = run(args);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    return json(result);
  };
  const std::string project =
      projects({"create", "--name", "Launch"}).find("projects")->asArray().back().find("projectID")->asString();
  // --if-revision must match the current membership revision. Create leaves it at 1, this add
  // moves it to 2, and the later add of c.md moves it to 3, which the delete then names.
  projects({"add", project, "a.md", "b.md", "--if-revision", "1"});
  const std::string scopeFile = capture({"--project-id", project});
  const JsonValue manifest = fileJson(scopeFile);
  EXPECT_EQ(manifest.find("origin")->find("project_id")->asString(), project);
  EXPECT_EQ(manifest.find("sources")->asArray().size(), 2U);
  EXPECT_EQ(searchThrough(scopeFile), "ok");

  // A member that is no longer there, with the membership unchanged.
  ASSERT_EQ(std::rename((root + "/b.md").c_str(), (root + "/b-moved.md").c_str()), 0);
  // A member missing from disk gives scope_changed even though the membership revision has not
  // moved.
  EXPECT_EQ(searchThrough(scopeFile), "scope_changed");
  // A fresh capture still succeeds, but its coverage counts one unavailable member and is marked
  // incomplete.
  const CliResult partial = run({"scope", "--project-id", project});
  ASSERT_EQ(partial.exitCode, 0) << partial.out;
  EXPECT_EQ(json(partial).find("coverage")->find("excluded_by_reason")->find("unavailable_project_members")->asDouble(),
            1);
  EXPECT_EQ(*json(partial).find("coverage")->find("complete"), JsonValue(false));
  // With the file back under its old name, the old manifest verifies again.
  ASSERT_EQ(std::rename((root + "/b-moved.md").c_str(), (root + "/b.md").c_str()), 0);
  EXPECT_EQ(searchThrough(scopeFile), "ok");

  // A store that cannot be read proves nothing either way.
  std::string store;
  // The store is searched for anywhere under the data folder, and the last match found is used.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.join("Tavik"))) {
    if (entry.path().filename() == "projects.json") {
      store = entry.path().string();
    }
  }
  ASSERT_FALSE(store.empty());
  const std::string stored = *testing::readFile(store);
  // An unreadable store gives scope_unverified, not scope_changed. Restoring its bytes restores
  // "ok".
  ASSERT_TRUE(platform::writeFileAtomically(store, "{not json"));
  EXPECT_EQ(searchThrough(scopeFile), "scope_unverified");
  ASSERT_TRUE(platform::writeFileAtomically(store, stored));
  EXPECT_EQ(searchThrough(scopeFile), "ok");

  // A member added: the membership revision moved on.
  projects({"add", project, "c.md", "--if-revision", "2"});
  // Adding c.md moves the revision on, so the scope is changed although a.md and b.md are
  // untouched. Deleting the project does the same.
  EXPECT_EQ(searchThrough(scopeFile), "scope_changed");
  projects({"delete", project, "--if-revision", "3"});
  EXPECT_EQ(searchThrough(scopeFile), "scope_changed");
}

}  // namespace
}  // namespace nimbrook::cli
