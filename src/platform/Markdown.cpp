// SPDX-License-Identifier: MIT
#include "platform/Markdown.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace nimbrook::platform {
namespace {

struct Extensions {
  cmark_syntax_extension* table = nullptr;
  cmark_syntax_extension* strikethrough = nullptr;
  cmark_syntax_extension* tasklist = nullptr;
};

// Registration fills a global list inside the library; it must happen once,
// before any parser runs on any thread.
const Extensions& extensions() {
  static const Extensions instance = [] {
    cmark_gfm_core_extensions_ensure_registered();
    Extensions found;
    found.table = cmark_find_syntax_extension("table");
    found.strikethrough = cmark_find_syntax_extension("strikethrough");
    found.tasklist = cmark_find_syntax_extension("tasklist");
    return found;
  }();
  return instance;
}

struct ParserDeleter {
  void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
struct NodeDeleter {
  void operator()(cmark_node* node) const { cmark_node_free(node); }
};

std::string copyText(const char* text) { return text == nullptr ? std::string() : std::string(text); }

MarkdownNodeKind kindOf(cmark_node* node) {
  switch (cmark_node_get_type(node)) {
  case CMARK_NODE_DOCUMENT:
    return MarkdownNodeKind::document;
  case CMARK_NODE_BLOCK_QUOTE:
    return MarkdownNodeKind::blockQuote;
  case CMARK_NODE_LIST:
    return MarkdownNodeKind::list;
  case CMARK_NODE_ITEM:
    return MarkdownNodeKind::item;
  case CMARK_NODE_CODE_BLOCK:
    return MarkdownNodeKind::codeBlock;
  case CMARK_NODE_HTML_BLOCK:
    return MarkdownNodeKind::htmlBlock;
  case CMARK_NODE_CUSTOM_BLOCK:
    return MarkdownNodeKind::customBlock;
  case CMARK_NODE_PARAGRAPH:
    return MarkdownNodeKind::paragraph;
  case CMARK_NODE_HEADING:
    return MarkdownNodeKind::heading;
  case CMARK_NODE_THEMATIC_BREAK:
    return MarkdownNodeKind::thematicBreak;
  case CMARK_NODE_FOOTNOTE_DEFINITION:
    return MarkdownNodeKind::footnoteDefinition;
  case CMARK_NODE_TEXT:
    return MarkdownNodeKind::text;
  case CMARK_NODE_SOFTBREAK:
    return MarkdownNodeKind::softBreak;
  case CMARK_NODE_LINEBREAK:
    return MarkdownNodeKind::lineBreak;
  case CMARK_NODE_CODE:
    return MarkdownNodeKind::code;
  case CMARK_NODE_HTML_INLINE:
    return MarkdownNodeKind::htmlInline;
  case CMARK_NODE_CUSTOM_INLINE:
    return MarkdownNodeKind::customInline;
  case CMARK_NODE_EMPH:
    return MarkdownNodeKind::emphasis;
  case CMARK_NODE_STRONG:
    return MarkdownNodeKind::strong;
  case CMARK_NODE_LINK:
    return MarkdownNodeKind::link;
  case CMARK_NODE_IMAGE:
    return MarkdownNodeKind::image;
  case CMARK_NODE_FOOTNOTE_REFERENCE:
    return MarkdownNodeKind::footnoteReference;
  default:
    break;
  }
  // Extension node types are numbered at registration time; their names are stable.
  const char* name = cmark_node_get_type_string(node);
  if (name == nullptr) {
    return MarkdownNodeKind::other;
  }
  if (std::strcmp(name, "table") == 0) {
    return MarkdownNodeKind::table;
  }
  if (std::strcmp(name, "table_header") == 0 || std::strcmp(name, "table_row") == 0) {
    return MarkdownNodeKind::tableRow;
  }
  if (std::strcmp(name, "table_cell") == 0) {
    return MarkdownNodeKind::tableCell;
  }
  if (std::strcmp(name, "strikethrough") == 0) {
    return MarkdownNodeKind::strikethrough;
  }
  return MarkdownNodeKind::other;
}

MarkdownNode convertNode(cmark_node* source, const Extensions& known) {
  MarkdownNode node;
  node.kind = kindOf(source);
  node.range = {cmark_node_get_start_line(source), cmark_node_get_start_column(source),
                cmark_node_get_end_line(source), cmark_node_get_end_column(source)};
  switch (node.kind) {
  case MarkdownNodeKind::text:
  case MarkdownNodeKind::code:
  case MarkdownNodeKind::htmlBlock:
  case MarkdownNodeKind::htmlInline:
    node.literal = copyText(cmark_node_get_literal(source));
    break;
  case MarkdownNodeKind::codeBlock: {
    node.literal = copyText(cmark_node_get_literal(source));
    node.destination = copyText(cmark_node_get_fence_info(source));
    int length = 0;
    int offset = 0;
    char character = 0;
    node.fenced = cmark_node_get_fenced(source, &length, &offset, &character) != 0;
    break;
  }
  case MarkdownNodeKind::link:
  case MarkdownNodeKind::image:
    node.destination = copyText(cmark_node_get_url(source));
    node.title = copyText(cmark_node_get_title(source));
    break;
  case MarkdownNodeKind::heading:
    node.number = cmark_node_get_heading_level(source);
    break;
  case MarkdownNodeKind::list:
    node.ordered = cmark_node_get_list_type(source) == CMARK_ORDERED_LIST;
    node.number = node.ordered ? cmark_node_get_list_start(source) : 0;
    node.tight = cmark_node_get_list_tight(source) != 0;
    break;
  case MarkdownNodeKind::item:
    if (known.tasklist != nullptr && cmark_node_get_syntax_extension(source) == known.tasklist) {
      node.taskChecked = cmark_gfm_extensions_get_tasklist_item_checked(source);
    }
    break;
  default:
    break;
  }
  return node;
}

// ---------------------------------------------------------------------------
// Inline markers

constexpr char32_t kReplacement = 0xFFFD;

// Decodes the scalar starting at `offset` and sets `length` to its byte
// count; an ill-formed sequence reads as one replacement character. Works
// on a window of at most four bytes, so texts of any size are fine.
char32_t decodeAt(std::string_view text, std::size_t offset, std::size_t& length) {
  const std::string_view window = text.substr(offset, 4);
  int32_t index = 0;
  UChar32 scalar = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(window.data()), index, static_cast<int32_t>(window.size()), scalar);
  length = static_cast<std::size_t>(index);
  return scalar < 0 ? kReplacement : static_cast<char32_t>(scalar);
}

// The scalar that ends at `offset` (exclusive), or nothing at the start.
std::optional<char32_t> scalarBefore(std::string_view text, std::size_t offset) {
  if (offset == 0) {
    return std::nullopt;
  }
  const std::size_t start = offset > 4 ? offset - 4 : 0;
  const std::string_view window = text.substr(start, offset - start);
  int32_t index = static_cast<int32_t>(window.size());
  UChar32 scalar = 0;
  U8_PREV(reinterpret_cast<const uint8_t*>(window.data()), 0, index, scalar);
  return scalar < 0 ? kReplacement : static_cast<char32_t>(scalar);
}

bool isLetterOrNumber(char32_t scalar) {
  if (scalar < 0x80) {
    return (scalar >= '0' && scalar <= '9') || (scalar >= 'a' && scalar <= 'z') ||
           (scalar >= 'A' && scalar <= 'Z');
  }
  return (U_MASK(u_charType(static_cast<UChar32>(scalar))) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

bool isNameScalar(char32_t scalar) {
  return scalar == '_' || scalar == '-' || isLetterOrNumber(scalar);
}

int graphemeBreakOf(char32_t scalar) {
  return u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_GRAPHEME_CLUSTER_BREAK);
}

// Whether a grapheme-cluster boundary lies between the scalars `before` and
// `after`. The pairwise rules are exact here because one side of every
// boundary we test is a letter, digit, "_", "-" or ASCII punctuation, so the
// emoji and regional-indicator rules, which need more context, never apply.
bool isClusterBoundary(char32_t before, char32_t after) {
  if (before < 0x80 && after < 0x80) {
    return !(before == '\r' && after == '\n');
  }
  const int left = graphemeBreakOf(before);
  const int right = graphemeBreakOf(after);
  if (left == U_GCB_CONTROL || left == U_GCB_CR || left == U_GCB_LF ||
      right == U_GCB_CONTROL || right == U_GCB_CR || right == U_GCB_LF) {
    return true;
  }
  if (left == U_GCB_L &&
      (right == U_GCB_L || right == U_GCB_V || right == U_GCB_LV || right == U_GCB_LVT)) {
    return false;
  }
  if ((left == U_GCB_LV || left == U_GCB_V) && (right == U_GCB_V || right == U_GCB_T)) {
    return false;
  }
  if ((left == U_GCB_LVT || left == U_GCB_T) && right == U_GCB_T) {
    return false;
  }
  if (right == U_GCB_EXTEND || right == U_GCB_ZWJ || right == U_GCB_SPACING_MARK) {
    return false;
  }
  return left != U_GCB_PREPEND;
}

bool isBoundaryAt(std::string_view text, std::size_t offset) {
  if (offset == 0 || offset >= text.size()) {
    return true;
  }
  std::size_t length = 0;
  const char32_t after = decodeAt(text, offset, length);
  return isClusterBoundary(*scalarBefore(text, offset), after);
}

}  // namespace

namespace {

// Inline parsing switches strikethrough's special character on in a table
// the library shares between all parsers, and off again when it ends: two
// documents finishing at once would see each other's switch and parse "~~"
// differently. A parse with strikethrough holds this lock alone for its
// inline phase. A parse without it switches nothing the library shares, so
// such parses hold the lock together; holding it, they never run while a
// full parse has the character switched on.
std::shared_mutex g_inlinePhase;

template <typename Lock>
void acquire(Lock& lock) {
  // The phase is short, so waiting threads spin briefly before sleeping:
  // handing the lock to a sleeping thread costs more than the phase.
  for (int attempt = 0; attempt < 2000 && !lock.try_lock(); ++attempt) {
    std::this_thread::yield();
  }
  if (!lock.owns_lock()) {
    lock.lock();
  }
}

// The memory of one parse on one thread: the library allocates a few
// hundred small blocks per document (nodes, buffers, delimiters) and frees
// them all with the tree, so they are cut from chunks kept by the thread and
// all given back at once when the tree has been converted.
class ParseArena {
 public:
  ParseArena(const ParseArena&) = delete;
  ParseArena& operator=(const ParseArena&) = delete;
  ~ParseArena() {
    for (Chunk& chunk : m_chunks) {
      std::free(chunk.bytes);
    }
  }

  static cmark_mem* memory() {
    static cmark_mem instance{allocateZeroed, reallocate, release};
    return &instance;
  }

  /// Gives back everything the thread's parses allocated; their trees and
  /// parsers must be gone. Chunks beyond a bound are returned to the system.
  static void reset() {
    ParseArena& arena = local();
    std::size_t kept = 0;
    std::size_t keep = 0;
    for (; keep < arena.m_chunks.size() && kept + arena.m_chunks[keep].size <= kKeptBytes; ++keep) {
      kept += arena.m_chunks[keep].size;
    }
    for (std::size_t i = keep; i < arena.m_chunks.size(); ++i) {
      std::free(arena.m_chunks[i].bytes);
    }
    arena.m_chunks.resize(keep);
    arena.m_current = 0;
    arena.m_used = 0;
    arena.m_last = nullptr;
  }

 private:
  ParseArena() = default;

  struct Chunk {
    unsigned char* bytes = nullptr;
    std::size_t size = 0;
  };
  // Each block is preceded by its size, which keeps the blocks aligned for
  // any type.
  static constexpr std::size_t kHeader = alignof(std::max_align_t);
  static constexpr std::size_t kChunkBytes = std::size_t{256} << 10;
  static constexpr std::size_t kKeptBytes = std::size_t{4} << 20;

  static ParseArena& local() {
    thread_local ParseArena arena;
    return arena;
  }

  static std::size_t rounded(std::size_t size) { return (size + kHeader - 1) / kHeader * kHeader; }
  static std::size_t& sizeOf(void* block) {
    return *reinterpret_cast<std::size_t*>(static_cast<unsigned char*>(block) - kHeader);
  }

  void* allocate(std::size_t size) {
    const std::size_t needed = kHeader + rounded(size == 0 ? 1 : size);
    while (m_current < m_chunks.size() && m_used + needed > m_chunks[m_current].size) {
      ++m_current;
      m_used = 0;
    }
    if (m_current == m_chunks.size()) {
      const std::size_t chunkSize = std::max(kChunkBytes, needed);
      auto* bytes = static_cast<unsigned char*>(std::malloc(chunkSize));
      if (bytes == nullptr) {
        return nullptr;
      }
      m_chunks.push_back(Chunk{bytes, chunkSize});
      m_used = 0;
    }
    unsigned char* block = m_chunks[m_current].bytes + m_used + kHeader;
    m_used += needed;
    sizeOf(block) = size;
    m_last = block;
    return block;
  }

  static void* allocateZeroed(std::size_t count, std::size_t size) {
    if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) {
      return nullptr;
    }
    void* block = local().allocate(count * size);
    if (block != nullptr) {
      std::memset(block, 0, count * size);
    }
    return block;
  }

  static void* reallocate(void* block, std::size_t size) {
    ParseArena& arena = local();
    if (block == nullptr) {
      return arena.allocate(size);
    }
    const std::size_t old = sizeOf(block);
    if (size <= old) {
      return block;
    }
    // The last block grows where it stands when its chunk has room.
    if (block == arena.m_last) {
      const Chunk& chunk = arena.m_chunks[arena.m_current];
      const auto start = static_cast<std::size_t>(static_cast<unsigned char*>(block) - chunk.bytes);
      if (start + rounded(size) <= chunk.size) {
        arena.m_used = start + rounded(size);
        sizeOf(block) = size;
        return block;
      }
    }
    void* moved = arena.allocate(size);
    if (moved != nullptr) {
      std::memcpy(moved, block, old);
    }
    return moved;
  }

  static void release(void*) {}

  std::vector<Chunk> m_chunks;
  std::size_t m_current = 0;
  std::size_t m_used = 0;
  void* m_last = nullptr;
};

using Tree = std::unique_ptr<cmark_node, NodeDeleter>;

Tree parseTree(std::string_view source, bool strikethrough,
               Punctuation punctuation = Punctuation::smart) {
  const Extensions& known = extensions();
  std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new_with_mem(
      punctuation == Punctuation::smart ? CMARK_OPT_SMART : CMARK_OPT_DEFAULT,
      ParseArena::memory()));
  for (cmark_syntax_extension* extension : {known.table, known.strikethrough, known.tasklist}) {
    if (extension != nullptr && (strikethrough || extension != known.strikethrough)) {
      cmark_parser_attach_syntax_extension(parser.get(), extension);
    }
  }
  cmark_parser_feed(parser.get(), source.data(), source.size());
  Tree root;
  if (strikethrough) {
    std::unique_lock<std::shared_mutex> lock(g_inlinePhase, std::defer_lock);
    acquire(lock);
    root.reset(cmark_parser_finish(parser.get()));
  } else {
    std::shared_lock<std::shared_mutex> lock(g_inlinePhase, std::defer_lock);
    acquire(lock);
    root.reset(cmark_parser_finish(parser.get()));
  }
  return root;
}

// The tree of `root` in pre-order into `nodes`.
// Without `allInlines`, the inlines of blocks other than headings are left out.
void convertTree(cmark_node* root, std::vector<MarkdownNode>& nodes, bool allInlines) {
  const Extensions& known = extensions();
  if (!root) {
    MarkdownNode empty;
    empty.kind = MarkdownNodeKind::document;
    nodes.push_back(std::move(empty));
    return;
  }
  cmark_consolidate_text_nodes(root);

  // Pre-order copy without recursion: the tree may be nested arbitrarily deep.
  std::vector<uint32_t> lastChild;
  cmark_node* current = root;
  uint32_t parentIndex = MarkdownDocument::kNone;
  while (true) {
    const auto index = static_cast<uint32_t>(nodes.size());
    nodes.push_back(convertNode(current, known));
    lastChild.push_back(MarkdownDocument::kNone);
    nodes[index].parent = parentIndex;
    if (parentIndex != MarkdownDocument::kNone) {
      if (nodes[parentIndex].firstChild == MarkdownDocument::kNone) {
        nodes[parentIndex].firstChild = index;
      } else {
        nodes[lastChild[parentIndex]].nextSibling = index;
      }
      lastChild[parentIndex] = index;
    }
    cmark_node* child = cmark_node_first_child(current);
    if (child != nullptr && !allInlines && (cmark_node_get_type(child) & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_INLINE &&
        nodes[index].kind != MarkdownNodeKind::heading) {
      bool insideHeading = false;
      for (uint32_t up = parentIndex; up != MarkdownDocument::kNone && !insideHeading; up = nodes[up].parent) {
        insideHeading = nodes[up].kind == MarkdownNodeKind::heading;
      }
      if (!insideHeading) {
        child = nullptr;
      }
    }
    if (child != nullptr) {
      parentIndex = index;
      current = child;
      continue;
    }
    bool finished = false;
    while (true) {
      if (current == root) {
        finished = true;
        break;
      }
      if (cmark_node* sibling = cmark_node_next(current)) {
        current = sibling;
        break;
      }
      current = cmark_node_parent(current);
      parentIndex = nodes[parentIndex].parent;
    }
    if (finished) {
      break;
    }
  }
}

}  // namespace

MarkdownDocument parseMarkdown(std::string_view source, Punctuation punctuation) {
  MarkdownDocument document;
  convertTree(parseTree(source, true, punctuation).get(), document.m_nodes, true);
  ParseArena::reset();
  return document;
}

MarkdownDocument parseMarkdownBlocks(std::string_view source) {
  MarkdownDocument document;
  convertTree(parseTree(source, false).get(), document.m_nodes, false);
  ParseArena::reset();
  return document;
}

std::vector<std::string_view> findMarkerNames(std::string_view text, char sign) {
  std::vector<std::string_view> names;
  std::size_t position = 0;
  while (true) {
    const std::size_t signAt = text.find(sign, position);
    if (signAt == std::string_view::npos) {
      break;
    }
    position = signAt + 1;
    if (const auto before = scalarBefore(text, signAt);
        before && (*before == '_' || *before == '/' || isLetterOrNumber(*before))) {
      continue;
    }
    std::size_t end = signAt + 1;
    while (end < text.size()) {
      std::size_t length = 0;
      if (!isNameScalar(decodeAt(text, end, length))) {
        break;
      }
      end += length;
    }
    if (end == signAt + 1) {
      continue;
    }
    position = end;
    if (isBoundaryAt(text, signAt + 1) && isBoundaryAt(text, end)) {
      names.push_back(text.substr(signAt + 1, end - signAt - 1));
    }
  }
  return names;
}

std::vector<std::string_view> findWikilinkTargets(std::string_view text) {
  std::vector<std::string_view> targets;
  std::size_t position = 0;
  while (true) {
    const std::size_t open = text.find("[[", position);
    if (open == std::string_view::npos) {
      break;
    }
    const std::size_t start = open + 2;
    const std::size_t stop = text.find_first_of("]|#", start);
    if (stop == std::string_view::npos) {
      break;  // no later opening can find a terminator either
    }
    std::size_t close = stop;
    if (text[stop] != ']') {
      close = text.find(']', stop);
      if (close == std::string_view::npos) {
        break;
      }
    }
    const bool matched = stop > start && close + 1 < text.size() && text[close + 1] == ']';
    if (!matched) {
      // Every opening up to `stop - 2` reaches the same terminator and fails the same way.
      position = std::max(open + 1, stop >= 2 ? stop - 1 : open + 1);
      continue;
    }
    position = close + 2;
    if (isBoundaryAt(text, start) && isBoundaryAt(text, stop)) {
      targets.push_back(text.substr(start, stop - start));
    }
  }
  return targets;
}

}  // namespace nimbrook::platform
