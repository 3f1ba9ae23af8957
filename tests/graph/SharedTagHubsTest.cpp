// SPDX-License-Identifier: MIT
// Shared tags are walked as hubs and their pairs made one at a time; these
// tests hold the answers to those of a graph that lists every pair.
#include "GraphTestSupport.hpp"
#include "graph/DocumentGraph.hpp"
#include "graph/EdgeTypeFilter.hpp"
#include "graph/Report.hpp"
#include "graph/ShortestPaths.hpp"
#include "output/GraphRenderer.hpp"
#include "output/PathRenderer.hpp"
#include "platform/Unicode.hpp"
#include "query/FilterFieldCatalogue.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <tuple>

namespace nimbrook::graph {
namespace {

using namespace testing;
namespace payload = nimbrook::records;
using DocumentGraph::CategorySet;
using DocumentGraph::EdgeCategory;
using DocumentGraph::Table;
using EdgeTuple = std::tuple<uint32_t, uint32_t, uint32_t, int64_t>;

// The reference: the tag edges listed pair by pair, counted per tag, and
// merged into the link edges, as a graph that holds every pair makes them.
std::vector<Table::Edge> everyPair(const Table& table) {
  // Document indexes per tag, ascending because the outer loop counts up.
  std::map<std::string, std::vector<uint32_t>> byTag;
  for (uint32_t index = 0; index < table.tags.size(); ++index) {
    for (const std::string& tag : table.tags[index]) {
      byTag[tag].push_back(index);
    }
  }
  // Each pair is keyed (lower index, higher index) and its weight is the number of tags the two
  // share. Documents 0 and 2 that both carry x and y give one edge {0, 2} of weight 2.
  std::map<std::pair<uint32_t, uint32_t>, int64_t> pairs;
  for (const auto& [tag, indexes] : byTag) {
    for (std::size_t i = 0; i < indexes.size(); ++i) {
      for (std::size_t j = i + 1; j < indexes.size(); ++j) {
        ++pairs[{indexes[i], indexes[j]}];
      }
    }
  }
  // With no shared tags the link edges come back unchanged.
  std::vector<Table::Edge> edges = table.edges;
  if (pairs.empty()) {
    return edges;
  }
  // Split point between the link edges already in table order and the appended tag edges.
  const auto links = static_cast<std::ptrdiff_t>(edges.size());
  for (const auto& [pair, shared] : pairs) {
    edges.push_back(Table::Edge{pair.first, *table.tagType, pair.second, shared});
  }
  // Table order: source's path rank, then type rank, then target's path rank.
  const auto key = [&](const Table::Edge& edge) {
    return std::tuple(table.pathOrder[edge.source], table.typeOrder[edge.type], table.pathOrder[edge.target]);
  };
  // `inplace_merge` assumes both halves are already sorted by `key`. Being stable, it keeps link
  // edges ahead of tag edges whose keys are equal.
  std::inplace_merge(edges.begin(), edges.begin() + links, edges.end(),
                     [&](const Table::Edge& a, const Table::Edge& b) { return key(a) < key(b); });
  return edges;
}

std::vector<EdgeTuple> tuples(const std::vector<Table::Edge>& edges) {
  std::vector<EdgeTuple> result;
  for (const Table::Edge& edge : edges) {
    result.emplace_back(edge.source, edge.type, edge.target, edge.weight);
  }
  return result;
}

// Collects `forEachEdge` output in emission order, so comparisons check order as well as content.
std::vector<EdgeTuple> streamed(const Table& table) {
  std::vector<EdgeTuple> result;
  DocumentGraph::forEachEdge(
      table, [&](const Table::Edge& edge) { result.emplace_back(edge.source, edge.type, edge.target, edge.weight); });
  return result;
}

// The reference route search: every edge of `everyPair` in an adjacency
// list, a breadth-first search that records every parent, and the routes
// read back from the parent lists.
struct PairwiseRoutes {
  // One way out of a node: the node reached, the edge's index into the `everyPair` list, and the
  // direction label the hop will carry.
  struct Step {
    uint32_t neighbor;
    uint32_t edge;
    const char* direction;
  };

  static payload::PathResult find(const Table& table, const payload::PathResult& asked, int64_t maxHops, bool all) {
    payload::PathResult result = asked;
    result.found = false;
    result.paths.clear();
    // Equal endpoints count as found with one single-node route and no hops, before the paths are
    // even looked up.
    if (asked.from == asked.to) {
      result.found = true;
      result.paths.push_back(payload::PathRoute{{asked.from}, {}});
      return result;
    }
    const auto numberOf = [&](const std::string& path) -> std::optional<uint32_t> {
      const auto found = std::find(table.paths.begin(), table.paths.end(), path);
      return found == table.paths.end() ? std::nullopt
                                        : std::optional<uint32_t>(static_cast<uint32_t>(found - table.paths.begin()));
    };
    const std::optional<uint32_t> from = numberOf(asked.from);
    const std::optional<uint32_t> to = numberOf(asked.to);
    // If either endpoint is not in the table, the result is not found and has no routes.
    if (!from || !to) {
      return result;
    }
    const std::vector<Table::Edge> edges = everyPair(table);
    std::vector<std::vector<Step>> adjacency(table.paths.size());
    for (uint32_t index = 0; index < edges.size(); ++index) {
      const Table::Edge& edge = edges[index];
      // A directed edge is forward from its source and backward from its target. A tag edge is
      // undirected both ways. A self-loop is added once.
      adjacency[edge.source].push_back({edge.target, index, edge.directed() ? "forward" : "undirected"});
      if (edge.source != edge.target) {
        adjacency[edge.target].push_back({edge.source, index, edge.directed() ? "backward" : "undirected"});
      }
    }
    // Steps are ordered by neighbour, then edge type rank. `unique` then keeps one step per
    // neighbour: the edge whose type ranks first, or on a tie the earlier edge in the list.
    for (std::vector<Step>& steps : adjacency) {
      std::stable_sort(steps.begin(), steps.end(), [&](const Step& a, const Step& b) {
        return std::pair(a.neighbor, table.typeOrder[edges[a.edge].type]) <
               std::pair(b.neighbor, table.typeOrder[edges[b.edge].type]);
      });
      steps.erase(std::unique(steps.begin(), steps.end(),
                              [](const Step& a, const Step& b) { return a.neighbor == b.neighbor; }),
                  steps.end());
    }
    std::vector<int64_t> distance(table.paths.size(), -1);
    std::vector<std::vector<Step>> parents(table.paths.size());
    distance[*from] = 0;
    std::vector<uint32_t> frontier{*from};
    // Level-by-level breadth-first search that stops once the level reaching `to` is done. Nodes
    // already `maxHops` away are not expanded, so no distance exceeds it.
    while (!frontier.empty() && distance[*to] == -1) {
      std::vector<uint32_t> next;
      for (const uint32_t current : frontier) {
        if (distance[current] >= maxHops) {
          continue;
        }
        for (const Step& step : adjacency[current]) {
          const Step parent{current, step.edge, step.direction};
          if (distance[step.neighbor] == -1) {
            distance[step.neighbor] = distance[current] + 1;
            parents[step.neighbor].push_back(parent);
            next.push_back(step.neighbor);
          } else if (distance[step.neighbor] == distance[current] + 1) {
            parents[step.neighbor].push_back(parent);
          }
        }
      }
      frontier = std::move(next);
    }
    if (distance[*to] == -1) {
      return result;
    }
    result.found = true;
    // Depth first from `to` through the parent lists in order, at most 200
    // routes, the first route alone without `all`.
    struct Frame {
      // Node on the current route and the index of its next parent to try.
      uint32_t node;
      std::size_t next;
    };
    std::vector<Frame> stack{{*to, 0}};
    std::vector<payload::PathHop> hops;
    // Caps the walk at `kMaxRoutes` routes with `all`, otherwise at one.
    while (!stack.empty() && result.paths.size() < (all ? ShortestPaths::kMaxRoutes : 1)) {
      Frame& top = stack.back();
      if (top.node == *from) {
        payload::PathRoute route;
        // The stack runs from `to` at the bottom to `from` at the top, so reverse iteration lists
        // the nodes from `from` to `to`. Hops were pushed walking back from `to` and are reversed
        // the same way.
        for (auto at = stack.rbegin(); at != stack.rend(); ++at) {
          route.nodes.push_back(table.paths[at->node]);
        }
        route.hops.assign(hops.rbegin(), hops.rend());
        result.paths.push_back(std::move(route));
      } else if (top.next < parents[top.node].size()) {
        // The hop runs from the parent, which is nearer `from`, to this node, with the direction
        // recorded at the parent's step.
        const Step& parent = parents[top.node][top.next++];
        hops.push_back(payload::PathHop{table.types[edges[parent.edge].type], table.paths[parent.neighbor],
                                        table.paths[top.node], parent.direction});
        stack.push_back(Frame{parent.neighbor, 0});
        continue;
      }
      // The bottom frame (`to`) has no hop leading into it, so no hop is popped when it leaves.
      stack.pop_back();
      if (!stack.empty()) {
        hops.pop_back();
      }
    }
    // Routes are sorted by their node lists in code-point order; the sort is stable.
    std::stable_sort(result.paths.begin(), result.paths.end(),
                     [](const payload::PathRoute& a, const payload::PathRoute& b) {
                       return std::lexicographical_compare(a.nodes.begin(), a.nodes.end(), b.nodes.begin(),
                                                           b.nodes.end(), platform::CodePointLess());
                     });
    return result;
  }
};

// Names that sort around each other, with one name written composed and
// decomposed (two files, one place in path order).
const std::vector<std::string> kNames = {"a.md", "b.md", "c.md",   "d.md",    "d/e.md", "\xC3\xA9.md", "e\xCC\x81.md",
                                         "f.md", "Z.md", "n/1.md", "n/10.md", "n/2.md", "g.md",        "h.md"};

class SharedTagHubsTest : public ::testing::Test {
 protected:
  // Every name is written under the root, so any subset chosen for a workspace exists on disk.
  void SetUp() override {
    root = dir.makeDir("w");
    for (const std::string& name : kNames) {
      dir.writeFile("w/" + name, "x");
    }
  }

  // A workspace of some of the names, in a random order, with random tags
  // (own, "tags" or "tag"), links, dangling links and references.
  metadata::LiveSnapshot::GraphSnapshot randomWorkspace(std::mt19937& random) {
    std::vector<std::string> names = kNames;
    std::shuffle(names.begin(), names.end(), random);
    // 14 names, so `random() % 13` keeps between 2 and 14 of them.
    names.resize(2 + random() % (names.size() - 1));
    const auto chance = [&](unsigned percent) { return random() % 100 < percent; };
    // Each of the four tags is drawn with a chance of 5 to 79 percent. A drawn tag goes half the
    // time to the entry's own tags and otherwise to the frontmatter list.
    const unsigned tagChance = 5 + random() % 75;
    // At most 0 to 6 links per document in this workspace.
    const unsigned linkCount = random() % 7;
    metadata::LiveSnapshot::GraphSnapshot snapshot;
    snapshot.query.workspaceRoot = root;
    for (const std::string& name : names) {
      metadata::MetadataIndexEntry entry;
      entry.path = root + "/" + name;
      std::vector<std::string> listed;
      for (const char* tag : {"x", "y", "z", "w"}) {
        if (!chance(tagChance)) {
          continue;
        }
        if (chance(50)) {
          entry.tags.insert(tag);
        } else {
          listed.emplace_back(tag);
        }
      }
      // A lone listed tag is sometimes written as a scalar "tag" key instead of a "tags" list.
      if (listed.size() == 1 && chance(50)) {
        entry.frontmatter.emplace("tag", FrontmatterValue::string(listed[0]));
      } else if (!listed.empty()) {
        entry.frontmatter.emplace("tags", FrontmatterValue::list(listed));
      }
      if (chance(30)) {
        // "up" may name a document that is not in this workspace.
        entry.frontmatter.emplace("up", FrontmatterValue::string(kNames[random() % kNames.size()]));
      }
      std::vector<metadata::MarkdownOutboundLink> links;
      for (unsigned link = random() % (linkCount + 1); link > 0; --link) {
        // 80 percent of targets are in the workspace, the rest any name. 90 percent are resolved;
        // the others are dangling.
        const std::string& target = chance(80) ? names[random() % names.size()] : kNames[random() % kNames.size()];
        const auto kind = chance(50) ? wiki : md;
        links.push_back({kind, target, chance(90) ? std::optional(root + "/" + target) : std::nullopt});
      }
      snapshot.typedLinksByPath[entry.path] = std::move(links);
      snapshot.query.entries.push_back(std::move(entry));
    }
    return snapshot;
  }

  nimbrook::testing::TempDir dir;
  std::string root;
};

TEST_F(SharedTagHubsTest, AnswersMatchAGraphOfEveryPair) {
  // Fixed seed, so every run draws the same workspaces.
  std::mt19937 random(20240527);
  const std::vector<CategorySet> categorySets = {
      {EdgeCategory::tag},
      {EdgeCategory::wikilink, EdgeCategory::mdlink, EdgeCategory::frontmatter, EdgeCategory::tag},
      {EdgeCategory::wikilink, EdgeCategory::tag},
      DocumentGraph::defaultCategories(),
  };
  const std::vector<std::vector<std::string>> filters = {{"tag"}, {"wikilink"}, {"frontmatter*", "tag*"}};
  const query::FilterFieldCatalogue catalogue;
  // Runs of canonically equal sources with both kinds of edge, merged from
  // the front and from the back: the test must meet both.
  int frontRuns = 0;
  int backRuns = 0;
  for (int round = 0; round < 200; ++round) {
    const metadata::LiveSnapshot::GraphSnapshot snapshot = randomWorkspace(random);
    for (std::size_t set = 0; set < categorySets.size(); ++set) {
      const CategorySet& categories = categorySets[set];
      DocumentGraph::Scope scope;
      // A quarter of the time the scope is a random subset of relative names.
      if (random() % 4 == 0) {
        scope.paths.emplace();
        for (const std::string& name : kNames) {
          if (random() % 2 == 0) {
            scope.paths->insert(name);
          }
        }
      }
      const Table table = DocumentGraph::table(snapshot, categories, scope);
      const std::vector<Table::Edge> pairs = everyPair(table);
      // The streamed edges must equal the reference list exactly, in order as well as content.
      ASSERT_EQ(streamed(table), tuples(pairs)) << "round " << round;

      const DocumentGraph::Degrees degrees = DocumentGraph::degrees(table);
      std::vector<int64_t> expected(table.paths.size(), 0);
      int64_t tagEdges = 0;
      // Each edge adds one degree at both ends, so a self-loop adds two at its node. Undirected
      // edges are the tag edges.
      for (const Table::Edge& edge : pairs) {
        ++expected[edge.source];
        ++expected[edge.target];
        tagEdges += edge.directed() ? 0 : 1;
      }
      ASSERT_EQ(degrees.byPath, expected) << "round " << round;
      ASSERT_EQ(degrees.tagEdges, tagEdges) << "round " << round;
      // Adjacent documents of equal path rank that have both link and tag edges form a run. The
      // run is a front merge when there are no more link edges than tag edges, and a back merge
      // otherwise.
      for (uint32_t index = 0; index + 1 < table.paths.size(); ++index) {
        const auto inRun = [&](const Table::Edge& edge) { return edge.source == index || edge.source == index + 1; };
        if (table.pathOrder[index] == table.pathOrder[index + 1] &&
            std::any_of(table.edges.begin(), table.edges.end(), inRun) &&
            std::any_of(pairs.begin(), pairs.end(),
                        [&](const Table::Edge& edge) { return !edge.directed() && inRun(edge); })) {
          ++(static_cast<int64_t>(table.edges.size()) <= tagEdges ? frontRuns : backRuns);
        }
      }

      // Whole records, made, counted or streamed, filtered or not.
      const payload::WorkspaceRef workspace{"W", root};
      using DocumentGraph::EdgeRecords;
      // Full, streamed (edges left empty) and counted-only builds must agree in their encoding,
      // nodes, summary and report.
      const payload::Graph made = DocumentGraph::build(snapshot, categories, scope, workspace, platform::Date{0});
      payload::Graph lazy =
          DocumentGraph::build(snapshot, categories, scope, workspace, platform::Date{0}, EdgeRecords::streamed);
      const payload::Graph counted =
          DocumentGraph::build(snapshot, categories, scope, workspace, platform::Date{0}, EdgeRecords::countedOnly);
      ASSERT_TRUE(lazy.edges.empty());
      ASSERT_EQ(payload::encodeToString(lazy), payload::encodeToString(made)) << "round " << round;
      ASSERT_EQ(counted.nodes, made.nodes);
      ASSERT_EQ(counted.summary, made.summary);
      EXPECT_EQ(Report::build(counted, 3, {}), Report::build(made, 3, {}));
      payload::Graph filtered = made;
      // The filter rotates with the round. Filtering the streamed graph must encode the same as
      // filtering the full one.
      const EdgeTypeFilter filter = EdgeTypeFilter::parse(filters[round % filters.size()], catalogue);
      applyEdgeFilter(filter, filtered);
      applyEdgeFilter(filter, lazy);
      ASSERT_EQ(payload::encodeToString(lazy), payload::encodeToString(filtered)) << "round " << round;

      // Routes between documents, one or all, near and far, over one set of
      // kinds a round.
      if (scope.paths || set != round % categorySets.size()) {
        continue;
      }
      const std::vector<metadata::MetadataIndexEntry>& entries = snapshot.query.entries;
      for (int ask = 0; ask < 16; ++ask) {
        const std::string& from = entries[random() % entries.size()].path;
        const std::string& to = entries[random() % entries.size()].path;
        const int64_t maxHops = std::array<int64_t, 3>{1, 2, 6}[random() % 3];
        for (const ShortestPaths::Routes routes : {ShortestPaths::Routes::first, ShortestPaths::Routes::all}) {
          const payload::PathResult found = ShortestPaths::find(from, to, snapshot, categories, maxHops, routes, root);
          // Passing `found` as the request lets the reference copy its other fields, then
          // recompute `found` and the routes, so the whole results compare.
          ASSERT_EQ(found, PairwiseRoutes::find(table, found, maxHops, routes == ShortestPaths::Routes::all))
              << "round " << round << ": " << from << " to " << to << ", " << maxHops << " hops";
        }
      }
    }
  }
  // Both merge directions must have come up at least once over the 200 rounds.
  EXPECT_GT(frontRuns, 0);
  EXPECT_GT(backRuns, 0);
}

TEST(SharedTagHubs, CanonicallyEqualSourcesKeepTheirOrderOfEdges) {
  // A name written composed and decomposed: two sources in one place of the
  // path order, whose links are not in order across the two. The tag edges
  // fall among them as a merge from the front (no more link edges than tag
  // edges) or from the back puts them, and the two differ.
  for (const int extraLinks : {0, 8}) {
    std::vector<Doc> docs;
    for (const char* name : {"\xC3\xA9.md", "e\xCC\x81.md"}) {
      // Each of the two spellings carries tag "x" and two links to a.md, one md and one wiki.
      docs.push_back(Doc{name, {}, {"x"}, {{md, "a.md", "a.md"}, {wiki, "a", "a.md"}}});
    }
    for (const char* name : {"\xC3\xBC.md", "\xC3\xBD.md", "\xC3\xBF.md"}) {
      docs.push_back(Doc{name, {}, {"x"}});
    }
    docs.push_back(Doc{"a.md"});
    for (int link = 0; link < extraLinks; ++link) {
      // The extra links run from a.md to the first of the three other tagged names.
      docs.back().links.push_back({wiki, "\xC3\xBC", "\xC3\xBC.md"});
    }
    const metadata::LiveSnapshot::GraphSnapshot snapshot = snapshotOf(docs);
    const Table table =
        DocumentGraph::table(snapshot, {EdgeCategory::wikilink, EdgeCategory::mdlink, EdgeCategory::tag}, {});
    // Five documents sharing "x" give C(5,2) = 10 tag edges against 4 link edges, or 12 with the
    // extra links. This forces a front merge in the first pass and a back merge in the second.
    ASSERT_EQ(table.edges.size() <= 10u, extraLinks == 0);  // ten tag edges
    EXPECT_EQ(streamed(table), tuples(everyPair(table))) << extraLinks;
  }
}

TEST_F(SharedTagHubsTest, RoutesThroughTagsAreCappedLikeRoutesThroughLinks) {
  // a shares one tag with 15 middles, every middle one tag with 15 others,
  // and those one tag with z: 225 shortest routes of three hops.
  std::vector<Doc> docs{{"a.md", {}, {"first"}}, {"z.md", {}, {"last"}}};
  for (int i = 0; i < 15; ++i) {
    docs.push_back(Doc{"m" + std::to_string(100 + i) + ".md", {}, {"first", "middle"}});
    docs.push_back(Doc{"n" + std::to_string(100 + i) + ".md", {}, {"middle2", "last"}});
  }
  // Middles meet the others through a link each way round, not a tag.
  for (int i = 0; i < 15; ++i) {
    for (int j = 0; j < 15; ++j) {
      const std::string target = "n" + std::to_string(100 + j) + ".md";
      // `docs[2 + 2 * i]` are the m documents. Each links to all 15 n documents, alternating wiki
      // and md.
      docs[2 + 2 * i].links.push_back({j % 2 == 0 ? wiki : md, target, target});
    }
  }
  metadata::LiveSnapshot::GraphSnapshot snapshot = snapshotOf(docs);
  const std::string workspace = dir.makeDir("capped");
  snapshot.query.workspaceRoot = workspace;
  std::map<std::string, std::vector<metadata::MarkdownOutboundLink>, std::less<>> links;
  for (metadata::MetadataIndexEntry& entry : snapshot.query.entries) {
    const std::string relative = entry.path.substr(std::string(kRoot).size() + 1);
    dir.writeFile("capped/" + relative, "x");
    // The links are taken out under the old key before `entry.path` changes. Their resolved paths
    // are rebuilt from the raw target, which here is the full relative name.
    auto moved = std::move(snapshot.typedLinksByPath[entry.path]);
    for (metadata::MarkdownOutboundLink& link : moved) {
      link.resolvedPath = workspace + "/" + link.rawTarget;
    }
    entry.path = workspace + "/" + relative;
    links[entry.path] = std::move(moved);
  }
  snapshot.typedLinksByPath = std::move(links);
  const CategorySet categories{EdgeCategory::wikilink, EdgeCategory::mdlink, EdgeCategory::tag};
  const Table table = DocumentGraph::table(snapshot, categories, {});
  const payload::PathResult result =
      ShortestPaths::find("a.md", "z.md", snapshot, categories, 6, ShortestPaths::Routes::all, workspace);
  // 15 × 15 = 225 shortest routes, cut to the cap.
  ASSERT_EQ(result.paths.size(), ShortestPaths::kMaxRoutes);
  EXPECT_EQ(result, PairwiseRoutes::find(table, result, 6, true));
  // Sorted by node list, the first route goes through m100 and n100, joined by a wikilink because
  // j = 0 is even.
  EXPECT_EQ(output::PathRenderer::chain(result.paths[0]), "a.md -(tag)- m100.md -(wikilink)-> n100.md -(tag)- z.md");
}

TEST_F(SharedTagHubsTest, NotesSharingOneTagHoldNoPairs) {
  // 400 notes that all carry one tag: 79,800 tag edges, none of them held.
  std::vector<Doc> docs;
  for (int i = 0; i < 400; ++i) {
    docs.push_back(Doc{"notes/" + std::to_string(1000 + i) + ".md", {{"tags", list({"common"})}}});
  }
  docs[7].links.push_back({wiki, "notes/1008", "notes/1008.md"});
  const metadata::LiveSnapshot::GraphSnapshot snapshot = snapshotOf(docs);
  const CategorySet categories{EdgeCategory::wikilink, EdgeCategory::tag};
  const Table table = DocumentGraph::table(snapshot, categories, {});
  // C(400,2) = 79,800 tag edges are counted from the 400 tag members, but only the single link is
  // stored as an edge.
  EXPECT_EQ(table.edges.size(), 1u);  // the link alone
  EXPECT_EQ(table.tagMembers.items.size(), 400u);
  EXPECT_EQ(DocumentGraph::degrees(table).tagEdges, 79800);

  const payload::WorkspaceRef workspace{"W", kRoot};
  const payload::Graph counted = DocumentGraph::build(snapshot, categories, {}, workspace, platform::Date{0},
                                                      DocumentGraph::EdgeRecords::countedOnly);
  EXPECT_EQ(counted.summary.edgeCount, 79801);
  EXPECT_EQ(counted.summary.edgeCountsByType, (std::map<std::string, int64_t>{{"tag", 79800}, {"wikilink", 1}}));
  // `nodes[7]` is notes/1007: 399 tag neighbours plus its link, 400 in all.
  EXPECT_EQ(counted.nodes[7].degree, 400);
  // Every note shares the tag, so none is an orphan.
  EXPECT_EQ(counted.summary.orphanCount, 0);

  // Printed in pieces of bounded size, the same text as the whole list.
  const payload::Graph made = DocumentGraph::build(snapshot, categories, {}, workspace, platform::Date{0});
  const payload::Graph lazy = DocumentGraph::build(snapshot, categories, {}, workspace, platform::Date{0},
                                                   DocumentGraph::EdgeRecords::streamed);
  std::vector<std::size_t> sizes;
  std::string joined;
  // The callback gathers every piece, to compare the joined text with a one-shot render and to
  // check each piece's size.
  output::GraphRenderer::render(lazy, output::OutputFormat::json, [&](std::string_view piece) {
    sizes.push_back(piece.size());
    joined += piece;
  });
  EXPECT_EQ(joined, output::GraphRenderer::render(made, output::OutputFormat::json));
  EXPECT_GT(joined.size(), 10'000'000u);
  // Every piece but the last (the nodes and the summary after the edges) is
  // a few edges past 64 KiB.
  sizes.pop_back();
  EXPECT_LT(*std::max_element(sizes.begin(), sizes.end()), 66'000u);
}

}  // namespace
}  // namespace nimbrook::graph
