// SPDX-License-Identifier: MIT
#include "context/ReadEngine.hpp"

#include "context/Cursor.hpp"
#include "metadata/MarkdownFrontmatterParser.hpp"
#include "platform/Digest.hpp"
#include "platform/Unicode.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nimbrook::context {

namespace {

using Case = ValidationCase;

// Every validation failure here leaves as a ValidationError with its case.
[[noreturn]] void fail(Case validationCase, const char* message) {
  throw ValidationError(validationCase, message);
}

// A copy of the hashing state is kept after each 1 MiB, so a prefix digest resumes from the
// nearest checkpoint instead of rehashing from byte 0.
constexpr std::size_t kCheckpointBytes = 1 << 20;
// Decoding the parse cache costs about a quarter of what parsing the same
// number of Markdown bytes costs, measured on the bench workspace.
constexpr int64_t kCacheBytesPerParsedByte = 4;

// Continuation bytes are 10xxxxxx; every other byte begins a scalar.
bool isContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

/// Byte length of the first `scalars` scalars of the valid UTF-8 `text`.
std::size_t bytesOfScalars(std::string_view text, int64_t scalars) {
  // Steps past one lead byte, then past its continuation bytes. It stops at the end of the text if
  // there are fewer scalars, so "aéb" with 2 scalars gives 3 bytes, and with 9 gives 4.
  std::size_t at = 0;
  for (int64_t counted = 0; counted < scalars && at < text.size(); ++counted) {
    ++at;
    while (at < text.size() && isContinuationByte(text[at])) {
      ++at;
    }
  }
  return at;
}

/// Where in a 64-byte block the line feeds, the carriage returns and the
/// UTF-8 continuation bytes (10xxxxxx) lie, one bit per byte, lowest byte
/// first.
struct BlockMasks {
  uint64_t lineFeeds = 0;
  uint64_t carriageReturns = 0;
  uint64_t continuation = 0;
};

// Always reads 64 bytes from block, so callers must supply a full block; forEachBlock pads the
// last one.
BlockMasks blockMasks(const char* block) {
  BlockMasks masks;
#if defined(__SSE2__)
  const __m128i feed = _mm_set1_epi8('\n');
  const __m128i carriage = _mm_set1_epi8('\r');
  // As signed bytes, 0x80 to 0xBF are exactly the values below 0xC0 (-64).
  const __m128i leadStart = _mm_set1_epi8(static_cast<char>(0xC0));
  const auto bitsOf = [](__m128i matches, int part) {
    // Each 16-byte part gives a 16-bit movemask, placed at bit 16 * part, so byte i of the block
    // maps to bit i.
    return static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(matches))) << (16 * part);
  };
  __m128i highBits = _mm_setzero_si128();
  __m128i anyCarriage = _mm_setzero_si128();
  for (int part = 0; part < 4; ++part) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
    masks.lineFeeds |= bitsOf(_mm_cmpeq_epi8(bytes, feed), part);
    anyCarriage = _mm_or_si128(anyCarriage, _mm_cmpeq_epi8(bytes, carriage));
    // ORing every byte leaves the sign bit set in some lane exactly when a byte is 0x80 or above,
    // which is the only case that can hold continuation bytes.
    highBits = _mm_or_si128(highBits, bytes);
  }
  // Most blocks of most texts hold no CR and no byte beyond ASCII: those
  // masks are only made for the blocks that need them.
  if (_mm_movemask_epi8(anyCarriage) != 0) {
    for (int part = 0; part < 4; ++part) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
      masks.carriageReturns |= bitsOf(_mm_cmpeq_epi8(bytes, carriage), part);
    }
  }
  if (_mm_movemask_epi8(highBits) != 0) {
    for (int part = 0; part < 4; ++part) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
      masks.continuation |= bitsOf(_mm_cmplt_epi8(bytes, leadStart), part);
    }
  }
#else
  // The portable path builds the same three masks one byte at a time.
  for (int index = 0; index < 64; ++index) {
    const char c = block[index];
    masks.lineFeeds |= static_cast<uint64_t>(c == '\n') << index;
    masks.carriageReturns |= static_cast<uint64_t>(c == '\r') << index;
    masks.continuation |= static_cast<uint64_t>(isContinuationByte(c)) << index;
  }
#endif
  return masks;
}

/// The set bits of `bits`. Without a population-count instruction in the
/// target's baseline, std::popcount becomes a library call per use.
int countBits(uint64_t bits) {
  // Counts in parallel: bits per pair, then per nibble, then per byte. The multiply then sums the
  // eight byte counts into the top byte, so 0xFF gives 8 and ~0 gives 64.
  bits -= (bits >> 1) & 0x5555555555555555ULL;
  bits = (bits & 0x3333333333333333ULL) + ((bits >> 2) & 0x3333333333333333ULL);
  bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<int>((bits * 0x0101010101010101ULL) >> 56);
}

/// Calls `visit(offset, masks)` for each 64-byte block of `data` in order;
/// the last, shorter block is padded with zero bytes, which are neither.
/// Inlined with its visitor, which keeps the visitor's state in registers
/// across the blocks.
template <typename Visit>
[[gnu::flatten]] void forEachBlock(const char* data, std::size_t size, Visit&& visit) {
  std::size_t block = 0;
  for (; block + 64 <= size; block += 64) {
    visit(block, blockMasks(data + block));
  }
  if (block < size) {
    // Zero bytes add no line-feed, carriage-return or continuation bits, so padding adds no line
    // starts and no scalars.
    char tail[64] = {};
    std::memcpy(tail, data + block, size - block);
    visit(block, blockMasks(tail));
  }
}

// Hashes a copy, so the shared hasher's state stays reusable for other cuts from the same start.
std::string finishCopy(const platform::Sha256Hasher& hasher, std::string_view more) {
  platform::Sha256Hasher copy = hasher.copy();
  copy.update(more);
  return copy.finishHex();
}

CursorPayload textPayload(const std::string& rootPath, const std::string& path, const std::string& revision,
                          const std::string& identity, int64_t lines, int64_t offset, int64_t startLine,
                          int64_t startColumn, std::string prefixDigest) {
  CursorPayload payload;
  payload.family = CursorFamily::text;
  // The root is stored as a digest of its path, and the binding ties the cursor to the requested
  // line count.
  payload.rootHash = CursorCodec::digest(rootPath);
  payload.path = path;
  payload.revision = revision;
  payload.fileIdentity = identity;
  payload.binding = CursorCodec::textBinding(lines);
  payload.offset = offset;
  payload.lines = lines;
  payload.startLine = startLine;
  payload.startColumn = startColumn;
  payload.prefixDigest = std::move(prefixDigest);
  return payload;
}

/// Puts `page` into `snapshot`, with the cursor of the page after it.
void applyPage(ReadSnapshot& snapshot, Page page) {
  // Cleared first, so a page that reaches the end of the file leaves no cursor from an earlier
  // page.
  snapshot.nextTextCursor.reset();
  if (page.progress.nextScalarOffset) {
    const SourceText& text = *snapshot.sourceText;
    // pageStartHasher already covers the bytes before the page start. Continuing it through the
    // page gives the digest of every byte from 0 to the next offset, which read later checks
    // against the same prefix.
    const std::size_t startByte = text.byteOffset(snapshot.textStartScalarOffset);
    const std::size_t nextByte = text.byteOffset(*page.progress.nextScalarOffset);
    snapshot.nextTextCursor = CursorCodec::encode(textPayload(
        snapshot.canonicalRootPath, snapshot.source.path, snapshot.source.revision.value_or(""),
        snapshot.source.fileIdentity.value_or(""), snapshot.cursorLines, *page.progress.nextScalarOffset,
        snapshot.cursorStartLine, snapshot.cursorStartColumn,
        finishCopy(*snapshot.pageStartHasher, std::string_view(text.bytes()).substr(startByte, nextByte - startByte))));
  }
  snapshot.excerpt = std::move(page.excerpt);
  snapshot.progress = page.progress;
}

}  // namespace

// ---------------------------------------------------------------------------
// Source text and excerpt windows

SourceText::SourceText(std::string bytes) : m_bytes(std::move(bytes)) {
  // Line starts are stored as uint32_t, so every byte offset must fit in 32 bits.
  if (m_bytes.size() > std::numeric_limits<uint32_t>::max()) {
    throw std::length_error("a source text must be smaller than 4 GiB");
  }
  // One pass over 64-byte blocks, each turned into bit masks of its line
  // feeds, carriage returns and UTF-8 continuation bytes. A line starts after
  // an LF, and after a CR not followed by an LF; a byte's scalar offset is
  // its byte offset less the continuation bytes before it. So no line is
  // decoded and a page of a large file pays little for the lines it does not
  // quote.
  const char* const data = m_bytes.data();
  const std::size_t size = m_bytes.size();
  // An empty text has zero lines and no start arrays; line and coordinate depend on m_lineCount
  // being 0.
  if (size == 0) {
    return;
  }
  // Filled through a raw pointer a few entries ahead of the count: most
  // blocks start at most two lines, and those are written without a branch
  // on how many. Left uninitialised, so the part a guess too large leaves
  // over is never touched.
  constexpr std::size_t kAhead = 2;
  // Guesses one line start per 48 bytes plus slack; the array doubles below when the guess runs
  // short.
  std::size_t capacity = size / 48 + 64 + kAhead;
  auto starts = std::make_unique_for_overwrite<uint32_t[]>(capacity);
  // The first line always starts at byte 0 of a non-empty text.
  starts[0] = 0;
  std::size_t count = 1;
  int64_t continuationBefore = 0;  // continuation bytes before the block
  uint64_t afterFeed = 0;          // whether the byte before the block is an LF
  uint64_t afterCarriage = 0;      // or a CR
  forEachBlock(data, size, [&](std::size_t block, const BlockMasks& masks) {
    // A start is the byte after an LF, or after a CR whose next byte is not an LF. The masks are
    // shifted by one, and bit 63 carries into the next block as bit 0. For "a\r\nb", the CR start
    // at 2 is masked by the LF at 2, leaving one start at 3.
    uint64_t bits =
        ((masks.lineFeeds << 1) | afterFeed) | (((masks.carriageReturns << 1) | afterCarriage) & ~masks.lineFeeds);
    afterFeed = masks.lineFeeds >> 63;
    afterCarriage = masks.carriageReturns >> 63;
    // One block can add 64 starts plus the speculative writes below, so the array grows before
    // fewer than 64 + kAhead slots remain.
    if (capacity - count < 64 + kAhead) [[unlikely]] {
      auto larger = std::make_unique_for_overwrite<uint32_t[]>(capacity * 2);
      std::memcpy(larger.get(), starts.get(), count * sizeof(uint32_t));
      starts = std::move(larger);
      capacity *= 2;
    }
    const auto first = static_cast<uint32_t>(block);
    uint32_t* const out = starts.get() + count;
    // With no continuation byte yet, scalar offsets equal byte offsets, and only byte starts are
    // recorded.
    if (continuationBefore == 0 && masks.continuation == 0) [[likely]] {
      // Counted as written: cheaper than counting the bits without a
      // population-count instruction.
      std::size_t added = static_cast<std::size_t>(bits != 0);
      // out[0] and out[1] are written even when bits is 0, where countr_zero gives 64. Such values
      // land past count, which only the set bits advance, and kAhead keeps the writes inside the
      // array.
      out[0] = first + static_cast<uint32_t>(std::countr_zero(bits));
      bits &= bits - 1;
      added += static_cast<std::size_t>(bits != 0);
      out[1] = first + static_cast<uint32_t>(std::countr_zero(bits));
      bits &= bits - 1;
      // Any starts beyond the first two in this block.
      for (; bits != 0; bits &= bits - 1) {
        out[added++] = first + static_cast<uint32_t>(std::countr_zero(bits));
      }
      count += added;
    } else {
      // A start's scalar offset differs from its byte offset once a
      // continuation byte came before it. Scalar starts are kept from the
      // first line where they differ; the lines before start at equal ones.
      for (; bits != 0; bits &= bits - 1) {
        const int bit = std::countr_zero(bits);
        // The continuation bytes before this start are those of earlier blocks plus those below
        // its bit in this block; its scalar offset is its byte offset less this number.
        const int64_t before = continuationBefore + countBits(masks.continuation & ((uint64_t{1} << bit) - 1));
        // Copies the byte starts when the first differing start appears; every start before it has
        // equal scalar and byte offsets.
        if (before > 0 && m_scalarStarts.empty()) {
          m_scalarStarts.assign(starts.get(), starts.get() + count);
        }
        const uint32_t byte = first + static_cast<uint32_t>(bit);
        if (!m_scalarStarts.empty()) {
          m_scalarStarts.push_back(byte - static_cast<uint32_t>(before));
        }
        // Byte starts are always kept; scalar starts only once they differ.
        starts[count++] = byte;
      }
    }
    if (masks.continuation != 0) {
      continuationBefore += countBits(masks.continuation);
    }
  });
  // A break at the very end starts no line.
  if (starts[count - 1] == size) {
    --count;
    if (!m_scalarStarts.empty()) {
      m_scalarStarts.pop_back();
    }
  }
  m_byteStarts = std::move(starts);
  m_lineCount = count;
  // Each scalar has exactly one non-continuation byte, so the scalar count is the byte count less
  // the continuation bytes.
  m_scalarCount = static_cast<int64_t>(size) - continuationBefore;
}

SourceText::Line SourceText::line(std::size_t index) const {
  const std::span<const uint32_t> starts = scalarStarts();
  const bool last = index + 1 == m_lineCount;
  const std::size_t byteStart = m_byteStarts[index];
  // The last line runs to the end of the bytes; any other line ends where the next one starts.
  const std::size_t byteEnd = last ? m_bytes.size() : m_byteStarts[index + 1];
  // Only the last line can end without a break; a CR LF pair is never split
  // between two lines.
  int64_t breakLength = 0;
  if (byteEnd > byteStart) {
    const char final = m_bytes[byteEnd - 1];
    if (final == '\n') {
      // For "ab\r\n", the line spans scalars 0 to 4 with a break of 2, so its content ends at 2.
      breakLength = byteEnd - 1 > byteStart && m_bytes[byteEnd - 2] == '\r' ? 2 : 1;
    } else if (final == '\r') {
      breakLength = 1;
    }
  }
  const int64_t end = last ? m_scalarCount : static_cast<int64_t>(starts[index + 1]);
  // The content end excludes the break; the end includes it and equals the next line's start.
  return Line{static_cast<int64_t>(starts[index]), end - breakLength, end, byteStart};
}

std::size_t SourceText::lineOf(int64_t offset) const {
  const std::span<const uint32_t> starts = scalarStarts();
  const auto after = std::upper_bound(starts.begin(), starts.end(), offset, [](int64_t value, uint32_t start) {
    return value < static_cast<int64_t>(start);
  });
  return after == starts.begin() ? 0 : static_cast<std::size_t>(after - starts.begin()) - 1;
}

std::size_t SourceText::byteOffset(int64_t offset) const {
  if (offset <= 0) {
    return 0;
  }
  if (offset >= m_scalarCount) {
    return m_bytes.size();
  }
  // When the scalar count equals the byte count, every byte is one scalar, so no line lookup is
  // needed.
  if (m_scalarCount == static_cast<int64_t>(m_bytes.size())) {
    return static_cast<std::size_t>(offset);  // all ASCII: one byte per scalar
  }
  // Otherwise it finds the line and walks scalars from that line's byte start only, so the walk is
  // bounded by one line.
  const std::size_t index = lineOf(offset);
  const std::size_t byteStart = m_byteStarts[index];
  return byteStart + bytesOfScalars(std::string_view(m_bytes).substr(byteStart),
                                    offset - static_cast<int64_t>(scalarStarts()[index]));
}

Coordinate SourceText::coordinate(int64_t offset) const {
  if (m_lineCount == 0) {
    return Coordinate::make(1, m_scalarCount);
  }
  const std::size_t count = m_lineCount;
  // Offsets past the end clamp to the content end of the last line.
  if (offset > m_scalarCount) {
    const Line last = line(count - 1);
    return Coordinate::make(static_cast<int64_t>(count), last.contentEnd - last.start);
  }
  // The first line whose end is at or after `offset`: the line before the
  // first that starts there or later (an end is the next line's start).
  const std::span<const uint32_t> starts = scalarStarts();
  const auto from = std::lower_bound(starts.begin(), starts.end(), offset,
                                     [](uint32_t start, int64_t value) { return static_cast<int64_t>(start) < value; });
  // An offset equal to a line's start resolves through the line before it, whose end is that
  // start; the checks below then move it to the next line.
  const std::size_t index = from == starts.begin() ? 0 : static_cast<std::size_t>(from - starts.begin()) - 1;
  const Line found = line(index);
  const int64_t number = static_cast<int64_t>(index) + 1;
  // Coordinates are 1-based lines and 0-based scalar columns from the line's start.
  if (offset < found.contentEnd) {
    return Coordinate::make(number, offset - found.start);
  }
  if (offset == found.end && found.contentEnd < found.end) {
    return Coordinate::make(number + 1, 0);
  }
  return Coordinate::make(number, found.contentEnd - found.start);
}

// A negative startScalarOffset selects the start by line and column; a non-negative one is a
// cursor's offset.
Page makeExcerpt(const SourceText& text, int64_t startLine, int64_t startColumn, int64_t startScalarOffset,
                 int64_t requestedLines, int64_t maxChars) {
  const int64_t n = text.scalarCount();
  Page page;
  if (n == 0) {
    if (startLine != 1 || startColumn != 0) {
      fail(Case::invalidRange, "empty files only support the default empty range");
    }
    page.excerpt = Excerpt{"", std::nullopt, std::nullopt, true, true, true};
    page.progress = {std::nullopt, std::nullopt, true, true, true, StopReason::endOfFile};
    return page;
  }
  const std::size_t lineCount = text.lineCount();
  if (startLine > static_cast<int64_t>(lineCount)) {
    fail(Case::invalidRange, "start_line is beyond the source line count");
  }
  int64_t offset = 0;
  if (startScalarOffset < 0) {
    const SourceText::Line line = text.line(static_cast<std::size_t>(startLine - 1));
    // The column may equal the line's content length, which is the end of the line, but not exceed
    // it.
    if (startColumn > line.contentEnd - line.start) {
      fail(Case::invalidRange, "start_column is beyond the Unicode-scalar length of the selected line");
    }
    offset = line.start + startColumn;
  } else {
    offset = startScalarOffset;
    if (offset > n) {
      fail(Case::invalidCursor, "text offset exceeds the source length");
    }
  }
  // A start at the very end gives empty text, with both coordinates at the end and no next cursor.
  if (offset == n) {
    const Coordinate end = text.coordinate(n);
    page.excerpt = Excerpt{"", end, end, true, false, true};
    page.progress = {std::nullopt, std::nullopt, true, true, true, StopReason::endOfFile};
    return page;
  }
  if (offset < 0) {
    fail(Case::invalidCursor, "text offset does not identify a source line");
  }
  const std::size_t first = text.lineOf(offset);
  // The last line quoted is requestedLines lines on from the first, clamped to the file. A start
  // on line index 4 with 3 requested lines in a 10-line file ends on index 6.
  const std::size_t last = std::min(first + static_cast<std::size_t>(requestedLines), lineCount) - 1;
  // Available text runs through the last line's break.
  const int64_t available = text.line(last).end - offset;
  const int64_t take = std::min(maxChars, available);
  const int64_t endOffset = offset + take;
  const std::size_t startByte = text.byteOffset(offset);
  // The end byte is found by walking take scalars from the start byte.
  const std::size_t endByte = startByte + bytesOfScalars(std::string_view(text.bytes()).substr(startByte), take);
  const bool reachedEOF = endOffset == n;
  page.excerpt.text = text.bytes().substr(startByte, endByte - startByte);
  page.excerpt.start = text.coordinate(offset);
  page.excerpt.endExclusive = text.coordinate(endOffset);
  page.excerpt.reachedEOF = reachedEOF;
  // Text counts as complete only when the page starts at offset 0 and reaches the end of the file.
  page.excerpt.textComplete = offset == 0 && reachedEOF;
  page.excerpt.requestedRangeComplete = take == available;
  page.progress.requestedRangeComplete = take == available;
  page.progress.reachedEOF = reachedEOF;
  // Because offset is below n, available is positive, so take is 0 only for a budget of 0 or less;
  // such a page makes no progress unless it is at the end.
  page.progress.madeProgress = take > 0 || reachedEOF;
  if (reachedEOF) {
    page.progress.stopReason = StopReason::endOfFile;
  } else {
    page.progress.nextScalarOffset = endOffset;
    page.progress.nextCoordinate = page.excerpt.endExclusive;
    // Stopped by the budget when maxChars cut the range short, and by the requested range
    // otherwise.
    page.progress.stopReason = take < available ? StopReason::outputBudget : StopReason::requestedRange;
  }
  return page;
}

std::string formatContextTimestamp(platform::Date date) {
  const double unixSeconds = date.unixSeconds();
  const double whole = std::floor(unixSeconds);
  // Milliseconds are truncated rather than rounded, and the clamp keeps floating-point error
  // within 0 to 999.
  int milliseconds = static_cast<int>((unixSeconds - whole) * 1000.0);
  milliseconds = std::clamp(milliseconds, 0, 999);
  std::string text = platform::formatISO8601(date);
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03d", milliseconds);
  // The fraction goes before the last character of the formatted text, so ".123" lands between the
  // seconds and that final character.
  text.insert(text.size() - 1, fraction);
  return text;
}

// ---------------------------------------------------------------------------
// Snapshot

ReadSnapshot ReadSnapshot::withMaxChars(int64_t maxChars) const {
  // A page can only be cut again when it kept its source text and its start hasher.
  if (!sourceText || !pageStartHasher) {
    fail(Case::invalidResult, "a read page is required to cut it again");
  }
  // Copies the snapshot and replaces only the page, so the source and other fields carry over.
  ReadSnapshot cut = *this;
  // The page starts where this one did (a cursor's offset or the requested
  // line and column); the line and column only matter for an empty text.
  applyPage(cut, makeExcerpt(*sourceText, 1, 0, textStartScalarOffset, cursorLines, maxChars));
  return cut;
}

ReadSnapshot ReadSnapshot::limitingExcerpt(int64_t scalarCount) const {
  // Fitting counts in scalars of the current excerpt; it can only shorten the excerpt, never
  // lengthen it.
  const int64_t count = static_cast<int64_t>(platform::scalarCount(excerpt.text));
  if (scalarCount < 0 || scalarCount > count) {
    fail(Case::invalidResult, "fitted text scalar count exceeds the read excerpt");
  }
  if (scalarCount == count) {
    // Asking for the whole excerpt returns the snapshot unchanged, with its own next cursor.
    return *this;
  }
  if (!excerpt.start || !sourceText || !pageStartHasher) {
    fail(Case::invalidResult, "a non-empty excerpt is required to fit text");
  }
  // The new page end as a scalar offset into the whole source.
  const int64_t newEnd = textStartScalarOffset + scalarCount;
  if (newEnd > sourceText->scalarCount()) {
    fail(Case::invalidResult, "fitted text offset exceeds the source");
  }
  const Coordinate end = sourceText->coordinate(newEnd);
  const std::size_t startByte = sourceText->byteOffset(textStartScalarOffset);
  // The excerpt begins at startByte of the source, so its first cutBytes bytes are the same bytes
  // as the source slice hashed below.
  const std::size_t cutBytes = bytesOfScalars(excerpt.text, scalarCount);
  const std::string prefix =
      finishCopy(*pageStartHasher, std::string_view(sourceText->bytes()).substr(startByte, cutBytes));
  ReadSnapshot cut = *this;
  cut.nextTextCursor = CursorCodec::encode(textPayload(canonicalRootPath, source.path, source.revision.value_or(""),
                                                       source.fileIdentity.value_or(""), cursorLines, newEnd,
                                                       cursorStartLine, cursorStartColumn, prefix));
  cut.excerpt = Excerpt{excerpt.text.substr(0, cutBytes), excerpt.start, end, false, false, false};
  // A cut to 0 scalars reports no progress, so resultBuilder leaves its progress out and relies on
  // its text continuation.
  cut.progress = {newEnd, end, false, false, scalarCount > 0, StopReason::outputBudget};
  return cut;
}

// ---------------------------------------------------------------------------
// Engine

ReadEngine::ReadEngine(std::shared_ptr<ConfinedReader> paths, metadata::ParseCache cache)
    : m_paths(std::move(paths)), m_parser(m_paths->canonicalRootPath()), m_cache(std::move(cache)) {
}

void ReadEngine::useStoredRecords(metadata::ParseCache::Loaded stored) {
  // Stored records supplied directly; they are consulted after the fresh records in cachedParse.
  m_stored = std::move(stored);
}

void ReadEngine::useStoredRecordsWhenWorthIt(std::function<std::optional<metadata::ParseCache::Loaded>()> load,
                                             int64_t fileBytes) {
  m_load = std::move(load);
  // Loading the stored cache is deferred until fresh parsing has covered a quarter of fileBytes.
  // For 8 MiB, that is 2 MiB of Markdown.
  m_loadWorthBytes = fileBytes / kCacheBytesPerParsedByte;
}

int64_t ReadEngine::freshParseAllowance() const {
  // With no loader the allowance is 0, so parse calls readStoredRecords, which returns at once.
  return m_load ? std::max<int64_t>(0, m_loadWorthBytes - m_freshParseBytes) : 0;
}

void ReadEngine::readStoredRecords() {
  if (!m_load) {
    return;
  }
  std::optional<metadata::ParseCache::Loaded> loaded = m_load();
  // The loader is cleared so the cache is loaded at most once.
  m_load = nullptr;
  // A cache written for another root is no cache: the save replaces it.
  if (loaded && loaded->workspaceRoot == m_cache.workspaceRoot) {
    m_stored = std::move(loaded);
  }
}

// Stored records come first in their stored order, then the fresh ones, which take precedence over
// stored records under the same key.
void ReadEngine::saveCache(const std::string& path) const {
  std::vector<std::pair<std::string_view, const metadata::ParseCache::Record*>> ordered;
  if (m_stored) {
    ordered.reserve(m_stored->records.size() + m_cache.records.size());
    for (std::size_t position = 0; position < m_stored->records.size(); ++position) {
      const auto& [key, record] = m_stored->records[position];
      // A repeated key counts once, with its later record, as on reading.
      if (m_stored->positions.find(key) == position && !m_cache.records.contains(std::string(key))) {
        ordered.emplace_back(key, &record);
      }
    }
  }
  for (const auto& [key, record] : m_cache.records) {
    ordered.emplace_back(key, &record);
  }
  // The snapshot's records go back as they were read, so what their links
  // were resolved against still holds.
  metadata::ParseCache::save(m_cache.workspaceRoot, ordered, path,
                             m_stored ? std::string_view(m_stored->linkTree) : std::string_view(m_cache.linkTree));
}

// Looks in the fresh records first, then in the stored ones, by the context key of the canonical
// path.
const metadata::ParseCache::Record* ReadEngine::cachedParse(const ConfinedReader::OpenedFile& file,
                                                            const std::string& digest) const {
  const std::string key = metadata::ParseCache::contextKey(file.canonicalPath());
  const metadata::ParseCache::Record* found = nullptr;
  if (const auto cached = m_cache.records.find(key); cached != m_cache.records.end()) {
    found = &cached->second;
  } else if (m_stored) {
    if (const auto position = m_stored->positions.find(key)) {
      found = &m_stored->records[*position].second;
    }
  }
  if (found == nullptr) {
    return nullptr;
  }
  const metadata::ParseCache::Record& record = *found;
  // The file must show the stamp the record was made from, as for every
  // cache, and hold the bytes it was made from.
  if (m_cache.parserVersion == "053-v1" && record.stamp && *record.stamp == file.stamp() && record.contentDigest &&
      record.includesRemoteLinks.value_or(false) && record.contextOnly.value_or(false) &&
      *record.contentDigest == digest) {
    return &record;
  }
  return nullptr;
}

// Splits off the frontmatter and parses it. Inline metadata comes from the body only, with
// workspace links left unresolved.
metadata::ParseCache::Record ReadEngine::freshParse(const ConfinedReader::OpenedFile& file, const std::string& bytes,
                                                    const std::string& digest, bool includeRemoteLinks) const {
  metadata::ParseCache::Record record;
  metadata::MetadataIndexEntry& entry = record.entry;
  entry.path = file.canonicalPath();
  entry.modifiedAt = file.modifiedAt();
  entry.contentHash = digest;
  const auto split = metadata::MarkdownFrontmatterParser::split(bytes);
  entry.frontmatter = metadata::MarkdownFrontmatterParser::parse(split.frontmatter);
  metadata::InlineMetadata found = m_parser.extractInlineMetadata(
      split.body, entry.path, includeRemoteLinks ? metadata::RemoteLinks::included : metadata::RemoteLinks::excluded,
      metadata::WorkspaceLinks::unresolved);
  entry.tags = std::move(found.tags);
  entry.mentions = std::move(found.mentions);
  record.typedLinks = std::move(found.typedLinks);
  record.fileSize = static_cast<int64_t>(bytes.size());
  record.modifiedAt = file.modifiedAt();
  // The bytes were read proven against this stamp (see `OpenedFile::read`).
  record.stamp = file.stamp();
  record.contentDigest = digest;
  record.includesRemoteLinks = includeRemoteLinks;
  // Marks the record as made for context, which cachedParse requires before reusing it.
  record.contextOnly = true;
  return record;
}

void ReadEngine::remember(const std::string& relativePath, const std::string& canonicalPath,
                          metadata::ParseCache::Record record) {
  ++m_parseCount;
  // Fresh parse bytes count against freshParseAllowance, moving the engine toward loading the
  // stored cache.
  m_freshParseBytes += record.fileSize;
  if (didParse) {
    didParse(relativePath);
  }
  // A later parse of the same canonical path replaces the earlier record.
  m_cache.records[metadata::ParseCache::contextKey(canonicalPath)] = std::move(record);
}

std::shared_ptr<const metadata::ParsedMarkdownDocument> ReadEngine::parse(const ConfinedReader::OpenedFile& file,
                                                                          const std::string& bytes,
                                                                          const std::string& digest,
                                                                          bool includeRemoteLinks) {
  auto parsed = std::make_shared<metadata::ParsedMarkdownDocument>();
  // Loads the stored cache only when this file is larger than what remains of the allowance. With
  // 1.5 MiB left, a 2 MiB file triggers the load.
  if (static_cast<int64_t>(bytes.size()) > freshParseAllowance()) {
    readStoredRecords();
  }
  if (const metadata::ParseCache::Record* cached = cachedParse(file, digest)) {
    // A record read for a scan holds its scalars only: the rest is decoded
    // here. Checked whole when read, it decodes; if it did not, the file is
    // parsed afresh, as with no cache.
    if (!cached->partial) {
      parsed->entry = cached->entry;
      parsed->outboundLinks = cached->typedLinks;
      return parsed;
    }
    // A partial record that fails to decode falls through to a fresh parse, as though no record
    // existed.
    if (auto whole = metadata::ParseCache::decodeStored(*cached)) {
      parsed->entry = std::move(whole->entry);
      parsed->outboundLinks = std::move(whole->typedLinks);
      return parsed;
    }
  }
  metadata::ParseCache::Record record = freshParse(file, bytes, digest, includeRemoteLinks);
  parsed->entry = record.entry;
  parsed->outboundLinks = record.typedLinks;
  remember(file.relativePath(), file.canonicalPath(), std::move(record));
  return parsed;
}

bool ReadEngine::canPrefetch() const {
  // Prefetching only happens when reads are not coalesced, no total read limit is set, and the
  // reader reports not being observed.
  return !coalesceReads && !totalReadLimit && !m_paths->observed();
}

// A const method: it changes no counters and no cache; adopt applies a result later. Any exception
// yields nullopt.
std::optional<ReadEngine::PrefetchedFile> ReadEngine::prefetch(const std::string& relativePath, int64_t maxInputBytes,
                                                               const Relevance& relevant,
                                                               const Inspector& inspect) const {
  try {
    const std::unique_ptr<ConfinedReader::OpenedFile> file =
        m_paths->open(relativePath, ConfinedReader::Markdown::required, true);
    const std::string bytes = file->read(maxInputBytes);
    if (!platform::isValidUTF8(bytes)) {
      return std::nullopt;
    }
    PrefetchedFile result;
    result.relativePath = relativePath;
    result.canonicalPath = file->canonicalPath();
    result.size = static_cast<int64_t>(bytes.size());
    result.digest = platform::sha256Hex(bytes);
    // The relevance callback decides from the bytes: none returns the file unparsed, and later
    // returns it marked deferred.
    switch (relevant(bytes)) {
    case AheadParse::parse:
      break;
    case AheadParse::none:
      return result;
    case AheadParse::later:
      result.deferred = true;
      return result;
    }
    // A parse the cache holds is looked at where it lies, not copied, unless
    // the cache kept only part of it.
    if (const metadata::ParseCache::Record* cached = cachedParse(*file, result.digest)) {
      if (!cached->partial) {
        inspect(cached->entry.frontmatter, cached->typedLinks);
        return result;
      }
      if (const auto whole = metadata::ParseCache::decodeStored(*cached)) {
        inspect(whole->entry.frontmatter, whole->typedLinks);
        return result;
      }
    }
    // A fresh parse here always includes remote links, so cachedParse can reuse the record once
    // adopt remembers it.
    result.freshRecord = std::make_unique<metadata::ParseCache::Record>(freshParse(*file, bytes, result.digest, true));
    inspect(result.freshRecord->entry.frontmatter, result.freshRecord->typedLinks);
    return result;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Counts and reports the prefetched bytes as though they were read now, and remembers a copy of
// any fresh record.
void ReadEngine::adopt(const PrefetchedFile& file, const std::function<void(std::size_t)>& didRead) {
  m_totalBytesRead += file.size;
  if (didRead) {
    didRead(static_cast<std::size_t>(file.size));
  }
  if (didReadParsedFile) {
    didReadParsedFile(file.relativePath, file.size);
  }
  if (file.freshRecord) {
    remember(file.relativePath, file.canonicalPath, *file.freshRecord);
  }
}

ReadEngine::ParsedFile ReadEngine::readParsedFile(const std::string& relativePath, int64_t maxInputBytes,
                                                  bool includeRemoteLinks,
                                                  const std::function<void(std::size_t)>& didRead,
                                                  const std::function<bool(std::string_view bytes)>& worthParsing) {
  return readFile(relativePath, maxInputBytes, includeRemoteLinks, didRead, true, worthParsing);
}

ReadEngine::ParsedFile ReadEngine::readFile(const std::string& relativePath, int64_t maxInputBytes,
                                            bool includeRemoteLinks, const std::function<void(std::size_t)>& didRead,
                                            bool parseFile,
                                            const std::function<bool(std::string_view bytes)>& worthParsing) {
  // The key separates reads with and without remote links, so a held read is reused only for the
  // same mode.
  const std::string key = relativePath + (includeRemoteLinks ? "|remote" : "|local");
  if (coalesceReads) {
    const auto held = m_freshReads.find(key);
    // A held read serves a later request when it was parsed, or when no parse is wanted.
    if (held != m_freshReads.end() && (held->second.parsed || !parseFile)) {
      // The per-file limit is checked again against the held bytes, and a negative limit refuses
      // them all.
      if (maxInputBytes < 0 || static_cast<int64_t>(held->second.data.size()) > maxInputBytes) {
        m_refusedSourceSize = static_cast<int64_t>(held->second.data.size());
        throw ConfinedReadError(ConfinedReadErrorCase::inputLimit);
      }
      // The held file must still match its revision token before its bytes are returned.
      m_paths->verifyUnchanged(held->second.file->revisionToken());
      return held->second;
    }
  }
  std::shared_ptr<const ConfinedReader::OpenedFile> file =
      m_paths->open(relativePath, ConfinedReader::Markdown::required, true);
  int64_t limit = maxInputBytes;
  if (totalReadLimit) {
    const int64_t remaining = std::max<int64_t>(0, *totalReadLimit - m_totalBytesRead);
    // This path fails when the per-file limit would admit the whole file but the total budget left
    // would not; it flags the total limit as exceeded.
    if (remaining < file->size() && maxInputBytes >= file->size()) {
      m_totalReadLimitExceeded = true;
      throw ConfinedReadError(ConfinedReadErrorCase::inputLimit);
    }
    limit = std::min(maxInputBytes, remaining);
  }
  // Records the file's size when it is larger than the per-file limit.
  if (file->size() > maxInputBytes) {
    m_refusedSourceSize = file->size();
  }
  std::string bytes = file->read(limit, [&](std::size_t count) {
    // Bytes are counted toward the total as they arrive, and each chunk is reported to didRead.
    m_totalBytesRead += static_cast<int64_t>(count);
    if (didRead) {
      didRead(count);
    }
  });
  if (!platform::isValidUTF8(bytes)) {
    throw ConfinedReadError(ConfinedReadErrorCase::unreadable);
  }
  if (didReadParsedFile) {
    didReadParsedFile(relativePath, static_cast<int64_t>(bytes.size()));
  }
  // One pass of SHA-256 gives the revision and, with a copy of the state
  // after each MiB, the start of every prefix digest a page needs.
  platform::Sha256Hasher hasher;
  std::vector<std::shared_ptr<const platform::Sha256Hasher>> checkpoints;
  const std::string_view all(bytes);
  // A checkpoint is taken before each MiB after the first, so checkpoints[k] covers the first k +
  // 1 MiB. A 2.5 MiB file gets two checkpoints.
  for (std::size_t at = 0; at < all.size(); at += kCheckpointBytes) {
    if (at > 0) {
      checkpoints.push_back(std::make_shared<const platform::Sha256Hasher>(hasher.copy()));
    }
    hasher.update(all.substr(at, kCheckpointBytes));
  }
  std::string digest = hasher.finishHex();
  std::shared_ptr<const metadata::ParsedMarkdownDocument> parsed =
      parseFile && (!worthParsing || worthParsing(bytes)) ? parse(*file, bytes, digest, includeRemoteLinks) : nullptr;
  ParsedFile result{std::move(file), std::move(bytes), std::move(digest), std::move(checkpoints), std::move(parsed)};
  if (coalesceReads) {
    m_freshReads[key] = result;
  }
  return result;
}

ReadSnapshot ReadEngine::read(const Request& request) {
  m_refusedSourceSize.reset();
  const std::string& root = m_paths->canonicalRootPath();
  std::optional<CursorPayload> cursor;
  if (request.textCursor) {
    // The cursor is decoded against this root, path and line count, so a cursor for another
    // request is rejected while decoding.
    cursor = CursorCodec::decode(*request.textCursor, CursorFamily::text, root, request.path,
                                 CursorCodec::textBinding(request.lines));
  }
  // A parse is needed for relations, for date fields, or when parseEveryRead forces one.
  const bool needsParse = parseEveryRead || request.relations != RelationMode::none || !request.dateFields.empty();
  ParsedFile file = readFile(request.path, request.maxInputBytes, true, {}, needsParse);
  const std::string revision = "sha256:" + file.digest;
  const std::string identity = file.file->identity().description();
  Source source = Source::make(request.path, identity, revision);
  const int64_t bytesRead = static_cast<int64_t>(file.data.size());
  auto text = std::make_shared<const SourceText>(std::move(file.data));

  int64_t pageStart = -1;
  int64_t cursorStartLine = request.startLine;
  int64_t cursorStartColumn = request.startColumn;
  if (cursor) {
    // A cursor from another revision or file identity is refused as a changed source.
    if (cursor->revision != revision || cursor->fileIdentity != identity) {
      throw ConfinedReadError(ConfinedReadErrorCase::sourceChanged);
    }
    if (cursor->offset > text->scalarCount()) {
      fail(Case::invalidCursor, "text offset exceeds the source length");
    }
    pageStart = cursor->offset;
    cursorStartLine = cursor->startLine.value_or(1);
    cursorStartColumn = cursor->startColumn.value_or(0);
  }
  // A pageStart of -1 makes makeExcerpt use the request's line and column.
  Page page = makeExcerpt(*text, request.startLine, request.startColumn, pageStart, request.lines, request.maxChars);
  int64_t textStart = 0;
  if (cursor) {
    textStart = pageStart;
  } else if (text->lineCount() > 0) {
    // Without a cursor, the text starts at the requested line's start plus the column. An empty
    // text has no lines and keeps 0.
    textStart = text->line(static_cast<std::size_t>(request.startLine - 1)).start + request.startColumn;
  }
  const std::size_t startByte = text->byteOffset(textStart);
  // Resumes from the checkpoint that covers the most whole MiB before the start. For a startByte
  // of 2.5 MiB, checkpoints[1] covers 2 MiB and the last 0.5 MiB is hashed here. The min covers a
  // start at the very end of a file whose size is a whole number of MiB.
  const std::size_t wholeBlocks = std::min(startByte / kCheckpointBytes, file.checkpoints.size());
  auto hasher = std::make_shared<platform::Sha256Hasher>(wholeBlocks > 0 ? file.checkpoints[wholeBlocks - 1]->copy()
                                                                         : platform::Sha256Hasher());
  const std::size_t hashedBytes = wholeBlocks * kCheckpointBytes;
  hasher->update(std::string_view(text->bytes()).substr(hashedBytes, startByte - hashedBytes));
  // The bytes before the page start must hash to the cursor's prefix digest, or the source changed
  // under the cursor.
  if (cursor && finishCopy(*hasher, "") != cursor->prefixDigest) {
    throw ConfinedReadError(ConfinedReadErrorCase::sourceChanged);
  }
  ReadSnapshot snapshot;
  snapshot.source = std::move(source);
  snapshot.canonicalPath = file.file->canonicalPath();
  snapshot.bytesRead = bytesRead;
  snapshot.modifiedAt = file.file->modifiedAt();
  snapshot.parsed = std::move(file.parsed);
  snapshot.canonicalRootPath = root;
  snapshot.sourceText = std::move(text);
  snapshot.textStartScalarOffset = textStart;
  snapshot.cursorLines = request.lines;
  snapshot.cursorStartLine = cursorStartLine;
  snapshot.cursorStartColumn = cursorStartColumn;
  snapshot.pageStartHasher = std::move(hasher);
  // applyPage needs the hasher, text and cursor fields set above, so it runs last.
  applyPage(snapshot, std::move(page));
  if (didDeliverExcerpt) {
    // Reports the excerpt's length in bytes, not in scalars.
    didDeliverExcerpt(request.path, static_cast<int64_t>(snapshot.excerpt.text.size()));
  }
  return snapshot;
}

ReadOutcome ReadEngine::readRecoverably(const Request& request) {
  try {
    return read(request);
  } catch (const ConfinedReadError& error) {
    // Each reader failure maps to a recoverable outcome; the three path and root failures all
    // report outsideWorkspace.
    switch (error.errorCase()) {
    case ConfinedReadErrorCase::missing:
      return ReadFailure::missing;
    case ConfinedReadErrorCase::unreadable:
      return ReadFailure::unreadable;
    case ConfinedReadErrorCase::inputLimit:
      return ReadFailure::inputLimit;
    case ConfinedReadErrorCase::sourceChanged:
      return ReadFailure::sourceChanged;
    case ConfinedReadErrorCase::unsupportedFile:
      return ReadFailure::unsupportedFile;
    case ConfinedReadErrorCase::outsideWorkspace:
    case ConfinedReadErrorCase::invalidRelativePath:
    case ConfinedReadErrorCase::invalidRoot:
      return ReadFailure::outsideWorkspace;
    }
    // Rethrows for a case value outside those listed.
    throw;
  } catch (const CursorSourceChanged&) {
    // The exception raised when a cursor's source has changed is reported as a changed source too.
    return ReadFailure::sourceChanged;
  }
}

void ReadEngine::verifyFreshReads() const {
  // Checks every held read against its revision token; the first changed file throws from
  // verifyUnchanged.
  for (const auto& [key, held] : m_freshReads) {
    m_paths->verifyUnchanged(held.file->revisionToken());
  }
}

}  // namespace nimbrook::context
