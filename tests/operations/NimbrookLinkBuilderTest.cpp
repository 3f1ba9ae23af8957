// SPDX-License-Identifier: MIT
#include "operations/NimbrookLinkBuilder.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace nimbrook::operations {
namespace {

// Every descriptor gets the label "Label". Fields are passed in the order label, root, file, line,
// column, so the tests below vary only the path and position parts.
NimbrookLinkDescriptor descriptor(std::string file, std::optional<std::string> root,
                                  std::optional<int64_t> line = std::nullopt,
                                  std::optional<int64_t> column = std::nullopt) {
  return NimbrookLinkDescriptor{"Label", std::move(root), std::move(file), line, column};
}

TEST(NimbrookLinkBuilder, BuildsQueryItemsInOrder) {
  struct Case {
    const char* name;
    NimbrookLinkDescriptor input;
    const char* expected;
  };
  // Query items always come in the order root, path, line, column, and absent items are left out.
  // path is relative only when the file sits under root on a segment boundary: /w2 is not under
  // /w, so its path stays absolute. Root loses its trailing slash and both paths lose "." and ".."
  // segments. A file equal to the root keeps its last segment. line is raised to at least 1 and
  // column to at least 0. Space, &, =, +, # and each UTF-8 byte are percent-encoded while "/"
  // stays literal.
  const Case cases[] = {
      {"inside root", descriptor("/Users/me/notes/plans/q3.md", "/Users/me/notes", 12, 0),
       "nimbrook://open?root=/Users/me/notes&path=plans/q3.md&line=12&column=0"},
      {"root with trailing slash", descriptor("/w/a.md", "/w/"), "nimbrook://open?root=/w&path=a.md"},
      {"outside root", descriptor("/elsewhere/a.md", "/w"), "nimbrook://open?root=/w&path=/elsewhere/a.md"},
      {"sibling with common prefix", descriptor("/w2/a.md", "/w"), "nimbrook://open?root=/w&path=/w2/a.md"},
      {"no root", descriptor("/w/a.md", std::nullopt), "nimbrook://open?path=/w/a.md"},
      {"file equals root", descriptor("/w/notes", "/w/notes"), "nimbrook://open?root=/w/notes&path=notes"},
      {"dot segments", descriptor("/w/x/../a.md", "/w/./"), "nimbrook://open?root=/w&path=a.md"},
      {"line clamped", descriptor("/w/a.md", "/w", 0, -1), "nimbrook://open?root=/w&path=a.md&line=1&column=0"},
      {"negative line", descriptor("/w/a.md", "/w", -4), "nimbrook://open?root=/w&path=a.md&line=1"},
      {"column without line", descriptor("/w/a.md", "/w", std::nullopt, 3),
       "nimbrook://open?root=/w&path=a.md&column=3"},
      {"space and ampersand", descriptor("/w/my notes & more.md", "/w"),
       "nimbrook://open?root=/w&path=my%20notes%20%26%20more.md"},
      {"equals and plus", descriptor("/w/a=b+c.md", "/w"), "nimbrook://open?root=/w&path=a%3Db%2Bc.md"},
      {"non-ASCII and hash", descriptor("/w/café#1.md", "/w"), "nimbrook://open?root=/w&path=caf%C3%A9%231.md"},
  };
  for (const auto& c : cases) {
    const auto output = NimbrookLinkBuilder::build(c.input);
    EXPECT_EQ(output.raw, c.expected) << c.name;
    // raw and url carry the same string for every case.
    EXPECT_EQ(output.url, output.raw) << c.name;
  }
}

TEST(NimbrookLinkBuilder, MarkdownAndTerminalForms) {
  // The label holds "]" and "\", the two characters the markdown form escapes with a backslash.
  NimbrookLinkDescriptor input{"a]b\\c", "/w", "/w/a.md", std::nullopt, std::nullopt};
  auto output = NimbrookLinkBuilder::build(input);
  EXPECT_EQ(output.markdown, "[a\\]b\\\\c](nimbrook://open?root=/w&path=a.md)");
  EXPECT_EQ(output.osc8, "\x1b]8;;nimbrook://open?root=/w&path=a.md\x1b\\a]b\\c\x1b]8;;\x1b\\");
  EXPECT_EQ(output.plainLabel, "a]b\\c");

  // Only "]" is escaped, so the leading "[" of "[x]" stays as written inside the link text.
  input.label = "[x]";
  EXPECT_EQ(NimbrookLinkBuilder::build(input).markdown, "[[x\\]](nimbrook://open?root=/w&path=a.md)");
}

TEST(NimbrookLinkBuilder, SanitizedLabel) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // Each run of CR/LF becomes one space, and control characters inside a run vanish without
  // splitting it ("a\x01\n\x02\nb" gives "a b"). A space already before the newline survives,
  // giving two spaces. Other control bytes, DEL and the two-byte C1 control U+009B are removed
  // while other UTF-8 is kept. The ends are trimmed, and an empty result falls back to "Open in
  // Nimbrook".
  const Case cases[] = {
      {"Plan\nA", "Plan A"},
      {"\t\nPlan", "Plan"},
      {"a\r\n\r\nb", "a b"},
      {"a \nb", "a  b"},
      {"a\x01\n\x02\nb", "a b"},
      {"x\x7fy", "xy"},
      {"\x01\x02\x7f", "Open in Nimbrook"},
      {"", "Open in Nimbrook"},
      {"  padded  ", "padded"},
      {"c1\xc2\x9b[31mred", "c1[31mred"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NimbrookLinkBuilder::sanitizedLabel(c.input), c.expected) << c.input;
  }
}

TEST(NimbrookLinkBuilder, SuggestedLabel) {
  struct Case {
    const char* name;
    std::optional<std::string> content;
    std::optional<std::string> title;
    const char* expected;
  };
  // The label is chosen by a fixed order. First comes a non-blank explicit title, trimmed. Next is
  // a frontmatter "title" key, matched case-sensitively and only between the opening and closing
  // "---" fences, with quotes stripped and empty values skipped. After that comes the first "# "
  // heading, not "##" or "#NoSpace". Last is the file name with "_" and "-" turned to spaces and
  // the extension dropped.
  const Case cases[] = {
      {"explicit title", "# Heading", " Given\n", "Given"},
      {"blank explicit title", "# Heading", "  ", "Heading"},
      {"quoted frontmatter title", "---\ntitle: 'Plan A'\n---\n# H", std::nullopt, "Plan A"},
      {"empty title skipped", "---\ntitle:\ntitle: \"B\"\n---\n", std::nullopt, "B"},
      {"capital Title ignored", "---\nTitle: X\n---\n# Heading\n", std::nullopt, "Heading"},
      {"title after fence ignored", "---\na: 1\n---\ntitle: Y\n", std::nullopt, "my first note"},
      {"CRLF frontmatter", "---\r\ntitle: Win\r\n---\r\n", std::nullopt, "Win"},
      {"second-level heading ignored", "## Two\n#NoSpace\n# One\n", std::nullopt, "One"},
      {"file name", std::nullopt, std::nullopt, "my first note"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NimbrookLinkBuilder::suggestedLabel("/w/my_first-note.md", c.content, c.title), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace nimbrook::operations
