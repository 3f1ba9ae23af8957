// SPDX-License-Identifier: MIT
#include "search/Passages.hpp"

#include "metadata/MarkdownFrontmatterParser.hpp"
#include "platform/Markdown.hpp"
#include "platform/Unicode.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <utility>

namespace nimbrook::search::Passages {

namespace {

namespace pf = nimbrook::platform;
using Token = Tokenizer::Token;

/// Offsets and sizes of the compact form are 32-bit.
constexpr uint64_t kMaxTextBytes = 0xFFFFFFFFULL;
/// About how much of the body the parser is given at a time: the blocks it
/// finishes meanwhile are handed over (and dropped) after each piece, so
/// this bounds what it holds of finished blocks.
constexpr std::size_t kStep = std::size_t{16} << 10;

/// One token of the body: its term and its body offsets.
struct TokenRef {
  uint32_t term = 0;
  uint32_t start = 0;
  uint32_t end = 0;
};

/// Where the body's lines start and where their content ends (the offset of
/// their line break, or the body's length on the last line), lines numbered
/// from 1, as far as the body has been read and from the first line still
/// asked for.
class LineMap {
 public:
  /// Adds the body bytes `piece`, which start at body offset `at`, where
  /// the previous piece ended.
  void add(std::string_view piece, int64_t at) {
    std::size_t i = 0;
    if (m_afterCR && !piece.empty() && piece[0] == '\n') {
      // The line feed of a CR LF whose carriage return ended the last piece.
      ++m_starts.back();
      i = 1;
    }
    m_afterCR = false;
    if (piece.find('\r') == std::string_view::npos) {
      // Line feeds only (the common case): found a word at a time.
      for (std::size_t feed = piece.find('\n', i); feed != std::string_view::npos; feed = piece.find('\n', feed + 1)) {
        m_contentEnds.push_back(static_cast<uint32_t>(at + static_cast<int64_t>(feed)));
        m_starts.push_back(static_cast<uint32_t>(at + static_cast<int64_t>(feed) + 1));
      }
      return;
    }
    for (; i < piece.size(); ++i) {
      const char c = piece[i];
      if (c != '\n' && c != '\r') {
        continue;
      }
      m_contentEnds.push_back(static_cast<uint32_t>(at + static_cast<int64_t>(i)));
      if (c == '\r') {
        if (i + 1 == piece.size()) {
          m_afterCR = true;
        } else if (piece[i + 1] == '\n') {
          ++i;
        }
      }
      m_starts.push_back(static_cast<uint32_t>(at + static_cast<int64_t>(i) + 1));
    }
  }

  /// The body ended at `length`: its last line's content ends there.
  void finish(int64_t length) { m_contentEnds.push_back(static_cast<uint32_t>(length)); }

  /// The lines before `line` are not asked for again.
  void release(int64_t line) {
    const auto dropped = static_cast<std::size_t>(std::min(line - m_first, static_cast<int64_t>(m_contentEnds.size())));
    if (line > m_first && dropped >= 1024 && dropped * 2 >= m_starts.size()) {
      m_starts.erase(m_starts.begin(), m_starts.begin() + static_cast<std::ptrdiff_t>(dropped));
      m_contentEnds.erase(m_contentEnds.begin(), m_contentEnds.begin() + static_cast<std::ptrdiff_t>(dropped));
      m_first += static_cast<int64_t>(dropped);
    }
  }

  /// Whether `line` is one whose start is known.
  bool knows(int64_t line) const { return line >= m_first && line < m_first + static_cast<int64_t>(m_starts.size()); }
  int64_t lineStart(int64_t line) const { return m_starts[static_cast<std::size_t>(line - m_first)]; }

  /// The content end of a line whose end is known, or nothing.
  std::optional<int64_t> contentEnd(int64_t line) const {
    if (line < m_first || line >= m_first + static_cast<int64_t>(m_contentEnds.size())) {
      return std::nullopt;
    }
    return m_contentEnds[static_cast<std::size_t>(line - m_first)];
  }

  /// The body offset of a 1-based line and 1-based byte column, or nothing
  /// when the location lies outside the lines read.
  std::optional<int64_t> offset(int64_t line, int64_t column) const {
    const std::optional<int64_t> end = contentEnd(line);
    if (!end || column < 1) {
      return std::nullopt;
    }
    const int64_t value = lineStart(line) + column - 1;
    if (value > *end) {
      return std::nullopt;
    }
    return value;
  }

 private:
  // Line `m_first` is m_starts[0].
  int64_t m_first = 1;
  std::vector<uint32_t> m_starts{0};
  std::vector<uint32_t> m_contentEnds;
  bool m_afterCR = false;
};

/// Lines and columns of offsets of the whole text, asked for in ascending
/// order as the segmenter goes (as `positions` finds them in one pass). It
/// can step back as far as the text is still held.
class PositionCursor {
 public:
  /// The position of `target`, or nothing when it is not on a scalar
  /// boundary or lies before the text still held. `bytes` are the text's
  /// bytes from `bytesOffset` on; `textEnd` is where the text ends when
  /// that is known (its length has a position), else -1.
  std::optional<Position> at(int64_t target, std::string_view bytes, int64_t bytesOffset, int64_t textEnd) {
    if (target < m_base.offset || target > bytesOffset + static_cast<int64_t>(bytes.size())) {
      return std::nullopt;
    }
    if (target < m_current.offset) {
      m_current = m_base;
    }
    const bool found = advance(m_current, target, bytes, bytesOffset, textEnd);
    if (!found) {
      return std::nullopt;
    }
    return Position{m_current.line, m_current.column};
  }

  /// The text before `offset` is let go; `bytes` still hold it.
  void release(int64_t offset, std::string_view bytes, int64_t bytesOffset) {
    if (offset <= m_base.offset) {
      return;
    }
    if (m_current.offset <= offset) {
      advance(m_current, offset, bytes, bytesOffset, -1);
      m_base = m_current;
      return;
    }
    advance(m_base, offset, bytes, bytesOffset, -1);
  }

 private:
  struct State {
    int64_t offset = 0;
    int64_t line = 1;
    int64_t column = 0;
    bool afterCR = false;
  };

  // Moves `state` to `target`, or to the first scalar boundary past it;
  // whether `target` is a boundary. A stretch that is valid UTF-8 and ends
  // on a boundary is counted a byte at a time (scalars are the bytes that
  // are not continuation bytes); otherwise scalars are decoded, an
  // ill-formed byte counting as one, as `positions` counts them.
  static bool advance(State& state, int64_t target, std::string_view bytes, int64_t bytesOffset, int64_t textEnd) {
    const auto local = [&](int64_t offset) { return static_cast<std::size_t>(offset - bytesOffset); };
    const std::string_view span = bytes.substr(local(state.offset), local(target) - local(state.offset));
    const bool boundary = target == textEnd || local(target) >= bytes.size() ||
                          (static_cast<unsigned char>(bytes[local(target)]) & 0xC0) != 0x80;
    if (boundary && pf::isValidUTF8(span)) {
      for (const char c : span) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\n') {
          state.line += state.afterCR ? 0 : 1;
          state.column = 0;
          state.afterCR = false;
        } else if (byte == '\r') {
          ++state.line;
          state.column = 0;
          state.afterCR = true;
        } else if ((byte & 0xC0) != 0x80) {
          ++state.column;
          state.afterCR = false;
        }
      }
      state.offset = target;
      return true;
    }
    while (state.offset < target) {
      const std::size_t at = local(state.offset);
      const auto byte = static_cast<unsigned char>(bytes[at]);
      const std::size_t length = byte < 0x80 ? 1 : pf::decodeScalar(bytes, at).length;
      if (byte == '\n') {
        state.line += state.afterCR ? 0 : 1;
        state.column = 0;
      } else if (byte == '\r') {
        ++state.line;
        state.column = 0;
      } else {
        ++state.column;
      }
      state.afterCR = byte == '\r';
      state.offset += static_cast<int64_t>(length);
    }
    return state.offset == target;
  }

  State m_base;
  State m_current;
};

/// The plain text of the heading at `index`: text and code literals, a space
/// per soft break and a line feed per hard break, in document order, trimmed.
std::string headingText(const pf::MarkdownDocument& document, uint32_t index) {
  const auto& nodes = document.nodes();
  const uint32_t end = nodes[index].nextSibling == pf::MarkdownDocument::kNone ? static_cast<uint32_t>(nodes.size())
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

/// The term table of one file: each distinct token value once, in order of
/// first occurrence, found again by an open-addressing index over it (a file
/// has a few hundred distinct words; a node and a key copy each, as a
/// standard map keeps them, cost more than the lookups).
class TermTable {
 public:
  explicit TermTable(TermList& terms) : m_terms(terms), m_slots(256) {}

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
    m_terms.push_back(value);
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

  TermList& m_terms;
  std::vector<Slot> m_slots;
};


/// The tokens of the body made so far and not yet passed by the segmenter's
/// cursor, by their index among all the body's tokens.
class TokenBuffer {
 public:
  void add(TokenRef token) { m_tokens.push_back(token); }
  std::size_t end() const { return m_first + m_tokens.size(); }
  const TokenRef& operator[](std::size_t index) const { return m_tokens[index - m_first]; }
  std::span<const TokenRef> range(std::size_t from, std::size_t to) const {
    return std::span<const TokenRef>(m_tokens).subspan(from - m_first, to - from);
  }
  /// The tokens before `index` are not asked for again.
  void dropBefore(std::size_t index) {
    const std::size_t dropped = index - m_first;
    if (dropped >= 4096 && dropped * 2 >= m_tokens.size()) {
      m_tokens.erase(m_tokens.begin(), m_tokens.begin() + static_cast<std::ptrdiff_t>(dropped));
      m_first = index;
    }
  }

 private:
  std::vector<TokenRef> m_tokens;
  std::size_t m_first = 0;
};

/// A passage the segmenter has closed: whole-file offsets and positions,
/// its heading path and its tokens (body offsets; add `bodyOffset`).
struct ClosedPassage {
  int64_t start = 0;
  int64_t end = 0;
  Position from;
  Position to;
  uint32_t path = 0;
  std::span<const TokenRef> tokens;
  uint32_t bodyOffset = 0;
};

/// A location in the body with its position in the whole file (none when
/// it has no position, and a passage bounded by it is dropped).
struct Bound {
  int64_t offset = 0;
  std::optional<Position> position;
};

/// The passage being gathered, closed into `emit` when the rules say so.
template <typename Emit>
class Gatherer {
 public:
  explicit Gatherer(Emit& emit) : m_emit(emit) {}

  bool hasPending() const { return m_pending.has_value(); }
  void extendPending(Bound end) { m_pending->end = end; }

  void close() {
    if (m_pending && !m_pending->tokens.empty() && m_pending->start.offset < m_pending->end.offset) {
      m_emit(m_pending->start, m_pending->end, m_pending->path, std::span<const TokenRef>(m_pending->tokens));
    }
    m_pending.reset();
  }

  void add(Bound start, Bound end, uint32_t path, std::span<const TokenRef> tokens) {
    if (m_pending &&
        (m_pending->tokens.size() >= kCloseAtTokens || m_pending->tokens.size() + tokens.size() > kMaxTokens)) {
      close();
    }
    if (m_pending) {
      m_pending->end = end;
      m_pending->tokens.insert(m_pending->tokens.end(), tokens.begin(), tokens.end());
    } else {
      m_pending = Pending{start, end, path, std::vector<TokenRef>(tokens.begin(), tokens.end())};
    }
    if (m_pending->tokens.size() >= kCloseAtTokens) {
      close();
    }
  }

 private:
  struct Pending {
    Bound start;
    Bound end;
    uint32_t path = 0;
    std::vector<TokenRef> tokens;
  };
  Emit& m_emit;
  std::optional<Pending> m_pending;
};

/// The whole text as a source: held whole, nothing more to read.
class WholeText final : public Source {
 public:
  explicit WholeText(std::string_view text) : m_text(text) {}
  std::string_view bytes() const override { return m_text; }
  int64_t offset() const override { return 0; }
  bool readMore() override { return false; }
  void release(int64_t) override {}

 private:
  std::string_view m_text;
};

/// Whether `text` (the file's first bytes) begins with a frontmatter fence
/// line ended by a line feed, after an optional byte-order mark.
bool opensWithFence(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) {
    text.remove_prefix(3);
  }
  return text.starts_with("---\n") || text.starts_with("---\r\n");
}

/// The segmentation of one file read from a source, its closed passages
/// handed to `sink` in document order: top-level blocks from the Markdown
/// reader as it finishes them, their tokens selected with a cursor that only
/// moves forward, positions found as the passages' bounds are met, and the
/// text released behind the block the reader is in.
template <typename Sink>
class Segmenter {
 public:
  Segmenter(Source& source, TermList& terms, Sink& sink) : m_source(source), m_termTable(terms), m_sink(sink) {}

  /// The file's headings; false when the file reached 4 GiB (the passages
  /// handed over are then not to be used).
  bool run(Headings& headings) {
    findBody();
    std::vector<std::string> texts;
    pf::MarkdownBlockReader reader([&](uint32_t ordinal, const pf::MarkdownDocument& heading) {
      if (ordinal >= texts.size()) {
        texts.resize(ordinal + 1);
      }
      texts[ordinal] = headingText(heading, heading.root().firstChild);
    });
    m_reader = &reader;
    const pf::MarkdownBlockReader::Visitor queue = [this](const pf::MarkdownTopLevelBlock& block) {
      m_blocks.push_back(block);
    };
    int64_t fed = m_bodyOffset;
    while (true) {
      const std::string_view bytes = m_source.bytes();
      const int64_t from = m_source.offset();
      const int64_t available = from + static_cast<int64_t>(bytes.size());
      if (static_cast<uint64_t>(available) > kMaxTextBytes) {
        return false;
      }
      while (fed < available) {
        const int64_t cut = nextCut(bytes, from, fed);
        feed(bytes.substr(static_cast<std::size_t>(fed - from), static_cast<std::size_t>(cut - fed)), fed, queue);
        fed = cut;
      }
      // Released only once every byte read is fed (the bytes in hand stay
      // valid until then).
      releaseBehindTheOpenBlock();
      if (!m_source.readMore()) {
        break;
      }
    }
    m_lines.finish(fed - m_bodyOffset);
    m_textEnd = fed;
    reader.finish(queue);
    processBlocks();
    m_gatherer.close();
    m_reader = nullptr;
    texts.resize(m_headingCount);
    headings.texts = std::move(texts);
    headings.paths = std::move(m_paths);
    return true;
  }

 private:
  // The frontmatter is never part of a passage: reads on until the split
  // between it and the body is settled (the body may start beyond what was
  // read when the split was found).
  void findBody() {
    while (true) {
      const std::string_view text = m_source.bytes();
      if (text.empty() && m_source.readMore()) {
        continue;
      }
      const metadata::MarkdownFrontmatterParser::Split split = metadata::MarkdownFrontmatterParser::split(text);
      // A fence line may open a frontmatter that closes further on.
      if (split.frontmatter || !opensWithFence(text) || !m_source.readMore()) {
        m_bodyOffset = static_cast<int64_t>(text.size() - split.body.size());
        return;
      }
    }
  }

  // Where the next piece for the parser ends: about a step on, after a line
  // break (never between the CR and LF of one), or where the bytes read end.
  static int64_t nextCut(std::string_view bytes, int64_t from, int64_t fed) {
    const auto start = static_cast<std::size_t>(fed - from);
    if (bytes.size() - start <= kStep) {
      return from + static_cast<int64_t>(bytes.size());
    }
    std::size_t at = bytes.find_first_of("\r\n", start + kStep);
    if (at == std::string_view::npos) {
      return from + static_cast<int64_t>(bytes.size());
    }
    if (bytes[at] == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n') {
      ++at;
    }
    return from + static_cast<int64_t>(at) + 1;
  }

  void feed(std::string_view piece, int64_t at, const pf::MarkdownBlockReader::Visitor& queue) {
    const int64_t bodyAt = at - m_bodyOffset;
    m_lines.add(piece, bodyAt);
    Tokenizer::forEachToken(piece, [&](int64_t start, int64_t end, std::string_view value) {
      m_tokens.add(TokenRef{m_termTable.intern(value), static_cast<uint32_t>(bodyAt + start),
                            static_cast<uint32_t>(bodyAt + end)});
    });
    // The parser reads a NUL as U+FFFD (three bytes), which would shift
    // every later column of its line; a one-byte stand-in keeps positions
    // aligned (the tokens come from the bytes as they are).
    if (piece.find('\0') != std::string_view::npos) {
      m_withoutNul.assign(piece);
      std::replace(m_withoutNul.begin(), m_withoutNul.end(), '\0', '\x01');
      piece = m_withoutNul;
    }
    m_reader->feed(piece, queue);
    processBlocks();
  }

  // The parser's open block and every later one start on its first line or
  // after: the text before that line is not needed again.
  void releaseBehindTheOpenBlock() {
    const int64_t line = m_reader->openBlockLine();
    if (line < 1 || !m_lines.knows(line)) {
      return;
    }
    const int64_t offset = m_bodyOffset + m_lines.lineStart(line);
    m_lines.release(line);
    m_cursor.release(offset, m_source.bytes(), m_source.offset());
    if (offset > m_source.offset()) {
      m_source.release(offset);
    }
  }

  Bound bound(int64_t bodyOffset) {
    return Bound{bodyOffset, m_cursor.at(m_bodyOffset + bodyOffset, m_source.bytes(), m_source.offset(), m_textEnd)};
  }

  void processBlocks() {
    for (const pf::MarkdownTopLevelBlock& block : m_blocks) {
      process(block);
    }
    m_blocks.clear();
  }

  void process(const pf::MarkdownTopLevelBlock& block) {
    if (block.kind == pf::MarkdownNodeKind::heading) {
      m_gatherer.close();
      while (!m_headingStack.empty() && m_headingStack.back().first >= block.level) {
        m_headingStack.pop_back();
      }
      const uint32_t parent = m_headingStack.empty() ? 0 : m_headingStack.back().second;
      m_path = static_cast<uint32_t>(m_paths.size());
      m_paths.push_back(Headings::Path{parent, m_headingCount++});
      m_headingStack.emplace_back(block.level, m_path);
    }
    const pf::MarkdownSourceRange& range = block.range;
    if (range.startLine == 0) {
      return;
    }
    const std::optional<int64_t> start = m_lines.offset(range.startLine, range.startColumn);
    // The parser's end column is inclusive; the exclusive end is one further.
    std::optional<int64_t> end = m_lines.offset(range.endLine, int64_t{range.endColumn} + 1);
    if (block.kind == pf::MarkdownNodeKind::htmlBlock) {
      if (const std::optional<int64_t> closing = htmlBlockEnd(block)) {
        end = closing;
      }
    } else if (block.kind == pf::MarkdownNodeKind::heading && range.endLine > range.startLine) {
      if (const std::optional<int64_t> underlined = setextHeadingEnd(block)) {
        end = underlined;
      }
    }
    if (!start || !end || *start >= *end) {
      return;
    }
    std::size_t first = m_cursorToken;
    while (first < m_tokens.end() && m_tokens[first].end <= *start) {
      ++first;
    }
    std::size_t past = first;
    while (past < m_tokens.end() && m_tokens[past].start < *end) {
      ++past;
    }
    m_blockTokens.clear();
    for (std::size_t i = first; i < past; ++i) {
      if (m_tokens[i].start >= *start && m_tokens[i].end <= *end) {
        m_blockTokens.push_back(m_tokens[i]);
      }
    }
    m_cursorToken = past;
    m_tokens.dropBefore(past);
    if (m_blockTokens.empty()) {
      if (m_gatherer.hasPending()) {
        m_gatherer.extendPending(bound(*end));
      }
      return;
    }
    if (m_blockTokens.size() > kMaxTokens) {
      m_gatherer.close();
      addWindows(*start, *end);
      return;
    }
    const Bound from = bound(*start);
    m_gatherer.add(from, bound(*end), m_path, m_blockTokens);
  }

  // A block of more than 256 tokens becomes windows of 256 tokens (the last
  // holds the rest); each window ends where the next one's first token
  // starts, the last at the block's end.
  void addWindows(int64_t blockStart, int64_t blockEnd) {
    Bound windowStart = bound(blockStart);
    for (std::size_t first = 0; first < m_blockTokens.size(); first += kMaxTokens) {
      const std::size_t last = std::min(first + kMaxTokens, m_blockTokens.size());
      const Bound windowEnd = bound(last < m_blockTokens.size() ? m_blockTokens[last].start : blockEnd);
      if (windowStart.offset < windowEnd.offset) {
        m_emit(windowStart, windowEnd, m_path, std::span<const TokenRef>(m_blockTokens).subspan(first, last - first));
      }
      windowStart = windowEnd;
    }
  }

  // Where an HTML block really ends when the parser ends it early. The
  // parser ends a block that closes on the line of its end condition
  // ("-->", "</script>", "?>", ...) one line short, so a block of one line
  // ends before it starts and the closing line's words would belong to no
  // passage. The block's text holds one line per line of the source, so
  // its last line is known: the block ends with that line's content.
  std::optional<int64_t> htmlBlockEnd(const pf::MarkdownTopLevelBlock& block) const {
    const int64_t lastLine = int64_t{block.range.startLine} + block.textLines - 1;
    if (block.textLines < 1 || lastLine <= block.range.endLine) {
      return std::nullopt;
    }
    return m_lines.contentEnd(lastLine);
  }

  // Where a setext heading (its text lines, then a line of "=" or "-")
  // really ends when the parser ends it late. The parser ends such a
  // heading with the line it was reading when it closed it: the line after
  // the underline, whole, so a heading followed directly by a list or a
  // paragraph would take that line's words and overlap the next block (a
  // file whose passages overlap cannot be cached). Unless the text ends
  // with the underline, the heading ends where the next line starts.
  std::optional<int64_t> setextHeadingEnd(const pf::MarkdownTopLevelBlock& block) const {
    const int64_t line = block.range.endLine;
    const std::optional<int64_t> end = m_lines.contentEnd(line);
    if (!end || !m_lines.knows(line)) {
      return std::nullopt;
    }
    const int64_t start = m_lines.lineStart(line);
    const std::string_view bytes = m_source.bytes();
    const int64_t from = m_bodyOffset + start - m_source.offset();
    if (from < 0 || static_cast<uint64_t>(m_bodyOffset + *end - m_source.offset()) > bytes.size()) {
      return std::nullopt;
    }
    if (isUnderline(bytes.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(*end - start)))) {
      return std::nullopt;
    }
    return start;
  }

  // Whether `line` is a setext heading's underline: up to three spaces, a
  // run of "=" or of "-", then only spaces and tabs.
  static bool isUnderline(std::string_view line) {
    std::size_t i = 0;
    while (i < 3 && i < line.size() && line[i] == ' ') {
      ++i;
    }
    if (i == line.size() || (line[i] != '=' && line[i] != '-')) {
      return false;
    }
    const char marker = line[i];
    while (i < line.size() && line[i] == marker) {
      ++i;
    }
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
      ++i;
    }
    return i == line.size();
  }

  struct Emit {
    Segmenter& owner;
    void operator()(const Bound& start, const Bound& end, uint32_t path, std::span<const TokenRef> tokens) const {
      if (!start.position || !end.position) {
        return;
      }
      owner.m_sink.passage(ClosedPassage{owner.m_bodyOffset + start.offset, owner.m_bodyOffset + end.offset,
                                         *start.position, *end.position, path, tokens,
                                         static_cast<uint32_t>(owner.m_bodyOffset)});
    }
  };

  Source& m_source;
  TermTable m_termTable;
  Sink& m_sink;
  pf::MarkdownBlockReader* m_reader = nullptr;
  int64_t m_bodyOffset = 0;
  int64_t m_textEnd = -1;
  LineMap m_lines;
  TokenBuffer m_tokens;
  std::size_t m_cursorToken = 0;
  PositionCursor m_cursor;
  std::vector<pf::MarkdownTopLevelBlock> m_blocks;
  std::vector<TokenRef> m_blockTokens;
  std::string m_withoutNul;
  std::vector<std::pair<int, uint32_t>> m_headingStack;
  std::vector<Headings::Path> m_paths{Headings::Path{}};
  uint32_t m_path = 0;
  uint32_t m_headingCount = 0;
  Emit m_emit{*this};
  Gatherer<Emit> m_gatherer{m_emit};
};

/// Keeps each passage as its shape, and its counts of each distinct term as
/// postings of the terms.
class CountingSink {
 public:
  explicit CountingSink(Segmentation& out) : m_out(out) {}

  void passage(const ClosedPassage& closed) {
    const auto index = static_cast<uint32_t>(m_out.passages.size());
    m_out.passages.push_back(PassageShape{closed.start, closed.end, closed.from.line, closed.from.column,
                                          closed.to.line, closed.to.column, closed.path,
                                          static_cast<uint32_t>(closed.tokens.size())});
    m_counts.clear();
    for (const TokenRef& token : closed.tokens) {
      if (token.term >= m_seenIn.size()) {
        m_seenIn.resize(std::max<std::size_t>(token.term + 1, m_seenIn.size() * 2), 0);
        m_slot.resize(m_seenIn.size());
      }
      if (m_seenIn[token.term] != index + 1) {  // 0 marks a term not met yet
        m_seenIn[token.term] = index + 1;
        m_slot[token.term] = static_cast<uint32_t>(m_counts.size());
        m_counts.emplace_back(token.term, 1);
      } else {
        ++m_counts[m_slot[token.term]].second;
      }
    }
    for (const auto& [term, count] : m_counts) {
      m_out.postings.add(term, index, count);
    }
  }

 private:
  Segmentation& m_out;
  std::vector<uint32_t> m_seenIn;
  std::vector<uint32_t> m_slot;
  std::vector<std::pair<uint32_t, uint32_t>> m_counts;
};

/// Keeps each passage in full but for its text and heading texts.
class FullSink {
 public:
  struct Kept {
    Passage passage;
    uint32_t path = 0;
  };

  explicit FullSink(const TermList& terms) : m_terms(terms) {}

  void passage(const ClosedPassage& closed) {
    Kept kept;
    kept.path = closed.path;
    Passage& passage = kept.passage;
    passage.startOffset = closed.start;
    passage.endOffset = closed.end;
    passage.startLine = closed.from.line;
    passage.startColumn = closed.from.column;
    passage.endLine = closed.to.line;
    passage.endColumn = closed.to.column;
    for (const TokenRef& token : closed.tokens) {
      passage.tokens.push_back(Token{std::string(m_terms[token.term]), int64_t{token.start} + closed.bodyOffset,
                                     int64_t{token.end} + closed.bodyOffset});
    }
    m_kept.push_back(std::move(kept));
  }

  std::vector<Kept>& kept() { return m_kept; }

 private:
  const TermList& m_terms;
  std::vector<Kept> m_kept;
};

/// Leaves out the headings and paths no passage stands under.
void keepUsedHeadings(Segmentation& segmentation) {
  Headings& headings = segmentation.headings;
  std::vector<bool> usedPath(headings.paths.size(), false);
  for (const PassageShape& passage : segmentation.passages) {
    for (uint32_t path = passage.path; path != 0 && !usedPath[path]; path = headings.paths[path].parent) {
      usedPath[path] = true;
    }
  }
  std::vector<uint32_t> newPath(headings.paths.size(), 0);
  std::vector<uint32_t> newHeading(headings.texts.size(), 0);
  std::vector<bool> usedHeading(headings.texts.size(), false);
  for (std::size_t path = 1; path < headings.paths.size(); ++path) {
    if (usedPath[path]) {
      usedHeading[headings.paths[path].heading] = true;
    }
  }
  Headings kept;
  for (std::size_t heading = 0; heading < headings.texts.size(); ++heading) {
    if (usedHeading[heading]) {
      newHeading[heading] = static_cast<uint32_t>(kept.texts.size());
      kept.texts.push_back(std::move(headings.texts[heading]));
    }
  }
  for (std::size_t path = 1; path < headings.paths.size(); ++path) {
    if (usedPath[path]) {
      newPath[path] = static_cast<uint32_t>(kept.paths.size());
      kept.paths.push_back(
          Headings::Path{newPath[headings.paths[path].parent], newHeading[headings.paths[path].heading]});
    }
  }
  for (PassageShape& passage : segmentation.passages) {
    passage.path = newPath[passage.path];
  }
  headings = std::move(kept);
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
      column =
          lineStart == std::string_view::npos ? column + scalarCount(between) : scalarCount(between.substr(lineStart));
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

void PostingLists::put(List& list, uint8_t byte) {
  if (list.size % kPieceBytes == 0) {
    // The list is empty or its last piece full.
    if (m_pieces % kBlockPieces == 0) {
      m_blocks.emplace_back(kBlockPieces);
    }
    const uint32_t made = m_pieces++;
    piece(made).next = kNone;
    if (list.last == kNone) {
      list.first = made;
    } else {
      piece(list.last).next = made;
    }
    list.last = made;
  }
  piece(list.last).bytes[list.size % kPieceBytes] = byte;
  ++list.size;
}

void PostingLists::add(uint32_t term, uint32_t passage, uint32_t count) {
  if (term >= m_lists.size()) {
    m_lists.resize(term + 1);
  }
  List& list = m_lists[term];
  const uint32_t gap = list.size == 0 ? passage : passage - list.previousPassage;
  list.previousPassage = passage;
  for (uint32_t value : {gap, count}) {
    while (value >= 0x80) {
      put(list, static_cast<uint8_t>((value & 0x7F) | 0x80));
      value >>= 7;
    }
    put(list, static_cast<uint8_t>(value));
  }
}

std::size_t PostingLists::size(uint32_t term) const {
  return term < m_lists.size() ? m_lists[term].size : 0;
}

void PostingLists::appendTo(uint32_t term, std::string& out) const {
  if (term >= m_lists.size()) {
    return;
  }
  uint32_t at = m_lists[term].first;
  for (std::size_t left = m_lists[term].size; left != 0; at = piece(at).next) {
    const std::size_t taken = std::min(left, kPieceBytes);
    out.append(reinterpret_cast<const char*>(piece(at).bytes), taken);
    left -= taken;
  }
}

bool operator==(const PostingLists& a, const PostingLists& b) {
  const std::size_t terms = std::max(a.m_lists.size(), b.m_lists.size());
  for (uint32_t term = 0; term < terms; ++term) {
    std::string left;
    std::string right;
    a.appendTo(term, left);
    b.appendTo(term, right);
    if (left != right) {
      return false;
    }
  }
  return true;
}

std::vector<std::string> Headings::textsOf(uint32_t path) const {
  std::vector<std::string> found;
  for (; path != 0 && path < paths.size(); path = paths[path].parent) {
    found.push_back(texts[paths[path].heading]);
  }
  std::reverse(found.begin(), found.end());
  return found;
}

Segmentation segment(Source& source) {
  Segmentation result;
  CountingSink sink(result);
  Segmenter<CountingSink> segmenter(source, result.terms, sink);
  if (!segmenter.run(result.headings)) {
    return Segmentation();
  }
  if (result.passages.empty()) {
    return Segmentation();
  }
  keepUsedHeadings(result);
  return result;
}

Segmentation segment(std::string_view text) {
  if (text.size() > kMaxTextBytes) {
    return Segmentation();
  }
  WholeText source(text);
  return segment(source);
}

std::vector<Passage> build(std::string_view text) {
  if (text.size() > kMaxTextBytes) {
    return {};
  }
  WholeText source(text);
  TermList terms;
  FullSink sink(terms);
  Segmenter<FullSink> segmenter(source, terms, sink);
  Headings headings;
  segmenter.run(headings);
  std::vector<Passage> passages;
  passages.reserve(sink.kept().size());
  for (FullSink::Kept& kept : sink.kept()) {
    kept.passage.text =
        std::string(text.substr(static_cast<std::size_t>(kept.passage.startOffset),
                                static_cast<std::size_t>(kept.passage.endOffset - kept.passage.startOffset)));
    kept.passage.headingPath = headings.textsOf(kept.path);
    passages.push_back(std::move(kept.passage));
  }
  return passages;
}

}  // namespace nimbrook::search::Passages
