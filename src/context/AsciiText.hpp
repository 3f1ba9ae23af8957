// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

// ASCII-only text tests of the relation engine and its incoming scan: they
// look at bytes one by one in the scan's hottest loops, so they stay inline.
namespace nimbrook::context {

/// `c` lowercased when it is an ASCII capital, else unchanged.
inline char foldedASCII(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// The value of the hexadecimal digit `c`, or -1.
inline int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

inline bool endsWithIgnoringASCIICase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char a, char b) { return foldedASCII(a) == foldedASCII(b); });
}

inline bool containsIgnoringASCIICase(std::string_view text, std::string_view part) {
  return std::search(text.begin(), text.end(), part.begin(), part.end(),
                     [](char a, char b) { return foldedASCII(a) == foldedASCII(b); }) != text.end();
}

}  // namespace nimbrook::context
