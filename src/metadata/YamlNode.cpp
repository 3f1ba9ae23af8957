// SPDX-License-Identifier: MIT
#include "metadata/YamlNode.hpp"

#include "platform/Unicode.hpp"

#include <charconv>

namespace nimbrook::metadata {

namespace {

using platform::TrimSet;

// One non-blank source line: `indent` counts the leading spaces of the comment-stripped text, and
// `content` is that text trimmed. A tab-indented line therefore gets indent 0.
struct Line {
  size_t indent;
  std::string content;
};

// Cuts at the first "#" that lies outside quotes and either starts the line or follows a space or
// tab, so `key: a#b # note` keeps `key: a#b `. Each quote character toggles its state, so an
// apostrophe in a plain word opens a single-quoted span.
std::string_view stripComment(std::string_view line) {
  bool inSingle = false;
  bool inDouble = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\'' && !inDouble) {
      inSingle = !inSingle;
    } else if (c == '"' && !inSingle) {
      inDouble = !inDouble;
    } else if (c == '#' && !inSingle && !inDouble && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
      return line.substr(0, i);
    }
  }
  return line;
}

// Removes one pair of outer double quotes, then one pair of outer single quotes, so `"'x'"`
// becomes `x`. Escapes are not processed, and a single-character text is kept unchanged.
std::string unquote(std::string text) {
  if (text.size() > 1 && text.front() == '"' && text.back() == '"') {
    text = text.substr(1, text.size() - 2);
  }
  if (text.size() > 1 && text.front() == '\'' && text.back() == '\'') {
    text = text.substr(1, text.size() - 2);
  }
  return text;
}

// Strips every leading and trailing bracket, then splits on each comma; quotes do not protect
// commas, so `["a, b"]` yields `"a` and `b"`. Empty items are dropped, so `[]` gives an empty list
// and `[a,,b]` gives a and b.
std::vector<std::string> parseFlowList(std::string_view value) {
  size_t begin = 0;
  size_t end = value.size();
  while (begin < end && (value[begin] == '[' || value[begin] == ']')) {
    ++begin;
  }
  while (end > begin && (value[end - 1] == '[' || value[end - 1] == ']')) {
    --end;
  }
  std::vector<std::string> items;
  std::string_view rest = value.substr(begin, end - begin);
  while (true) {
    const size_t comma = rest.find(',');
    std::string item = unquote(platform::trimmed(rest.substr(0, comma), TrimSet::whitespaces));
    if (!item.empty()) {
      items.push_back(std::move(item));
    }
    if (comma == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(comma + 1);
  }
  return items;
}

// Matches only the exact lowercase "null". A key with such a value takes its node from the
// deeper-indented block below it, or stays an empty list.
bool isNullValue(std::string_view value) {
  return value.empty() || value == "~" || value == "null";
}

// A repeated key, compared by canonical equivalence, replaces the earlier node in place, keeping
// the first position and the first spelling. The linear scan keeps keys unique at quadratic cost.
void storeMember(YamlNode::Map& map, std::string key, YamlNode node) {
  for (auto& member : map) {
    if (platform::canonicallyEqual(member.first, key)) {
      member.second = std::move(node);
      return;
    }
  }
  map.emplace_back(std::move(key), std::move(node));
}

YamlNode parseMap(const std::vector<Line>& lines, size_t& position, size_t minIndent, int depth) {
  YamlNode::Map map;
  while (position < lines.size()) {
    const Line& line = lines[position];
    if (line.indent < minIndent) {
      break;
    }
    const size_t colon = line.content.find(':');
    if (colon == std::string::npos) {
      ++position;
      continue;
    }
    std::string key = platform::trimmed(std::string_view(line.content).substr(0, colon), TrimSet::whitespaces);
    const std::string value = platform::trimmed(std::string_view(line.content).substr(colon + 1), TrimSet::whitespaces);
    ++position;
    // The default for a null value when the next line is not indented deeper than the key.
    YamlNode node = YamlNode::list({});
    if (isNullValue(value)) {
      if (position < lines.size() && lines[position].indent > line.indent) {
        const Line& next = lines[position];
        // Collects only the consecutive lines at exactly the first item's indent that begin with
        // "- "; items are plain scalars. A following line at any other indent ends the list and is
        // read by this same loop.
        if (next.content.starts_with("- ")) {
          std::vector<std::string> items;
          const size_t itemIndent = next.indent;
          while (position < lines.size() && lines[position].indent == itemIndent &&
                 lines[position].content.starts_with("- ")) {
            items.push_back(
                unquote(platform::trimmed(std::string_view(lines[position].content).substr(2), TrimSet::whitespaces)));
            ++position;
          }
          node = YamlNode::list(std::move(items));
        } else if (depth + 1 >= YamlNode::kMaxNestingDepth) {
          // Too deep to be a hand-written document: skip the whole block.
          while (position < lines.size() && lines[position].indent > line.indent) {
            ++position;
          }
          // Depth 0 is the root, so at most kMaxNestingDepth map levels are read. The lines of a
          // deeper block are consumed above and replaced by an empty map.
          node = YamlNode::map({});
        } else {
          // The first child's indent becomes the floor. A later line indented less than that, but
          // still deeper than the key, ends the nested map and is read here as a sibling key.
          node = parseMap(lines, position, next.indent, depth + 1);
        }
      }
    } else if (value.front() == '[') {
      // `value` is not empty here, because isNullValue catches that case. An unclosed `[a, b`
      // still reads as the list a, b.
      node = YamlNode::list(parseFlowList(value));
    } else {
      // Unquoting happens after the null test, so `"null"` or `''` in quotes stays a scalar rather
      // than opening a block.
      node = YamlNode::scalar(unquote(value));
    }
    storeMember(map, std::move(key), std::move(node));
  }
  return YamlNode::map(std::move(map));
}

}  // namespace

YamlNode YamlNode::scalar(std::string text) {
  YamlNode node;
  node.m_kind = Kind::scalar;
  node.m_text = std::move(text);
  return node;
}

YamlNode YamlNode::list(std::vector<std::string> items) {
  YamlNode node;
  node.m_kind = Kind::list;
  node.m_items = std::move(items);
  return node;
}

YamlNode YamlNode::map(Map members) {
  YamlNode node;
  node.m_kind = Kind::map;
  // Copies of a map node share one immutable member vector.
  node.m_members = std::make_shared<const Map>(std::move(members));
  return node;
}

YamlNode YamlNode::parse(std::string_view text) {
  std::vector<Line> lines;
  size_t start = 0;
  // Using `<=` gives a final piece after a trailing newline; that piece is blank and dropped.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    std::string_view raw = text.substr(start, end - start);
    // CRLF counts as one line feed; a lone CR stays text.
    if (!raw.empty() && raw.back() == '\r' && end < text.size()) {
      raw.remove_suffix(1);
    }
    const std::string_view cut = stripComment(raw);
    std::string content = platform::trimmed(cut, TrimSet::whitespaces);
    if (!content.empty()) {
      size_t indent = 0;
      // Indentation is counted on the untrimmed, comment-stripped text and counts spaces only.
      while (indent < cut.size() && cut[indent] == ' ') {
        ++indent;
      }
      lines.push_back(Line{indent, std::move(content)});
    }
    start = end + 1;
  }
  size_t position = 0;
  // The root's floor is 0, so every line belongs to the root map or a map below it, whatever its
  // first indent.
  return parseMap(lines, position, 0, 0);
}

// Uses the same canonical equivalence as storeMember, so a lookup finds the member that a
// duplicate key overwrote.
const YamlNode* YamlNode::operator[](std::string_view key) const {
  if (m_kind != Kind::map) {
    return nullptr;
  }
  for (const auto& member : *m_members) {
    if (platform::canonicallyEqual(member.first, key)) {
      return &member.second;
    }
  }
  return nullptr;
}

std::optional<std::vector<std::string>> YamlNode::listValue() const {
  switch (m_kind) {
  case Kind::list:
    // Keys with a null value and no block below are empty lists, so they also give an empty vector
    // here.
    return m_items;
  case Kind::scalar:
    if (m_text.empty()) {
      return std::vector<std::string>{};
    }
    return std::vector<std::string>{m_text};
  case Kind::map:
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<int64_t> YamlNode::intValue() const {
  if (m_kind != Kind::scalar || m_text.empty()) {
    return std::nullopt;
  }
  std::string_view digits = m_text;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) {
    return std::nullopt;
  }
  // Checking for ASCII digits first keeps spaces, a second sign or other characters away from
  // from_chars. "+5" reaches it as "5".
  for (char c : digits) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
  }
  // Parse with the sign attached so that INT64_MIN fits.
  const std::string signedDigits = (negative ? "-" : "") + std::string(digits);
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
  // from_chars reports an error for values outside int64, e.g. 9223372036854775808, which then
  // gives nothing.
  if (ec != std::errc() || end != signedDigits.data() + signedDigits.size()) {
    return std::nullopt;
  }
  return value;
}

// Scalars and list items compare by canonical equivalence, not bytes. Maps compare by size and
// then by looking up each member of `a` in `b`, so member order does not matter.
bool operator==(const YamlNode& a, const YamlNode& b) {
  if (a.m_kind != b.m_kind) {
    return false;
  }
  switch (a.m_kind) {
  case YamlNode::Kind::scalar:
    return platform::canonicallyEqual(a.m_text, b.m_text);
  case YamlNode::Kind::list:
    if (a.m_items.size() != b.m_items.size()) {
      return false;
    }
    for (size_t i = 0; i < a.m_items.size(); ++i) {
      if (!platform::canonicallyEqual(a.m_items[i], b.m_items[i])) {
        return false;
      }
    }
    return true;
  case YamlNode::Kind::map:
    if (a.m_members->size() != b.m_members->size()) {
      return false;
    }
    for (const auto& member : *a.m_members) {
      const YamlNode* other = b[member.first];
      if (other == nullptr || !(member.second == *other)) {
        return false;
      }
    }
    return true;
  }
  // Reached only for a Kind value outside the three enumerators.
  return false;
}

}  // namespace nimbrook::metadata
