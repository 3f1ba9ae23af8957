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
#include <string_view>
#include <tuple>

namespace nimbrook::platform {
namespace {

using platform::MarkdownNodeKind;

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

std::vector<MarkdownNodeKind> kinds(const platform::MarkdownDocument& document) {
  std::vector<MarkdownNodeKind> found;
  for (const auto& node : document.nodes()) {
    found.push_back(node.kind);
  }
  return found;
}

TEST(MarkdownReader, UsesSmartPunctuationAndMergesText) {
  const auto document = platform::parseMarkdown("\"Quote\" it's a--b c---d wait...\n");
  EXPECT_EQ(texts(document), std::vector<std::string>{
                                 "\xE2\x80\x9CQuote\xE2\x80\x9D it\xE2\x80\x99s a\xE2\x80\x93"
                                 "b c\xE2\x80\x94" "d wait\xE2\x80\xA6"});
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
  EXPECT_EQ(texts(platform::parseMarkdown(sources[0], Punctuation::asWritten)),
            std::vector<std::string>{"\"Quote\" it's a--b c---d wait..."});
}

TEST(MarkdownReader, HasTablesStrikethroughAndTasksButNoAutolinks) {
  const auto document = platform::parseMarkdown(
      "| a |\n|---|\n| b |\n\n~~gone~~ https://example.com <https://example.org>\n\n- [x] done\n- [ ] open\n");
  const auto found = kinds(document);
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
  EXPECT_EQ(destinations, std::vector<std::string>{"https://example.org"});
  EXPECT_EQ(checked, (std::vector<bool>{true, false}));
}

TEST(MarkdownReader, ParsesTheSameOnEveryThread) {
  // The library switches the strikethrough marker on and off in a table all
  // parsers share; documents parsed at once must still all see it.
  std::string text;
  for (int line = 0; line < 200; ++line) {
    text += "word ~~gone~~ and *kept* text\n";
  }
  // Parses of the blocks only (one paragraph, no strikethrough) run at the
  // same time.
  std::atomic<int> missing = 0;
  std::atomic<int> unexpected = 0;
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
    if (!full && (struck != 0 || document.nodes().size() != 2)) {
      ++unexpected;
    }
  });
  EXPECT_EQ(missing.load(), 0);
  EXPECT_EQ(unexpected.load(), 0);
}

TEST(MarkdownReader, BlockParseHasTheSameBlocksAndHeadings) {
  const std::string text =
      "# Head *em* `c`\n\n| a | b |\n|---|---|\n| ~~c~~ | d |\n\nabc\n:--\n\n- [x] ~~done~~ *e*\n- [ ] open\n\n"
      "> quote ~~q~~\n\n```\n~~code~~\n```\n\nSet *up*\n---\n";
  // Blocks, and the nodes under headings, with their ranges and literals.
  const auto shape = [](const platform::MarkdownDocument& document) {
    std::vector<std::tuple<MarkdownNodeKind, int, int, int, int, std::string>> found;
    const auto& nodes = document.nodes();
    for (const auto& node : nodes) {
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
  EXPECT_EQ(shape(blocks), shape(platform::parseMarkdown(text)));
  const auto found = kinds(blocks);
  EXPECT_EQ(std::count(found.begin(), found.end(), MarkdownNodeKind::table), 2);
  EXPECT_EQ(std::count(found.begin(), found.end(), MarkdownNodeKind::heading), 2);
  EXPECT_EQ(std::count(found.begin(), found.end(), MarkdownNodeKind::emphasis), 2);
  EXPECT_EQ(std::count(found.begin(), found.end(), MarkdownNodeKind::strikethrough), 0);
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
    return node.kind != MarkdownNodeKind::paragraph;
  });
  EXPECT_EQ(visited, (std::vector<MarkdownNodeKind>{MarkdownNodeKind::document, MarkdownNodeKind::heading,
                                                    MarkdownNodeKind::text, MarkdownNodeKind::paragraph,
                                                    MarkdownNodeKind::codeBlock}));
}

TEST(MarkdownReader, DeepNestingNeedsNoRecursion) {
  const auto document = platform::parseMarkdown(std::string(50'000, '>') + " deep\n");
  std::size_t visited = 0;
  document.walk([&](uint32_t, const platform::MarkdownNode&) {
    ++visited;
    return true;
  });
  EXPECT_EQ(visited, document.nodes().size());
  EXPECT_EQ(texts(document), std::vector<std::string>{"deep"});
}

TEST(ParallelForEach, RunsEveryIndexAndRethrowsATaskFailure) {
  std::vector<std::atomic<int>> hits(1000);
  platform::parallelForEach(hits.size(), [&](std::size_t index) { hits[index]++; });
  for (const auto& hit : hits) {
    EXPECT_EQ(hit.load(), 1);
  }
  platform::parallelForEach(0, [](std::size_t) { FAIL(); });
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
  EXPECT_EQ(root.find("s")->asString(), "a\"b");
  EXPECT_EQ(root.find("n")->asInt64(), std::optional<int64_t>(3));
  EXPECT_EQ(root.find("f")->asInt64(), std::nullopt);
  EXPECT_EQ(root.find("f")->asDouble(), 1.5);
  EXPECT_EQ(root.find("big")->asInt64(), std::nullopt);
  EXPECT_TRUE(root.find("b")->asBool());
  EXPECT_TRUE(root.find("z")->isNull());
  EXPECT_EQ(root.find("a")->size(), 2u);
  EXPECT_FALSE(root.find("missing").has_value());
  std::vector<std::string> keys;
  root.forEachMember([&](std::string_view key, platform::JsonView) { keys.emplace_back(key); });
  EXPECT_EQ(keys, (std::vector<std::string>{"s", "n", "f", "big", "b", "z", "a", "o"}));

  for (const std::string& bad : std::vector<std::string>{"{", "[1,]", "\"\xC3\x28\"", "1e400", std::string(600, '[') + std::string(600, ']')}) {
    EXPECT_FALSE(platform::JsonViewDocument::parse(bad).hasValue()) << bad.substr(0, 20);
  }
  EXPECT_FALSE(platform::JsonViewDocument::load("/nonexistent/file.json").hasValue());
}

// The cache reader parses a header with no prefix and each record line with
// braces around it; any of the three pieces may be empty.
TEST(JsonViewParser, ParsesPiecesOfWhichAnyMayBeEmpty) {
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
