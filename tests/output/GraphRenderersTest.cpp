// SPDX-License-Identifier: MIT
#include "output/GraphRenderer.hpp"
#include "output/GraphReportRenderer.hpp"
#include "output/LintRenderer.hpp"
#include "output/PathRenderer.hpp"
#include "output/RefsRenderer.hpp"
#include "state/CommandError.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nimbrook::output {
namespace {

namespace payload = nimbrook::records;
using Format = OutputFormat;

// The PATH column is 44 wide, so a 44-character path already fills it and gets the two-space gap,
// while b.md is padded to 44. RULE is 18 wide. The summary counts findings and the documents
// checked. With no findings the table is a single fixed line, but JSON still writes an empty
// findings list and a summary.
TEST(LintRenderer, TablePadsAndCountsDocuments) {
  const std::string longPath(44, 'p');
  const std::vector<payload::LintFinding> findings = {
      {longPath, "unknown-tag", "x", "Tag 'x' is not in the allowed vocabulary."},
      {"b.md", "tag-count-min", "0", "Document has 0 tag(s); minimum is 1."}};
  EXPECT_EQ(LintRenderer::render(findings, 10, Format::table),
            std::string(44 - 4, ' ').insert(0, "PATH") + "RULE" + std::string(14, ' ') + "DETAIL\n" + longPath +
                "  unknown-tag       Tag 'x' is not in the allowed vocabulary.\n" + "b.md" + std::string(40, ' ') +
                "tag-count-min     Document has 0 tag(s); minimum is 1.\n\n2 finding(s) in 10 document(s)");
  // Paths lists each finding's path, one per line, with no trailing newline.
  EXPECT_EQ(LintRenderer::render(findings, 10, Format::paths), longPath + "\nb.md");
  // Each markdown line holds the path in backticks, the rule in bold, an em dash and the message.
  EXPECT_EQ(LintRenderer::render({findings[1]}, 10, Format::md),
            "- `b.md`: **tag-count-min** — Document has 0 tag(s); minimum is 1.");
  EXPECT_EQ(LintRenderer::render({}, 10, Format::table), "0 findings.");
  EXPECT_EQ(
      LintRenderer::render({}, 10, Format::json),
      "{\n  \"findings\" : [],\n  \"schema\" : \"nimbrook.cli\\/v1\",\n  \"summary\" : {\n    \"documents\" : 10,\n"
      "    \"findings\" : 0\n  }\n}");
}

// Markdown indents two spaces per depth level beyond the first, so depth 3 gives four spaces. The
// text after the colon is kept exactly, spaces included. An empty list gives an italic notice
// naming the target.
TEST(RefsRenderer, MarkdownIndentsByDepth) {
  const std::vector<payload::RefsRow> rows = {{"b.md", "parent", "a.md", 1}, {"c.md", "up", " b ", 3}};
  EXPECT_EQ(RefsRenderer::render(rows, "a.md", Format::md), "- `b.md` via `parent`: a.md\n    - `c.md` via `up`:  b ");
  EXPECT_EQ(RefsRenderer::render({}, "x/y.md", Format::md), "_No references to x/y.md._");
  EXPECT_EQ(RefsRenderer::render(rows, "a.md", Format::paths), "b.md\nc.md");
}

// An empty graph still prints zero counts and none for each section. Table and paths are refused
// with a usage CommandError, and its message names the format by its raw value.
TEST(GraphRenderer, EmptyGraphAndRefusedFormats) {
  payload::Graph graph;
  graph.workspace = {"Notes", "/w"};
  EXPECT_EQ(GraphRenderer::render(graph, Format::md),
            "# Graph — Notes (0 nodes, 0 edges)\n\nEdges by type: none\nTop hubs: none\n"
            "Orphans: 0    Dangling: 0    External refs: 0");
  for (const Format format : {Format::table, Format::paths}) {
    try {
      GraphRenderer::render(graph, format);
      ADD_FAILURE();
    } catch (const state::CommandError& error) {
      EXPECT_EQ(error.code, state::ExitCode::usage);
      EXPECT_EQ(error.message, "graph supports --format json or md (not " + std::string(rawValue(format)) + ").");
    }
  }
}

// Resolve rates are shown as whole percents: 0.125 becomes 12.5 and prints as 13%, and 2/3 prints
// as 67%. Each broken frontmatter ref lists its source → target pairs under its heading. Table is
// refused with the same kind of message as the graph renderer.
TEST(GraphReportRenderer, EmptySectionsAndRoundedRates) {
  payload::GraphReport report;
  report.workspace = {"Notes", "/w"};
  EXPECT_EQ(GraphReportRenderer::render(report, Format::md),
            "# Graph report — Notes\n\n0 nodes · 0 edges · 0 dangling · 0 external · 0 orphans\n\n## Hubs\n(none)\n\n"
            "## Orphans (0)\n(none)\n\n## Dangling links (0)\n(none)\n\n## Broken frontmatter refs\n(none)");
  report.brokenFrontmatterRefs = {{"a", 1, 7, 0.125, {{"s.md", "t"}}}, {"b", 2, 1, 2.0 / 3.0, {}}};
  const std::string text = GraphReportRenderer::render(report, Format::md);
  EXPECT_NE(text.find("### a — 13% resolve rate (1 resolved, 7 broken)\n- s.md → t\n### b — 67% resolve rate"),
            std::string::npos)
      << text;
  try {
    GraphReportRenderer::render(report, Format::table);
    ADD_FAILURE();
  } catch (const state::CommandError& error) {
    EXPECT_EQ(error.message, "graph report supports --format json or md (not table).");
  }
}

// chain writes -(type)-> for forward edges, <-(type)- for backward edges and -(type)- for
// undirected ones, and an empty route gives empty text. md puts each route on its own line, and
// paths is refused.
TEST(PathRenderer, ChainsInEveryDirection) {
  const payload::PathRoute route{{"a", "b", "c", "d"},
                                 {{"wikilink", "a", "b", "forward"},
                                  {"frontmatter:parent", "b", "c", "backward"},
                                  {"tag", "c", "d", "undirected"}}};
  EXPECT_EQ(PathRenderer::chain(route), "a -(wikilink)-> b <-(frontmatter:parent)- c -(tag)- d");
  EXPECT_EQ(PathRenderer::chain({}), "");
  const payload::PathResult result{"nimbrook.cli/v1", "a", "d", true, 6, {route, route}};
  EXPECT_EQ(PathRenderer::render(result, Format::md), PathRenderer::chain(route) + "\n" + PathRenderer::chain(route));
  try {
    PathRenderer::render(result, Format::paths);
    ADD_FAILURE();
  } catch (const state::CommandError& error) {
    EXPECT_EQ(error.message, "path supports --format json or md (not paths).");
  }
}

}  // namespace
}  // namespace nimbrook::output
