// SPDX-License-Identifier: MIT
#include "metadata/ParseCache.hpp"

#include "metadata/ParseCacheLayout.hpp"
#include "platform/Digest.hpp"
#include "platform/FileReads.hpp"
#include "platform/FileWrites.hpp"
#include "platform/Parallel.hpp"
#include "platform/Paths.hpp"
#include "state/WorkspaceAccess.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace nimbrook::metadata {

namespace layout = nimbrook::metadata::cachelayout;

struct ParseCache::StoredFile::Contents {
  /// The bytes before the links, read when the file was opened.
  std::shared_ptr<const void> head;
  /// The file, held open for its links, read when first asked for.
  std::shared_ptr<const platform::FileDescriptor> file;
  /// The links section of `sections` is set once they are read.
  mutable layout::Sections sections;
  mutable std::once_flag linksRead;
  mutable std::shared_ptr<const void> links;
  /// Whether each record's bytes and links match their checksums, found out
  /// once: unknown, intact or damaged.
  mutable std::unique_ptr<std::atomic<uint8_t>[]> coreState;
  mutable std::unique_ptr<std::atomic<uint8_t>[]> linksState;
  std::vector<layout::StoredKey> keys;
  /// Where each key is, by its path (without the context reader's prefix):
  /// paths below the root by the part after the root's prefix, the others in
  /// full; the snapshot's keys and the context reader's apart. Every key is
  /// a view into the bytes read: none is made whole.
  struct Paths {
    PathIndex belowRoot;
    PathIndex others;

    void assign(const layout::StoredKey& key, std::string_view prefix, uint32_t index) {
      if (key.isBelowRoot()) {
        belowRoot.assign(key.text, index);
      } else if (key.text.starts_with(prefix)) {
        belowRoot.assign(key.text.substr(prefix.size()), index);
      } else {
        others.assign(key.text, index);
      }
    }
    std::optional<uint32_t> find(std::string_view path, std::string_view prefix) const {
      return path.starts_with(prefix) ? belowRoot.find(path.substr(prefix.size())) : others.find(path);
    }
    std::size_t size() const { return belowRoot.size() + others.size(); }
  };
  Paths snapshotKeys;
  Paths contextKeys;
};

namespace {

constexpr std::string_view kParserVersion = "053-v1";
// The writer hands small pieces to the file in batches of about this size.
constexpr std::size_t kFlushThreshold = std::size_t{1} << 20;
// Records decoded by one task: enough to outweigh handing the task out.
constexpr std::size_t kRecordsPerTask = 64;

using Record = ParseCache::Record;
using Loaded = ParseCache::Loaded;
using OrderedRecords = std::vector<std::pair<std::string_view, const Record*>>;

bool writeAll(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Hands the pieces of a document to a file: small ones gathered into one
// buffer, pieces that lie one after another in memory (records copied from
// the file they were read from) joined and written straight from there.
class FileSink {
 public:
  explicit FileSink(int descriptor) : m_descriptor(descriptor) { m_buffer.reserve(kFlushThreshold * 2); }

  bool operator()(std::string_view piece) {
    if (piece.empty()) {
      return m_ok;
    }
    if (!m_pending.empty() && piece.data() == m_pending.data() + m_pending.size()) {
      m_pending = std::string_view(m_pending.data(), m_pending.size() + piece.size());
      return m_ok;
    }
    settlePending();
    m_pending = piece;
    return m_ok;
  }

  bool finish() {
    settlePending();
    flush();
    return m_ok;
  }

 private:
  void settlePending() {
    if (m_pending.size() >= kFlushThreshold) {
      flush();
      m_ok = m_ok && writeAll(m_descriptor, m_pending);
    } else {
      m_buffer += m_pending;
      if (m_buffer.size() >= kFlushThreshold) {
        flush();
      }
    }
    m_pending = {};
  }

  void flush() {
    m_ok = m_ok && writeAll(m_descriptor, m_buffer);
    m_buffer.clear();
  }

  int m_descriptor;
  std::string m_buffer;
  std::string_view m_pending;
  bool m_ok = true;
};

// The bytes of one record as they will stand in the file: copied from the
// file it was read from, or encoded here (into `ownCore` and `ownLinks`).
using SavedRecords = std::vector<ParseCache::SavedRecord>;

// Whether the stored bytes at `place` can be written as they are under `key`
// in a document of `root`: paths are stored relative to the root of the file
// they come from, and a record's path may be stored as "its key's".
bool copiable(const ParseCache::StoredPlace& place, std::string_view key, std::string_view root) {
  const ParseCache::StoredFile::Contents& stored = place.file->contents();
  return stored.sections.root == root && layout::keyIs(stored.sections, stored.keys[place.index], key);
}

// The two parts of a record as stored: its bytes but its links, then its links.
enum class RecordPart { core, links };

// Records encoded (or copied) one part at a time. The document is written in
// two passes over the records: their sizes first (the head holds them), then
// their bytes a batch at a time, so that a cold snapshot's file is never held
// whole in memory beside the records it was made from.
class RecordEncoder {
 public:
  RecordEncoder(std::string_view root, const SavedRecords& records)
      : m_root(root), m_prefix(layout::rootPrefix(root)), m_records(records) {}

  // The sizes of every record's parts (on every core when there are many);
  // false when one cannot be encoded.
  bool measure(std::vector<layout::RecordSpan>& spans) const {
    spans.assign(m_records.size(), {});
    std::atomic<bool> valid = true;
    forEachTask(0, m_records.size(), [&](std::size_t index) {
      thread_local std::string scratch;
      layout::RecordSpan& span = spans[index];
      span.key = m_records[index].key;
      for (const RecordPart part : {RecordPart::core, RecordPart::links}) {
        scratch.clear();
        const std::optional<std::string_view> bytes = encode(index, part, scratch);
        if (!bytes) {
          valid = false;
          return false;
        }
        (part == RecordPart::core ? span.coreSize : span.linksSize) = bytes->size();
        (part == RecordPart::core ? span.coreChecksum : span.linksChecksum) = layout::partChecksum(*bytes);
      }
      return true;
    });
    return valid;
  }

  // Hands `part` of every record to `sink` in order, a batch at a time; each
  // batch is settled (`sink.finish()`) before its bytes are let go. False
  // when a record cannot be encoded, differs from its measured size or the
  // sink fails.
  template <typename Sink>
  bool write(RecordPart part, const std::vector<layout::RecordSpan>& spans, Sink& sink) const {
    std::vector<std::string> owned(std::min(kRecordsPerBatch, m_records.size()));
    std::vector<std::string_view> pieces(owned.size());
    for (std::size_t first = 0; first < m_records.size(); first += kRecordsPerBatch) {
      const std::size_t end = std::min(m_records.size(), first + kRecordsPerBatch);
      std::atomic<bool> valid = true;
      forEachTask(first, end, [&](std::size_t index) {
        std::string& own = owned[index - first];
        own.clear();
        const std::optional<std::string_view> bytes = encode(index, part, own);
        const std::size_t expected = part == RecordPart::core ? spans[index].coreSize : spans[index].linksSize;
        if (!bytes || bytes->size() != expected) {
          valid = false;
          return false;
        }
        pieces[index - first] = *bytes;
        return true;
      });
      if (!valid) {
        return false;
      }
      for (std::size_t index = first; index < end; ++index) {
        if (!sink(pieces[index - first])) {
          return false;
        }
      }
      if (!sink.finish()) {
        return false;
      }
    }
    return true;
  }

 private:
  // Records encoded between two writes to the file.
  static constexpr std::size_t kRecordsPerBatch = 2048;

  // Calls `each` for the records [first, end) in tasks of `kRecordsPerTask`
  // on every core; a task stops at the first record `each` answers false for.
  template <typename Each>
  static void forEachTask(std::size_t first, std::size_t end, const Each& each) {
    const std::size_t count = end - first;
    platform::parallelForEach((count + kRecordsPerTask - 1) / kRecordsPerTask, [&](std::size_t task) {
      const std::size_t taskEnd = std::min(end, first + (task + 1) * kRecordsPerTask);
      for (std::size_t index = first + task * kRecordsPerTask; index < taskEnd; ++index) {
        if (!each(index)) {
          return;
        }
      }
    });
  }

  // `part` of record `index`: the stored bytes when they can be copied as
  // they are, else encoded into `own`; nothing when it cannot be encoded.
  std::optional<std::string_view> encode(std::size_t index, RecordPart part, std::string& own) const {
    const ParseCache::SavedRecord& saved = m_records[index];
    const ParseCache::StoredPlace place = saved.record != nullptr ? saved.record->stored : saved.stored;
    // Stored bytes are never written without proof that they are intact
    // (`writable` left the others out): a checksum made anew over damaged
    // bytes would pass them off as sound.
    if (place && !place.file->intact(place.index)) {
      return std::nullopt;
    }
    if (place && copiable(place, saved.key, m_root)) {
      const layout::Sections& stored = place.file->contents().sections;
      return part == RecordPart::core ? stored.coreOf(place.index) : stored.linksOf(place.index);
    }
    // A record read in part is whole in the file it came from.
    std::optional<Record> whole;
    const Record* source = saved.record;
    if (place) {
      whole = place.file->decode(place.index);
      if (!whole) {
        return std::nullopt;
      }
      source = &*whole;
    }
    if (source == nullptr) {
      return std::nullopt;
    }
    if (part == RecordPart::core) {
      if (!layout::encodeCore(*source, saved.key, m_prefix, own)) {
        return std::nullopt;
      }
    } else {
      layout::encodeLinks(*source, m_prefix, own);
    }
    return std::string_view(own);
  }

  std::string_view m_root;
  std::string m_prefix;
  const SavedRecords& m_records;
};

// The texts of a document's header.
struct Header {
  std::string_view parserVersion;
  std::string_view root;
  std::string_view linkTree;
  std::string_view order;
};

// Whether `saved` can be written: a record to be copied (or decoded) from
// a cache file whose bytes there turn out damaged cannot, and is left out
// (the next reader parses its file again).
bool writable(const ParseCache::SavedRecord& saved) {
  const ParseCache::StoredPlace place = saved.record != nullptr ? saved.record->stored : saved.stored;
  return place ? place.file->intact(place.index) : saved.record != nullptr;
}

// `records` without those that cannot be written (checked on every core:
// each check reads the record's bytes).
SavedRecords writableRecords(const SavedRecords& records) {
  std::vector<char> keep(records.size(), 0);
  constexpr std::size_t kChecksPerTask = 256;
  platform::parallelForEach((records.size() + kChecksPerTask - 1) / kChecksPerTask, [&](std::size_t task) {
    const std::size_t end = std::min(records.size(), (task + 1) * kChecksPerTask);
    for (std::size_t index = task * kChecksPerTask; index < end; ++index) {
      keep[index] = writable(records[index]) ? 1 : 0;
    }
  });
  SavedRecords kept;
  kept.reserve(records.size());
  for (std::size_t index = 0; index < records.size(); ++index) {
    if (keep[index] != 0) {
      kept.push_back(records[index]);
    }
  }
  return kept;
}

// Hands the whole document to `sink` piece by piece, each piece living until
// the next `sink.finish()`; false when a record cannot be encoded, the
// document is too large for the layout or the sink fails. Records whose
// stored bytes are damaged are left out.
template <typename Sink>
bool writeDocument(const Header& header, const SavedRecords& given, Sink& sink) {
  const SavedRecords records = writableRecords(given);
  const RecordEncoder encoder(header.root, records);
  std::vector<layout::RecordSpan> spans;
  if (!encoder.measure(spans)) {
    return false;
  }
  const std::optional<std::string> head =
      layout::encodeHead(header.parserVersion, header.root, header.linkTree, header.order, spans);
  if (!head || !sink(*head) || !sink.finish()) {
    return false;
  }
  return encoder.write(RecordPart::core, spans, sink) && encoder.write(RecordPart::links, spans, sink) && sink.finish();
}

SavedRecords savedRecords(const OrderedRecords& ordered) {
  SavedRecords records;
  records.reserve(ordered.size());
  for (const auto& [key, record] : ordered) {
    records.push_back({key, record, {}});
  }
  return records;
}

SavedRecords recordsOf(const ParseCache& cache) {
  SavedRecords records;
  records.reserve(cache.records.size());
  for (const auto& [path, record] : cache.records) {
    records.push_back({path, &record, {}});
  }
  return records;
}

// Writes the document streamed into a temporary file that then replaces `path`.
void saveDocument(const Header& header, const SavedRecords& records, const std::string& path) {
  const std::string folder = platform::deletingLastPathComponent(path);
  (void)platform::createDirectories(folder, 0700);

  // A replaced file keeps its mode; a new one is private to the user.
  mode_t mode = 0600;
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    mode = existing.st_mode & 07777;
  }
  const std::string temporaryPrefix = platform::lastPathComponent(path) + ".";
  platform::removeStaleTemporaryFiles(folder, temporaryPrefix);
  std::string temporary = path + ".XXXXXX";
  platform::FileDescriptor descriptor(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!descriptor.isOpen()) {
    return;
  }
  FileSink sink(descriptor.get());
  const bool written =
      writeDocument(header, records, sink) && ::fchmod(descriptor.get(), mode) == 0 && ::fsync(descriptor.get()) == 0;
  const int closed = ::close(descriptor.release());
  if (!written || closed != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
  }
}

// Whether the record under `key` belongs to the reader `decoding` is for.
bool owned(std::string_view key, ParseCache::Decoding decoding) {
  using Owner = ParseCache::Decoding::Owner;
  return decoding.owner == Owner::any ||
         (decoding.owner != Owner::none && (decoding.owner == Owner::context) == ParseCache::isContextKey(key));
}

// Adds `count` empty records one by one rather than by `resize`: clang 14
// takes the record pair for one that cannot be default-constructed (its
// traits are first asked while the enclosing struct is incomplete).
void growRecords(std::vector<std::pair<std::string_view, Record>>& records, std::size_t count) {
  records.reserve(records.size() + count);
  for (std::size_t index = 0; index < count; ++index) {
    records.emplace_back(std::string_view{}, Record{});
  }
}

// What a record's part is known to be: not yet checked, intact or damaged.
constexpr uint8_t kUnchecked = 0;
constexpr uint8_t kIntact = 1;
constexpr uint8_t kDamaged = 2;

// Whether `bytes` match `checksum`, found out once per part: the bytes are
// our own copy, which nothing changes once read.
bool checkedOnce(std::atomic<uint8_t>& state, std::string_view bytes, uint64_t checksum) {
  uint8_t known = state.load(std::memory_order_relaxed);
  if (known == kUnchecked) {
    known = layout::partChecksum(bytes) == checksum ? kIntact : kDamaged;
    state.store(known, std::memory_order_relaxed);
  }
  return known == kIntact;
}

std::unique_ptr<std::atomic<uint8_t>[]> uncheckedStates(std::size_t count) {
  auto states = std::make_unique<std::atomic<uint8_t>[]>(count);
  for (std::size_t index = 0; index < count; ++index) {
    states[index].store(kUnchecked, std::memory_order_relaxed);
  }
  return states;
}

// What `loadRecords` keeps alive: the file, and every key in full.
struct LoadedStorage {
  std::shared_ptr<const ParseCache::StoredFile> file;
  std::string keys;
};

}  // namespace

ParseCache::StoredFile::StoredFile(std::unique_ptr<const Contents> contents) : m_contents(std::move(contents)) {
}

ParseCache::StoredFile::~StoredFile() = default;

std::shared_ptr<const ParseCache::StoredFile> ParseCache::StoredFile::open(const std::string& path) {
  // Read, never mapped: a program that truncates or rewrites the file in
  // place while it is read (a backup restored over it, a synchronising
  // tool) changes nothing already read and cannot end the reader with a
  // signal. Every reader reads the header, keys, index and records; only a
  // reader of links reads those, when it first asks.
  platform::FileResult<platform::ConfinedFile> file =
      platform::openRegularFile(path, platform::LastComponentLink::followed);
  if (!file || file->status.size > layout::kMaxFileBytes || file->status.size < layout::kFixedHeaderBytes) {
    return nullptr;
  }
  const int descriptor = file->descriptor.get();
  const uint64_t size = file->status.size;
  std::string fixed;
  const platform::FileResult<std::size_t> fixedRead = platform::readAt(descriptor, 0, layout::kFixedHeaderBytes, fixed);
  if (!fixedRead || *fixedRead != layout::kFixedHeaderBytes) {
    return nullptr;
  }
  const std::optional<layout::Extent> extent = layout::readExtent(fixed, size);
  if (!extent) {
    return nullptr;
  }
  std::optional<platform::HeldBytes> head =
      platform::readHeld(descriptor, 0, static_cast<std::size_t>(extent->linksAt));
  // A file changed while it was read is no cache (the checksums would find
  // most such mixtures too).
  const platform::FileResult<platform::FileStatus> after = platform::statDescriptor(descriptor);
  if (!head || !after || after->stamp() != file->status.stamp()) {
    return nullptr;
  }
  std::optional<layout::Sections> sections = layout::readSections(head->bytes, size);
  if (!sections || sections->parserVersion != kParserVersion) {
    return nullptr;
  }
  std::optional<std::vector<layout::StoredKey>> keys = layout::readKeys(*sections);
  if (!keys) {
    return nullptr;
  }
  auto contents = std::make_unique<Contents>();
  contents->head = std::move(head->owner);
  contents->file = std::make_shared<const platform::FileDescriptor>(std::move(file->descriptor));
  contents->sections = std::move(*sections);
  contents->keys = std::move(*keys);
  contents->coreState = uncheckedStates(contents->keys.size());
  contents->linksState = uncheckedStates(contents->keys.size());
  const std::string& prefix = contents->sections.prefix;
  contents->snapshotKeys.belowRoot = PathIndex(contents->keys.size());
  for (uint32_t index = 0; index < contents->keys.size(); ++index) {
    const layout::StoredKey& key = contents->keys[index];
    (key.isContextKey() ? contents->contextKeys : contents->snapshotKeys).assign(key, prefix, index);
  }
  return std::shared_ptr<const StoredFile>(new StoredFile(std::move(contents)));
}

bool ParseCache::StoredFile::coreIntact(uint32_t index) const {
  const layout::Sections& sections = m_contents->sections;
  return checkedOnce(m_contents->coreState[index], sections.coreOf(index), sections.coreChecksumOf(index));
}

void ParseCache::StoredFile::readLinks() const {
  const Contents& contents = *m_contents;
  std::call_once(contents.linksRead, [&] {
    layout::Sections& sections = contents.sections;
    if (sections.linksSize == 0) {
      return;
    }
    // The file may have been rewritten in place since it was opened: the
    // links read now are used only where they match the checksums the
    // index (read at the open) names.
    if (std::optional<platform::HeldBytes> links =
            platform::readHeld(contents.file->get(), sections.linksAt, static_cast<std::size_t>(sections.linksSize))) {
      contents.links = std::move(links->owner);
      sections.links = links->bytes;
    }
  });
}

bool ParseCache::StoredFile::linksIntact(uint32_t index) const {
  readLinks();
  const Contents& contents = *m_contents;
  const layout::Sections& sections = contents.sections;
  if (sections.links.size() != sections.linksSize) {
    return false;
  }
  return checkedOnce(contents.linksState[index], sections.linksOf(index), sections.linksChecksumOf(index));
}

bool ParseCache::StoredFile::intact(uint32_t index) const {
  return coreIntact(index) && linksIntact(index);
}

const std::string& ParseCache::StoredFile::workspaceRoot() const {
  return m_contents->sections.root;
}

const std::string& ParseCache::StoredFile::linkTree() const {
  return m_contents->sections.linkTree;
}

const std::string& ParseCache::StoredFile::snapshotOrder() const {
  return m_contents->sections.order;
}

uint32_t ParseCache::StoredFile::size() const {
  return m_contents->sections.count;
}

std::size_t ParseCache::StoredFile::fileBytes() const {
  return m_contents->sections.fileBytes;
}

std::optional<uint32_t> ParseCache::StoredFile::find(std::string_view key) const {
  const std::string& prefix = m_contents->sections.prefix;
  if (isContextKey(key)) {
    return m_contents->contextKeys.find(key.substr(layout::kContextKeyPrefix.size()), prefix);
  }
  return m_contents->snapshotKeys.find(key, prefix);
}

bool ParseCache::StoredFile::hasContextKeys() const {
  return m_contents->contextKeys.size() > 0;
}

std::size_t ParseCache::StoredFile::snapshotKeyCount() const {
  return m_contents->snapshotKeys.size();
}

bool ParseCache::StoredFile::hasKey(uint32_t index, std::string_view key) const {
  return layout::keyIs(m_contents->sections, m_contents->keys[index], key);
}

void ParseCache::StoredFile::appendKey(uint32_t index, std::string& out) const {
  layout::appendKey(m_contents->sections, m_contents->keys[index], out);
}

std::optional<ParseCache::StoredFile::Facts> ParseCache::StoredFile::facts(uint32_t index) const {
  Facts facts;
  if (!coreIntact(index) || !layout::readFacts(m_contents->sections, index, facts)) {
    return std::nullopt;
  }
  return facts;
}

bool ParseCache::StoredFile::decodeEntry(uint32_t index, bool outboundLinks, MetadataIndexEntry& entry) const {
  return coreIntact(index) && (!outboundLinks || linksIntact(index)) &&
         layout::decodeEntry(m_contents->sections, index, m_contents->keys[index], outboundLinks, entry);
}

bool ParseCache::StoredFile::decodeTypedLinks(uint32_t index, std::vector<MarkdownOutboundLink>& links) const {
  return linksIntact(index) && layout::decodeTypedLinks(m_contents->sections, index, links);
}

std::optional<ParseCache::Record> ParseCache::StoredFile::decode(uint32_t index) const {
  Record record;
  if (!intact(index) || !layout::decodeRecord(m_contents->sections, index, m_contents->keys[index], {}, record)) {
    return std::nullopt;
  }
  record.stored = {this, index};
  return record;
}

std::string ParseCache::cacheURL(std::string_view workspaceRoot, std::string_view base) {
  return state::WorkspaceAccess::cacheFile(workspaceRoot, base);
}

bool operator==(const ParseCache::Record& a, const ParseCache::Record& b) {
  return a.entry == b.entry && a.typedLinks == b.typedLinks && a.fileSize == b.fileSize &&
         a.modifiedAt == b.modifiedAt && a.contentDigest == b.contentDigest &&
         a.includesRemoteLinks == b.includesRemoteLinks && a.contextOnly == b.contextOnly &&
         a.noTypedLinks == b.noTypedLinks && a.stamp == b.stamp;
}

std::optional<ParseCache::Loaded> ParseCache::loadRecords(const std::string& path, Decoding decoding) {
  std::shared_ptr<const StoredFile> file = StoredFile::open(path);
  if (!file) {
    return std::nullopt;
  }
  const StoredFile::Contents& stored = file->contents();
  const layout::Sections& sections = stored.sections;
  auto storage = std::make_shared<LoadedStorage>();
  storage->file = file;
  // Every key in full, with room for all of them so that the views stay
  // valid. Keys were stored in full in the layouts before, within the same
  // bound as the file: a file whose keys come to more is no cache.
  std::size_t keyBytes = 0;
  for (const layout::StoredKey& key : stored.keys) {
    keyBytes += (key.isContextKey() ? layout::kContextKeyPrefix.size() : 0) +
                (key.isBelowRoot() ? sections.prefix.size() : 0) + key.text.size();
    if (keyBytes > layout::kMaxFileBytes) {
      return std::nullopt;
    }
  }
  std::string& keyText = storage->keys;
  keyText.reserve(keyBytes);

  Loaded loaded;
  loaded.workspaceRoot = sections.root;
  loaded.linkTree = sections.linkTree;
  growRecords(loaded.records, sections.count);
  for (uint32_t index = 0; index < sections.count; ++index) {
    const std::size_t start = keyText.size();
    layout::appendKey(sections, stored.keys[index], keyText);
    loaded.records[index].first = std::string_view(keyText).substr(start);
  }
  const layout::LinkReading links = decoding.typedLinks      ? layout::LinkReading::typed
                                    : decoding.outboundLinks ? layout::LinkReading::outbound
                                                             : layout::LinkReading::none;
  // A record that is damaged or does not decode is left out: its file is
  // parsed again by whoever needs it.
  std::vector<char> sound(sections.count, 0);
  platform::parallelForEach((sections.count + kRecordsPerTask - 1) / kRecordsPerTask, [&](std::size_t task) {
    const std::size_t end = std::min<std::size_t>(sections.count, (task + 1) * kRecordsPerTask);
    for (std::size_t index = task * kRecordsPerTask; index < end; ++index) {
      const auto position = static_cast<uint32_t>(index);
      auto& [key, record] = loaded.records[index];
      const bool own = owned(key, decoding);
      layout::RecordReading reading;
      reading.keep = own;
      reading.outboundLinks = own && decoding.outboundLinks;
      reading.typedLinks = own && decoding.typedLinks;
      reading.links = links;
      if (!file->coreIntact(position) || (links != layout::LinkReading::none && !file->linksIntact(position)) ||
          !layout::decodeRecord(sections, position, stored.keys[position], reading, record)) {
        continue;
      }
      record.partial = !own;
      record.stored = {file.get(), position};
      sound[index] = 1;
    }
  });
  if (std::find(sound.begin(), sound.end(), 0) != sound.end()) {
    std::size_t kept = 0;
    for (std::size_t index = 0; index < loaded.records.size(); ++index) {
      if (sound[index] != 0) {
        if (kept != index) {
          loaded.records[kept] = std::move(loaded.records[index]);
        }
        ++kept;
      }
    }
    loaded.records.erase(loaded.records.begin() + static_cast<std::ptrdiff_t>(kept), loaded.records.end());
  }
  loaded.positions = PathIndex(loaded.records.size());
  for (std::size_t position = 0; position < loaded.records.size(); ++position) {
    loaded.positions.assign(loaded.records[position].first, static_cast<uint32_t>(position));
  }
  loaded.storage = std::move(storage);
  return loaded;
}

std::optional<ParseCache::Record> ParseCache::decodeStored(const Record& record) {
  if (!record.stored) {
    return std::nullopt;
  }
  return record.stored.file->decode(record.stored.index);
}

std::optional<ParseCache> ParseCache::load(const std::string& path) {
  auto loaded = loadRecords(path, Decoding{});
  if (!loaded) {
    return std::nullopt;
  }
  ParseCache cache;
  cache.workspaceRoot = std::move(loaded->workspaceRoot);
  cache.linkTree = std::move(loaded->linkTree);
  cache.records.reserve(loaded->records.size());
  for (auto& [key, record] : loaded->records) {
    record.stored = {};
    cache.records.insert_or_assign(std::string(key), std::move(record));
  }
  return cache;
}

std::optional<std::string> ParseCache::encoded() const {
  struct StringSink {
    std::string text;
    bool operator()(std::string_view piece) {
      text += piece;
      return true;
    }
    static bool finish() { return true; }
  } sink;
  if (!writeDocument({parserVersion, workspaceRoot, linkTree, {}}, recordsOf(*this), sink)) {
    return std::nullopt;
  }
  return std::move(sink.text);
}

void ParseCache::save(const ParseCache& cache, const std::string& path) {
  saveDocument({cache.parserVersion, cache.workspaceRoot, cache.linkTree, {}}, recordsOf(cache), path);
}

void ParseCache::save(std::string_view workspaceRoot, const OrderedRecords& records, const std::string& path,
                      std::string_view linkTree) {
  saveDocument({kParserVersion, workspaceRoot, linkTree, {}}, savedRecords(records), path);
}

void ParseCache::save(std::string_view workspaceRoot, const std::vector<SavedRecord>& records, const std::string& path,
                      std::string_view linkTree, std::string_view order) {
  saveDocument({kParserVersion, workspaceRoot, linkTree, order}, records, path);
}

std::string ParseCache::sha256(std::string_view bytes) {
  return platform::sha256Hex(bytes);
}

std::string ParseCache::contextKey(std::string_view canonicalPath) {
  std::string key;
  key.reserve(layout::kContextKeyPrefix.size() + canonicalPath.size());
  key += layout::kContextKeyPrefix;
  key += canonicalPath;
  return key;
}

bool ParseCache::isContextKey(std::string_view key) {
  return key.starts_with(layout::kContextKeyPrefix);
}

}  // namespace nimbrook::metadata
