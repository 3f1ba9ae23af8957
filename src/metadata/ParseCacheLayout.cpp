// SPDX-License-Identifier: MIT
#include "metadata/ParseCacheLayout.hpp"

#include "platform/Digest.hpp"
#include "platform/Unicode.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

// The file, every fixed-width number little-endian:
//
//   header   "NBPCACHE", u32 layout, u32 record count, u64 file size, u64
//            offsets of the keys, the index, the records and the links, then
//            the parser version, the workspace root, the link tree and the
//            order of the snapshot's records (texts)
//   keys     per record: a form byte (bit 0: a context reader's key, bit 1:
//            the path is below the root) and a text
//   index    per record and one past the last: u32 start of its bytes in
//            the records, u32 start of its links, u64 checksums of its bytes
//            and of its links (0 past the last); then u64 checksum of
//            everything before it, from the magic on
//   records  per record: flags, sizes, dates, the stamp of the file it was
//            made from, path, digests, frontmatter, tags and mentions
//   links    per record: its outbound links, then its typed links
//
// A text is a varint length and UTF-8 bytes; a path is a form byte (1: below
// the root, stored without the root's prefix) and a text. Links are apart
// from the rest, so that a reader that needs none never reads them, and a
// record's bytes never depend on another's, so that a record reused as it was
// read is copied as it stands, with its checksums. A record whose bytes do
// not match their checksum is no record: its file is parsed again. The
// checksums live in the index, which the header's checksum covers, so a part
// read later (the links) is proven to belong to the file whose header was
// read, even when someone rewrote the file in place meanwhile.
namespace nimbrook::metadata::cachelayout {
namespace {

using Record = ParseCache::Record;

constexpr std::string_view kMagic = "NBPCACHE";
// 4: the first binary layout (the JSON documents before it carried a
// "revision" of at most 3); 5: records carry checksums and the stamps of
// their files.
constexpr uint32_t kLayout = 5;
constexpr std::size_t kIndexEntryBytes = 24;
constexpr std::size_t kChecksumBytes = 8;
constexpr std::size_t kDigestLength = 32;

// Key forms.
constexpr unsigned kContextKey = 1;
constexpr unsigned kKeyBelowRoot = 2;
// Path forms.
constexpr unsigned kPathAbsolute = 0;
constexpr unsigned kPathBelowRoot = 1;

// Record flags. An optional truth value takes two bits: absent, false, true.
constexpr uint64_t kContextOnlyShift = 0;
constexpr uint64_t kRemoteLinksShift = 2;
constexpr uint64_t kNoTypedLinks = 1U << 4;
constexpr uint64_t kPathIsKey = 1U << 5;
constexpr uint64_t kEntryFileSize = 1U << 6;
constexpr uint64_t kModifiedAsRecord = 1U << 7;
constexpr uint64_t kCreatedAsModified = 1U << 8;
constexpr uint64_t kHashBytes = 1U << 9;
constexpr uint64_t kDigest = 1U << 10;
constexpr uint64_t kDigestBytes = 1U << 11;
constexpr uint64_t kStamp = 1U << 12;
constexpr uint64_t kKnownFlags = (1U << 13) - 1;

// Typed link forms: bit 0 the kind, bits 1 and 2 where it leads.
constexpr unsigned kMarkdownLink = 1;
constexpr unsigned kResolvedShift = 1;
constexpr unsigned kUnresolved = 0;
constexpr unsigned kResolvedToOutbound = 1;
constexpr unsigned kResolvedToPath = 2;

uint64_t littleEndian(uint64_t value) {
  if constexpr (std::endian::native == std::endian::big) {
    return __builtin_bswap64(value);
  }
  return value;
}

uint32_t littleEndian(uint32_t value) {
  if constexpr (std::endian::native == std::endian::big) {
    return __builtin_bswap32(value);
  }
  return value;
}

template <typename Number>
Number fixedAt(const char* bytes) {
  Number value = 0;
  std::memcpy(&value, bytes, sizeof value);
  return littleEndian(value);
}

// Most texts are ASCII: checked eight bytes at a time before the full test.
bool isUTF8(std::string_view text) {
  uint64_t high = 0;
  std::size_t offset = 0;
  for (; offset + 8 <= text.size(); offset += 8) {
    uint64_t word = 0;
    std::memcpy(&word, text.data() + offset, 8);
    high |= word;
  }
  for (; offset < text.size(); ++offset) {
    high |= static_cast<unsigned char>(text[offset]);
  }
  return (high & 0x8080808080808080ULL) == 0 || platform::isValidUTF8(text);
}

// A read cursor. The first fault ends it: every later read answers an empty
// value, and `ok` stays false.
class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : m_at(bytes.data()), m_end(bytes.data() + bytes.size()) {}

  bool ok() const { return m_ok; }
  bool atEnd() const { return m_at == m_end; }
  std::size_t remaining() const { return static_cast<std::size_t>(m_end - m_at); }
  void fail() {
    m_ok = false;
    m_at = m_end;
  }

  unsigned byte() {
    if (m_at == m_end) {
      fail();
      return 0;
    }
    return static_cast<unsigned char>(*m_at++);
  }

  uint64_t varint() {
    if (m_at != m_end && static_cast<unsigned char>(*m_at) < 0x80) {
      return static_cast<unsigned char>(*m_at++);
    }
    return longVarint();
  }

  /// A number of elements, each of which takes at least one byte.
  uint64_t count() {
    const uint64_t value = varint();
    if (value > remaining()) {
      fail();
      return 0;
    }
    return value;
  }

  int64_t signedVarint() {
    const uint64_t value = varint();
    return static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1);
  }

  /// A fixed 64-bit number.
  uint64_t fixed64() {
    if (remaining() < 8) {
      fail();
      return 0;
    }
    const auto value = fixedAt<uint64_t>(m_at);
    m_at += 8;
    return value;
  }

  double finite() {
    if (remaining() < 8) {
      fail();
      return 0;
    }
    const double value = std::bit_cast<double>(fixedAt<uint64_t>(m_at));
    m_at += 8;
    if (!std::isfinite(value)) {
      fail();
      return 0;
    }
    return value;
  }

  std::string_view raw(std::size_t size) {
    if (remaining() < size) {
      fail();
      return {};
    }
    const std::string_view bytes(m_at, size);
    m_at += size;
    return bytes;
  }

  std::string_view text() {
    const uint64_t size = varint();
    if (size > remaining()) {
      fail();
      return {};
    }
    const std::string_view bytes = raw(static_cast<std::size_t>(size));
    if (!isUTF8(bytes)) {
      fail();
      return {};
    }
    return bytes;
  }

 private:
  [[gnu::noinline]] uint64_t longVarint() {
    uint64_t value = 0;
    for (unsigned shift = 0; shift < 64; shift += 7) {
      const unsigned part = byte();
      if (!m_ok) {
        return 0;
      }
      if (shift == 63 && part > 1) {
        break;
      }
      value |= uint64_t{part & 0x7FU} << shift;
      if ((part & 0x80U) == 0) {
        return value;
      }
    }
    fail();
    return 0;
  }

  const char* m_at;
  const char* m_end;
  bool m_ok = true;
};

// Appending writer.
class Writer {
 public:
  explicit Writer(std::string& out) : m_out(out) {}

  void byte(unsigned value) { m_out.push_back(static_cast<char>(value)); }

  void varint(uint64_t value) {
    while (value >= 0x80) {
      m_out.push_back(static_cast<char>((value & 0x7F) | 0x80));
      value >>= 7;
    }
    m_out.push_back(static_cast<char>(value));
  }

  void signedVarint(int64_t value) { varint((static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63)); }

  bool finite(double value) {
    if (!std::isfinite(value)) {
      return false;
    }
    fixed(std::bit_cast<uint64_t>(value));
    return true;
  }

  void fixed(uint64_t value) {
    const uint64_t stored = littleEndian(value);
    m_out.append(reinterpret_cast<const char*>(&stored), sizeof stored);
  }

  void fixed32(uint32_t value) {
    const uint32_t stored = littleEndian(value);
    m_out.append(reinterpret_cast<const char*>(&stored), sizeof stored);
  }

  void text(std::string_view value) {
    varint(value.size());
    m_out += value;
  }

  void path(std::string_view value, std::string_view prefix) {
    if (value.size() >= prefix.size() && value.starts_with(prefix)) {
      byte(kPathBelowRoot);
      text(value.substr(prefix.size()));
    } else {
      byte(kPathAbsolute);
      text(value);
    }
  }

 private:
  std::string& m_out;
};

constexpr std::string_view kHexDigits = "0123456789abcdef";

bool isLowerHexDigest(std::string_view text) {
  return text.size() == kDigestLength * 2 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void writeDigestBytes(Writer& writer, std::string_view hex) {
  const auto value = [](char c) { return static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10); };
  for (std::size_t index = 0; index < hex.size(); index += 2) {
    writer.byte((value(hex[index]) << 4) | value(hex[index + 1]));
  }
}

// Each byte's two lowercase hex digits.
constexpr std::array<char, 512> kHexPairs = [] {
  std::array<char, 512> pairs{};
  for (std::size_t byte = 0; byte < 256; ++byte) {
    pairs[2 * byte] = kHexDigits[byte >> 4];
    pairs[2 * byte + 1] = kHexDigits[byte & 0xF];
  }
  return pairs;
}();

std::string hexOf(std::string_view bytes) {
  std::string hex(bytes.size() * 2, '\0');
  for (std::size_t index = 0; index < bytes.size(); ++index) {
    std::memcpy(hex.data() + 2 * index, kHexPairs.data() + 2 * static_cast<unsigned char>(bytes[index]), 2);
  }
  return hex;
}

// A digest stored as its 32 bytes or as a text; `out` (when given) gets its text.
void readDigest(Cursor& in, bool asBytes, std::string* out) {
  if (asBytes) {
    const std::string_view bytes = in.raw(kDigestLength);
    if (out != nullptr && in.ok()) {
      *out = hexOf(bytes);
    }
  } else {
    const std::string_view text = in.text();
    if (out != nullptr) {
      *out = text;
    }
  }
}

uint64_t optionalFlag(const std::optional<bool>& value) {
  return !value ? 0 : *value ? 2 : 1;
}

bool readOptionalFlag(uint64_t bits, std::optional<bool>& value) {
  if (bits == 3) {
    return false;
  }
  value = bits == 0 ? std::nullopt : std::optional<bool>(bits == 2);
  return true;
}

bool sameBits(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// The path of a key: the key without the context reader's prefix.
std::string_view pathOfKey(std::string_view key) {
  return key.starts_with(kContextKeyPrefix) ? key.substr(kContextKeyPrefix.size()) : key;
}

// `out` (empty) made the path stored as `text`.
void appendPath(std::string_view prefix, bool belowRoot, std::string_view text, std::string& out) {
  if (belowRoot) {
    out.reserve(prefix.size() + text.size());
    out.assign(prefix);
  }
  out.append(text);
}

// A path as stored; `out` (when given) gets it in full.
void readPath(Cursor& in, std::string_view prefix, std::string* out) {
  const unsigned form = in.byte();
  const std::string_view text = in.text();
  if (form > kPathBelowRoot) {
    in.fail();
    return;
  }
  if (out != nullptr && in.ok()) {
    out->clear();
    appendPath(prefix, form == kPathBelowRoot, text, *out);
  }
}

// A list of texts, each handed to `keep`.
template <typename Keep>
void readTexts(Cursor& in, Keep&& keep) {
  const uint64_t count = in.count();
  for (uint64_t item = 0; item < count; ++item) {
    keep(in.text());
  }
}

template <bool Keep>
FrontmatterValue readFrontmatterValue(Cursor& in) {
  switch (in.byte()) {
  case static_cast<unsigned>(FrontmatterValue::Kind::null):
    return FrontmatterValue::null();
  case static_cast<unsigned>(FrontmatterValue::Kind::string): {
    const std::string_view text = in.text();
    return Keep ? FrontmatterValue::string(std::string(text)) : FrontmatterValue::null();
  }
  case static_cast<unsigned>(FrontmatterValue::Kind::number):
    return FrontmatterValue::number(in.finite());
  case static_cast<unsigned>(FrontmatterValue::Kind::boolean): {
    const unsigned value = in.byte();
    if (value > 1) {
      in.fail();
    }
    return FrontmatterValue::boolean(value == 1);
  }
  case static_cast<unsigned>(FrontmatterValue::Kind::date):
    return FrontmatterValue::date(platform::Date{in.finite()});
  case static_cast<unsigned>(FrontmatterValue::Kind::list): {
    const uint64_t count = in.count();
    std::vector<std::string> items;
    if constexpr (Keep) {
      items.reserve(count);
    }
    for (uint64_t item = 0; item < count; ++item) {
      const std::string_view text = in.text();
      if constexpr (Keep) {
        items.emplace_back(text);
      }
    }
    return FrontmatterValue::list(std::move(items));
  }
  default:
    in.fail();
    return FrontmatterValue::null();
  }
}

// Reads the flags, sizes and dates that open a record's bytes into `entry`
// and the scalars of `record` (whose own entry is not touched).
void readHead(Cursor& in, uint64_t& flags, Record& record, MetadataIndexEntry& entry) {
  flags = in.varint();
  if ((flags & ~kKnownFlags) != 0 || !readOptionalFlag((flags >> kContextOnlyShift) & 3, record.contextOnly) ||
      !readOptionalFlag((flags >> kRemoteLinksShift) & 3, record.includesRemoteLinks) ||
      ((flags & kDigest) == 0 && (flags & kDigestBytes) != 0)) {
    in.fail();
    return;
  }
  record.noTypedLinks = (flags & kNoTypedLinks) != 0;
  record.fileSize = in.signedVarint();
  record.modifiedAt = platform::Date{in.finite()};
  entry.modifiedAt = (flags & kModifiedAsRecord) != 0 ? record.modifiedAt : platform::Date{in.finite()};
  entry.createdAt = (flags & kCreatedAsModified) != 0 ? entry.modifiedAt : platform::Date{in.finite()};
  if ((flags & kStamp) != 0) {
    // Fixed widths: every reused record's stamp is read, and its numbers
    // (identities, nanoseconds) are large.
    platform::FileStamp& stamp = record.stamp.emplace();
    stamp.device = in.fixed64();
    stamp.inode = in.fixed64();
    stamp.size = in.fixed64();
    stamp.modified = static_cast<int64_t>(in.fixed64());
    stamp.changed = static_cast<int64_t>(in.fixed64());
  } else {
    record.stamp.reset();
  }
}

// Reads a record's bytes but its links into `entry` (all of it with `Keep`,
// else its dates and size) and the scalars of `record`.
template <bool Keep>
bool readCore(std::string_view bytes, const Sections& sections, const StoredKey& key, MetadataIndexEntry& entry,
              Record& record) {
  Cursor in(bytes);
  uint64_t flags = 0;
  readHead(in, flags, record, entry);
  if ((flags & kPathIsKey) != 0) {
    if constexpr (Keep) {
      entry.path.reserve((key.isBelowRoot() ? sections.prefix.size() : 0) + key.text.size());
      if (key.isBelowRoot()) {
        entry.path.assign(sections.prefix);
      }
      entry.path.append(key.text);
    }
  } else {
    readPath(in, sections.prefix, Keep ? &entry.path : nullptr);
  }
  if ((flags & kEntryFileSize) != 0) {
    entry.fileSize = in.signedVarint();
  }
  readDigest(in, (flags & kHashBytes) != 0, Keep ? &entry.contentHash : nullptr);
  if ((flags & kDigest) != 0) {
    readDigest(in, (flags & kDigestBytes) != 0, &record.contentDigest.emplace());
  }

  // Keys and texts come in the order of the map and sets that wrote them:
  // each goes in at the end.
  const uint64_t fields = in.count();
  for (uint64_t field = 0; field < fields; ++field) {
    const std::string_view name = in.text();
    FrontmatterValue value = readFrontmatterValue<Keep>(in);
    if constexpr (Keep) {
      entry.frontmatter.emplace_hint(entry.frontmatter.end(), std::piecewise_construct, std::forward_as_tuple(name),
                                     std::forward_as_tuple(std::move(value)));
    }
  }
  readTexts(in, [&](std::string_view tag) {
    if constexpr (Keep) {
      entry.tags.emplace_hint(entry.tags.end(), tag);
    }
  });
  readTexts(in, [&](std::string_view mention) {
    if constexpr (Keep) {
      entry.mentions.emplace_hint(entry.mentions.end(), mention);
    }
  });
  return in.ok() && in.atEnd();
}

// One outbound link as stored, made whole only when asked for.
struct StoredPath {
  bool belowRoot = false;
  std::string_view text;
};

// Whether a record's links, as far as `reading` says, come to at most what
// a cache file may hold once made whole. Paths are stored without the root
// they lie below, and a typed link names its target by its place: made whole,
// a record's links may come to far more than its bytes, and a hostile file
// could ask for any amount. Counted before anything is made.
bool linksWithinBound(std::string_view bytes, std::string_view prefix, LinkReading reading) {
  Cursor in(bytes);
  uint64_t total = 0;
  const auto add = [&](uint64_t size) {
    total += size;
    return total <= kMaxFileBytes;
  };
  const uint64_t outboundCount = in.count();
  thread_local std::vector<uint64_t> sizes;
  sizes.clear();
  for (uint64_t link = 0; link < outboundCount; ++link) {
    const bool belowRoot = in.byte() == kPathBelowRoot;
    sizes.push_back((belowRoot ? prefix.size() : 0) + in.text().size());
    if (!add(sizes.back())) {
      return false;
    }
  }
  if (reading != LinkReading::typed) {
    return in.ok();
  }
  const uint64_t typedCount = in.count();
  for (uint64_t link = 0; link < typedCount && in.ok(); ++link) {
    const unsigned resolved = in.byte() >> kResolvedShift;
    if (!add(in.text().size())) {
      return false;
    }
    if (resolved == kResolvedToOutbound) {
      const uint64_t place = in.varint();
      if (place >= outboundCount || !add(sizes[place])) {
        return false;
      }
    } else if (resolved == kResolvedToPath) {
      const bool belowRoot = in.byte() == kPathBelowRoot;
      if (!add((belowRoot ? prefix.size() : 0) + in.text().size())) {
        return false;
      }
    }
  }
  return in.ok();
}

// Reads a record's links as far as `reading` says, into `outbound` and
// `typed` when given (else they are checked only).
bool readLinks(std::string_view bytes, std::string_view prefix, LinkReading reading, std::vector<std::string>* outbound,
               std::vector<MarkdownOutboundLink>* typed) {
  if ((outbound != nullptr || typed != nullptr) && !linksWithinBound(bytes, prefix, reading)) {
    return false;
  }
  Cursor in(bytes);
  const uint64_t outboundCount = in.count();
  // The typed links name outbound links by their place.
  thread_local std::vector<StoredPath> stored;
  stored.clear();
  if (outbound != nullptr) {
    outbound->reserve(outboundCount);
  }
  for (uint64_t link = 0; link < outboundCount; ++link) {
    const unsigned form = in.byte();
    const std::string_view text = in.text();
    if (form > kPathBelowRoot) {
      return false;
    }
    if (typed != nullptr) {
      stored.push_back({form == kPathBelowRoot, text});
    }
    if (outbound != nullptr && in.ok()) {
      appendPath(prefix, form == kPathBelowRoot, text, outbound->emplace_back());
    }
  }
  if (reading != LinkReading::typed) {
    return in.ok();
  }
  const uint64_t typedCount = in.count();
  if (typed != nullptr) {
    typed->reserve(typedCount);
  }
  for (uint64_t link = 0; link < typedCount; ++link) {
    const unsigned form = in.byte();
    const std::string_view rawTarget = in.text();
    const unsigned resolved = form >> kResolvedShift;
    if (form > ((kResolvedToPath << kResolvedShift) | kMarkdownLink)) {
      return false;
    }
    MarkdownOutboundLink* made = nullptr;
    if (typed != nullptr && in.ok()) {
      made = &typed->emplace_back();
      made->kind = (form & kMarkdownLink) != 0 ? MarkdownLinkKind::mdlink : MarkdownLinkKind::wikilink;
      made->rawTarget = rawTarget;
    }
    if (resolved == kResolvedToOutbound) {
      const uint64_t place = in.varint();
      if (place >= outboundCount) {
        return false;
      }
      if (made != nullptr) {
        appendPath(prefix, stored[place].belowRoot, stored[place].text, made->resolvedPath.emplace());
      }
    } else if (resolved == kResolvedToPath) {
      readPath(in, prefix, made != nullptr ? &made->resolvedPath.emplace() : nullptr);
    }
  }
  return in.ok() && in.atEnd();
}

// Where `path` is among `links` (sorted ones searched by halves), or nothing.
std::optional<std::size_t> placeAmong(const std::vector<std::string>& links, bool sorted, std::string_view path) {
  if (sorted) {
    const auto found = std::lower_bound(links.begin(), links.end(), path);
    if (found != links.end() && *found == path) {
      return static_cast<std::size_t>(found - links.begin());
    }
    return std::nullopt;
  }
  // An unsorted list (no writer of ours makes one) is searched only when short.
  constexpr std::size_t kLongestSearched = 64;
  if (links.size() <= kLongestSearched) {
    for (std::size_t place = 0; place < links.size(); ++place) {
      if (links[place] == path) {
        return place;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::string_view Sections::coreOf(uint32_t record) const {
  const auto start = fixedAt<uint32_t>(index.data() + std::size_t{record} * kIndexEntryBytes);
  const auto end = fixedAt<uint32_t>(index.data() + (std::size_t{record} + 1) * kIndexEntryBytes);
  return core.substr(start, end - start);
}

std::string_view Sections::linksOf(uint32_t record) const {
  const auto start = fixedAt<uint32_t>(index.data() + std::size_t{record} * kIndexEntryBytes + 4);
  const auto end = fixedAt<uint32_t>(index.data() + (std::size_t{record} + 1) * kIndexEntryBytes + 4);
  return links.substr(start, end - start);
}

uint64_t Sections::coreChecksumOf(uint32_t record) const {
  return fixedAt<uint64_t>(index.data() + std::size_t{record} * kIndexEntryBytes + 8);
}

uint64_t Sections::linksChecksumOf(uint32_t record) const {
  return fixedAt<uint64_t>(index.data() + std::size_t{record} * kIndexEntryBytes + 16);
}

uint64_t partChecksum(std::string_view bytes) {
  return platform::checksum64(bytes);
}

std::string rootPrefix(std::string_view root) {
  std::string prefix(root);
  if (!prefix.ends_with('/')) {
    prefix += '/';
  }
  return prefix;
}

std::optional<Extent> readExtent(std::string_view fixedHeader, uint64_t fileBytes) {
  if (fixedHeader.size() < kFixedHeaderBytes || fileBytes > kMaxFileBytes || !fixedHeader.starts_with(kMagic) ||
      fixedAt<uint32_t>(fixedHeader.data() + 8) != kLayout || fixedAt<uint64_t>(fixedHeader.data() + 16) != fileBytes) {
    return std::nullopt;
  }
  const auto linksAt = fixedAt<uint64_t>(fixedHeader.data() + 48);
  if (linksAt < kFixedHeaderBytes || linksAt > fileBytes) {
    return std::nullopt;
  }
  return Extent{linksAt, fileBytes};
}

std::optional<Sections> readSections(std::string_view head, uint64_t fileBytes) {
  const std::optional<Extent> extent = readExtent(head, fileBytes);
  if (!extent || head.size() != extent->linksAt) {
    return std::nullopt;
  }
  Sections sections;
  sections.count = fixedAt<uint32_t>(head.data() + 12);
  sections.fileBytes = static_cast<std::size_t>(fileBytes);
  const auto keysAt = fixedAt<uint64_t>(head.data() + 24);
  const auto indexAt = fixedAt<uint64_t>(head.data() + 32);
  const auto coreAt = fixedAt<uint64_t>(head.data() + 40);
  const uint64_t linksAt = extent->linksAt;
  if (keysAt < kFixedHeaderBytes || indexAt < keysAt || coreAt < indexAt || linksAt < coreAt ||
      coreAt - indexAt != (uint64_t{sections.count} + 1) * kIndexEntryBytes + kChecksumBytes) {
    return std::nullopt;
  }
  // One checksum covers everything before the records: a damaged header,
  // key or index makes the whole file no cache.
  const std::string_view checked = head.substr(0, static_cast<std::size_t>(coreAt - kChecksumBytes));
  if (platform::checksum64(checked) != fixedAt<uint64_t>(head.data() + checked.size())) {
    return std::nullopt;
  }
  Cursor texts(head.substr(kFixedHeaderBytes, keysAt - kFixedHeaderBytes));
  sections.parserVersion = texts.text();
  sections.root = texts.text();
  sections.linkTree = texts.text();
  sections.order = texts.text();
  if (!texts.ok() || !texts.atEnd()) {
    return std::nullopt;
  }
  sections.prefix = rootPrefix(sections.root);
  sections.keys = head.substr(keysAt, indexAt - keysAt);
  sections.index = head.substr(indexAt, coreAt - kChecksumBytes - indexAt);
  sections.core = head.substr(coreAt, linksAt - coreAt);
  sections.linksAt = linksAt;
  sections.linksSize = fileBytes - linksAt;
  // Every record's place rises from the start of its section to the end.
  uint32_t core = 0;
  uint32_t links = 0;
  for (uint32_t record = 0; record <= sections.count; ++record) {
    const char* entry = sections.index.data() + std::size_t{record} * kIndexEntryBytes;
    const auto coreStart = fixedAt<uint32_t>(entry);
    const auto linksStart = fixedAt<uint32_t>(entry + 4);
    if ((record == 0 && (coreStart != 0 || linksStart != 0)) || coreStart < core || linksStart < links) {
      return std::nullopt;
    }
    core = coreStart;
    links = linksStart;
  }
  if (core != sections.core.size() || links != sections.linksSize) {
    return std::nullopt;
  }
  return sections;
}

bool StoredKey::isContextKey() const {
  return (form & kContextKey) != 0;
}

bool StoredKey::isBelowRoot() const {
  return (form & kKeyBelowRoot) != 0;
}

std::optional<std::vector<StoredKey>> readKeys(const Sections& sections) {
  std::vector<StoredKey> keys;
  keys.reserve(sections.count);
  Cursor in(sections.keys);
  for (uint32_t record = 0; record < sections.count; ++record) {
    const unsigned form = in.byte();
    const std::string_view text = in.text();
    if (!in.ok() || form > (kContextKey | kKeyBelowRoot)) {
      return std::nullopt;
    }
    keys.push_back({form, text});
  }
  if (!in.atEnd()) {
    return std::nullopt;
  }
  return keys;
}

void appendKey(const Sections& sections, const StoredKey& key, std::string& out) {
  if (key.isContextKey()) {
    out += kContextKeyPrefix;
  }
  if (key.isBelowRoot()) {
    out += sections.prefix;
  }
  out += key.text;
}

bool keyIs(const Sections& sections, const StoredKey& key, std::string_view text) {
  if (key.isContextKey()) {
    if (!text.starts_with(kContextKeyPrefix)) {
      return false;
    }
    text.remove_prefix(kContextKeyPrefix.size());
  }
  if (key.isBelowRoot()) {
    if (!text.starts_with(sections.prefix)) {
      return false;
    }
    text.remove_prefix(sections.prefix.size());
  }
  return text == key.text;
}

bool readFacts(const Sections& sections, uint32_t index, ParseCache::StoredFile::Facts& facts) {
  Cursor in(sections.coreOf(index));
  uint64_t flags = 0;
  Record scalars;
  readHead(in, flags, scalars, scalars.entry);
  facts.stamp = scalars.stamp;
  facts.contextOnly = scalars.contextOnly;
  facts.noTypedLinks = scalars.noTypedLinks;
  facts.pathIsKey = (flags & kPathIsKey) != 0;
  return in.ok();
}

bool decodeRecord(const Sections& sections, uint32_t index, const StoredKey& key, const RecordReading& reading,
                  Record& record) {
  const bool core = reading.keep ? readCore<true>(sections.coreOf(index), sections, key, record.entry, record)
                                 : readCore<false>(sections.coreOf(index), sections, key, record.entry, record);
  return core &&
         (reading.links == LinkReading::none ||
          readLinks(sections.linksOf(index), sections.prefix, reading.links,
                    reading.keep && reading.outboundLinks ? &record.entry.outboundLinks : nullptr,
                    reading.keep && reading.typedLinks && reading.links == LinkReading::typed ? &record.typedLinks
                                                                                              : nullptr));
}

bool decodeEntry(const Sections& sections, uint32_t index, const StoredKey& key, bool outboundLinks,
                 MetadataIndexEntry& entry) {
  Record scalars;
  return readCore<true>(sections.coreOf(index), sections, key, entry, scalars) &&
         (!outboundLinks ||
          readLinks(sections.linksOf(index), sections.prefix, LinkReading::outbound, &entry.outboundLinks, nullptr));
}

bool decodeTypedLinks(const Sections& sections, uint32_t index, std::vector<MarkdownOutboundLink>& links) {
  return readLinks(sections.linksOf(index), sections.prefix, LinkReading::typed, nullptr, &links);
}

bool encodeCore(const Record& record, std::string_view key, std::string_view prefix, std::string& out) {
  Writer writer(out);
  const MetadataIndexEntry& entry = record.entry;
  uint64_t flags = (optionalFlag(record.contextOnly) << kContextOnlyShift) |
                   (optionalFlag(record.includesRemoteLinks) << kRemoteLinksShift);
  const bool modifiedAsRecord =
      sameBits(entry.modifiedAt.secondsSinceReferenceDate, record.modifiedAt.secondsSinceReferenceDate);
  const bool createdAsModified =
      sameBits(entry.createdAt.secondsSinceReferenceDate, entry.modifiedAt.secondsSinceReferenceDate);
  const bool pathIsKey = entry.path == pathOfKey(key);
  const bool hashBytes = isLowerHexDigest(entry.contentHash);
  const bool digestBytes = record.contentDigest && isLowerHexDigest(*record.contentDigest);
  flags |= (record.noTypedLinks ? kNoTypedLinks : 0) | (pathIsKey ? kPathIsKey : 0) |
           (entry.fileSize ? kEntryFileSize : 0) | (modifiedAsRecord ? kModifiedAsRecord : 0) |
           (createdAsModified ? kCreatedAsModified : 0) | (hashBytes ? kHashBytes : 0) |
           (record.contentDigest ? kDigest : 0) | (digestBytes ? kDigestBytes : 0) | (record.stamp ? kStamp : 0);
  writer.varint(flags);
  writer.signedVarint(record.fileSize);
  bool finite = writer.finite(record.modifiedAt.secondsSinceReferenceDate);
  if (!modifiedAsRecord) {
    finite = writer.finite(entry.modifiedAt.secondsSinceReferenceDate) && finite;
  }
  if (!createdAsModified) {
    finite = writer.finite(entry.createdAt.secondsSinceReferenceDate) && finite;
  }
  if (record.stamp) {
    writer.fixed(record.stamp->device);
    writer.fixed(record.stamp->inode);
    writer.fixed(record.stamp->size);
    writer.fixed(static_cast<uint64_t>(record.stamp->modified));
    writer.fixed(static_cast<uint64_t>(record.stamp->changed));
  }
  if (!pathIsKey) {
    writer.path(entry.path, prefix);
  }
  if (entry.fileSize) {
    writer.signedVarint(*entry.fileSize);
  }
  if (hashBytes) {
    writeDigestBytes(writer, entry.contentHash);
  } else {
    writer.text(entry.contentHash);
  }
  if (record.contentDigest) {
    if (digestBytes) {
      writeDigestBytes(writer, *record.contentDigest);
    } else {
      writer.text(*record.contentDigest);
    }
  }
  writer.varint(entry.frontmatter.size());
  for (const auto& [name, value] : entry.frontmatter) {
    writer.text(name);
    writer.byte(static_cast<unsigned>(value.kind()));
    switch (value.kind()) {
    case FrontmatterValue::Kind::null:
      break;
    case FrontmatterValue::Kind::string:
      writer.text(value.asString());
      break;
    case FrontmatterValue::Kind::number:
      finite = writer.finite(value.asNumber()) && finite;
      break;
    case FrontmatterValue::Kind::boolean:
      writer.byte(value.asBool() ? 1 : 0);
      break;
    case FrontmatterValue::Kind::date:
      finite = writer.finite(value.asDate().secondsSinceReferenceDate) && finite;
      break;
    case FrontmatterValue::Kind::list:
      writer.varint(value.asList().size());
      for (const std::string& item : value.asList()) {
        writer.text(item);
      }
      break;
    }
  }
  for (const std::set<std::string>* texts : {&entry.tags, &entry.mentions}) {
    writer.varint(texts->size());
    for (const std::string& text : *texts) {
      writer.text(text);
    }
  }
  return finite;
}

void encodeLinks(const Record& record, std::string_view prefix, std::string& out) {
  Writer writer(out);
  const std::vector<std::string>& outbound = record.entry.outboundLinks;
  writer.varint(outbound.size());
  for (const std::string& path : outbound) {
    writer.path(path, prefix);
  }
  const bool sorted = std::is_sorted(outbound.begin(), outbound.end());
  writer.varint(record.typedLinks.size());
  for (const MarkdownOutboundLink& link : record.typedLinks) {
    const unsigned kind = link.kind == MarkdownLinkKind::mdlink ? kMarkdownLink : 0;
    const std::optional<std::size_t> place =
        link.resolvedPath ? placeAmong(outbound, sorted, *link.resolvedPath) : std::nullopt;
    const unsigned resolved = !link.resolvedPath ? kUnresolved : place ? kResolvedToOutbound : kResolvedToPath;
    writer.byte(kind | (resolved << kResolvedShift));
    writer.text(link.rawTarget);
    if (place) {
      writer.varint(*place);
    } else if (link.resolvedPath) {
      writer.path(*link.resolvedPath, prefix);
    }
  }
}

std::optional<std::string> encodeHead(std::string_view parserVersion, std::string_view root, std::string_view linkTree,
                                      std::string_view order, const std::vector<RecordSpan>& records) {
  const std::string prefix = rootPrefix(root);
  std::string texts;
  Writer textWriter(texts);
  textWriter.text(parserVersion);
  textWriter.text(root);
  textWriter.text(linkTree);
  textWriter.text(order);
  std::string keys;
  Writer keyWriter(keys);
  for (const RecordSpan& record : records) {
    std::string_view key = record.key;
    unsigned form = 0;
    if (key.starts_with(kContextKeyPrefix)) {
      form |= kContextKey;
      key.remove_prefix(kContextKeyPrefix.size());
    }
    if (key.starts_with(prefix)) {
      form |= kKeyBelowRoot;
      key.remove_prefix(prefix.size());
    }
    keyWriter.byte(form);
    keyWriter.text(key);
  }
  uint64_t coreSize = 0;
  uint64_t linksSize = 0;
  for (const RecordSpan& record : records) {
    coreSize += record.coreSize;
    linksSize += record.linksSize;
  }
  const uint64_t keysAt = kFixedHeaderBytes + texts.size();
  const uint64_t indexAt = keysAt + keys.size();
  const uint64_t coreAt = indexAt + (records.size() + 1) * kIndexEntryBytes + kChecksumBytes;
  const uint64_t linksAt = coreAt + coreSize;
  const uint64_t fileSize = linksAt + linksSize;
  if (fileSize > kMaxFileBytes || records.size() >= UINT32_MAX) {
    return std::nullopt;
  }
  std::string head;
  head.reserve(static_cast<std::size_t>(coreAt));
  Writer writer(head);
  head += kMagic;
  writer.fixed32(kLayout);
  writer.fixed32(static_cast<uint32_t>(records.size()));
  for (const uint64_t value : {fileSize, keysAt, indexAt, coreAt, linksAt}) {
    writer.fixed(value);
  }
  head += texts;
  head += keys;
  uint64_t core = 0;
  uint64_t links = 0;
  for (const RecordSpan& record : records) {
    writer.fixed32(static_cast<uint32_t>(core));
    writer.fixed32(static_cast<uint32_t>(links));
    writer.fixed(record.coreChecksum);
    writer.fixed(record.linksChecksum);
    core += record.coreSize;
    links += record.linksSize;
  }
  writer.fixed32(static_cast<uint32_t>(core));
  writer.fixed32(static_cast<uint32_t>(links));
  writer.fixed(0);
  writer.fixed(0);
  writer.fixed(platform::checksum64(head));
  return head;
}

}  // namespace nimbrook::metadata::cachelayout
