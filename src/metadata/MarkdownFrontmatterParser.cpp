// SPDX-License-Identifier: MIT
#include "metadata/MarkdownFrontmatterParser.hpp"

#include "platform/Unicode.hpp"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <vector>

namespace nimbrook::metadata::MarkdownFrontmatterParser {
namespace {

using platform::TrimSet;

constexpr std::string_view kFence = "---";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// One line of `text` starting at `from`: up to the next LF (one CR before it
// dropped) or the end. `next` is where the following line starts.
std::string_view lineAt(std::string_view text, std::size_t from, std::size_t& next, bool& endedByLF) {
  const std::size_t lineFeed = text.find('\n', from);
  if (lineFeed == std::string_view::npos) {
    next = text.size();
    endedByLF = false;
    return text.substr(from);
  }
  next = lineFeed + 1;
  endedByLF = true;
  std::size_t end = lineFeed;
  if (end > from && text[end - 1] == '\r') {
    --end;
  }
  return text.substr(from, end - from);
}

bool isAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      return false;
    }
  }
  return true;
}

// Leading U+0020 characters; a space that a combining mark attaches to is a
// different character and ends the count.
std::size_t indentation(std::string_view line) {
  std::size_t count = 0;
  while (count < line.size() && line[count] == ' ') {
    ++count;
  }
  if (count > 0 && count < line.size() && static_cast<unsigned char>(line[count]) >= 0x80 &&
      !platform::isGraphemeBoundary(line, count)) {
    --count;
  }
  return count;
}

std::size_t characterCount(std::string_view line) {
  return isAscii(line) ? line.size() : platform::graphemeCount(line);
}

// `line` without its first `count` characters (grapheme clusters).
std::string_view dropCharacters(std::string_view line, std::size_t count) {
  if (isAscii(line)) {
    return line.substr(count);
  }
  const auto boundaries = platform::graphemeBoundaries(line);
  return line.substr(boundaries[count]);
}

bool isBlankLine(std::string_view line) {
  return platform::trimmedView(line, TrimSet::whitespaces).empty();
}

// The lines of `frontmatter` without their common indentation. Each is a
// part of one line of `frontmatter`, so they are views into it.
std::vector<std::string_view> normalizeLines(std::string_view frontmatter) {
  std::vector<std::string_view> lines;
  lines.reserve(static_cast<std::size_t>(std::count(frontmatter.begin(), frontmatter.end(), '\n')) + 1);
  std::size_t position = 0;
  while (true) {
    const std::size_t lineFeed = frontmatter.find('\n', position);
    std::string_view piece =
        frontmatter.substr(position, lineFeed == std::string_view::npos ? std::string_view::npos : lineFeed - position);
    // CRLF becomes LF first, so only a CR directly before a LF disappears.
    if (lineFeed != std::string_view::npos && !piece.empty() && piece.back() == '\r') {
      piece.remove_suffix(1);
    }
    lines.emplace_back(piece);
    if (lineFeed == std::string_view::npos) {
      break;
    }
    position = lineFeed + 1;
  }
  std::optional<std::size_t> smallest;
  for (const auto& line : lines) {
    if (!isBlankLine(line)) {
      const std::size_t indent = indentation(line);
      smallest = smallest ? std::min(*smallest, indent) : indent;
    }
  }
  if (!smallest || *smallest == 0) {
    return lines;
  }
  for (auto& line : lines) {
    if (characterCount(line) >= *smallest) {
      line = dropCharacters(line, *smallest);
    } else {
      line = platform::trimmedView(line, TrimSet::whitespaces);
    }
  }
  return lines;
}

// Trims white space and line breaks, then drops one pair of matching quotes.
std::string_view stripQuotes(std::string_view value) {
  std::string_view text = platform::trimmedView(value, TrimSet::whitespacesAndNewlines);
  if (text.size() > 1 &&
      ((text.front() == '"' && text.back() == '"') || (text.front() == '\'' && text.back() == '\''))) {
    text = text.substr(1, text.size() - 2);
  }
  return text;
}

bool unbalancedEnds(std::string_view text, char open, char close) {
  return (text.front() == open) != (text.back() == close);
}

std::optional<int64_t> decimalInteger(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) {
    return std::nullopt;
  }
  for (const char c : digits) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
  }
  // Parse with the sign attached so that INT64_MIN fits.
  std::string signedDigits = negative ? "-" : "";
  signedDigits += digits;
  int64_t value = 0;
  const auto result = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
  if (result.ec != std::errc() || result.ptr != signedDigits.data() + signedDigits.size()) {
    return std::nullopt;
  }
  return value;
}

locale_t cLocale() {
  static const locale_t kLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return kLocale;
}

// A C-locale floating-point literal (decimal, exponent or hexadecimal) that
// makes up the whole text and is finite. The words inf, infinity and nan stay
// text so that no non-finite number ever reaches a JSON document.
std::optional<double> floatingLiteral(std::string_view text) {
  const char first = text.front();
  if (!((first >= '0' && first <= '9') || first == '+' || first == '-' || first == '.')) {
    return std::nullopt;
  }
  const std::string copy(text);
  char* end = nullptr;
  const double value = strtod_l(copy.c_str(), &end, cLocale());
  if (end != copy.c_str() + copy.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::string lowercasedAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return lower;
}

// Midnight UTC of a plain "yyyy-MM-dd" day in ASCII digits, valid and from
// 1583 on, or nothing for every other text. This is the common form of a date
// in frontmatter, and reading it through a formatter's parse costs far more
// than the value: from 1583 on (wholly after the Gregorian cutover) midnight
// of a valid day is the same instant whichever reader computes it, so it is
// read as the internet date-time of that midnight. Days before 1583, invalid
// days and every other spelling are left to the general readers.
std::optional<platform::Date> plainGregorianDay(std::string_view text) {
  constexpr std::size_t kLength = 10;
  if (text.size() != kLength || text[4] != '-' || text[7] != '-') {
    return std::nullopt;
  }
  for (std::size_t index = 0; index < kLength; ++index) {
    if (index != 4 && index != 7 && (text[index] < '0' || text[index] > '9')) {
      return std::nullopt;
    }
  }
  if (text.substr(0, 4) < "1583") {
    return std::nullopt;
  }
  char midnight[] = "yyyy-MM-ddT00:00:00Z";
  text.copy(midnight, kLength);
  return platform::parseISO8601(std::string_view(midnight, sizeof midnight - 1));
}

}  // namespace

Split split(std::string_view text) {
  const std::size_t start = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  if (start >= text.size()) {
    return {std::nullopt, text};
  }
  std::size_t next = 0;
  bool endedByLF = false;
  if (lineAt(text, start, next, endedByLF) != kFence || !endedByLF) {
    return {std::nullopt, text};
  }
  const std::size_t contentStart = next;
  std::size_t position = next;
  while (position < text.size()) {
    const std::size_t lineStart = position;
    const std::string_view line = lineAt(text, lineStart, next, endedByLF);
    if (line == kFence) {
      std::string_view frontmatter = text.substr(contentStart, lineStart - contentStart);
      if (!frontmatter.empty() && frontmatter.back() == '\n') {
        frontmatter.remove_suffix(1);
        if (!frontmatter.empty() && frontmatter.back() == '\r') {
          frontmatter.remove_suffix(1);
        }
      }
      return {frontmatter, endedByLF ? text.substr(next) : std::string_view()};
    }
    if (!endedByLF) {
      break;
    }
    position = next;
  }
  return {std::nullopt, text};
}

std::string_view stripInlineComment(std::string_view value) {
  bool inSingle = false;
  bool inDouble = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\'' && !inDouble) {
      inSingle = !inSingle;
    } else if (c == '"' && !inSingle) {
      inDouble = !inDouble;
    } else if (c == '#' && !inSingle && !inDouble && i > 0 && (value[i - 1] == ' ' || value[i - 1] == '\t')) {
      return platform::trimmedView(value.substr(0, i), TrimSet::whitespaces);
    }
  }
  return value;
}

std::optional<platform::Date> parseDateScalar(std::string_view text) {
  // Every accepted form starts with a digit and holds a "-" or "/"; most
  // texts fail this cheap test and never reach the date readers.
  if (text.size() < 5 || text.front() < '0' || text.front() > '9' ||
      text.find_first_of("-/") == std::string_view::npos) {
    return std::nullopt;
  }
  if (auto date = plainGregorianDay(text)) {
    return date;
  }
  if (auto date = platform::parseISO8601(text, platform::FractionalSeconds::required)) {
    return date;
  }
  if (auto date = platform::parseISO8601(text, platform::FractionalSeconds::rejected)) {
    return date;
  }
  const platform::TimeZone utc = platform::TimeZone::utc();
  for (const std::string_view pattern : {"yyyy-MM-dd", "yyyy/MM/dd", "dd-MM-yyyy"}) {
    if (auto date = platform::parseDate(text, pattern, utc)) {
      return date;
    }
  }
  return std::nullopt;
}

std::optional<FrontmatterValue> parseScalar(std::string_view value) {
  const std::string_view text = platform::trimmedView(value, TrimSet::whitespacesAndNewlines);
  if (text.empty() || unbalancedEnds(text, '[', ']') || unbalancedEnds(text, '{', '}') ||
      unbalancedEnds(text, '"', '"') || unbalancedEnds(text, '\'', '\'')) {
    return std::nullopt;
  }
  if (text.size() <= 5) {
    const std::string lower = lowercasedAscii(text);
    if (lower == "null" || lower == "~") {
      return FrontmatterValue::null();
    }
    if (lower == "true" || lower == "false") {
      return FrontmatterValue::boolean(lower == "true");
    }
  }
  if (const auto integer = decimalInteger(text)) {
    return FrontmatterValue::number(static_cast<double>(*integer));
  }
  if (const auto number = floatingLiteral(text)) {
    return FrontmatterValue::number(*number);
  }
  if (const auto date = parseDateScalar(text)) {
    return FrontmatterValue::date(*date);
  }
  return FrontmatterValue::string(std::string(text));
}

FrontmatterMap parse(std::optional<std::string_view> frontmatter) {
  FrontmatterMap values;
  if (!frontmatter || frontmatter->empty()) {
    return values;
  }
  const std::vector<std::string_view> lines = normalizeLines(*frontmatter);
  std::size_t index = 0;
  while (index < lines.size()) {
    const std::string_view line = lines[index];
    const std::string_view content = platform::trimmedView(line, TrimSet::whitespaces);
    if (content.empty() || content.front() == '#' || content.front() == '-') {
      ++index;
      continue;
    }
    const std::size_t colon = content.find(':');
    if (colon == std::string_view::npos) {
      ++index;
      continue;
    }
    const std::string key(platform::trimmedView(content.substr(0, colon), TrimSet::whitespacesAndNewlines));
    const std::string_view value =
        stripInlineComment(platform::trimmedView(content.substr(colon + 1), TrimSet::whitespacesAndNewlines));
    if (key.empty()) {
      ++index;
      continue;
    }
    if (!value.empty()) {
      const std::string_view text = value;
      if (text.front() == '[' && text.back() == ']' && text.size() >= 2) {
        std::vector<std::string> items;
        std::string_view inner = text.substr(1, text.size() - 2);
        while (!inner.empty()) {
          const std::size_t comma = inner.find(',');
          const std::string_view piece = inner.substr(0, comma);
          if (!piece.empty()) {
            const std::string_view item = stripQuotes(piece);
            if (!item.empty()) {
              items.emplace_back(item);
            }
          }
          if (comma == std::string_view::npos) {
            break;
          }
          inner.remove_prefix(comma + 1);
        }
        values.insert_or_assign(key, FrontmatterValue::list(std::move(items)));
      } else if (auto scalar = parseScalar(stripQuotes(text))) {
        values.insert_or_assign(key, std::move(*scalar));
      }
      ++index;
      continue;
    }

    // An empty value: null, a dash list, or the parent of deeper lines.
    const std::size_t base = indentation(line);
    std::size_t look = index + 1;
    while (look < lines.size() && isBlankLine(lines[look])) {
      ++look;
    }
    if (look == lines.size()) {
      values.insert_or_assign(key, FrontmatterValue::null());
      ++index;
      continue;
    }
    const std::size_t firstIndent = indentation(lines[look]);
    const bool firstIsItem = platform::trimmedView(lines[look], TrimSet::whitespaces).starts_with('-');
    if (firstIndent < base || (firstIndent == base && !firstIsItem)) {
      values.insert_or_assign(key, FrontmatterValue::null());
      ++index;
      continue;
    }
    if (!firstIsItem) {
      ++index;  // the deeper lines are read as keys of their own
      continue;
    }
    std::vector<std::string> items;
    std::size_t cursor = look;
    while (cursor < lines.size()) {
      const std::string_view itemLine = lines[cursor];
      if (isBlankLine(itemLine)) {
        ++cursor;
        continue;
      }
      const std::string_view itemContent = platform::trimmedView(itemLine, TrimSet::whitespaces);
      if (!itemContent.starts_with('-') || indentation(itemLine) < base) {
        break;
      }
      const std::string_view itemText =
          stripInlineComment(platform::trimmedView(itemContent.substr(1), TrimSet::whitespacesAndNewlines));
      if (auto item = parseScalar(itemText)) {
        for (auto& text : item->stringValues()) {
          items.push_back(std::move(text));
        }
      }
      ++cursor;
    }
    values.insert_or_assign(key, FrontmatterValue::list(std::move(items)));
    index = cursor;
  }
  return values;
}

}  // namespace nimbrook::metadata::MarkdownFrontmatterParser
