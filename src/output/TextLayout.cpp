// SPDX-License-Identifier: MIT
#include "output/TextLayout.hpp"

#include "platform/Unicode.hpp"

namespace nimbrook::output {

size_t displayLength(std::string_view text) {
  for (const char c : text) {
    // One byte at or above 0x80 or one carriage return sends the whole text to grapheme counting,
    // since "\r\n" is one cluster. Otherwise each byte counts as one character.
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\r') {
      return platform::graphemeCount(text);
    }
  }
  return text.size();
}

void appendCell(std::string& line, std::string_view value, size_t width) {
  line.append(value);
  const size_t length = displayLength(value);
  // With width 10, "abc" gets 7 spaces, and a 12-character value gets 2.
  line.append(length < width ? width - length : 2, ' ');
}

std::string joinLines(const std::vector<std::string>& lines) {
  return joined(lines, "\n");
}

}  // namespace nimbrook::output
