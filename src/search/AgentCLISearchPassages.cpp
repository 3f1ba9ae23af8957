// SPDX-License-Identifier: MIT
#include "search/AgentCLISearchPassages.hpp"

#include "metadata/MarkdownFrontmatterParser.hpp"
#include "platform/Markdown.hpp"
#include "platform/Unicode.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace nimbrook::search::AgentCLISearchPassages {

namespace {

namespace pf = nimbrook::platform;
using Token = AgentCLISearchTokenizer::Token;

/// Where the lines of the body start and where their content ends (the
/// offset of their line break, or the body length on the last line).
struct SourceMap {
  std::vector<int64_t> lineStarts;
  std::vector<int64_t> contentEnds;
  int64_t length = 0;

  explicit SourceMap(std::string_view body) : length(static_cast<int64_t>(body.size())) {
    lineStarts.push_back(0);
    if (body.find('\r') == std::string_view::npos) {
      // Line feeds only (the common case): found a word at a time.
      for (std::size_t at = body.find('\n'); at != std::string_view::npos; at = body.find('\n', at + 1)) {
        contentEnds.push_back(static_cast<int64_t>(at));
        lineStarts.push_back(static_cast<int64_t>(at + 1));
      }
      contentEnds.push_back(length);
      return;
    }
    for (std::size_t i = 0; i < body.size(); ++i) {
      const char c = body[i];
      if (c != '\n' && c != '\r') {
        continue;
      }
      contentEnds.push_back(static_cast<int64_t>(i));
      if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') {
        ++i;
      }
      lineStarts.push_back(static_cast<int64_t>(i + 1));
    }
    contentEnds.push_back(length);
  }

  /// The body offset of a 1-based line and 1-based byte column, or nothing
  /// when the location lies outside the map.
  std::optional<int64_t> offset(int64_t line, int64_t column) const {
    if (line < 1 || line > static_cast<int64_t>(lineStarts.size()) || column < 1) {
      return std::nullopt;
    }
    const auto index = static_cast<std::size_t>(line - 1);
    const int64_t value = lineStarts[index] + column - 1;
    if (value > contentEnds[index] || value > length) {
      return std::nullopt;
    }
    return value;
  }
};

/// Where an HTML block really ends when the parser ends it early. The parser
/// ends a block that closes on the line of its end condition ("-->",
/// "</script>", "?>", ...) one line short, so a block of one line ends
/// before it starts and the closing line's words would belong to no passage.
/// The block's text holds one line per line of the source, so its last line
/// is known: the block ends with that line's content.
std::optional<int64_t> htmlBlockEnd(const pf::MarkdownNode& block, const SourceMap& map) {
  const std::string& literal = block.literal;
  const auto lines = static_cast<int64_t>(std::count(literal.begin(), literal.end(), '\n')) +
                     (!literal.empty() && literal.back() != '\n' ? 1 : 0);
  const int64_t lastLine = int64_t{block.range.startLine} + lines - 1;
  if (lines == 0 || lastLine <= block.range.endLine || lastLine > static_cast<int64_t>(map.lineStarts.size())) {
    return std::nullopt;
  }
  return map.contentEnds[static_cast<std::size_t>(lastLine - 1)];
}

/// The plain text of the heading at `index`: text and code literals, a space
/// per soft break and a line feed per hard break, in document order, trimmed.
std::string headingText(const pf::MarkdownDocument& document, uint32_t index) {
  const auto& nodes = document.nodes();
  const uint32_t end = nodes[index].nextSibling == pf::MarkdownDocument::kNone
                           ? static_cast<uint32_t>(nodes.size())
                           : nodes[index].nextSibling;
  std::string text;
  for (uint32_t i = index + 1; i < end; ++i) {
    const pf::MarkdownNode& node = nodes[i];
    switch (node.kind) {
      case pf::MarkdownNodeKind::text:
      case pf::MarkdownNodeKind::code:
        text += node.literal;
        break;
      case pf::MarkdownNodeKind::softBreak:
        text += ' ';
        break;
      case pf::MarkdownNodeKind::lineBreak:
        text += '\n';
        break;
      default:
        // Containers contribute their children, which follow in pre-order;
        // inline HTML contributes nothing.
        break;
    }
  }
  return pf::trimmed(text);
}

/// Whether a top-level heading of `document` may hold a "~": one of its
/// source lines does, or its lines are not known.
bool headingMayHoldTilde(const pf::MarkdownDocument& document, const SourceMap& map, std::string_view body) {
  const auto& nodes = document.nodes();
  const auto lineCount = static_cast<int64_t>(map.lineStarts.size());
  for (uint32_t index = document.root().firstChild; index != pf::MarkdownDocument::kNone;
       index = nodes[index].nextSibling) {
    const pf::MarkdownNode& block = nodes[index];
    if (block.kind != pf::MarkdownNodeKind::heading) {
      continue;
    }
    const pf::MarkdownSourceRange& range = block.range;
    if (range.startLine < 1 || range.endLine < range.startLine || range.endLine > lineCount) {
      return true;
    }
    const int64_t start = map.lineStarts[static_cast<std::size_t>(range.startLine - 1)];
    const int64_t end = map.contentEnds[static_cast<std::size_t>(range.endLine - 1)];
    if (body.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)).find('~') !=
        std::string_view::npos) {
      return true;
    }
  }
  return false;
}

/// The term table of one file: each distinct token value once, in order of
/// first occurrence, found again by an open-addressing index over it (a file
/// has a few hundred distinct words; a node and a key copy each, as a
/// standard map keeps them, cost more than the lookups).
class TermTable {
 public:
  explicit TermTable(std::vector<std::string>& terms) : m_terms(terms), m_slots(256) {}

  uint32_t intern(std::string_view value) {
    const uint32_t hash = hashOf(value);
    std::size_t slot = hash & (m_slots.size() - 1);
    while (m_slots[slot].index != 0) {
      const Slot& found = m_slots[slot];
      if (found.hash == hash && sameBytes(m_terms[found.index - 1], value)) {
        return found.index - 1;
      }
      slot = (slot + 1) & (m_slots.size() - 1);
    }
    const auto index = static_cast<uint32_t>(m_terms.size());
    m_terms.emplace_back(value);
    m_slots[slot] = Slot{hash, index + 1};
    if (m_terms.size() * 2 > m_slots.size()) {
      grow();
    }
    return index;
  }

 private:
  struct Slot {
    uint32_t hash = 0;
    uint32_t index = 0;  // the term's index plus one; 0 marks an empty slot
  };

  // Words are short: a plain loop beats a call to compare them.
  static bool sameBytes(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
      return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i] != b[i]) {
        return false;
      }
    }
    return true;
  }

  static uint32_t hashOf(std::string_view value) {
    uint64_t hash = 14695981039346656037ULL;
    for (const char c : value) {
      hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    return static_cast<uint32_t>(hash ^ (hash >> 32));
  }

  void grow() {
    std::vector<Slot> slots(m_slots.size() * 2);
    for (const Slot& slot : m_slots) {
      if (slot.index == 0) {
        continue;
      }
      std::size_t at = slot.hash & (slots.size() - 1);
      while (slots[at].index != 0) {
        at = (at + 1) & (slots.size() - 1);
      }
      slots[at] = slot;
    }
    m_slots = std::move(slots);
  }

  std::vector<std::string>& m_terms;
  std::vector<Slot> m_slots;
};

struct RawPassage {
  int64_t start = 0;
  int64_t end = 0;
  std::vector<std::string> headingPath;
  std::vector<uint32_t> tokens;
};

class Gatherer {
 public:
  explicit Gatherer(std::vector<RawPassage>& out) : m_out(out) {}

  bool hasPending() const { return m_pending.has_value(); }
  std::size_t pendingCount() const { return m_pending ? m_pending->tokens.size() : 0; }
  void extendPending(int64_t end) { m_pending->end = end; }

  void close() {
    if (m_pending && !m_pending->tokens.empty() && m_pending->start < m_pending->end) {
      m_out.push_back(std::move(*m_pending));
    }
    m_pending.reset();
  }

  void add(int64_t start, int64_t end, const std::vector<std::string>& headingPath,
           const std::vector<uint32_t>& tokens) {
    if (m_pending && (m_pending->tokens.size() >= kCloseAtTokens || m_pending->tokens.size() + tokens.size() > kMaxTokens)) {
      close();
    }
    if (m_pending) {
      m_pending->end = end;
      m_pending->tokens.insert(m_pending->tokens.end(), tokens.begin(), tokens.end());
    } else {
      m_pending = RawPassage{start, end, headingPath, tokens};
    }
    if (m_pending->tokens.size() >= kCloseAtTokens) {
      close();
    }
  }

  void emit(RawPassage passage) { m_out.push_back(std::move(passage)); }

 private:
  std::vector<RawPassage>& m_out;
  std::optional<RawPassage> m_pending;
};

void addWindows(int64_t blockStart, int64_t blockEnd, const std::vector<std::string>& headingPath,
                const std::vector<uint32_t>& blockTokens, const std::vector<TokenRef>& tokens, Gatherer& gatherer) {
  int64_t windowStart = blockStart;
  for (std::size_t first = 0; first < blockTokens.size(); first += kMaxTokens) {
    const std::size_t last = std::min(first + kMaxTokens, blockTokens.size());
    const int64_t windowEnd = last < blockTokens.size() ? tokens[blockTokens[last]].start : blockEnd;
    if (windowStart < windowEnd) {
      gatherer.emit(RawPassage{windowStart, windowEnd, headingPath,
                               std::vector<uint32_t>(blockTokens.begin() + static_cast<std::ptrdiff_t>(first),
                                                     blockTokens.begin() + static_cast<std::ptrdiff_t>(last))});
    }
    windowStart = windowEnd;
  }
}

}  // namespace

namespace {

/// The scalars (bytes that are not continuation bytes) of valid UTF-8.
int64_t scalarCount(std::string_view text) {
  int64_t count = 0;
  for (const char c : text) {
    count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  }
  return count;
}

/// `positionsInValidText` over text whose only line breaks are line feeds:
/// the line feeds are found a word at a time, and a column is the scalar
/// count from the start of its line (or from the previous offset on the
/// same line).
std::vector<Position> positionsInValidTextWithLineFeeds(std::string_view text, const std::vector<int64_t>& offsets) {
  std::vector<Position> result(offsets.size());
  int64_t line = 1;
  int64_t column = 0;
  std::size_t offset = 0;
  for (std::size_t next = 0; next < offsets.size(); ++next) {
    if (offsets[next] < 0 || static_cast<uint64_t>(offsets[next]) > text.size()) {
      continue;
    }
    const auto target = static_cast<std::size_t>(offsets[next]);
    if (target >= offset) {
      const std::string_view between = text.substr(offset, target - offset);
      std::size_t lineStart = std::string_view::npos;
      for (std::size_t at = between.find('\n'); at != std::string_view::npos; at = between.find('\n', at + 1)) {
        ++line;
        lineStart = at + 1;
      }
      column = lineStart == std::string_view::npos ? column + scalarCount(between)
                                                   : scalarCount(between.substr(lineStart));
      offset = target;
    }
    if (target == text.size() || (static_cast<unsigned char>(text[target]) & 0xC0) != 0x80) {
      result[next] = Position{line, column};
    }
  }
  return result;
}

/// `positions` over valid UTF-8, where scalars are the bytes that are not
/// continuation bytes: one tight pass from requested offset to requested
/// offset, no decoding.
std::vector<Position> positionsInValidText(std::string_view text, const std::vector<int64_t>& offsets) {
  if (text.find('\r') == std::string_view::npos) {
    return positionsInValidTextWithLineFeeds(text, offsets);
  }
  std::vector<Position> result(offsets.size());
  int64_t line = 1;
  int64_t column = 0;
  bool afterCR = false;
  std::size_t offset = 0;
  for (std::size_t next = 0; next < offsets.size(); ++next) {
    if (offsets[next] < 0 || static_cast<uint64_t>(offsets[next]) > text.size()) {
      continue;
    }
    const auto target = static_cast<std::size_t>(offsets[next]);
    for (; offset < target; ++offset) {
      const auto byte = static_cast<unsigned char>(text[offset]);
      if (byte == '\n') {
        line += afterCR ? 0 : 1;
        column = 0;
        afterCR = false;
      } else if (byte == '\r') {
        ++line;
        column = 0;
        afterCR = true;
      } else if ((byte & 0xC0) != 0x80) {
        ++column;
        afterCR = false;
      }
    }
    if (target == text.size() || (static_cast<unsigned char>(text[target]) & 0xC0) != 0x80) {
      result[next] = Position{line, column};
    }
  }
  return result;
}

}  // namespace

std::vector<Position> positions(std::string_view text, const std::vector<int64_t>& offsets) {
  if (pf::isValidUTF8(text)) {
    return positionsInValidText(text, offsets);
  }
  std::vector<Position> result(offsets.size());
  std::size_t next = 0;
  int64_t line = 1;
  int64_t column = 0;
  bool afterCR = false;
  std::size_t offset = 0;
  const auto recordUpTo = [&](int64_t at) {
    while (next < offsets.size() && offsets[next] < at) {
      ++next;  // not on a scalar boundary: left without a position
    }
    if (next < offsets.size() && offsets[next] == at) {
      result[next] = Position{line, column};
      ++next;
    }
  };
  while (offset < text.size() && next < offsets.size()) {
    recordUpTo(static_cast<int64_t>(offset));
    const auto byte = static_cast<unsigned char>(text[offset]);
    std::size_t length = 1;
    if (byte >= 0x80) {
      length = pf::decodeScalar(text, offset).length;
    }
    if (byte == '\n') {
      if (!afterCR) {
        ++line;
      }
      column = 0;
    } else if (byte == '\r') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
    afterCR = byte == '\r';
    offset += length;
  }
  if (offset >= text.size()) {
    recordUpTo(static_cast<int64_t>(text.size()));
  }
  return result;
}

Passage Segmentation::passage(std::size_t index, std::string_view text) const {
  const PassageShape& shape = passages[index];
  Passage result;
  result.text = std::string(text.substr(static_cast<std::size_t>(shape.startOffset),
                                        static_cast<std::size_t>(shape.endOffset - shape.startOffset)));
  result.startOffset = shape.startOffset;
  result.endOffset = shape.endOffset;
  result.startLine = shape.startLine;
  result.startColumn = shape.startColumn;
  result.endLine = shape.endLine;
  result.endColumn = shape.endColumn;
  result.headingPath = shape.headingPath;
  result.tokens.reserve(shape.tokenCount);
  for (uint32_t i = shape.firstToken; i < shape.firstToken + shape.tokenCount; ++i) {
    result.tokens.push_back(Token{terms[tokens[i].term], tokens[i].start, tokens[i].end});
  }
  return result;
}

std::vector<Passage> build(std::string_view text) {
  const Segmentation segmentation = segment(text);
  std::vector<Passage> passages;
  passages.reserve(segmentation.passages.size());
  for (std::size_t i = 0; i < segmentation.passages.size(); ++i) {
    passages.push_back(segmentation.passage(i, text));
  }
  return passages;
}

Segmentation segment(std::string_view text) {
  Segmentation result;
  const std::string_view body = metadata::MarkdownFrontmatterParser::split(text).body;
  if (body.empty() || text.size() > 0xFFFFFFFFU) {
    return result;
  }
  const auto bodyOffset = static_cast<int64_t>(text.size() - body.size());
  // Body tokens, their values interned in a term table of the file.
  std::vector<TokenRef> tokens;
  tokens.reserve(body.size() / 8);
  TermTable termTable(result.terms);
  AgentCLISearchTokenizer::forEachToken(body, [&](int64_t start, int64_t end, std::string_view value) {
    tokens.push_back(TokenRef{termTable.intern(value), static_cast<uint32_t>(start), static_cast<uint32_t>(end)});
  });
  if (tokens.empty()) {
    return result;
  }
  // The parser reads a NUL as U+FFFD (three bytes), which would shift every
  // later column of its line; a one-byte stand-in keeps positions aligned.
  std::optional<std::string> withoutNul;
  if (body.find('\0') != std::string_view::npos) {
    withoutNul.emplace(body);
    std::replace(withoutNul->begin(), withoutNul->end(), '\0', '\x01');
  }
  const std::string_view parsed = withoutNul ? std::string_view(*withoutNul) : body;
  const SourceMap map(body);
  // Passages need the block structure and the headings' texts. Without
  // strikethrough, which only "~" in a heading could show, every core
  // parses at once; a file with such a heading is parsed again in full.
  pf::MarkdownDocument document = pf::parseMarkdownBlocks(parsed);
  if (headingMayHoldTilde(document, map, body)) {
    document = pf::parseMarkdown(parsed);
  }

  std::vector<RawPassage> raw;
  Gatherer gatherer(raw);
  std::vector<std::pair<int, std::string>> headings;
  std::vector<std::string> headingPath;
  std::size_t cursor = 0;
  std::vector<uint32_t> blockTokens;
  const auto& nodes = document.nodes();
  for (uint32_t index = document.root().firstChild; index != pf::MarkdownDocument::kNone;
       index = nodes[index].nextSibling) {
    const pf::MarkdownNode& block = nodes[index];
    if (block.kind == pf::MarkdownNodeKind::heading) {
      gatherer.close();
      while (!headings.empty() && headings.back().first >= block.number) {
        headings.pop_back();
      }
      headings.emplace_back(block.number, headingText(document, index));
      headingPath.clear();
      for (const auto& heading : headings) {
        headingPath.push_back(heading.second);
      }
    }
    const pf::MarkdownSourceRange& range = block.range;
    if (range.startLine == 0) {
      continue;
    }
    const std::optional<int64_t> start = map.offset(range.startLine, range.startColumn);
    // The parser's end column is inclusive; the exclusive end is one further.
    std::optional<int64_t> end = map.offset(range.endLine, int64_t{range.endColumn} + 1);
    if (block.kind == pf::MarkdownNodeKind::htmlBlock) {
      if (const std::optional<int64_t> closing = htmlBlockEnd(block, map)) {
        end = closing;
      }
    }
    if (!start || !end || *start >= *end) {
      continue;
    }
    std::size_t first = cursor;
    while (first < tokens.size() && tokens[first].end <= *start) {
      ++first;
    }
    std::size_t past = first;
    while (past < tokens.size() && tokens[past].start < *end) {
      ++past;
    }
    blockTokens.clear();
    for (std::size_t i = first; i < past; ++i) {
      if (tokens[i].start >= *start && tokens[i].end <= *end) {
        blockTokens.push_back(static_cast<uint32_t>(i));
      }
    }
    cursor = past;
    if (blockTokens.empty()) {
      if (gatherer.hasPending()) {
        gatherer.extendPending(*end);
      }
      continue;
    }
    if (blockTokens.size() > kMaxTokens) {
      gatherer.close();
      addWindows(*start, *end, headingPath, blockTokens, tokens, gatherer);
      continue;
    }
    gatherer.add(*start, *end, headingPath, blockTokens);
  }
  gatherer.close();

  std::vector<int64_t> offsets;
  offsets.reserve(raw.size() * 2);
  for (const RawPassage& passage : raw) {
    offsets.push_back(passage.start + bodyOffset);
    offsets.push_back(passage.end + bodyOffset);
  }
  std::sort(offsets.begin(), offsets.end());
  offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
  const std::vector<Position> found = positions(text, offsets);
  const auto positionOf = [&](int64_t offset) {
    const auto at = std::lower_bound(offsets.begin(), offsets.end(), offset);
    return found[static_cast<std::size_t>(at - offsets.begin())];
  };

  result.passages.reserve(raw.size());
  const auto shift = static_cast<uint32_t>(bodyOffset);
  for (RawPassage& passage : raw) {
    const int64_t start = passage.start + bodyOffset;
    const int64_t end = passage.end + bodyOffset;
    const Position from = positionOf(start);
    const Position to = positionOf(end);
    if (from.line == 0 || to.line == 0 || start < 0 || end > static_cast<int64_t>(text.size())) {
      continue;
    }
    PassageShape shape{start, end, from.line, from.column, to.line, to.column, std::move(passage.headingPath),
                       static_cast<uint32_t>(result.tokens.size()), static_cast<uint32_t>(passage.tokens.size())};
    for (const uint32_t token : passage.tokens) {
      result.tokens.push_back(TokenRef{tokens[token].term, tokens[token].start + shift, tokens[token].end + shift});
    }
    result.passages.push_back(std::move(shape));
  }
  return result;
}

}  // namespace nimbrook::search::AgentCLISearchPassages
