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
#include <atomic>
#include <map>
#include <span>

namespace nimbrook::search {

namespace {

namespace pf = nimbrook::platform;
using Passage = Passages::Passage;

constexpr uint64_t kMaxU32 = 0xFFFFFFFFULL;
constexpr std::string_view kBlobMagic = "PSG4";
constexpr std::size_t kMaxTermBytes = 2097152;
constexpr std::size_t kSmallestRecord = 138;

/// A byte buffer that refuses to grow past its maximum (counted from the
/// bytes it starts with). A counting writer only adds up the sizes, so that
/// a buffer can be sized exactly before it is written.
class BinaryWriter {
 public:
  explicit BinaryWriter(std::size_t maximum) : m_maximum(maximum) {}
  BinaryWriter(std::string start, std::size_t maximum)
      : m_bytes(std::move(start)), m_base(m_bytes.size()), m_maximum(maximum) {}
  static BinaryWriter counting(std::size_t maximum) {
    BinaryWriter writer(maximum);
    writer.m_counting = true;
    return writer;
  }

  bool counts() const { return m_counting; }
  /// The bytes written after the start, or counted.
  std::size_t size() const { return m_counting ? m_counted : m_bytes.size() - m_base; }
  void reserve(std::size_t size) { m_bytes.reserve(m_base + size); }
  bool fits(std::size_t count) const { return m_ok && size() + count <= m_maximum; }
  void u32(uint64_t value) {
    if (value > kMaxU32 || !fits(4)) {
      m_ok = false;
      return;
    }
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    append(std::string_view(bytes, 4));
  }
  void raw(std::string_view bytes) {
    if (!fits(bytes.size())) {
      m_ok = false;
      return;
    }
    append(bytes);
  }
  /// `count` bytes that `write` appends to the buffer (nothing is called
  /// when counting).
  template <typename Write>
  void rawBy(std::size_t count, Write&& write) {
    if (!fits(count)) {
      m_ok = false;
      return;
    }
    if (m_counting) {
      m_counted += count;
      return;
    }
    write(m_bytes);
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
  bool ok() const { return m_ok; }
  std::string& bytes() { return m_bytes; }

 private:
  void append(std::string_view bytes) {
    if (m_counting) {
      m_counted += bytes.size();
    } else {
      m_bytes.append(bytes);
    }
  }

  std::string m_bytes;
  std::size_t m_base = 0;
  std::size_t m_maximum;
  std::size_t m_counted = 0;
  bool m_counting = false;
  bool m_ok = true;
};

/// A read cursor over bytes; every read fails when too few bytes remain.
class BinaryReader {
 public:
  explicit BinaryReader(std::string_view data) : m_data(data) {}
  std::size_t remaining() const { return m_data.size() - m_offset; }
  std::size_t offset() const { return m_offset; }
  bool u32(uint64_t& value) {
    if (remaining() < 4) {
      return false;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(m_data.data() + m_offset);
    value = (uint64_t{p[0]} << 24) | (uint64_t{p[1]} << 16) | (uint64_t{p[2]} << 8) | uint64_t{p[3]};
    m_offset += 4;
    return true;
  }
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
  bool varint(uint64_t& value) {
    // Most numbers of a blob (lengths, gaps, counts) take one byte.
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

bool isContinuationByte(std::string_view source, uint64_t offset) {
  return (static_cast<unsigned char>(source[static_cast<std::size_t>(offset)]) & 0xC0) == 0x80;
}

/// The record's bytes before its checksum.
std::optional<std::string> recordBody(std::string_view path, std::string_view digest,
                                      const std::optional<std::string>& entryPayload, std::string_view passagePayload) {
  if (path.empty() || path.size() > Cache::kMaxPathBytes ||
      (entryPayload && entryPayload->size() > Cache::kMaxEntryBytes) || passagePayload.size() > Cache::kMaxBlobBytes) {
    return std::nullopt;
  }
  BinaryWriter writer(static_cast<std::size_t>(-1));
  writer.string(path, Cache::kMaxPathBytes);
  writer.raw(digest);
  writer.raw(entryPayload ? std::string_view("\x01", 1) : std::string_view("\x00", 1));
  if (entryPayload) {
    writer.string(*entryPayload, Cache::kMaxEntryBytes);
  }
  writer.string(passagePayload, Cache::kMaxBlobBytes);
  return std::move(writer.bytes());
}

}  // namespace

namespace {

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
    segmentation.passages.push_back(Passages::PassageShape{passage.startOffset, passage.endOffset, passage.startLine,
                                                           passage.startColumn, passage.endLine, passage.endColumn,
                                                           path, static_cast<uint32_t>(passage.tokens.size())});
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

}  // namespace

Cache::Record Cache::Record::make(std::string digest, const metadata::MetadataIndexEntry* entry,
                                  const std::vector<Passage>& passages) {
  bool valid = true;
  const Passages::Segmentation segmentation = segmentationOf(passages, valid);
  Record record = make(std::move(digest), entry, segmentation);
  if (!valid) {
    record.passagePayload.reset();
  }
  return record;
}

Cache::Record Cache::Record::make(std::string digest, const metadata::MetadataIndexEntry* entry,
                                  const Passages::Segmentation& passages) {
  Record record;
  record.digest = std::move(digest);
  if (entry != nullptr) {
    std::string json;
    if (entry->appendJson(json)) {
      record.entryPayload = std::move(json);
    }
  }
  record.setPassagePayload(encodePassages(passages));
  return record;
}

void Cache::Record::setPassagePayload(std::optional<std::string> blob) {
  loadedBytes = {};
  if (!blob) {
    passagePayload.reset();
    storage.reset();
    return;
  }
  auto owned = std::make_shared<const std::string>(std::move(*blob));
  passagePayload = std::string_view(*owned);
  storage = std::move(owned);
}

Cache::Cache(std::string_view workspaceRoot, std::unordered_map<std::string, Record> cached)
    : workspaceDigest(workspaceDigestOf(workspaceRoot)), tokenizerVersion(Tokenizer::kVersion),
      segmenterVersion(Passages::kVersion), records(std::move(cached)) {
}

std::string Cache::workspaceDigestOf(std::string_view workspaceRoot) {
  return pf::sha256Hex(pf::standardizedPath(workspaceRoot));
}

std::string Cache::cacheURL(std::string_view workspaceRoot, std::string_view base) {
  return pf::joinPath(pf::joinPath(base, "cli-search-cache"), workspaceDigestOf(workspaceRoot) + ".bin");
}

bool Cache::isSHA256(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

const Cache::Record* Cache::record(const std::string& relativePath, std::string_view digest,
                                   std::string_view workspaceRoot) const {
  return isCurrentFor(workspaceRoot) ? recordOf(relativePath, digest) : nullptr;
}

bool Cache::isCurrentFor(std::string_view workspaceRoot) const {
  return schemaVersion == kSchemaVersion && metadataParserVersion == kMetadataParserVersion &&
         tokenizerVersion == Tokenizer::kVersion && segmenterVersion == Passages::kVersion &&
         workspaceDigest == workspaceDigestOf(workspaceRoot);
}

const Cache::Record* Cache::recordOf(const std::string& relativePath, std::string_view digest) const {
  const auto found = records.find(relativePath);
  if (found == records.end() || found->second.digest != digest) {
    return nullptr;
  }
  return &found->second;
}

const Cache::Record* Cache::recordAt(const std::string& relativePath) const {
  const auto found = records.find(relativePath);
  return found == records.end() ? nullptr : &found->second;
}

std::optional<std::string> Cache::recordChecksum(std::string_view path, std::string_view digest,
                                                 const std::optional<std::string>& entryPayload,
                                                 std::string_view passagePayload) {
  std::optional<std::string> body = recordBody(path, digest, entryPayload, passagePayload);
  if (!body) {
    return std::nullopt;
  }
  return pf::sha256Hex(*body);
}

std::optional<Cache> Cache::load(const std::string& path, std::string_view workspaceRoot, pf::FileStatus* loadedFrom) {
  // Opened without following a link and without blocking; the size is that
  // of the descriptor actually read, so a swapped file cannot slip through.
  pf::FileResult<pf::ConfinedFile> file = pf::openRegularFile(path, pf::LastComponentLink::refused);
  if (!file || file->status.size < 12 || file->status.size > kMaxFileBytes) {
    return std::nullopt;
  }
  // Mapped rather than read: a warm search would otherwise spend most of
  // its time zeroing and copying a buffer as large as the file.
  std::optional<pf::MappedBytes> mapped =
      pf::mapReadOnly(file->descriptor.get(), static_cast<std::size_t>(file->status.size));
  if (!mapped) {
    return std::nullopt;
  }
  if (loadedFrom != nullptr) {
    *loadedFrom = file->status;
  }
  return decode(std::move(mapped->owner), mapped->bytes, workspaceRoot);
}

std::optional<Cache> Cache::decode(std::shared_ptr<const std::string> data, std::string_view workspaceRoot) {
  if (!data) {
    return std::nullopt;
  }
  const std::string_view bytes = *data;
  return decode(std::shared_ptr<const void>(std::move(data)), bytes, workspaceRoot);
}

std::optional<Cache> Cache::decode(std::shared_ptr<const void> owner, std::string_view data,
                                   std::string_view workspaceRoot) {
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
  uint64_t count = 0;
  if (!reader.u32(count) || count > kMaxRecords || count > reader.remaining() / kSmallestRecord) {
    return std::nullopt;
  }

  struct Parsed {
    std::string_view path;
    std::string_view digest;
    std::optional<std::string_view> entry;
    std::string_view blob;
    std::string_view body;
    std::string_view checksum;
  };
  std::vector<Parsed> parsed;
  parsed.reserve(static_cast<std::size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    Parsed record;
    const std::size_t start = reader.offset();
    unsigned char flag = 0;
    if (!reader.string(kMaxPathBytes, record.path) || record.path.empty() || !pf::isValidUTF8(record.path) ||
        !reader.bytes(64, record.digest) || !isSHA256(record.digest) || !reader.u8(flag) || flag > 1) {
      return std::nullopt;
    }
    if (flag == 1) {
      std::string_view entry;
      if (!reader.string(kMaxEntryBytes, entry) || entry.empty()) {
        return std::nullopt;
      }
      record.entry = entry;
    }
    if (!reader.string(kMaxBlobBytes, record.blob) || record.blob.empty()) {
      return std::nullopt;
    }
    record.body = data.substr(start, reader.offset() - start);
    if (!reader.bytes(64, record.checksum)) {
      return std::nullopt;
    }
    parsed.push_back(record);
  }
  if (reader.remaining() != 0) {
    return std::nullopt;
  }
  // The checksums cover nearly every byte of the file: verify them on every core.
  std::atomic<bool> intact{true};
  constexpr std::size_t kBatch = 64;
  pf::parallelForEach((parsed.size() + kBatch - 1) / kBatch, [&](std::size_t batch) {
    const std::size_t end = std::min(parsed.size(), (batch + 1) * kBatch);
    for (std::size_t i = batch * kBatch; i < end && intact.load(std::memory_order_relaxed); ++i) {
      if (pf::sha256Hex(parsed[i].body) != parsed[i].checksum) {
        intact = false;
      }
    }
  });
  if (!intact) {
    return std::nullopt;
  }
  Cache cache;
  cache.workspaceDigest = std::string(digest);
  cache.metadataParserVersion = std::string(identifiers[0]);
  cache.tokenizerVersion = std::string(identifiers[1]);
  cache.segmenterVersion = std::string(identifiers[2]);
  cache.m_loaded = owner;
  cache.m_loadedBytes = data;
  cache.records.reserve(parsed.size());
  for (const Parsed& record : parsed) {
    Record value;
    value.digest = std::string(record.digest);
    if (record.entry) {
      value.entryPayload = std::string(*record.entry);
    }
    value.passagePayload = record.blob;
    value.loadedBytes = std::string_view(record.body.data(), record.body.size() + 64);
    value.storage = owner;
    // Paths name files byte for byte, so only identical paths repeat.
    if (!cache.records.emplace(std::string(record.path), std::move(value)).second) {
      return std::nullopt;
    }
  }
  return cache;
}

std::optional<Cache::Pieces> Cache::encodePieces() const {
  if (schemaVersion != kSchemaVersion || records.size() > kMaxRecords) {
    return std::nullopt;
  }
  BinaryWriter writer(kMaxFileBytes);
  writer.raw(kMagic);
  writer.u32(static_cast<uint64_t>(schemaVersion));
  writer.string(workspaceDigest, 64);
  writer.string(metadataParserVersion, 256);
  writer.string(tokenizerVersion, 256);
  writer.string(segmenterVersion, 256);
  std::vector<const std::pair<const std::string, Record>*> kept;
  kept.reserve(records.size());
  for (const auto& item : records) {
    if (item.second.passagePayload) {
      kept.push_back(&item);
    }
  }
  std::sort(kept.begin(), kept.end(), [](const auto* a, const auto* b) {
    const int order = pf::compareCodePointOrder(a->first, b->first);
    return order != 0 ? order < 0 : a->first < b->first;
  });
  writer.u32(kept.size());
  if (!writer.ok()) {
    return std::nullopt;
  }
  // Each record's bytes and checksum are made on every core; a record loaded
  // unchanged is taken as it stood in its file. The pieces are written one
  // after the other, never joined into one buffer.
  Pieces result;
  result.owned.resize(kept.size());
  result.pieces.resize(kept.size());
  std::atomic<bool> ok{true};
  pf::parallelForEach(kept.size(), [&](std::size_t i) {
    const std::string& path = kept[i]->first;
    const Record& record = kept[i]->second;
    if (!record.loadedBytes.empty()) {
      result.pieces[i] = record.loadedBytes;
      return;
    }
    if (!isSHA256(record.digest) || record.passagePayload->empty()) {
      ok = false;
      return;
    }
    std::optional<std::string> entry = record.entryPayload;
    if (entry && entry->size() > kMaxEntryBytes) {
      entry.reset();
    }
    std::optional<std::string> body = recordBody(path, record.digest, entry, *record.passagePayload);
    if (!body) {
      ok = false;
      return;
    }
    const std::string checksum = pf::sha256Hex(*body);
    result.owned[i] = std::move(*body) + checksum;
    result.pieces[i] = result.owned[i];
  });
  if (!ok) {
    return std::nullopt;
  }
  result.header = std::move(writer.bytes());
  result.size = result.header.size();
  for (const std::string_view piece : result.pieces) {
    result.size += piece.size();
  }
  if (result.size > kMaxFileBytes) {
    return std::nullopt;
  }
  return result;
}

std::optional<std::string> Cache::encode() const {
  std::optional<Pieces> pieces = encodePieces();
  if (!pieces) {
    return std::nullopt;
  }
  std::string bytes;
  bytes.reserve(pieces->size);
  bytes += pieces->header;
  for (const std::string_view piece : pieces->pieces) {
    bytes += piece;
  }
  return bytes;
}

void Cache::save(const Cache& cache, const std::string& path, const Cache* previous) {
  // Every record as it was loaded, none added or dropped: the file would be
  // the same bytes, so it is neither encoded nor written.
  if (previous != nullptr && previous->m_loaded && cache.records.size() == previous->records.size() &&
      std::all_of(cache.records.begin(), cache.records.end(), [&](const auto& item) {
        return item.second.storage == previous->m_loaded && !item.second.loadedBytes.empty() &&
               previous->records.count(item.first) != 0;
      })) {
    return;
  }
  const std::optional<Pieces> encoded = cache.encodePieces();
  if (!encoded) {
    return;
  }
  std::vector<std::string_view> pieces;
  pieces.reserve(encoded->pieces.size() + 1);
  pieces.push_back(encoded->header);
  pieces.insert(pieces.end(), encoded->pieces.begin(), encoded->pieces.end());
  if (previous != nullptr && previous->m_loaded && previous->m_loadedBytes.size() == encoded->size) {
    std::size_t offset = 0;
    bool same = true;
    for (const std::string_view piece : pieces) {
      if (!same) {
        break;
      }
      same = previous->m_loadedBytes.compare(offset, piece.size(), piece) == 0;
      offset += piece.size();
    }
    if (same) {
      return;
    }
  }
  if (!pf::createDirectories(pf::deletingLastPathComponent(path), 0700)) {
    return;
  }
  (void)pf::writeFileAtomically(path, pieces, pf::AtomicWriteOptions{0600});
}

std::optional<std::string> Cache::encodePassages(const std::vector<Passage>& passages) {
  bool valid = true;
  const Passages::Segmentation segmentation = segmentationOf(passages, valid);
  if (!valid) {
    return std::nullopt;
  }
  return encodePassages(segmentation);
}

namespace {

using Posting = Cache::PassageIndex::Posting;
using Headings = Passages::Headings;
using PassageShape = Passages::PassageShape;

/// A heading path is at most as deep as there are heading levels.
constexpr std::size_t kMaxHeadingDepth = 6;

std::size_t varintSize(uint64_t value) {
  std::size_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

/// Writes the blob of `headings`, `passages` and `termCount` terms to
/// `writer`; `writeTerm(i, writer)` writes the i-th term (its value, the
/// length of its postings and the postings) and says whether it could.
/// False beyond the limits or out of order.
template <typename WriteTerm>
bool writeBlob(BinaryWriter& writer, const Headings& headings, const std::vector<PassageShape>& passages,
               std::size_t termCount, WriteTerm&& writeTerm) {
  if (headings.paths.empty()) {
    return false;
  }
  writer.raw(kBlobMagic);
  writer.varint(passages.size());
  writer.varint(termCount);
  writer.varint(headings.texts.size());
  writer.varint(headings.paths.size() - 1);
  for (const std::string& text : headings.texts) {
    writer.varintString(text, Cache::kMaxBlobBytes);
  }
  std::vector<std::size_t> depth(headings.paths.size(), 0);
  for (std::size_t path = 1; path < headings.paths.size(); ++path) {
    const Headings::Path& made = headings.paths[path];
    if (made.parent >= path || made.heading >= headings.texts.size() ||
        (depth[path] = depth[made.parent] + 1) > kMaxHeadingDepth) {
      return false;
    }
    writer.varint(made.parent);
    writer.varint(made.heading);
  }
  uint64_t previousEnd = 0;
  for (const PassageShape& passage : passages) {
    const int64_t values[] = {passage.startOffset, passage.endOffset, passage.startLine,
                              passage.startColumn, passage.endLine,   passage.endColumn};
    if (std::any_of(std::begin(values), std::end(values),
                    [](int64_t value) { return value < 0 || static_cast<uint64_t>(value) > kMaxU32; }) ||
        static_cast<uint64_t>(passage.startOffset) < previousEnd || passage.endOffset <= passage.startOffset ||
        passage.startLine < 1 || passage.endLine < passage.startLine || passage.tokenCount < 1 ||
        passage.tokenCount > Passages::kMaxTokens || passage.path >= headings.paths.size()) {
      return false;
    }
    writer.varint(static_cast<uint64_t>(passage.startOffset) - previousEnd);
    writer.varint(static_cast<uint64_t>(passage.endOffset - passage.startOffset));
    writer.varint(static_cast<uint64_t>(passage.startLine));
    writer.varint(static_cast<uint64_t>(passage.startColumn));
    writer.varint(static_cast<uint64_t>(passage.endLine - passage.startLine));
    writer.varint(static_cast<uint64_t>(passage.endColumn));
    writer.varint(passage.path);
    writer.varint(passage.tokenCount);
    previousEnd = static_cast<uint64_t>(passage.endOffset);
    if (!writer.ok()) {
      return false;
    }
  }
  for (std::size_t t = 0; t < termCount; ++t) {
    if (!writeTerm(t, writer) || !writer.ok()) {
      return false;
    }
  }
  return writer.ok();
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

/// Writes the blob of `segmentation`, whose terms with postings are
/// `terms` in byte order, to `writer`: counted first, so that the buffer is
/// grown once to its exact size (and `room` bytes more for what follows),
/// then written, the postings copied as the segmenter made them.
bool writeSegmentation(BinaryWriter& writer, const Passages::Segmentation& segmentation,
                       const std::vector<uint32_t>& terms, std::size_t room = 0) {
  const auto write = [&](BinaryWriter& out) {
    return writeBlob(out, segmentation.headings, segmentation.passages, terms.size(),
                     [&](std::size_t i, BinaryWriter& to) {
                       const uint32_t term = terms[i];
                       const std::size_t size = segmentation.postings.size(term);
                       to.varintString(segmentation.terms[term], kMaxTermBytes);
                       to.varint(size);
                       to.rawBy(size, [&](std::string& bytes) { segmentation.postings.appendTo(term, bytes); });
                       return true;
                     });
  };
  BinaryWriter counted = BinaryWriter::counting(Cache::kMaxBlobBytes);
  if (!write(counted)) {
    return false;
  }
  writer.reserve(counted.size() + room);
  return write(writer);
}

}  // namespace

std::optional<std::string> Cache::encodePassages(const Passages::Segmentation& segmentation) {
  if (!consistent(segmentation)) {
    return std::nullopt;
  }
  BinaryWriter writer(kMaxBlobBytes);
  if (!writeSegmentation(writer, segmentation, termsInByteOrder(segmentation))) {
    return std::nullopt;
  }
  return std::move(writer.bytes());
}

Cache::Record Cache::Record::sealed(std::string_view path, std::string digest,
                                    const metadata::MetadataIndexEntry* entry,
                                    const Passages::Segmentation& segmentation) {
  std::optional<std::string> entryPayload;
  if (entry != nullptr) {
    std::string json;
    if (entry->appendJson(json)) {
      entryPayload = std::move(json);
    }
  }
  const std::optional<std::string> written =
      entryPayload && entryPayload->size() > kMaxEntryBytes ? std::nullopt : entryPayload;
  if (!path.empty() && path.size() <= kMaxPathBytes && isSHA256(digest) && consistent(segmentation)) {
    // The record's bytes up to the blob, a place for the blob's length, the
    // blob written right after it and the checksum: one buffer, sized once.
    BinaryWriter head(static_cast<std::size_t>(-1));
    head.string(path, kMaxPathBytes);
    head.raw(digest);
    head.raw(written ? std::string_view("\x01", 1) : std::string_view("\x00", 1));
    if (written) {
      head.string(*written, kMaxEntryBytes);
    }
    head.u32(0);
    const std::size_t blobAt = head.size();
    BinaryWriter writer(std::move(head.bytes()), kMaxBlobBytes);
    const std::vector<uint32_t> terms = termsInByteOrder(segmentation);
    if (writeSegmentation(writer, segmentation, terms, 64) && writer.size() >= 1) {
      std::string bytes = std::move(writer.bytes());
      const std::size_t blobSize = bytes.size() - blobAt;
      for (std::size_t i = 0; i < 4; ++i) {
        bytes[blobAt - 4 + i] = static_cast<char>((blobSize >> (8 * (3 - i))) & 0xFF);
      }
      const std::string checksum = pf::sha256Hex(bytes);
      bytes += checksum;
      Record record;
      record.digest = std::move(digest);
      record.entryPayload = std::move(entryPayload);
      auto owned = std::make_shared<const std::string>(std::move(bytes));
      record.passagePayload = std::string_view(*owned).substr(blobAt, blobSize);
      record.loadedBytes = *owned;
      record.storage = std::move(owned);
      return record;
    }
  }
  return make(std::move(digest), entry, segmentation);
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
  BinaryWriter writer(kMaxBlobBytes);
  std::string_view previous;
  const bool written =
      writeBlob(writer, index.headings, index.passages, index.terms.size(), [&](std::size_t t, BinaryWriter& out) {
        const std::string& value = index.terms[t].value;
        const std::vector<Posting>& postings = index.terms[t].postings;
        if (value.empty() || (t > 0 && !(previous < value)) || postings.empty()) {
          return false;
        }
        previous = value;
        // The postings' length comes first: it is summed before they are written.
        std::size_t length = 0;
        for (std::size_t i = 0; i < postings.size(); ++i) {
          const Posting& posting = postings[i];
          if (posting.passage >= index.passages.size() || (i > 0 && posting.passage <= postings[i - 1].passage) ||
              posting.frequency < 1 || posting.frequency > index.passages[posting.passage].tokenCount) {
            return false;
          }
          length += varintSize(i == 0 ? posting.passage : posting.passage - postings[i - 1].passage) +
                    varintSize(posting.frequency);
        }
        out.varintString(value, kMaxTermBytes);
        out.varint(length);
        for (std::size_t i = 0; i < postings.size(); ++i) {
          out.varint(i == 0 ? postings[i].passage : postings[i].passage - postings[i - 1].passage);
          out.varint(postings[i].frequency);
        }
        return true;
      });
  if (!written) {
    return std::nullopt;
  }
  return std::move(writer.bytes());
}

namespace {

/// What a term visitor asks of the walk over a blob's term table.
enum class Walk { next, stop, fault };

/// Walks the term table `terms` (`count` terms) in order, checking each
/// term's bounds and the ascending order, and hands `visit` each value and
/// its postings bytes. False on a fault; true when the visitor stopped or
/// every term was read and no byte remains.
template <typename Visit>
bool walkTerms(std::string_view terms, uint64_t count, uint64_t termLimit, Visit&& visit) {
  BinaryReader reader(terms);
  std::string_view previous;
  for (uint64_t t = 0; t < count; ++t) {
    std::string_view value;
    std::string_view postings;
    if (!reader.varintString(termLimit, value) || value.empty() || (t > 0 && !(previous < value)) ||
        !reader.varintString(Cache::kMaxBlobBytes, postings) || postings.size() < 2) {
      return false;
    }
    previous = value;
    const Walk next = visit(value, postings);
    if (next == Walk::fault) {
      return false;
    }
    if (next == Walk::stop) {
      return true;
    }
  }
  return reader.remaining() == 0;
}

/// Reads the postings `bytes` of a blob of `passages`, handing `take` each
/// passage index and frequency; false on a fault (an index out of range or
/// not ascending, a frequency of 0 or above the passage's token count).
template <typename Passages, typename Take>
bool readPostings(std::string_view bytes, const Passages& passages, Take&& take) {
  BinaryReader reader(bytes);
  uint64_t passage = 0;
  bool first = true;
  while (reader.remaining() != 0) {
    uint64_t gap = 0;
    uint64_t frequency = 0;
    if (!reader.varint(gap) || !reader.varint(frequency) || (!first && gap == 0)) {
      return false;
    }
    passage = first ? gap : passage + gap;
    first = false;
    if (passage >= passages.size() || frequency < 1 || frequency > passages[passage].tokenCount ||
        !take(static_cast<std::size_t>(passage), static_cast<uint32_t>(frequency))) {
      return false;
    }
  }
  return true;
}

uint64_t termLimitOf(uint64_t sourceSize) {
  return sourceSize == 0 ? 1 : std::min<uint64_t>(8 * sourceSize, kMaxTermBytes);
}

template <typename Passage>
bool validSlice(std::string_view source, const Passage& passage) {
  return pf::isValidUTF8(source.substr(static_cast<std::size_t>(passage.startOffset),
                                       static_cast<std::size_t>(passage.endOffset - passage.startOffset)));
}

}  // namespace

std::optional<Cache::PassageBlobReader> Cache::PassageBlobReader::open(std::string_view blob, std::string_view source) {
  std::optional<PassageBlobReader> result = openSized(blob, source.size());
  if (!result) {
    return std::nullopt;
  }
  for (const int64_t bound : result->bounds()) {
    if (isContinuationByte(source, static_cast<uint64_t>(bound))) {
      return std::nullopt;
    }
  }
  result->m_source = source;
  return result;
}

std::vector<int64_t> Cache::PassageBlobReader::bounds() const {
  std::vector<int64_t> found;
  found.reserve(2 * m_passages.size());
  for (const PassageShape& passage : m_passages) {
    for (const int64_t bound : {passage.startOffset, passage.endOffset}) {
      if (static_cast<uint64_t>(bound) < m_sourceSize && (found.empty() || found.back() != bound)) {
        found.push_back(bound);
      }
    }
  }
  return found;
}

std::optional<Cache::PassageBlobReader> Cache::PassageBlobReader::openSized(std::string_view blob,
                                                                            uint64_t sourceSize) {
  const uint64_t size = sourceSize;
  if (blob.size() > kMaxBlobBytes || size > kMaxU32) {
    return std::nullopt;
  }
  BinaryReader reader(blob);
  std::string_view magic;
  uint64_t passageCount = 0;
  uint64_t termCount = 0;
  uint64_t headingCount = 0;
  uint64_t pathCount = 0;
  // Every count is bounded by the source (a file of S bytes has at most S
  // of each) and by the bytes left for the smallest of its items: a heading
  // takes 1 byte (its length), a path 2, a passage 8 (eight one-byte
  // numbers), a term 5 (two lengths, one byte, one posting).
  if (!reader.bytes(4, magic) || magic != kBlobMagic || !reader.varint(passageCount) || !reader.varint(termCount) ||
      !reader.varint(headingCount) || !reader.varint(pathCount) || passageCount > size || termCount > size ||
      headingCount > size || pathCount > size || headingCount > reader.remaining() ||
      pathCount > reader.remaining() / 2) {
    return std::nullopt;
  }
  PassageBlobReader result;
  result.m_sourceSize = size;
  result.m_termCount = termCount;
  // Smart punctuation makes a heading's text at most three times its bytes
  // in the source (a straight quote becomes a curly one).
  const uint64_t headingLimit = 3 * size;
  result.m_headings.reserve(static_cast<std::size_t>(headingCount));
  for (uint64_t h = 0; h < headingCount; ++h) {
    std::string_view text;
    if (!reader.varintString(headingLimit, text) || !pf::isValidUTF8(text)) {
      return std::nullopt;
    }
    result.m_headings.push_back(text);
  }
  result.m_paths.reserve(static_cast<std::size_t>(pathCount) + 1);
  result.m_paths.push_back(Headings::Path{});
  std::vector<uint8_t> depth(static_cast<std::size_t>(pathCount) + 1, 0);
  for (uint64_t path = 1; path <= pathCount; ++path) {
    uint64_t parent = 0;
    uint64_t heading = 0;
    if (!reader.varint(parent) || !reader.varint(heading) || parent >= path || heading >= headingCount ||
        depth[parent] + 1U > kMaxHeadingDepth) {
      return std::nullopt;
    }
    depth[path] = static_cast<uint8_t>(depth[parent] + 1);
    result.m_paths.push_back(Headings::Path{static_cast<uint32_t>(parent), static_cast<uint32_t>(heading)});
  }
  if (termCount > reader.remaining() / 5 || passageCount > reader.remaining() / 8) {
    return std::nullopt;
  }
  result.m_passages.reserve(static_cast<std::size_t>(passageCount));
  uint64_t previousEnd = 0;
  uint64_t tokenTotal = 0;
  for (uint64_t p = 0; p < passageCount; ++p) {
    uint64_t gap = 0;
    uint64_t length = 0;
    uint64_t startLine = 0;
    uint64_t startColumn = 0;
    uint64_t lineSpan = 0;
    uint64_t endColumn = 0;
    uint64_t path = 0;
    uint64_t tokenCount = 0;
    if (!reader.varint(gap) || !reader.varint(length) || !reader.varint(startLine) || !reader.varint(startColumn) ||
        !reader.varint(lineSpan) || !reader.varint(endColumn) || !reader.varint(path) || !reader.varint(tokenCount)) {
      return std::nullopt;
    }
    const uint64_t start = previousEnd + gap;
    const uint64_t end = start + length;
    const uint64_t endLine = startLine + lineSpan;
    if (start > size || length < 1 || end > size || startLine < 1 || startLine > size + 1 || startColumn > size ||
        endLine > size + 1 || endColumn > size || path > pathCount || tokenCount < 1 ||
        tokenCount > Passages::kMaxTokens || tokenTotal + tokenCount > size) {
      return std::nullopt;
    }
    previousEnd = end;
    tokenTotal += tokenCount;
    result.m_passages.push_back(PassageShape{static_cast<int64_t>(start), static_cast<int64_t>(end),
                                             static_cast<int64_t>(startLine), static_cast<int64_t>(startColumn),
                                             static_cast<int64_t>(endLine), static_cast<int64_t>(endColumn),
                                             static_cast<uint32_t>(path), static_cast<uint32_t>(tokenCount)});
  }
  result.m_terms = blob.substr(reader.offset());
  return result;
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

Cache::PassageBlobReader::Terms::Terms(const std::vector<std::string>& terms) {
  m_column.resize(terms.size());
  for (std::size_t i = 0; i < terms.size(); ++i) {
    m_column[i] = i;
  }
  std::sort(m_column.begin(), m_column.end(), [&](std::size_t a, std::size_t b) { return terms[a] < terms[b]; });
  m_sorted.reserve(terms.size());
  for (const std::size_t column : m_column) {
    m_sorted.emplace_back(terms[column]);
  }
}

bool Cache::PassageBlobReader::frequencies(const std::vector<std::string>& terms, std::vector<uint32_t>& counts) const {
  return frequencies(Terms(terms), counts);
}

namespace {

/// Byte order of two texts, the first bytes compared inline: neighbouring
/// terms of a table mostly differ there already.
inline int compareBytes(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty() && a[0] != b[0]) {
    return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]) ? -1 : 1;
  }
  return a.compare(b);
}

}  // namespace

bool Cache::PassageBlobReader::frequencies(const Terms& terms, std::vector<uint32_t>& counts) const {
  // Opened by size alone, the passages' texts cannot be checked here.
  if (!m_sourceChecked && m_source.size() != m_sourceSize) {
    return false;
  }
  const std::size_t n = terms.size();
  counts.assign(m_passages.size() * n, 0);
  if (n == 0) {
    return true;
  }
  // The table is in byte order: the query's terms, sorted the same way, are
  // met in one merge, and the walk stops after the last of them. Every term
  // walked past is still checked (bounds, order, a postings list).
  const uint64_t termLimit = termLimitOf(m_sourceSize);
  BinaryReader reader(m_terms);
  std::string_view previous;
  std::size_t next = 0;
  for (uint64_t t = 0; t < m_termCount; ++t) {
    std::string_view value;
    std::string_view postings;
    if (!reader.varintString(termLimit, value) || value.empty() || (t > 0 && compareBytes(previous, value) >= 0) ||
        !reader.varintString(kMaxBlobBytes, postings) || postings.size() < 2) {
      return false;
    }
    previous = value;
    int order = 0;
    while (next < n && (order = compareBytes(terms.m_sorted[next], value)) < 0) {
      ++next;
    }
    if (next == n) {
      return true;
    }
    if (order != 0) {
      continue;
    }
    const std::size_t column = terms.m_column[next];
    const bool ok = readPostings(postings, m_passages, [&](std::size_t passage, uint32_t frequency) {
      uint32_t* row = counts.data() + passage * n;
      // A passage met for the first time (its counts all 0 still) may become
      // a result: its text must be text.
      const bool first = std::all_of(row, row + n, [](uint32_t count) { return count == 0; });
      row[column] = frequency;
      return !first || m_sourceChecked || validSlice(m_source, m_passages[passage]);
    });
    if (!ok) {
      return false;
    }
    if (++next == n) {
      return true;
    }
  }
  return reader.remaining() == 0;
}

std::optional<Cache::PassageIndex> Cache::decodeIndex(std::string_view blob, std::string_view source) {
  std::optional<PassageBlobReader> reader = PassageBlobReader::open(blob, source);
  if (!reader) {
    return std::nullopt;
  }
  PassageIndex index;
  index.headings = reader->headings();
  index.passages = reader->m_passages;
  for (const PassageShape& passage : index.passages) {
    if (!validSlice(source, passage)) {
      return std::nullopt;
    }
  }
  // Every token of every passage is counted by exactly one posting.
  std::vector<uint64_t> counted(index.passages.size(), 0);
  const bool ok =
      walkTerms(reader->m_terms, reader->m_termCount, termLimitOf(source.size()),
                [&](std::string_view value, std::string_view postings) {
                  if (!pf::isValidUTF8(value)) {
                    return Walk::fault;
                  }
                  PassageIndex::Term term{std::string(value), {}};
                  const bool read =
                      readPostings(postings, index.passages, [&](std::size_t passage, uint32_t frequency) {
                        term.postings.push_back(PassageIndex::Posting{static_cast<uint32_t>(passage), frequency});
                        counted[passage] += frequency;
                        return counted[passage] <= index.passages[passage].tokenCount;
                      });
                  index.terms.push_back(std::move(term));
                  return read ? Walk::next : Walk::fault;
                });
  if (!ok) {
    return std::nullopt;
  }
  for (std::size_t p = 0; p < index.passages.size(); ++p) {
    if (counted[p] != index.passages[p].tokenCount) {
      return std::nullopt;
    }
  }
  return index;
}

}  // namespace nimbrook::search
