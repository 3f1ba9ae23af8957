// SPDX-License-Identifier: MIT
#include "platform/Json.hpp"
#include "support/CliFixture.hpp"
#include "support/DataFolderFixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrook::cli {
namespace {

using testing::CliResult;

// Expected error text whenever a command runs from `home`, outside every workspace.
constexpr const char* kNoWorkspace =
    "The current directory is not inside a registered Nimbrook workspace. Run `nimbrook workspaces` to list them, "
    "or pass --workspace <path>.";

// a -> b (wikilink), b -> c (frontmatter parent), c -> a (mdlink), a cycle;
// d refers to a missing note and carries tags shared with a.
class GraphCommandsTest : public testing::CliFixture {
 protected:
  // The saved view "Done" filters on `status`. Later tests expect it to select a.md and b.md.
  void SetUp() override {
    CliFixture::SetUp();
    write("a.md", "---\ntitle: Alpha\nstatus: done\ntags: [x, y]\n---\nSee [[b]] and [[nowhere]].\n");
    write("b.md", "---\nparent: c.md\nstatus: done\n---\nB\n");
    write("c.md", "---\nstatus: doing\n---\nBack to [a](a.md).\n");
    write("d.md", "---\nrelated: [missing/note.md, c.md]\ntags: [x, y, z]\n---\nD\n");
    testing::writeWorkspaceState(data, root,
                                 R"({"schemaVersion": 4, "workspacePath": ")" + root +
                                     R"(", "savedViews": [{"id": "V1", "emoji": "D", "name": "Done", )"
                                     R"("rules": [{"field": "status", "op": "es", "value": "done"}]}]})");
  }

  // On a parse failure the EXPECT records it, and an empty JsonValue comes back in place of the
  // parsed answer.
  static platform::JsonValue json(const CliResult& result) {
    auto parsed = platform::parseJson(result.out);
    EXPECT_TRUE(parsed.hasValue()) << result.out;
    return parsed.hasValue() ? *parsed : platform::JsonValue();
  }

  // True once any command has created the cli-cache directory in the data folder.
  bool cacheWritten() const {
    struct stat info {};
    return ::stat((data + "/cli-cache").c_str(), &info) == 0;
  }
};

TEST_F(GraphCommandsTest, RefsFormatsDepthsAndTargets) {
  // Only frontmatter referrers show: b.md through `parent` and d.md through `related`. The wider
  // depth adds no row here.
  CliResult result = run({"refs", "c.md", "--depth", "2"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "REFERRER                                    FIELD               DEPTH  MATCHED\n"
                        "b.md                                        parent              1      c.md\n"
                        "d.md                                        related             1      c.md\n"
                        "\n"
                        "2 reference(s) to c.md\n");
  // "./c.md" and the absolute path both normalise to the workspace-relative "c.md".
  result = run({"refs", "./c.md", "--format", "md", "--depth", "3"});
  EXPECT_EQ(result.out, "- `b.md` via `parent`: c.md\n- `d.md` via `related`: c.md\n");
  result = run({"refs", root + "/c.md", "--format", "json"});
  const platform::JsonValue answer = json(result);
  EXPECT_EQ(*answer.find("target"), platform::JsonValue("c.md"));
  EXPECT_EQ(answer.find("refs")->asArray().size(), 2u);
  // a.md has no frontmatter referrers. paths format prints a lone newline, table a count line, md
  // an italic note.
  result = run({"refs", "a.md", "--format", "paths"});
  EXPECT_EQ(result.out, "\n");
  result = run({"refs", "a.md"});
  EXPECT_EQ(result.out, "0 references to a.md.\n");
  EXPECT_EQ(run({"refs", "a.md", "--format", "md"}).out, "_No references to a.md._\n");

  // The depth check wins although missing.md does not exist, so options are validated before the
  // path.
  testing::expectError(run({"refs", "missing.md", "--depth", "0"}), 2, "--depth must be at least 1.");
  testing::expectError(run({"refs", "missing.md", "--format", "json"}), 2,
                       "Path 'missing.md' does not exist in the workspace.", "usage_error");
  testing::expectError(run({"refs", "a.md"}, home), 3, kNoWorkspace);
  EXPECT_EQ(run({"refs"}).exitCode, 64);
}

TEST_F(GraphCommandsTest, LintExitsSevenOnFindingsAndZeroWhenClean) {
  const std::string clean = dir.writeFile("clean.yaml", "allowed_tags: [x, y, z]\n");
  // The clean schema allows every tag used (x, y, z), so lint exits 0.
  CliResult result = run({"lint", "--schema", clean});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "0 findings.\n");
  EXPECT_EQ(run({"lint", "--schema", clean, "--format", "md"}).out, "_No lint findings._\n");

  const std::string strict =
      dir.writeFile("strict.yaml", "allowed_tags: [x, y]\nexclude: a.md\nrequired_keys:\n  note: [owner]\n");
  result = run({"lint", "--schema", strict, "--format", "json"});
  // Findings alone raise exit 7; stderr stays empty because findings are an answer, not an error.
  EXPECT_EQ(result.exitCode, 7);
  EXPECT_EQ(result.err, "");
  const platform::JsonValue answer = json(result);
  // The only finding is d.md's tag z, which is outside the strict vocabulary of x and y.
  EXPECT_EQ(*answer.find("summary"), *platform::parseJson(R"({"documents": 4, "findings": 1})"));
  EXPECT_EQ(answer.find("findings")->asArray()[0],
            *platform::parseJson(R"({"message": "Tag 'z' is not in the allowed vocabulary.", "path": "d.md",)"
                                 R"( "rule": "unknown-tag", "value": "z"})"));
  result = run({"lint", "--schema", strict});
  EXPECT_EQ(result.exitCode, 7);
  EXPECT_EQ(result.out,
            "PATH                                        RULE              DETAIL\n"
            "d.md                                        unknown-tag       Tag 'z' is not in the allowed vocabulary.\n"
            "\n"
            "1 finding(s) in 4 document(s)\n");

  // The schema is read before the workspace is resolved, the format before both.
  testing::expectError(run({"lint", "--schema", dir.path() + "/none.yaml"}, home), 2,
                       "Schema file not found: " + dir.path() + "/none.yaml");
  // The unknown format is reported even though the schema file is missing.
  testing::expectError(run({"lint", "--schema", dir.path() + "/none.yaml", "--format", "yaml"}), 2,
                       "Unknown format 'yaml'. Valid formats: table, paths, json, md.");
  testing::expectError(run({"lint", "--schema", clean}, home), 3, kNoWorkspace);
  EXPECT_EQ(run({"lint"}).exitCode, 64);
}

TEST_F(GraphCommandsTest, PathRoutesFormatsAndChecks) {
  // b.md's `parent` points at c.md, so the route runs against the edge, drawn as `<-( )-`.
  CliResult result = run({"path", "c.md", "b.md"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "c.md <-(frontmatter:parent)- b.md\n");
  // Spaces around list items are accepted. Within wikilink and mdlink, c.md reaches a.md through
  // its mdlink, again drawn backwards.
  result = run({"path", "a.md", "c.md", "--edge-types", "wikilink, mdlink"});
  EXPECT_EQ(result.out, "a.md <-(mdlink)- c.md\n");
  // " Tag ," is trimmed and matched case-insensitively, and the empty item is dropped. b.md has no
  // tags, so no route exists within the default 6 hops.
  result = run({"path", "b.md", "d.md", "--edge-types", " Tag ,"});
  EXPECT_EQ(result.out, "No path found between b.md and d.md within 6 hops.\n");
  // a.md and d.md share tags x and y, giving a tag edge that has no direction.
  result = run({"path", "a.md", "d.md", "--edge-types", "tag", "--format", "json"});
  const platform::JsonValue answer = json(result);
  EXPECT_EQ(*answer.find("found"), platform::JsonValue(true));
  EXPECT_EQ(answer.find("paths")->asArray()[0].find("hops")->asArray()[0].find("direction")->asString(), "undirected");
  // An absolute path to the same note gives a zero-hop answer.
  EXPECT_EQ(run({"path", "a.md", root + "/a.md"}).out, "a.md (same file, 0 hops).\n");
  EXPECT_EQ(run({"path", "b.md", "d.md", "--all"}).out,
            "b.md -(frontmatter:parent)-> c.md <-(frontmatter:related)- d.md\n");

  testing::expectError(run({"path", "a.md", "b.md", "--format", "xml"}), 2,
                       "Unknown format 'xml'. Valid formats: table, paths, json, md.");
  // "table" is a known format that `path` refuses, so its message differs from the unknown-format
  // one.
  testing::expectError(run({"path", "a.md", "b.md", "--format", "table"}), 2,
                       "path supports --format json or md (not table).");
  testing::expectError(run({"path", "a.md", "b.md", "--edge-types", "link"}), 2,
                       "Unknown edge type 'link'. Known edge types: wikilink, mdlink, frontmatter, tag.");
  testing::expectError(run({"path", "a.md", "b.md", "--max-hops", "0", "--format", "json"}), 2,
                       "--max-hops must be at least 1.", "usage_error");
  // Paths outside the workspace are refused with exit 2 before any search.
  testing::expectError(run({"path", "a.md", "/etc/hosts"}), 2, "Path '/etc/hosts' is outside the workspace.");
  testing::expectError(run({"path", "a.md", "b.md"}, home), 3, kNoWorkspace);
}

TEST_F(GraphCommandsTest, GraphExportScopesFiltersAndWarnings) {
  CliResult result = run({"graph"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  platform::JsonValue graph = json(result);
  // Without a view or where rule, the export carries no scope or boundary keys at all.
  EXPECT_EQ(graph.find("scope"), nullptr);
  EXPECT_EQ(graph.find("boundaryEdges"), nullptr);
  // Four edges: a->b wikilink, b->c parent, c->a mdlink, d->c related. Two are dangling:
  // a->nowhere and d->missing/note.md. Tag edges are left out by default.
  EXPECT_EQ(*graph.find("summary"),
            *platform::parseJson(R"({"danglingCount": 2, "edgeCount": 4, "edgeCountsByType": {"frontmatter:parent": )"
                                 R"(1, "frontmatter:related": 1, "mdlink": 1, "wikilink": 1}, "externalRefCount": 0, )"
                                 R"("nodeCount": 4, "orphanCount": 0})"));
  // `graph` alone is `graph export` (the build time aside).
  const platform::JsonValue exported = json(run({"graph", "export"}));
  for (const char* key : {"edges", "danglingEdges", "nodes", "summary", "workspace"}) {
    EXPECT_EQ(*exported.find(key), *graph.find(key)) << key;
  }

  result = run({"graph", "--format", "md"});
  // Hub degree counts edges at either end. c.md has 3 (b->c, c->a, d->c); a.md has 2 (a->b, c->a);
  // b.md has 2 (a->b, b->c); d.md has 1.
  EXPECT_EQ(result.out, "# Graph — Notes (4 nodes, 4 edges)\n\n"
                        "Edges by type: frontmatter:parent 1 · frontmatter:related 1 · mdlink 1 · wikilink 1\n"
                        "Top hubs: c.md (3) · a.md (2) · b.md (2) · d.md (1)\n"
                        "Orphans: 0    Dangling: 2    External refs: 0\n");

  // The lowercase "done" still finds the view "Done".
  result = run({"graph", "export", "--view", "done"});
  graph = json(result);
  EXPECT_EQ(*graph.find("scope"), *platform::parseJson(R"({"view": "Done"})"));
  EXPECT_EQ(graph.find("nodes")->asArray().size(), 2u);
  EXPECT_EQ(graph.find("boundaryEdges")->asArray().size(), 1u);  // b -> c, c being outside

  // Repeated --where rules must all hold: status done plus tag x leaves only a.md.
  result = run({"graph", "--where", "status = done", "--where", "tags includes x", "--include-tag-edges"});
  graph = json(result);
  EXPECT_EQ(*graph.find("scope"), *platform::parseJson(R"({"whereRules": ["status = done", "tags includes x"]})"));
  EXPECT_EQ(graph.find("nodes")->asArray().size(), 1u);

  // Restricting to tag edges yields the single a.md–d.md edge.
  result = run({"graph", "--edge-types", "tag"});
  EXPECT_EQ(*json(result).find("summary")->find("edgeCountsByType"), *platform::parseJson(R"({"tag": 1})"));

  // An --edge-type outside the --edge-types set still exits 0, but warns on stderr that the result
  // is empty.
  result = run({"graph", "--edge-types", "wikilink", "--edge-type", "mdlink"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err,
            "nimbrook: --edge-type 'mdlink' targets kind 'mdlink' which is excluded by --edge-types; the result is "
            "always empty.\n");
  // Nothing matches the pattern, so every one of the 4 nodes is left an orphan.
  result = run({"graph", "--edge-type", "frontmatter:status*"});
  EXPECT_EQ(result.err, "nimbrook: no edges match the given --edge-type pattern(s).\n");
  EXPECT_EQ(*json(result).find("summary")->find("orphanCount"), platform::JsonValue(4));
  result = run({"graph", "--edge-type", "wikilink"});
  // The a->b wikilink survives the filter, so no empty-result warning is printed.
  EXPECT_EQ(result.err, "");  // a dangling wikilink is left
  EXPECT_EQ(json(result).find("edges")->asArray().size(), 1u);

  testing::expectError(run({"graph", "--view", "Done", "--where", "status = done"}), 2,
                       "Pass either --view or --where, not both.", "usage_error");
  // An unknown frontmatter field exits 4 and lists the closest field names.
  testing::expectError(
      run({"graph", "--edge-type", "frontmatter:nope"}), 4,
      "'nope' is not a frontmatter field in this workspace. Closest matches: tags, title, path, parent, updated.",
      "not_found_or_invalid");
  testing::expectError(run({"graph", "--format", "table"}), 2, "graph supports --format json or md (not table).");
  // An unknown view name exits 4 and lists the saved views.
  testing::expectError(run({"graph", "--view", "Nothing"}), 4, "No saved view named 'Nothing'. Saved views: \"Done\".",
                       "not_found_or_invalid");
  testing::expectError(run({"graph"}, home), 3, kNoWorkspace, "workspace_not_resolved");
  EXPECT_EQ(run({"graph", "--bogus"}).exitCode, 64);
}

TEST_F(GraphCommandsTest, GraphReportSectionsAndChecks) {
  // `--top 2` cuts the hub list to c.md and a.md. The ignored field is echoed even though no note
  // uses it.
  CliResult result = run({"graph", "report", "--top", "2", "--ignore-field", "zzz"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // Body-link dangling and frontmatter refs are reported in separate sections. `related` resolves
  // c.md but not missing/note.md, giving 1 of 2 resolved, a 50% rate.
  EXPECT_EQ(result.out, "# Graph report — Notes\n\n"
                        "4 nodes · 4 edges · 2 dangling · 0 external · 0 orphans\n\n"
                        "## Hubs\n- c.md (3)\n- a.md (2)\n\n"
                        "## Orphans (0)\n(none)\n\n"
                        "## Dangling links (1)\n- [wikilink] a.md → nowhere\n\n"
                        "## Broken frontmatter refs\n"
                        "### related — 50% resolve rate (1 resolved, 1 broken)\n- d.md → missing/note.md\n\n"
                        "Ignored fields: zzz\n\n"
                        "## Dangling edges by type\n- frontmatter:related: 1\n- wikilink: 1\n");
  // Filtering to wikilinks empties the frontmatter section, while the summary still counts both
  // dangling edges.
  result = run({"graph", "report", "--edge-type", "wikilink", "--format", "json"});
  const platform::JsonValue report = json(result);
  EXPECT_TRUE(report.find("brokenFrontmatterRefs")->asArray().empty());
  EXPECT_EQ(*report.find("summary")->find("danglingCount"), platform::JsonValue(2));

  // Run from `home`, yet exit 2 rather than 3, so --top is checked before the workspace is
  // resolved.
  testing::expectError(run({"graph", "report", "--top", "0"}, home), 2, "--top must be at least 1.");
  testing::expectError(run({"graph", "report", "--format", "paths"}), 2,
                       "graph report supports --format json or md (not paths).");
}

TEST_F(GraphCommandsTest, NoCacheLeavesTheParseCacheAlone) {
  const std::string schema = dir.writeFile("s.yaml", "allowed_tags: [x, y, z]\n");
  // The cache is never written between iterations, so each command is checked on its own.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"refs", "a.md", "--no-cache"},
                                             {"lint", "--schema", schema, "--no-cache"},
                                             {"path", "a.md", "b.md", "--no-cache"},
                                             {"graph", "--no-cache"},
                                             {"graph", "report", "--no-cache"}}) {
    EXPECT_EQ(run(args, "", true).exitCode, 0) << args[0];
    EXPECT_FALSE(cacheWritten()) << args[0];
  }
  // A run without the flag does create the cache, which shows the absence above came from
  // `--no-cache`.
  EXPECT_EQ(run({"graph", "report"}, "", true).exitCode, 0);
  EXPECT_TRUE(cacheWritten());
}

// Whatever command wrote the parse cache first, the graph commands answer as
// they do without a cache: a record written for a command that reads no
// links must not stand for a file without links (f.md has only links that
// lead nowhere, which show in no other field).
TEST_F(GraphCommandsTest, GraphAnswersDoNotDependOnWhatRanBefore) {
  // f.md's two links both lead nowhere. The other two notes test a target name with a space and an
  // apostrophe, plus a near-miss name that does not exist.
  write("f.md", "---\nstatus: done\n---\n[[ghost]] and [gone](gone.md)\n");
  write("Paleta d'ordres.md", "P\n");
  write("g.md", "[[Paleta d'ordres]] and [[Paleta d'ordres--nova]]\n");
  const std::string schema = dir.writeFile("s.yaml", "allowed_tags: [x, y, z]\n");
  // The snapshot time is the one line that differs between runs.
  const auto withoutTime = [](std::string text) {
    std::string kept;
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = std::min(text.find('\n', at), text.size());
      const std::string_view line(text.data() + at, end - at);
      if (line.find("\"generatedAt\"") == std::string_view::npos) {
        kept.append(line).push_back('\n');
      }
      at = end + 1;
    }
    return kept;
  };
  const std::vector<std::vector<std::string>> graphCommands = {
      {"graph", "report"},
      {"graph", "report", "--format", "json"},
      {"graph", "--format", "json"},
      {"path", "g.md", "Paleta d'ordres.md"},
  };
  // The baselines use `--no-cache` while the cache is enabled, so they never read a cache and
  // never leave one behind.
  std::vector<std::string> fresh;
  for (std::vector<std::string> args : graphCommands) {
    args.push_back("--no-cache");
    const CliResult result = run(args, "", true);
    ASSERT_EQ(result.exitCode, 0) << args[1] << result.err;
    fresh.push_back(withoutTime(result.out));
  }
  // g.md's first link resolves: its target is read as written.
  ASSERT_NE(fresh[0].find("## Dangling links (4)\n- [mdlink] f.md \xE2\x86\x92 gone.md\n"
                          "- [wikilink] a.md \xE2\x86\x92 nowhere\n- [wikilink] f.md \xE2\x86\x92 ghost\n"
                          "- [wikilink] g.md \xE2\x86\x92 Paleta d'ordres--nova\n"),
            std::string::npos)
      << fresh[0];
  // The first link in g.md resolves to the note whose name contains the apostrophe.
  ASSERT_EQ(fresh[3], "g.md -(wikilink)-> Paleta d'ordres.md\n");

  // Each command here fills the cache through a different path. Lint may exit 7 because it does so
  // when it reports findings.
  const std::vector<std::vector<std::string>> before = {
      {"query", "--where", "path contains a", "--count"},
      {"query", "--where", "status = done", "--format", "json"},
      {"fields"},
      {"refs", "c.md"},
      {"lint", "--schema", schema},
      {"view", "results", "Done"},
      {"brief", "--view", "Done"},
      {"context", "f.md", "--relations", "both"},
      {"graph", "report"},
  };
  for (const std::vector<std::string>& first : before) {
    SCOPED_TRACE(first.front() + " ... " + first.back());
    // Clearing the cache makes `first` the only writer before the graph commands run.
    std::filesystem::remove_all(data + "/cli-cache");
    const CliResult ran = run(first, "", true);
    ASSERT_TRUE(ran.exitCode == 0 || ran.exitCode == 7) << ran.err;
    ASSERT_TRUE(cacheWritten());
    // Twice: the run after the first graph command reads what it wrote.
    for (int round = 0; round < 2; ++round) {
      for (std::size_t index = 0; index < graphCommands.size(); ++index) {
        EXPECT_EQ(withoutTime(run(graphCommands[index], "", true).out), fresh[index])
            << graphCommands[index][1] << ", round " << round;
      }
    }
  }
}

}  // namespace
}  // namespace nimbrook::cli
