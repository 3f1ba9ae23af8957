// SPDX-License-Identifier: MIT
#pragma once

#include "search/Tokenizer.hpp"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

/// Cuts one Markdown file into passages, the units search ranks: runs of
/// whole top-level blocks of one section (or 256-token windows of one very
/// long block) holding 1 to 256 tokens, with their heading path. The
/// frontmatter is never part of a passage. Stateless; any thread.
namespace nimbrook::search::Passages {

/// The version identifier stored with cached passages and reported in results.
inline constexpr std::string_view kVersion = "passages-v1";

/// Most tokens of one passage, and the size at which a gathered passage closes.
inline constexpr std::size_t kMaxTokens = 256;
inline constexpr std::size_t kCloseAtTokens = 192;

/// One passage. Offsets are UTF-8 byte offsets in the whole file (frontmatter
/// included); lines count from 1, columns count Unicode scalars from 0, the
/// end is exclusive; line breaks are LF, CR and CR LF.
struct Passage {
  /// The file's bytes from `startOffset` to `endOffset`, as written.
  std::string text;
  int64_t startOffset = 0;
  int64_t endOffset = 0;
  int64_t startLine = 1;
  int64_t startColumn = 0;
  int64_t endLine = 1;
  int64_t endColumn = 0;
  /// Plain texts of the headings above the passage, outermost first.
  std::vector<std::string> headingPath;
  /// 1 to 256 tokens in text order, ranges in whole-file offsets.
  std::vector<Tokenizer::Token> tokens;

  friend bool operator==(const Passage&, const Passage&) = default;
};

/// The headings of one file and the heading paths made of them. Each
/// heading's text is held once, however many passages stand under it.
struct Headings {
  /// A heading path: path `parent` followed by heading `heading`.
  struct Path {
    uint32_t parent = 0;
    uint32_t heading = 0;
    friend bool operator==(const Path&, const Path&) = default;
  };
  /// The headings' plain texts, in document order.
  std::vector<std::string> texts;
  /// Path 0 is the empty path; every other path's parent comes before it.
  std::vector<Path> paths{Path{}};

  /// The texts of path `path`, outermost first.
  std::vector<std::string> textsOf(uint32_t path) const;
  friend bool operator==(const Headings&, const Headings&) = default;
};

/// A passage without its text and tokens: where it lies, its heading path
/// (an index into the file's `Headings::paths`) and how many tokens it has.
struct PassageShape {
  int64_t startOffset = 0;
  int64_t endOffset = 0;
  int64_t startLine = 1;
  int64_t startColumn = 0;
  int64_t endLine = 1;
  int64_t endColumn = 0;
  uint32_t path = 0;
  uint32_t tokenCount = 0;
  friend bool operator==(const PassageShape&, const PassageShape&) = default;
};

/// The distinct token values of one file, in order of first occurrence, all
/// in one buffer (a file has thousands; a string each would cost more than
/// their bytes).
class TermList {
 public:
  TermList() = default;
  TermList(std::initializer_list<std::string_view> values) {
    for (const std::string_view value : values) {
      push_back(value);
    }
  }
  std::size_t size() const { return m_ends.size(); }
  std::string_view operator[](std::size_t index) const {
    const std::size_t start = index == 0 ? 0 : m_ends[index - 1];
    return std::string_view(m_bytes).substr(start, m_ends[index] - start);
  }
  void push_back(std::string_view value) {
    m_bytes.append(value);
    m_ends.push_back(m_bytes.size());
  }
  friend bool operator==(const TermList&, const TermList&) = default;

 private:
  std::string m_bytes;
  std::vector<std::size_t> m_ends;
};

/// The postings of each term of one file: for each passage holding the
/// term, in passage order, the passage's gap from the term's previous one
/// (its index, for the first) and how often the term occurs in it, as
/// unsigned LEB128 numbers. Lists grow in small pieces of shared blocks, so
/// a list never moves and the whole costs little more than its bytes.
class PostingLists {
 public:
  /// Term `term` occurs `count` times in passage `passage`; the passages of
  /// one term come in ascending order.
  void add(uint32_t term, uint32_t passage, uint32_t count);
  /// The number of bytes of term `term`'s list (0 for a term without one).
  std::size_t size(uint32_t term) const;
  /// Appends the bytes of term `term`'s list to `out`.
  void appendTo(uint32_t term, std::string& out) const;
  /// Calls `visit(passage, count)` for each posting of term `term`, in order.
  template <typename Visit>
  void forEach(uint32_t term, Visit&& visit) const;

  friend bool operator==(const PostingLists& a, const PostingLists& b);

 private:
  static constexpr uint32_t kNone = 0xFFFFFFFFU;
  static constexpr std::size_t kPieceBytes = 12;
  static constexpr std::size_t kBlockPieces = 4096;
  struct Piece {
    uint8_t bytes[kPieceBytes];
    uint32_t next;
  };
  struct List {
    uint32_t first = kNone;
    uint32_t last = kNone;
    uint32_t size = 0;
    uint32_t previousPassage = 0;
  };
  Piece& piece(uint32_t index) { return m_blocks[index / kBlockPieces][index % kBlockPieces]; }
  const Piece& piece(uint32_t index) const { return m_blocks[index / kBlockPieces][index % kBlockPieces]; }
  void put(List& list, uint8_t byte);

  std::vector<List> m_lists;
  std::vector<std::vector<Piece>> m_blocks;
  uint32_t m_pieces = 0;
};

/// The passages of one file in the form ranking and the search cache use:
/// each distinct token value held once, and each term's postings (where it
/// occurs and how often: ranking needs no more).
struct Segmentation {
  /// Distinct token values, in order of first occurrence.
  TermList terms;
  Headings headings;
  std::vector<PassageShape> passages;
  /// By index into `terms`.
  PostingLists postings;

  friend bool operator==(const Segmentation&, const Segmentation&) = default;
};

/// The text of one file as the segmenter reads it: from its start, some
/// whole lines at a time. Bytes it has released are never asked for again,
/// so a large file need not be held whole.
class Source {
 public:
  virtual ~Source() = default;
  /// The bytes read and not released: the file's bytes from `offset()` on.
  virtual std::string_view bytes() const = 0;
  virtual int64_t offset() const = 0;
  /// Reads on, whole lines: what is read ends with a line feed, with a
  /// carriage return not followed by a line feed, or at the end of the
  /// file. False when nothing more is read (the end of the file, or a
  /// failure its owner reports).
  virtual bool readMore() = 0;
  /// The bytes before `offset` will not be asked for again.
  virtual void release(int64_t offset) = 0;
};

/// The passages of the file whose whole text is `text`, in document order.
/// Never fails; a file without words gives none. Files of 4 GiB or more
/// give none (their offsets do not fit the compact form).
Segmentation segment(std::string_view text);

/// The same for a file read from `source`; it holds about one block of the
/// file at a time. Gives no passages when the file reaches 4 GiB.
Segmentation segment(Source& source);

/// The passages of `text` in full, tokens included.
std::vector<Passage> build(std::string_view text);

template <typename Visit>
void PostingLists::forEach(uint32_t term, Visit&& visit) const {
  if (term >= m_lists.size()) {
    return;
  }
  const List& list = m_lists[term];
  uint32_t at = list.first;
  std::size_t inPiece = 0;
  uint64_t numbers[2] = {0, 0};
  std::size_t which = 0;
  unsigned shift = 0;
  uint32_t passage = 0;
  bool first = true;
  for (std::size_t read = 0; read < list.size; ++read) {
    if (inPiece == kPieceBytes) {
      at = piece(at).next;
      inPiece = 0;
    }
    const uint8_t byte = piece(at).bytes[inPiece++];
    numbers[which] |= uint64_t{byte & 0x7FU} << shift;
    shift += 7;
    if ((byte & 0x80) != 0) {
      continue;
    }
    shift = 0;
    if (which == 0) {
      which = 1;
      continue;
    }
    passage = first ? static_cast<uint32_t>(numbers[0]) : passage + static_cast<uint32_t>(numbers[0]);
    first = false;
    visit(passage, static_cast<uint32_t>(numbers[1]));
    numbers[0] = 0;
    numbers[1] = 0;
    which = 0;
  }
}

/// The line and column of each of `offsets` (UTF-8 offsets of `text`, sorted
/// ascending, no repeats) in one pass over `text`; an offset that is not on a
/// scalar boundary gets line 0. The text's length gets the position after
/// its last scalar.
struct Position {
  int64_t line = 0;
  int64_t column = 0;
};
std::vector<Position> positions(std::string_view text, const std::vector<int64_t>& offsets);

}  // namespace nimbrook::search::Passages
