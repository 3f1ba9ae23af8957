// SPDX-License-Identifier: MIT
#include "search/AgentCLISearchCache.hpp"

#include "metadata/MetadataIndexEntry.hpp"
#include "platform/Digest.hpp"
#include "platform/Files.hpp"
#include "platform/Parallel.hpp"
#include "platform/Unicode.hpp"

#include <algorithm>
#include <atomic>

namespace nimbrook::search {

namespace {

namespace pf = nimbrook::platform;
using Passage = AgentCLISearchPassages::Passage;

// The largest value a u32 field can hold; `u32` writes refuse anything greater instead of
// truncating it.
constexpr uint64_t kMaxU32 = 0xFFFFFFFFULL;
// The opening bytes of a passage blob; `decodeSegmentation` refuses any blob that does not start
// with them.
constexpr std::string_view kBlobMagic = "PSG2";
// Byte limit for one term or one heading string inside a blob.
constexpr std::size_t kMaxTermBytes = 2097152;
// Lower bound on the bytes of one record, used to refuse a record count the remaining bytes could
// not hold: with 1380 bytes after the count, at most 10 records are accepted.
constexpr std::size_t kSmallestRecord = 138;
// Lower bound on the bytes of one passage: seven u32 fields, the token count and at least one
// token of three u32s, so 28 + 4 + 12 = 44.
constexpr std::size_t kSmallestPassage = 44;

/// A byte buffer that refuses to grow past its maximum.
class BinaryWriter {
 public:
  explicit BinaryWriter(std::size_t maximum) : m_maximum(maximum) {}
  // Once any write fails, `m_ok` stays false and every later write is refused, so callers check
  // `ok()` once after a run of writes.
  bool fits(std::size_t count) const { return m_ok && m_bytes.size() + count <= m_maximum; }
  // Writes big-endian: 0x01020304 becomes bytes 01 02 03 04.
  void u32(uint64_t value) {
    if (value > kMaxU32 || !fits(4)) {
      m_ok = false;
      return;
    }
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                           static_cast<char>(value)};
    m_bytes.append(bytes, 4);
  }
  void raw(std::string_view bytes) {
    if (!fits(bytes.size())) {
      m_ok = false;
      return;
    }
    m_bytes.append(bytes);
  }
  // Writes the length prefix, then the bytes. A text longer than `maximumLength` fails the writer
  // before anything is written.
  void string(std::string_view text, std::size_t maximumLength) {
    if (text.size() > maximumLength) {
      m_ok = false;
      return;
    }
    u32(text.size());
    raw(text);
  }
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
  bool u32(uint64_t& value) {
    if (remaining() < 4) {
      return false;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(m_data.data() + m_offset);
    value = (uint64_t{p[0]} << 24) | (uint64_t{p[1]} << 16) | (uint64_t{p[2]} << 8) | uint64_t{p[3]};
    m_offset += 4;
    return true;
  }
  // `count` is 64-bit, so a length read from the data cannot wrap when it is compared with what
  // remains.
  bool bytes(uint64_t count, std::string_view& out) {
    if (remaining() < count) {
      return false;
    }
    out = m_data.substr(m_offset, static_cast<std::size_t>(count));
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
    // The length is checked against `maximum` before any bytes are taken, so a huge declared
    // length fails without reading.
    return u32(length) && length <= maximum && bytes(length, out);
  }

 private:
  std::string_view m_data;
  std::size_t m_offset = 0;
};

// True for a byte of the form 10xxxxxx, which lies inside a UTF-8 sequence. The caller keeps
// `offset` below the size of `source`.
bool isContinuationByte(std::string_view source, uint64_t offset) {
  return (static_cast<unsigned char>(source[static_cast<std::size_t>(offset)]) & 0xC0) == 0x80;
}

/// The record's bytes before its checksum.
std::optional<std::string> recordBody(std::string_view path, std::string_view digest,
                                      const std::optional<std::string>& entryPayload, std::string_view passagePayload) {
  // The limits are checked before writing, so the unbounded writer below cannot fail on them. An
  // empty path is refused as well.
  if (path.empty() || path.size() > AgentCLISearchCache::kMaxPathBytes ||
      (entryPayload && entryPayload->size() > AgentCLISearchCache::kMaxEntryBytes) ||
      passagePayload.size() > AgentCLISearchCache::kMaxBlobBytes) {
    return std::nullopt;
  }
  // Layout: the path with a u32 length, then the 64 digest bytes raw, then a flag byte (1 when an
  // entry follows, else 0), then the entry with its length when present, then the passage blob
  // with its length. `decode` reads this same layout.
  BinaryWriter writer(static_cast<std::size_t>(-1));
  writer.string(path, AgentCLISearchCache::kMaxPathBytes);
  writer.raw(digest);
  writer.raw(entryPayload ? std::string_view("\x01", 1) : std::string_view("\x00", 1));
  if (entryPayload) {
    writer.string(*entryPayload, AgentCLISearchCache::kMaxEntryBytes);
  }
  writer.string(passagePayload, AgentCLISearchCache::kMaxBlobBytes);
  return std::move(writer.bytes());
}

}  // namespace

namespace {

/// The compact form of a list of passages (the term table in order of first use).
AgentCLISearchPassages::Segmentation segmentationOf(const std::vector<Passage>& passages, bool& valid) {
  // All passages' tokens go into one shared list, and each shape records its first token index and
  // its token count. Equal token values share a term index: tokens "a", "b", "a" give terms [a, b]
  // and term refs 0, 1, 0.
  AgentCLISearchPassages::Segmentation segmentation;
  std::unordered_map<std::string_view, uint32_t> termIndex;
  valid = true;
  for (const Passage& passage : passages) {
    AgentCLISearchPassages::PassageShape shape{passage.startOffset, passage.endOffset, passage.startLine,
                                               passage.startColumn, passage.endLine, passage.endColumn,
                                               passage.headingPath, static_cast<uint32_t>(segmentation.tokens.size()),
                                               static_cast<uint32_t>(passage.tokens.size())};
    for (const auto& token : passage.tokens) {
      // A negative offset, or an end above `kMaxU32`, clears `valid` while the loop goes on. Both
      // callers drop the result when `valid` is false.
      if (token.start < 0 || token.end < 0 || static_cast<uint64_t>(token.end) > kMaxU32) {
        valid = false;
      }
      auto found = termIndex.find(token.value);
      if (found == termIndex.end()) {
        found = termIndex.emplace(token.value, static_cast<uint32_t>(segmentation.terms.size())).first;
        segmentation.terms.push_back(token.value);
      }
      segmentation.tokens.push_back(
          {found->second, static_cast<uint32_t>(token.start), static_cast<uint32_t>(token.end)});
    }
    segmentation.passages.push_back(std::move(shape));
  }
  return segmentation;
}

}  // namespace

AgentCLISearchCache::Record AgentCLISearchCache::Record::make(std::string digest, const metadata::MetadataIndexEntry* entry,
                                                              const std::vector<Passage>& passages) {
  bool valid = true;
  const AgentCLISearchPassages::Segmentation segmentation = segmentationOf(passages, valid);
  Record record = make(std::move(digest), entry, segmentation);
  // A record without a passage payload is skipped by `encodePieces`, so it is never saved.
  if (!valid) {
    record.passagePayload.reset();
  }
  return record;
}

AgentCLISearchCache::Record AgentCLISearchCache::Record::make(std::string digest, const metadata::MetadataIndexEntry* entry,
                                                              const AgentCLISearchPassages::Segmentation& passages) {
  Record record;
  record.digest = std::move(digest);
  // The entry payload is kept only when `appendJson` succeeds; otherwise the record has none and
  // its flag byte is 0.
  if (entry != nullptr) {
    std::string json;
    if (entry->appendJson(json)) {
      record.entryPayload = std::move(json);
    }
  }
  record.setPassagePayload(encodePassages(passages));
  return record;
}

void AgentCLISearchCache::Record::setPassagePayload(std::optional<std::string> blob) {
  // Clearing `loadedBytes` makes `encodePieces` re-encode this record instead of copying it from
  // the loaded file, and stops `save` from treating it as unchanged. The shared pointer keeps
  // `passagePayload` valid when the record is copied.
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

// A new cache is stamped with the current tokenizer and segmenter versions and the workspace
// digest; `record()` refuses lookups once these no longer match.
AgentCLISearchCache::AgentCLISearchCache(std::string_view workspaceRoot, std::unordered_map<std::string, Record> cached)
    : workspaceDigest(workspaceDigestOf(workspaceRoot)),
      tokenizerVersion(AgentCLISearchTokenizer::kVersion),
      segmenterVersion(AgentCLISearchPassages::kVersion),
      records(std::move(cached)) {}

std::string AgentCLISearchCache::workspaceDigestOf(std::string_view workspaceRoot) {
  // Hashing the standardized path gives one cache file to all spellings that `standardizedPath`
  // maps to the same root.
  return pf::sha256Hex(pf::standardizedPath(workspaceRoot));
}

std::string AgentCLISearchCache::cacheURL(std::string_view workspaceRoot, std::string_view base) {
  // The result has the form base/cli-search-cache/<64 hex digits>.bin, one file per workspace
  // root.
  return pf::joinPath(pf::joinPath(base, "cli-search-cache"), workspaceDigestOf(workspaceRoot) + ".bin");
}

bool AgentCLISearchCache::isSHA256(std::string_view text) {
  // Bare lowercase hex with no "sha256:" prefix, unlike manifest revisions.
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

const AgentCLISearchCache::Record* AgentCLISearchCache::record(const std::string& relativePath, std::string_view digest,
                                                               std::string_view workspaceRoot) const {
  // Any version mismatch, or a different workspace root, makes every lookup miss, so stale records
  // are never returned.
  if (schemaVersion != kSchemaVersion || metadataParserVersion != kMetadataParserVersion ||
      tokenizerVersion != AgentCLISearchTokenizer::kVersion || segmenterVersion != AgentCLISearchPassages::kVersion ||
      workspaceDigest != workspaceDigestOf(workspaceRoot)) {
    return nullptr;
  }
  const auto found = records.find(relativePath);
  // A record stored under the path but for different file bytes, that is with another digest, is a
  // miss.
  if (found == records.end() || found->second.digest != digest) {
    return nullptr;
  }
  return &found->second;
}

std::optional<std::string> AgentCLISearchCache::recordChecksum(std::string_view path, std::string_view digest,
                                                               const std::optional<std::string>& entryPayload,
                                                               std::string_view passagePayload) {
  std::optional<std::string> body = recordBody(path, digest, entryPayload, passagePayload);
  if (!body) {
    return std::nullopt;
  }
  return pf::sha256Hex(*body);
}

std::optional<AgentCLISearchCache> AgentCLISearchCache::load(const std::string& path, std::string_view workspaceRoot) {
  // Opened without following a link and without blocking; the size is that
  // of the descriptor actually read, so a swapped file cannot slip through.
  pf::FileResult<pf::ConfinedFile> file = pf::openRegularFile(path, pf::LastComponentLink::refused);
  // A file under 12 bytes or over `kMaxFileBytes` counts as having no cache and is not mapped.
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
  // `mapped->owner` keeps the mapping alive. The loaded records point into it, so it lives as long
  // as any of them does.
  return decode(std::move(mapped->owner), mapped->bytes, workspaceRoot);
}

std::optional<AgentCLISearchCache> AgentCLISearchCache::decode(std::shared_ptr<const std::string> data,
                                                               std::string_view workspaceRoot) {
  // The string itself becomes the owner that the records' views point into.
  if (!data) {
    return std::nullopt;
  }
  const std::string_view bytes = *data;
  return decode(std::shared_ptr<const void>(std::move(data)), bytes, workspaceRoot);
}

std::optional<AgentCLISearchCache> AgentCLISearchCache::decode(std::shared_ptr<const void> owner,
                                                               std::string_view data, std::string_view workspaceRoot) {
  // Every failure below returns nullopt. A cache file that does not decode in full is ignored,
  // never used in part.
  if (!owner || data.size() > kMaxFileBytes) {
    return std::nullopt;
  }
  BinaryReader reader(data);
  std::string_view magic;
  uint64_t version = 0;
  // Header: the magic, a u32 schema version, the workspace digest (at most 64 bytes and 64 hex
  // digits), three identifiers of at most 256 UTF-8 bytes each, then the u32 record count.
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
  // The identifiers are the metadata parser, tokenizer and segmenter versions, in that order. A
  // file from another workspace or another version is refused whole.
  if (digest != workspaceDigestOf(workspaceRoot) || identifiers[0] != kMetadataParserVersion ||
      identifiers[1] != AgentCLISearchTokenizer::kVersion || identifiers[2] != AgentCLISearchPassages::kVersion) {
    return std::nullopt;
  }
  uint64_t count = 0;
  if (!reader.u32(count) || count > kMaxRecords || count > reader.remaining() / kSmallestRecord) {
    return std::nullopt;
  }

  // Views into `data` for one record. `body` runs from the path length to the end of the blob and
  // is the span the checksum covers.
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
      // An entry, when flagged, must be non-empty.
      if (!reader.string(kMaxEntryBytes, entry) || entry.empty()) {
        return std::nullopt;
      }
      record.entry = entry;
    }
    // The blob must be non-empty, matching `encodePieces`, which refuses to write an empty
    // payload.
    if (!reader.string(kMaxBlobBytes, record.blob) || record.blob.empty()) {
      return std::nullopt;
    }
    record.body = data.substr(start, reader.offset() - start);
    // The 64 checksum bytes are compared later, as text, with `sha256Hex` of the body.
    if (!reader.bytes(64, record.checksum)) {
      return std::nullopt;
    }
    parsed.push_back(record);
  }
  // Trailing bytes after the last record refuse the file.
  if (reader.remaining() != 0) {
    return std::nullopt;
  }
  // The checksums cover nearly every byte of the file: verify them on every core.
  std::atomic<bool> intact{true};
  constexpr std::size_t kBatch = 64;
  // Records are checked in batches of 64: 130 records give 3 batches, covering 0–63, 64–127 and
  // 128–129. A batch stops early once any batch has seen a mismatch.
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
  AgentCLISearchCache cache;
  cache.workspaceDigest = std::string(digest);
  cache.metadataParserVersion = std::string(identifiers[0]);
  cache.tokenizerVersion = std::string(identifiers[1]);
  cache.segmenterVersion = std::string(identifiers[2]);
  // The cache keeps the owner and the whole file's bytes; `save` compares against them to skip
  // writing an unchanged file.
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
    // `loadedBytes` covers the body and its 64-byte checksum, the record exactly as stored, so
    // `encodePieces` can write it again without re-encoding.
    value.loadedBytes = std::string_view(record.body.data(), record.body.size() + 64);
    value.storage = owner;
    // Paths name files byte for byte, so only identical paths repeat.
    if (!cache.records.emplace(std::string(record.path), std::move(value)).second) {
      // A repeated path refuses the whole file rather than keeping either record.
      return std::nullopt;
    }
  }
  return cache;
}

// Builds the file as a header plus one piece per record without joining them: `encode` joins the
// pieces, and `save` writes them as they are.
std::optional<AgentCLISearchCache::Pieces> AgentCLISearchCache::encodePieces() const {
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
  // Records without a passage payload are left out of the file.
  for (const auto& item : records) {
    if (item.second.passagePayload) {
      kept.push_back(&item);
    }
  }
  // Sorting by code point order, with byte order breaking ties, makes the file independent of the
  // hash map's order, so the same records give the same bytes.
  std::sort(kept.begin(), kept.end(), [](const auto* a, const auto* b) {
    const int order = pf::compareCodePointOrder(a->first, b->first);
    return order != 0 ? order < 0 : a->first < b->first;
  });
  // A record count too large for a u32, or any header field over its limit, fails the writer;
  // `ok()` catches both.
  writer.u32(kept.size());
  if (!writer.ok()) {
    return std::nullopt;
  }
  // Each record's bytes and checksum are made on every core; a record loaded
  // unchanged is taken as it stood in its file. The pieces are written one
  // after the other, never joined into one buffer.
  Pieces result;
  // Both vectors are sized before the parallel loop, so each task writes only its own slot and
  // views into `owned` stay valid. A piece may instead view a loaded file, which the records keep
  // alive.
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
    // A record to be re-encoded needs a 64-hex digest and a non-empty payload; otherwise the whole
    // encoding fails, since `decode` would refuse such a record.
    if (!isSHA256(record.digest) || record.passagePayload->empty()) {
      ok = false;
      return;
    }
    std::optional<std::string> entry = record.entryPayload;
    // An entry over `kMaxEntryBytes` is dropped rather than failing the record, because
    // `recordBody` would refuse it. The record is then saved with flag 0.
    if (entry && entry->size() > kMaxEntryBytes) {
      entry.reset();
    }
    std::optional<std::string> body = recordBody(path, record.digest, entry, *record.passagePayload);
    if (!body) {
      ok = false;
      return;
    }
    const std::string checksum = pf::sha256Hex(*body);
    // The piece is the body followed by its checksum text, the layout `decode` expects.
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

std::optional<std::string> AgentCLISearchCache::encode() const {
  std::optional<Pieces> pieces = encodePieces();
  if (!pieces) {
    return std::nullopt;
  }
  std::string bytes;
  // The buffer is reserved to the exact total size: header first, then the pieces in sorted order.
  bytes.reserve(pieces->size);
  bytes += pieces->header;
  for (const std::string_view piece : pieces->pieces) {
    bytes += piece;
  }
  return bytes;
}

void AgentCLISearchCache::save(const AgentCLISearchCache& cache, const std::string& path,
                               const AgentCLISearchCache* previous) {
  // Every record as it was loaded, none added or dropped: the file would be
  // the same bytes, so it is neither encoded nor written.
  if (previous != nullptr && previous->m_loaded && cache.records.size() == previous->records.size() &&
      std::all_of(cache.records.begin(), cache.records.end(), [&](const auto& item) {
        // A `storage` equal to `previous->m_loaded` means the record still shares the old file's
        // bytes. With equal counts and every path present in `previous`, the two path sets are
        // identical.
        return item.second.storage == previous->m_loaded && !item.second.loadedBytes.empty() &&
               previous->records.count(item.first) != 0;
      })) {
    return;
  }
  const std::optional<Pieces> encoded = cache.encodePieces();
  // Nothing is written when encoding fails, so an existing file stays as it was.
  if (!encoded) {
    return;
  }
  std::vector<std::string_view> pieces;
  pieces.reserve(encoded->pieces.size() + 1);
  pieces.push_back(encoded->header);
  pieces.insert(pieces.end(), encoded->pieces.begin(), encoded->pieces.end());
  // When the sizes match, the new pieces are compared in order with the old file's bytes, so a
  // re-encoding that yields identical bytes is not written either.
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
  // The directory is created owner-only and the file is written with mode 0600. A failure of
  // either is not reported to the caller.
  if (!pf::createDirectories(pf::deletingLastPathComponent(path), 0700)) {
    return;
  }
  (void)pf::writeFileAtomically(path, pieces, pf::AtomicWriteOptions{0600});
}

std::optional<std::string> AgentCLISearchCache::encodePassages(const std::vector<Passage>& passages) {
  bool valid = true;
  const AgentCLISearchPassages::Segmentation segmentation = segmentationOf(passages, valid);
  if (!valid) {
    return std::nullopt;
  }
  return encodePassages(segmentation);
}

std::optional<std::string> AgentCLISearchCache::encodePassages(const AgentCLISearchPassages::Segmentation& segmentation) {
  // The blob's term table holds the values its passages use, in order of
  // first use; the segmentation's may hold values of skipped blocks too.
  constexpr uint32_t kUnused = 0xFFFFFFFFU;
  // Term indices are remapped to the blob's own table in order of first use. With segmentation
  // terms [a, b, c] and passages using c then a, the blob holds [c, a], `blobIndex` maps c to 0
  // and a to 1, and b stays unused.
  std::vector<uint32_t> blobIndex(segmentation.terms.size(), kUnused);
  std::vector<uint32_t> blobTerms;
  for (const auto& passage : segmentation.passages) {
    if (passage.tokenCount > AgentCLISearchPassages::kMaxTokens) {
      return std::nullopt;
    }
    for (uint32_t t = passage.firstToken; t < passage.firstToken + passage.tokenCount; ++t) {
      const uint32_t term = segmentation.tokens[t].term;
      // Empty terms are refused here because `decodeSegmentation` would refuse them.
      if (segmentation.terms[term].empty()) {
        return std::nullopt;
      }
      if (blobIndex[term] == kUnused) {
        blobIndex[term] = static_cast<uint32_t>(blobTerms.size());
        blobTerms.push_back(term);
      }
    }
  }
  // Blob layout: the magic, a u32 passage count, a u32 term count and the length-prefixed terms.
  // Then, for each passage, six coordinates, the heading count and headings, and the token count,
  // with each token as its blob term index, start and end.
  BinaryWriter writer(kMaxBlobBytes);
  writer.raw(kBlobMagic);
  writer.u32(segmentation.passages.size());
  writer.u32(blobTerms.size());
  for (const uint32_t term : blobTerms) {
    writer.string(segmentation.terms[term], kMaxTermBytes);
  }
  const auto coordinate = [&](int64_t value) {
    // A negative coordinate is turned into `kMaxU32` + 1, which `u32` rejects, so the writer
    // fails.
    writer.u32(value < 0 ? kMaxU32 + 1 : static_cast<uint64_t>(value));  // a negative value is refused
  };
  for (const auto& passage : segmentation.passages) {
    coordinate(passage.startOffset);
    coordinate(passage.endOffset);
    coordinate(passage.startLine);
    coordinate(passage.startColumn);
    coordinate(passage.endLine);
    coordinate(passage.endColumn);
    writer.u32(passage.headingPath.size());
    for (const std::string& heading : passage.headingPath) {
      writer.string(heading, kMaxTermBytes);
    }
    writer.u32(passage.tokenCount);
    for (uint32_t t = passage.firstToken; t < passage.firstToken + passage.tokenCount; ++t) {
      const AgentCLISearchPassages::TokenRef& token = segmentation.tokens[t];
      writer.u32(blobIndex[token.term]);
      writer.u32(token.start);
      writer.u32(token.end);
    }
    // The check runs after each passage, so a blob over `kMaxBlobBytes` stops early instead of
    // writing the remaining passages.
    if (!writer.ok()) {
      return std::nullopt;
    }
  }
  // Covers the header and term table when there are no passages to check them.
  if (!writer.ok()) {
    return std::nullopt;
  }
  return std::move(writer.bytes());
}

std::optional<std::vector<Passage>> AgentCLISearchCache::decodePassages(std::string_view blob, std::string_view source) {
  const std::optional<AgentCLISearchPassages::Segmentation> segmentation = decodeSegmentation(blob, source);
  if (!segmentation) {
    return std::nullopt;
  }
  std::vector<Passage> passages;
  passages.reserve(segmentation->passages.size());
  for (std::size_t i = 0; i < segmentation->passages.size(); ++i) {
    // Each decoded shape is turned into a passage against the same source text it was checked
    // against.
    passages.push_back(segmentation->passage(i, source));
  }
  return passages;
}

std::optional<AgentCLISearchPassages::Segmentation> AgentCLISearchCache::decodeSegmentation(std::string_view blob,
                                                                                           std::string_view source) {
  // Every count and offset is checked against the source text the blob claims to describe, so a
  // blob read against changed text is refused rather than giving passages out of range. An empty
  // source accepts only a blob with no passages and no terms.
  const uint64_t size = source.size();
  if (blob.size() > kMaxBlobBytes || size > kMaxU32) {
    return std::nullopt;
  }
  // A 10-byte source allows terms of up to 80 bytes; a large source is capped at `kMaxTermBytes`.
  const uint64_t termLimit = size == 0 ? 1 : std::min<uint64_t>(8 * size, kMaxTermBytes);
  BinaryReader reader(blob);
  std::string_view magic;
  uint64_t passageCount = 0;
  uint64_t termCount = 0;
  if (!reader.bytes(4, magic) || magic != kBlobMagic || !reader.u32(passageCount) || !reader.u32(termCount) ||
      passageCount > size || termCount > size || termCount > reader.remaining() / 5) {
    return std::nullopt;
  }
  AgentCLISearchPassages::Segmentation segmentation;
  segmentation.terms.reserve(static_cast<std::size_t>(termCount));
  for (uint64_t i = 0; i < termCount; ++i) {
    std::string_view term;
    if (!reader.string(termLimit, term) || term.empty() || !pf::isValidUTF8(term)) {
      return std::nullopt;
    }
    segmentation.terms.emplace_back(term);
  }
  // Every passage takes at least `kSmallestPassage` bytes, which bounds the count before
  // reserving.
  if (passageCount > reader.remaining() / kSmallestPassage) {
    return std::nullopt;
  }
  segmentation.passages.reserve(static_cast<std::size_t>(passageCount));
  uint64_t previousEnd = 0;
  uint64_t tokenTotal = 0;
  for (uint64_t p = 0; p < passageCount; ++p) {
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t startLine = 0;
    uint64_t startColumn = 0;
    uint64_t endLine = 0;
    uint64_t endColumn = 0;
    uint64_t headingCount = 0;
    if (!reader.u32(start) || !reader.u32(end) || !reader.u32(startLine) || !reader.u32(startColumn) ||
        !reader.u32(endLine) || !reader.u32(endColumn) || !reader.u32(headingCount)) {
      return std::nullopt;
    }
    // Passages must follow in order without overlap, starting at or after the previous end, and
    // must be non-empty and inside the source. Lines run from 1 to size + 1 and columns up to
    // size, and each heading needs at least its 4-byte length.
    if (start > size || start < previousEnd || end > size || end <= start || startLine < 1 || startLine > size + 1 ||
        startColumn > size || endLine < startLine || endLine > size + 1 || endColumn > size || headingCount > size ||
        headingCount > reader.remaining() / 4) {
      return std::nullopt;
    }
    previousEnd = end;
    AgentCLISearchPassages::PassageShape shape;
    shape.startOffset = static_cast<int64_t>(start);
    shape.endOffset = static_cast<int64_t>(end);
    shape.startLine = static_cast<int64_t>(startLine);
    shape.startColumn = static_cast<int64_t>(startColumn);
    shape.endLine = static_cast<int64_t>(endLine);
    shape.endColumn = static_cast<int64_t>(endColumn);
    shape.headingPath.reserve(static_cast<std::size_t>(headingCount));
    for (uint64_t h = 0; h < headingCount; ++h) {
      std::string_view heading;
      if (!reader.string(size, heading) || !pf::isValidUTF8(heading)) {
        return std::nullopt;
      }
      shape.headingPath.emplace_back(heading);
    }
    uint64_t tokenCount = 0;
    // Each passage has 1 to `kMaxTokens` tokens of 12 bytes each, and all passages together hold
    // at most one token per source byte.
    if (!reader.u32(tokenCount) || tokenCount < 1 || tokenCount > AgentCLISearchPassages::kMaxTokens ||
        tokenCount > reader.remaining() / 12 || tokenTotal + tokenCount > size) {
      return std::nullopt;
    }
    tokenTotal += tokenCount;
    shape.firstToken = static_cast<uint32_t>(segmentation.tokens.size());
    shape.tokenCount = static_cast<uint32_t>(tokenCount);
    uint64_t previousTokenEnd = start;
    for (uint64_t t = 0; t < tokenCount; ++t) {
      uint64_t term = 0;
      uint64_t from = 0;
      uint64_t to = 0;
      // Tokens stay inside their passage, in order and without overlap, and must point at a term
      // in the table.
      if (!reader.u32(term) || !reader.u32(from) || !reader.u32(to) || term >= termCount || from < start ||
          from < previousTokenEnd || from > size || to > end || to > size || to <= from) {
        return std::nullopt;
      }
      // A token boundary may not fall inside a UTF-8 sequence. In "é", stored as bytes C3 A9,
      // offset 1 is a continuation byte, so a token starting or ending there is refused; offsets 0
      // and size need no check.
      if ((from != 0 && from != size && isContinuationByte(source, from)) || (to < size && isContinuationByte(source, to))) {
        return std::nullopt;
      }
      segmentation.tokens.push_back(
          AgentCLISearchPassages::TokenRef{static_cast<uint32_t>(term), static_cast<uint32_t>(from), static_cast<uint32_t>(to)});
      previousTokenEnd = to;
    }
    // Each passage's own text must be valid UTF-8.
    if (!pf::isValidUTF8(source.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)))) {
      return std::nullopt;
    }
    segmentation.passages.push_back(std::move(shape));
  }
  // Trailing bytes after the last passage refuse the blob.
  if (reader.remaining() != 0) {
    return std::nullopt;
  }
  return segmentation;
}

}  // namespace nimbrook::search
