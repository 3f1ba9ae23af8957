// SPDX-License-Identifier: MIT
#include "search/Passages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace nimbrook::search {
namespace {

using Passages::build;
using Passages::Passage;

// Builds `count` space-separated words made of `stem` and each index, so words(3) is "w0 w1 w2"
// and every word is a distinct token; a count of 0 gives an empty string.
std::string words(int count, const std::string& stem = "w") {
  std::string text;
  for (int i = 0; i < count; ++i) {
    // The separator goes only between words, so the text has no leading or trailing space.
    text += (i == 0 ? "" : " ") + stem + std::to_string(i);
  }
  return text;
}

// Gives the token count of each passage in order, so a whole segmentation can be compared as one
// vector of sizes.
std::vector<std::size_t> tokenCounts(const std::vector<Passage>& passages) {
  std::vector<std::size_t> counts;
  for (const Passage& passage : passages) {
    counts.push_back(passage.tokens.size());
  }
  return counts;
}

TEST(Passages, TextsWithoutWordsGiveNoPassages) {
  // The inputs are an empty text, front matter only, an empty front matter, and thematic breaks
  // mixed with punctuation; none of them holds a word.
  for (const std::string text : {"", "---\ntitle: x\n---\n", "---\n---\n", "...\n\n***\n\n!!\n"}) {
    EXPECT_TRUE(build(text).empty()) << text;
  }
}

TEST(Passages, OffsetsAndLinesCountFromTheTopOfTheFile) {
  // The front matter is 4 + 14 + 4 = 22 bytes, so the body starts at offset 22 and "Hello world"
  // (11 bytes) ends at 33. Lines count from 1, and the end column 11 lies just past the last
  // character.
  const std::string text = "---\ntitle: secret\n---\nHello world\n";
  const std::vector<Passage> passages = build(text);
  ASSERT_EQ(passages.size(), 1U);
  const Passage& passage = passages[0];
  EXPECT_EQ(passage.text, "Hello world");
  EXPECT_EQ(passage.startOffset, 22);
  EXPECT_EQ(passage.endOffset, 33);
  EXPECT_EQ(passage.startLine, 4);
  EXPECT_EQ(passage.startColumn, 0);
  EXPECT_EQ(passage.endLine, 4);
  EXPECT_EQ(passage.endColumn, 11);
  ASSERT_EQ(passage.tokens.size(), 2U);
  // Token offsets are byte offsets into the whole file, and token values are lowercased.
  EXPECT_EQ(passage.tokens[0], (Tokenizer::Token{"hello", 22, 27}));
  // The front matter's words are never tokenized.
  for (const auto& token : passage.tokens) {
    EXPECT_NE(token.value, "secret");
  }
}

TEST(Passages, HeadingPathsFollowTheHeadingLevels) {
  // Each heading starts a new passage. A heading of level n keeps the first n - 1 entries of the
  // path and puts its own text last, so "## D" after "### C" gives {A, D}. The bare "#" is an
  // empty level-1 heading, so "after" gets the path {""}.
  const std::string text = "# A\n\ntext a\n\n## B\n\ntext b\n\n### C\n\ntext c\n\n## D\n\ntext d\n\n# E\n\n## F\n\n## "
                           "G\n\ntext g\n\n#\n\nafter\n";
  std::vector<std::vector<std::string>> paths;
  for (const Passage& passage : build(text)) {
    paths.push_back(passage.headingPath);
  }
  const std::vector<std::vector<std::string>> expected = {{"A"}, {"A", "B"}, {"A", "B", "C"}, {"A", "D"},
                                                          {"E"}, {"E", "F"}, {"E", "G"},      {""}};
  EXPECT_EQ(paths, expected);
}

TEST(Passages, HeadingTextsArePlainWithTypographicQuotes) {
  // Emphasis markers and code-span backticks are removed, and straight double quotes become U+201C
  // and U+201D.
  const std::vector<Passage> passages = build("## The \"*best*\" `code`\n\nbody\n");
  ASSERT_FALSE(passages.empty());
  EXPECT_EQ(passages[0].headingPath, std::vector<std::string>{"The \u201Cbest\u201D code"});
}

TEST(Passages, StruckTextInHeadingsIsPlainText) {
  // Files are parsed without strikethrough first; a heading holding "~"
  // must still read as the full parse reads it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"# Plan ~~old~~ new\n\nbody\n", "Plan old new"},
      {"Plan ~~old~~\n===\n\nbody\n", "Plan old"},
      {"## a ~ b ~~~c~~~\n\nbody\n", "a ~ b ~~~c~~~"},
      {"# Plain\n\nbody ~~struck~~ text\n", "Plain"},
  };
  // The first two cases drop "~~" from ATX and setext headings. The third keeps single and triple
  // tildes as written. The fourth shows that struck text in the body leaves the heading alone.
  for (const auto& [text, heading] : cases) {
    const std::vector<Passage> passages = build(text);
    ASSERT_FALSE(passages.empty()) << text;
    EXPECT_EQ(passages[0].headingPath, std::vector<std::string>{heading}) << text;
  }
}

TEST(Passages, PassageSizesUnderOneSection) {
  // Blocks join one passage while their tokens total at most 256: 191 + 65 = 256 is one passage,
  // while 150 + 150 = 300 is two. A 600-token block on its own is cut into windows of 256, 256 and
  // 600 - 512 = 88.
  const std::vector<std::pair<std::vector<int>, std::vector<std::size_t>>> cases = {
      {{100, 100, 100}, {200, 100}}, {{150, 150}, {150, 150}}, {{191, 65}, {256}}, {{150, 50}, {200}},
      {{600}, {256, 256, 88}},
  };
  for (const auto& [sizes, expected] : cases) {
    std::string text;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      // Each block gets its own stem, so no word repeats across blocks, and a blank line after
      // each block keeps the blocks as separate paragraphs.
      text += words(sizes[i], "p" + std::to_string(i) + "w") + "\n\n";
    }
    EXPECT_EQ(tokenCounts(build(text)), expected) << sizes.size() << " blocks starting with " << sizes.front();
  }
}

TEST(Passages, WindowsOfALongBlockCoverItWithoutGaps) {
  // The three windows must tile the paragraph. Each one ends where the next begins, and each later
  // window begins at its first token, so the space before that token belongs to the earlier
  // window. The last one ends at the paragraph's end, without the trailing line feed.
  const std::string paragraph = words(600);
  const std::vector<Passage> passages = build(paragraph + "\n");
  ASSERT_EQ(passages.size(), 3U);
  EXPECT_EQ(passages[0].startOffset, 0);
  EXPECT_EQ(passages[0].endOffset, passages[1].startOffset);
  EXPECT_EQ(passages[1].startOffset, passages[1].tokens.front().start);
  EXPECT_EQ(passages[1].endOffset, passages[2].startOffset);
  EXPECT_EQ(passages[2].endOffset, static_cast<int64_t>(paragraph.size()));
}

TEST(Passages, WordlessBlocksJoinTheOpenPassageOnly) {
  // The thematic break has no words, so it joins the passage the heading opened, and the passage
  // text runs from the heading to the end of "para".
  const std::vector<Passage> passages = build("# Head\n\n---\n\npara\n");
  ASSERT_EQ(passages.size(), 1U);
  EXPECT_EQ(passages[0].text, "# Head\n\n---\n\npara");
  // A break right after a passage closed at 192 tokens belongs to none.
  const std::vector<Passage> closed = build(words(200) + "\n\n***\n\nnext\n");
  // words(200) fills the first passage, the "***" break is dropped, and the second passage is only
  // "next".
  ASSERT_EQ(closed.size(), 2U);
  EXPECT_EQ(closed[1].text, "next");
}

TEST(Passages, ListsAndQuotesAreOneBlockAndKeepTheHeadingPath) {
  // The indented "# inner" belongs to the list, and "# quoted" belongs to the block quote, so
  // neither changes the heading path and everything stays in one passage.
  const std::vector<Passage> passages = build("# Top\n\n- one\n- two\n\n  # inner\n\n> # quoted\n> text\n");
  ASSERT_EQ(passages.size(), 1U);
  EXPECT_EQ(passages[0].headingPath, std::vector<std::string>{"Top"});
}

TEST(Passages, LinesAdvanceOncePerLineBreakOfAnyKind) {
  const std::vector<Passage> passages = build("alpha\r\nbeta\rgamma\n\n# Next\r\n\r\nend\r\n");
  ASSERT_EQ(passages.size(), 2U);
  EXPECT_EQ(passages[0].startLine, 1);
  EXPECT_EQ(passages[0].endLine, 3);
  EXPECT_EQ(passages[0].endColumn, 5);
  EXPECT_EQ(passages[1].startLine, 5);
  EXPECT_EQ(passages[1].endLine, 7);
  EXPECT_EQ(passages[1].endColumn, 3);
}

TEST(Passages, ColumnsCountScalars) {
  // ü, ï and ö take two bytes each, so the line is 18 bytes but 15 code points, and the end column
  // counts code points.
  const std::vector<Passage> passages = build("- ünïcode wörds\n");
  ASSERT_EQ(passages.size(), 1U);
  EXPECT_EQ(passages[0].endColumn, 15);
}

TEST(Passages, CodeTablesAndHtmlGiveTokensFromTheirSource) {
  // Tokens come from the raw source. The URL in the fence splits at its punctuation, both HTML
  // tags give "div", and the table delimiter row and fence markers give nothing.
  const std::vector<Passage> passages =
      build("```\nhttps://example.org/x\n```\n\n<div>hi</div>\n\n| a | b |\n|---|---|\n| c | d |\n");
  std::vector<std::string> values;
  for (const Passage& passage : passages) {
    for (const auto& token : passage.tokens) {
      values.push_back(token.value);
    }
  }
  EXPECT_EQ(values, (std::vector<std::string>{"https", "example", "org", "x", "div", "hi", "div", "a", "b", "c", "d"}));
}

TEST(Passages, HtmlBlocksThatEndOnTheirClosingLineKeepThatLine) {
  // Comments, scripts, processing instructions and declarations end on the
  // line that closes them; that line's words are searchable like the rest.
  struct Case {
    // The whole source given to build.
    std::string text;
    // The expected text of each passage, in order.
    std::vector<std::string> passageTexts;
    // A word on the block's closing line that must appear among the tokens.
    std::string closingWord;
  };
  // In the fifth case, the two leading spaces and the final CR LF fall outside the passage text.
  // In the last case, the comment and the div join the passage opened by the heading.
  const Case cases[] = {
      {"<!-- abcx -->\n", {"<!-- abcx -->"}, "abcx"},
      {"<script>rrrz</script>\n", {"<script>rrrz</script>"}, "rrrz"},
      {"para one\n\n<!--\nfoo\nqqqz -->\n\nafter\n", {"para one\n\n<!--\nfoo\nqqqz -->\n\nafter"}, "qqqz"},
      {"<script>\nvar x;\nzzqz</script>\nnext\n", {"<script>\nvar x;\nzzqz</script>\nnext"}, "zzqz"},
      {"  <?php echo ?>\r\n<![CDATA[ cdat ]]>\r\n", {"<?php echo ?>\r\n<![CDATA[ cdat ]]>"}, "cdat"},
      {"# Head\n\n<!-- note -->\n<div>\nkept\n</div>\n", {"# Head\n\n<!-- note -->\n<div>\nkept\n</div>"}, "note"},
  };
  for (const Case& test : cases) {
    std::vector<std::string> texts;
    std::vector<std::string> values;
    for (const Passage& passage : build(test.text)) {
      texts.push_back(passage.text);
      for (const auto& token : passage.tokens) {
        values.push_back(token.value);
      }
    }
    EXPECT_EQ(texts, test.passageTexts) << test.text;
    // The closing word only has to appear among the tokens somewhere; its position is not checked.
    EXPECT_NE(std::find(values.begin(), values.end(), test.closingWord), values.end()) << test.text;
  }
  const std::vector<Passage> passages = build("intro\n\n<!-- abcx -->\n");
  ASSERT_EQ(passages.size(), 1U);
  EXPECT_EQ(passages[0].tokens.back(), (Tokenizer::Token{"abcx", 12, 16}));
  EXPECT_EQ(passages[0].endLine, 3);
  EXPECT_EQ(passages[0].endColumn, 13);
}

TEST(Passages, ASetextHeadingEndsWithItsUnderline) {
  // Followed directly by another block, a setext heading still ends with
  // its underline: the next line's words are not the heading's, and the
  // passages stay disjoint (a file whose passages overlap cannot be cached).
  struct Case {
    // The whole source given to build.
    std::string text;
    // The expected text of each passage, in order.
    std::vector<std::string> passageTexts;
    // The token values of each passage, in the same order as the passage texts.
    std::vector<std::vector<std::string>> tokens;
  };
  // "first" and "item" plus 300 words make 302 tokens, more than one 256-token window holds.
  const std::string list = "- first item\n- " + words(300) + "\n";
  const Case cases[] = {
      {"Title\n=====\n# Next\n\nbody\n", {"Title\n=====\n", "# Next\n\nbody"}, {{"title"}, {"next", "body"}}},
      {"A\nB\n===\n> quoted\n", {"A\nB\n===\n> quoted"}, {{"a", "b", "quoted"}}},
      {"Title\n=====\n\npara\n", {"Title\n=====\n\npara"}, {{"title", "para"}}},
      {"Title\n=====", {"Title\n====="}, {{"title"}}},
  };
  for (const Case& test : cases) {
    std::vector<std::string> texts;
    std::vector<std::vector<std::string>> tokens;
    for (const Passage& passage : build(test.text)) {
      texts.push_back(passage.text);
      tokens.emplace_back();
      for (const auto& token : passage.tokens) {
        tokens.back().push_back(token.value);
      }
    }
    EXPECT_EQ(texts, test.passageTexts) << test.text;
    EXPECT_EQ(tokens, test.tokens) << test.text;
  }
  // A heading followed by a list long enough to be cut into windows.
  const std::vector<Passage> passages = build("Title\n-----\n" + list);
  ASSERT_EQ(passages.size(), 3U);
  EXPECT_EQ(passages[0].text, "Title\n-----\n");
  for (std::size_t i = 1; i < passages.size(); ++i) {
    // Passages may leave gaps but must never overlap.
    EXPECT_LE(passages[i - 1].endOffset, passages[i].startOffset) << i;
  }
}

TEST(Passages, NulBytesDoNotHideWords) {
  // The explicit length of 9 keeps the NUL and the bytes after it. The three expected tokens show
  // that the NUL separates "a" from "bc" and does not end the text.
  const std::vector<Passage> passages = build(std::string("a\0bc def\n", 9));
  ASSERT_EQ(passages.size(), 1U);
  EXPECT_EQ(passages[0].tokens.size(), 3U);
}

TEST(Passages, LinkReferenceDefinitionsBelongToNoPassage) {
  // The definition produces no passage text, so the only passage starts at "body".
  const std::vector<Passage> passages = build("[ref]: https://example.org \"title\"\n\nbody\n");
  ASSERT_EQ(passages.size(), 1U);
  EXPECT_EQ(passages[0].text, "body");
}

/// A file shown a few whole lines at a time and held only from the last
/// byte released, as a large file read a window at a time is shown.
class LinesAtATime final : public Passages::Source {
 public:
  // `lines` is how many lines each readMore call reveals.
  LinesAtATime(std::string text, std::size_t lines) : m_text(std::move(text)), m_lines(lines) {}

  // Only the bytes read and not yet released.
  std::string_view bytes() const override { return m_held; }
  // The file offset of the first held byte.
  int64_t offset() const override { return m_offset; }
  bool readMore() override {
    const std::size_t before = m_read;
    // A line ends just after a CR, an LF or a CR LF pair. A last line without a break runs to the
    // end of the text.
    for (std::size_t line = 0; line < m_lines && m_read < m_text.size(); ++line) {
      std::size_t end = m_text.find_first_of("\r\n", m_read);
      end = end == std::string::npos ? m_text.size() : end + 1;
      // The LF of a CR LF pair is taken in the same read as its CR, so no read ends between the
      // two bytes.
      if (end < m_text.size() && m_text[end - 1] == '\r' && m_text[end] == '\n') {
        ++end;
      }
      m_read = end;
    }
    m_held += m_text.substr(before, m_read - before);
    m_mostHeld = std::max(m_mostHeld, m_held.size());
    // Returns false once the whole text has been read, which tells the reader the text has ended.
    return m_read > before;
  }
  void release(int64_t offset) override {
    // ASSERT_* returns from this void method on failure, so a bad offset fails the test without
    // erasing anything. The offset may never move backwards or past the held bytes.
    ASSERT_GE(offset, m_offset);
    ASSERT_LE(static_cast<std::size_t>(offset - m_offset), m_held.size());
    m_held.erase(0, static_cast<std::size_t>(offset - m_offset));
    m_offset = offset;
  }
  // The largest number of bytes held at any one time, for the memory bound check.
  std::size_t mostHeld() const { return m_mostHeld; }

 private:
  // The full text, revealed a few lines at a time.
  std::string m_text;
  std::size_t m_lines;
  // The bytes from m_offset up to m_read.
  std::string m_held;
  // The index in m_text of the first byte not yet read.
  std::size_t m_read = 0;
  // The file offset of m_held's first byte, which advances with each release.
  int64_t m_offset = 0;
  std::size_t m_mostHeld = 0;
};

TEST(Passages, AFileReadAFewLinesAtATimeGivesThePassagesOfTheWholeText) {
  // The texts cover front matter with a BOM and CR LF breaks, front matter never closed, lone CRs,
  // a NUL, HTML blocks, headings with references and struck text, blocks long enough to be
  // windowed, lists, code and tables, ill-formed UTF-8, and a text with no final break.
  const std::vector<std::string> texts = {
      "",
      "---\ntitle: secret\n---\n# Head\n\nbody words\n",
      "---\nnever closed\n\nbody words\n",
      "\xEF\xBB\xBF---\r\na: b\r\n---\r\n# H\r\ntext here\r\n",
      "alpha\rbeta\r\rgamma delta\r",
      std::string("a\0bc def\n\nmore\n", 15),
      "<!-- abcx -->\n\n<script>\nvar x;\nzzqz</script>\n<div>\nkept\n</div>\n",
      "# A\n\ntext a\n\n## B [x]\n\ntext b\n\n### C ~~s~~\n\n[x]: https://example.org\n\nSet\n===\n\nend\n",
      words(600) + "\n\n" + words(150, "q") + "\n\n" + words(150, "r") + "\n",
      "- one\n- two\n\n  # inner\n\n> # quoted\n> text\n\n```\n# not a heading\ncode\n```\n\n| a | b |\n|---|---|\n| c "
      "| d |\n",
      "caf\xC3 x\n\n\xFF words \xE2\x82\n",
      "no break at the end",
  };
  for (const std::string& text : texts) {
    const Passages::Segmentation whole = Passages::segment(text);
    // Reading one line at a time puts a read boundary at every line, and reading three at a time
    // puts boundaries inside blocks. Both must match the segmentation of the whole text exactly.
    for (const std::size_t lines : {std::size_t{1}, std::size_t{3}}) {
      LinesAtATime source(text, lines);
      EXPECT_EQ(Passages::segment(source), whole) << text << " by " << lines;
    }
  }
}

TEST(Passages, AFileReadInStepsIsHeldAboutOneBlockAtATime) {
  // Two thousand short sections: the segmenter lets go of what lies behind
  // the block the Markdown reader is in, so it never holds the whole file.
  std::string text;
  // Each section is a little under 50 bytes, so the text is close to 90 KB, while the held bytes
  // must stay below 512.
  for (int i = 0; i < 2000; ++i) {
    text += "## Section " + std::to_string(i) + "\n\nSome words about item " + std::to_string(i) + ".\n\n";
  }
  LinesAtATime source(text, 8);
  const Passages::Segmentation segmentation = Passages::segment(source);
  EXPECT_EQ(segmentation.passages.size(), 2000U);
  // Releasing bytes early must not change the result.
  EXPECT_EQ(segmentation, Passages::segment(text));
  EXPECT_LT(source.mostHeld(), 512U) << text.size();
}

TEST(Passages, PositionsOfValidAndIllFormedText) {
  using Passages::positions;
  struct Case {
    const char* name;
    std::string text;
    std::vector<int64_t> offsets;
    /// line and column per offset; line 0 where the offset has no position.
    std::vector<std::pair<int64_t, int64_t>> expected;
  };
  const Case cases[] = {
      {"line breaks of every kind", "a\r\nb\rc\nd", {0, 3, 5, 7, 8}, {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {4, 1}}},
      {"a break after a CR LF", "\r\n\n", {1, 2, 3}, {{2, 0}, {2, 0}, {3, 0}}},
      {"scalars, not bytes", "\u00E9t\u00E9 x", {0, 2, 5, 6}, {{1, 0}, {1, 1}, {1, 3}, {1, 4}}},
      {"inside a scalar, past the end, negative",
       "\u00E9a",
       {-1, 1, 2, 3, 4},
       {{0, 0}, {0, 0}, {1, 1}, {1, 2}, {0, 0}}},
      {"an ill-formed byte is one scalar",
       "a\xFF"
       "b\nc",
       {2, 4, 5},
       {{1, 2}, {2, 0}, {2, 1}}},
      {"line feeds only, several offsets on a line",
       "\u00E9a b\n\nx\u00E9y z\n",
       {0, 3, 4, 5, 6, 7, 9, 10, 12, 14},
       {{1, 0}, {1, 2}, {1, 3}, {1, 4}, {2, 0}, {3, 0}, {0, 0}, {3, 2}, {3, 4}, {4, 0}}},
      {"line feeds only, inside a scalar after a line feed",
       "\n\u00E9\n",
       {1, 2, 3, 4},
       {{2, 0}, {0, 0}, {2, 1}, {3, 0}}},
  };
  for (const Case& test : cases) {
    // All offsets are looked up in one call, and each answer keeps the index of its offset.
    const auto found = positions(test.text, test.offsets);
    ASSERT_EQ(found.size(), test.expected.size()) << test.name;
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(std::make_pair(found[i].line, found[i].column), test.expected[i]) << test.name << " at " << i;
    }
  }
}

}  // namespace
}  // namespace nimbrook::search
