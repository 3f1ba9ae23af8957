// SPDX-License-Identifier: MIT
#include "platform/Markdown.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <cmark-gfm/inlines.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <thread>

// The library keeps the characters that end a run of text in one table that
// every parser shares. A parse switches its extensions' characters
// (strikethrough's "~") on when its inline phase begins and off when it ends,
// so two documents finishing at once would see each other's switch and parse
// "~~" differently. Linked from the library's archive, both switches are
// routed here (the linker's --wrap, see cmake/Dependencies.cmake): the
// characters are switched on once, when the extensions are registered, and
// stay on, so parses never touch the table and need not take turns. Every
// parse that can meet "~" attaches strikethrough; the others parse text
// without "~", for which the switch makes no difference.
#ifdef NIMBROOK_CMARK_FIXED_SPECIAL_CHARACTERS
namespace nimbrook::platform {
namespace {
// Written only while the extensions are registered, before any parse.
bool g_settingUpSpecialCharacters = false;
}  // namespace
}  // namespace nimbrook::platform

extern "C" {
// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming,cert-dcl37-c,cert-dcl51-cpp)
void __real_cmark_inlines_add_special_character(unsigned char character, bool emphasis);

void __wrap_cmark_inlines_add_special_character(unsigned char character, bool emphasis) {
  if (nimbrook::platform::g_settingUpSpecialCharacters) {
    __real_cmark_inlines_add_special_character(character, emphasis);
  }
}

void __wrap_cmark_inlines_remove_special_character(unsigned char, bool) {
}
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming,cert-dcl37-c,cert-dcl51-cpp)
}
#endif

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
  static const Extensions kInstance = [] {
    cmark_gfm_core_extensions_ensure_registered();
    Extensions found;
    found.table = cmark_find_syntax_extension("table");
    found.strikethrough = cmark_find_syntax_extension("strikethrough");
    found.tasklist = cmark_find_syntax_extension("tasklist");
#ifdef NIMBROOK_CMARK_FIXED_SPECIAL_CHARACTERS
    // The switch a parse makes when its inline phase begins, made once.
    g_settingUpSpecialCharacters = true;
    cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
    for (cmark_syntax_extension* extension : {found.table, found.strikethrough, found.tasklist}) {
      if (extension != nullptr) {
        cmark_parser_attach_syntax_extension(parser, extension);
      }
    }
    cmark_manage_extensions_special_characters(parser, 1);
    cmark_parser_free(parser);
    g_settingUpSpecialCharacters = false;
#endif
    return found;
  }();
  return kInstance;
}

struct ParserDeleter {
  void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
struct NodeDeleter {
  void operator()(cmark_node* node) const { cmark_node_free(node); }
};

std::string copyText(const char* text) {
  return text == nullptr ? std::string() : std::string(text);
}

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
  node.range = {cmark_node_get_start_line(source), cmark_node_get_start_column(source), cmark_node_get_end_line(source),
                cmark_node_get_end_column(source)};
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
    return (scalar >= '0' && scalar <= '9') || (scalar >= 'a' && scalar <= 'z') || (scalar >= 'A' && scalar <= 'Z');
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
  if (left == U_GCB_CONTROL || left == U_GCB_CR || left == U_GCB_LF || right == U_GCB_CONTROL || right == U_GCB_CR ||
      right == U_GCB_LF) {
    return true;
  }
  if (left == U_GCB_L && (right == U_GCB_L || right == U_GCB_V || right == U_GCB_LV || right == U_GCB_LVT)) {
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

#ifdef NIMBROOK_CMARK_FIXED_SPECIAL_CHARACTERS
constexpr bool kSpecialCharactersFixed = true;
#else
constexpr bool kSpecialCharactersFixed = false;
#endif

// Where the library switches the characters parse by parse, a parse with
// strikethrough holds this lock alone for its inline phase. A parse without
// it switches nothing the library shares, so such parses hold the lock
// together; holding it, they never run while a full parse has the character
// switched on.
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

// Ends the parse: the inline phase, taking turns only where the library's
// table of characters is switched parse by parse.
cmark_node* finishParse(cmark_parser* parser, bool strikethrough) {
  if (kSpecialCharactersFixed) {
    return cmark_parser_finish(parser);
  }
  if (strikethrough) {
    std::unique_lock<std::shared_mutex> lock(g_inlinePhase, std::defer_lock);
    acquire(lock);
    return cmark_parser_finish(parser);
  }
  std::shared_lock<std::shared_mutex> lock(g_inlinePhase, std::defer_lock);
  acquire(lock);
  return cmark_parser_finish(parser);
}

// The memory of one parse on one thread: the library allocates a few
// hundred small blocks per document (nodes, buffers, delimiters), so they are
// cut from chunks kept by the thread. A block freed during the parse (a step
// by step reader drops the blocks it has handed over) goes on a list of its
// size class and is cut again from there; everything else is given back at
// once when the parse is over, so a tree that is dropped whole need not be
// freed node by node. Blocks above the largest class have their own
// allocation, freed as the library frees them or else with the rest.
class ParseArena {
 public:
  ParseArena(const ParseArena&) = delete;
  ParseArena& operator=(const ParseArena&) = delete;
  ~ParseArena() {
    freeOwnBlocks();
    for (Chunk& chunk : m_chunks) {
      std::free(chunk.bytes);
    }
  }

  static cmark_mem* memory() {
    static cmark_mem instance{allocateZeroed, reallocate, release};
    return &instance;
  }

  /// Gives back everything the thread's parses allocated: their trees and
  /// parsers must no longer be used (nor freed). Chunks beyond a bound are
  /// returned to the system.
  static void reset() {
    ParseArena& arena = local();
    arena.freeOwnBlocks();
    std::size_t kept = 0;
    std::size_t keep = 0;
    for (; keep < arena.m_chunks.size() && kept + arena.m_chunks[keep].size <= kKeptBytes; ++keep) {
      kept += arena.m_chunks[keep].size;
    }
    for (std::size_t i = keep; i < arena.m_chunks.size(); ++i) {
      std::free(arena.m_chunks[i].bytes);
    }
    arena.m_chunks.resize(keep);
    arena.m_next = 0;
    arena.m_cursor = nullptr;
    arena.m_end = nullptr;
    std::fill(std::begin(arena.m_free), std::end(arena.m_free), nullptr);
  }

 private:
  ParseArena() = default;

  struct Chunk {
    unsigned char* bytes = nullptr;
    std::size_t size = 0;
  };
  // A block of its own allocation is preceded by these links, before its
  // header: the thread's own blocks form one list.
  struct OwnLinks {
    OwnLinks* previous;
    OwnLinks* next;
  };
  // Each block is preceded by its header, which keeps the blocks aligned
  // for any type: the size asked for and the block's class (its room is
  // kSmallest << class bytes), or kOwn for a block of its own allocation.
  struct Header {
    std::size_t size;
    std::size_t sizeClass;
  };
  static constexpr std::size_t kHeader = alignof(std::max_align_t);
  static_assert(sizeof(Header) <= kHeader);
  static constexpr std::size_t kOwnPrefix = alignof(std::max_align_t);
  static_assert(sizeof(OwnLinks) <= kOwnPrefix);
  static constexpr std::size_t kSmallest = 16;
  static constexpr std::size_t kClasses = 12;  // up to 32 KiB
  static constexpr std::size_t kOwn = kClasses;
  static constexpr std::size_t kChunkBytes = std::size_t{256} << 10;
  static constexpr std::size_t kKeptBytes = std::size_t{1} << 20;

  static ParseArena& local() {
    thread_local ParseArena arena;
    return arena;
  }

  static Header& headerOf(void* block) {
    return *reinterpret_cast<Header*>(static_cast<unsigned char*>(block) - kHeader);
  }
  static OwnLinks* linksOf(void* block) {
    return reinterpret_cast<OwnLinks*>(static_cast<unsigned char*>(block) - kHeader - kOwnPrefix);
  }
  static void* blockAfter(OwnLinks* links) { return reinterpret_cast<unsigned char*>(links) + kOwnPrefix + kHeader; }

  void linkOwn(OwnLinks* links) {
    links->previous = nullptr;
    links->next = m_own;
    if (m_own != nullptr) {
      m_own->previous = links;
    }
    m_own = links;
  }
  void unlinkOwn(OwnLinks* links) {
    if (links->previous != nullptr) {
      links->previous->next = links->next;
    } else {
      m_own = links->next;
    }
    if (links->next != nullptr) {
      links->next->previous = links->previous;
    }
  }
  void freeOwnBlocks() {
    while (m_own != nullptr) {
      OwnLinks* next = m_own->next;
      std::free(m_own);
      m_own = next;
    }
  }
  static std::size_t roomOf(const Header& header) {
    return header.sizeClass == kOwn ? header.size : kSmallest << header.sizeClass;
  }
  // The smallest class with room for `size`, or kOwn.
  static std::size_t classOf(std::size_t size) {
    if (size <= kSmallest) {
      return 0;
    }
    const auto sizeClass = static_cast<std::size_t>(std::bit_width(size - 1)) - std::bit_width(kSmallest - 1);
    return std::min(sizeClass, kOwn);
  }

  void* allocate(std::size_t size) {
    const std::size_t sizeClass = classOf(size);
    if (sizeClass == kOwn) {
      if (size > std::numeric_limits<std::size_t>::max() - kOwnPrefix - kHeader) {
        return nullptr;
      }
      auto* links = static_cast<OwnLinks*>(std::malloc(kOwnPrefix + kHeader + size));
      if (links == nullptr) {
        return nullptr;
      }
      linkOwn(links);
      void* block = blockAfter(links);
      headerOf(block) = Header{size, kOwn};
      return block;
    }
    void* block = m_free[sizeClass];
    if (block != nullptr) {
      std::memcpy(&m_free[sizeClass], block, sizeof(void*));
      headerOf(block) = Header{size, sizeClass};
      return block;
    }
    const std::size_t needed = kHeader + (kSmallest << sizeClass);
    if (static_cast<std::size_t>(m_end - m_cursor) < needed && !takeNextChunk()) {
      return nullptr;
    }
    block = m_cursor + kHeader;
    m_cursor += needed;
    headerOf(block) = Header{size, sizeClass};
    return block;
  }

  // Cuts blocks from the next chunk kept, or from a new one: every chunk
  // holds a block of the largest class.
  bool takeNextChunk() {
    static_assert(kChunkBytes >= kHeader + (kSmallest << (kClasses - 1)));
    if (m_next == m_chunks.size()) {
      auto* bytes = static_cast<unsigned char*>(std::malloc(kChunkBytes));
      if (bytes == nullptr) {
        return false;
      }
      try {
        m_chunks.push_back(Chunk{bytes, kChunkBytes});
      } catch (const std::bad_alloc&) {
        std::free(bytes);
        return false;
      }
    }
    const Chunk& chunk = m_chunks[m_next++];
    m_cursor = chunk.bytes;
    m_end = chunk.bytes + chunk.size;
    return true;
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
      // A text buffer the library grows from nothing must read as empty
      // until it is written: the library's text accessor trusts a
      // terminating zero that only writing puts there.
      void* made = arena.allocate(size);
      if (made != nullptr && size != 0) {
        *static_cast<char*>(made) = '\0';
      }
      return made;
    }
    Header& header = headerOf(block);
    if (size <= roomOf(header) && header.sizeClass != kOwn) {
      header.size = size;
      return block;
    }
    if (header.sizeClass == kOwn && classOf(size) == kOwn) {
      if (size > std::numeric_limits<std::size_t>::max() - kOwnPrefix - kHeader) {
        return nullptr;
      }
      OwnLinks* links = linksOf(block);
      arena.unlinkOwn(links);
      auto* grown = static_cast<OwnLinks*>(std::realloc(links, kOwnPrefix + kHeader + size));
      if (grown == nullptr) {
        arena.linkOwn(links);
        return nullptr;
      }
      arena.linkOwn(grown);
      void* moved = blockAfter(grown);
      headerOf(moved).size = size;
      return moved;
    }
    void* moved = arena.allocate(size);
    if (moved != nullptr) {
      std::memcpy(moved, block, std::min(header.size, size));
      release(block);
    }
    return moved;
  }

  static void release(void* block) {
    if (block == nullptr) {
      return;
    }
    const Header& header = headerOf(block);
    ParseArena& arena = local();
    if (header.sizeClass == kOwn) {
      OwnLinks* links = linksOf(block);
      arena.unlinkOwn(links);
      std::free(links);
      return;
    }
    std::memcpy(block, &arena.m_free[header.sizeClass], sizeof(void*));
    arena.m_free[header.sizeClass] = block;
  }

  std::vector<Chunk> m_chunks;
  // The chunk blocks are cut from has [m_cursor, m_end) free; m_next is the
  // kept chunk to take after it.
  std::size_t m_next = 0;
  unsigned char* m_cursor = nullptr;
  unsigned char* m_end = nullptr;
  void* m_free[kClasses] = {};
  OwnLinks* m_own = nullptr;
};

using Tree = std::unique_ptr<cmark_node, NodeDeleter>;

std::unique_ptr<cmark_parser, ParserDeleter> makeParser(bool strikethrough, Punctuation punctuation) {
  const Extensions& known = extensions();
  std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new_with_mem(
      punctuation == Punctuation::smart ? CMARK_OPT_SMART : CMARK_OPT_DEFAULT, ParseArena::memory()));
  for (cmark_syntax_extension* extension : {known.table, known.strikethrough, known.tasklist}) {
    if (extension != nullptr && (strikethrough || extension != known.strikethrough)) {
      cmark_parser_attach_syntax_extension(parser.get(), extension);
    }
  }
  return parser;
}

Tree parseTree(std::string_view source, bool strikethrough, Punctuation punctuation = Punctuation::smart) {
  const auto parser = makeParser(strikethrough, punctuation);
  cmark_parser_feed(parser.get(), source.data(), source.size());
  return Tree(finishParse(parser.get(), strikethrough));
}

// A whole parse whose parser and tree stay in the thread's arena until the
// scope ends, when the arena takes them back at once (never node by node),
// even when their user throws.
class ArenaParse {
 public:
  ArenaParse(std::string_view source, bool strikethrough, Punctuation punctuation) {
    auto parser = makeParser(strikethrough, punctuation);
    cmark_parser_feed(parser.get(), source.data(), source.size());
    m_root = finishParse(parser.get(), strikethrough);
    (void)parser.release();
  }
  ~ArenaParse() { ParseArena::reset(); }
  ArenaParse(const ArenaParse&) = delete;
  ArenaParse& operator=(const ArenaParse&) = delete;

  cmark_node* root() const { return m_root; }

 private:
  cmark_node* m_root = nullptr;
};

// The tree of `root` in pre-order into `nodes`, as the only child of the
// node at `rootParent` when one is given.
// Without `allInlines`, the inlines of blocks other than headings are left out.
void convertTree(cmark_node* root, std::vector<MarkdownNode>& nodes, bool allInlines,
                 uint32_t rootParent = MarkdownDocument::kNone) {
  const Extensions& known = extensions();
  if (!root) {
    MarkdownNode empty;
    empty.kind = MarkdownNodeKind::document;
    nodes.push_back(std::move(empty));
    return;
  }
  cmark_consolidate_text_nodes(root);

  // Pre-order copy without recursion: the tree may be nested arbitrarily deep.
  const auto base = static_cast<uint32_t>(nodes.size());
  std::vector<uint32_t> lastChild;
  cmark_node* current = root;
  uint32_t parentIndex = rootParent;
  while (true) {
    const auto index = static_cast<uint32_t>(nodes.size());
    nodes.push_back(convertNode(current, known));
    lastChild.push_back(MarkdownDocument::kNone);
    nodes[index].parent = parentIndex;
    if (parentIndex != MarkdownDocument::kNone && parentIndex < base) {
      nodes[parentIndex].firstChild = index;
    } else if (parentIndex != MarkdownDocument::kNone) {
      if (nodes[parentIndex].firstChild == MarkdownDocument::kNone) {
        nodes[parentIndex].firstChild = index;
      } else {
        nodes[lastChild[parentIndex - base]].nextSibling = index;
      }
      lastChild[parentIndex - base] = index;
    }
    cmark_node* child = cmark_node_first_child(current);
    if (child != nullptr && !allInlines &&
        (cmark_node_get_type(child) & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_INLINE &&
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

namespace {

// The library gives a parser's document node out only when the parse ends.
// Every syntax extension is asked, on most lines, whether it opens a block
// inside the innermost open container, and the document node is that
// container's outermost ancestor: this extension opens nothing and only
// notes the node for the reader feeding the thread's parser.
thread_local cmark_node** t_documentSlot = nullptr;

cmark_node* noteDocument(cmark_syntax_extension*, int, cmark_parser*, cmark_node* container, unsigned char*, int) {
  if (t_documentSlot != nullptr && *t_documentSlot == nullptr && container != nullptr) {
    cmark_node* document = container;
    while (cmark_node_parent(document) != nullptr) {
      document = cmark_node_parent(document);
    }
    *t_documentSlot = document;
  }
  return nullptr;
}

cmark_syntax_extension* documentFinder() {
  static cmark_syntax_extension* const kExtension = [] {
    cmark_syntax_extension* made = cmark_syntax_extension_new("nimbrook-document");
    cmark_syntax_extension_set_open_block_func(made, noteDocument);
    return made;
  }();
  return kExtension;
}

MarkdownTopLevelBlock topLevelBlock(cmark_node* node) {
  MarkdownTopLevelBlock block;
  block.kind = kindOf(node);
  block.range = {cmark_node_get_start_line(node), cmark_node_get_start_column(node), cmark_node_get_end_line(node),
                 cmark_node_get_end_column(node)};
  if (block.kind == MarkdownNodeKind::heading) {
    block.level = cmark_node_get_heading_level(node);
  } else if (block.kind == MarkdownNodeKind::htmlBlock) {
    // The parser keeps one line of text per source line, each ending with
    // a line feed.
    const std::string_view text = cmark_node_get_literal(node) == nullptr ? "" : cmark_node_get_literal(node);
    block.textLines = static_cast<int32_t>(std::count(text.begin(), text.end(), '\n')) +
                      (!text.empty() && text.back() != '\n' ? 1 : 0);
  }
  return block;
}

bool holdsTilde(cmark_node* heading) {
  const char* content = cmark_node_get_string_content(heading);
  return content != nullptr && std::strchr(content, '~') != nullptr;
}

// Whether the inlines of a heading with this text are one text node holding
// it: one line without a character that starts an inline (escapes,
// entities, code, emphasis, links and images, inline HTML, strikethrough)
// or that smart punctuation changes (quotes, "--", "..."). Letters, digits,
// spaces, other punctuation and every character outside ASCII stay as
// they are.
bool isPlainInlineText(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
    case '\n':
    case '\r':
    case '\\':
    case '&':
    case '`':
    case '*':
    case '_':
    case '[':
    case ']':
    case '!':
    case '<':
    case '~':
    case '\'':
    case '"':
      return false;
    case '.':
    case '-':
      if (i + 1 < text.size() && text[i + 1] == text[i]) {
        return false;
      }
      break;
    default:
      break;
    }
  }
  return true;
}

}  // namespace

struct MarkdownBlockReader::State {
  std::unique_ptr<cmark_parser, ParserDeleter> parser;
  HeadingVisitor visitHeading;
  // Found on the first line that asks the extensions; until then nothing is
  // handed over before the end.
  cmark_node* document = nullptr;
  // The last block handed over and kept (a heading whose inlines are parsed
  // at the end); the blocks after it have not been handed over.
  cmark_node* lastKept = nullptr;
  uint32_t headings = 0;
  // Whether any fed text holds "~": the headings' inlines need
  // strikethrough only then.
  bool sawTilde = false;
  bool finished = false;
  // A heading handed over with its one text node.
  MarkdownDocument plain;

  // Hands over the finished blocks after the last one handed over: all of
  // them at the end, every one but the last (which may still grow) before.
  void handOver(const Visitor& visit, bool all) {
    if (document == nullptr) {
      return;
    }
    cmark_node* node = lastKept != nullptr ? cmark_node_next(lastKept) : cmark_node_first_child(document);
    while (node != nullptr) {
      cmark_node* next = cmark_node_next(node);
      if (next == nullptr && !all) {
        break;
      }
      const MarkdownTopLevelBlock block = topLevelBlock(node);
      visit(block);
      bool kept = false;
      if (block.kind == MarkdownNodeKind::heading) {
        const uint32_t ordinal = headings++;
        const char* content = cmark_node_get_string_content(node);
        const std::string_view text = content == nullptr ? std::string_view() : std::string_view(content);
        // A setext heading's text keeps the line feed before its underline.
        const std::string_view line = text.ends_with('\n') ? text.substr(0, text.size() - 1) : text;
        if (isPlainInlineText(text)) {
          visitPlainHeading(ordinal, block, text);
        } else if (line.find_first_of("[\r\n") == std::string_view::npos) {
          visitParsedHeading(ordinal, block, line);
        } else {
          // Parsed at the end; the node keeps its ordinal.
          cmark_node_set_user_data(node, reinterpret_cast<void*>(static_cast<uintptr_t>(ordinal)));
          lastKept = node;
          kept = true;
        }
      }
      if (!kept) {
        cmark_node_unlink(node);
        cmark_node_free(node);
      }
      node = next;
    }
  }

  // A heading of one line whose text cannot refer to a link definition (it
  // holds no "[") has the same inlines wherever the definitions are: they
  // are parsed at once, from the text alone as that of a heading of its own
  // (the closing "#" keeps a "#" that ends the text).
  void visitParsedHeading(uint32_t ordinal, const MarkdownTopLevelBlock& block, std::string_view text) {
    std::string source = "# ";
    source += text;
    source += " #\n";
    plain.m_nodes.clear();
    {
      Tree tree = parseTree(source, text.find('~') != std::string_view::npos);
      convertTree(tree.get(), plain.m_nodes, false);
    }
    const uint32_t heading = plain.root().firstChild;
    if (heading != MarkdownDocument::kNone && plain.m_nodes[heading].kind == MarkdownNodeKind::heading) {
      plain.m_nodes[heading].number = block.level;
      plain.m_nodes[heading].range = block.range;
    }
    visitHeading(ordinal, plain);
  }

  void visitPlainHeading(uint32_t ordinal, const MarkdownTopLevelBlock& block, std::string_view text) {
    plain.m_nodes.clear();
    MarkdownNode root;
    root.kind = MarkdownNodeKind::document;
    root.firstChild = 1;
    plain.m_nodes.push_back(std::move(root));
    MarkdownNode heading;
    heading.kind = MarkdownNodeKind::heading;
    heading.number = block.level;
    heading.range = block.range;
    heading.parent = 0;
    plain.m_nodes.push_back(std::move(heading));
    if (!text.empty()) {
      MarkdownNode run;
      run.kind = MarkdownNodeKind::text;
      run.literal = std::string(text);
      run.parent = 1;
      plain.m_nodes[1].firstChild = 2;
      plain.m_nodes.push_back(std::move(run));
    }
    visitHeading(ordinal, plain);
  }
};

MarkdownBlockReader::MarkdownBlockReader(HeadingVisitor visitHeading) : m_state(std::make_unique<State>()) {
  m_state->visitHeading = std::move(visitHeading);
  const Extensions& known = extensions();
  m_state->parser.reset(cmark_parser_new_with_mem(CMARK_OPT_SMART, ParseArena::memory()));
  // Strikethrough only changes inlines; it is attached at the end when a
  // heading may need it (see `parseMarkdownBlocks`).
  for (cmark_syntax_extension* extension : {known.table, known.tasklist}) {
    if (extension != nullptr) {
      cmark_parser_attach_syntax_extension(m_state->parser.get(), extension);
    }
  }
  cmark_parser_attach_syntax_extension(m_state->parser.get(), documentFinder());
}

MarkdownBlockReader::~MarkdownBlockReader() {
  if (!m_state->finished) {
    m_state->parser.reset();
    ParseArena::reset();
  }
}

void MarkdownBlockReader::feed(std::string_view lines, const Visitor& visit) {
  State& state = *m_state;
  state.sawTilde = state.sawTilde || lines.find('~') != std::string_view::npos;
  t_documentSlot = &state.document;
  cmark_parser_feed(state.parser.get(), lines.data(), lines.size());
  t_documentSlot = nullptr;
  state.handOver(visit, false);
}

int32_t MarkdownBlockReader::openBlockLine() const {
  if (m_state->document == nullptr) {
    return 0;
  }
  cmark_node* last = cmark_node_last_child(m_state->document);
  return last == nullptr ? 0 : cmark_node_get_start_line(last);
}

void MarkdownBlockReader::finish(const Visitor& visit) {
  State& state = *m_state;
  bool struck = state.sawTilde;
  if (struck && state.document != nullptr) {
    struck = false;
    for (cmark_node* node = cmark_node_first_child(state.document); node != nullptr && !struck;
         node = cmark_node_next(node)) {
      struck = cmark_node_get_type(node) == CMARK_NODE_HEADING && holdsTilde(node);
    }
  }
  const Extensions& known = extensions();
  if (struck && known.strikethrough != nullptr) {
    cmark_parser_attach_syntax_extension(state.parser.get(), known.strikethrough);
  }
  Tree tree(finishParse(state.parser.get(), struck));
  state.document = tree.get();
  state.handOver(visit, true);
  // One heading at a time, each dropped once handed over.
  MarkdownDocument heading;
  while (cmark_node* node = cmark_node_first_child(tree.get())) {
    heading.m_nodes.clear();
    MarkdownNode root;
    root.kind = MarkdownNodeKind::document;
    heading.m_nodes.push_back(std::move(root));
    convertTree(node, heading.m_nodes, false, 0);
    const auto ordinal = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(cmark_node_get_user_data(node)));
    cmark_node_unlink(node);
    cmark_node_free(node);
    state.visitHeading(ordinal, heading);
  }
  tree.reset();
  state.parser.reset();
  state.finished = true;
  ParseArena::reset();
}

MarkdownDocument parseMarkdown(std::string_view source, Punctuation punctuation) {
  MarkdownDocument document;
  const ArenaParse parse(source, true, punctuation);
  convertTree(parse.root(), document.m_nodes, true);
  return document;
}

MarkdownDocument parseMarkdownBlocks(std::string_view source) {
  MarkdownDocument document;
  const ArenaParse parse(source, false, Punctuation::smart);
  convertTree(parse.root(), document.m_nodes, false);
  return document;
}

void visitMarkdownText(std::string_view source, Punctuation punctuation, const MarkdownTextVisitor& visit) {
  const ArenaParse parse(source, true, punctuation);
  cmark_node* const root = parse.root();
  std::string merged;
  // Pre-order without recursion, as `convertTree` copies the tree.
  cmark_node* node = root;
  while (node != nullptr) {
    const cmark_node_type type = cmark_node_get_type(node);
    bool descend = true;
    if (type == CMARK_NODE_TEXT) {
      descend = false;
      const char* literal = cmark_node_get_literal(node);
      cmark_node* next = cmark_node_next(node);
      if (next == nullptr || cmark_node_get_type(next) != CMARK_NODE_TEXT) {
        visit(MarkdownTextKind::text, literal == nullptr ? std::string_view() : std::string_view(literal));
      } else {
        // The parser merges adjacent text already; what it left apart is
        // merged here as `parseMarkdown` merges it.
        merged.assign(literal == nullptr ? "" : literal);
        for (; next != nullptr && cmark_node_get_type(next) == CMARK_NODE_TEXT; next = cmark_node_next(next)) {
          const char* more = cmark_node_get_literal(next);
          merged += more == nullptr ? "" : more;
          node = next;
        }
        visit(MarkdownTextKind::text, merged);
      }
    } else if (type == CMARK_NODE_CODE || type == CMARK_NODE_CODE_BLOCK) {
      descend = false;
    } else if (type == CMARK_NODE_LINK) {
      const char* url = cmark_node_get_url(node);
      visit(MarkdownTextKind::linkDestination, url == nullptr ? std::string_view() : std::string_view(url));
    }
    cmark_node* const child = descend ? cmark_node_first_child(node) : nullptr;
    if (child != nullptr) {
      node = child;
      continue;
    }
    while (node != root && cmark_node_next(node) == nullptr) {
      node = cmark_node_parent(node);
    }
    node = node == root ? nullptr : cmark_node_next(node);
  }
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
    std::size_t stop = start;
    while (stop < text.size() && text[stop] != ']' && text[stop] != '|' && text[stop] != '#') {
      ++stop;
    }
    if (stop == text.size()) {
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
