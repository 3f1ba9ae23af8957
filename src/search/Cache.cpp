// SPDX-License-Identifier: MIT
#include "search/Cache.hpp"

#include "metadata/MetadataIndexEntry.hpp"
#include "platform/Digest.hpp"
#include "platform/FileReads.hpp"
#include "platform/FileStatus.hpp"
#include "platform/FileWrites.hpp"
#include "platform/Parallel.hpp"
#include "platform/Paths.hpp"
#include "platform/Unicode.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <unordered_map>

namespace nimbrook::search {

namespace {

namespace pf = nimbrook::platform;
using Passage = Passages::Passage;
using Headings = Passages::Headings;
using PassageShape = Passages::PassageShape;

constexpr uint64_t kMaxU32 = 0xFFFFFFFFULL;
constexpr std::size_t kMaxTermBytes = 2097152;
/// A heading path is at most as deep as there are heading levels.
constexpr std::size_t kMaxHeadingDepth = 6;
constexpr std::size_t kChecksumBytes = 8;
/// The most bytes of pieces with their own postings whose base is built in
/// the run that made them (some 2,000 notes).
constexpr std::size_t kBuildAtOnceBytes = std::size_t{1} << 20;

// Flags of a directory entry.
constexpr unsigned char kEntryFlag = 0x01;
constexpr unsigned char kStampFlag = 0x02;
constexpr unsigned char kBaseFlag = 0x04;
// Parts of a piece.
constexpr unsigned char kPostingsPart = 0x01;
constexpr unsigned char kEntryPart = 0x02;

/// A byte buffer that refuses to grow past its maximum (counted from the
/// bytes it starts with).
class BinaryWriter {
 public:
  explicit BinaryWriter(std::size_t maximum) : m_maximum(maximum) {}

  std::size_t size() const { return m_bytes.size(); }
  void reserve(std::size_t size) { m_bytes.reserve(size); }
  bool fits(std::size_t count) const { return m_ok && size() + count <= m_maximum; }
  /// A big-endian number of `width` bytes.
  void fixed(uint64_t value, unsigned width) {
    if (!fits(width) || (width < 8 && (value >> (8 * width)) != 0)) {
      m_ok = false;
      return;
    }
    char bytes[8];
    for (unsigned i = 0; i < width; ++i) {
      bytes[i] = static_cast<char>(value >> (8 * (width - 1 - i)));
    }
    m_bytes.append(bytes, width);
  }
  void u32(uint64_t value) { fixed(value, 4); }
  void u64(uint64_t value) { fixed(value, 8); }
  void byte(unsigned char value) { raw(std::string_view(reinterpret_cast<const char*>(&value), 1)); }
  void raw(std::string_view bytes) {
    if (!fits(bytes.size())) {
      m_ok = false;
      return;
    }
    m_bytes.append(bytes);
  }
  void string(std::string_view text, std::size_t maximumLength) {
    if (text.size() > maximumLength) {
      m_ok = false;
      return;
    }
    u32(text.size());
    raw(text);
  }
  /// An unsigned LEB128 number of at most 32 bits (one to five bytes).
  void varint(uint64_t value) {
    if (value > kMaxU32) {
      m_ok = false;
      return;
    }
    char bytes[5];
    std::size_t length = 0;
    do {
      const auto low = static_cast<unsigned char>(value & 0x7F);
      value >>= 7;
      bytes[length++] = static_cast<char>(value != 0 ? (low | 0x80) : low);
    } while (value != 0);
    raw(std::string_view(bytes, length));
  }
  void varintString(std::string_view text, std::size_t maximumLength) {
    if (text.size() > maximumLength) {
      m_ok = false;
      return;
    }
    varint(text.size());
    raw(text);
  }
  void fail() { m_ok = false; }
  bool ok() const { return m_ok; }
  std::string& bytes() { return m_bytes; }

 private:
  std::string m_bytes;
  std::size_t m_maximum;
  bool m_ok = true;
};

/// A read cursor over bytes; every read fails when too few bytes remain.
class BinaryReader {
 public:
  explicit BinaryReader(std::string_view data) : m_data(data) {}
  std::size_t remaining() const { return m_data.size() - m_offset; }
  std::size_t offset() const { return m_offset; }
  /// A big-endian number of `width` bytes.
  bool fixed(unsigned width, uint64_t& value) {
    if (remaining() < width) {
      return false;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(m_data.data() + m_offset);
    value = 0;
    for (unsigned i = 0; i < width; ++i) {
      value = (value << 8) | p[i];
    }
    m_offset += width;
    return true;
  }
  bool u32(uint64_t& value) { return fixed(4, value); }
  bool u64(uint64_t& value) { return fixed(8, value); }
  bool bytes(uint64_t count, std::string_view& out) {
    if (remaining() < count) {
      return false;
    }
    out = std::string_view(m_data.data() + m_offset, static_cast<std::size_t>(count));
    m_offset += static_cast<std::size_t>(count);
    return true;
  }
  bool u8(unsigned char& value) {
    if (remaining() < 1) {
      return false;
    }
    value = static_cast<unsigned char>(m_data[m_offset++]);
    return true;
  }
  /// A length-prefixed string of at most `maximum` bytes.
  bool string(uint64_t maximum, std::string_view& out) {
    uint64_t length = 0;
    return u32(length) && length <= maximum && bytes(length, out);
  }
  /// An unsigned LEB128 number of at most 32 bits in its shortest form.
  [[gnu::always_inline]] bool varint(uint64_t& value) {
    // Most numbers (lengths, gaps, counts) take one byte.
    if (m_offset < m_data.size() && static_cast<unsigned char>(m_data[m_offset]) < 0x80) {
      value = static_cast<unsigned char>(m_data[m_offset++]);
      return true;
    }
    return longVarint(value);
  }
  /// `varint` of more than one byte (or none left).
  [[gnu::noinline]] bool longVarint(uint64_t& value) {
    value = 0;
    for (unsigned shift = 0; shift < 35; shift += 7) {
      unsigned char byte = 0;
      if (!u8(byte)) {
        return false;
      }
      value |= uint64_t{byte & 0x7FU} << shift;
      if ((byte & 0x80) == 0) {
        // A longer form than needed (a last byte of 0) is refused, so that
        // one value has one encoding.
        return (byte != 0 || shift == 0) && value <= kMaxU32;
      }
    }
    return false;
  }
  /// A string whose length is a varint, of at most `maximum` bytes.
  bool varintString(uint64_t maximum, std::string_view& out) {
    uint64_t length = 0;
    return varint(length) && length <= maximum && bytes(length, out);
  }

 private:
  std::string_view m_data;
  std::size_t m_offset = 0;
};

std::size_t varintSize(uint64_t value) {
  std::size_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

/// Whether `bytes` end with the checksum of what comes before it.
bool intact(std::string_view bytes) {
  if (bytes.size() < kChecksumBytes) {
    return false;
  }
  const std::string_view body = bytes.substr(0, bytes.size() - kChecksumBytes);
  uint64_t stored = 0;
  BinaryReader(bytes.substr(body.size())).u64(stored);
  return pf::checksum64(body) == stored;
}

/// Byte order of two texts, the first bytes compared inline: neighbouring
/// terms of a table mostly differ there already.
inline int compareBytes(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty() && a[0] != b[0]) {
    return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]) ? -1 : 1;
  }
  return a.compare(b);
}

uint64_t termLimitOf(uint64_t sourceSize) {
  return sourceSize == 0 ? 1 : std::min<uint64_t>(8 * sourceSize, kMaxTermBytes);
}

// ---------------------------------------------------------------------------
// Pieces

/// The compact form of a list of passages (the term table in order of first
/// use, each heading path once).
Passages::Segmentation segmentationOf(const std::vector<Passage>& passages, bool& valid) {
  Passages::Segmentation segmentation;
  std::unordered_map<std::string_view, uint32_t> termIndex;
  std::map<std::pair<uint32_t, std::string_view>, uint32_t> pathIndex;
  valid = true;
  for (const Passage& passage : passages) {
    uint32_t path = 0;
    for (const std::string& heading : passage.headingPath) {
      auto found = pathIndex.find({path, heading});
      if (found == pathIndex.end()) {
        const auto made = static_cast<uint32_t>(segmentation.headings.paths.size());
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
    std::vector<std::pair<uint32_t, uint32_t>> counts;
    for (const auto& token : passage.tokens) {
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
  if (headings.paths.empty()) {
    return std::nullopt;
  }
  BinaryWriter heading(Cache::kMaxPieceBytes);
  for (const std::string& text : headings.texts) {
    heading.varintString(text, Cache::kMaxPieceBytes);
  }
  std::vector<std::size_t> depth(headings.paths.size(), 0);
  for (std::size_t path = 1; path < headings.paths.size(); ++path) {
    const Headings::Path& made = headings.paths[path];
    if (made.parent >= path || made.heading >= headings.texts.size() ||
        (depth[path] = depth[made.parent] + 1) > kMaxHeadingDepth) {
      return std::nullopt;
    }
    heading.varint(made.parent);
    heading.varint(made.heading);
  }
  BinaryWriter shape(Cache::kMaxPieceBytes);
  PieceParts parts;
  parts.tokenCounts.reserve(passages.size());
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
    parts.tokenCounts.push_back(static_cast<char>(passage.tokenCount - 1));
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
  const std::size_t start = writer.size();
  writer.byte(static_cast<unsigned char>((plan != nullptr ? kPostingsPart : 0) | (entry ? kEntryPart : 0)));
  writer.varint(passageCount);
  writer.varint(headings.texts.size());
  writer.varint(headings.paths.size() - 1);
  if (plan != nullptr) {
    writer.raw(parts.tokenCounts);
  }
  writer.varintString(parts.shapes, Cache::kMaxPieceBytes);
  writer.varintString(parts.headings, Cache::kMaxPieceBytes);
  if (plan != nullptr) {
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
  if (plan.bytes > kMaxU32) {
    return std::nullopt;
  }
  plan.width = !plan.offsets.empty() && plan.offsets.back() > 0xFFFF ? 4 : 2;
  return plan;
}

/// The terms of a segmentation that have postings, in byte order: by their
/// first eight bytes as one number, and by the whole text only where those
/// are equal.
std::vector<uint32_t> termsInByteOrder(const Passages::Segmentation& segmentation) {
  std::vector<std::pair<uint64_t, uint32_t>> used;
  for (uint32_t term = 0; term < segmentation.terms.size(); ++term) {
    if (segmentation.postings.size(term) != 0) {
      const std::string_view value = segmentation.terms[term];
      uint64_t prefix = 0;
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
  std::vector<uint64_t> counted(segmentation.passages.size(), 0);
  bool ok = true;
  for (uint32_t term = 0; term < segmentation.terms.size() && ok; ++term) {
    bool first = true;
    uint32_t previous = 0;
    segmentation.postings.forEach(term, [&](uint32_t passage, uint32_t count) {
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
  if (!consistent(segmentation)) {
    return std::nullopt;
  }
  std::optional<PieceParts> parts = pieceParts(segmentation.headings, segmentation.passages);
  if (!parts) {
    return std::nullopt;
  }
  const std::vector<uint32_t> terms = termsInByteOrder(segmentation);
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
  writer.reserve(32 + parts->tokenCounts.size() + parts->shapes.size() + parts->headings.size() +
                 plan->width * terms.size() + plan->bytes + (entry ? entry->size() + 8 : 0));
  const bool written = writePiece(writer, segmentation.passages.size(), segmentation.headings, *parts, &*plan, entry,
                                  [&](std::size_t i, BinaryWriter& to) {
                                    const uint32_t term = terms[i];
                                    to.varintString(segmentation.terms[term], kMaxTermBytes);
                                    to.varint(segmentation.postings.size(term));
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

/// Reads the postings `bytes` of `passageCount` passages whose token counts
/// `tokenCount(p)` gives, handing `take` each passage index and frequency;
/// false on a fault (an index out of range or not ascending, a frequency of
/// 0 or above the passage's token count).
template <typename TokenCount, typename Take>
bool readPostings(std::string_view bytes, uint64_t passageCount, TokenCount&& tokenCount, Take&& take) {
  BinaryReader postings(bytes);
  uint64_t passage = 0;
  bool first = true;
  while (postings.remaining() != 0) {
    uint64_t gap = 0;
    uint64_t frequency = 0;
    if (!postings.varint(gap) || !postings.varint(frequency) || (!first && gap == 0)) {
      return false;
    }
    passage = first ? gap : passage + gap;
    first = false;
    if (passage >= passageCount || frequency < 1 || frequency > tokenCount(passage) ||
        !take(passage, static_cast<uint32_t>(frequency))) {
      return false;
    }
  }
  return true;
}

/// The entry at position `index` of a piece's term table: its value and
/// postings; false when it does not lie within the term section.
bool termEntry(std::string_view offsets, unsigned width, std::string_view terms, uint64_t termLimit, uint64_t index,
               std::string_view& value, std::string_view* postings) {
  const auto* at = reinterpret_cast<const unsigned char*>(offsets.data() + index * width);
  uint64_t offset = 0;
  for (unsigned i = 0; i < width; ++i) {
    offset = (offset << 8) | at[i];
  }
  if (offset >= terms.size()) {
    return false;
  }
  BinaryReader reader(terms.substr(static_cast<std::size_t>(offset)));
  if (!reader.varintString(termLimit, value) || value.empty()) {
    return false;
  }
  return postings == nullptr || (reader.varintString(Cache::kMaxPieceBytes, *postings) && postings->size() >= 2);
}

}  // namespace

// ---------------------------------------------------------------------------
// Passage readers

std::optional<Cache::PassageBlobReader> Cache::PassageBlobReader::open(std::string_view piece, uint64_t sourceSize,
                                                                       std::string_view tokenCounts) {
  const uint64_t size = sourceSize;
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
    if (!tokenCounts.empty() || !reader.bytes(passageCount, result.m_tokenCounts)) {
      return std::nullopt;
    }
  } else if (tokenCounts.size() != passageCount) {
    return std::nullopt;
  } else {
    result.m_tokenCounts = tokenCounts;
  }
  uint64_t totalTokens = 0;
  for (const char count : result.m_tokenCounts) {
    totalTokens += static_cast<uint64_t>(static_cast<unsigned char>(count)) + 1;
  }
  if (totalTokens > size || !reader.varintString(kMaxPieceBytes, result.m_shapeBytes) ||
      result.m_shapeBytes.size() / 7 < passageCount || !reader.varintString(kMaxPieceBytes, result.m_headingBytes) ||
      result.m_headingBytes.size() < result.m_headingCount + 2 * result.m_pathCount) {
    return std::nullopt;
  }
  if (result.m_hasPostings) {
    unsigned char width = 0;
    uint64_t termBytes = 0;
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
    if (!reader.varintString(kMaxEntryBytes, entry) || entry.empty()) {
      return std::nullopt;
    }
    result.m_entry = entry;
  }
  if (reader.remaining() != 0) {
    return std::nullopt;
  }
  result.m_sourceSize = size;
  return result;
}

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
    const uint64_t start = previousEnd + gap;
    const uint64_t end = start + length;
    const uint64_t endLine = startLine + lineSpan;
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
  paths.push_back(Headings::Path{});
  std::vector<uint8_t> depth(static_cast<std::size_t>(m_pathCount) + 1, 0);
  for (uint64_t path = 1; path <= m_pathCount; ++path) {
    uint64_t parent = 0;
    uint64_t heading = 0;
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

Cache::Terms::Terms(const std::vector<std::string>& terms) : m_columns(terms.size()) {
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (!terms[i].empty()) {
      m_column.push_back(i);
    }
  }
  std::sort(m_column.begin(), m_column.end(), [&](std::size_t a, std::size_t b) { return terms[a] < terms[b]; });
  m_column.erase(
      std::unique(m_column.begin(), m_column.end(), [&](std::size_t a, std::size_t b) { return terms[a] == terms[b]; }),
      m_column.end());
  m_sorted.reserve(m_column.size());
  for (const std::size_t column : m_column) {
    m_sorted.emplace_back(terms[column]);
  }
}

bool Cache::PassageBlobReader::frequencies(const Terms& terms, std::vector<Match>& matches) const {
  matches.clear();
  if (!m_hasPostings) {
    return false;
  }
  const uint64_t termLimit = termLimitOf(m_sourceSize);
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
  counts.assign(m_passageCount * terms.size(), 0);
  for (const Match& match : matches) {
    counts[match.passage * terms.size() + match.column] = match.frequency;
  }
  return true;
}

bool Cache::PassageBlobReader::term(uint64_t index, std::string_view& value, std::string_view& postings) const {
  return index < m_termCount &&
         termEntry(m_offsets, m_offsetWidth, m_terms, termLimitOf(m_sourceSize), index, value, &postings);
}

std::size_t Cache::PassageBlobReader::rewrittenSize(bool postings, std::optional<std::string_view> entry) const {
  postings = postings && m_hasPostings;
  std::size_t size = 1 + varintSize(m_passageCount) + varintSize(m_headingCount) + varintSize(m_pathCount) +
                     varintSize(m_shapeBytes.size()) + m_shapeBytes.size() + varintSize(m_headingBytes.size()) +
                     m_headingBytes.size() + kChecksumBytes;
  if (postings) {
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
  writer.u64(pf::checksum64(writer.bytes()));
  if (!writer.ok()) {
    return false;
  }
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
  if (!valid) {
    return std::nullopt;
  }
  return encodePassages(segmentation);
}

std::optional<std::string> Cache::encodePassages(const Passages::Segmentation& segmentation) {
  return segmentationPiece(segmentation, std::nullopt);
}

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
  BinaryReader walk(reader.m_terms);
  for (uint64_t t = 0; t < reader.m_termCount; ++t) {
    std::string_view value;
    std::string_view postings;
    std::string_view listed;
    const std::size_t at = walk.offset();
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
  std::optional<PassageBlobReader> reader = PassageBlobReader::open(piece, source.size());
  if (!reader || !reader->readShapes()) {
    return std::nullopt;
  }
  for (const PassageShape& passage : reader->m_shapes) {
    const auto start = static_cast<std::size_t>(passage.startOffset);
    const auto end = static_cast<std::size_t>(passage.endOffset);
    if (!pf::isValidUTF8(source.substr(start, end - start))) {
      return std::nullopt;
    }
  }
  return indexOf(*reader);
}

// ---------------------------------------------------------------------------
// The base index

/// The base index of a loaded cache: per base file its first passage, each
/// passage's token count, and the table of terms with their postings lists.
struct Cache::Base {
  /// The whole base as it stands in the file (written back unchanged).
  std::string_view bytes;
  /// B + 1 first passages (the last is the passage count).
  std::vector<uint64_t> starts;
  std::string_view tokenCounts;
  struct Term {
    std::string_view value;
    /// The list with its checksum.
    std::string_view list;
  };
  std::vector<Term> terms;

  uint32_t tokenCount(uint64_t passage) const {
    return static_cast<uint32_t>(static_cast<unsigned char>(tokenCounts[static_cast<std::size_t>(passage)])) + 1;
  }
  /// The term of exactly `value`, or none.
  const Term* find(std::string_view value) const {
    const auto found = std::lower_bound(terms.begin(), terms.end(), value,
                                        [](const Term& term, std::string_view wanted) { return term.value < wanted; });
    return found != terms.end() && found->value == value ? &*found : nullptr;
  }
  /// Reads a list's postings as base passages with their frequencies;
  /// false on a fault (its checksum, an order or a bound).
  template <typename Take>
  bool read(const Term& term, Take&& take) const {
    if (!intact(term.list)) {
      return false;
    }
    return readPostings(
        term.list.substr(0, term.list.size() - kChecksumBytes), starts.back(),
        [&](uint64_t passage) { return tokenCount(passage); }, take);
  }

  /// Parses `bytes` (the base, its length excluded); nothing on a fault.
  static std::optional<Base> parse(std::string_view bytes);
};

std::optional<Cache::Base> Cache::Base::parse(std::string_view bytes) {
  // The head and its checksum first, the term count, the dictionary's
  // length and its checksum last: the lists between, the dictionary (which
  // is written once they all are) before the last three numbers.
  constexpr std::size_t kTrailerBytes = 24;
  BinaryReader reader(bytes);
  uint64_t headLength = 0;
  std::string_view head;
  if (!reader.u64(headLength) || headLength > reader.remaining() || !reader.bytes(headLength, head) ||
      reader.remaining() < kChecksumBytes + kTrailerBytes) {
    return std::nullopt;
  }
  const std::size_t headEnd = reader.offset() + kChecksumBytes;
  if (!intact(bytes.substr(8, headEnd - 8))) {
    return std::nullopt;
  }
  BinaryReader trailer(bytes.substr(bytes.size() - kTrailerBytes));
  uint64_t termCount = 0;
  uint64_t dictionaryLength = 0;
  uint64_t dictionaryChecksum = 0;
  trailer.u64(termCount);
  trailer.u64(dictionaryLength);
  trailer.u64(dictionaryChecksum);
  if (dictionaryLength > bytes.size() - headEnd - kTrailerBytes) {
    return std::nullopt;
  }
  const std::string_view dictionary =
      bytes.substr(bytes.size() - kTrailerBytes - static_cast<std::size_t>(dictionaryLength),
                   static_cast<std::size_t>(dictionaryLength));
  const std::string_view lists = bytes.substr(headEnd, dictionary.data() - bytes.data() - headEnd);
  if (pf::checksum64(dictionary) != dictionaryChecksum || termCount > dictionary.size() / 3 ||
      termCount > lists.size() / 10) {
    return std::nullopt;
  }
  BinaryReader fields(head);
  uint64_t fileCount = 0;
  uint64_t passageCount = 0;
  if (!fields.varint(fileCount) || !fields.varint(passageCount) || fileCount > fields.remaining() ||
      passageCount > fields.remaining()) {
    return std::nullopt;
  }
  Base base;
  base.bytes = bytes;
  base.starts.reserve(static_cast<std::size_t>(fileCount) + 1);
  uint64_t start = 0;
  for (uint64_t f = 0; f < fileCount; ++f) {
    uint64_t count = 0;
    if (!fields.varint(count)) {
      return std::nullopt;
    }
    base.starts.push_back(start);
    start += count;
  }
  base.starts.push_back(start);
  if (start != passageCount || !fields.bytes(passageCount, base.tokenCounts) || fields.remaining() != 0) {
    return std::nullopt;
  }
  BinaryReader entries(dictionary);
  base.terms.reserve(static_cast<std::size_t>(termCount));
  std::size_t listAt = 0;
  for (uint64_t t = 0; t < termCount; ++t) {
    std::string_view value;
    uint64_t listLength = 0;
    if (!entries.varintString(kMaxTermBytes, value) || value.empty() || !entries.varint(listLength) ||
        listLength < 2 + kChecksumBytes || listLength > lists.size() - listAt ||
        (!base.terms.empty() && !(base.terms.back().value < value))) {
      return std::nullopt;
    }
    base.terms.push_back(Term{value, lists.substr(listAt, static_cast<std::size_t>(listLength))});
    listAt += static_cast<std::size_t>(listLength);
  }
  if (entries.remaining() != 0 || listAt != lists.size()) {
    return std::nullopt;
  }
  return base;
}

// ---------------------------------------------------------------------------
// The cache

std::string Cache::workspaceDigestOf(std::string_view workspaceRoot) {
  return pf::sha256Hex(pf::standardizedPath(workspaceRoot));
}

std::string Cache::cacheURL(std::string_view workspaceRoot, std::string_view base) {
  return pf::joinPath(pf::joinPath(base, "cli-search-cache"), workspaceDigestOf(workspaceRoot) + ".bin");
}

bool Cache::isSHA256(std::string_view text) {
  // Checked for every file of the directory: a table, not two ranges.
  static constexpr auto kHex = [] {
    std::array<bool, 256> table{};
    for (char c = '0'; c <= '9'; ++c) {
      table[static_cast<unsigned char>(c)] = true;
    }
    for (char c = 'a'; c <= 'f'; ++c) {
      table[static_cast<unsigned char>(c)] = true;
    }
    return table;
  }();
  if (text.size() != 64) {
    return false;
  }
  bool hex = true;
  for (const char c : text) {
    hex &= kHex[static_cast<unsigned char>(c)];
  }
  return hex;
}

const Cache::File* Cache::file(std::string_view relativePath) const {
  const auto found = std::lower_bound(m_files.begin(), m_files.end(), relativePath,
                                      [](const File& file, std::string_view path) { return file.path < path; });
  return found != m_files.end() && found->path == relativePath ? &*found : nullptr;
}

std::optional<Cache::PassageBlobReader> Cache::passages(const File& file, uint64_t sourceSize) const {
  std::string_view tokenCounts;
  if (file.baseNumber) {
    const uint64_t first = m_base->starts[*file.baseNumber];
    tokenCounts = m_base->tokenCounts.substr(static_cast<std::size_t>(first), file.passageCount);
  }
  std::optional<PassageBlobReader> reader = PassageBlobReader::open(file.piece, sourceSize, tokenCounts);
  if (!reader || reader->passageCount() != file.passageCount || reader->hasPostings() == file.baseNumber.has_value() ||
      reader->entry().has_value() != file.hasEntry) {
    return std::nullopt;
  }
  return reader;
}

std::optional<std::optional<std::string_view>> Cache::entry(const File& file) const {
  // The entry is the piece's last part: the piece is checked, its places
  // are not read.
  const std::optional<PassageBlobReader> reader = passages(file, kMaxU32);
  if (!reader) {
    return std::nullopt;
  }
  return reader->entry();
}

std::optional<Cache> Cache::load(const std::string& path, std::string_view workspaceRoot) {
  // Opened without following a link and without blocking; the size is that
  // of the descriptor actually read, so a swapped file cannot slip through.
  pf::FileResult<pf::ConfinedFile> file = pf::openRegularFile(path, pf::LastComponentLink::refused);
  if (!file || file->status.size < 12 || file->status.size > kMaxFileBytes) {
    return std::nullopt;
  }
  // Mapped rather than read: a query reads the directory and its own terms'
  // postings, a small part of the file.
  std::optional<pf::MappedBytes> mapped =
      pf::mapReadOnly(file->descriptor.get(), static_cast<std::size_t>(file->status.size), pf::MapAhead::no);
  if (!mapped) {
    return std::nullopt;
  }
  return decode(std::move(mapped->owner), mapped->bytes, workspaceRoot);
}

std::optional<Cache> Cache::decode(std::shared_ptr<const std::string> data, std::string_view workspaceRoot,
                                   bool everything) {
  if (!data) {
    return std::nullopt;
  }
  const std::string_view bytes = *data;
  return decode(std::shared_ptr<const void>(std::move(data)), bytes, workspaceRoot, everything);
}

std::optional<Cache> Cache::decode(std::shared_ptr<const void> owner, std::string_view data,
                                   std::string_view workspaceRoot, bool everything) {
  if (!owner || data.size() > kMaxFileBytes) {
    return std::nullopt;
  }
  BinaryReader reader(data);
  std::string_view magic;
  uint64_t version = 0;
  if (!reader.bytes(kMagic.size(), magic) || magic != kMagic || !reader.u32(version) ||
      version != static_cast<uint64_t>(kSchemaVersion)) {
    return std::nullopt;
  }
  std::string_view digest;
  std::string_view identifiers[3];
  if (!reader.string(64, digest) || !isSHA256(digest)) {
    return std::nullopt;
  }
  for (std::string_view& identifier : identifiers) {
    if (!reader.string(256, identifier) || !pf::isValidUTF8(identifier)) {
      return std::nullopt;
    }
  }
  if (digest != workspaceDigestOf(workspaceRoot) || identifiers[0] != kMetadataParserVersion ||
      identifiers[1] != Tokenizer::kVersion || identifiers[2] != Passages::kVersion) {
    return std::nullopt;
  }
  // The directory, checked whole.
  uint64_t directoryLength = 0;
  std::string_view directory;
  if (!reader.u64(directoryLength) || directoryLength > reader.remaining() ||
      !reader.bytes(directoryLength, directory) || reader.remaining() < kChecksumBytes) {
    return std::nullopt;
  }
  uint64_t checksum = 0;
  reader.u64(checksum);
  if (pf::checksum64(directory) != checksum) {
    return std::nullopt;
  }
  Cache cache;
  BinaryReader entries(directory);
  uint64_t count = 0;
  // The smallest entry: a one-byte path and its length, the digest, the
  // flags, two counts and the piece's length.
  if (!entries.varint(count) || count > kMaxRecords || count > entries.remaining() / 70) {
    return std::nullopt;
  }
  cache.m_files.reserve(static_cast<std::size_t>(count));
  // The pieces follow the directory, and the base index (if any) follows
  // them to the end of the file: where each piece lies is known once the
  // directory is read, and each file's place in the base once the base is.
  constexpr uint64_t kNoNumber = ~uint64_t{0};
  std::vector<uint64_t> numbers;
  numbers.reserve(static_cast<std::size_t>(count));
  const std::string_view afterDirectory = data.substr(reader.offset());
  std::size_t pieceAt = 0;
  for (uint64_t i = 0; i < count; ++i) {
    File file;
    unsigned char flags = 0;
    uint64_t passageCount = 0;
    uint64_t totalTokens = 0;
    uint64_t pieceLength = 0;
    if (!entries.varintString(kMaxPathBytes, file.path) || file.path.empty() ||
        (!cache.m_files.empty() && !(cache.m_files.back().path < file.path)) || !entries.bytes(64, file.digest) ||
        !isSHA256(file.digest) || !entries.u8(flags) || (flags & ~(kEntryFlag | kStampFlag | kBaseFlag)) != 0) {
      return std::nullopt;
    }
    if ((flags & kStampFlag) != 0) {
      uint64_t values[5] = {};
      for (uint64_t& value : values) {
        if (!entries.u64(value)) {
          return std::nullopt;
        }
      }
      file.stamp =
          Stamp{values[0], values[1], values[2], static_cast<int64_t>(values[3]), static_cast<int64_t>(values[4])};
    }
    if (!entries.varint(passageCount) || !entries.varint(totalTokens) ||
        totalTokens > passageCount * Passages::kMaxTokens || totalTokens < passageCount) {
      return std::nullopt;
    }
    uint64_t number = kNoNumber;
    if ((flags & kBaseFlag) != 0 && !entries.varint(number)) {
      return std::nullopt;
    }
    numbers.push_back(number);
    if (!entries.varint(pieceLength) || pieceLength < 1 + kChecksumBytes ||
        pieceLength > afterDirectory.size() - pieceAt) {
      return std::nullopt;
    }
    file.hasEntry = (flags & kEntryFlag) != 0;
    file.passageCount = static_cast<uint32_t>(passageCount);
    file.totalTokens = totalTokens;
    file.piece = afterDirectory.substr(pieceAt, static_cast<std::size_t>(pieceLength));
    pieceAt += static_cast<std::size_t>(pieceLength);
    cache.m_files.push_back(file);
  }
  if (entries.remaining() != 0) {
    return std::nullopt;
  }
  // The base index: its head and table checked whole, its lists when read.
  const std::string_view baseBytes = afterDirectory.substr(pieceAt);
  if (!baseBytes.empty()) {
    std::optional<Base> base = Base::parse(baseBytes);
    if (!base) {
      return std::nullopt;
    }
    cache.m_base = std::make_shared<const Base>(std::move(*base));
  }
  const std::size_t baseFiles = cache.m_base ? cache.m_base->starts.size() - 1 : 0;
  std::vector<bool> baseUsed(baseFiles, false);
  for (std::size_t i = 0; i < cache.m_files.size(); ++i) {
    const uint64_t number = numbers[i];
    if (number == kNoNumber) {
      continue;
    }
    File& file = cache.m_files[i];
    if (number >= baseFiles || baseUsed[number]) {
      return std::nullopt;
    }
    baseUsed[number] = true;
    const Base& base = *cache.m_base;
    if (base.starts[number + 1] - base.starts[number] != file.passageCount) {
      return std::nullopt;
    }
    uint64_t tokens = 0;
    for (uint64_t p = base.starts[number]; p < base.starts[number + 1]; ++p) {
      tokens += base.tokenCount(p);
    }
    if (tokens != file.totalTokens) {
      return std::nullopt;
    }
    file.baseNumber = static_cast<uint32_t>(number);
  }
  cache.m_loaded = std::move(owner);
  cache.m_loadedBytes = data;
  if (everything) {
    // Every list and piece read as a query, a result and a write would.
    if (cache.m_base) {
      for (const Base::Term& term : cache.m_base->terms) {
        if (!cache.m_base->read(term, [](uint64_t, uint32_t) { return true; })) {
          return std::nullopt;
        }
      }
    }
    for (const File& file : cache.m_files) {
      const std::optional<PassageBlobReader> opened = cache.passages(file, kMaxU32);
      if (!opened || !opened->readShapes() || !opened->readHeadings()) {
        return std::nullopt;
      }
      if (opened->hasPostings() && !indexOf(*opened)) {
        return std::nullopt;
      }
      uint64_t tokens = 0;
      for (std::size_t p = 0; p < opened->passageCount(); ++p) {
        tokens += opened->tokenCount(p);
      }
      if (tokens != file.totalTokens) {
        return std::nullopt;
      }
    }
  }
  return cache;
}

namespace {

/// One occurrence found for a query: in which file (by position), which
/// passage, which term (its column) and how often.
struct Found {
  uint32_t file = 0;
  uint32_t passage = 0;
  uint32_t column = 0;
  uint32_t frequency = 0;
  uint32_t tokenCount = 0;
};

}  // namespace

/// A term's list of the base read one posting at a time, those of files
/// gone skipped, each checked as it is read.
class Cache::ListCursor {
 public:
  ListCursor(const Base& base, std::string_view list, const std::vector<uint32_t>& positionOf, uint32_t column)
      : m_base(base), m_reader(list), m_positionOf(positionOf), m_column(column) {}

  /// Reads on to the next posting of a file present; false at the end or on
  /// a fault (`faulty` then tells).
  bool next(Found& found) {
    constexpr uint32_t kGone = 0xFFFFFFFFU;
    const uint64_t passageCount = m_base.starts.back();
    while (m_reader.remaining() != 0) {
      uint64_t gap = 0;
      uint64_t frequency = 0;
      if (!m_reader.varint(gap) || !m_reader.varint(frequency) || (!m_first && gap == 0)) {
        m_faulty = true;
        return false;
      }
      m_passage = m_first ? gap : m_passage + gap;
      m_first = false;
      if (m_passage >= passageCount) {
        m_faulty = true;
        return false;
      }
      const uint32_t tokenCount = m_base.tokenCount(m_passage);
      if (frequency < 1 || frequency > tokenCount) {
        m_faulty = true;
        return false;
      }
      while (m_base.starts[m_number + 1] <= m_passage) {
        ++m_number;
      }
      const uint32_t position = m_positionOf[m_number];
      if (position != kGone) {
        found = Found{position, static_cast<uint32_t>(m_passage - m_base.starts[m_number]), m_column,
                      static_cast<uint32_t>(frequency), tokenCount};
        return true;
      }
    }
    return false;
  }
  bool faulty() const { return m_faulty; }

 private:
  const Base& m_base;
  BinaryReader m_reader;
  const std::vector<uint32_t>& m_positionOf;
  uint32_t m_column;
  uint64_t m_passage = 0;
  std::size_t m_number = 0;
  bool m_first = true;
  bool m_faulty = false;
};

std::optional<Cache::Hits> Cache::find(const Terms& terms) const {
  Hits hits;
  hits.columns = terms.columns();
  const std::size_t fileCount = m_files.size();
  // Each term's list in the base, read as it is merged, and the
  // occurrences of every term in the files outside the base: each in
  // (file, passage, column) order.
  constexpr uint32_t kGone = 0xFFFFFFFFU;
  std::vector<uint32_t> positionOf;
  std::vector<ListCursor> cursors;
  std::size_t listBytes = 0;
  if (m_base) {
    const Base& base = *m_base;
    // The directory position of each base file (none for a file gone or
    // segmented again since).
    positionOf.assign(base.starts.size() - 1, kGone);
    for (std::size_t i = 0; i < fileCount; ++i) {
      if (m_files[i].baseNumber) {
        positionOf[*m_files[i].baseNumber] = static_cast<uint32_t>(i);
      }
    }
    cursors.reserve(terms.size());
    for (std::size_t t = 0; t < terms.size(); ++t) {
      const Base::Term* term = base.find(terms.sorted(t));
      if (term == nullptr) {
        continue;
      }
      if (!intact(term->list)) {
        return std::nullopt;
      }
      listBytes += term->list.size();
      cursors.emplace_back(base, term->list.substr(0, term->list.size() - kChecksumBytes), positionOf,
                           static_cast<uint32_t>(terms.column(t)));
    }
  }
  std::vector<Found> outside;
  std::vector<PassageBlobReader::Match> matches;
  for (std::size_t i = 0; i < fileCount; ++i) {
    const File& file = m_files[i];
    if (file.baseNumber) {
      continue;
    }
    const std::optional<PassageBlobReader> reader = passages(file, kMaxU32);
    if (!reader || !reader->frequencies(terms, matches)) {
      return std::nullopt;
    }
    uint64_t tokens = 0;
    for (std::size_t p = 0; p < reader->passageCount(); ++p) {
      tokens += reader->tokenCount(p);
    }
    if (tokens != file.totalTokens) {
      return std::nullopt;
    }
    for (const PassageBlobReader::Match& match : matches) {
      outside.push_back(Found{static_cast<uint32_t>(i), match.passage, match.column, match.frequency,
                              reader->tokenCount(match.passage)});
    }
  }
  // Merged: each passage once, with the counts of every term. A list holds
  // at most one posting for every two of its bytes.
  const std::size_t most = listBytes / 2 + outside.size();
  hits.passages.reserve(most);
  hits.counts.reserve(most * hits.columns);
  hits.begin.assign(fileCount + 1, 0);
  std::vector<Found> heads(cursors.size());
  std::vector<bool> live(cursors.size());
  for (std::size_t c = 0; c < cursors.size(); ++c) {
    live[c] = cursors[c].next(heads[c]);
  }
  std::size_t nextOutside = 0;
  const auto before = [](const Found& a, const Found& b) {
    return a.file != b.file ? a.file < b.file : a.passage < b.passage;
  };
  for (;;) {
    const Found* least = nullptr;
    for (std::size_t c = 0; c < cursors.size(); ++c) {
      if (live[c] && (least == nullptr || before(heads[c], *least))) {
        least = &heads[c];
      }
    }
    if (nextOutside < outside.size() && (least == nullptr || before(outside[nextOutside], *least))) {
      least = &outside[nextOutside];
    }
    if (least == nullptr) {
      break;
    }
    const uint32_t file = least->file;
    const uint32_t passage = least->passage;
    const std::size_t row = hits.counts.size();
    hits.passages.push_back(Hits::Passage{passage, least->tokenCount});
    hits.counts.resize(row + hits.columns, 0);
    for (std::size_t c = 0; c < cursors.size(); ++c) {
      if (live[c] && heads[c].file == file && heads[c].passage == passage) {
        hits.counts[row + heads[c].column] = heads[c].frequency;
        live[c] = cursors[c].next(heads[c]);
      }
    }
    for (; nextOutside < outside.size() && outside[nextOutside].file == file && outside[nextOutside].passage == passage;
         ++nextOutside) {
      hits.counts[row + outside[nextOutside].column] = outside[nextOutside].frequency;
    }
    ++hits.begin[file + 1];
  }
  for (const ListCursor& cursor : cursors) {
    if (cursor.faulty()) {
      return std::nullopt;
    }
  }
  for (std::size_t i = 0; i < fileCount; ++i) {
    hits.begin[i + 1] += hits.begin[i];
  }
  return hits;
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
  record.digest = std::string(digest);
  record.stamp = stamp;
  record.hasEntry = json.has_value();
  record.passageCount = static_cast<uint32_t>(segmentation.passages.size());
  for (const PassageShape& passage : segmentation.passages) {
    record.totalTokens += passage.tokenCount;
  }
  auto owned = std::make_shared<const std::string>(std::move(*piece));
  record.piece = *owned;
  record.storage = std::move(owned);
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
  record.digest = std::string(file.digest);
  record.stamp = stamp;
  record.passageCount = file.passageCount;
  record.totalTokens = file.totalTokens;
  record.baseNumber = file.baseNumber;
  record.hasEntry = file.hasEntry;
  if (!entry) {
    record.piece = file.piece;
    record.storage = cache.m_loaded;
    return record;
  }
  const std::optional<PassageBlobReader> reader = cache.passages(file, kMaxU32);
  if (!reader) {
    return std::nullopt;
  }
  std::optional<std::string_view> json = *entry;
  if (json && (json->empty() || json->size() > kMaxEntryBytes)) {
    json.reset();
  }
  std::optional<std::string> piece = reader->rewritten(reader->hasPostings(), json);
  if (!piece) {
    return std::nullopt;
  }
  record.hasEntry = json.has_value();
  auto owned = std::make_shared<const std::string>(std::move(*piece));
  record.piece = *owned;
  record.storage = std::move(owned);
  return record;
}

// ---------------------------------------------------------------------------
// Writing

/// Writes a cache file; a friend of `Cache`.
struct CacheWriter {
  /// One file of the cache being written.
  struct Out {
    std::string_view path;
    std::string_view digest;
    std::optional<Cache::Stamp> stamp;
    bool hasEntry = false;
    uint32_t passageCount = 0;
    uint64_t totalTokens = 0;
    /// Its number in the loaded base, when its postings are there.
    std::optional<uint32_t> oldBase;
    /// Its number in the base written, when its postings are there.
    std::optional<uint32_t> newBase;
    std::string_view piece;
    /// The size of the piece written (less than `piece` when its postings
    /// go into a base built again).
    std::size_t pieceSize = 0;
  };
  /// One range of terms of a base being built: its lists and dictionary.
  struct Part {
    std::string dictionary;
    std::string lists;
    uint64_t terms = 0;
  };
  static constexpr uint32_t kGone = 0xFFFFFFFFU;

  const Cache* loaded = nullptr;
  std::vector<Out> files;
  /// What the pieces written point into.
  std::vector<std::shared_ptr<const void>> keepAlive;

  // A base built again: each file's first passage, the new position of each
  // file of the old base, the files that bring their own postings (opened),
  // the bounds of the ranges of terms, and the base's head.
  const Cache::Base* old = nullptr;
  std::vector<uint64_t> starts;
  std::vector<uint32_t> positionOf;
  std::vector<std::optional<Cache::PassageBlobReader>> own;
  std::vector<std::size_t> owners;
  std::vector<std::string> bounds;
  std::string head;

  /// Makes every file's number in the new base its position, strips the
  /// postings from the pieces that hold them, and plans the ranges. False
  /// when a part read is damaged.
  bool prepareRebuild();
  /// The lists of range `p`, each file's postings taken from the loaded base
  /// or its own piece. False when a part read is damaged.
  bool buildPart(std::size_t p, Part& part) const;
  /// Writes the base built again (after `prepareRebuild`).
  bool writeBase(const pf::AtomicWriter& out) const;
  bool writeDirectory(std::string& directory) const;
};

namespace {

/// Appends the postings (gap and count pairs) of a list being written.
class ListWriter {
 public:
  explicit ListWriter(std::string& out) : m_out(out) {}
  void add(uint64_t passage, uint32_t frequency) {
    varint(m_first ? passage : passage - m_previous);
    varint(frequency);
    m_previous = passage;
    m_first = false;
  }
  /// Appends a file's own postings `bytes` (of `passageCount` passages, the
  /// first of which is passage `first` here): the first gap written again
  /// from the list's last passage, the others copied as they are. False
  /// when they do not read.
  bool append(std::string_view bytes, uint64_t first, uint64_t passageCount) {
    BinaryReader reader(bytes);
    uint64_t gap = 0;
    uint64_t frequency = 0;
    if (!reader.varint(gap)) {
      return false;
    }
    const std::size_t afterGap = reader.offset();
    if (!reader.varint(frequency) || frequency == 0) {
      return false;
    }
    uint64_t last = gap;
    while (reader.remaining() != 0) {
      uint64_t next = 0;
      if (!reader.varint(next) || !reader.varint(frequency) || next == 0 || frequency == 0) {
        return false;
      }
      last += next;
    }
    const uint64_t passage = first + gap;
    if (last >= passageCount || (!m_first && passage <= m_previous)) {
      return false;
    }
    varint(m_first ? passage : passage - m_previous);
    m_out.append(bytes.substr(afterGap));
    m_previous = first + last;
    m_first = false;
    return true;
  }
  bool empty() const { return m_first; }

 private:
  void varint(uint64_t value) {
    do {
      const auto low = static_cast<unsigned char>(value & 0x7F);
      value >>= 7;
      m_out.push_back(static_cast<char>(value != 0 ? (low | 0x80) : low));
    } while (value != 0);
  }
  std::string& m_out;
  uint64_t m_previous = 0;
  bool m_first = true;
};

}  // namespace

namespace {

/// The bounds of `parts` ranges of terms of about equal weight, from a
/// sample of the terms: the old base's table and the tables of some files.
std::vector<std::string> rangeBounds(const std::vector<std::string_view>& sample, std::size_t parts) {
  std::vector<std::string> bounds;
  if (sample.empty()) {
    return bounds;
  }
  for (std::size_t part = 1; part < parts; ++part) {
    const std::string_view bound = sample[part * sample.size() / parts];
    if (bounds.empty() || bounds.back() < bound) {
      bounds.emplace_back(bound);
    }
  }
  return bounds;
}

}  // namespace

bool CacheWriter::prepareRebuild() {
  // Each file's number in the new base is its position; its first passage
  // follows from the counts.
  starts.assign(files.size() + 1, 0);
  for (std::size_t i = 0; i < files.size(); ++i) {
    starts[i + 1] = starts[i] + files[i].passageCount;
    files[i].newBase = static_cast<uint32_t>(i);
  }
  old = loaded != nullptr && loaded->m_base ? loaded->m_base.get() : nullptr;
  // The new position of each file of the old base.
  positionOf.assign(old != nullptr ? old->starts.size() - 1 : 0, kGone);
  // The files with their own postings, opened; their pieces lose them.
  own.assign(files.size(), std::nullopt);
  std::atomic<bool> intact{true};
  pf::parallelForEach(
      files.size(),
      [&](std::size_t i) {
        const Out& file = files[i];
        if (file.oldBase) {
          return;
        }
        std::optional<Cache::PassageBlobReader> reader =
            Cache::PassageBlobReader::open(file.piece, Cache::kMaxPieceBytes);
        if (!reader || !reader->hasPostings() || reader->passageCount() != file.passageCount) {
          intact = false;
          return;
        }
        // Written without its postings when its turn comes (not held).
        files[i].pieceSize = reader->rewrittenSize(false, reader->entry());
        own[i] = std::move(reader);
      },
      pf::TaskMemory::little);
  if (!intact) {
    return false;
  }
  std::string tokenCounts;
  tokenCounts.reserve(starts.back());
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].oldBase) {
      positionOf[*files[i].oldBase] = static_cast<uint32_t>(i);
      const uint64_t first = old->starts[*files[i].oldBase];
      tokenCounts.append(old->tokenCounts.substr(static_cast<std::size_t>(first), files[i].passageCount));
    } else {
      tokenCounts.append(own[i]->tokenCountBytes());
    }
  }
  // The terms are cut into ranges of about equal weight, each merged on its
  // own: within a range, each term's own postings are gathered file after
  // file, then every term is written in byte order, the old list's postings
  // renumbered with the own postings of each file put in its place.
  std::vector<std::string_view> sample;
  if (old != nullptr) {
    for (std::size_t t = 0; t < old->terms.size(); t += 16) {
      sample.push_back(old->terms[t].value);
    }
  }
  owners.clear();
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (own[i]) {
      owners.push_back(i);
    }
  }
  const std::size_t step = std::max<std::size_t>(1, owners.size() / 64);
  for (std::size_t k = 0; k < owners.size(); k += step) {
    const Cache::PassageBlobReader& reader = *own[owners[k]];
    for (uint64_t t = 0; t < reader.termCount(); ++t) {
      std::string_view value;
      std::string_view postings;
      if (!reader.term(t, value, postings)) {
        return false;
      }
      sample.push_back(value);
    }
  }
  std::sort(sample.begin(), sample.end());
  bounds = rangeBounds(sample, 64);
  // The head: the files' passage counts and every passage's token count.
  BinaryWriter fields(Cache::kMaxFileBytes);
  fields.reserve(16 + files.size() * 2 + tokenCounts.size());
  fields.varint(files.size());
  fields.varint(starts.back());
  for (const Out& file : files) {
    fields.varint(file.passageCount);
  }
  fields.raw(tokenCounts);
  if (!fields.ok()) {
    return false;
  }
  BinaryWriter section(Cache::kMaxFileBytes);
  section.reserve(fields.size() + 16);
  section.u64(fields.size());
  section.raw(fields.bytes());
  section.u64(pf::checksum64(fields.bytes()));
  head = std::move(section.bytes());
  return true;
}

bool CacheWriter::buildPart(std::size_t p, Part& part) const {
  // The range [low, high); the first has no low bound, the last no high one.
  const bool hasLow = p > 0;
  const bool hasHigh = p < bounds.size();
  const std::string_view low = hasLow ? std::string_view(bounds[p - 1]) : std::string_view();
  const std::string_view high = hasHigh ? std::string_view(bounds[p]) : std::string_view();
  const auto inRange = [&](std::string_view value) { return !hasHigh || value < high; };
  // The range's terms (with their list in the old base, if any), and
  // each file's entry for one of them, met file after file.
  constexpr uint32_t kNoList = 0xFFFFFFFFU;
  struct Term {
    std::string_view value;
    uint32_t oldTerm;
  };
  struct Held {
    uint32_t term;
    uint32_t file;
    uint32_t entry;
  };
  std::unordered_map<std::string_view, uint32_t> ids;
  std::vector<Term> rangeTerms;
  std::vector<Held> held;
  const auto idOf = [&](std::string_view value) {
    const auto [found, added] = ids.try_emplace(value, static_cast<uint32_t>(rangeTerms.size()));
    if (added) {
      rangeTerms.push_back(Term{value, kNoList});
    }
    return found->second;
  };
  if (old != nullptr) {
    auto first = old->terms.begin();
    if (hasLow) {
      first =
          std::lower_bound(old->terms.begin(), old->terms.end(), low,
                           [](const Cache::Base::Term& term, std::string_view bound) { return term.value < bound; });
    }
    for (auto term = first; term != old->terms.end() && inRange(term->value); ++term) {
      rangeTerms[idOf(term->value)].oldTerm = static_cast<uint32_t>(term - old->terms.begin());
    }
  }
  for (const std::size_t i : owners) {
    const Cache::PassageBlobReader& reader = *own[i];
    // The first term at or after the range's start.
    uint64_t at = 0;
    if (hasLow) {
      uint64_t high2 = reader.termCount();
      while (at < high2) {
        const uint64_t middle = at + (high2 - at) / 2;
        std::string_view value;
        std::string_view postings;
        if (!reader.term(middle, value, postings)) {
          return false;
        }
        if (value < low) {
          at = middle + 1;
        } else {
          high2 = middle;
        }
      }
    }
    // From there the entries follow each other: walked without the table.
    if (at < reader.termCount()) {
      std::string_view value;
      std::string_view postings;
      if (!reader.term(at, value, postings)) {
        return false;
      }
      BinaryReader walk(std::string_view(value.data() - varintSize(value.size()),
                                         static_cast<std::size_t>(reader.m_terms.data() + reader.m_terms.size() -
                                                                  (value.data() - varintSize(value.size())))));
      const uint64_t termLimit = termLimitOf(reader.m_sourceSize);
      for (; at < reader.termCount(); ++at) {
        if (!walk.varintString(termLimit, value) || value.empty() ||
            !walk.varintString(Cache::kMaxPieceBytes, postings) || postings.size() < 2) {
          return false;
        }
        if (!inRange(value)) {
          break;
        }
        held.push_back(Held{idOf(value), static_cast<uint32_t>(i), static_cast<uint32_t>(at)});
      }
    }
  }
  // Each term's entries together, still in file order (a counting sort).
  std::vector<uint32_t> from(rangeTerms.size() + 1, 0);
  for (const Held& entry : held) {
    ++from[entry.term + 1];
  }
  for (std::size_t t = 0; t < rangeTerms.size(); ++t) {
    from[t + 1] += from[t];
  }
  std::vector<Held> byTerm(held.size());
  {
    std::vector<uint32_t> next(from.begin(), from.end() - 1);
    for (const Held& entry : held) {
      byTerm[next[entry.term]++] = entry;
    }
  }
  std::vector<Held>().swap(held);
  // What the lists will take at most, so that they are not grown and
  // copied: each file's postings (its first gap up to four bytes
  // longer), the old lists, and a checksum each.
  std::size_t most = 0;
  for (const Held& entry : byTerm) {
    std::string_view value;
    std::string_view postings;
    if (own[entry.file]->term(entry.entry, value, postings)) {
      most += postings.size() + 4;
    }
  }
  for (const Term& term : rangeTerms) {
    most += kChecksumBytes + (term.oldTerm != kNoList ? old->terms[term.oldTerm].list.size() + 4 : 0);
  }
  part.lists.reserve(most);
  std::vector<uint32_t> order(rangeTerms.size());
  for (uint32_t k = 0; k < order.size(); ++k) {
    order[k] = k;
  }
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return rangeTerms[a].value < rangeTerms[b].value; });

  for (const uint32_t id : order) {
    const Term& term = rangeTerms[id];
    const std::size_t listAt = part.lists.size();
    ListWriter list(part.lists);
    std::size_t next = from[id];
    const std::size_t last = from[id + 1];
    // The own postings of the files before position `limit`, in order.
    const auto ownBefore = [&](uint64_t limit) {
      for (; next < last && byTerm[next].file < limit; ++next) {
        const Cache::PassageBlobReader& reader = *own[byTerm[next].file];
        std::string_view value;
        std::string_view postings;
        if (!reader.term(byTerm[next].entry, value, postings) ||
            !list.append(postings, starts[byTerm[next].file], reader.passageCount())) {
          return false;
        }
      }
      return true;
    };
    bool ok = true;
    if (term.oldTerm != kNoList) {
      std::size_t number = 0;
      const bool read = old->read(old->terms[term.oldTerm], [&](uint64_t passage, uint32_t frequency) {
        while (old->starts[number + 1] <= passage) {
          ++number;
        }
        const uint32_t position = positionOf[number];
        if (position == kGone) {
          return true;
        }
        ok = ok && ownBefore(position);
        list.add(starts[position] + (passage - old->starts[number]), frequency);
        return ok;
      });
      ok = ok && read;
    }
    if (!ok || !ownBefore(files.size())) {
      return false;
    }
    if (list.empty()) {
      continue;
    }
    const uint64_t checksum = pf::checksum64(std::string_view(part.lists).substr(listAt));
    for (int shift = 56; shift >= 0; shift -= 8) {
      part.lists.push_back(static_cast<char>(checksum >> shift));
    }
    BinaryWriter entry(kMaxU32);
    entry.varintString(term.value, kMaxTermBytes);
    entry.varint(part.lists.size() - listAt);
    if (!entry.ok()) {
      return false;
    }
    part.dictionary += entry.bytes();
    ++part.terms;
  }
  return true;
}

bool CacheWriter::writeBase(const pf::AtomicWriter& out) const {
  if (!out(head)) {
    return false;
  }
  // The ranges are merged a few at a time on every core, and each is
  // written as soon as those before it are: the lists are never all held.
  const std::size_t partCount = bounds.size() + 1;
  constexpr std::size_t kAtOnce = 16;
  std::string dictionary;
  uint64_t termCount = 0;
  for (std::size_t from = 0; from < partCount; from += kAtOnce) {
    std::vector<Part> parts(std::min(kAtOnce, partCount - from));
    std::atomic<bool> intact{true};
    pf::parallelForEach(
        parts.size(), [&](std::size_t k) { intact = intact && buildPart(from + k, parts[k]); }, pf::TaskMemory::little);
    if (!intact) {
      return false;
    }
    for (const Part& part : parts) {
      if (!out(part.lists)) {
        return false;
      }
      dictionary += part.dictionary;
      termCount += part.terms;
    }
    // The pieces read for these ranges are read again for the next ones:
    // meanwhile they take no memory.
    if (loaded != nullptr) {
      loaded->releasePieces();
    }
  }
  BinaryWriter trailer(32);
  trailer.u64(termCount);
  trailer.u64(dictionary.size());
  trailer.u64(pf::checksum64(dictionary));
  return out(dictionary) && out(trailer.bytes());
}

bool CacheWriter::writeDirectory(std::string& directory) const {
  BinaryWriter writer(Cache::kMaxFileBytes);
  writer.varint(files.size());
  for (const Out& file : files) {
    if (file.path.empty() || file.path.size() > Cache::kMaxPathBytes || !Cache::isSHA256(file.digest)) {
      return false;
    }
    writer.varintString(file.path, Cache::kMaxPathBytes);
    writer.raw(file.digest);
    writer.byte(static_cast<unsigned char>((file.hasEntry ? kEntryFlag : 0) | (file.stamp ? kStampFlag : 0) |
                                           (file.newBase ? kBaseFlag : 0)));
    if (file.stamp) {
      writer.u64(file.stamp->device);
      writer.u64(file.stamp->inode);
      writer.u64(file.stamp->size);
      writer.u64(static_cast<uint64_t>(file.stamp->modified));
      writer.u64(static_cast<uint64_t>(file.stamp->changed));
    }
    writer.varint(file.passageCount);
    writer.varint(file.totalTokens);
    if (file.newBase) {
      writer.varint(*file.newBase);
    }
    writer.varint(file.pieceSize);
  }
  if (!writer.ok()) {
    return false;
  }
  directory = std::move(writer.bytes());
  return true;
}

namespace {

/// Whether the base is built again for a cache of `files` files, `outside`
/// of them outside a base of `baseFiles` files: when more than one in
/// sixteen (and more than 16) lie outside it, or as many of its files are
/// gone (and more than one in eight). A few files outside the base cost a
/// query little; building it reads every file's postings.
bool rebuildDue(std::size_t files, std::size_t outside, std::size_t baseFiles) {
  const std::size_t room = std::max<std::size_t>(16, files / 16);
  const std::size_t gone = baseFiles - (files - outside);
  return outside > room || gone > std::max<std::size_t>(room, baseFiles / 8);
}

}  // namespace

void Cache::releasePieces() const {
  if (!m_loaded || m_files.empty()) {
    return;
  }
  const char* first = m_files.front().piece.data();
  const char* last = m_files.back().piece.data() + m_files.back().piece.size();
  pf::releaseMappedPages(std::string_view(first, static_cast<std::size_t>(last - first)));
}

bool Cache::wantsRebuild() const {
  const auto outside = static_cast<std::size_t>(
      std::count_if(m_files.begin(), m_files.end(), [](const File& file) { return !file.baseNumber; }));
  return rebuildDue(m_files.size(), outside, m_base ? m_base->starts.size() - 1 : 0);
}

bool Cache::write(std::string_view workspaceRoot, const Cache* loaded, const std::function<bool(const File&)>& keep,
                  const Records& records, Compaction compaction, const pf::AtomicWriter& out) {
  CacheWriter writer;
  writer.loaded = loaded;
  // The loaded files kept and the records, merged in path order.
  const std::vector<File> none;
  const std::vector<File>& loadedFiles = loaded != nullptr ? loaded->m_files : none;
  auto record = records.begin();
  std::size_t next = 0;
  std::size_t outsideBase = 0;
  while (next < loadedFiles.size() || record != records.end()) {
    const bool takeRecord =
        record != records.end() && (next == loadedFiles.size() || record->first <= loadedFiles[next].path);
    CacheWriter::Out file;
    if (takeRecord) {
      if (next < loadedFiles.size() && record->first == loadedFiles[next].path) {
        ++next;
      }
      const Record& made = record->second;
      file = CacheWriter::Out{record->first,    made.digest,     made.stamp,   made.hasEntry, made.passageCount,
                              made.totalTokens, made.baseNumber, std::nullopt, made.piece,    made.piece.size()};
      ++record;
    } else {
      const File& loadedFile = loadedFiles[next++];
      if (!keep(loadedFile)) {
        continue;
      }
      file =
          CacheWriter::Out{loadedFile.path,         loadedFile.digest,      loadedFile.stamp,      loadedFile.hasEntry,
                           loadedFile.passageCount, loadedFile.totalTokens, loadedFile.baseNumber, std::nullopt,
                           loadedFile.piece,        loadedFile.piece.size()};
    }
    if (!file.oldBase) {
      ++outsideBase;
    }
    writer.files.push_back(file);
  }
  if (writer.files.size() > kMaxRecords) {
    return false;
  }
  // The base is built again when many files lie outside it, or many of its
  // files are gone; otherwise it is written back as it stands (when a file
  // still uses it).
  const std::size_t oldBaseFiles = loaded != nullptr && loaded->m_base ? loaded->m_base->starts.size() - 1 : 0;
  // A run without a loaded cache just segmented every file: unless the
  // files are few, the next run builds the base, so that the first run (and
  // its peak of memory) costs what it did.
  std::size_t outsideBytes = 0;
  for (const CacheWriter::Out& file : writer.files) {
    outsideBytes += file.oldBase ? 0 : file.piece.size();
  }
  const bool rebuild = compaction == Compaction::always || (compaction == Compaction::automatic &&
                                                            (loaded != nullptr || outsideBytes <= kBuildAtOnceBytes) &&
                                                            rebuildDue(writer.files.size(), outsideBase, oldBaseFiles));
  const bool keepBase = !rebuild && oldBaseFiles != 0 && writer.files.size() != outsideBase;
  if (rebuild) {
    if (!writer.prepareRebuild()) {
      return false;
    }
  } else {
    for (CacheWriter::Out& file : writer.files) {
      file.newBase = file.oldBase;
    }
  }
  std::string directory;
  if (!writer.writeDirectory(directory)) {
    return false;
  }
  BinaryWriter head(Cache::kMaxFileBytes);
  head.raw(kMagic);
  head.u32(static_cast<uint64_t>(kSchemaVersion));
  head.string(workspaceDigestOf(workspaceRoot), 64);
  head.string(kMetadataParserVersion, 256);
  head.string(Tokenizer::kVersion, 256);
  head.string(Passages::kVersion, 256);
  head.u64(directory.size());
  head.raw(directory);
  head.u64(pf::checksum64(directory));
  if (!head.ok()) {
    return false;
  }
  // Everything written is counted against the bound of the file.
  std::size_t written = 0;
  const pf::AtomicWriter bounded = [&](std::string_view bytes) {
    written += bytes.size();
    return written <= kMaxFileBytes && out(bytes);
  };
  if (!bounded(head.bytes())) {
    return false;
  }
  // A piece whose postings went into the base built again is written
  // without them, made as its turn comes.
  std::string stripped;
  for (std::size_t i = 0; i < writer.files.size(); ++i) {
    const CacheWriter::Out& file = writer.files[i];
    if (rebuild && writer.own[i]) {
      stripped.clear();
      if (!writer.own[i]->rewriteTo(false, writer.own[i]->entry(), stripped) || stripped.size() != file.pieceSize ||
          !bounded(stripped)) {
        return false;
      }
    } else if (!bounded(file.piece)) {
      return false;
    }
  }
  if (rebuild) {
    if (loaded != nullptr) {
      loaded->releasePieces();
    }
    return writer.writeBase(bounded);
  }
  return !keepBase || bounded(loaded->m_base->bytes);
}

std::optional<std::string> Cache::encode(std::string_view workspaceRoot, const Cache* loaded,
                                         const std::function<bool(const File&)>& keep, const Records& records,
                                         Compaction compaction) {
  std::string bytes;
  if (!write(workspaceRoot, loaded, keep, records, compaction, [&](std::string_view piece) {
        bytes += piece;
        return true;
      })) {
    return std::nullopt;
  }
  return bytes;
}

void Cache::save(const std::string& path, std::string_view workspaceRoot, const Cache* loaded,
                 const std::function<bool(const File&)>& keep, const Records& records, Compaction compaction) {
  if (!pf::createDirectories(pf::deletingLastPathComponent(path), 0700)) {
    return;
  }
  (void)pf::writeFileAtomically(
      path, [&](const pf::AtomicWriter& out) { return write(workspaceRoot, loaded, keep, records, compaction, out); },
      pf::AtomicWriteOptions{0600});
}

}  // namespace nimbrook::search
