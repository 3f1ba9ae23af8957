// SPDX-License-Identifier: MIT
#include "query/QueryText.hpp"

#include "platform/Unicode.hpp"
#include "state/FilterValue.hpp"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace nimbrook::query {

namespace {

// strtod follows LC_NUMERIC; the conversion must not depend on the user's
// locale, so it runs with a "C" locale object made once.
locale_t cLocale() {
  // The locale is made on the first call and kept for the life of the process, so every later call
  // returns the same object.
  static const locale_t kLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
  return kLocale;
}

bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::optional<double> parseNumber(std::string_view text) {
  // strtod skips leading white space itself, which the whole-text rule forbids.
  if (text.empty() || isAsciiSpace(text.front()) || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  // strtod_l reads up to a NUL byte, which a string_view need not have. The copy supplies one, and
  // the NUL check above ensures the copy ends exactly where the text ends.
  const std::string copy(text);
  char* end = nullptr;
  const double value = strtod_l(copy.c_str(), &end, cLocale());
  // This enforces the whole-text rule. For example, "1.5abc" stops at index 3 rather than 6, so
  // nothing is returned. Text with no number at all, such as "abc", leaves `end` at the start and
  // is rejected the same way.
  if (end != copy.c_str() + copy.size()) {
    return std::nullopt;
  }
  return value;
}

std::optional<double> parseFiniteNumber(std::string_view text) {
  const auto value = parseNumber(platform::trimmedView(text));
  // parseNumber accepts inf and nan, so they are rejected here. For example, " nan " is trimmed to
  // "nan", read as NaN and gives nothing.
  if (!value || !std::isfinite(*value)) {
    return std::nullopt;
  }
  return value;
}

std::string numberString(double number) {
  return state::filterNumberText(number);
}

std::string dateString(platform::Date date) {
  return platform::formatDayOnly(date);
}

std::string foldedNoLocale(std::string_view text) {
  return platform::folded(text, platform::FoldingOptions{true, true});
}

std::string normalizedForMatching(std::string_view text) {
  return platform::folded(platform::trimmedView(text), platform::FoldingOptions{true, true});
}

const metadata::FrontmatterValue* frontmatterValue(const metadata::FrontmatterMap& frontmatter, std::string_view key) {
  const auto found = frontmatter.find(key);
  if (found != frontmatter.end()) {
    return &found->second;
  }
  // Two different ASCII texts are never equivalent, so those pairs are skipped.
  const auto isAscii = [](std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  const bool asciiKey = isAscii(key);
  for (const auto& [candidate, value] : frontmatter) {
    // Skipping these pairs avoids the Unicode comparison whenever both texts are ASCII.
    if (asciiKey && isAscii(candidate)) {
      continue;
    }
    if (platform::canonicallyEqual(candidate, key)) {
      return &value;
    }
  }
  return nullptr;
}

std::vector<std::string_view> splitDroppingEmpty(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // The loop uses `<=` so that the piece after the last separator is still read. For "a,,b" the
  // pieces are "a" and "b". For "a," the final start equals the size, the piece is empty and the
  // loop breaks. An empty text gives no pieces.
  while (start <= text.size()) {
    const std::size_t found = text.find(separator, start);
    const std::size_t end = found == std::string_view::npos ? text.size() : found;
    if (end > start) {
      pieces.push_back(text.substr(start, end - start));
    }
    if (found == std::string_view::npos) {
      break;
    }
    start = found + 1;
  }
  return pieces;
}

}  // namespace nimbrook::query
