// SPDX-License-Identifier: MIT
#pragma once

// The bytes of the search cache file, shared by its reader (Cache.cpp), its
// pieces (CachePieces.cpp) and its writer (CacheWriter.cpp): numbers and
// strings as they are written and read back, the checksums, the postings
// and the base index as loaded. Nothing outside the cache includes this.

#include "platform/Digest.hpp"
#include "platform/FileStatus.hpp"
#include "search/Cache.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrook::search {

namespace cachefile {

constexpr uint64_t kMaxU32 = 0xFFFFFFFFULL;
constexpr std::size_t kMaxTermBytes = 2097152;
/// A heading path is at most as deep as there are heading levels.
constexpr std::size_t kMaxHeadingDepth = 6;
constexpr std::size_t kChecksumBytes = 8;
/// The magic and the version at the start of the file.
constexpr std::size_t kHeaderBytes = 12;
/// The tail's length and checksum at the end of the file.
constexpr std::size_t kTrailerBytes = 16;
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
  /// `text` with its length in eight bytes.
  void string64(std::string_view text) {
    u64(text.size());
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
    if (width == 8) {
      // Five of them in every stamp of the directory: one load.
      uint64_t word = 0;
      std::memcpy(&word, p, sizeof word);
      value = std::endian::native == std::endian::little ? __builtin_bswap64(word) : word;
    } else {
      value = 0;
      for (unsigned i = 0; i < width; ++i) {
        value = (value << 8) | p[i];
      }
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
  /// A string of any length that remains, its length in eight bytes.
  bool string64(std::string_view& out) {
    uint64_t length = 0;
    return u64(length) && bytes(length, out);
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

inline std::size_t varintSize(uint64_t value) {
  std::size_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

/// The checksum `bytes` end with (their last eight bytes); 0 when shorter.
inline uint64_t trailingChecksum(std::string_view bytes) {
  uint64_t stored = 0;
  if (bytes.size() >= kChecksumBytes) {
    BinaryReader(bytes.substr(bytes.size() - kChecksumBytes)).u64(stored);
  }
  return stored;
}

/// Whether `bytes` end with the checksum, seeded with `seed`, of what comes
/// before it.
inline bool intact(std::string_view bytes, uint64_t seed = 0) {
  return bytes.size() >= kChecksumBytes &&
         platform::checksum64(bytes.substr(0, bytes.size() - kChecksumBytes), seed) == trailingChecksum(bytes);
}

/// Appends to `out` the checksum, seeded with `seed`, of its bytes from
/// `from` on.
inline void seal(std::string& out, std::size_t from, uint64_t seed = 0) {
  const uint64_t checksum = platform::checksum64(std::string_view(out).substr(from), seed);
  for (int shift = 56; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>(checksum >> shift));
  }
}

/// Byte order of two texts, the first bytes compared inline: neighbouring
/// terms of a table mostly differ there already.
inline int compareBytes(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty() && a[0] != b[0]) {
    return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]) ? -1 : 1;
  }
  return a.compare(b);
}

inline uint64_t termLimitOf(uint64_t sourceSize) {
  return sourceSize == 0 ? 1 : std::min<uint64_t>(8 * sourceSize, kMaxTermBytes);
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
inline bool termEntry(std::string_view offsets, unsigned width, std::string_view terms, uint64_t termLimit,
                      uint64_t index, std::string_view& value, std::string_view* postings) {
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

/// Whether the base is built again for a cache of `files` files, `outside`
/// of them outside a base of `baseFiles` files.
bool rebuildDue(std::size_t files, std::size_t outside, std::size_t baseFiles);

}  // namespace cachefile

// ---------------------------------------------------------------------------
// What a loaded cache reads from

/// Bytes read from a cache file, and what keeps them alive.
struct ReadBytes {
  std::shared_ptr<const void> owner;
  std::string_view bytes;
};

/// The cache file a loaded cache reads its lists and pieces from: the
/// descriptor it was loaded through (or, decoded in memory, the bytes), and
/// whether any part read failed its check.
struct Cache::Source {
  platform::FileDescriptor descriptor;
  std::shared_ptr<const std::string> memory;
  /// The size when loaded: nothing beyond it is read.
  uint64_t size = 0;
  mutable std::atomic<bool> damaged{false};

  /// The `count` bytes at `at`; nothing when they lie beyond the size or
  /// cannot be read whole (the file was cut short, or a read failed).
  std::optional<ReadBytes> read(uint64_t at, uint64_t count) const;
  /// `read` into `buffer`, kept by the caller from read to read (grown
  /// when too small); the bytes are valid until the next read into it.
  std::optional<std::string_view> read(uint64_t at, uint64_t count, std::vector<char>& buffer) const;
  void noteDamage() const { damaged.store(true, std::memory_order_relaxed); }
};

// ---------------------------------------------------------------------------
// The base index

/// The base index of a loaded cache: its identity, per base file its first
/// passage, each passage's token count, and the table of terms with where
/// each postings list lies.
struct Cache::Base {
  /// Random, never 0; seeds each list's checksum with the list's place in
  /// the table, so a list proves it belongs to this base and this term.
  uint64_t identity = 0;
  /// Where the lists lie in the file, one after the other in the table's
  /// order.
  uint64_t listsAt = 0;
  uint64_t listsLength = 0;
  /// The head and the table as they stand in the file (written back
  /// unchanged with the base).
  std::string_view head;
  std::string_view dictionary;
  /// B + 1 first passages (the last is the passage count).
  std::vector<uint64_t> starts;
  std::string_view tokenCounts;
  struct Term {
    std::string_view value;
    /// The list, its checksum included, from `listsAt`.
    uint64_t at = 0;
    uint64_t length = 0;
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
  /// The seed of the checksum of the list of term `index`.
  uint64_t seedOf(std::size_t index) const { return identity + index; }
  /// Whether `list`, read for term `index`, is that term's list of this
  /// base.
  bool belongs(std::string_view list, std::size_t index) const { return cachefile::intact(list, seedOf(index)); }
  /// Reads the postings of the list `list` (read for term `index`, its
  /// checksum included) as base passages with their frequencies; false on a
  /// fault (its checksum, an order or a bound).
  template <typename Take>
  bool read(std::string_view list, std::size_t index, Take&& take) const {
    if (!belongs(list, index)) {
      return false;
    }
    return cachefile::readPostings(
        list.substr(0, list.size() - cachefile::kChecksumBytes), starts.back(),
        [&](uint64_t passage) { return tokenCount(passage); }, take);
  }

  /// Parses the head `head` and the table `dictionary` of `termCount` terms
  /// whose lists take `listsLength` bytes; nothing on a fault.
  static std::optional<Base> parse(std::string_view head, std::string_view dictionary, uint64_t termCount,
                                   uint64_t listsLength);
};

}  // namespace nimbrook::search
