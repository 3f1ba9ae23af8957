// SPDX-License-Identifier: MIT
#include "brief/ContextBundle.hpp"

#include "metadata/MarkdownFrontmatterParser.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace nimbrook::brief {
namespace {

using Warning = ContextBundleWarning;

// The workspace root is the "w" folder inside a temporary directory. write puts files under it,
// while dir.writeFile with a path not starting "w/" puts them beside it, outside the workspace.
class ContextBundleTest : public ::testing::Test {
 protected:
  // Joins relative names onto the root and keeps absolute ones. The fixed source kind, Date(0) and
  // id "ID" make whole bundles comparable.
  ContextBundle generate(const std::vector<std::string>& relativePaths, ContextBundleOptions options = {}) const {
    std::vector<std::string> paths;
    for (const std::string& path : relativePaths) {
      paths.push_back(path.starts_with('/') ? path : root() + "/" + path);
    }
    return ContextBundleGenerator::generate(ContextBundleSourceKind::selectedFiles, root(), paths, options,
                                            platform::Date(0), "ID");
  }
  std::string root() const { return dir.join("w"); }
  std::string write(const std::string& relative, const std::string& content) const {
    return dir.writeFile("w/" + relative, content);
  }

  testing::TempDir dir;
};

TEST_F(ContextBundleTest, EmptyListGivesAnEmptyBundle) {
  const ContextBundle bundle = generate({});
  EXPECT_TRUE(bundle.items.empty());
  EXPECT_TRUE(bundle.warnings.empty());
  EXPECT_EQ(bundle.id, "ID");
  EXPECT_EQ(bundle.workspaceRoot, root());
}

// The second list shows several rules. "notes/../a.md" is the same file as "a.md" and is dropped
// without a warning. The second "list.txt" adds no second warning. ".MD" and ".markdown" count as
// Markdown. The root folder itself is reported as outside the workspace. Warnings keep the order
// of the input.
TEST_F(ContextBundleTest, SkipsAndWarnsInOrderWithoutCountingSkippedFiles) {
  write("a.md", "# A\n");
  write("b.md", "# B\n");
  write("README.MD", "x");
  write("plan.markdown", "x");
  write("list.txt", "x");
  write("noext", "x");
  dir.writeFile("w2/x.md", "x");
  ContextBundleOptions two;
  two.maxFiles = 2;
  // A repeat still trips the file limit once two items are built.
  ContextBundle bundle = generate({"a.md", "b.md", "a.md"}, two);
  ASSERT_EQ(bundle.items.size(), 2u);
  EXPECT_EQ(bundle.warnings, std::vector<Warning>{Warning::tooManyFiles(2)});

  bundle = generate({"a.md", "notes/../a.md", "list.txt", "noext", "missing.md", dir.join("w2/x.md"), root(),
                     "README.MD", "plan.markdown", "list.txt"});
  std::vector<std::string> kept;
  for (const ContextBundleItem& item : bundle.items) {
    kept.push_back(item.relativePath);
  }
  EXPECT_EQ(kept, (std::vector<std::string>{"a.md", "README.MD", "plan.markdown"}));
  EXPECT_EQ(bundle.warnings,
            (std::vector<Warning>{Warning::skippedNonMarkdown("list.txt"), Warning::skippedNonMarkdown("noext"),
                                  Warning::missingFile("missing.md"), Warning::outsideWorkspace(dir.join("w2/x.md")),
                                  Warning::outsideWorkspace(root())}));

  // With a limit of 0 or below, even a lone non-Markdown file yields only the tooManyFiles warning
  // and no skippedNonMarkdown warning. The warning carries the limit exactly as given, -3
  // included.
  for (const int64_t limit : {0, -3}) {
    ContextBundleOptions none;
    none.maxFiles = limit;
    bundle = generate({"list.txt"}, none);
    EXPECT_TRUE(bundle.items.empty());
    EXPECT_EQ(bundle.warnings, std::vector<Warning>{Warning::tooManyFiles(limit)});
  }
}

// exact.md is exactly 64000 bytes and draws no warning, while over.md at 64001 does. The excerpt
// is 700 ASCII characters plus "...", which is 703 bytes.
TEST_F(ContextBundleTest, ReadsAtMostTheByteLimitAndDecodesLossily) {
  write("exact.md", std::string(64000, 'a'));
  write("over.md", std::string(64000, 'a') + "b");
  // The limit falls inside a four-byte emoji: one replacement character ends the text.
  write("cut.md", "x" + std::string("\xF0\x9F\x98\x80") + "tail");
  write("binary.md", std::string("\x00\x01\xFF\xFEtext\x89PNG", 11));
  ContextBundle bundle = generate({"exact.md", "over.md"});
  ASSERT_EQ(bundle.items.size(), 2u);
  EXPECT_EQ(bundle.warnings, std::vector<Warning>{Warning::inputTooLarge("over.md", 64000)});
  EXPECT_EQ(bundle.items[1].excerpt->size(), 700u + 3u);

  ContextBundleOptions small;
  small.maxInputBytes = 3;
  // With a 3-byte limit, cut.md gives "x" plus the first two emoji bytes, which decode to one
  // U+FFFD (EF BF BD). binary.md gives 00 01 FF, where NUL and 0x01 are kept and the invalid FF
  // becomes U+FFFD.
  bundle = generate({"cut.md", "binary.md"}, small);
  ASSERT_EQ(bundle.items.size(), 2u);
  EXPECT_EQ(bundle.items[0].excerpt, "x\xEF\xBF\xBD");
  EXPECT_EQ(bundle.items[1].excerpt, std::string("\x00\x01\xEF\xBF\xBD", 5));

  // Nothing read at all: every non-empty file is cut, still an item with a link.
  small.maxInputBytes = -1;
  bundle = generate({"cut.md"}, small);
  ASSERT_EQ(bundle.items.size(), 1u);
  EXPECT_EQ(bundle.warnings, std::vector<Warning>{Warning::inputTooLarge("cut.md", 0)});
  EXPECT_FALSE(bundle.items[0].title);
  EXPECT_FALSE(bundle.items[0].excerpt);
  EXPECT_TRUE(bundle.items[0].frontmatterSummary.empty());
  EXPECT_EQ(bundle.items[0].nimbrookLink, "[cut](nimbrook://open?root=" + root() + "&path=cut.md&line=1&column=0)");
}

// Both links are reported as outside the workspace under the path given, including "linked", which
// points into the workspace itself. A dangling link counts as missing. A folder and a FIFO count
// as unreadable. Only the plain path is read.
TEST_F(ContextBundleTest, NeverReadsThroughASymbolicLinkOrAnythingButARegularFile) {
  const std::string secret = dir.writeFile("secret.md", "# Secret\nprivate key\n");
  write("notes/real.md", "# Real\n");
  dir.makeDir("w/folder.md");
  ASSERT_EQ(::symlink(secret.c_str(), dir.join("w/leak.md").c_str()), 0);
  ASSERT_EQ(::symlink(dir.join("w/notes").c_str(), dir.join("w/linked").c_str()), 0);
  ASSERT_EQ(::symlink(dir.join("w/nowhere.md").c_str(), dir.join("w/dangling.md").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.join("w/pipe.md").c_str(), 0600), 0);
  const ContextBundle bundle =
      generate({"leak.md", "linked/real.md", "dangling.md", "folder.md", "pipe.md", "notes/real.md"});
  ASSERT_EQ(bundle.items.size(), 1u);
  EXPECT_EQ(bundle.items[0].relativePath, "notes/real.md");
  EXPECT_EQ(bundle.warnings,
            (std::vector<Warning>{Warning::outsideWorkspace(dir.join("w/leak.md")),
                                  Warning::outsideWorkspace(dir.join("w/linked/real.md")),
                                  Warning::missingFile("dangling.md"), Warning::unreadableFile("folder.md"),
                                  Warning::unreadableFile("pipe.md")}));
}

// title and tags are lists. The title takes the first element, "First", while the summary joins
// the elements with ", ". owner is empty and description is "", so both are left out of the
// summary; extra is not a listed key and is left out too. The body lines are trimmed, the blank
// line is dropped, and CR LF becomes "\n", which gives "a\nb".
TEST_F(ContextBundleTest, ItemCarriesTitleLinkExcerptAndSummary) {
  write("doc_one.md",
        "---\ntitle: [First, Second]\nstatus: done\ntags: [x, y]\nowner:\ndescription: \"\"\nextra: 1\n---\n"
        "  a  \r\n\r\n  b  \r\n");
  ContextBundle bundle = generate({"doc_one.md"});
  ASSERT_EQ(bundle.items.size(), 1u);
  const ContextBundleItem& item = bundle.items[0];
  EXPECT_EQ(item.fileURL, root() + "/doc_one.md");
  EXPECT_EQ(item.title, "First");
  EXPECT_EQ(item.excerpt, "a\nb");
  EXPECT_EQ(item.frontmatterSummary,
            (std::map<std::string, std::string>{{"status", "done"}, {"tags", "x, y"}, {"title", "First, Second"}}));
  EXPECT_EQ(item.nimbrookLink, "[First](nimbrook://open?root=" + root() + "&path=doc_one.md&line=1&column=0)");
  EXPECT_EQ(item.role, ContextBundleItemRole::primary);
  EXPECT_EQ(item.excerptSource, ContextBundleExcerptSource::documentStart);

  // A title cannot close the link early or smuggle in a target of its own.
  write("hostile.md", "# x](https://evil.example) [\x1b]8;;y\n");
  bundle = generate({"hostile.md"});
  ASSERT_EQ(bundle.items.size(), 1u);
  // Closing brackets are escaped with a backslash, the ESC control byte is dropped, and the
  // opening bracket stays as it is.
  EXPECT_EQ(bundle.items[0].nimbrookLink, "[x\\](https://evil.example) [\\]8;;y](nimbrook://open?root=" + root() +
                                              "&path=hostile.md&line=1&column=0)");

  // Turning links off removes only the link; the title is still worked out.
  ContextBundleOptions noLinks;
  noLinks.includeNimbrookLinks = false;
  bundle = generate({"doc_one.md"}, noLinks);
  EXPECT_FALSE(bundle.items[0].nimbrookLink);
  EXPECT_EQ(bundle.items[0].title, "First");
}

// A blank frontmatter title falls through to the headings. "## Two", "#Tight", an indented heading
// and an empty "# " are all skipped, and "#  Real one  " is trimmed.
TEST(ContextBundleTitle, FollowsTheFrontmatterThenTheFirstLevelOneHeading) {
  const struct {
    std::string content;
    std::optional<std::string> title;
  } cases[] = {
      {"---\ntitle: \"  \"\n---\n# Heading\n", "Heading"},
      {"## Two\n#Tight\n  # Indented\n# \n#  Real one  \n", "Real one"},
      // A CR LF document is one single line for this scan.
      {"# Title\r\nbody\r\nmore\r\n", "Title\r\nbody\r\nmore"},
      // Frontmatter lines take part: a YAML comment can become the title.
      {"---\n# remark\nstatus: x\n---\nbody\n", "remark"},
      {"no heading at all\n", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto split = metadata::MarkdownFrontmatterParser::split(c.content);
    EXPECT_EQ(ContextBundleGenerator::title(c.content, metadata::MarkdownFrontmatterParser::parse(split.frontmatter)),
              c.title)
        << c.content;
  }
}

// The limit counts grapheme clusters, not bytes. A ZWJ family, e plus a combining accent, a flag
// pair and a heart with its variation selector each count as one cluster. At limit 4 the text is
// "a", the family, the accent and a space; the trailing space is trimmed before "..." is added. A
// limit equal to the cluster count returns the whole text with no "...".
TEST(ContextBundleExcerpt, CutsOnGraphemeBoundariesAtEveryPoint) {
  const std::string family = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // one cluster
  const std::string accent = "e\xCC\x81";                                                                 // e + U+0301
  const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";                                            // one cluster
  const std::vector<std::string> clusters = {"a", family, accent, " ", flag, "\xE2\x9D\xA4\xEF\xB8\x8F", "z"};
  std::string text;
  for (const std::string& cluster : clusters) {
    text += cluster;
  }
  EXPECT_EQ(ContextBundleGenerator::excerpt(text, static_cast<int64_t>(clusters.size())), text);
  for (std::size_t limit = 1; limit < clusters.size(); ++limit) {
    std::string expected;
    for (std::size_t i = 0; i < limit; ++i) {
      expected += clusters[i];
    }
    while (expected.ends_with(' ')) {
      expected.pop_back();
    }
    EXPECT_EQ(ContextBundleGenerator::excerpt(text, static_cast<int64_t>(limit)), expected + "...") << limit;
  }
  // A zero limit, or text made only of whitespace, gives no excerpt at all rather than an empty
  // one.
  EXPECT_EQ(ContextBundleGenerator::excerpt(text, 0), std::nullopt);
  EXPECT_EQ(ContextBundleGenerator::excerpt(" \n\r\n\t", 10), std::nullopt);
  // One very long line is cut like any other text.
  EXPECT_EQ(ContextBundleGenerator::excerpt(std::string(100000, 'x'), 700), std::string(700, 'x') + "...");
}

}  // namespace
}  // namespace nimbrook::brief
