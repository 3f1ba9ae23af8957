// SPDX-License-Identifier: MIT
#include "graph/ShortestPaths.hpp"

#include "GraphTestSupport.hpp"
#include "output/PathRenderer.hpp"
#include "state/CommandError.hpp"
#include "support/RecordDecoders.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace nimbrook::graph {
namespace {

using namespace testing;
namespace payload = nimbrook::records;
using DocumentGraph::EdgeCategory;
using ShortestPaths::Routes;

// Paths are validated against real files, so the documents exist on disk
// too; the snapshot itself is built in memory.
class ShortestPathsTest : public ::testing::Test {
 protected:
  // Builds the in-memory snapshot for `docs` and writes each document as a real file under "w" in
  // the temp dir. It then moves every snapshot path from the `kRoot` prefix onto that real folder
  // and runs the search. Defaults are a 6-hop limit, first routes only, and the default edge
  // categories.
  payload::PathResult find(const std::vector<Doc>& docs, const std::string& from, const std::string& to,
                           int64_t maxHops = 6, Routes routes = Routes::first,
                           DocumentGraph::CategorySet categories = DocumentGraph::defaultCategories()) {
    metadata::LiveSnapshot::GraphSnapshot snapshot = snapshotOf(docs);
    const std::string root = dir.makeDir("w");
    for (const Doc& doc : docs) {
      // The content is a placeholder; per the fixture comment, each document only has to exist on
      // disk.
      dir.writeFile("w/" + doc.path, "x");
    }
    // Re-root the in-memory snapshot at the real folder.
    snapshot.query.workspaceRoot = root;
    // `typedLinksByPath` is keyed by path, so it is rebuilt under the new keys rather than edited
    // in place.
    std::map<std::string, std::vector<metadata::MarkdownOutboundLink>, std::less<>> links;
    for (metadata::MetadataIndexEntry& entry : snapshot.query.entries) {
      // This looks up the old, `kRoot`-based key before `entry.path` is rewritten below; swapping
      // the two steps would miss every link list. A document with no links gets an empty list
      // here.
      auto moved = std::move(snapshot.typedLinksByPath[entry.path]);
      for (metadata::MarkdownOutboundLink& link : moved) {
        if (link.resolvedPath) {
          // Only resolved links carry a path to move; unresolved ones stay empty. For example, if
          // `kRoot` were "/r", "/r/b.md" becomes root + "/b.md".
          link.resolvedPath = root + link.resolvedPath->substr(std::string(kRoot).size());
        }
      }
      entry.path = root + entry.path.substr(std::string(kRoot).size());
      links[entry.path] = std::move(moved);
    }
    // Replacing the whole map drops every entry still keyed under `kRoot`.
    snapshot.typedLinksByPath = std::move(links);
    return ShortestPaths::find(from, to, snapshot, categories, maxHops, routes, root);
  }

  // Renders each returned route as its chain text, in the order the result lists them.
  std::vector<std::string> chains(const payload::PathResult& result) {
    std::vector<std::string> texts;
    for (const payload::PathRoute& route : result.paths) {
      texts.push_back(output::PathRenderer::chain(route));
    }
    return texts;
  }

  nimbrook::testing::TempDir dir;
};

// c has no links, and b points to c through its `parent` frontmatter. a and b link each other, so
// reaching a from c means walking edges against their direction, and the a–b cycle must not loop
// the search.
TEST_F(ShortestPathsTest, BackwardHopAndCycles) {
  const std::vector<Doc> docs = {{"a.md", {}, {}, {{wiki, "b", "b.md"}}},
                                 {"b.md", {{"parent", text("c.md")}}, {}, {{wiki, "a", "a.md"}}},
                                 {"c.md"}};
  const payload::PathResult result = find(docs, "c.md", "a.md");
  EXPECT_TRUE(result.found);
  // b and a link each other; between equal types the first edge in graph
  // order (a's link, walked backwards) is the one the search knows.
  EXPECT_EQ(chains(result), (std::vector<std::string>{"c.md <-(frontmatter:parent)- b.md <-(wikilink)- a.md"}));
  // The first hop follows b's parent link back to c, so it counts as backward from the search's
  // point of view.
  EXPECT_EQ(result.paths[0].hops[0].direction, "backward");
  EXPECT_EQ(result.paths[0].nodes, (std::vector<std::string>{"c.md", "b.md", "a.md"}));
}

// Builds the chain a → b → c → d, three hops long, plus island.md with no edges at all.
TEST_F(ShortestPathsTest, SameFileMaxHopsAndLimits) {
  const std::vector<Doc> docs = {{"a.md", {}, {}, {{wiki, "b", "b.md"}}},
                                 {"b.md", {}, {}, {{wiki, "c", "c.md"}}},
                                 {"c.md", {}, {}, {{wiki, "d", "d.md"}}},
                                 {"d.md"},
                                 {"island.md"}};
  // The target is the absolute path of the source file, which resolves to a.md itself and gives a
  // 0-hop answer.
  const payload::PathResult same = find(docs, "a.md", dir.path() + "/w/a.md");
  EXPECT_TRUE(same.found);
  EXPECT_EQ(output::PathRenderer::render(same, output::OutputFormat::md), "a.md (same file, 0 hops).");

  // d is three hops from a, so a limit of 2 finds nothing and returns no routes.
  const payload::PathResult cut = find(docs, "a.md", "d.md", 2);
  EXPECT_FALSE(cut.found);
  EXPECT_TRUE(cut.paths.empty());
  EXPECT_EQ(output::PathRenderer::render(cut, output::OutputFormat::md),
            "No path found between a.md and d.md within 2 hops.");
  EXPECT_TRUE(find(docs, "a.md", "d.md", 3).found);
  // The largest int64 limit is accepted and behaves as no limit.
  EXPECT_TRUE(find(docs, "a.md", "d.md", std::numeric_limits<int64_t>::max()).found);
  EXPECT_FALSE(find(docs, "a.md", "island.md", std::numeric_limits<int64_t>::max()).found);

  // The source is missing in these calls, yet the hop error is reported, so `--max-hops` is
  // checked before the path.
  const std::vector<std::pair<int64_t, std::string>> failures = {{0, "--max-hops must be at least 1."},
                                                                 {-5, "--max-hops must be at least 1."}};
  for (const auto& [hops, message] : failures) {
    try {
      find(docs, "missing.md", "a.md", hops);
      // Getting here means no `CommandError` was thrown; the hop value labels the failure.
      ADD_FAILURE() << hops;
    } catch (const state::CommandError& error) {
      EXPECT_EQ(error.message, message);
    }
  }
  // With the default limit of 6, the missing source is what gets reported.
  try {
    find(docs, "missing.md", "a.md");
    ADD_FAILURE();
  } catch (const state::CommandError& error) {
    EXPECT_EQ(error.message, "Path 'missing.md' does not exist in the workspace.");
  }
}

// a lists its link to c before its link to b, and b and d share the tag `t`. The first-route
// answer still takes the b route, while all routes lists both, b before c.
TEST_F(ShortestPathsTest, AllShortestRoutesAndTagEdges) {
  const std::vector<Doc> docs = {{"a.md", {}, {}, {{wiki, "c", "c.md"}, {wiki, "b", "b.md"}}},
                                 {"b.md", {}, {"t"}, {{md, "d.md", "d.md"}}},
                                 {"c.md", {}, {}, {{md, "d.md", "d.md"}}},
                                 {"d.md", {}, {"t"}}};
  EXPECT_EQ(chains(find(docs, "a.md", "d.md")), (std::vector<std::string>{"a.md -(wikilink)-> b.md -(mdlink)-> d.md"}));
  EXPECT_EQ(chains(find(docs, "a.md", "d.md", 6, Routes::all)),
            (std::vector<std::string>{"a.md -(wikilink)-> b.md -(mdlink)-> d.md",
                                      "a.md -(wikilink)-> c.md -(mdlink)-> d.md"}));
  // A tag edge renders with no arrow, and only tag edges are allowed in this call.
  EXPECT_EQ(chains(find(docs, "b.md", "d.md", 6, Routes::first, {EdgeCategory::tag})),
            (std::vector<std::string>{"b.md -(tag)- d.md"}));
  // c carries no tag, so with only tag edges allowed nothing connects it to b.
  EXPECT_FALSE(find(docs, "c.md", "b.md", 6, Routes::first, {EdgeCategory::tag}).found);
}

TEST_F(ShortestPathsTest, AllIsCappedAtTwoHundredRoutes) {
  // a links to 15 middles, each middle to 15 others, all of those to z:
  // 225 shortest routes of three hops.
  std::vector<Doc> docs{{"a.md"}, {"z.md"}};
  // The 100 offset gives every generated name three digits, so the string order of the names
  // follows `i`.
  for (int i = 0; i < 15; ++i) {
    const std::string first = "m" + std::to_string(100 + i) + ".md";
    const std::string second = "n" + std::to_string(100 + i) + ".md";
    docs[0].links.push_back({wiki, first, first});
    // Each middle m1xx links to all fifteen n1xx documents.
    Doc middle{first};
    for (int j = 0; j < 15; ++j) {
      const std::string target = "n" + std::to_string(100 + j) + ".md";
      middle.links.push_back({wiki, target, target});
    }
    docs.push_back(middle);
    // Each n1xx links only to z, which closes every three-hop route.
    docs.push_back(Doc{second, {}, {}, {{wiki, "z", "z.md"}}});
  }
  const payload::PathResult result = find(docs, "a.md", "z.md", 6, Routes::all);
  // The 225 shortest routes exceed the cap, so exactly `kMaxRoutes` are kept.
  ASSERT_EQ(result.paths.size(), ShortestPaths::kMaxRoutes);
  // The kept routes come back in ascending order of their node lists.
  EXPECT_TRUE(std::is_sorted(result.paths.begin(), result.paths.end(),
                             [](const auto& x, const auto& y) { return x.nodes < y.nodes; }));
  // Encoding the result as a record and decoding it again must give back an equal result.
  EXPECT_EQ(nimbrook::testing::decodeRecord<payload::PathResult>(payload::valueOf(result)), result);
}

}  // namespace
}  // namespace nimbrook::graph
