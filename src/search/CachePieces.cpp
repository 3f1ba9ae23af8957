// SPDX-License-Identifier: MIT
#include "metadata/MetadataIndexEntry.hpp"
#include "platform/Digest.hpp"
#include "platform/Unicode.hpp"
#include "search/Cache.hpp"
#include "search/CacheFormat.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>

// The pieces of the search cache: a file's passages, headings, entry and
// (outside the base index) postings; their readers and the records made of
// them.
namespace nimbrook::search {

namespace {

namespace pf = nimbrook::platform;
using namespace cachefile;
using Passage = Passages::Passage;
using Headings = Passages::Headings;
using PassageShape = Passages::PassageShape;

// ---------------------------------------------------------------------------
// Pieces

/// The compact form of a list of passages (the term table in order of first
/// use, each heading path once).
Passages::Segmentation segmentationOf(const std::vector<Passage>& passages, bool& valid) {
  // Terms and heading paths are numbered in order of first use across all passages; the two maps
  // only find earlier numbers again and are not part of the result.
  Passages::Segmentation segmentation;
  // Keys view the tokens' own strings inside `passages`, which outlive this function.
  std::unordered_map<std::string_view, uint32_t> termIndex;
  // Keyed by parent path and heading text: the same heading under two different parents makes two
  // paths, while a repeat under the same parent reuses the first. Example: passages under [A,B]
  // and then [A,C] make the paths A, A>B and A>C, with A made once.
  std::map<std::pair<uint32_t, std::string_view>, uint32_t> pathIndex;
  valid = true;
  for (const Passage& passage : passages) {
    // Every passage starts from path 0, the path with no heading, and descends one heading at a
    // time; a passage with an empty heading path keeps 0.
    uint32_t path = 0;
    for (const std::string& heading : passage.headingPath) {
      auto found = pathIndex.find({path, heading});
      if (found == pathIndex.end()) {
        const auto made = static_cast<uint32_t>(segmentation.headings.paths.size());
        // A new path records its parent and the index of its text, which is appended on the next
        // line; equal texts under different parents are stored twice.
        segmentation.headings.paths.push_back({path, static_cast<uint32_t>(segmentation.headings.texts.size())});
        segmentation.headings.texts.push_back(heading);
        found = pathIndex.emplace(std::pair(path, std::string_view(heading)), made).first;
      }
      path = found->second;
    }
    const auto index = static_cast<uint32_t>(segmentation.passages.size());
    segmentation.passages.push_back(PassageShape{passage.startOffset, passage.endOffset, passage.startLine,
                                                 passage.startColumn, passage.endLine, passage.endColumn, path,
                                                 static_cast<uint32_t>(passage.tokens.size())});
    // Per-passage counts in order of each term's first use in the passage, found by a linear
    // search. Example: tokens a b a give (a,2), (b,1).
    std::vector<std::pair<uint32_t, uint32_t>> counts;
    for (const auto& token : passage.tokens) {
      // A bad token marks the whole segmentation invalid, but the loop goes on; callers discard
      // the result when `valid` is false.
      if (token.start < 0 || token.end < 0 || static_cast<uint64_t>(token.end) > kMaxU32 || token.value.empty()) {
        valid = false;
      }
      auto found = termIndex.find(token.value);
      if (found == termIndex.end()) {
        found = termIndex.emplace(token.value, static_cast<uint32_t>(segmentation.terms.size())).first;
        segmentation.terms.push_back(token.value);
      }
      const auto counted =
          std::find_if(counts.begin(), counts.end(), [&](const auto& count) { return count.first == found->second; });
      if (counted == counts.end()) {
        counts.emplace_back(found->second, 1);
      } else {
        ++counted->second;
      }
    }
    // Postings are added passage by passage, so each term's postings come out in ascending passage
    // order, which consistent() later requires.
    for (const auto& [term, count] : counts) {
      segmentation.postings.add(term, index, count);
    }
  }
  return segmentation;
}

/// The encoded parts of a piece that do not depend on its postings.
struct PieceParts {
  std::string tokenCounts;
  std::string shapes;
  std::string headings;
};

/// The parts of a piece of `headings` and `passages`; nothing beyond the
/// limits or out of order.
std::optional<PieceParts> pieceParts(const Headings& headings, const std::vector<PassageShape>& passages) {
  // Path 0 must exist: it is the root every passage's path starts from, and it is never written
  // (the count written is paths.size() - 1).
  if (headings.paths.empty()) {
    return std::nullopt;
  }
  BinaryWriter heading(Cache::kMaxPieceBytes);
  for (const std::string& text : headings.texts) {
    heading.varintString(text, Cache::kMaxPieceBytes);
  }
  std::vector<std::size_t> depth(headings.paths.size(), 0);
  // Paths are checked in order, and a parent must have a lower index, so its depth is already
  // known. Example: path 1 under the root has depth 1 and path 2 under path 1 has depth 2; a
  // seventh nested level is refused.
  for (std::size_t path = 1; path < headings.paths.size(); ++path) {
    const Headings::Path& made = headings.paths[path];
    if (made.parent >= path || made.heading >= headings.texts.size() ||
        (depth[path] = depth[made.parent] + 1) > kMaxHeadingDepth) {
      return std::nullopt;
    }
    heading.varint(made.parent);
    heading.varint(made.heading);
  }
  // Both writers are bounded by kMaxPieceBytes and their failures stick, so a failure in any write
  // is caught once at the end.
  BinaryWriter shape(Cache::kMaxPieceBytes);
  PieceParts parts;
  parts.tokenCounts.reserve(passages.size());
  // End offset of the previous passage: passages must be in order and must not overlap, and each
  // start is written as a gap from it.
  uint64_t previousEnd = 0;
  for (const PassageShape& passage : passages) {
    const int64_t values[] = {passage.startOffset, passage.endOffset, passage.startLine,
                              passage.startColumn, passage.endLine,   passage.endColumn};
    if (std::any_of(std::begin(values), std::end(values),
                    [](int64_t value) { return value < 0 || static_cast<uint64_t>(value) > kMaxU32; }) ||
        static_cast<uint64_t>(passage.startOffset) < previousEnd || passage.endOffset <= passage.startOffset ||
        passage.startLine < 1 || passage.endLine < passage.startLine || passage.tokenCount < 1 ||
        passage.tokenCount > Passages::kMaxTokens || passage.path >= headings.paths.size()) {
      return std::nullopt;
    }
    // The token count is stored less one in a single byte; readers add the 1 back, as
    // Base::tokenCount does.
    parts.tokenCounts.push_back(static_cast<char>(passage.tokenCount - 1));
    // Seven varints per passage, at least one byte each, which is why the reader demands seven
    // shape bytes per passage; the end line is written as a span from the start line. Example:
    // passages [10,20) and [25,40) are written with gaps 10 and 5 and lengths 10 and 15.
    shape.varint(static_cast<uint64_t>(passage.startOffset) - previousEnd);
    shape.varint(static_cast<uint64_t>(passage.endOffset - passage.startOffset));
    shape.varint(static_cast<uint64_t>(passage.startLine));
    shape.varint(static_cast<uint64_t>(passage.startColumn));
    shape.varint(static_cast<uint64_t>(passage.endLine - passage.startLine));
    shape.varint(static_cast<uint64_t>(passage.endColumn));
    shape.varint(passage.path);
    previousEnd = static_cast<uint64_t>(passage.endOffset);
  }
  if (!heading.ok() || !shape.ok()) {
    return std::nullopt;
  }
  parts.headings = std::move(heading.bytes());
  parts.shapes = std::move(shape.bytes());
  return parts;
}

/// A piece's own postings: the number of terms, each entry's size (its
/// value and postings), written in byte order of the values by `write`.
struct PostingsPlan {
  std::vector<uint64_t> offsets;
  uint64_t bytes = 0;
  unsigned width = 2;
};

/// Writes a piece of `passageCount` passages with `headings` counts, the
/// parts, the postings of `plan` (when given; `writeTerm(i, writer)` writes
/// the i-th entry) and `entry`, then its checksum.
template <typename WriteTerm>
bool writePiece(BinaryWriter& writer, std::size_t passageCount, const Headings& headings, const PieceParts& parts,
                const PostingsPlan* plan, std::optional<std::string_view> entry, WriteTerm&& writeTerm) {
  // `start` lets the checksum cover only this piece when the writer already holds other bytes.
  // Layout: flag byte; passage, heading and non-root path counts; token counts (only with
  // postings); shapes and headings as length-prefixed blobs; the term table; the entry; then the
  // checksum.
  const std::size_t start = writer.size();
  writer.byte(static_cast<unsigned char>((plan != nullptr ? kPostingsPart : 0) | (entry ? kEntryPart : 0)));
  writer.varint(passageCount);
  writer.varint(headings.texts.size());
  // The root path is implied. Callers have passed pieceParts, which refuses an empty path list, so
  // this cannot underflow.
  writer.varint(headings.paths.size() - 1);
  if (plan != nullptr) {
    writer.raw(parts.tokenCounts);
  }
  writer.varintString(parts.shapes, Cache::kMaxPieceBytes);
  writer.varintString(parts.headings, Cache::kMaxPieceBytes);
  if (plan != nullptr) {
    // The term table: its count, the offset width, one fixed-width offset per entry, and then the
    // byte length of the entry section followed by the entries themselves.
    writer.varint(plan->offsets.size());
    writer.byte(static_cast<unsigned char>(plan->width));
    for (const uint64_t offset : plan->offsets) {
      writer.fixed(offset, plan->width);
    }
    writer.varint(plan->bytes);
    const std::size_t termsAt = writer.size();
    for (std::size_t t = 0; t < plan->offsets.size() && writer.ok(); ++t) {
      writeTerm(t, writer);
    }
    // The entries must take exactly the bytes the plan counted, or the offsets written above would
    // point at the wrong places.
    if (writer.ok() && writer.size() - termsAt != plan->bytes) {
      writer.fail();
    }
  }
  if (entry) {
    writer.varintString(*entry, Cache::kMaxEntryBytes);
  }
  writer.u64(pf::checksum64(std::string_view(writer.bytes()).substr(start)));
  return writer.ok();
}

/// The plan of `termCount` entries of `entrySize(i)` bytes; nothing beyond
/// the limits.
template <typename EntrySize>
std::optional<PostingsPlan> planPostings(std::size_t termCount, EntrySize&& entrySize) {
  // Offsets are the running sum of entry sizes. Example: entries of 10, 20 and 30 bytes get
  // offsets 0, 10 and 30, and 60 bytes in all.
  PostingsPlan plan;
  plan.offsets.reserve(termCount);
  for (std::size_t t = 0; t < termCount; ++t) {
    const std::optional<uint64_t> size = entrySize(t);
    if (!size) {
      return std::nullopt;
    }
    plan.offsets.push_back(plan.bytes);
    plan.bytes += *size;
  }
  // The section length must fit in 32 unsigned bits; every offset is smaller, so each one fits
  // too.
  if (plan.bytes > kMaxU32) {
    return std::nullopt;
  }
  // Offsets ascend, so the last is the largest. Two bytes suffice up to 0xFFFF, and an empty table
  // also gets width 2.
  plan.width = !plan.offsets.empty() && plan.offsets.back() > 0xFFFF ? 4 : 2;
  return plan;
}

/// The terms of a segmentation that have postings, in byte order: by their
/// first eight bytes as one number, and by the whole text only where those
/// are equal.
std::vector<uint32_t> termsInByteOrder(const Passages::Segmentation& segmentation) {
  // Only terms with postings are kept, so a term with no postings gets no entry in the piece.
  std::vector<std::pair<uint64_t, uint32_t>> used;
  for (uint32_t term = 0; term < segmentation.terms.size(); ++term) {
    if (segmentation.postings.size(term) != 0) {
      const std::string_view value = segmentation.terms[term];
      uint64_t prefix = 0;
      // The first eight bytes form a big-endian number, with short texts padded by zero bytes, so
      // comparing the numbers compares those bytes as unsigned. Example: "abcdefgh1" and
      // "abcdefgh2" share a prefix, and the full compare below decides between them.
      for (std::size_t i = 0; i < 8; ++i) {
        prefix = (prefix << 8) | (i < value.size() ? static_cast<unsigned char>(value[i]) : 0U);
      }
      used.emplace_back(prefix, term);
    }
  }
  std::sort(used.begin(), used.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) {
      return a.first < b.first;
    }
    // std::string comparison of char compares bytes as unsigned, so this tie-break agrees with the
    // prefix order and with compareBytes, which the readers' binary search uses.
    return segmentation.terms[a.second] < segmentation.terms[b.second];
  });
  std::vector<uint32_t> terms;
  terms.reserve(used.size());
  for (const auto& [prefix, term] : used) {
    terms.push_back(term);
  }
  return terms;
}

/// Whether a segmentation's parts agree: every posting names a passage and
/// a count of at least 1, each term's postings rise, and the counts of each
/// passage add up to its token count.
bool consistent(const Passages::Segmentation& segmentation) {
  // `counted` sums each passage's posting frequencies, to compare with its token count at the end.
  std::vector<uint64_t> counted(segmentation.passages.size(), 0);
  bool ok = true;
  for (uint32_t term = 0; term < segmentation.terms.size() && ok; ++term) {
    bool first = true;
    uint32_t previous = 0;
    segmentation.postings.forEach(term, [&](uint32_t passage, uint32_t count) {
      // After a failure nothing more is counted; forEach still runs through this term's postings,
      // and the outer loop then stops.
      ok = ok && passage < counted.size() && count >= 1 && (first || passage > previous) &&
           !segmentation.terms[term].empty();
      if (ok) {
        counted[passage] += count;
      }
      first = false;
      previous = passage;
    });
  }
  for (std::size_t p = 0; p < counted.size() && ok; ++p) {
    ok = counted[p] == segmentation.passages[p].tokenCount;
  }
  return ok;
}

/// The piece of a segmentation with its postings and `entry`; nothing
/// beyond the limits.
std::optional<std::string> segmentationPiece(const Passages::Segmentation& segmentation,
                                             std::optional<std::string_view> entry) {
  // Checked before anything is encoded, so a segmentation whose postings and passages disagree
  // never becomes a piece.
  if (!consistent(segmentation)) {
    return std::nullopt;
  }
  std::optional<PieceParts> parts = pieceParts(segmentation.headings, segmentation.passages);
  if (!parts) {
    return std::nullopt;
  }
  const std::vector<uint32_t> terms = termsInByteOrder(segmentation);
  // Each entry's size is its value and its postings bytes, each with a varint length.
  // postings.size(term) is used as a byte length, as the fits check below also treats it.
  const std::optional<PostingsPlan> plan = planPostings(terms.size(), [&](std::size_t i) -> std::optional<uint64_t> {
    const uint32_t term = terms[i];
    const std::size_t value = segmentation.terms[term].size();
    const std::size_t postings = segmentation.postings.size(term);
    if (value > kMaxTermBytes) {
      return std::nullopt;
    }
    return varintSize(value) + value + varintSize(postings) + postings;
  });
  if (!plan) {
    return std::nullopt;
  }
  BinaryWriter writer(Cache::kMaxPieceBytes);
  // An estimate with room for the small counts; it only reserves memory and does not limit the
  // writer.
  writer.reserve(32 + parts->tokenCounts.size() + parts->shapes.size() + parts->headings.size() +
                 plan->width * terms.size() + plan->bytes + (entry ? entry->size() + 8 : 0));
  const bool written = writePiece(writer, segmentation.passages.size(), segmentation.headings, *parts, &*plan, entry,
                                  [&](std::size_t i, BinaryWriter& to) {
                                    const uint32_t term = terms[i];
                                    to.varintString(segmentation.terms[term], kMaxTermBytes);
                                    to.varint(segmentation.postings.size(term));
                                    // appendTo writes into the buffer directly, outside the
                                    // writer's own limit check, so the room is checked here first.
                                    if (to.fits(segmentation.postings.size(term))) {
                                      segmentation.postings.appendTo(term, to.bytes());
                                    } else {
                                      to.fail();
                                    }
                                  });
  if (!written) {
    return std::nullopt;
  }
  return std::move(writer.bytes());
}

}  // namespace

// ---------------------------------------------------------------------------
// Passage readers

std::optional<Cache::PassageBlobReader> Cache::PassageBlobReader::open(std::string_view piece, uint64_t sourceSize,
                                                                       std::string_view tokenCounts) {
  const uint64_t size = sourceSize;
  // Only the size limits and the unseeded checksum are checked up front. The counts read next are
  // bounded by the source size, which bounds what readShapes and readHeadings later reserve.
  if (piece.size() > kMaxPieceBytes || size > kMaxU32 || !intact(piece)) {
    return std::nullopt;
  }
  BinaryReader reader(piece.substr(0, piece.size() - kChecksumBytes));
  PassageBlobReader result;
  unsigned char parts = 0;
  uint64_t passageCount = 0;
  // Every count is bounded by the source (a file of S bytes has at most S
  // of each) and by the bytes left for the smallest of its items: a token
  // count takes 1 byte, a passage's place 7, a heading 1 (its length), a
  // path 2, a term 5 (two lengths, one byte, one posting) and its offset 2.
  if (!reader.u8(parts) || (parts & ~(kPostingsPart | kEntryPart)) != 0 || !reader.varint(passageCount) ||
      !reader.varint(result.m_headingCount) || !reader.varint(result.m_pathCount) || passageCount > size ||
      result.m_headingCount > size || result.m_pathCount > size) {
    return std::nullopt;
  }
  result.m_passageCount = static_cast<std::size_t>(passageCount);
  result.m_hasPostings = (parts & kPostingsPart) != 0;
  if (result.m_hasPostings) {
    // With postings, the token counts are in the piece and none may be passed in; without them,
    // the caller must supply exactly one per passage.
    if (!tokenCounts.empty() || !reader.bytes(passageCount, result.m_tokenCounts)) {
      return std::nullopt;
    }
  } else if (tokenCounts.size() != passageCount) {
    return std::nullopt;
  } else {
    result.m_tokenCounts = tokenCounts;
  }
  for (const char count : result.m_tokenCounts) {
    result.m_totalTokens += static_cast<uint64_t>(static_cast<unsigned char>(count)) + 1;
  }
  // At least seven shape bytes per passage, and at least one byte per heading text and two per
  // non-root path, or the counts cannot be real.
  if (result.m_totalTokens > size || !reader.varintString(kMaxPieceBytes, result.m_shapeBytes) ||
      result.m_shapeBytes.size() / 7 < passageCount || !reader.varintString(kMaxPieceBytes, result.m_headingBytes) ||
      result.m_headingBytes.size() < result.m_headingCount + 2 * result.m_pathCount) {
    return std::nullopt;
  }
  if (result.m_hasPostings) {
    unsigned char width = 0;
    uint64_t termBytes = 0;
    // termCount is first bounded by the bytes left divided by the smallest entry plus its offset,
    // which also keeps termCount * width from overflowing. Example: 70 bytes left with width 2
    // allow at most 10 terms.
    if (!reader.varint(result.m_termCount) || result.m_termCount > size || !reader.u8(width) ||
        (width != 2 && width != 4) || result.m_termCount > reader.remaining() / (5 + width) ||
        !reader.bytes(result.m_termCount * width, result.m_offsets) || !reader.varint(termBytes) ||
        !reader.bytes(termBytes, result.m_terms) || result.m_termCount > termBytes / 5) {
      return std::nullopt;
    }
    result.m_offsetWidth = width;
  }
  if ((parts & kEntryPart) != 0) {
    std::string_view entry;
    // An entry part, when flagged, must not be empty.
    if (!reader.varintString(kMaxEntryBytes, entry) || entry.empty()) {
      return std::nullopt;
    }
    result.m_entry = entry;
  }
  // Trailing bytes make the piece invalid, so each piece has exactly one layout.
  if (reader.remaining() != 0) {
    return std::nullopt;
  }
  result.m_sourceSize = size;
  return result;
}

// Decoded once. The results are stored only after the whole blob proves valid, so a failed call
// leaves the reader as it was and a later call decodes again.
bool Cache::PassageBlobReader::readShapes() const {
  if (m_shapesRead) {
    return true;
  }
  const uint64_t size = m_sourceSize;
  BinaryReader reader(m_shapeBytes);
  std::vector<PassageShape> shapes;
  shapes.reserve(m_passageCount);
  uint64_t previousEnd = 0;
  for (std::size_t p = 0; p < m_passageCount; ++p) {
    uint64_t gap = 0;
    uint64_t length = 0;
    uint64_t startLine = 0;
    uint64_t startColumn = 0;
    uint64_t lineSpan = 0;
    uint64_t endColumn = 0;
    uint64_t path = 0;
    if (!reader.varint(gap) || !reader.varint(length) || !reader.varint(startLine) || !reader.varint(startColumn) ||
        !reader.varint(lineSpan) || !reader.varint(endColumn) || !reader.varint(path)) {
      return false;
    }
    // gap and length are at most 2^32-1, and previousEnd is at most the source size, so these sums
    // cannot overflow 64 bits.
    const uint64_t start = previousEnd + gap;
    const uint64_t end = start + length;
    const uint64_t endLine = startLine + lineSpan;
    // A file of S bytes has at most S + 1 lines, hence the line bounds; path may equal m_pathCount
    // because path 0 is the root.
    if (start > size || length < 1 || end > size || startLine < 1 || startLine > size + 1 || startColumn > size ||
        endLine > size + 1 || endColumn > size || path > m_pathCount) {
      return false;
    }
    previousEnd = end;
    shapes.push_back(PassageShape{static_cast<int64_t>(start), static_cast<int64_t>(end),
                                  static_cast<int64_t>(startLine), static_cast<int64_t>(startColumn),
                                  static_cast<int64_t>(endLine), static_cast<int64_t>(endColumn),
                                  static_cast<uint32_t>(path), tokenCount(p)});
  }
  if (reader.remaining() != 0) {
    return false;
  }
  m_shapes = std::move(shapes);
  m_shapesRead = true;
  return true;
}

// Lazy like readShapes: nothing is stored unless every text and path checks out.
bool Cache::PassageBlobReader::readHeadings() const {
  if (m_headingsRead) {
    return true;
  }
  BinaryReader reader(m_headingBytes);
  // Smart punctuation makes a heading's text at most three times its bytes
  // in the source (a straight quote becomes a curly one).
  const uint64_t headingLimit = 3 * m_sourceSize;
  std::vector<std::string_view> headings;
  headings.reserve(static_cast<std::size_t>(m_headingCount));
  for (uint64_t h = 0; h < m_headingCount; ++h) {
    std::string_view text;
    if (!reader.varintString(headingLimit, text) || !pf::isValidUTF8(text)) {
      return false;
    }
    headings.push_back(text);
  }
  std::vector<Headings::Path> paths;
  paths.reserve(static_cast<std::size_t>(m_pathCount) + 1);
  // Path 0, the root, is not stored in the piece and is added here with default fields.
  paths.push_back(Headings::Path{});
  std::vector<uint8_t> depth(static_cast<std::size_t>(m_pathCount) + 1, 0);
  for (uint64_t path = 1; path <= m_pathCount; ++path) {
    uint64_t parent = 0;
    uint64_t heading = 0;
    // Parents precede children, so depth[parent] is already set; the depth rule matches the
    // writer's.
    if (!reader.varint(parent) || !reader.varint(heading) || parent >= path || heading >= m_headingCount ||
        depth[parent] + 1U > kMaxHeadingDepth) {
      return false;
    }
    depth[path] = static_cast<uint8_t>(depth[parent] + 1);
    paths.push_back(Headings::Path{static_cast<uint32_t>(parent), static_cast<uint32_t>(heading)});
  }
  if (reader.remaining() != 0) {
    return false;
  }
  m_headings = std::move(headings);
  m_paths = std::move(paths);
  m_headingsRead = true;
  return true;
}

// Walks the parent links up to the root, then reverses so the outermost heading comes first. It
// needs readHeadings to have succeeded and a path no greater than the path count, and it ends
// because each parent index is lower.
std::vector<std::string> Cache::PassageBlobReader::headingTexts(uint32_t path) const {
  std::vector<std::string> texts;
  for (; path != 0; path = m_paths[path].parent) {
    texts.emplace_back(m_headings[m_paths[path].heading]);
  }
  std::reverse(texts.begin(), texts.end());
  return texts;
}

Passages::Headings Cache::PassageBlobReader::headings() const {
  Headings headings;
  headings.texts.assign(m_headings.begin(), m_headings.end());
  headings.paths = m_paths;
  return headings;
}

// m_columns keeps the number of terms given, empty ones included, so column numbers index the
// caller's vector.
Cache::Terms::Terms(const std::vector<std::string>& terms) : m_columns(terms.size()) {
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (!terms[i].empty()) {
      m_column.push_back(i);
    }
  }
  // Sorted by text, then duplicates removed: a text given twice keeps only one column, and because
  // std::sort is not stable, which one is not fixed.
  std::sort(m_column.begin(), m_column.end(), [&](std::size_t a, std::size_t b) { return terms[a] < terms[b]; });
  m_column.erase(
      std::unique(m_column.begin(), m_column.end(), [&](std::size_t a, std::size_t b) { return terms[a] == terms[b]; }),
      m_column.end());
  m_sorted.reserve(m_column.size());
  for (const std::size_t column : m_column) {
    m_sorted.emplace_back(terms[column]);
  }
}

// Without a term table there is nothing to search, and false tells the caller so.
bool Cache::PassageBlobReader::frequencies(const Terms& terms, std::vector<Match>& matches) const {
  matches.clear();
  if (!m_hasPostings) {
    return false;
  }
  const uint64_t termLimit = termLimitOf(m_sourceSize);
  // Wanted terms are visited in sorted order, each with its own binary search over the whole
  // table.
  for (std::size_t next = 0; next < terms.size(); ++next) {
    const std::string_view wanted = terms.sorted(next);
    // The table is in byte order: each term is found by a binary search,
    // and only its own postings are read.
    uint64_t low = 0;
    uint64_t high = m_termCount;
    std::string_view postings;
    bool found = false;
    while (low < high) {
      const uint64_t middle = low + (high - low) / 2;
      std::string_view value;
      // The first read takes the value only; postings are read only for the entry that matches. An
      // entry outside the term section fails the whole call and leaves the matches found so far in
      // `matches`.
      if (!termEntry(m_offsets, m_offsetWidth, m_terms, termLimit, middle, value, nullptr)) {
        return false;
      }
      const int order = compareBytes(value, wanted);
      if (order == 0) {
        if (!termEntry(m_offsets, m_offsetWidth, m_terms, termLimit, middle, value, &postings)) {
          return false;
        }
        found = true;
        break;
      }
      if (order < 0) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    // A term absent from the piece adds no matches.
    if (!found) {
      continue;
    }
    const auto column = static_cast<uint32_t>(terms.column(next));
    const bool read = readPostings(
        postings, m_passageCount, [&](uint64_t passage) { return tokenCount(static_cast<std::size_t>(passage)); },
        [&](uint64_t passage, uint32_t frequency) {
          matches.push_back(Match{static_cast<uint32_t>(passage), column, frequency});
          return true;
        });
    if (!read) {
      return false;
    }
  }
  // One term's matches already rise by passage; with more terms, they are merged by passage and
  // then by column.
  if (terms.size() > 1) {
    std::sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
      return a.passage != b.passage ? a.passage < b.passage : a.column < b.column;
    });
  }
  return true;
}

bool Cache::PassageBlobReader::frequencies(const std::vector<std::string>& terms, std::vector<uint32_t>& counts) const {
  std::vector<Match> matches;
  if (!frequencies(Terms(terms), matches)) {
    return false;
  }
  // One row per passage and one column per term given. Example: 3 passages and 2 terms give 6
  // counts, and passage 2's count of term 1 sits at 2 * 2 + 1 = 5. Columns of empty terms, and of
  // a repeated term's dropped column, stay 0.
  counts.assign(m_passageCount * terms.size(), 0);
  for (const Match& match : matches) {
    counts[match.passage * terms.size() + match.column] = match.frequency;
  }
  return true;
}

// The index check keeps termEntry's offset read inside the offset table.
bool Cache::PassageBlobReader::term(uint64_t index, std::string_view& value, std::string_view& postings) const {
  return index < m_termCount &&
         termEntry(m_offsets, m_offsetWidth, m_terms, termLimitOf(m_sourceSize), index, value, &postings);
}

// The exact size rewriteTo writes, summed field by field, so its reserve needs no growth.
std::size_t Cache::PassageBlobReader::rewrittenSize(bool postings, std::optional<std::string_view> entry) const {
  postings = postings && m_hasPostings;
  std::size_t size = 1 + varintSize(m_passageCount) + varintSize(m_headingCount) + varintSize(m_pathCount) +
                     varintSize(m_shapeBytes.size()) + m_shapeBytes.size() + varintSize(m_headingBytes.size()) +
                     m_headingBytes.size() + kChecksumBytes;
  if (postings) {
    // Token counts travel with the postings: a piece rewritten without postings also loses them,
    // and its readers must then pass them to open.
    size += m_tokenCounts.size() + varintSize(m_termCount) + 1 + m_offsets.size() + varintSize(m_terms.size()) +
            m_terms.size();
  }
  if (entry) {
    size += varintSize(entry->size()) + entry->size();
  }
  return size;
}

bool Cache::PassageBlobReader::rewriteTo(bool postings, std::optional<std::string_view> entry, std::string& out) const {
  // The parts are copied as they stand: only the flags, the postings and
  // the entry change.
  postings = postings && m_hasPostings;
  BinaryWriter writer(Cache::kMaxPieceBytes);
  writer.reserve(rewrittenSize(postings, entry));
  writer.byte(static_cast<unsigned char>((postings ? kPostingsPart : 0) | (entry ? kEntryPart : 0)));
  writer.varint(m_passageCount);
  writer.varint(m_headingCount);
  writer.varint(m_pathCount);
  if (postings) {
    writer.raw(m_tokenCounts);
  }
  writer.varintString(m_shapeBytes, Cache::kMaxPieceBytes);
  writer.varintString(m_headingBytes, Cache::kMaxPieceBytes);
  if (postings) {
    writer.varint(m_termCount);
    writer.byte(static_cast<unsigned char>(m_offsetWidth));
    writer.raw(m_offsets);
    writer.varintString(m_terms, kMaxU32);
  }
  if (entry) {
    writer.varintString(*entry, Cache::kMaxEntryBytes);
  }
  // The writer starts empty, so the checksum covers exactly this piece.
  writer.u64(pf::checksum64(writer.bytes()));
  if (!writer.ok()) {
    return false;
  }
  // `out` is appended to only when every write succeeded; on failure it is left unchanged.
  out += writer.bytes();
  return true;
}

std::optional<std::string> Cache::PassageBlobReader::rewritten(bool postings,
                                                               std::optional<std::string_view> entry) const {
  std::string piece;
  if (!rewriteTo(postings, entry, piece)) {
    return std::nullopt;
  }
  return piece;
}

// ---------------------------------------------------------------------------
// Piece codecs

std::optional<std::string> Cache::encodePassages(const std::vector<Passage>& passages) {
  bool valid = true;
  const Passages::Segmentation segmentation = segmentationOf(passages, valid);
  // Any bad token refuses the whole list; no partial piece is made.
  if (!valid) {
    return std::nullopt;
  }
  return encodePassages(segmentation);
}

std::optional<std::string> Cache::encodePassages(const Passages::Segmentation& segmentation) {
  return segmentationPiece(segmentation, std::nullopt);
}

// Only terms with postings are kept, sorted by text; each term's postings are copied in the order
// forEach gives them.
Cache::PassageIndex Cache::PassageIndex::of(const Passages::Segmentation& segmentation) {
  PassageIndex index;
  index.headings = segmentation.headings;
  index.passages = segmentation.passages;
  std::vector<uint32_t> used;
  for (uint32_t term = 0; term < segmentation.terms.size(); ++term) {
    if (segmentation.postings.size(term) != 0) {
      used.push_back(term);
    }
  }
  std::sort(used.begin(), used.end(),
            [&](uint32_t a, uint32_t b) { return segmentation.terms[a] < segmentation.terms[b]; });
  index.terms.reserve(used.size());
  for (const uint32_t term : used) {
    Term found{std::string(segmentation.terms[term]), {}};
    segmentation.postings.forEach(term, [&](uint32_t passage, uint32_t count) {
      found.postings.push_back(Posting{passage, count});
    });
    index.terms.push_back(std::move(found));
  }
  return index;
}

std::optional<std::string> Cache::encodeIndex(const PassageIndex& index) {
  // Each term's postings, encoded; checked against the passages and the
  // terms' order first.
  std::vector<std::string> postings(index.terms.size());
  for (std::size_t t = 0; t < index.terms.size(); ++t) {
    const PassageIndex::Term& term = index.terms[t];
    // Values must be non-empty, strictly ascending (which also refuses duplicates), have postings
    // and fit within kMaxTermBytes.
    if (term.value.empty() || (t > 0 && !(index.terms[t - 1].value < term.value)) || term.postings.empty() ||
        term.value.size() > kMaxTermBytes) {
      return std::nullopt;
    }
    BinaryWriter writer(kMaxPieceBytes);
    for (std::size_t i = 0; i < term.postings.size(); ++i) {
      const PassageIndex::Posting& posting = term.postings[i];
      if (posting.passage >= index.passages.size() || (i > 0 && posting.passage <= term.postings[i - 1].passage) ||
          posting.frequency < 1 || posting.frequency > index.passages[posting.passage].tokenCount) {
        return std::nullopt;
      }
      // The first passage is written as it is, later ones as gaps. Example: passages 3, 7 and 8
      // are written 3, 4, 1.
      writer.varint(i == 0 ? posting.passage : posting.passage - term.postings[i - 1].passage);
      writer.varint(posting.frequency);
    }
    if (!writer.ok()) {
      return std::nullopt;
    }
    postings[t] = std::move(writer.bytes());
  }
  const std::optional<PieceParts> parts = pieceParts(index.headings, index.passages);
  const std::optional<PostingsPlan> plan =
      planPostings(index.terms.size(), [&](std::size_t t) -> std::optional<uint64_t> {
        const std::size_t value = index.terms[t].value.size();
        return varintSize(value) + value + varintSize(postings[t].size()) + postings[t].size();
      });
  if (!parts || !plan) {
    return std::nullopt;
  }
  BinaryWriter writer(kMaxPieceBytes);
  // Entries are written in the index's own order, already checked ascending, so the readers'
  // binary search works on the table.
  const bool written = writePiece(writer, index.passages.size(), index.headings, *parts, &*plan, std::nullopt,
                                  [&](std::size_t t, BinaryWriter& out) {
                                    out.varintString(index.terms[t].value, kMaxTermBytes);
                                    out.varintString(postings[t], kMaxPieceBytes);
                                  });
  if (!written) {
    return std::nullopt;
  }
  return std::move(writer.bytes());
}

std::optional<Cache::PassageIndex> Cache::indexOf(const PassageBlobReader& reader) {
  // Needs the postings and both lazy decodes.
  if (!reader.hasPostings() || !reader.readShapes() || !reader.readHeadings()) {
    return std::nullopt;
  }
  PassageIndex index;
  index.headings = reader.headings();
  index.passages = reader.m_shapes;
  // The entries follow each other in the table's order, each where its
  // offset says, in ascending order of their values, and every token of
  // every passage is counted by exactly one posting.
  const uint64_t termLimit = termLimitOf(reader.m_sourceSize);
  std::vector<uint64_t> counted(index.passages.size(), 0);
  // The term section is walked from its start rather than through the offsets, and each offset is
  // checked against where the walk found its entry.
  BinaryReader walk(reader.m_terms);
  for (uint64_t t = 0; t < reader.m_termCount; ++t) {
    std::string_view value;
    std::string_view postings;
    std::string_view listed;
    const std::size_t at = walk.offset();
    // Varints have one encoding each, so varintSize gives the exact length prefix and the t-th
    // offset must land on this entry. Postings need at least two bytes, one gap and one frequency.
    if (!walk.varintString(termLimit, value) || value.empty() || !pf::isValidUTF8(value) ||
        !walk.varintString(kMaxPieceBytes, postings) || postings.size() < 2 ||
        !termEntry(reader.m_offsets, reader.m_offsetWidth, reader.m_terms, termLimit, t, listed, nullptr) ||
        listed.data() != reader.m_terms.data() + at + varintSize(value.size()) ||
        (!index.terms.empty() && !(index.terms.back().value < value))) {
      return std::nullopt;
    }
    PassageIndex::Term term{std::string(value), {}};
    const bool read = readPostings(
        postings, index.passages.size(), [&](uint64_t passage) { return index.passages[passage].tokenCount; },
        [&](uint64_t passage, uint32_t frequency) {
          term.postings.push_back(PassageIndex::Posting{static_cast<uint32_t>(passage), frequency});
          counted[passage] += frequency;
          // Stops as soon as a passage has more counted than its tokens, instead of waiting for
          // the check at the end.
          return counted[passage] <= index.passages[passage].tokenCount;
        });
    if (!read) {
      return std::nullopt;
    }
    index.terms.push_back(std::move(term));
  }
  if (walk.remaining() != 0) {
    return std::nullopt;
  }
  for (std::size_t p = 0; p < index.passages.size(); ++p) {
    if (counted[p] != index.passages[p].tokenCount) {
      return std::nullopt;
    }
  }
  return index;
}

std::optional<Cache::PassageIndex> Cache::decodeIndex(std::string_view piece, std::string_view source) {
  // indexOf refuses a piece without postings, so only such pieces decode to an index.
  std::optional<PassageBlobReader> reader = PassageBlobReader::open(piece, source.size());
  if (!reader || !reader->readShapes()) {
    return std::nullopt;
  }
  for (const PassageShape& passage : reader->m_shapes) {
    const auto start = static_cast<std::size_t>(passage.startOffset);
    const auto end = static_cast<std::size_t>(passage.endOffset);
    // readShapes has bounded every end by source.size(), so the substring lies inside `source`.
    if (!pf::isValidUTF8(source.substr(start, end - start))) {
      return std::nullopt;
    }
  }
  return indexOf(*reader);
}

// ---------------------------------------------------------------------------
// Records

std::optional<Cache::Record> Cache::Record::make(std::string_view digest, const metadata::MetadataIndexEntry* entry,
                                                 const Passages::Segmentation& segmentation,
                                                 std::optional<Stamp> stamp) {
  if (!isSHA256(digest)) {
    return std::nullopt;
  }
  std::optional<std::string> json;
  if (entry != nullptr) {
    std::string written;
    // An entry whose JSON cannot be written, is empty or is too long makes a record without an
    // entry, not a failure.
    if (entry->appendJson(written) && !written.empty() && written.size() <= kMaxEntryBytes) {
      json = std::move(written);
    }
  }
  std::optional<std::string> piece =
      segmentationPiece(segmentation, json ? std::optional<std::string_view>(*json) : std::nullopt);
  if (!piece) {
    return std::nullopt;
  }
  Record record;
  record.stamp = stamp;
  record.hasEntry = json.has_value();
  record.passageCount = static_cast<uint32_t>(segmentation.passages.size());
  for (const PassageShape& passage : segmentation.passages) {
    record.totalTokens += passage.tokenCount;
  }
  record.own(digest, *piece);
  return record;
}

std::optional<Cache::Record> Cache::Record::make(std::string_view digest, const metadata::MetadataIndexEntry* entry,
                                                 const std::vector<Passage>& passages) {
  bool valid = true;
  const Passages::Segmentation segmentation = segmentationOf(passages, valid);
  if (!valid) {
    return std::nullopt;
  }
  return make(digest, entry, segmentation);
}

std::optional<Cache::Record> Cache::Record::changed(const Cache& cache, const File& file, std::optional<Stamp> stamp,
                                                    std::optional<std::optional<std::string_view>> entry) {
  Record record;
  // Copies the File part of `file` into the record, which is then changed.
  static_cast<File&>(record) = file;
  record.stamp = stamp;
  // An outer nullopt keeps the entry as it is; an inner nullopt removes it.
  if (!entry) {
    // The piece stays where it is; the writer checks it as it copies it.
    record.storage = cache.m_tail;
    return record;
  }
  const std::optional<PassageBlobReader> reader = cache.passages(file, kMaxU32);
  if (!reader) {
    return std::nullopt;
  }
  std::optional<std::string_view> json = *entry;
  // An empty or oversized entry is dropped rather than failing the change.
  if (json && (json->empty() || json->size() > kMaxEntryBytes)) {
    json.reset();
  }
  // Postings are kept whenever the piece has them; only the entry part changes.
  std::optional<std::string> piece = reader->rewritten(reader->hasPostings(), json);
  if (!piece) {
    return std::nullopt;
  }
  record.hasEntry = json.has_value();
  record.own(file.digest, *piece);
  return record;
}

// The digest and the piece share one owned buffer, the digest first.
void Cache::Record::own(std::string_view digestDigits, std::string_view pieceBytes) {
  auto owned = std::make_shared<std::string>();
  owned->reserve(digestDigits.size() + pieceBytes.size());
  owned->append(digestDigits);
  owned->append(pieceBytes);
  // The views are taken before `owned` moves into `storage`; moving the shared pointer leaves the
  // string where it is, so they stay valid as long as `storage` lives.
  const std::string_view all = *owned;
  digest = all.substr(0, digestDigits.size());
  piece = all.substr(digestDigits.size());
  pieceAt = 0;
  pieceSize = piece.size();
  pieceChecksum = trailingChecksum(piece);
  storage = std::move(owned);
}

}  // namespace nimbrook::search
