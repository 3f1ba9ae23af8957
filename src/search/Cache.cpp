// SPDX-License-Identifier: MIT
#include "search/Cache.hpp"

#include "platform/Digest.hpp"
#include "platform/FileReads.hpp"
#include "platform/FileStatus.hpp"
#include "platform/Paths.hpp"
#include "platform/Unicode.hpp"
#include "search/CacheFormat.hpp"

#include <algorithm>
#include <cstring>
#include <span>

namespace nimbrook::search {

namespace {

namespace pf = nimbrook::platform;
using namespace cachefile;

}  // namespace

std::optional<Cache::Base> Cache::Base::parse(std::string_view head, std::string_view dictionary, uint64_t termCount,
                                              uint64_t listsLength) {
  // The smallest entry of the table is a one-byte term with its length and
  // a list's length; the smallest list a posting and its checksum.
  if (termCount > dictionary.size() / 3 || termCount > listsLength / 10) {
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
  base.head = head;
  base.dictionary = dictionary;
  base.listsLength = listsLength;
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
  uint64_t listAt = 0;
  for (uint64_t t = 0; t < termCount; ++t) {
    std::string_view value;
    uint64_t listLength = 0;
    if (!entries.varintString(kMaxTermBytes, value) || value.empty() || !entries.varint(listLength) ||
        listLength < 2 + kChecksumBytes || listLength > listsLength - listAt ||
        (!base.terms.empty() && !(base.terms.back().value < value))) {
      return std::nullopt;
    }
    base.terms.push_back(Term{value, listAt, listLength});
    listAt += listLength;
  }
  if (entries.remaining() != 0 || listAt != listsLength) {
    return std::nullopt;
  }
  return base;
}

// ---------------------------------------------------------------------------
// Reading

std::optional<ReadBytes> Cache::Source::read(uint64_t at, uint64_t count) const {
  if (at > size || count > size - at) {
    return std::nullopt;
  }
  if (memory) {
    return ReadBytes{memory,
                     std::string_view(*memory).substr(static_cast<std::size_t>(at), static_cast<std::size_t>(count))};
  }
  // Not cleared first: every byte is read over.
  const auto length = static_cast<std::size_t>(count);
  std::shared_ptr<char[]> bytes = std::make_shared_for_overwrite<char[]>(length);
  const pf::FileResult<std::size_t> read = pf::readInto(descriptor.get(), at, std::span<char>(bytes.get(), length));
  if (!read || *read != count) {
    return std::nullopt;
  }
  const std::string_view view(bytes.get(), length);
  return ReadBytes{std::move(bytes), view};
}

std::optional<std::string_view> Cache::Source::read(uint64_t at, uint64_t count, std::vector<char>& buffer) const {
  if (memory) {
    std::optional<ReadBytes> bytes = read(at, count);
    return bytes ? std::optional<std::string_view>(bytes->bytes) : std::nullopt;
  }
  if (at > size || count > size - at) {
    return std::nullopt;
  }
  const auto length = static_cast<std::size_t>(count);
  if (buffer.size() < length) {
    buffer.resize(length);
  }
  const pf::FileResult<std::size_t> read = pf::readInto(descriptor.get(), at, std::span<char>(buffer.data(), length));
  if (!read || *read != count) {
    return std::nullopt;
  }
  return std::string_view(buffer.data(), length);
}

bool Cache::PieceWindow::piece(const File& file, std::shared_ptr<const void>& owner, std::string_view& bytes) {
  const Source& source = *m_cache.m_source;
  const bool inside = m_owner && file.pieceAt >= m_at && file.pieceAt - m_at <= m_bytes.size() &&
                      file.pieceSize <= m_bytes.size() - (file.pieceAt - m_at);
  if (!inside) {
    // From the piece on, as far as the window reaches: the next pieces
    // asked for usually follow it.
    m_owner.reset();
    const uint64_t left = file.pieceAt <= source.size ? source.size - file.pieceAt : 0;
    const uint64_t count = std::max<uint64_t>(file.pieceSize, std::min<uint64_t>(m_windowBytes, left));
    if (source.memory) {
      if (std::optional<ReadBytes> window = source.read(file.pieceAt, count)) {
        m_owner = std::move(window->owner);
        m_bytes = window->bytes;
      }
    } else if (count <= left) {
      // The same memory again while no reader holds it: a window freed and
      // made anew for every stretch would cost more than its read.
      if (!m_buffer || m_buffer.use_count() > 1 || m_capacity < count) {
        m_capacity = static_cast<std::size_t>(std::max<uint64_t>(count, m_windowBytes));
        m_buffer = std::make_shared_for_overwrite<char[]>(m_capacity);
      }
      const auto length = static_cast<std::size_t>(count);
      const pf::FileResult<std::size_t> read =
          pf::readInto(source.descriptor.get(), file.pieceAt, std::span<char>(m_buffer.get(), length));
      if (read && *read == count) {
        m_owner = m_buffer;
        m_bytes = std::string_view(m_buffer.get(), length);
      }
    }
    if (!m_owner) {
      source.noteDamage();
      return false;
    }
    m_at = file.pieceAt;
  }
  bytes = m_bytes.substr(static_cast<std::size_t>(file.pieceAt - m_at), static_cast<std::size_t>(file.pieceSize));
  if (trailingChecksum(bytes) != file.pieceChecksum) {
    source.noteDamage();
    return false;
  }
  owner = m_owner;
  return true;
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
  if (text.size() != 64) {
    return false;
  }
  // Checked for every file of the directory: eight characters at a time.
  // With every byte below 0x80, adding 0x80 - low to each sets its top bit
  // exactly when it is at least `low`, and adding 0x7F - high exactly when
  // it is above `high`; no sum carries into the next byte.
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kTops = kOnes * 0x80;
  const auto atLeast = [](uint64_t word, unsigned low) { return (word + kOnes * (0x80 - low)) & kTops; };
  const auto atMost = [](uint64_t word, unsigned high) { return ~(word + kOnes * (0x7F - high)) & kTops; };
  for (std::size_t at = 0; at < 64; at += 8) {
    uint64_t word = 0;
    std::memcpy(&word, text.data() + at, sizeof word);
    if ((word & kTops) != 0) {
      return false;
    }
    const uint64_t digits = atLeast(word, '0') & atMost(word, '9');
    const uint64_t letters = atLeast(word, 'a') & atMost(word, 'f');
    if ((digits | letters) != kTops) {
      return false;
    }
  }
  return true;
}

const Cache::File* Cache::file(std::string_view relativePath) const {
  const auto found = std::lower_bound(m_files.begin(), m_files.end(), relativePath,
                                      [](const File& file, std::string_view path) { return file.path < path; });
  return found != m_files.end() && found->path == relativePath ? &*found : nullptr;
}

std::optional<Cache::PassageBlobReader> Cache::opened(const File& file, std::shared_ptr<const void> owner,
                                                      std::string_view bytes, uint64_t sourceSize) const {
  std::string_view tokenCounts;
  if (file.baseNumber) {
    const uint64_t first = m_base->starts[*file.baseNumber];
    tokenCounts = m_base->tokenCounts.substr(static_cast<std::size_t>(first), file.passageCount);
  }
  // The piece must carry the checksum the directory names: a piece of
  // another version of the file, intact by itself, is not this one.
  std::optional<PassageBlobReader> reader;
  if (trailingChecksum(bytes) == file.pieceChecksum) {
    reader = PassageBlobReader::open(bytes, sourceSize, tokenCounts);
  }
  if (!reader || reader->passageCount() != file.passageCount || reader->totalTokens() != file.totalTokens ||
      reader->hasPostings() == file.baseNumber.has_value() || reader->entry().has_value() != file.hasEntry) {
    m_source->noteDamage();
    return std::nullopt;
  }
  reader->m_owner = std::move(owner);
  return reader;
}

std::optional<Cache::PassageBlobReader> Cache::passages(const File& file, uint64_t sourceSize) const {
  std::optional<ReadBytes> bytes = m_source->read(file.pieceAt, file.pieceSize);
  if (!bytes) {
    m_source->noteDamage();
    return std::nullopt;
  }
  return opened(file, std::move(bytes->owner), bytes->bytes, sourceSize);
}

std::optional<Cache::Entry> Cache::entry(const File& file, PieceWindow* window) const {
  // The entry is the piece's last part: the piece is checked, its places
  // are not read.
  std::optional<PassageBlobReader> reader;
  std::shared_ptr<const void> owner;
  std::string_view bytes;
  if (window == nullptr) {
    reader = passages(file, kMaxU32);
  } else if (window->piece(file, owner, bytes)) {
    reader = opened(file, std::move(owner), bytes, kMaxU32);
  }
  if (!reader) {
    return std::nullopt;
  }
  return Entry{reader->entry(), reader->m_owner};
}

bool Cache::damaged() const {
  return m_source && m_source->damaged.load(std::memory_order_relaxed);
}

std::optional<Cache> Cache::load(const std::string& path, std::string_view workspaceRoot, pf::FileStatus* loadedFrom) {
  // Opened without following a link and without blocking; the size is that
  // of the descriptor actually read, so a swapped file cannot slip through.
  pf::FileResult<pf::ConfinedFile> file = pf::openRegularFile(path, pf::LastComponentLink::refused);
  if (!file || file->status.size > kMaxFileBytes) {
    return std::nullopt;
  }
  auto source = std::make_shared<Source>();
  source->size = file->status.size;
  source->descriptor = std::move(file->descriptor);
  std::optional<Cache> cache = read(source, workspaceRoot, false);
  // A file rewritten while its head and tail were read may have given parts
  // of two versions, each intact by itself: its stamp must not have moved.
  const pf::FileResult<pf::FileStatus> after = pf::statDescriptor(source->descriptor.get());
  if (!cache || !after || after->stamp() != file->status.stamp()) {
    return std::nullopt;
  }
  if (loadedFrom != nullptr) {
    *loadedFrom = file->status;
  }
  return cache;
}

std::optional<Cache> Cache::decode(std::shared_ptr<const std::string> data, std::string_view workspaceRoot,
                                   bool everything) {
  if (!data || data->size() > kMaxFileBytes) {
    return std::nullopt;
  }
  auto source = std::make_shared<Source>();
  source->size = data->size();
  source->memory = std::move(data);
  return read(std::move(source), workspaceRoot, everything);
}

std::optional<Cache> Cache::read(std::shared_ptr<Source> source, std::string_view workspaceRoot, bool everything) {
  // The magic and version first; then the trailer, which tells how long
  // the tail before it is and its checksum; then the tail, checked whole.
  if (source->size < kHeaderBytes + kTrailerBytes) {
    return std::nullopt;
  }
  const std::optional<ReadBytes> header = source->read(0, kHeaderBytes);
  const std::optional<ReadBytes> trailer = source->read(source->size - kTrailerBytes, kTrailerBytes);
  if (!header || !trailer) {
    return std::nullopt;
  }
  BinaryReader opening(header->bytes);
  std::string_view magic;
  uint64_t version = 0;
  if (!opening.bytes(kMagic.size(), magic) || magic != kMagic || !opening.u32(version) ||
      version != static_cast<uint64_t>(kSchemaVersion)) {
    return std::nullopt;
  }
  BinaryReader closing(trailer->bytes);
  uint64_t tailLength = 0;
  uint64_t tailChecksum = 0;
  closing.u64(tailLength);
  closing.u64(tailChecksum);
  if (tailLength > source->size - kHeaderBytes - kTrailerBytes) {
    return std::nullopt;
  }
  const uint64_t tailAt = source->size - kTrailerBytes - tailLength;
  std::optional<ReadBytes> tail = source->read(tailAt, tailLength);
  if (!tail || pf::checksum64(tail->bytes) != tailChecksum) {
    return std::nullopt;
  }
  Cache cache;
  // The tail is kept whole: the files and the base point into it.
  cache.m_tail = std::move(tail->owner);
  BinaryReader reader(tail->bytes);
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
  // The base: its identity (0 for none), where its lists lie, its head and
  // its table of terms.
  uint64_t identity = 0;
  if (!reader.u64(identity)) {
    return std::nullopt;
  }
  // Pieces lie between the header and the lists (or the tail).
  uint64_t piecesEnd = tailAt;
  if (identity != 0) {
    uint64_t listsAt = 0;
    uint64_t listsLength = 0;
    uint64_t termCount = 0;
    std::string_view head;
    std::string_view dictionary;
    if (!reader.u64(listsAt) || !reader.u64(listsLength) || !reader.u64(termCount) || !reader.string64(head) ||
        !reader.string64(dictionary) || listsAt < kHeaderBytes || listsAt > tailAt || listsLength > tailAt - listsAt) {
      return std::nullopt;
    }
    std::optional<Base> base = Base::parse(head, dictionary, termCount, listsLength);
    if (!base) {
      return std::nullopt;
    }
    base->identity = identity;
    base->listsAt = listsAt;
    piecesEnd = listsAt;
    cache.m_base = std::make_shared<const Base>(std::move(*base));
  }
  // The directory.
  uint64_t count = 0;
  // The smallest entry: a one-byte path and its length, the digest, the
  // flags, two counts, the piece's place and length, and its checksum.
  if (!reader.varint(count) || count > kMaxRecords || count > reader.remaining() / 79) {
    return std::nullopt;
  }
  cache.m_files.reserve(static_cast<std::size_t>(count));
  constexpr uint64_t kNoNumber = ~uint64_t{0};
  std::vector<uint64_t> numbers;
  numbers.reserve(static_cast<std::size_t>(count));
  // Each piece lies at or after the end of the one before.
  uint64_t pieceEnd = kHeaderBytes;
  for (uint64_t i = 0; i < count; ++i) {
    File file;
    unsigned char flags = 0;
    uint64_t passageCount = 0;
    uint64_t totalTokens = 0;
    uint64_t gap = 0;
    if (!reader.varintString(kMaxPathBytes, file.path) || file.path.empty() ||
        (!cache.m_files.empty() && !(cache.m_files.back().path < file.path)) || !reader.bytes(64, file.digest) ||
        !isSHA256(file.digest) || !reader.u8(flags) || (flags & ~(kEntryFlag | kStampFlag | kBaseFlag)) != 0) {
      return std::nullopt;
    }
    if ((flags & kStampFlag) != 0) {
      uint64_t values[5] = {};
      for (uint64_t& value : values) {
        if (!reader.u64(value)) {
          return std::nullopt;
        }
      }
      file.stamp =
          Stamp{values[0], values[1], values[2], static_cast<int64_t>(values[3]), static_cast<int64_t>(values[4])};
    }
    if (!reader.varint(passageCount) || !reader.varint(totalTokens) ||
        totalTokens > passageCount * Passages::kMaxTokens || totalTokens < passageCount) {
      return std::nullopt;
    }
    uint64_t number = kNoNumber;
    if ((flags & kBaseFlag) != 0 && !reader.varint(number)) {
      return std::nullopt;
    }
    numbers.push_back(number);
    if (!reader.varint(gap) || !reader.varint(file.pieceSize) || !reader.u64(file.pieceChecksum) ||
        file.pieceSize < 1 + kChecksumBytes || gap > piecesEnd - pieceEnd ||
        file.pieceSize > piecesEnd - pieceEnd - gap) {
      return std::nullopt;
    }
    file.pieceAt = pieceEnd + gap;
    pieceEnd = file.pieceAt + file.pieceSize;
    file.hasEntry = (flags & kEntryFlag) != 0;
    file.passageCount = static_cast<uint32_t>(passageCount);
    file.totalTokens = totalTokens;
    cache.m_files.push_back(file);
  }
  if (reader.remaining() != 0) {
    return std::nullopt;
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
  cache.m_source = std::move(source);
  if (everything) {
    // Every list and piece read as a query, a result and a write would.
    if (cache.m_base) {
      const Base& base = *cache.m_base;
      const std::optional<ReadBytes> lists = cache.m_source->read(base.listsAt, base.listsLength);
      if (!lists) {
        return std::nullopt;
      }
      for (std::size_t t = 0; t < base.terms.size(); ++t) {
        const Base::Term& term = base.terms[t];
        const std::string_view list =
            lists->bytes.substr(static_cast<std::size_t>(term.at), static_cast<std::size_t>(term.length));
        if (!base.read(list, t, [](uint64_t, uint32_t) { return true; })) {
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
  // The lists read, kept while their cursors read them.
  std::vector<ReadBytes> lists;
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
      std::optional<ReadBytes> list = m_source->read(base.listsAt + term->at, term->length);
      if (!list || !base.belongs(list->bytes, static_cast<std::size_t>(term - base.terms.data()))) {
        m_source->noteDamage();
        return std::nullopt;
      }
      listBytes += list->bytes.size();
      cursors.emplace_back(base, list->bytes.substr(0, list->bytes.size() - kChecksumBytes), positionOf,
                           static_cast<uint32_t>(terms.column(t)));
      lists.push_back(std::move(*list));
    }
  }
  std::vector<Found> outside;
  std::vector<PassageBlobReader::Match> matches;
  // The pieces of the files outside the base: read one by one while they
  // are few among the others, a window of the file at a time when most
  // files lie outside (as before the base is first built).
  const auto outsideCount = static_cast<std::size_t>(
      std::count_if(m_files.begin(), m_files.end(), [](const File& file) { return !file.baseNumber; }));
  std::optional<PieceWindow> window;
  if (outsideCount > fileCount / 2) {
    window.emplace(*this, std::size_t{1} << 20);
  }
  for (std::size_t i = 0; i < fileCount; ++i) {
    const File& file = m_files[i];
    if (file.baseNumber) {
      continue;
    }
    std::optional<PassageBlobReader> reader;
    std::shared_ptr<const void> owner;
    std::string_view bytes;
    if (!window) {
      reader = passages(file, kMaxU32);
    } else if (window->piece(file, owner, bytes)) {
      reader = opened(file, std::move(owner), bytes, kMaxU32);
    }
    if (!reader || !reader->frequencies(terms, matches)) {
      // Nothing of this file is taken from here: it is read again.
      m_source->noteDamage();
      hits.damaged.push_back(static_cast<uint32_t>(i));
      continue;
    }
    for (const PassageBlobReader::Match& match : matches) {
      outside.push_back(Found{static_cast<uint32_t>(i), match.passage, match.column, match.frequency,
                              reader->tokenCount(match.passage)});
    }
  }
  // Merged: each passage once, with the counts of every term, so the rows
  // are made in place, within room taken once. The base gives at most one
  // row for each of its passages, and no more than its lists' postings (one
  // for every two of their bytes at most): a query of many common terms has
  // far more postings than passages.
  const std::size_t basePassages = m_base ? static_cast<std::size_t>(m_base->starts.back()) : 0;
  const std::size_t most = std::min(listBytes / 2, basePassages) + outside.size();
  const std::size_t columns = hits.columns;
  hits.passages.resize(most);
  hits.counts.assign(most * columns, 0);
  hits.begin.assign(fileCount + 1, 0);
  // Each head's place as one number, the file above the passage; the end
  // of a list above them all.
  constexpr uint64_t kEnd = ~uint64_t{0};
  const auto keyOf = [](const Found& found) { return (uint64_t{found.file} << 32) | found.passage; };
  std::vector<Found> heads(cursors.size());
  std::vector<uint64_t> headKeys(cursors.size());
  for (std::size_t c = 0; c < cursors.size(); ++c) {
    headKeys[c] = cursors[c].next(heads[c]) ? keyOf(heads[c]) : kEnd;
  }
  std::size_t nextOutside = 0;
  std::size_t rows = 0;
  for (;;) {
    uint64_t least = nextOutside < outside.size() ? keyOf(outside[nextOutside]) : kEnd;
    for (const uint64_t key : headKeys) {
      least = std::min(least, key);
    }
    if (least == kEnd) {
      break;
    }
    uint32_t* counts = hits.counts.data() + rows * columns;
    uint32_t tokenCount = 0;
    for (std::size_t c = 0; c < cursors.size(); ++c) {
      if (headKeys[c] == least) {
        counts[heads[c].column] = heads[c].frequency;
        tokenCount = heads[c].tokenCount;
        headKeys[c] = cursors[c].next(heads[c]) ? keyOf(heads[c]) : kEnd;
      }
    }
    for (; nextOutside < outside.size() && keyOf(outside[nextOutside]) == least; ++nextOutside) {
      counts[outside[nextOutside].column] = outside[nextOutside].frequency;
      tokenCount = outside[nextOutside].tokenCount;
    }
    hits.passages[rows] = Hits::Passage{static_cast<uint32_t>(least), tokenCount};
    ++hits.begin[(least >> 32) + 1];
    ++rows;
  }
  hits.passages.resize(rows);
  hits.counts.resize(rows * columns);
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

bool Cache::wantsRebuild() const {
  const auto outside = static_cast<std::size_t>(
      std::count_if(m_files.begin(), m_files.end(), [](const File& file) { return !file.baseNumber; }));
  return rebuildDue(m_files.size(), outside, m_base ? m_base->starts.size() - 1 : 0);
}

}  // namespace nimbrook::search
