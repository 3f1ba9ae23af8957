// SPDX-License-Identifier: MIT
#include "metadata/FrontmatterRefResolver.hpp"

#include "support/TempDir.hpp"

#include <gtest/gtest.h>

namespace nimbrook::metadata {
namespace {

using Outcome = FrontmatterRefResolver::Outcome;

// The entry has only a path and frontmatter. Every other field keeps its default.
MetadataIndexEntry entryAt(const std::string& path, FrontmatterMap frontmatter = {}) {
  MetadataIndexEntry entry;
  entry.path = path;
  entry.frontmatter = std::move(frontmatter);
  return entry;
}

class FrontmatterRefResolverTest : public ::testing::Test {
 protected:
  // Notes.md and notes.md differ only in case. logo.png is a file on disk but has no entry in the
  // snapshot, which is what makes it resolve as external.
  void SetUp() override {
    m_root.writeFile("notes/a.md", "");
    m_root.writeFile("Notes.md", "");
    m_root.writeFile("notes.md", "");
    m_root.writeFile("assets/logo.png", "");
    m_snapshot.workspaceRoot = m_root.path();
    // The entries are pushed out of ascending order, so the "notes.md" case shows that the
    // resolver sorts before it picks.
    for (const char* rel : {"notes/a.md", "notes.md", "Notes.md"}) {
      m_snapshot.entries.push_back(entryAt(m_root.join(rel)));
    }
  }

  // This builds x.md at the workspace root with a single "ref" field. The value must yield exactly
  // one edge, and when there is none a default Outcome is returned so that the comparison reports
  // the case.
  Outcome resolve(const std::string& value) {
    FrontmatterRefResolver resolver(m_snapshot, m_root.path());
    const auto edges = resolver.edges(entryAt(m_root.join("x.md"), {{"ref", FrontmatterValue::string(value)}}));
    EXPECT_EQ(1u, edges.size()) << value;
    return edges.empty() ? Outcome{} : edges.front().outcome;
  }

  testing::TempDir m_root{"refs"};
  MetadataIndexQuerySnapshot m_snapshot;
};

TEST_F(FrontmatterRefResolverTest, ResolvesValuesToNodesExternalsAndDangling) {
  struct Case {
    const char* value;
    Outcome outcome;
  };
  // Leading "./" and "../", surrounding blanks, slashes at either end, case, and a missing
  // extension all still reach notes/a.md. A different extension such as .markdown, or a missing
  // file, is dangling.
  const Case cases[] = {
      {"./notes/a.md", Outcome::node("notes/a.md")},
      {"Notes/A", Outcome::node("notes/a.md")},
      {"../notes/a.md", Outcome::node("notes/a.md")},
      {" /notes/a.md/ ", Outcome::node("notes/a.md")},
      {"notes.md", Outcome::node("Notes.md")},  // the first in ascending order wins
      {"assets/logo.png", Outcome::external("assets/logo.png")},
      {"assets/missing.png", Outcome::dangling()},
      {"notes/a.markdown", Outcome::dangling()},
      {"../refs-sibling/x.md", Outcome::dangling()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.outcome, resolve(c.value)) << c.value;
  }
}

TEST_F(FrontmatterRefResolverTest, SkipsValuesThatAreNotPathShaped) {
  FrontmatterRefResolver resolver(m_snapshot, m_root.path());
  FrontmatterMap frontmatter{
      {"url", FrontmatterValue::string("https://example.com/a.md")},
      {"word", FrontmatterValue::string("a.md.txt")},
      {"n", FrontmatterValue::number(3)},
      {"b", FrontmatterValue::boolean(true)},
      {"d", FrontmatterValue::date(platform::Date{0})},
      {"z", FrontmatterValue::null()},
      {"blank", FrontmatterValue::string("  \t")},
      {"list", FrontmatterValue::list({"notes/a.md", "notes/a.md", "plain"})},
      {"a.md", FrontmatterValue::string("a.md")},
  };
  // Of the nine fields, only a.md and the two notes/a.md list items make edges. The URL,
  // "a.md.txt", non-string values, blank text and "plain" are skipped.
  const auto edges = resolver.edges(entryAt(m_root.join("x.md"), frontmatter));
  ASSERT_EQ(3u, edges.size());
  // Keys in ascending order, list items in order, duplicates kept.
  EXPECT_EQ("a.md", edges[0].field);
  EXPECT_EQ(Outcome::dangling(), edges[0].outcome);  // keys are whole paths, not file names
  EXPECT_EQ("list", edges[1].field);
  EXPECT_EQ(edges[1], edges[2]);
  EXPECT_EQ(Outcome::node("notes/a.md"), edges[1].outcome);
}

// A value is path shaped when it holds a slash or ends in .md or .markdown, so "md" and
// "readme.mdx" are not. resolves matches case-insensitively with the extension optional, but a
// bare file name does not match a nested path.
TEST(FrontmatterRefResolver, PathShapeAndSingleResolution) {
  EXPECT_TRUE(FrontmatterRefResolver::isPathShaped(" a/b "));
  EXPECT_TRUE(FrontmatterRefResolver::isPathShaped("X.MARKDOWN"));
  EXPECT_FALSE(FrontmatterRefResolver::isPathShaped("file://a/b"));
  EXPECT_FALSE(FrontmatterRefResolver::isPathShaped("plain"));
  EXPECT_FALSE(FrontmatterRefResolver::isPathShaped("   "));
  EXPECT_FALSE(FrontmatterRefResolver::isPathShaped("md"));
  EXPECT_FALSE(FrontmatterRefResolver::isPathShaped("readme.mdx"));
  // Endings are compared after Unicode lowercasing: "\u00C9T\u00C9.Md" and the
  // Kelvin sign, which lowercases to "k".
  EXPECT_TRUE(FrontmatterRefResolver::isPathShaped("\u00C9T\u00C9.Md"));
  EXPECT_TRUE(FrontmatterRefResolver::isPathShaped("notes.mar\u212Adown"));
  EXPECT_TRUE(FrontmatterRefResolver::resolves("notes/a", "notes/a.md"));
  EXPECT_TRUE(FrontmatterRefResolver::resolves("./Notes/A.md", "notes/a.md"));
  EXPECT_FALSE(FrontmatterRefResolver::resolves("a", "notes/a.md"));
  // referenceKey trims blanks, drops a leading "./" and a trailing slash, turns backslashes into
  // slashes and lowercases, so "\t./Notes\\A.md/ " becomes "notes/a.md".
  EXPECT_EQ("notes/a.md", FrontmatterRefResolver::referenceKey("\t./Notes\\A.md/ "));
}

}  // namespace
}  // namespace nimbrook::metadata
