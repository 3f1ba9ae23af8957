// SPDX-License-Identifier: MIT
#include "metadata/MarkdownMetadataParser.hpp"

#include "platform/Digest.hpp"
#include "platform/FileStatus.hpp"
#include "platform/Markdown.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tuple>

namespace nimbrook::metadata {
namespace {

using testing::TempDir;

// Writes each note into a fresh temporary workspace and parses it with a parser rooted at that
// workspace.
class MarkdownMetadataParserTest : public ::testing::Test {
 protected:
  // On failure it records the error message and returns a default document, so the test keeps
  // running and still reports its own mismatches.
  ParsedMarkdownDocument parse(std::string_view relative, std::string_view content) {
    const std::string path = m_workspace.writeFile(relative, content);
    MarkdownMetadataParser parser(m_workspace.path());
    auto parsed = parser.parseWithLinks(path);
    EXPECT_TRUE(parsed.hasValue()) << (parsed ? "" : parsed.error().message);
    return parsed ? std::move(*parsed) : ParsedMarkdownDocument{};
  }
  // Expected paths are absolute under the workspace, the form the parser reports.
  std::string path(std::string_view relative) const { return m_workspace.join(relative); }

  TempDir m_workspace{"nimbrook-parser"};
};

// An empty file still gets a content hash and a modification time later than the distant past, but
// no file size is recorded.
TEST_F(MarkdownMetadataParserTest, EmptyFileHasOnlyItsHash) {
  const auto parsed = parse("empty.md", "");
  EXPECT_EQ(parsed.entry.path, path("empty.md"));
  EXPECT_TRUE(parsed.entry.frontmatter.empty());
  EXPECT_TRUE(parsed.entry.tags.empty());
  EXPECT_TRUE(parsed.outboundLinks.empty());
  // The digest expected for zero bytes of content.
  EXPECT_EQ(parsed.entry.contentHash, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_FALSE(parsed.entry.fileSize.has_value());
  EXPECT_GT(parsed.entry.modifiedAt, platform::kDistantPast);
}

// Tags and mentions come from body text: headings, link labels, image alt text, table cells and
// inline HTML. Code spans, fenced code and indented code are ignored. A frontmatter tags list
// stays only in the frontmatter map. Case is kept, so Plan and plan are separate, while repeats
// collapse in the set.
TEST_F(MarkdownMetadataParserTest, TagsAndMentionsComeFromBodyTextOnly) {
  const auto parsed = parse("a.md", "---\ntags: [fm]\n---\n"
                                    "# Heading #head\n\n"
                                    "Text #Plan and #plan and #plan, (@reviewer) mail a@b.com x/#y ##x #a--b #a-b.\n\n"
                                    "`#inline` code\n\n"
                                    "```\n#fenced @fenced\n```\n\n"
                                    "    #indented\n\n"
                                    "[link #linktag](https://example.com) ![image #alt](pic.png)\n\n"
                                    "| h |\n|---|\n| #cell |\n\n"
                                    "<span>#html</span>\n\n"
                                    "#über #2024 #cafe\xCC\x81 #caf\xC3\xA9\n");
  // A hash after a slash, the mail address and a name ending in a combining mark give no tag. ##x
  // gives x, #a--b gives only a, and digits alone form a valid tag.
  EXPECT_EQ(parsed.entry.tags,
            (std::set<std::string>{"head", "Plan", "plan", "x", "a", "a-b", "linktag", "alt", "cell", "html",
                                   "\xC3\xBC"
                                   "ber",
                                   "2024", "caf\xC3\xA9"}));
  EXPECT_EQ(parsed.entry.mentions, (std::set<std::string>{"reviewer"}));
  EXPECT_EQ(parsed.entry.frontmatter.at("tags"), FrontmatterValue::list({"fm"}));
  EXPECT_TRUE(parsed.outboundLinks.empty());  // remote links are left out
}

// The digest covers the whole file, so editing only the frontmatter changes it.
TEST_F(MarkdownMetadataParserTest, HashCoversFrontmatterToo) {
  const std::string content = "---\na: 1\n---\nbody\n";
  EXPECT_EQ(parse("h.md", content).entry.contentHash, platform::sha256Hex(content));
}

// Wikilinks resolve case-insensitively by stem anywhere in the workspace, or by a path from its
// root. The alias after a bar and the heading after a hash are dropped from rawTarget. A bare stem
// does not find a file in a dot folder, though the explicit path does. Empty and heading-only
// targets produce no link at all.
TEST_F(MarkdownMetadataParserTest, ResolvesWikilinksByPathAndStem) {
  m_workspace.writeFile("notes/Meeting Notes.md", "x");
  m_workspace.writeFile("notes/plan.md", "x");
  m_workspace.writeFile(".archive/hidden.md", "x");
  m_workspace.writeFile("Team's Notes.md", "x");
  const auto parsed = parse("a.md", "[[Meeting Notes]] [[meeting notes|alias]] [[PLAN#Section]] [[notes/plan]] "
                                    "[[hidden]] [[.archive/hidden]] [[missing]] [[]] [[#Section]] [[Team's Notes]]\n");
  std::vector<std::pair<std::string, std::optional<std::string>>> links;
  for (const auto& link : parsed.outboundLinks) {
    EXPECT_EQ(link.kind, MarkdownLinkKind::wikilink);
    links.emplace_back(link.rawTarget, link.resolvedPath);
  }
  const std::vector<std::pair<std::string, std::optional<std::string>>> expected = {
      {"Meeting Notes", path("notes/Meeting Notes.md")},
      {"meeting notes", path("notes/Meeting Notes.md")},
      {"PLAN", path("notes/plan.md")},
      {"notes/plan", path("notes/plan.md")},
      {"hidden", std::nullopt},
      {".archive/hidden", path(".archive/hidden.md")},
      {"missing", std::nullopt},
      {"Team's Notes", path("Team's Notes.md")},
  };
  EXPECT_EQ(links, expected);
  // The entry keeps only resolved targets, each once and sorted, while the typed list above keeps
  // every link in text order.
  EXPECT_EQ(parsed.entry.outboundLinks,
            (std::vector<std::string>{path(".archive/hidden.md"), path("Team's Notes.md"),
                                      path("notes/Meeting Notes.md"), path("notes/plan.md")}));
}

// Link targets are taken from the source text as written. Tags are matched after smart
// punctuation, so #a--b yields a and #it's yields it.
TEST_F(MarkdownMetadataParserTest, LinkTargetsAreReadAsWrittenWhileTagsSeeSmartPunctuation) {
  // The names carry quotes, apostrophes and runs of hyphens, so any rewriting of targets before
  // lookup would make them miss.
  for (const char* name :
       {"Paleta d'ordres.md", "Say \"hi\".md", "a--b.md", "x---y.md", "Typo\xE2\x80\x99s.md", "first.md", "last.md"}) {
    m_workspace.writeFile(name, "x");
  }
  const auto parsed = parse("a.md", "[first](first.md) [[Paleta d'ordres]] [last](last.md)\n\n"
                                    "*[[Say \"hi\"|it's \"alias\"]]* and [[a--b#Part's]] and [[x---y]]\n\n"
                                    "> [[Typo\xE2\x80\x99s]] [[Typo's]] [[wait... what]] #a--b #it's\n\n"
                                    "`[[in code's]]` [[Nobody's]]\n");
  std::vector<std::tuple<MarkdownLinkKind, std::string, std::optional<std::string>>> links;
  for (const auto& link : parsed.outboundLinks) {
    links.emplace_back(link.kind, link.rawTarget, link.resolvedPath);
  }
  using Kind = MarkdownLinkKind;
  // Links keep text order with both kinds interleaved. The wikilink in a code span is absent, and
  // the quoted alias never leaks into the target.
  const std::vector<std::tuple<MarkdownLinkKind, std::string, std::optional<std::string>>> expected = {
      {Kind::mdlink, "first.md", path("first.md")},
      {Kind::wikilink, "Paleta d'ordres", path("Paleta d'ordres.md")},
      {Kind::mdlink, "last.md", path("last.md")},
      {Kind::wikilink, "Say \"hi\"", path("Say \"hi\".md")},
      {Kind::wikilink, "a--b", path("a--b.md")},
      {Kind::wikilink, "x---y", path("x---y.md")},
      // Punctuation written typographic stays so, and a straight one does
      // not find a file named with the typographic one.
      {Kind::wikilink, "Typo\xE2\x80\x99s", path("Typo\xE2\x80\x99s.md")},
      {Kind::wikilink, "Typo's", std::nullopt},
      {Kind::wikilink, "wait... what", std::nullopt},
      {Kind::wikilink, "Nobody's", std::nullopt},
  };
  EXPECT_EQ(links, expected);
  // Tags are matched in the typographic text: the en dash ends the name.
  EXPECT_EQ(parsed.entry.tags, (std::set<std::string>{"a", "it"}));
}

// Markdown links resolve relative to the linking file's folder. other finds other.md, while plain
// finds the extensionless file. Anchor-only, query-only, angle-bracket remote, mailto and bare
// URLs are dropped. A path leaving the workspace, an absolute path and a missing file are kept but
// unresolved.
TEST_F(MarkdownMetadataParserTest, ResolvesMarkdownLinksInsideTheWorkspace) {
  m_workspace.writeFile("dir/other.md", "x");
  m_workspace.writeFile("dir/plain", "x");
  m_workspace.writeFile("dir/note.txt", "x");
  const auto parsed = parse("dir/a.md", "[a](other.md#part) [b](other) [c](note.txt) [d](plain) [e](../outside.md) "
                                        "[f](#section) [g](?q) [h](<https://x.org/a>) [i](mailto:a@b.c) "
                                        "[j](missing.md) [k](/etc/hosts) https://bare.example.com\n");
  std::vector<std::pair<std::string, std::optional<std::string>>> links;
  for (const auto& link : parsed.outboundLinks) {
    EXPECT_EQ(link.kind, MarkdownLinkKind::mdlink);
    links.emplace_back(link.rawTarget, link.resolvedPath);
  }
  // The fragment is stripped from rawTarget, so other.md#part is reported as other.md.
  const std::vector<std::pair<std::string, std::optional<std::string>>> expected = {
      {"other.md", path("dir/other.md")}, {"other", path("dir/other.md")}, {"note.txt", path("dir/note.txt")},
      {"plain", path("dir/plain")},       {"../outside.md", std::nullopt}, {"missing.md", std::nullopt},
      {"/etc/hosts", std::nullopt},
  };
  EXPECT_EQ(links, expected);
}

// The sibling folder w2 begins with the root's name w, so a plain string-prefix test would count
// it inside. All three link forms must stay unresolved.
TEST_F(MarkdownMetadataParserTest, SiblingFolderSharingTheRootPrefixIsOutside) {
  TempDir parent("nimbrook-parent");
  const std::string root = parent.makeDir("w");
  parent.writeFile("w2/x.md", "x");
  const std::string file =
      parent.writeFile("w/a.md", "[a](../w2/x.md) [[../w2/x]] [[/" + parent.path().substr(1) + "/w2/x]]");
  MarkdownMetadataParser parser(root);
  const auto parsed = parser.parseWithLinks(file);
  ASSERT_TRUE(parsed.hasValue());
  ASSERT_EQ(parsed->outboundLinks.size(), 3u);
  for (const auto& link : parsed->outboundLinks) {
    EXPECT_FALSE(link.resolvedPath.has_value()) << link.rawTarget;
  }
}

// Typed links keep every occurrence, while the entry's list holds each resolved path once.
TEST_F(MarkdownMetadataParserTest, RepeatedLinksKeepTypedDuplicates) {
  m_workspace.writeFile("Note.md", "x");
  const auto parsed = parse("a.md", "[[Note]] and [[Note]]\n");
  EXPECT_EQ(parsed.outboundLinks.size(), 2u);
  EXPECT_EQ(parsed.entry.outboundLinks, std::vector<std::string>{path("Note.md")});
}

// In unresolved mode no lookup happens: anchor-only links are reported too, no link has a resolved
// path, and the entry's resolved list stays empty.
TEST_F(MarkdownMetadataParserTest, UnresolvedExtractionReportsLinksAsWritten) {
  MarkdownMetadataParser parser(m_workspace.path());
  const auto found = parser.extractInlineMetadata("[a](https://x.org) [b](#top) [[Note]]", path("a.md"),
                                                  RemoteLinks::excluded, WorkspaceLinks::unresolved);
  ASSERT_EQ(found.typedLinks.size(), 3u);
  EXPECT_EQ(found.typedLinks[0], (MarkdownOutboundLink{MarkdownLinkKind::mdlink, "https://x.org", std::nullopt}));
  EXPECT_EQ(found.typedLinks[1], (MarkdownOutboundLink{MarkdownLinkKind::mdlink, "#top", std::nullopt}));
  EXPECT_TRUE(found.outboundLinks.empty());
  // With remote links included, the query and fragment stay in rawTarget.
  const auto remote = parser.classifyLinkDestination("https://x.org/a?b#c", path("a.md"), RemoteLinks::included);
  ASSERT_TRUE(remote.has_value());
  EXPECT_EQ(remote->rawTarget, "https://x.org/a?b#c");
}

// Invalid UTF-8, a missing path, a directory and a FIFO each give an error rather than an empty
// document. The FIFO must be refused without waiting for a writer, or the test would hang.
TEST_F(MarkdownMetadataParserTest, RejectsFilesItCannotRead) {
  MarkdownMetadataParser parser(m_workspace.path());
  EXPECT_FALSE(parser.parseWithLinks(m_workspace.writeFile("bad.md", "ok \xC3\x28 bad")).hasValue());
  EXPECT_FALSE(parser.parseWithLinks(path("missing.md")).hasValue());
  EXPECT_FALSE(parser.parseWithLinks(m_workspace.makeDir("folder.md")).hasValue());
  const std::string fifo = path("pipe.md");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(parser.parseWithLinks(fifo).hasValue());
}

// A symbolic link anywhere on the path, to a file or a folder, inside or outside the workspace,
// makes the read fail. Only the real inside path succeeds.
TEST_F(MarkdownMetadataParserTest, ReadsNothingThroughASymbolicLink) {
  TempDir outside("nimbrook-outside");
  const std::string secret = outside.writeFile("secret.md", "---\ntitle: outside\n---\n");
  m_workspace.writeFile("real/inside.md", "---\ntitle: inside\n---\n");
  const struct {
    std::string link;
    std::string target;
    std::string read;
  } cases[] = {
      {"out.md", secret, "out.md"},                      // a file outside
      {"alias.md", path("real/inside.md"), "alias.md"},  // a file inside, reached by a link
      {"linked", outside.path(), "linked/secret.md"},    // a folder on the way
      {"inner", path("real"), "inner/inside.md"},
  };
  MarkdownMetadataParser parser(m_workspace.path());
  for (const auto& c : cases) {
    // The folder cases read a file through the linked folder, not the link itself.
    ASSERT_EQ(::symlink(c.target.c_str(), path(c.link).c_str()), 0) << c.link;
    EXPECT_FALSE(parser.parseWithLinks(path(c.read)).hasValue()) << c.read;
  }
  EXPECT_FALSE(parser.parseWithLinks(secret).hasValue());  // not in the workspace at all
  EXPECT_TRUE(parser.parseWithLinks(path("real/inside.md")).hasValue());
}

TEST_F(MarkdownMetadataParserTest, RefusesFilesOverTheSizeBound) {
  // Sparse: the bound is tested without writing 64 MiB.
  const std::string file = m_workspace.writeFile("big.md", "---\ntitle: big\n---\n");
  const platform::FileDescriptor descriptor(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(descriptor.isOpen());
  // ftruncate extends the file as a hole, so the reported size is 64 MiB plus one byte, exactly
  // one byte over the bound.
  ASSERT_EQ(::ftruncate(descriptor.get(), off_t{64} * 1024 * 1024 + 1), 0);
  MarkdownMetadataParser parser(m_workspace.path());
  const auto parsed = parser.parseWithLinks(file);
  ASSERT_FALSE(parsed.hasValue());
  EXPECT_NE(parsed.error().message.find("larger than 64 MiB"), std::string::npos) << parsed.error().message;
}

// The frontmatter never closes, so it stays body text and the map is empty. The long bracket,
// quote-marker and asterisk runs must still parse successfully.
TEST_F(MarkdownMetadataParserTest, SurvivesHostileInput) {
  // A huge single line, deep nesting and an unclosed frontmatter block.
  std::string content = "---\nkey: value\n";
  content += std::string(300'000, '[');
  content += "\n";
  content += std::string(50'000, '>') + " deep\n";
  content += std::string(100'000, '*') + "x\n";
  const auto parsed = parse("hostile.md", content);
  EXPECT_TRUE(parsed.entry.frontmatter.empty());
}

TEST(MarkdownInlineMarkers, MatchesTheTagAndWikilinkGrammar) {
  using platform::findMarkerNames;
  using platform::findWikilinkTargets;
  // A marker after a letter, underscore, slash or hash-free word gives nothing, and trailing
  // punctuation ends the name. Underscores and hyphens stay inside it, and a lone marker gives
  // nothing.
  EXPECT_EQ(findMarkerNames("#tag. ##x a#b _#c /#d #e_f-g", '#'), (std::vector<std::string_view>{"tag", "x", "e_f-g"}));
  EXPECT_EQ(findMarkerNames("(@rev) a@b @", '@'), (std::vector<std::string_view>{"rev"}));
  // A combining mark after the name: its end is not a character boundary.
  EXPECT_TRUE(findMarkerNames("#cafe\xCC\x81", '#').empty());
  // A third opening bracket becomes part of the target. A target missing its second closing
  // bracket is skipped and scanning moves on to the next one.
  EXPECT_EQ(findWikilinkTargets("[[a]] [[b|c]] [[d#e]] [[]] [[#f]] [[[g]] [[h] [[i]]"),
            (std::vector<std::string_view>{"a", "b", "d", "[g", "i"}));
  // 100,000 opening brackets with no close must give no target and return.
  EXPECT_TRUE(findWikilinkTargets(std::string(100'000, '[')).empty());
}

}  // namespace
}  // namespace nimbrook::metadata
