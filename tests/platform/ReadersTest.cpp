// SPDX-License-Identifier: MIT
// The readers the metadata layer is built on: the Markdown reader's
// set-up, the parallel loop's error contract and the zero-copy JSON view.
#include "platform/JsonView.hpp"
#include "platform/Markdown.hpp"
#include "platform/Parallel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace nimbrook::platform {
namespace {

using platform::MarkdownNodeKind;
using platform::MarkdownTextKind;

// Collects the literal of every text node in walk order. Returning true lets the walk go into
// every subtree, so nested text is included too.
std::vector<std::string> texts(const platform::MarkdownDocument& document) {
  std::vector<std::string> found;
  document.walk([&](uint32_t, const platform::MarkdownNode& node) {
    if (node.kind == MarkdownNodeKind::text) {
      found.push_back(node.literal);
    }
    return true;
  });
  return found;
}

// Lists the kinds of all nodes in the document's own storage order, without a walk, so nodes in
// every subtree are counted.
std::vector<MarkdownNodeKind> kinds(const platform::MarkdownDocument& document) {
  std::vector<MarkdownNodeKind> found;
  for (const auto& node : document.nodes()) {
    found.push_back(node.kind);
  }
  return found;
}

TEST(MarkdownReader, UsesSmartPunctuationAndMergesText) {
  const auto document = platform::parseMarkdown("\"Quote\" it's a--b c---d wait...\n");
  // Compares one string because the test expects the smart replacements and the plain text around
  // them to come back as one merged text node. The literal is split after some escapes so that the
  // next letter is not read as more hex digits of the escape.
  EXPECT_EQ(texts(document), std::vector<std::string>{"\xE2\x80\x9CQuote\xE2\x80\x9D it\xE2\x80\x99s a\xE2\x80\x93"
                                                      "b c\xE2\x80\x94"
                                                      "d wait\xE2\x80\xA6"});
}

TEST(MarkdownReader, TextAsWrittenKeepsPunctuationInTheSameTree) {
  // Quotes are delimiters of their own in the smart parse; whatever they
  // meet (emphasis, links, escapes, strikethrough), the tree must not change.
  const char* const sources[] = {
      "\"Quote\" it's a--b c---d wait...\n",
      "*it's* **\"x** y\" _a'_b' [l'k](x.md \"t'\") [[d'o|a'b]] ~~'s~~\n",
      "> - 'a *b' c*\n>   \\'d\\\" --\n\n| '1' | \"2 |\n|---|---|\n| x-- | ... |\n",
      "'*'*'\"_\"_\" [a'](<b'c.md>)' ![i'](p.png) `co'de` <span>'</span>\n",
  };
  // Each source is parsed both ways. The two parses must have the same node count and, index by
  // index, the same kind, tree links and destination, so only the literals may differ.
  for (const char* source : sources) {
    const auto smart = platform::parseMarkdown(source);
    const auto asWritten = platform::parseMarkdown(source, Punctuation::asWritten);
    ASSERT_EQ(smart.nodes().size(), asWritten.nodes().size()) << source;
    for (std::size_t index = 0; index < smart.nodes().size(); ++index) {
      const MarkdownNode& a = smart.nodes()[index];
      const MarkdownNode& b = asWritten.nodes()[index];
      EXPECT_EQ(std::tie(a.kind, a.parent, a.firstChild, a.nextSibling, a.destination),
                std::tie(b.kind, b.parent, b.firstChild, b.nextSibling, b.destination))
          << source << " node " << index;
    }
  }
  // With Punctuation::asWritten, the first source's characters come back exactly as typed, still
  // merged into a single text node.
  EXPECT_EQ(texts(platform::parseMarkdown(sources[0], Punctuation::asWritten)),
            std::vector<std::string>{"\"Quote\" it's a--b c---d wait..."});
}

TEST(MarkdownReader, HasTablesStrikethroughAndTasksButNoAutolinks) {
  const auto document = platform::parseMarkdown(
      "| a |\n|---|\n| b |\n\n~~gone~~ https://example.com <https://example.org>\n\n- [x] done\n- [ ] open\n");
  const auto found = kinds(document);
  // Each of these kinds must appear at least once somewhere in the node list.
  for (const auto kind : {MarkdownNodeKind::table, MarkdownNodeKind::tableRow, MarkdownNodeKind::tableCell,
                          MarkdownNodeKind::strikethrough}) {
    EXPECT_NE(std::find(found.begin(), found.end(), kind), found.end());
  }
  std::vector<std::string> destinations;
  std::vector<bool> checked;
  for (const auto& node : document.nodes()) {
    if (node.kind == MarkdownNodeKind::link) {
      destinations.push_back(node.destination);
    }
    if (node.taskChecked) {
      checked.push_back(*node.taskChecked);
    }
  }
  // Only the angle-bracket form becomes a link, because the bare URL stays plain text. The two
  // task items give true, then false, in document order.
  EXPECT_EQ(destinations, std::vector<std::string>{"https://example.org"});
  EXPECT_EQ(checked, (std::vector<bool>{true, false}));
}

TEST(MarkdownReader, ParsesTheSameOnEveryThread) {
  // The library switches the strikethrough marker on and off in a table all
  // parsers share; documents parsed at once must still all see it.
  std::string text;
  // Each of the 200 lines holds one strikethrough, so a full parse must count exactly 200 of them.
  for (int line = 0; line < 200; ++line) {
    text += "word ~~gone~~ and *kept* text\n";
  }
  // Parses of the blocks only (one paragraph, no strikethrough) run at the
  // same time.
  std::atomic<int> missing = 0;
  std::atomic<int> unexpected = 0;
  // Even indices run full parses and odd indices run block-only parses, so both kinds overlap on
  // the pool's threads.
  platform::parallelForEach(400, [&](std::size_t index) {
    const bool full = index % 2 == 0;
    int struck = 0;
    const auto document = full ? platform::parseMarkdown(text) : platform::parseMarkdownBlocks(text);
    for (const auto& node : document.nodes()) {
      struck += node.kind == MarkdownNodeKind::strikethrough ? 1 : 0;
    }
    if (full && struck != 200) {
      ++missing;
    }
    // A block-only parse of this text must hold just two nodes, the document and its one
    // paragraph, and no strikethrough.
    if (!full && (struck != 0 || document.nodes().size() != 2)) {
      ++unexpected;
    }
  });
  EXPECT_EQ(missing.load(), 0);
  EXPECT_EQ(unexpected.load(), 0);
}

TEST(MarkdownReader, BlockParseHasTheSameBlocksAndHeadings) {
  // The "abc" line over ":--" forms a second table, and the setext "Set *up*" is a second heading.
  // The table and heading counts below rely on both.
  const std::string text =
      "# Head *em* `c`\n\n| a | b |\n|---|---|\n| ~~c~~ | d |\n\nabc\n:--\n\n- [x] ~~done~~ *e*\n- [ ] open\n\n"
      "> quote ~~q~~\n\n```\n~~code~~\n```\n\nSet *up*\n---\n";
  // Blocks, and the nodes under headings, with their ranges and literals.
  const auto shape = [](const platform::MarkdownDocument& document) {
    std::vector<std::tuple<MarkdownNodeKind, int, int, int, int, std::string>> found;
    const auto& nodes = document.nodes();
    for (const auto& node : nodes) {
      // A node is kept if it is not one of the inline kinds, or if any ancestor is a heading. The
      // loop climbs parents until kNone, so inline nodes under headings are compared with their
      // ranges.
      bool kept = node.kind != MarkdownNodeKind::text && node.kind != MarkdownNodeKind::strikethrough &&
                  node.kind != MarkdownNodeKind::emphasis && node.kind != MarkdownNodeKind::code &&
                  node.kind != MarkdownNodeKind::softBreak;
      for (uint32_t up = node.parent; up != MarkdownDocument::kNone; up = nodes[up].parent) {
        kept = kept || nodes[up].kind == MarkdownNodeKind::heading;
      }
      if (kept) {
        found.emplace_back(node.kind, node.range.startLine, node.range.startColumn, node.range.endLine,
                           node.range.endColumn, node.literal);
      }
    }
    return found;
  };
  const auto blocks = platform::parseMarkdownBlocks(text);
  // The block parse must match the full parse on this shape, so inline parsing may only be skipped
  // outside headings.
  EXPECT_EQ(shape(blocks), shape(platform::parseMarkdown(text)));
  const auto found = kinds(blocks);
  EXPECT_EQ(std::count(found.begin(), found.end(), MarkdownNodeKind::table), 2);
  EXPECT_EQ(std::count(found.begin(), found.end(), MarkdownNodeKind::heading), 2);
  EXPECT_EQ(std::count(found.begin(), found.end(), MarkdownNodeKind::emphasis), 2);
  // Every "~~" here sits in a table cell, a list item, a quote or a code block, and none of these
  // is under a heading, so the block parse yields no strikethrough.
  EXPECT_EQ(std::count(found.begin(), found.end(), MarkdownNodeKind::strikethrough), 0);
}

TEST(MarkdownBlockReader, HandsOverTheBlocksAndHeadingsOfAWholeParse) {
  // Top-level blocks with their ranges, and the nodes under each heading.
  using Block = std::tuple<MarkdownNodeKind, int, int, int, int, int, int>;
  using HeadingNode = std::tuple<MarkdownNodeKind, std::string>;
  // For each top-level heading (parent 0, the root), gathers every node stored after it up to its
  // next sibling. This relies on a subtree being stored contiguously after its root. The last
  // heading runs to the end of the node list.
  const auto headingNodes = [](const platform::MarkdownDocument& document) {
    std::vector<std::vector<HeadingNode>> found;
    const auto& nodes = document.nodes();
    for (uint32_t i = 0; i < nodes.size(); ++i) {
      if (nodes[i].kind == MarkdownNodeKind::heading && nodes[i].parent == 0) {
        found.emplace_back();
        const uint32_t end = nodes[i].nextSibling == MarkdownDocument::kNone ? static_cast<uint32_t>(nodes.size())
                                                                             : nodes[i].nextSibling;
        for (uint32_t j = i + 1; j < end; ++j) {
          found.back().emplace_back(nodes[j].kind, nodes[j].literal);
        }
      }
    }
    return found;
  };
  const std::vector<std::string> texts = {
      "",
      "\n\n",
      "# A [x]\n\npara [x]\n\n[x]: https://example.org\n\n## B ~~s~~ *e*\n",
      "Title\n=====\n\ntext\nmore\n---\n\nlast line without a break",
      "| a | b |\n|---|---|\n| ~~c~~ | d |\n\nafter\n",
      "- one\n- two\n\n  # inner\n\n> # q\n> t\n\n    indented\n\n***\n",
      "```\ncode\n\n# not a heading\n```\n\n# real\n\n~~~\nnever closed\n",
      "<!-- a\nb -->\n<div>\nx\n</div>\n\n<script>s</script>\n",
      "a\r\nb\rc\n\n# H\r\n\r\ntext\r\n",
      "[a]: /x\n[b]: /y\n\n# [a] and [b] ~~gone~~\n",
      "# only\n## headings ~~here~~\n### x\n",
      "para with ~ tilde\n\n# plain heading\n",
      "# Plain words 12, (a/b) + c = d; e: f? #x $y %z ^w {v} |u| @t\n\n# \u00C9t\u00E9 \u00E0 l\u2019ombre\n",
      "# one - dash. dot\n## two -- dashes\n### three... dots\n#### \"quoted\" 'words'\n##### a\\*b &amp; <b>c</b>\n",
      "#\n\n#   spaced out   #\n\n# trailing ##   \n\nSetext\non two lines\n---\n",
      "# `code` and **bold**, ~~gone~~ &amp; <i>x</i> \\# C#\n## C # #\n### back\\\nOne *line*\n=======\n\n[r]: /u\n",
      "#### `writev(buffers[, position])`\n##### [r] ~~x~~ and `y`\nSetext *with* [r]\n---\n\n[r]: /u\n",
  };
  for (const std::string& text : texts) {
    const auto whole = platform::parseMarkdown(text);
    std::vector<Block> expected;
    for (uint32_t i = whole.root().firstChild; i != MarkdownDocument::kNone; i = whole.node(i).nextSibling) {
      const auto& node = whole.node(i);
      // Only HTML blocks expect a line count, taken as the newlines in their literal. Every other
      // block expects zero in textLines.
      const int lines = node.kind == MarkdownNodeKind::htmlBlock
                            ? static_cast<int>(std::count(node.literal.begin(), node.literal.end(), '\n'))
                            : 0;
      // The level compared is the heading's number for headings and 0 for every other kind.
      expected.emplace_back(node.kind, node.kind == MarkdownNodeKind::heading ? node.number : 0, node.range.startLine,
                            node.range.startColumn, node.range.endLine, node.range.endColumn, lines);
    }
    // Fed whole, a line at a time, and a few lines at a time.
    for (const std::size_t step : {std::size_t{0}, std::size_t{1}, std::size_t{12}}) {
      std::vector<std::vector<HeadingNode>> headings;
      // Each heading arrives as a document of its own, which must hold exactly one top-level
      // heading. Its nodes are stored at its ordinal, and the vector grows as needed.
      platform::MarkdownBlockReader reader([&](uint32_t ordinal, const platform::MarkdownDocument& heading) {
        const auto nodes = headingNodes(heading);
        EXPECT_EQ(nodes.size(), 1U);
        if (ordinal >= headings.size()) {
          headings.resize(ordinal + 1);
        }
        headings[ordinal] = nodes.empty() ? std::vector<HeadingNode>() : nodes.front();
      });
      std::vector<Block> found;
      const platform::MarkdownBlockReader::Visitor visit = [&](const platform::MarkdownTopLevelBlock& block) {
        found.emplace_back(block.kind, block.level, block.range.startLine, block.range.startColumn, block.range.endLine,
                           block.range.endColumn, block.textLines);
      };
      std::size_t from = 0;
      while (from < text.size()) {
        // Step 0 feeds the whole text at once. Otherwise a piece ends at the first line break at
        // or after from + step - 1, so it holds at least step bytes (or the rest of the text).
        // With step 1, each piece is exactly one line.
        std::size_t to = step == 0 ? text.size() : text.find_first_of("\r\n", std::min(from + step, text.size()) - 1);
        to = to == std::string::npos ? text.size() : to + 1;
        // A CR directly followed by LF stays in one piece, so no feed splits a CRLF line end.
        if (to < text.size() && text[to - 1] == '\r' && text[to] == '\n') {
          ++to;
        }
        reader.feed(std::string_view(text).substr(from, to - from), visit);
        from = to;
      }
      // finish hands over the block still open at the end, such as a last line without a line
      // break.
      reader.finish(visit);
      EXPECT_EQ(found, expected) << text << " in steps of " << step;
      EXPECT_EQ(headings, headingNodes(whole)) << text << " in steps of " << step;
    }
  }
}

TEST(MarkdownBlockReader, HoldsOnlyTheBlockItIsIn) {
  // The blocks are handed over as the text goes, not at the end, and the
  // parser's open block is known.
  int headings = 0;
  platform::MarkdownBlockReader reader([&](uint32_t, const platform::MarkdownDocument&) { ++headings; });
  int handedOver = 0;
  const platform::MarkdownBlockReader::Visitor visit = [&](const platform::MarkdownTopLevelBlock&) { ++handedOver; };
  // Each feed adds one paragraph line and one blank line, so 100 feeds span 200 lines.
  std::string line = "para\n\n";
  for (int i = 0; i < 100; ++i) {
    reader.feed(line, visit);
  }
  // The newest paragraph is not handed over after its own feed, so 99 of the 100 have been handed
  // over at this point.
  EXPECT_EQ(handedOver, 99);
  EXPECT_EQ(reader.openBlockLine(), 199);
  reader.finish(visit);
  EXPECT_EQ(handedOver, 100);
  EXPECT_EQ(headings, 0);
}

TEST(MarkdownReader, TreeLinksAndSkippedSubtrees) {
  const auto document = platform::parseMarkdown("# Title\n\nPara *em* `code`\n\n```\nblock\n```\n");
  ASSERT_EQ(document.root().kind, MarkdownNodeKind::document);
  const auto& heading = document.node(document.root().firstChild);
  EXPECT_EQ(heading.kind, MarkdownNodeKind::heading);
  EXPECT_EQ(heading.number, 1);
  EXPECT_EQ(heading.range.startLine, 1);
  std::vector<MarkdownNodeKind> visited;
  document.walk([&](uint32_t, const platform::MarkdownNode& node) {
    visited.push_back(node.kind);
    // Returning false at the paragraph skips its emphasis, code and text children. The walk still
    // goes on to the sibling code block, and the heading's text is visited.
    return node.kind != MarkdownNodeKind::paragraph;
  });
  EXPECT_EQ(visited, (std::vector<MarkdownNodeKind>{MarkdownNodeKind::document, MarkdownNodeKind::heading,
                                                    MarkdownNodeKind::text, MarkdownNodeKind::paragraph,
                                                    MarkdownNodeKind::codeBlock}));
}

TEST(MarkdownReader, DeepNestingNeedsNoRecursion) {
  // One line of 50,000 quote markers. The walk must still reach every stored node, and the only
  // text is "deep".
  const auto document = platform::parseMarkdown(std::string(50'000, '>') + " deep\n");
  std::size_t visited = 0;
  document.walk([&](uint32_t, const platform::MarkdownNode&) {
    ++visited;
    return true;
  });
  EXPECT_EQ(visited, document.nodes().size());
  EXPECT_EQ(texts(document), std::vector<std::string>{"deep"});
}

// What a walk of the whole tree meets: text literals and link destinations
// in document order, code skipped.
std::vector<std::pair<MarkdownTextKind, std::string>> treeText(const platform::MarkdownDocument& document) {
  std::vector<std::pair<MarkdownTextKind, std::string>> found;
  document.walk([&](uint32_t, const platform::MarkdownNode& node) {
    if (node.kind == MarkdownNodeKind::text) {
      found.emplace_back(MarkdownTextKind::text, node.literal);
    } else if (node.kind == MarkdownNodeKind::link) {
      found.emplace_back(MarkdownTextKind::linkDestination, node.destination);
    }
    // Returning false at code spans and code blocks keeps their contents out. A link's destination
    // is recorded before its inner text, because the walk meets the link node first.
    return node.kind != MarkdownNodeKind::code && node.kind != MarkdownNodeKind::codeBlock;
  });
  return found;
}

// Records each kind and text that visitMarkdownText reports, copying each view into a std::string
// as it is added.
std::vector<std::pair<MarkdownTextKind, std::string>> visitedText(std::string_view source, Punctuation punctuation) {
  std::vector<std::pair<MarkdownTextKind, std::string>> found;
  platform::visitMarkdownText(source, punctuation,
                              [&](MarkdownTextKind kind, std::string_view text) { found.emplace_back(kind, text); });
  return found;
}

TEST(MarkdownTextWalk, MeetsWhatAWalkOfTheTreeMeets) {
  // Sizes past the parse arena's largest block class (32 KiB) give blocks
  // of their own allocation, handed back with the rest at the end.
  const std::string longParagraph = std::string(40'000, 'w') + " #tag [[x]]\n";
  const std::string longCode = "```\n" + std::string(70'000, 'c') + "\n```\n";
  // The last source is empty, so both ways must agree on reporting nothing.
  const std::string sources[] = {
      "# Head *em* [l](d.md \"t\") `code` ![img](i.png)\n\ntext [[w|a]] <b>h</b> ~~s~~\n",
      "> - [x] a \"quote\" -- b...\n>   - [ ] [empty]() [ref]\n\n[ref]: r.md\n",
      "| a | [b](c.md) |\n|---|---|\n| `d` | e\\|f |\n\n    indented #no\n",
      "a&#35;b &amp; \\[c\\] <https://x.y> [x](<y z.md>)\n",
      longParagraph,
      longCode + longParagraph + longCode,
      "",
  };
  for (const std::string& source : sources) {
    // The streaming visitor and the tree walk must agree under both punctuation modes.
    for (const Punctuation punctuation : {Punctuation::smart, Punctuation::asWritten}) {
      EXPECT_EQ(visitedText(source, punctuation), treeText(platform::parseMarkdown(source, punctuation)))
          << source.substr(0, 80);
    }
  }
}

TEST(MarkdownTextWalk, AFailingVisitorLeavesTheNextParseWhole) {
  const std::string source = "a [[b]] c\n\n" + std::string(50'000, 'x') + "\n";
  // The visitor throws on its first call, ending the visit early. The same source, visited again,
  // must then give exactly what the tree walk gives.
  EXPECT_THROW(platform::visitMarkdownText(source, Punctuation::smart,
                                           [](MarkdownTextKind, std::string_view) { throw std::runtime_error("no"); }),
               std::runtime_error);
  EXPECT_EQ(visitedText(source, Punctuation::smart), treeText(platform::parseMarkdown(source)));
}

TEST(ParallelForEach, RunsEveryIndexAndRethrowsATaskFailure) {
  std::vector<std::atomic<int>> hits(1000);
  platform::parallelForEach(hits.size(), [&](std::size_t index) { hits[index]++; });
  for (const auto& hit : hits) {
    EXPECT_EQ(hit.load(), 1);
  }
  // A count of zero must never call the task, since FAIL would record a failure if it were
  // reached.
  platform::parallelForEach(0, [](std::size_t) { FAIL(); });
  // The single failing index out of 1000 must come out of parallelForEach as the same exception
  // type.
  EXPECT_THROW(platform::parallelForEach(1000,
                                         [](std::size_t index) {
                                           if (index == 500) {
                                             throw std::runtime_error("task failed");
                                           }
                                         }),
               std::runtime_error);
}

TEST(JsonView, ReadsWithoutCopying) {
  auto document = platform::JsonViewDocument::parse(
      R"({"s":"a\"b","n":3,"f":1.5,"big":18446744073709551615,"b":true,"z":null,"a":[1,"x"],"o":{"k":{}}})");
  ASSERT_TRUE(document.hasValue());
  const auto root = document->root();
  // The escaped quote comes back unescaped.
  EXPECT_EQ(root.find("s")->asString(), "a\"b");
  EXPECT_EQ(root.find("n")->asInt64(), std::optional<int64_t>(3));
  // A fractional number has no int64 value, though asDouble reads it.
  EXPECT_EQ(root.find("f")->asInt64(), std::nullopt);
  EXPECT_EQ(root.find("f")->asDouble(), 1.5);
  // 18446744073709551615 is 2^64 − 1, above the int64 range, so no int64 value is given.
  EXPECT_EQ(root.find("big")->asInt64(), std::nullopt);
  EXPECT_TRUE(root.find("b")->asBool());
  EXPECT_TRUE(root.find("z")->isNull());
  EXPECT_EQ(root.find("a")->size(), 2u);
  EXPECT_FALSE(root.find("missing").has_value());
  std::vector<std::string> keys;
  root.forEachMember([&](std::string_view key, platform::JsonView) { keys.emplace_back(key); });
  // Members are visited in the order they appear in the source.
  EXPECT_EQ(keys, (std::vector<std::string>{"s", "n", "f", "big", "b", "z", "a", "o"}));

  for (const std::string& bad :
       std::vector<std::string>{"{", "[1,]", "\"\xC3\x28\"", "1e400", std::string(600, '[') + std::string(600, ']')}) {
    EXPECT_FALSE(platform::JsonViewDocument::parse(bad).hasValue()) << bad.substr(0, 20);
  }
}

// The cache reader parses a header with no prefix and each record line with
// braces around it; any of the three pieces may be empty.
TEST(JsonViewParser, ParsesPiecesOfWhichAnyMayBeEmpty) {
  // The three pieces are read as one text. The expected size is the member or element count, and
  // nullopt means the parse must fail.
  const struct {
    std::string_view prefix, bytes, suffix;
    std::optional<std::size_t> size;
  } cases[] = {
      {{}, R"({"a":1,"b":2})", {}, 2},
      {"{", R"("a":1)", "}", 1},
      {{}, R"({"a":[)", "]}", 1},
      {"[", {}, "]", 0},
      {{}, {}, "[1,2,3]", 3},
      {{}, {}, {}, std::nullopt},
      {"{", R"("a":)", "}", std::nullopt},
  };
  // One parser is reused for every case, so no parse may be affected by the one before it.
  platform::JsonViewParser parser;
  for (const auto& c : cases) {
    const auto parsed = parser.parse(c.prefix, c.bytes, c.suffix);
    ASSERT_EQ(parsed.has_value(), c.size.has_value()) << c.prefix << c.bytes << c.suffix;
    if (parsed) {
      EXPECT_EQ(parsed->size(), *c.size) << c.prefix << c.bytes << c.suffix;
    }
  }
}

}  // namespace
}  // namespace nimbrook::platform
