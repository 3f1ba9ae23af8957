// SPDX-License-Identifier: MIT
#include "output/TextLayout.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nimbrook::output {
namespace {

// Checks that appendCell pads a value to the column width by counting user-perceived characters,
// so a combining accent or a joined emoji counts as one. When the value fills or exceeds the
// width, appendCell adds two spaces. Also checks that joinLines puts line feeds only between
// lines, never after the last one.
TEST(TextLayout, CellPaddingCountsUserPerceivedCharacters) {
  struct Case {
    std::string value;
    size_t width;
    std::string expected;
  };
  const Case cases[] = {
      {std::string(21, 'a'), 22, std::string(21, 'a') + " "},
      {std::string(22, 'a'), 22, std::string(22, 'a') + "  "},
      {std::string(40, 'a'), 22, std::string(40, 'a') + "  "},
      {"", 4, "    "},
      // "é" written as e + U+0301 and a family emoji are one character each.
      {"e\xcc\x81", 4, "e\xcc\x81   "},
      {"\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7", 3, "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7  "},
  };
  for (const auto& c : cases) {
    std::string line;
    appendCell(line, c.value, c.width);
    EXPECT_EQ(line, c.expected) << c.value;
  }
}

TEST(TextLayout, JoinsLinesWithoutFinalLineFeed) {
  // An empty list and a single empty line both give an empty string.
  EXPECT_EQ(joinLines({}), "");
  EXPECT_EQ(joinLines({""}), "");
  EXPECT_EQ(joinLines({"a", "", "b"}), "a\n\nb");
}

}  // namespace
}  // namespace nimbrook::output
