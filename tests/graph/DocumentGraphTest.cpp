// SPDX-License-Identifier: MIT
#include "graph/DocumentGraph.hpp"

#include "GraphTestSupport.hpp"
#include "graph/EdgeTypeFilter.hpp"
#include "graph/Report.hpp"
#include "metadata/LiveSnapshot.hpp"
#include "query/FilterFieldCatalogue.hpp"
#include "state/CommandError.hpp"
#include "support/RecordDecoders.hpp"

#include <gtest/gtest.h>

namespace nimbrook::graph {
namespace {

using namespace testing;
namespace payload = nimbrook::records;
using DocumentGraph::CategorySet;
using DocumentGraph::EdgeCategory;

// Builds from test documents through snapshotOf, with a fixed workspace "W" at kRoot and date 0,
// so results depend only on the documents, categories and scope.
payload::Graph graphOf(const std::vector<Doc>& docs, CategorySet categories = DocumentGraph::defaultCategories(),
                       DocumentGraph::Scope scope = {}) {
  return DocumentGraph::build(snapshotOf(docs), categories, scope, payload::WorkspaceRef{"W", kRoot},
                              platform::Date{0});
}

// Each edge becomes "source type target", plus " wN" when it has a weight, so whole edge lists
// compare in order as plain strings.
std::vector<std::string> edgeTexts(const std::vector<payload::GraphEdge>& edges) {
  std::vector<std::string> texts;
  for (const payload::GraphEdge& edge : edges) {
    texts.push_back(edge.source + " " + edge.type + " " + edge.target +
                    (edge.weight ? " w" + std::to_string(*edge.weight) : ""));
  }
  return texts;
}

// Returns -1 when no node has the path, which tells a missing node apart from a node of degree 0.
int64_t degreeOf(const payload::Graph& graph, const std::string& path) {
  for (const payload::GraphNode& node : graph.nodes) {
    if (node.path == path) {
      return node.degree;
    }
  }
  return -1;
}

// Missing, empty, blank or comma-only text falls back to the defaults; names are trimmed and
// lowercased, and empty items are skipped.
TEST(DocumentGraph, ParseCategoriesTable) {
  const CategorySet defaults = DocumentGraph::defaultCategories();
  const std::vector<std::pair<std::optional<std::string>, CategorySet>> cases = {
      {std::nullopt, defaults},
      {"", defaults},
      {" \t ", defaults},
      {",,", defaults},
      {" WikiLink , , tag ", {EdgeCategory::wikilink, EdgeCategory::tag}},
      {"mdlink", {EdgeCategory::mdlink}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(DocumentGraph::parseCategories(text), expected) << text.value_or("<none>");
  }
  // One unknown name fails the whole parse with a usage-code CommandError, and the message shows
  // the name lowercased ("Foo" becomes "foo").
  try {
    DocumentGraph::parseCategories(std::string("wikilink, Foo"));
    FAIL();
  } catch (const state::CommandError& error) {
    EXPECT_EQ(error.code, state::ExitCode::usage);
    EXPECT_EQ(error.message, "Unknown edge type 'foo'. Known edge types: wikilink, mdlink, frontmatter, tag.");
  }
}

TEST(DocumentGraph, LinksCyclesSelfLinksDuplicatesAndDangling) {
  const payload::Graph graph = graphOf({
      {"a.md", {}, {}, {{wiki, "b", "b.md"}, {wiki, "b", "b.md"}, {md, "gone.md", ""}}},
      {"b.md", {}, {}, {{md, "a.md", "a.md"}}},
      {"c.md", {}, {}, {{wiki, "c", "c.md"}}},
      {"d.md"},
  });
  // The duplicate wikilink stays as two edges; the link with an empty resolved target becomes a
  // dangling edge, not an edge.
  EXPECT_EQ(edgeTexts(graph.edges), (std::vector<std::string>{"a.md wikilink b.md", "a.md wikilink b.md",
                                                              "b.md mdlink a.md", "c.md wikilink c.md"}));
  ASSERT_EQ(graph.danglingEdges.size(), 1u);
  EXPECT_EQ(graph.danglingEdges[0], (payload::GraphDanglingEdge{"mdlink", "a.md", "gone.md"}));
  // a.md has two links out to b.md and one in from b.md, so 3, and b.md mirrors that; the dangling
  // link adds nothing to a.md's degree.
  EXPECT_EQ(degreeOf(graph, "a.md"), 3);
  EXPECT_EQ(degreeOf(graph, "b.md"), 3);
  EXPECT_EQ(degreeOf(graph, "c.md"), 2);  // a self-link counts twice
  EXPECT_EQ(degreeOf(graph, "d.md"), 0);
  EXPECT_EQ(graph.summary.orphanCount, 1);
  // Wikilink count 3 is the two a.md to b.md links plus the self-link on c.md.
  EXPECT_EQ(graph.summary.edgeCountsByType, (std::map<std::string, int64_t>{{"mdlink", 1}, {"wikilink", 3}}));
  EXPECT_FALSE(graph.boundaryEdges.has_value());
  EXPECT_FALSE(graph.externalRefs.has_value());
  EXPECT_EQ(graph.summary.externalRefCount, 0);
  // Absent optional sections are left out of the JSON, and decoding the record value gives back an
  // equal graph.
  const std::string json = payload::encodeToString(graph);
  EXPECT_EQ(json.find("boundaryEdges"), std::string::npos);
  EXPECT_EQ(json.find("externalRefs"), std::string::npos);
  EXPECT_EQ(nimbrook::testing::decodeRecord<payload::Graph>(payload::valueOf(graph)), graph);
}

TEST(DocumentGraph, FrontmatterReferencesAndCategories) {
  // "notes/b" resolves to notes/b.md without its extension, "missing/doc.md" becomes dangling, and
  // "x" yields neither an edge nor a dangling entry.
  const std::vector<Doc> docs = {
      {"a.md", {{"parent", text("notes/b.md")}, {"related", list({"x", "missing/doc.md", "notes/b"})}}},
      {"notes/b.md", {{"title", text("Bee")}}},
  };
  const payload::Graph graph = graphOf(docs);
  EXPECT_EQ(edgeTexts(graph.edges),
            (std::vector<std::string>{"a.md frontmatter:parent notes/b.md", "a.md frontmatter:related notes/b.md"}));
  ASSERT_EQ(graph.danglingEdges.size(), 1u);
  EXPECT_EQ(graph.danglingEdges[0], (payload::GraphDanglingEdge{"frontmatter:related", "a.md", "missing/doc.md"}));
  // Nodes are in path order, so index 1 is notes/b.md, and its title comes from its frontmatter
  // title field.
  EXPECT_EQ(graph.nodes[1].title, "Bee");
  // Without the frontmatter kind the references are not read at all.
  EXPECT_TRUE(graphOf(docs, {EdgeCategory::wikilink}).edges.empty());
  EXPECT_TRUE(graphOf(docs, {EdgeCategory::wikilink}).danglingEdges.empty());
}

// Tags come from a frontmatter "tags" list, a frontmatter "tag" text and the document's third
// field; each pair sharing tags gets one edge, weighted by the count of shared tags.
TEST(DocumentGraph, SharedTagEdgesAreWeightedAndUndirected) {
  const payload::Graph graph = graphOf({{"c.md", {{"tags", list({"a", "b"})}}},
                                        {"a.md", {}, {"a", "b"}},
                                        {"b.md", {{"tag", text("b")}}, {"a", "Project"}},
                                        {"d.md", {{"tags", list({"project", "lonely"})}}}},
                                       {EdgeCategory::tag});
  // Each pair shares both a and b, so every weight is 2, and the edge's source is the smaller path
  // of the pair.
  EXPECT_EQ(edgeTexts(graph.edges),
            (std::vector<std::string>{"a.md tag b.md w2", "a.md tag c.md w2", "b.md tag c.md w2"}));
  EXPECT_FALSE(graph.edges[0].directed);
  EXPECT_EQ(degreeOf(graph, "d.md"), 0);  // Project and project are two tags
  // b.md's tags merge both sources and sort by byte value, so "Project" comes before the lowercase
  // names.
  EXPECT_EQ(graph.nodes[1].tags, (std::vector<std::string>{"Project", "a", "b"}));
}

TEST(DocumentGraph, ScopeMakesBoundaryEdgesAndDropsOutsideTargets) {
  DocumentGraph::Scope scope;
  scope.paths = std::set<std::string>{"a.md", "ghost.md"};
  scope.payload = payload::GraphScope{"Mine", std::nullopt};
  const payload::Graph graph = graphOf({{"a.md", {}, {}, {{wiki, "b", "b.md"}, {wiki, "a", "a.md"}}}, {"b.md"}},
                                       DocumentGraph::defaultCategories(), scope);
  // The link to b.md leaves the scope, so it moves to boundaryEdges, while the self-link stays an
  // ordinary edge.
  EXPECT_EQ(edgeTexts(graph.edges), (std::vector<std::string>{"a.md wikilink a.md"}));
  ASSERT_TRUE(graph.boundaryEdges.has_value());
  EXPECT_EQ(edgeTexts(*graph.boundaryEdges), (std::vector<std::string>{"a.md wikilink b.md"}));
  ASSERT_EQ(graph.nodes.size(), 1u);  // a scoped path without a document is no node
  EXPECT_EQ(graph.scope->view, "Mine");
}

TEST(DocumentGraph, CountedOnlyKeepsNodesAndSummaryWithoutEdgeRecords) {
  const std::vector<Doc> docs = {
      {"a.md", {{"up", text("b.md")}, {"tags", list({"x"})}}, {}, {{wiki, "b", "b.md"}, {md, "gone.md", ""}}},
      {"b.md", {{"tags", list({"x"})}}, {}, {{wiki, "a", "a.md"}}},
      {"c.md"},
  };
  // Both category sets and both scope states are run, so counted mode must agree with full mode on
  // the boundary path too.
  for (const CategorySet& categories : {DocumentGraph::defaultCategories(), CategorySet{EdgeCategory::tag}}) {
    for (const bool scoped : {false, true}) {
      DocumentGraph::Scope scope;
      if (scoped) {
        scope.paths = std::set<std::string>{"a.md", "c.md"};
      }
      const auto snapshot = snapshotOf(docs);
      const payload::WorkspaceRef workspace{"W", kRoot};
      const payload::Graph full = DocumentGraph::build(snapshot, categories, scope, workspace, platform::Date{0});
      const payload::Graph counted = DocumentGraph::build(snapshot, categories, scope, workspace, platform::Date{0},
                                                          DocumentGraph::EdgeRecords::countedOnly);
      // edgeCount still equals the full edge count although no edge records are kept; scoped runs
      // keep boundaryEdges present but empty.
      EXPECT_EQ(counted.summary.edgeCount, static_cast<int64_t>(full.edges.size()));
      EXPECT_TRUE(counted.edges.empty());
      EXPECT_EQ(counted.boundaryEdges.has_value(), scoped);
      EXPECT_TRUE(!counted.boundaryEdges || counted.boundaryEdges->empty());
      EXPECT_EQ(counted.nodes, full.nodes);
      EXPECT_EQ(counted.summary, full.summary);
      EXPECT_EQ(counted.danglingEdges, full.danglingEdges);
    }
  }
}

TEST(EdgeTypeFilter, ParseAcceptsAndRefusesPatterns) {
  const metadata::LiveSnapshot::GraphSnapshot snapshot = snapshotOf({{"a.md", {{"related", text("x")}}}});
  const query::FilterFieldCatalogue catalogue = query::FilterFieldCatalogue::build(snapshot.query);
  // A trailing '*' makes a prefix pattern with the star stripped, and a frontmatter prefix is
  // checked against the catalogue's fields.
  const EdgeTypeFilter filter =
      EdgeTypeFilter::parse({"frontmatter:rel*", "wikilink", "tag*", "frontmatter*"}, catalogue);
  EXPECT_EQ(filter.patterns[0], (EdgeTypeFilter::Pattern{EdgeTypeFilter::Pattern::Kind::prefix, "frontmatter:rel"}));
  EXPECT_TRUE(filter.matches("frontmatter:related"));
  EXPECT_TRUE(filter.matches("tag"));
  EXPECT_FALSE(filter.matches("mdlink"));
  // A filter with no patterns matches nothing.
  EXPECT_FALSE(EdgeTypeFilter{}.matches("wikilink"));

  // Kind names are case-sensitive here, unlike parseCategories; the stripped prefix shows in the
  // message ("*" gives ''), and unknown frontmatter fields list closest matches, all with the
  // notFound code.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"Wikilink", "'Wikilink' is not a known edge kind. Known kinds: frontmatter, mdlink, tag, wikilink."},
      {"wiki*", "'wiki' is not a known edge kind. Known kinds: frontmatter, mdlink, tag, wikilink."},
      {"*", "'' is not a known edge kind. Known kinds: frontmatter, mdlink, tag, wikilink."},
      {"frontmatter:relatd", "'relatd' is not a frontmatter field in this workspace. Closest matches: related, "
                             "created, updated, path, linked-from."},
      {"frontmatter:zzz*",
       "'zzz' does not match any frontmatter field prefix in this workspace. Closest matches: path, updated, "
       "created, related, linked-from."},
  };
  for (const auto& [pattern, message] : refused) {
    try {
      EdgeTypeFilter::parse({pattern}, catalogue);
      ADD_FAILURE() << pattern;
    } catch (const state::CommandError& error) {
      EXPECT_EQ(error.code, state::ExitCode::notFound);
      EXPECT_EQ(error.message, message);
    }
  }
}

TEST(EdgeTypeFilter, CoarseContradictionNamesTheFirstExcludedKind) {
  const EdgeTypeFilter filter{
      {{EdgeTypeFilter::Pattern::Kind::prefix, "frontmatter:related"}, {EdgeTypeFilter::Pattern::Kind::exact, "tag"}}};
  // Patterns are checked in order, so with only wikilink allowed the frontmatter pattern is named
  // first; with the defaults the tag pattern is reported, and when every targeted kind is allowed
  // there is no message.
  EXPECT_EQ(detectCoarseContradiction(filter, {EdgeCategory::wikilink}),
            "--edge-type 'frontmatter:related' targets kind 'frontmatter' which is excluded by --edge-types; the "
            "result is always empty.");
  EXPECT_EQ(detectCoarseContradiction(filter, DocumentGraph::defaultCategories()),
            "--edge-type 'tag' targets kind 'tag' which is excluded by --edge-types; the result is always empty.");
  EXPECT_EQ(detectCoarseContradiction(filter, {EdgeCategory::frontmatter, EdgeCategory::tag}), std::nullopt);
}

TEST(EdgeTypeFilter, ApplyRecountsButKeepsNodes) {
  payload::Graph graph =
      graphOf({{"a.md", {{"up", text("b.md")}}, {}, {{wiki, "b", "b.md"}, {md, "x.md", ""}}}, {"b.md"}});
  // Only frontmatter edges survive: the wikilink and the dangling mdlink go, and the edge,
  // dangling and orphan counts are recomputed.
  applyEdgeFilter(EdgeTypeFilter{{{EdgeTypeFilter::Pattern::Kind::prefix, "frontmatter:"}}}, graph);
  EXPECT_EQ(edgeTexts(graph.edges), (std::vector<std::string>{"a.md frontmatter:up b.md"}));
  EXPECT_TRUE(graph.danglingEdges.empty());
  EXPECT_EQ(graph.summary.edgeCount, 1);
  EXPECT_EQ(graph.summary.danglingCount, 0);
  EXPECT_EQ(graph.summary.orphanCount, 0);
  // a.md's 2 is the wikilink plus the frontmatter edge, so degrees are not recomputed after
  // filtering.
  EXPECT_EQ(graph.nodes[0].degree, 2);  // degrees as built
}

TEST(DocumentGraph, HubOf100000EdgesStaysLinear) {
  // A hub that 1,000 documents link 100 times each: 100,000 edges, in memory.
  metadata::LiveSnapshot::GraphSnapshot snapshot;
  snapshot.query.workspaceRoot = kRoot;
  // Entry 0 is the hub and entries 1 to 1000 each hold 100 links to it, for 100,000 edges.
  snapshot.query.entries.resize(1001);
  snapshot.query.entries[0].path = absolute("hub.md");
  const std::vector<metadata::MarkdownOutboundLink> toHub(100, {wiki, "hub", absolute("hub.md")});
  for (std::size_t index = 1; index < snapshot.query.entries.size(); ++index) {
    snapshot.query.entries[index].path = absolute("n/" + std::to_string(index) + ".md");
    snapshot.typedLinksByPath.emplace(snapshot.query.entries[index].path, toHub);
  }
  const payload::Graph graph = DocumentGraph::build(snapshot, DocumentGraph::defaultCategories(), {},
                                                    payload::WorkspaceRef{"W", kRoot}, platform::Date{0});
  EXPECT_EQ(graph.summary.edgeCount, 100000);
  EXPECT_EQ(degreeOf(graph, "hub.md"), 100000);
  // A hub count of 1 keeps only the top node.
  const payload::GraphReport report = Report::build(graph, 1, {});
  ASSERT_EQ(report.hubs.size(), 1u);
  EXPECT_EQ(report.hubs[0].path, "hub.md");
}

TEST(Report, HubsOrphansAndBrokenReferenceGroups) {
  payload::Graph graph;
  graph.workspace = {"W", kRoot};
  // With a hub limit of 3, e (4) comes first, the degree-2 tie is broken by path to b and c, and d
  // drops out; a, at 0, is the only orphan.
  for (const auto& [path, degree] :
       std::vector<std::pair<std::string, int64_t>>{{"a", 0}, {"b", 2}, {"c", 2}, {"d", 2}, {"e", 4}}) {
    graph.nodes.push_back(payload::GraphNode{path, std::nullopt, degree, {}});
  }
  graph.summary.edgeCountsByType = {{"frontmatter:related", 3}, {"frontmatter:parent", 1}};
  graph.danglingEdges = {{"frontmatter:related", "z", "gone"},
                         {"wikilink", "b", "x"},
                         {"mdlink", "a", "y"},
                         {"frontmatter:parent", "b", "p2"},
                         {"frontmatter:parent", "a", "p1"},
                         {"frontmatter:source", "a", "s"}};
  // frontmatter:source is ignored, so it joins no broken-reference group but still counts in
  // danglingEdgesByType; the ignored names come back sorted.
  const payload::GraphReport report = Report::build(graph, 3, {"source", "never"});
  std::vector<std::string> hubs;
  for (const payload::GraphNode& hub : report.hubs) {
    hubs.push_back(hub.path);
  }
  EXPECT_EQ(hubs, (std::vector<std::string>{"e", "b", "c"}));
  EXPECT_EQ(report.orphans, (std::vector<std::string>{"a"}));
  // Non-frontmatter dangling edges form danglingLinks, mdlink before wikilink.
  ASSERT_EQ(report.danglingLinks.size(), 2u);
  EXPECT_EQ(report.danglingLinks[0].type, "mdlink");
  // parent has 1 edge and 2 dangling, a rate of 1/3; related has 3 and 1, so 3/4; groups go lowest
  // rate first, entries by source.
  ASSERT_EQ(report.brokenFrontmatterRefs.size(), 2u);
  EXPECT_EQ(report.brokenFrontmatterRefs[0].field, "parent");  // 1/3 before 3/4
  EXPECT_EQ(report.brokenFrontmatterRefs[0].entries[0].source, "a");
  EXPECT_DOUBLE_EQ(report.brokenFrontmatterRefs[1].resolveRate, 0.75);
  EXPECT_EQ(report.ignoredFields, (std::vector<std::string>{"never", "source"}));
  EXPECT_EQ(report.danglingEdgesByType.at("frontmatter:source"), 1);
  EXPECT_EQ(nimbrook::testing::decodeRecord<payload::GraphReport>(payload::valueOf(report)), report);
}

}  // namespace
}  // namespace nimbrook::graph
