// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The system's one Markdown reader. Every parse uses the same set-up: GitHub
// tables, strikethrough and task lists; smart punctuation (straight quotes
// become typographic quotes, "--" and "---" en and em dashes, "..." an
// ellipsis) unless the text is asked for as written; no autolinks (a bare web
// address stays text) and no tag filter; adjacent literal text merged into
// one text node.
namespace nimbrook::platform {

/// What becomes of straight quotes, "--", "---" and "..." in text nodes.
enum class Punctuation : uint8_t {
  /// Typographic quotes, apostrophes, dashes and ellipses.
  smart,
  /// Kept as written. The tree is the same as with `smart`: only the
  /// literals of text nodes differ.
  asWritten,
};

/// Node kinds of a parsed Markdown document.
enum class MarkdownNodeKind : uint8_t {
  document,
  blockQuote,
  list,
  item,
  codeBlock,
  htmlBlock,
  customBlock,
  paragraph,
  heading,
  thematicBreak,
  footnoteDefinition,
  table,
  tableRow,
  tableCell,
  text,
  softBreak,
  lineBreak,
  code,
  htmlInline,
  customInline,
  emphasis,
  strong,
  link,
  image,
  footnoteReference,
  strikethrough,
  /// Anything the reader does not name (kept so a walk still sees its children).
  other,
};

/// Where a node lies in the parsed text: lines count from 1, columns are
/// 1-based byte columns, the end is inclusive. Zero when the reader gives none.
struct MarkdownSourceRange {
  int32_t startLine = 0;
  int32_t startColumn = 0;
  int32_t endLine = 0;
  int32_t endColumn = 0;
};

/// One node. Tree links are indices into `MarkdownDocument::nodes()`;
/// `MarkdownDocument::kNone` marks a missing link.
struct MarkdownNode {
  MarkdownNodeKind kind = MarkdownNodeKind::other;
  /// Heading level 1-6; for ordered lists their start number.
  int32_t number = 0;
  /// Lists: ordered (true) or bullet. Code blocks: fenced (true) or indented.
  /// Lists also: `tight` below.
  bool ordered = false;
  bool fenced = false;
  bool tight = false;
  /// Task-list items: whether the box is checked; absent on other nodes.
  std::optional<bool> taskChecked;
  uint32_t parent = std::numeric_limits<uint32_t>::max();
  uint32_t firstChild = std::numeric_limits<uint32_t>::max();
  uint32_t nextSibling = std::numeric_limits<uint32_t>::max();
  MarkdownSourceRange range;
  /// The literal text of text, code, code-block and HTML nodes (with smart
  /// punctuation applied to text unless parsed `Punctuation::asWritten`).
  std::string literal;
  /// Links and images: the destination as written (entities and escapes
  /// resolved, percent escapes kept); code blocks: the fence's info string.
  std::string destination;
  /// Links and images: the title.
  std::string title;
};

/// A parsed document: a flat list of nodes in document (pre-)order, the
/// document node first. Deeply nested input costs no recursion anywhere.
class MarkdownDocument {
 public:
  static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

  const std::vector<MarkdownNode>& nodes() const { return m_nodes; }
  const MarkdownNode& node(uint32_t index) const { return m_nodes[index]; }
  const MarkdownNode& root() const { return m_nodes.front(); }

  /// Visits the nodes depth first in document order. `visitor(index, node)`
  /// returns whether to visit that node's children (false skips its subtree).
  template <typename Visitor>
  void walk(Visitor&& visitor) const;

 private:
  friend MarkdownDocument parseMarkdown(std::string_view source, Punctuation punctuation);
  friend MarkdownDocument parseMarkdownBlocks(std::string_view source);
  friend class MarkdownBlockReader;
  std::vector<MarkdownNode> m_nodes;
};

/// Parses `source` as GitHub-flavoured Markdown with the system's set-up.
/// Pure and thread-safe; malformed input still yields a tree (at least the
/// document node). Invalid UTF-8 is read with replacement characters.
MarkdownDocument parseMarkdown(std::string_view source, Punctuation punctuation = Punctuation::smart);

/// The blocks of `parseMarkdown` with the same source ranges, and the
/// inlines of headings only, parsed without strikethrough: the same as
/// `parseMarkdown` gives in every heading whose text holds no "~". Parses of
/// this kind never wait for another parse (full parses take turns in their
/// inline phase where the library shares strikethrough's state between
/// parsers, in builds that link it as a shared library), so it suits callers
/// that parse a whole workspace for its block structure. Pure and
/// thread-safe.
MarkdownDocument parseMarkdownBlocks(std::string_view source);

/// What `visitMarkdownText` hands over.
enum class MarkdownTextKind : uint8_t {
  /// The literal of a text node, as `parseMarkdown` gives it.
  text,
  /// A link's destination, as `parseMarkdown` gives it (possibly empty).
  linkDestination,
};

/// Receives a kind and a text that stays valid only during the call.
using MarkdownTextVisitor = std::function<void(MarkdownTextKind, std::string_view)>;

/// Parses `source` as `parseMarkdown` does and hands `visit` what a reader
/// of the text meets, in document order, without building a tree: every
/// text node's literal (those of link texts, headings, table cells and image
/// descriptions included) and every link's destination, met before the
/// link's text. Code spans and code blocks are skipped. What `visit` throws
/// reaches the caller. Pure and thread-safe.
void visitMarkdownText(std::string_view source, Punctuation punctuation, const MarkdownTextVisitor& visit);

/// One top-level block, as `MarkdownBlockReader` hands it over.
struct MarkdownTopLevelBlock {
  MarkdownNodeKind kind = MarkdownNodeKind::other;
  /// Headings: their level, 1 to 6.
  int32_t level = 0;
  MarkdownSourceRange range;
  /// HTML blocks: how many lines their text spans.
  int32_t textLines = 0;
};

/// Reads a Markdown text a few whole lines at a time and hands over its
/// top-level blocks as `parseMarkdownBlocks` would parse the whole text: as
/// soon as the parser has finished each, in document order. A finished block
/// other than a heading is dropped at once, so a reader holds the block it is
/// in and some headings, not the whole text. A heading's inlines are parsed
/// at once when they cannot depend on a link definition (its text is one
/// line without a "["), else at the end, when every definition of the text
/// is known; either way each heading is handed to `visitHeading` (its
/// ordinal among the text's
/// top-level headings, and a document whose one top-level child is the
/// heading with its inlines as `parseMarkdown` parses them, inline source
/// ranges aside). One reader at a time on a thread, and no other parse on
/// that thread while it is open; any number on different threads.
class MarkdownBlockReader {
 public:
  using Visitor = std::function<void(const MarkdownTopLevelBlock&)>;
  using HeadingVisitor = std::function<void(uint32_t ordinal, const MarkdownDocument&)>;

  explicit MarkdownBlockReader(HeadingVisitor visitHeading);
  ~MarkdownBlockReader();
  MarkdownBlockReader(const MarkdownBlockReader&) = delete;
  MarkdownBlockReader& operator=(const MarkdownBlockReader&) = delete;

  /// The text's next lines, each with its line break (the text's last line
  /// may lack one); `visit` gets every block the parser finished meanwhile.
  void feed(std::string_view lines, const Visitor& visit);

  /// The line the parser's last, unfinished block starts on; 0 when there
  /// is none or it is not known yet. No later block starts before it.
  int32_t openBlockLine() const;

  /// Ends the text: `visit` gets the remaining blocks, and the headings not
  /// handed over yet go to the heading visitor. Call once.
  void finish(const Visitor& visit);

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

// ---------------------------------------------------------------------------
// Inline markers in one run of text (a text node's literal)

/// The names of the `sign` markers of `text` ("#tag", "@mention"), in order,
/// as views into `text`: a sign that does not follow a letter, a digit, "_"
/// or "/" (of any script), then the longest run of one or more letters,
/// digits, "_" and "-". A name whose ends are not grapheme-cluster boundaries
/// (a combining mark follows it) is skipped. "##x" gives "x"; "a@b.c" nothing.
std::vector<std::string_view> findMarkerNames(std::string_view text, char sign);

/// The targets of the wikilinks of `text`, in order, as views into `text`:
/// "[[", one or more characters other than "]", "|" and "#" (the target),
/// optionally "|" or "#" and characters other than "]", then "]]". Targets
/// whose ends are not grapheme-cluster boundaries are skipped.
std::vector<std::string_view> findWikilinkTargets(std::string_view text);

// Inline implementations

template <typename Visitor>
void MarkdownDocument::walk(Visitor&& visitor) const {
  if (m_nodes.empty()) {
    return;
  }
  // Nodes are stored in pre-order, so a subtree is a contiguous run: skipping
  // one means jumping to the next sibling of the node or of its nearest
  // ancestor that has one.
  uint32_t index = 0;
  const auto count = static_cast<uint32_t>(m_nodes.size());
  while (index < count) {
    const MarkdownNode& current = m_nodes[index];
    if (visitor(index, current) && current.firstChild != kNone) {
      index = current.firstChild;
      continue;
    }
    uint32_t cursor = index;
    index = count;
    while (cursor != kNone) {
      if (m_nodes[cursor].nextSibling != kNone) {
        index = m_nodes[cursor].nextSibling;
        break;
      }
      cursor = m_nodes[cursor].parent;
    }
  }
}

}  // namespace nimbrook::platform
