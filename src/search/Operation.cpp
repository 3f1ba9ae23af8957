// SPDX-License-Identifier: MIT
#include "search/Operation.hpp"

#include "context/RevisionToken.hpp"
#include "metadata/LinkGraph.hpp"
#include "metadata/MarkdownMetadataParser.hpp"
#include "metadata/MetadataIndexEntry.hpp"
#include "metadata/MetadataIndexQuerySnapshot.hpp"
#include "platform/ConfinedRoot.hpp"
#include "platform/Digest.hpp"
#include "platform/FileReads.hpp"
#include "platform/FileStatus.hpp"
#include "platform/Json.hpp"
#include "platform/Memory.hpp"
#include "platform/Parallel.hpp"
#include "platform/Paths.hpp"
#include "platform/Unicode.hpp"
#include "query/FileInventory.hpp"
#include "query/FilterFieldCatalogue.hpp"
#include "query/PathFilter.hpp"
#include "query/SmartViewEvaluator.hpp"
#include "query/WhereGrammar.hpp"
#include "records/RecordJson.hpp"
#include "search/Cache.hpp"
#include "search/WarmCache.hpp"
#include "state/CommandError.hpp"
#include "state/InvocationResolver.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace nimbrook::search::Operation {

namespace {

namespace pf = nimbrook::platform;
using scope::ManifestErrors::scopeChanged;

using context::RevisionToken;

/// The reason an open failure is counted under.
std::string openFailureReason(const pf::FileError& error) {
  switch (error.code) {
  case ENOENT:
  case ENOTDIR:
    return "missing";
  case ELOOP:
  case EXDEV:
    // A symbolic link on the way could lead anywhere: it is never followed.
    return "outside_workspace";
  case EINVAL:
  case EISDIR:
    return "unsupported_file";
  default:
    return "unreadable";
  }
}

/// One passage of a file holding at least one term: what ranking needs of
/// it and where its full shape is found.
struct PassageMatch {
  /// The passage's index in its file.
  uint32_t position = 0;
  uint32_t length = 0;
  /// In the file's piece, or in `ObservedDocument::shapes` without one.
  uint32_t passage = 0;
};

/// One file that was read (or proven unchanged) and kept, with what ranking
/// needs of it: its passage counts and the passages holding a term with
/// their frequencies, its own or those the cache found. A passage's
/// headings and coordinates are read from the file's piece (cached, or made
/// for its new record) only when it becomes a result; a file segmented
/// without a record keeps the shapes of its matching passages. The bytes
/// are not kept: a common term can occur in nearly every file, and only the
/// few files that results come from are read again, proven by their digest
/// to be the bytes that were ranked.
struct ObservedDocument {
  /// The inventory's path, which outlives the run's documents.
  std::string_view relativePath;
  /// The status of the file read (or proven unchanged) at open.
  pf::FileStatus status;
  /// Only with where rules (held apart: most searches have none).
  std::unique_ptr<metadata::MetadataIndexEntry> entry;
  int64_t passageCount = 0;
  int64_t totalLength = 0;
  /// The file as the loaded cache holds it, when its passages are taken
  /// from there: its matches are the cache's hits of that file.
  const Cache::File* cached = nullptr;
  /// Taken from its record on the proof of its stamp, unread: its digest is
  /// the record's.
  bool bytesUnread = false;
  /// Without a cached file: the passages holding a term, and one count per
  /// ranking term for each, match after match.
  std::vector<PassageMatch> matches;
  std::vector<uint32_t> frequencies;
  /// The piece of the record made for the file now, if any.
  std::string_view piece;
  /// Without a piece: the shapes of the matching passages and the headings
  /// they stand under (held apart: a cached file has none).
  struct Shapes {
    std::vector<Passages::PassageShape> shapes;
    Passages::Headings headings;
  };
  std::unique_ptr<Shapes> unrecorded;

  /// 64 lowercase hex digits, held in place (no allocation per file).
  std::string_view digest() const { return std::string_view(m_digest.data(), m_digest.size()); }
  void setDigest(std::string_view digest) { std::copy_n(digest.begin(), m_digest.size(), m_digest.begin()); }
  /// What proves later that the file is unchanged.
  RevisionToken revision() const { return RevisionToken::of(std::string(relativePath), status); }

 private:
  std::array<char, 64> m_digest{};
};

/// What reading one corpus file gave.
struct ReadOutcome {
  /// The reason the file was left out, if it was.
  const char* exclusion = nullptr;
  bool changed = false;
  int64_t bytesRead = 0;
  bool read = false;
  std::optional<ObservedDocument> document;
  /// The record to write back, unless the loaded one is to stay as it was.
  std::unique_ptr<Cache::Record> record;
  /// The file's record was served whole from the cache and stays as loaded.
  bool recordAsLoaded = false;
  /// The file's record was served from the cache and `record` differs from
  /// it in its stamp alone.
  bool stampOnly = false;
  /// A part of the cache read for the file was damaged (the file was then
  /// read without it).
  bool cacheDamaged = false;
};

struct ReadContext {
  const std::vector<std::string>& terms;
  const pf::ConfinedRoot& root;
  const std::string& corpusRoot;
  /// The loaded cache, or none.
  const Cache* cache;
  /// The files of the loaded cache (by position) found damaged before the
  /// reads, which are read as if they were not cached; empty when none are.
  const std::vector<bool>& unusable;
  /// Where the ranking terms occur in the loaded cache's files.
  const Cache::Hits* hits;
  const metadata::MarkdownMetadataParser* parser;
  bool keepRecords;
  /// Whether a file whose status matches its record's stamp is taken from
  /// the record unread (not within a frozen scope, whose every source is
  /// proven by its bytes).
  bool trustStamps;
  /// Files whose modification and status change times both lie before this
  /// (nanoseconds since the Unix epoch) get a stamp in their records.
  int64_t settledBefore;
};

/// How long before the search began a file must have last changed for its
/// status to prove it unchanged later. File times are taken from a clock
/// that moves in ticks of some milliseconds (and are kept to 2 s on some file
/// systems): a file changed twice within one tick, keeping its size, shows
/// the same times. A file that settled before the search began cannot
/// change again with the times it had.
constexpr int64_t kSettledNanoseconds = 3'000'000'000;

/// How many records that differ from those loaded in their stamps alone
/// make a search write the cache for them (fewer are written with the next
/// change).
constexpr std::size_t kStampsWorthAWrite = 16;

/// The stamp of a file of status `status` read now, when its times lie
/// before `context.settledBefore`.
std::optional<Cache::Stamp> stampOf(const pf::FileStatus& status, const ReadContext& context) {
  if (status.modificationTimeNanoseconds >= context.settledBefore ||
      status.changeTimeNanoseconds >= context.settledBefore) {
    return std::nullopt;
  }
  return status.stamp();
}

/// Whether `status` is that of the very file `stamp` was taken of, with the
/// same size and times: then its bytes are those its record was made from
/// (any write changes the status change time, which no call can set back).
bool proves(const Cache::Stamp& stamp, const pf::FileStatus& status) {
  return status.kind == pf::FileKind::regular && status.stamp() == stamp;
}

/// The cached file `file` unless it was found damaged before the reads.
const Cache::File* usable(const ReadContext& context, const Cache::File* file) {
  if (file == nullptr || context.unusable.empty() || !context.unusable[context.cache->indexOf(*file)]) {
    return file;
  }
  return nullptr;
}

/// The metadata entry the cache keeps for `cached`, for the file of
/// `status` read as `size` bytes at `path`: the stored JSON with the file's
/// own path, dates and size, read through `pieces` when given. Whether that
/// is the entry as stored is put in `asStored`, and whether the file's
/// piece is damaged in `damaged`. Nothing when the file has no entry, it
/// does not decode, or the piece is damaged.
std::unique_ptr<metadata::MetadataIndexEntry> cachedEntry(const Cache& cache, const Cache::File& cached,
                                                          const std::string& path, const pf::FileStatus& status,
                                                          int64_t size, bool& asStored, bool& damaged,
                                                          Cache::PieceWindow* pieces) {
  const std::optional<Cache::Entry> stored = cache.entry(cached, pieces);
  damaged = !stored;
  if (!stored || !stored->json) {
    return nullptr;
  }
  pf::Result<pf::JsonValue> json = pf::parseJson(*stored->json);
  if (!json) {
    return nullptr;
  }
  pf::Result<metadata::MetadataIndexEntry> entry = metadata::MetadataIndexEntry::fromJson(*json);
  if (!entry) {
    return nullptr;
  }
  const metadata::MetadataIndexEntry decoded = *entry;
  entry->path = path;
  entry->createdAt = status.creationDate;
  entry->modifiedAt = status.modificationDate();
  entry->fileSize = size;
  asStored = *entry == decoded;
  return std::make_unique<metadata::MetadataIndexEntry>(std::move(*entry));
}

/// Whether a file of `size` bytes is parsed at all: a Markdown file over
/// the system's bound is left out unread, like an unreadable one, whatever
/// the input limit (so its record, made with its passages, stays within
/// what the search cache can hold).
bool parsable(int64_t size) {
  return static_cast<uint64_t>(size) <= metadata::kMaxMarkdownFileBytes;
}

/// Files larger than this are read a window at a time, never held whole
/// (unless where rules need their metadata parsed).
constexpr uint64_t kWholeReadBytes = uint64_t{1} << 20;
constexpr std::size_t kWindowBytes = std::size_t{64} << 10;

/// A file read from its start a window at a time: its digest and whether it
/// is UTF-8 are found as it is read, and its bytes are held only until they
/// are released. As a source of the segmenter it shows whole lines.
class FileSteps final : public Passages::Source {
 public:
  FileSteps(int descriptor, uint64_t size) : m_descriptor(descriptor), m_size(size) {}

  std::string_view bytes() const override { return std::string_view(m_buffer.data(), m_shown); }
  int64_t offset() const override { return m_offset; }

  bool readMore() override {
    const std::size_t shown = m_shown;
    while (!m_failed && !m_changed) {
      if (m_read == m_size) {
        if (!m_ended) {
          // A byte past the size seen at open: the file grew while read.
          std::string probe;
          const pf::FileResult<std::size_t> more = pf::readAt(m_descriptor, m_size, 1, probe);
          m_failed = !more;
          m_changed = more && *more != 0;
          m_ended = true;
        }
        show(m_buffer.size());
        return m_shown > shown;
      }
      const std::size_t before = m_buffer.size();
      const pf::FileResult<std::size_t> read = pf::readAt(
          m_descriptor, m_read, static_cast<std::size_t>(std::min<uint64_t>(kWindowBytes, m_size - m_read)), m_buffer);
      if (!read) {
        m_failed = true;
        break;
      }
      if (*read == 0) {
        m_changed = true;  // shorter than at open
        break;
      }
      m_hasher.update(std::string_view(m_buffer).substr(before));
      m_read += *read;
      // Shown up to the last line break read: a line feed, or a carriage
      // return that is not the last byte read (a line feed may follow it).
      std::size_t end = 0;
      const std::size_t lineFeed = m_buffer.find_last_of('\n');
      if (lineFeed != std::string::npos) {
        end = lineFeed + 1;
      }
      const std::size_t carriageReturn =
          m_buffer.size() < 2 ? std::string::npos : m_buffer.find_last_of('\r', m_buffer.size() - 2);
      if (carriageReturn != std::string::npos) {
        end = std::max(end, carriageReturn + 1);
      }
      if (end > m_shown) {
        show(end);
        return true;
      }
    }
    return false;
  }

  void release(int64_t offset) override {
    const auto dropped =
        static_cast<std::size_t>(std::clamp<int64_t>(offset - m_offset, 0, static_cast<int64_t>(m_shown)));
    m_buffer.erase(0, dropped);
    m_shown -= dropped;
    m_offset += static_cast<int64_t>(dropped);
  }

  /// Reads on to the end, each stretch handed to `look` (bytes, offset) and
  /// then released.
  template <typename Look>
  void readThrough(Look&& look) {
    while (readMore()) {
      look(bytes(), m_offset);
      release(m_offset + static_cast<int64_t>(m_shown));
    }
  }

  /// A read failed.
  bool failed() const { return m_failed; }
  /// The file was not its size at open: it changed while read.
  bool changed() const { return m_changed; }
  /// Every byte shown so far is UTF-8.
  bool isText() const { return m_text; }
  /// The bytes read so far.
  int64_t bytesRead() const { return static_cast<int64_t>(m_read); }
  /// The digest of the whole file, once it was read to its end; call once.
  std::string digest() { return m_hasher.finishHex(); }

 private:
  void show(std::size_t end) {
    if (m_text) {
      // Shown stretches end with whole lines, so no character is cut.
      m_text = pf::isValidUTF8(std::string_view(m_buffer).substr(m_shown, end - m_shown));
    }
    m_shown = end;
  }

  int m_descriptor;
  uint64_t m_size;
  uint64_t m_read = 0;
  std::string m_buffer;
  std::size_t m_shown = 0;
  int64_t m_offset = 0;
  pf::Sha256Hasher m_hasher;
  bool m_text = true;
  bool m_failed = false;
  bool m_changed = false;
  bool m_ended = false;
};

/// Takes the passages of `document` from the cache, whose file `cached`
/// holds the same bytes: its counts, and its matches from the cache's hits.
/// The record is written back as it was loaded unless its entry or its
/// stamp (`stamp`, what this run found) changed. False, with nothing taken,
/// when the record had to be made again from a piece that is damaged.
bool takeCached(ObservedDocument& document, const Cache::File& cached, bool entryAsCached,
                const std::optional<Cache::Stamp>& stamp, const ReadContext& context, ReadOutcome& outcome) {
  if (context.keepRecords) {
    // A record served whole from the cache is written back as it was
    // loaded (it is not copied here: most runs change nothing and then
    // write nothing); one whose entry or stamp changed keeps its passages.
    const bool entryKept = context.parser == nullptr || (entryAsCached && document.entry != nullptr);
    const bool asLoaded = entryKept && cached.stamp == stamp;
    if (!asLoaded) {
      std::optional<std::optional<std::string_view>> entry;
      std::string json;
      if (!entryKept) {
        entry.emplace();
        if (document.entry && document.entry->appendJson(json)) {
          entry->emplace(json);
        }
      }
      std::optional<Cache::Record> changed = Cache::Record::changed(*context.cache, cached, stamp, entry);
      if (!changed) {
        return false;
      }
      outcome.record = std::make_unique<Cache::Record>(std::move(*changed));
    }
    outcome.recordAsLoaded = asLoaded;
    outcome.stampOnly = entryKept && !asLoaded;
  }
  document.passageCount = cached.passageCount;
  document.totalLength = static_cast<int64_t>(cached.totalTokens);
  document.cached = &cached;
  outcome.document = std::move(document);
  return true;
}

/// The outcome of a file whose status `status` proves it unchanged since
/// `cached` was made from its bytes: taken from the cache without a read
/// (its piece, when needed, read through `pieces`). Nothing when the file
/// must be read after all: where rules need an entry the cache lacks, or
/// (`damaged` then tells) the file's piece is damaged.
std::optional<ReadOutcome> servedFromRecord(const std::string& relativePath, const pf::FileStatus& status,
                                            const Cache::File& cached, const ReadContext& context, bool& damaged,
                                            Cache::PieceWindow* pieces) {
  ReadOutcome outcome;
  ObservedDocument document;
  bool entryAsCached = true;
  damaged = false;
  if (context.parser != nullptr) {
    document.entry = cachedEntry(*context.cache, cached, pf::joinPath(context.corpusRoot, relativePath), status,
                                 static_cast<int64_t>(status.size), entryAsCached, damaged, pieces);
    if (!document.entry) {
      return std::nullopt;
    }
  }
  document.relativePath = relativePath;
  document.setDigest(cached.digest);
  document.status = status;
  document.bytesUnread = true;
  if (!takeCached(document, cached, entryAsCached, cached.stamp, context, outcome)) {
    damaged = true;
    return std::nullopt;
  }
  outcome.bytesRead = static_cast<int64_t>(status.size);
  outcome.read = true;
  return outcome;
}

/// Takes the passages of `document` from its fresh segmentation, and makes
/// its record to write back.
void takeSegmentation(ObservedDocument& document, Passages::Segmentation& segmentation,
                      const std::optional<Cache::Stamp>& stamp, const ReadContext& context, ReadOutcome& outcome) {
  if (context.keepRecords) {
    if (std::optional<Cache::Record> made =
            Cache::Record::make(document.digest(), document.entry.get(), segmentation, stamp)) {
      outcome.record = std::make_unique<Cache::Record>(std::move(*made));
    }
  }
  // The postings of the ranking terms the file has, as (passage, term,
  // count) in passage order.
  const std::size_t termCount = context.terms.size();
  // With its record made, the file's passages are read from the record's
  // piece when they become results, as those of a cached file are.
  const bool fromPiece = outcome.record != nullptr;
  if (fromPiece) {
    document.piece = outcome.record->piece;
  } else {
    document.unrecorded = std::make_unique<ObservedDocument::Shapes>();
  }
  std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> found;
  for (uint32_t i = 0; i < segmentation.terms.size(); ++i) {
    for (std::size_t t = 0; t < termCount; ++t) {
      if (segmentation.terms[i] == context.terms[t]) {
        segmentation.postings.forEach(
            i, [&](uint32_t passage, uint32_t count) { found.emplace_back(passage, static_cast<uint32_t>(t), count); });
        break;
      }
    }
  }
  std::sort(found.begin(), found.end());
  for (const Passages::PassageShape& shape : segmentation.passages) {
    ++document.passageCount;
    document.totalLength += shape.tokenCount;
  }
  for (std::size_t at = 0; at < found.size();) {
    const uint32_t passage = std::get<0>(found[at]);
    const Passages::PassageShape& shape = segmentation.passages[passage];
    if (fromPiece) {
      document.matches.push_back(PassageMatch{passage, shape.tokenCount, passage});
    } else {
      document.matches.push_back(
          PassageMatch{passage, shape.tokenCount, static_cast<uint32_t>(document.unrecorded->shapes.size())});
      document.unrecorded->shapes.push_back(shape);
    }
    const std::size_t row = document.frequencies.size();
    document.frequencies.resize(row + termCount, 0);
    for (; at < found.size() && std::get<0>(found[at]) == passage; ++at) {
      document.frequencies[row + std::get<1>(found[at])] += std::get<2>(found[at]);
    }
  }
  if (!fromPiece) {
    document.unrecorded->headings = std::move(segmentation.headings);
  }
  outcome.document = std::move(document);
}

/// The cached file of `relativePath`, unless the cache is not to be used
/// for it.
const Cache::File* cachedFile(const ReadContext& context, const std::string& relativePath, bool useCache) {
  if (context.cache == nullptr || !useCache) {
    return nullptr;
  }
  return usable(context, context.cache->file(relativePath));
}

/// The cached file of `relativePath` when it holds a record of `digest`.
const Cache::File* cachedWithDigest(const ReadContext& context, const std::string& relativePath,
                                    std::string_view digest, bool useCache) {
  const Cache::File* file = cachedFile(context, relativePath, useCache);
  return file != nullptr && file->digest == digest ? file : nullptr;
}

/// `readFile` of a file too large to hold whole, without where rules: read
/// once to find its digest, and a second time, segmented as it is read,
/// only when the file changed since it was cached (or has no record, when
/// it is segmented in the first reading).
ReadOutcome readInSteps(const std::string& relativePath, const pf::ConfinedFile& file, const ReadContext& context,
                        bool useCache) {
  ReadOutcome outcome;
  const pf::FileStatus& opened = file.status;
  RevisionToken token = RevisionToken::of(relativePath, opened);
  const int descriptor = file.descriptor.get();
  const auto unchanged = [&] {
    const pf::FileResult<pf::FileStatus> after = pf::statDescriptor(descriptor);
    return after && token.matches(*after);
  };
  // Whatever the outcome, the bytes of the file are counted once.
  const auto fail = [&](const FileSteps& steps) {
    if (steps.changed() || !unchanged()) {
      outcome.exclusion = "source_changed";
      outcome.changed = true;
    } else {
      outcome.exclusion = "unreadable";
    }
  };
  ObservedDocument document;
  document.relativePath = relativePath;
  std::optional<std::string> firstDigest;
  if (cachedFile(context, relativePath, useCache) != nullptr) {
    FileSteps steps(descriptor, opened.size);
    steps.readThrough([](std::string_view, int64_t) {});
    outcome.bytesRead = steps.bytesRead();
    if (steps.failed() || steps.changed() || !unchanged()) {
      fail(steps);
      return outcome;
    }
    outcome.read = true;
    firstDigest = steps.digest();
    if (const Cache::File* cached = cachedWithDigest(context, relativePath, *firstDigest, true)) {
      document.setDigest(*firstDigest);
      document.status = opened;
      if (takeCached(document, *cached, true, stampOf(opened, context), context, outcome)) {
        return outcome;
      }
      outcome.cacheDamaged = true;
    }
    if (!steps.isText()) {
      outcome.exclusion = "unreadable";
      return outcome;
    }
  }
  FileSteps steps(descriptor, opened.size);
  Passages::Segmentation segmentation = Passages::segment(steps);
  if (!firstDigest) {
    outcome.bytesRead = steps.bytesRead();
  }
  if (steps.failed() || steps.changed() || steps.bytesRead() != static_cast<int64_t>(opened.size) || !unchanged()) {
    fail(steps);
    return outcome;
  }
  outcome.read = true;
  document.setDigest(steps.digest());
  if (firstDigest && *firstDigest != document.digest()) {
    outcome.exclusion = "source_changed";
    outcome.changed = true;
    return outcome;
  }
  if (!steps.isText()) {
    outcome.exclusion = "unreadable";
    return outcome;
  }
  document.status = opened;
  takeSegmentation(document, segmentation, stampOf(opened, context), context, outcome);
  return outcome;
}

/// Reads `file`, opened (and sized for the budgets) just before; without
/// `useCache`, as if the cache held no record of it.
ReadOutcome readFile(const std::string& relativePath, const pf::ConfinedFile& file, std::size_t limit,
                     const ReadContext& context, bool useCache = true) {
  const pf::FileStatus& opened = file.status;
  if (opened.size > kWholeReadBytes && context.parser == nullptr) {
    return readInSteps(relativePath, file, context, useCache);
  }
  ReadOutcome outcome;
  RevisionToken token = RevisionToken::of(relativePath, opened);
  // Read the size seen at open, which the budgets allowed; a file that grew
  // since is caught by the byte past that size.
  // The thread's buffer, unless a read on this thread is still using it (a
  // task that waits for other tasks may be handed one of them meanwhile).
  thread_local std::string threadBuffer;
  thread_local bool threadBufferInUse = false;
  std::string ownBuffer;
  std::string& buffer = threadBufferInUse ? ownBuffer : threadBuffer;
  struct Hold {
    std::string& buffer;
    bool held;
    ~Hold() {
      if (!held) {
        return;
      }
      threadBufferInUse = false;
      // A buffer grown for a rare large file is not kept for good.
      if (buffer.size() > (std::size_t{4} << 20)) {
        std::string().swap(buffer);
      }
    }
  } hold{buffer, !threadBufferInUse};
  threadBufferInUse = true;
  const pf::FileResult<pf::BoundedRead> bytes =
      pf::readBoundedReusing(file.descriptor.get(), std::min<std::size_t>(limit, static_cast<std::size_t>(opened.size)),
                             static_cast<std::size_t>(opened.size), buffer);
  if (!bytes) {
    outcome.exclusion = "unreadable";
    return outcome;
  }
  outcome.bytesRead = static_cast<int64_t>(bytes->size);
  const pf::FileResult<pf::FileStatus> after = pf::statDescriptor(file.descriptor.get());
  if (bytes->exceededBound || bytes->size != opened.size || !after || !token.matches(*after)) {
    outcome.exclusion = "source_changed";
    outcome.changed = true;
    return outcome;
  }
  outcome.read = true;
  const std::string_view data(buffer.data(), bytes->size);
  ObservedDocument document;
  document.relativePath = relativePath;
  document.setDigest(pf::sha256Hex(data));
  document.status = opened;
  const auto path = [&] { return pf::joinPath(context.corpusRoot, relativePath); };
  // A cached file of the same digest holds these very bytes.
  const Cache::File* cached = cachedWithDigest(context, relativePath, document.digest(), useCache);
  bool entryAsCached = true;
  if (cached != nullptr && context.parser != nullptr) {
    bool damaged = false;
    document.entry = cachedEntry(*context.cache, *cached, path(), opened, static_cast<int64_t>(data.size()),
                                 entryAsCached, damaged, nullptr);
    if (damaged) {
      cached = nullptr;
      outcome.cacheDamaged = true;
    }
  }
  if (!document.entry && context.parser != nullptr) {
    pf::Result<metadata::ParsedMarkdownDocument> parsed =
        context.parser->parseBytes(data, path(), opened.creationDate, opened.modificationDate());
    if (!parsed) {
      outcome.exclusion = "unreadable";
      return outcome;
    }
    parsed->entry.fileSize = static_cast<int64_t>(data.size());
    document.entry = std::make_unique<metadata::MetadataIndexEntry>(std::move(parsed->entry));
    entryAsCached = false;
  }
  if (cached != nullptr) {
    if (takeCached(document, *cached, entryAsCached, stampOf(opened, context), context, outcome)) {
      return outcome;
    }
    outcome.cacheDamaged = true;
  }
  if (!pf::isValidUTF8(data)) {
    outcome.exclusion = "unreadable";
    return outcome;
  }
  Passages::Segmentation segmentation = Passages::segment(data);
  takeSegmentation(document, segmentation, stampOf(opened, context), context, outcome);
  return outcome;
}

/// The passage of `shape` under `headingPath` with `text`; its tokens are
/// not kept.
Passages::Passage passageOf(const Passages::PassageShape& shape, std::vector<std::string> headingPath,
                            std::string text) {
  Passages::Passage passage;
  passage.text = std::move(text);
  passage.startOffset = shape.startOffset;
  passage.endOffset = shape.endOffset;
  passage.startLine = shape.startLine;
  passage.startColumn = shape.startColumn;
  passage.endLine = shape.endLine;
  passage.endColumn = shape.endColumn;
  passage.headingPath = std::move(headingPath);
  return passage;
}

/// Why the texts of a ranked file could not be cut.
enum class TextFault {
  /// The file is not the one ranked (gone, other times or size), or could
  /// not be read.
  changed,
  /// The file shows the status it was ranked with, but its bytes are not
  /// those of the digest ranked.
  otherBytes,
};

/// The bytes from start to end offset of each of `ranges` in the file of
/// `document` read again, when its bytes are still those that were ranked
/// (same file, same size and times, same digest). Read a window at a time:
/// a large file is never held whole. Nothing otherwise, `fault` telling why.
std::optional<std::vector<std::string>> rankedTexts(const pf::ConfinedRoot& root, const ObservedDocument& document,
                                                    const std::vector<std::pair<int64_t, int64_t>>& ranges,
                                                    TextFault& fault) {
  fault = TextFault::changed;
  pf::FileResult<pf::ConfinedFile> file = pf::openConfined(root, document.relativePath);
  if (!file || !document.revision().matches(file->status)) {
    return std::nullopt;
  }
  std::vector<std::string> texts(ranges.size());
  FileSteps steps(file->descriptor.get(), document.status.size);
  steps.readThrough([&](std::string_view bytes, int64_t offset) {
    const int64_t end = offset + static_cast<int64_t>(bytes.size());
    for (std::size_t k = 0; k < ranges.size(); ++k) {
      const int64_t from = std::max(ranges[k].first, offset);
      const int64_t to = std::min(ranges[k].second, end);
      if (from < to) {
        texts[k].append(bytes.substr(static_cast<std::size_t>(from - offset), static_cast<std::size_t>(to - from)));
      }
    }
  });
  if (steps.failed() || steps.changed() || steps.bytesRead() != static_cast<int64_t>(document.status.size)) {
    return std::nullopt;
  }
  if (steps.digest() != document.digest()) {
    fault = TextFault::otherBytes;
    return std::nullopt;
  }
  return texts;
}

bool unchanged(const pf::ConfinedRoot& root, const RevisionToken& token) {
  pf::FileResult<pf::ConfinedFile> file = pf::openConfined(root, token.relativePath);
  return file && token.matches(file->status);
}

std::string isoWithFraction(pf::Date date) {
  return pf::formatISO8601Milliseconds(date);
}

/// What a run of neighbouring corpus files looks up: their statuses, each
/// by name in its folder, the folder opened beneath the root once for the
/// run's files in it (neither the folder nor the file is reached through a
/// symbolic link), and their records in the cache, met in path order.
class FolderLookup {
 public:
  FolderLookup(const pf::ConfinedRoot& root, const Cache* cache) : m_root(root), m_cache(cache) {
    if (cache != nullptr) {
      m_pieces.emplace(*cache);
    }
  }

  /// Reads the pieces of the run's files, met in path order, a stretch of
  /// the cache at a time; none without a cache.
  Cache::PieceWindow* pieces() { return m_pieces ? &*m_pieces : nullptr; }

  /// The cached file of `relativePath`, or none.
  const Cache::File* cached(std::string_view relativePath) {
    if (m_cache == nullptr) {
      return nullptr;
    }
    // The run's files come in path order, as the cache's do: the next one
    // is most often the file after the last one found.
    const std::vector<Cache::File>& files = m_cache->files();
    if (m_next < files.size() && files[m_next].path == relativePath) {
      return &files[m_next++];
    }
    const Cache::File* found = m_cache->file(relativePath);
    if (found != nullptr) {
      m_next = m_cache->indexOf(*found) + 1;
    }
    return found;
  }

  /// The status of the file `relativePath` names (a link is reported as
  /// one); nothing when it or its folder cannot be looked at.
  std::optional<pf::FileStatus> status(std::string_view relativePath) {
    const std::size_t slash = relativePath.rfind('/');
    const pf::ConfinedRoot* folder = &m_root;
    if (slash != std::string_view::npos) {
      const std::string_view name = relativePath.substr(0, slash);
      if (!m_looked || name != m_name) {
        m_name = name;
        m_looked = true;
        m_folder.reset();
        if (pf::FileResult<pf::ConfinedRoot> opened = pf::ConfinedRoot::openFolder(m_root, name)) {
          m_folder.emplace(std::move(*opened));
        }
      }
      if (!m_folder) {
        return std::nullopt;
      }
      folder = &*m_folder;
    }
    pf::FileResult<pf::FileStatus> status = folder->statEntry(std::string(relativePath.substr(slash + 1)));
    if (!status) {
      return std::nullopt;
    }
    return *status;
  }

 private:
  const pf::ConfinedRoot& m_root;
  const Cache* m_cache;
  std::size_t m_next = 0;
  std::string m_name;
  bool m_looked = false;
  std::optional<pf::ConfinedRoot> m_folder;
  std::optional<Cache::PieceWindow> m_pieces;
};

[[noreturn]] void invalidScopeError() {
  scope::ManifestErrors::invalidScope();
}

/// One search, phase by phase: each phase is a member function that reads
/// what the earlier ones left in the members and leaves its own result
/// there. The phases run once each, in the order `run` calls them.
class Pipeline {
 public:
  /// The confinement, whose canonical root every later phase uses, and the
  /// checks of the request against it.
  Pipeline(const Request& request, const Environment& environment);

  Output run(Presentation presentation);

 private:
  void takeInventory();
  void loadCache();
  void prepareReads();
  void readCorpus();
  bool settle(std::size_t index, int64_t size);
  void openFailed(const pf::FileError& error);
  /// A corpus file before it is read: open, proven current by its status,
  /// or not to be opened.
  struct Looked {
    std::optional<pf::FileError> openError;
    std::optional<pf::ConfinedFile> file;
    /// The cached file the status proves current, when it does.
    const Cache::File* proven = nullptr;
    pf::FileStatus status;
    int64_t size() const { return static_cast<int64_t>(status.size); }
  };
  void readWholeBatch(std::size_t from, std::size_t count, uint64_t sure);
  void proveByStatus();
  void readOpenedBatch(std::size_t from, std::size_t count);
  void forEachRun(std::size_t count, const std::function<void(std::size_t, FolderLookup&)>& task) const;
  const Cache::File* provenRecord(const std::string& relativePath, FolderLookup& folders, pf::FileStatus& status) const;
  Looked look(const std::string& relativePath, FolderLookup& folders, bool byStamp = true) const;
  ReadOutcome readLooked(const std::string& relativePath, Looked& looked, std::size_t limit,
                         Cache::PieceWindow* pieces) const;
  void keepObserved();
  void applyWhereRules();
  std::vector<Ranker::Hit> rank();
  void readAgain(ObservedDocument& document);
  std::string indexObserved(const std::vector<Ranker::Hit>& hits);
  std::vector<Payload::Result> resultRecords(const std::vector<Ranker::Hit>& hits) const;
  Payload basePayload(const std::string& manifestDigest, pf::Date observedTo) const;
  void reverify(const Output& output) const;
  void writeBack();

  const Request& m_request;
  const Environment& m_environment;
  const scope::ScopeManifest::Binding* m_selection;
  std::string m_corpusRoot;
  std::optional<pf::ConfinedRoot> m_root;
  query::PathFilter m_walkScope;

  // The inventory: the corpus files in path order, with what was left out.
  query::FileInventory::Snapshot m_snapshot;
  std::unordered_map<std::string, std::string> m_selectedRevisions;

  // The cache and what the reads need. The loaded cache may be one a
  // long-running process keeps for later searches: it is only read.
  std::shared_ptr<const Cache> m_cache;
  /// Where the ranking terms occur in the cached files.
  std::optional<Cache::Hits> m_hits;
  /// The cached files (by position) found damaged before the reads.
  std::vector<bool> m_unusable;
  /// Whether a damaged part of the cache was met: the cache is then written
  /// back, sound, whatever else the run found.
  bool m_foundDamage = false;
  /// The records this run made or changed. What is written back is these
  /// and the loaded records that stay, and only when something is to be
  /// written.
  Cache::Records m_writeBack;
  /// The records of loaded files that differ in their stamps alone (the
  /// files settled since they were read, or were touched): written with
  /// the others, or alone when they are many.
  Cache::Records m_stampsWaiting;
  bool m_rewriteWhole = false;
  std::optional<metadata::MarkdownMetadataParser> m_parser;
  std::vector<std::string> m_terms;
  std::optional<ReadContext> m_readContext;

  // The reads: the corpus indexes the budgets took, and their outcomes in
  // the same order.
  std::vector<std::size_t> m_planned;
  std::vector<ReadOutcome> m_outcomes;
  /// Each corpus file's record and status when its status proved the
  /// record current before the batches were read (none for the others);
  /// empty when that was not tried.
  std::vector<std::pair<const Cache::File*, pf::FileStatus>> m_proven;
  int64_t m_plannedBytes = 0;
  int64_t m_bytesRead = 0;
  int64_t m_filesRead = 0;
  /// The documents stay in their outcomes (each is several hundred bytes):
  /// the files kept, in corpus order.
  std::vector<std::reference_wrapper<ObservedDocument>> m_observed;
  /// Which corpus files had their loaded record served, whole or with
  /// another stamp.
  std::vector<bool> m_servedAsLoaded;

  // Where rules and ranking.
  std::vector<ObservedDocument*> m_eligible;
  Ranker::MatchRanking m_ranking;
  /// The first observed document of each hit's path (only the hits' paths
  /// are looked up, so only they are indexed).
  std::unordered_map<std::string_view, const ObservedDocument*> m_byPath;
};

Pipeline::Pipeline(const Request& request, const Environment& environment)
    : m_request(request), m_environment(environment), m_selection(request.selection ? &*request.selection : nullptr),
      m_corpusRoot(pf::resolvingSymlinks(pf::standardizedPath(environment.workspaceRoot))) {
  // The root was there when the workspace was resolved; gone since, it is
  // still gone, never an empty corpus.
  pf::FileResult<pf::ConfinedRoot> root = pf::ConfinedRoot::open(m_corpusRoot);
  if (!root) {
    throw state::WorkspaceUnavailableError();
  }
  m_root.emplace(std::move(*root));
  if (m_selection != nullptr && request.isPhysical()) {
    throw state::CommandError(state::ExitCode::usage,
                              "Use a frozen selection or physical folders / Usa una selecci\u00F3n congelada o "
                              "carpetas f\u00EDsicas.");
  }
  m_walkScope =
      request.isPhysical()
          ? query::PathFilter::explicitScope(request.folder && *request.folder != "." ? request.folder : std::nullopt,
                                             request.excludeFolders)
          : query::PathFilter::fromRawRules(request.whereRules, m_corpusRoot);
}

Output Pipeline::run(Presentation presentation) {
  // The walk and the cache's load need nothing of each other, but a thread
  // for the load costs more than it saves: its heap is new, page by page.
  takeInventory();
  loadCache();
  prepareReads();
  readCorpus();
  keepObserved();
  applyWhereRules();
  const std::vector<Ranker::Hit> hits = rank();
  const std::string manifestDigest = indexObserved(hits);
  const pf::Date observedTo = pf::Date::now();
  std::vector<Payload::Result> results = resultRecords(hits);
  const Payload base = basePayload(manifestDigest, observedTo);

  if (m_environment.hooks.beforeFitting) {
    m_environment.hooks.beforeFitting(base, results);
  }
  Output output;
  if (presentation == Presentation::compact) {
    output.fitted = CompactFitter::fit(base, results, m_request.format, m_request.maxChars);
  } else {
    output.fitted = FullFitter::fit(base, results, m_request.format, m_request.maxChars);
  }
  reverify(output);
  writeBack();
  return output;
}

/// The corpus: the sources of the frozen scope, checked against this
/// workspace, or a confined walk; in path order either way.
void Pipeline::takeInventory() {
  if (m_selection != nullptr) {
    const scope::ScopeManifest& manifest = m_selection->manifest;
    for (const auto& source : manifest.sources) {
      m_selectedRevisions.emplace(source.path, source.revision);
    }
    if (manifest.workspaceID != m_environment.workspaceID) {
      invalidScopeError();
    }
    // Binding the selection checked its folder; the root is opened next.
    const state::ManagedWorkspace& workspace = m_selection->context.requireRegisteredWorkspace();
    const std::string selectedRoot = pf::resolvingSymlinks(pf::standardizedPath(workspace.standardizedPath));
    if (!pf::ConfinedRoot::open(selectedRoot) || selectedRoot != m_corpusRoot) {
      invalidScopeError();
    }
    manifest.validateOrigin(m_selection->context);
    const auto taken = std::min<std::size_t>(manifest.sources.size(), static_cast<std::size_t>(m_request.maxScanFiles));
    for (std::size_t i = 0; i < taken; ++i) {
      m_snapshot.files.push_back({manifest.sources[i].path});
    }
    m_snapshot.entriesInspected = static_cast<int64_t>(taken);
    if (taken < manifest.sources.size()) {
      m_snapshot.exclude("scan_file_limit", true);
    }
  } else {
    m_snapshot = query::FileInventory::scan(m_corpusRoot, m_request.maxScanFiles, m_walkScope);
  }
  // The walk lists each folder in name order, which is usually already the
  // order of the whole paths (unless a name sorts below "/", as "a-b" does
  // against "a/"): checking is one comparison per file, sorting many.
  const auto pathOrder = [](const auto& a, const auto& b) { return scalarPrecedes(a.relativePath, b.relativePath); };
  if (!std::is_sorted(m_snapshot.files.begin(), m_snapshot.files.end(), pathOrder)) {
    std::sort(m_snapshot.files.begin(), m_snapshot.files.end(), pathOrder);
  }
}

/// The loaded cache with where the ranking terms occur in its files. A
/// cache whose postings of those terms are damaged is not used (and is
/// written afresh); a file outside the base whose piece is damaged is read
/// as if it were not cached.
void Pipeline::loadCache() {
  if (!m_request.noCache && m_environment.cacheURL) {
    m_cache = WarmCache::load(*m_environment.cacheURL, m_corpusRoot);
  }
  if (m_cache) {
    // A request the ranker refuses is refused where it always was, as the
    // reads are prepared; its cache is of no use.
    std::optional<std::vector<std::string>> terms;
    try {
      terms = Ranker::rankingTerms(m_request.queryTerms, m_request.maxPerFile, m_request.limit);
    } catch (const Ranker::RankFailure&) {
      m_cache.reset();
      return;
    }
    m_hits = m_cache->find(Cache::Terms(*terms));
    if (!m_hits) {
      // A damaged list: any file's postings may have been there.
      m_cache.reset();
      m_foundDamage = true;
    } else if (!m_hits->damaged.empty()) {
      m_foundDamage = true;
      m_unusable.assign(m_cache->files().size(), false);
      for (const uint32_t position : m_hits->damaged) {
        m_unusable[position] = true;
      }
    }
  }
}

/// The ranking terms, the metadata parser where rules need and the context
/// every read shares.
void Pipeline::prepareReads() {
  m_rewriteWhole = m_snapshot.scanComplete && !m_walkScope.isBounded() && m_selection == nullptr;
  if (!m_request.whereRules.empty()) {
    m_parser.emplace(m_corpusRoot);
  }
  m_terms = Ranker::rankingTerms(m_request.queryTerms, m_request.maxPerFile, m_request.limit);
  const auto settledBefore = static_cast<int64_t>(m_environment.now.unixSeconds() * 1e9) - kSettledNanoseconds;
  m_readContext.emplace(ReadContext{m_terms, *m_root, m_corpusRoot, m_cache.get(), m_unusable,
                                    m_hits ? &*m_hits : nullptr, m_parser ? &*m_parser : nullptr, !m_request.noCache,
                                    m_selection == nullptr, settledBefore});
}

/// Settles the budgets for the corpus file at `index` of size `size`:
/// whether it is read.
bool Pipeline::settle(std::size_t index, int64_t size) {
  if (size > m_request.maxInputBytes) {
    m_snapshot.exclude("input_limit", true);
    return false;
  }
  if (!parsable(size)) {
    m_snapshot.exclude("unreadable", true);
    return false;
  }
  if (size > m_request.maxScanBytes - m_plannedBytes) {
    m_snapshot.exclude("scan_byte_limit", true);
    return false;
  }
  m_plannedBytes += size;
  m_planned.push_back(index);
  return true;
}

void Pipeline::openFailed(const pf::FileError& error) {
  if (m_selection != nullptr) {
    scopeChanged();
  }
  m_snapshot.exclude(openFailureReason(error), true);
}

/// Reads the corpus. The files are taken a batch at a time, and the byte
/// budgets are settled in corpus order on the sizes seen at open, exactly as
/// one reader going file by file would settle them. Each file is opened once.
///
/// While the scan budget left is sure to take every file of a batch that the
/// input limit lets through (their sizes add up to at most the batch size
/// times that limit), each file is opened, read and closed in one task on
/// every core, and the budgets are only counted afterwards. Such a file is
/// read whole whatever the budget, so nothing differs but the number of
/// waits for every core to finish: a few large batches instead of two waits
/// per small batch.
///
/// Otherwise a batch is first opened on every core, the budgets settled, and
/// the chosen files then read through the descriptors already open, on every
/// core again; a batch bounds the descriptors held at a time.
void Pipeline::readCorpus() {
  constexpr std::size_t kBatch = 256;
  // With a cache, most files are proven by their status and nothing is
  // held open between batches: one batch, so that the threads are started
  // (and waited for) once.
  const std::size_t wholeBatch = m_cache ? std::size_t{1} << 20 : 4096;
  const std::size_t fileCount = m_snapshot.files.size();
  // Room for every file's outcome, once: grown batch by batch, the
  // outcomes were moved each time and the memory they left stayed taken.
  m_outcomes.reserve(fileCount);
  const int64_t budget = m_request.maxScanBytes;
  if (m_cache && m_readContext->trustStamps && m_request.maxInputBytes > 0 && budget > 0 &&
      static_cast<uint64_t>(budget / m_request.maxInputBytes) < kBatch) {
    proveByStatus();
  }
  for (std::size_t from = 0; from < fileCount;) {
    const int64_t remaining = m_request.maxScanBytes - m_plannedBytes;
    const auto sure =
        static_cast<uint64_t>(m_request.maxInputBytes > 0 && remaining > 0 ? remaining / m_request.maxInputBytes : 0);
    if (sure >= kBatch) {
      const std::size_t count = std::min<std::size_t>(
          {static_cast<std::size_t>(std::min<uint64_t>(sure, wholeBatch)), wholeBatch, fileCount - from});
      readWholeBatch(from, count, sure);
      from += count;
    } else {
      const std::size_t count = std::min(kBatch, fileCount - from);
      readOpenedBatch(from, count);
      from += count;
    }
  }
}

/// Opens, reads and closes the `count` files from `from`, a run of them in
/// each task, then settles the budgets; the budgets are `sure` to take each
/// file the input limit lets through. A file whose status proves its record
/// current is taken from the record without being opened.
void Pipeline::readWholeBatch(std::size_t from, std::size_t count, uint64_t sure) {
  std::vector<Looked> looks(count);
  // Room for every file the budgets are sure to take, once: growing the
  // outcomes batch by batch moved the earlier ones each time and faulted
  // in fresh pages for every copy. The outcomes are made in place, where
  // those the budgets take stay (usually all of them): an outcome is
  // large, and moving each out of a buffer of the batch cost as much.
  const std::size_t first = m_outcomes.size();
  m_outcomes.reserve(first + std::min<uint64_t>(sure, m_snapshot.files.size() - from));
  m_outcomes.resize(first + count);
  forEachRun(count, [&](std::size_t k, FolderLookup& folders) {
    Looked& item = looks[k];
    const std::string& relativePath = m_snapshot.files[from + k].relativePath;
    item = look(relativePath, folders);
    if (item.openError) {
      return;
    }
    const int64_t size = item.size();
    if (size <= m_request.maxInputBytes && parsable(size)) {
      m_outcomes[first + k] =
          readLooked(relativePath, item, static_cast<std::size_t>(m_request.maxInputBytes), folders.pieces());
    }
    item.file.reset();
  });
  std::size_t kept = first;
  for (std::size_t k = 0; k < count; ++k) {
    if (looks[k].openError) {
      openFailed(*looks[k].openError);
    } else if (settle(from + k, looks[k].size())) {
      if (kept != first + k) {
        m_outcomes[kept] = std::move(m_outcomes[first + k]);
      }
      ++kept;
    }
  }
  m_outcomes.resize(kept);
}

/// Proves by their status, all at once, the files whose records have
/// stamps: every file is looked at whatever the budgets, and the batches
/// then open only the others.
void Pipeline::proveByStatus() {
  m_proven.assign(m_snapshot.files.size(), {nullptr, pf::FileStatus{}});
  forEachRun(m_proven.size(), [&](std::size_t k, FolderLookup& folders) {
    m_proven[k].first = provenRecord(m_snapshot.files[k].relativePath, folders, m_proven[k].second);
  });
}

/// Opens (or proves by their status) the `count` files from `from`, settles
/// the budgets on their sizes and reads the chosen ones through the
/// descriptors already open.
void Pipeline::readOpenedBatch(std::size_t from, std::size_t count) {
  std::vector<Looked> looks(count);
  forEachRun(count, [&](std::size_t k, FolderLookup& folders) {
    if (!m_proven.empty() && m_proven[from + k].first != nullptr) {
      looks[k].proven = m_proven[from + k].first;
      looks[k].status = m_proven[from + k].second;
      return;
    }
    looks[k] = look(m_snapshot.files[from + k].relativePath, folders, m_proven.empty());
  });
  std::vector<std::pair<std::size_t, std::size_t>> chosen;  // (batch index, read limit)
  for (std::size_t k = 0; k < count; ++k) {
    if (looks[k].openError) {
      openFailed(*looks[k].openError);
      continue;
    }
    const int64_t left = m_request.maxScanBytes - m_plannedBytes;
    if (settle(from + k, looks[k].size())) {
      chosen.emplace_back(k, static_cast<std::size_t>(std::min(left, m_request.maxInputBytes)));
    }
  }
  const std::size_t first = m_outcomes.size();
  m_outcomes.resize(first + chosen.size());
  // Those proven by their status are served from their records here, in
  // path order (their pieces, when read, a stretch of the cache at a time);
  // the others are read on every core.
  std::optional<Cache::PieceWindow> pieces;
  if (m_cache) {
    pieces.emplace(*m_cache);
  }
  std::vector<std::size_t> opened;
  for (std::size_t j = 0; j < chosen.size(); ++j) {
    const auto [k, limit] = chosen[j];
    if (looks[k].proven != nullptr) {
      m_outcomes[first + j] =
          readLooked(m_snapshot.files[from + k].relativePath, looks[k], limit, pieces ? &*pieces : nullptr);
    } else {
      opened.push_back(j);
    }
  }
  pf::parallelForEach(opened.size(), [&](std::size_t o) {
    const std::size_t j = opened[o];
    const auto [k, limit] = chosen[j];
    m_outcomes[first + j] = readLooked(m_snapshot.files[from + k].relativePath, looks[k], limit, nullptr);
  });
}

/// Calls `task(k, folders)` for every k in [0, `count`), a run of
/// neighbouring indexes in each task on every core, each run with its own
/// folder lookup (neighbours in path order mostly share a folder).
void Pipeline::forEachRun(std::size_t count, const std::function<void(std::size_t, FolderLookup&)>& task) const {
  // With a cache, most files cost a system call and a small record: shares
  // of at least 512 files on threads that end with the loop (a worker pool
  // would spin on waiting for more work, and take the processor from the
  // rest of the search and from other programs).
  if (m_cache) {
    pf::forEachShare(count, 512, [&](std::size_t begin, std::size_t end) {
      FolderLookup folders(*m_root, m_readContext->cache);
      for (std::size_t k = begin; k < end; ++k) {
        task(k, folders);
      }
    });
    return;
  }
  // Without one, each file is segmented into structures of its own: a task
  // each, so that the workers share the load evenly.
  pf::parallelForEach(count, [&](std::size_t k) {
    FolderLookup folders(*m_root, nullptr);
    task(k, folders);
  });
}

/// The record of `relativePath` when it has a stamp that the file's status
/// now (put in `status`) matches; none otherwise, or when stamps are not
/// trusted.
const Cache::File* Pipeline::provenRecord(const std::string& relativePath, FolderLookup& folders,
                                          pf::FileStatus& status) const {
  if (m_readContext->cache == nullptr || !m_readContext->trustStamps) {
    return nullptr;
  }
  const Cache::File* record = usable(*m_readContext, folders.cached(relativePath));
  if (record == nullptr || !record->stamp) {
    return nullptr;
  }
  std::optional<pf::FileStatus> now = folders.status(relativePath);
  if (!now || !proves(*record->stamp, *now)) {
    return nullptr;
  }
  status = *now;
  return record;
}

/// The corpus file `relativePath` looked at: proven current by its status
/// when its record has a stamp the status matches (unless `byStamp` is
/// false: that was tried before), else opened.
Pipeline::Looked Pipeline::look(const std::string& relativePath, FolderLookup& folders, bool byStamp) const {
  Looked looked;
  if (byStamp) {
    looked.proven = provenRecord(relativePath, folders, looked.status);
    if (looked.proven != nullptr) {
      return looked;
    }
  }
  pf::FileResult<pf::ConfinedFile> file = pf::openConfined(*m_root, relativePath);
  if (!file) {
    looked.openError = file.error();
  } else {
    looked.status = file->status;
    looked.file.emplace(std::move(*file));
  }
  return looked;
}

/// Reads the file `looked` at within `limit` bytes: from its record when
/// its status proved that current (its piece read through `pieces`, when
/// given), else through its open descriptor (opened now when the record
/// could not serve it after all).
ReadOutcome Pipeline::readLooked(const std::string& relativePath, Looked& looked, std::size_t limit,
                                 Cache::PieceWindow* pieces) const {
  bool damaged = false;
  if (looked.proven != nullptr) {
    if (std::optional<ReadOutcome> served =
            servedFromRecord(relativePath, looked.status, *looked.proven, *m_readContext, damaged, pieces)) {
      return std::move(*served);
    }
    pf::FileResult<pf::ConfinedFile> file = pf::openConfined(*m_root, relativePath);
    if (!file) {
      ReadOutcome outcome;
      outcome.exclusion = "source_changed";
      outcome.changed = true;
      outcome.cacheDamaged = damaged;
      return outcome;
    }
    looked.file.emplace(std::move(*file));
  }
  // A file whose piece was found damaged is read as if it had no record.
  ReadOutcome outcome = readFile(relativePath, *looked.file, limit, *m_readContext, !damaged);
  outcome.cacheDamaged = outcome.cacheDamaged || damaged;
  return outcome;
}

/// Counts what was read, proves a scope's sources unchanged, and keeps the
/// documents read and the records to write back.
void Pipeline::keepObserved() {
  m_observed.reserve(m_planned.size());
  m_servedAsLoaded.assign(m_snapshot.files.size(), false);
  for (std::size_t k = 0; k < m_planned.size(); ++k) {
    ReadOutcome& outcome = m_outcomes[k];
    m_foundDamage = m_foundDamage || outcome.cacheDamaged;
    m_bytesRead += outcome.bytesRead;
    if (outcome.read) {
      ++m_filesRead;
    }
    if (m_selection != nullptr && outcome.changed) {
      scopeChanged();
    }
    if (outcome.read && m_selection != nullptr) {
      const std::string& path = m_snapshot.files[m_planned[k]].relativePath;
      const auto found = m_selectedRevisions.find(path);
      const std::string digest = outcome.document ? std::string(outcome.document->digest()) : std::string();
      if (found != m_selectedRevisions.end() && outcome.document && found->second != "sha256:" + digest) {
        scopeChanged();
      }
    }
    if (outcome.exclusion != nullptr) {
      m_snapshot.exclude(outcome.exclusion, true);
      continue;
    }
    if (outcome.record) {
      (outcome.stampOnly ? m_stampsWaiting : m_writeBack)
          .insert_or_assign(std::string(outcome.document->relativePath), std::move(*outcome.record));
    }
    m_servedAsLoaded[m_planned[k]] = outcome.recordAsLoaded || (outcome.stampOnly && outcome.record);
    m_observed.emplace_back(*outcome.document);
  }

  if (m_selection != nullptr &&
      (m_observed.size() != m_selection->manifest.sources.size() || !m_snapshot.scanComplete)) {
    scope::ManifestErrors::scopeUnverified();
  }
}

/// The observed documents the where rules keep (all of them without rules),
/// evaluated over a snapshot of the observed documents alone.
void Pipeline::applyWhereRules() {
  if (m_request.whereRules.empty()) {
    for (ObservedDocument& document : m_observed) {
      m_eligible.push_back(&document);
    }
    return;
  }
  metadata::MetadataIndexQuerySnapshot whereSnapshot;
  whereSnapshot.workspaceRoot = m_corpusRoot;
  whereSnapshot.builtAt = m_environment.now;
  // The links between the observed documents are known from their
  // entries, so rules on linked-from and links-to see them rather than an
  // empty graph that would silently match nothing.
  metadata::LinkGraph::PathLists outbound;
  for (const ObservedDocument& document : m_observed) {
    if (document.entry) {
      whereSnapshot.entries.push_back(*document.entry);
      outbound.emplace(document.entry->path, document.entry->outboundLinks);
    }
  }
  whereSnapshot.linkGraph = metadata::LinkGraph(std::move(outbound));
  const query::FilterFieldCatalogue catalogue = query::FilterFieldCatalogue::build(whereSnapshot);
  std::vector<state::FilterRule> rules;
  for (const std::string& rule : m_request.whereRules) {
    try {
      rules.push_back(query::WhereGrammar::parseRule(rule, catalogue));
    } catch (const state::CommandError& error) {
      if (error.code == state::ExitCode::notFound && error.message.rfind("Unknown field", 0) == 0 &&
          !m_snapshot.scanComplete) {
        throw state::CommandError(
            state::ExitCode::usage,
            m_request.isPhysical()
                ? "The scan limit prevented --where from being resolved against the physical corpus / El l\u00EDmite "
                  "de exploraci\u00F3n impidi\u00F3 resolver --where en el corpus f\u00EDsico. Increase "
                  "--max-scan-files or narrow --folder."
                : "The scan limit prevented --where from being resolved against the complete workspace / El "
                  "l\u00EDmite de exploraci\u00F3n impidi\u00F3 resolver --where en todo el espacio de trabajo. "
                  "Increase --max-scan-files or narrow the scope.");
      }
      throw;
    }
  }
  const state::SmartView view =
      query::SmartViewEvaluator::adHocQueryView(rules, state::FilterRuleCombination::all, state::ViewSort{});
  const query::ViewResult result =
      query::SmartViewEvaluator::evaluate(view, whereSnapshot, m_environment.userHandle, m_environment.now);
  std::unordered_set<std::string> matched;
  for (const auto& file : result.files) {
    matched.insert(file.path);
  }
  for (ObservedDocument& document : m_observed) {
    if (document.entry && matched.count(document.entry->path) != 0) {
      m_eligible.push_back(&document);
    }
  }
}

/// Ranks the eligible passages and answers the hits, in rank order, with
/// their passages: their shapes from what ranking kept, their texts cut
/// from their files read again, each file once. A hit whose file was taken
/// from the cache, and whose piece turns out damaged (or whose texts show
/// the cache was wrong about its bytes), has its file read and segmented
/// again, and the ranking is made again: each round takes one more file
/// out of the cache, so the rounds end.
std::vector<Ranker::Hit> Pipeline::rank() {
  for (;;) {
    Ranker::ScoringInput input;
    input.terms = m_terms;
    const std::size_t termCount = m_terms.size();
    // The passage's index in its document's piece (or its shapes), for each
    // match; the document is the match's path.
    std::vector<uint32_t> matchPassages;
    const auto cachedRange = [&](const ObservedDocument& document) {
      const std::size_t index = m_cache->indexOf(*document.cached);
      return std::pair<std::size_t, std::size_t>(m_hits->begin[index], m_hits->begin[index + 1]);
    };
    std::size_t matchTotal = 0;
    for (const ObservedDocument* document : m_eligible) {
      if (document->cached != nullptr) {
        const auto [first, last] = cachedRange(*document);
        matchTotal += last - first;
      } else {
        matchTotal += document->matches.size();
      }
    }
    input.paths.reserve(m_eligible.size());
    input.matches.reserve(matchTotal);
    input.frequencies.reserve(matchTotal * termCount);
    matchPassages.reserve(matchTotal);
    for (const ObservedDocument* document : m_eligible) {
      input.passageCount += document->passageCount;
      input.totalLength += document->totalLength;
      const auto path = static_cast<uint32_t>(input.paths.size());
      input.paths.push_back(document->relativePath);
      if (document->cached != nullptr) {
        const auto [first, last] = cachedRange(*document);
        for (std::size_t at = first; at < last; ++at) {
          const Cache::Hits::Passage& passage = m_hits->passages[at];
          input.matches.push_back({path, passage.index, passage.tokenCount});
          matchPassages.push_back(passage.index);
        }
        const auto rows = m_hits->counts.begin() + static_cast<std::ptrdiff_t>(first * termCount);
        input.frequencies.insert(input.frequencies.end(), rows,
                                 rows + static_cast<std::ptrdiff_t>((last - first) * termCount));
        continue;
      }
      for (const PassageMatch& match : document->matches) {
        input.matches.push_back({path, match.position, match.length});
        matchPassages.push_back(match.passage);
      }
      input.frequencies.insert(input.frequencies.end(), document->frequencies.begin(), document->frequencies.end());
    }
    m_ranking = Ranker::selectMatches(input, m_request.maxPerFile, m_request.limit);
    struct HitPassage {
      const ObservedDocument* document = nullptr;
      Passages::PassageShape shape;
      std::vector<std::string> headingPath;
      std::size_t text = 0;
    };
    std::vector<HitPassage> hitPassages;
    std::unordered_map<const ObservedDocument*, std::optional<Cache::PassageBlobReader>> blobs;
    std::vector<ObservedDocument*> hitDocuments;
    std::unordered_map<const ObservedDocument*, std::vector<std::pair<int64_t, int64_t>>> hitRanges;
    // The hits' files whose pieces are damaged: read again before the next
    // round.
    std::vector<ObservedDocument*> misread;
    for (const std::size_t hit : m_ranking.hits) {
      const std::size_t match = m_ranking.ordered[hit].match;
      ObservedDocument* document = m_eligible[input.matches[match].path];
      const uint32_t index = matchPassages[match];
      HitPassage passage;
      passage.document = document;
      if (document->unrecorded != nullptr) {
        passage.shape = document->unrecorded->shapes[index];
        passage.headingPath = document->unrecorded->headings.textsOf(passage.shape.path);
      } else {
        // The piece was made from bytes of the digest ranked.
        auto [blob, added] = blobs.try_emplace(document);
        if (added) {
          blob->second = document->cached != nullptr
                             ? m_cache->passages(*document->cached, document->status.size)
                             : Cache::PassageBlobReader::open(document->piece, document->status.size);
          if (blob->second &&
              (!blob->second->readShapes() || !blob->second->readHeadings() || index >= blob->second->passageCount())) {
            blob->second.reset();
          }
          if (!blob->second && document->cached != nullptr) {
            misread.push_back(document);
          }
        }
        if (!blob->second) {
          if (document->cached != nullptr) {
            continue;
          }
          throw Failure::sourceChanged();
        }
        passage.shape = blob->second->shape(index);
        passage.headingPath = blob->second->headingTexts(passage.shape.path);
      }
      std::vector<std::pair<int64_t, int64_t>>& ranges = hitRanges[document];
      if (ranges.empty()) {
        hitDocuments.push_back(document);
      }
      passage.text = ranges.size();
      ranges.emplace_back(passage.shape.startOffset, passage.shape.endOffset);
      hitPassages.push_back(std::move(passage));
    }
    std::unordered_map<const ObservedDocument*, std::vector<std::string>> hitTexts;
    for (ObservedDocument* document : hitDocuments) {
      if (!misread.empty()) {
        break;
      }
      TextFault fault = TextFault::changed;
      std::optional<std::vector<std::string>> texts = rankedTexts(*m_root, *document, hitRanges[document], fault);
      // The places come from a piece made from these bytes, so every text is
      // whole characters; one that is not came from a cache that was wrong.
      const bool whole = !texts || std::all_of(texts->begin(), texts->end(),
                                               [](const std::string& text) { return pf::isValidUTF8(text); });
      if (texts && whole) {
        hitTexts.emplace(document, std::move(*texts));
        continue;
      }
      // A file taken from its record unread, found with its status but
      // other bytes, shows the record was wrong, not that the file changed.
      if (document->cached != nullptr && (!whole || (fault == TextFault::otherBytes && document->bytesUnread))) {
        misread.push_back(document);
        continue;
      }
      if (m_selection != nullptr) {
        scopeChanged();
      }
      throw Failure::sourceChanged();
    }
    if (!misread.empty()) {
      for (ObservedDocument* document : misread) {
        readAgain(*document);
      }
      continue;
    }
    std::vector<Ranker::Hit> hits;
    for (std::size_t i = 0; i < m_ranking.hits.size(); ++i) {
      const auto& scored = m_ranking.ordered[m_ranking.hits[i]];
      std::vector<std::string> matchedTerms;
      for (std::size_t t = 0; t < m_terms.size(); ++t) {
        if (input.frequencies[scored.match * m_terms.size() + t] > 0) {
          matchedTerms.push_back(m_terms[t]);
        }
      }
      HitPassage& passage = hitPassages[i];
      std::string& text = hitTexts[passage.document][passage.text];
      hits.push_back(Ranker::Hit{static_cast<int64_t>(i) + 1, std::string(passage.document->relativePath),
                                 passageOf(passage.shape, std::move(passage.headingPath), std::move(text)),
                                 scored.score, std::move(matchedTerms)});
    }
    return hits;
  }
}

/// Reads and segments again, without the cache, the file of `document`,
/// taken from the cache until a damaged part (or a wrong record) showed
/// up: the document is made again from its bytes, and its new record
/// replaces the loaded one when the cache is written back. The file must
/// still be the one ranked; otherwise the search fails as for any source
/// changed since it was read.
void Pipeline::readAgain(ObservedDocument& document) {
  m_foundDamage = true;
  const std::string_view relativePath = document.relativePath;
  const std::string path(relativePath);
  pf::FileResult<pf::ConfinedFile> file = pf::openConfined(*m_root, relativePath);
  std::optional<ReadOutcome> outcome;
  if (file && document.revision().matches(file->status)) {
    outcome = readFile(path, *file, static_cast<std::size_t>(file->status.size), *m_readContext, false);
  }
  if (!outcome || outcome->exclusion != nullptr || !outcome->document ||
      (m_selection != nullptr && outcome->document->digest() != document.digest())) {
    if (m_selection != nullptr) {
      scopeChanged();
    }
    throw Failure::sourceChanged();
  }
  if (outcome->record) {
    m_stampsWaiting.erase(path);
    m_writeBack.insert_or_assign(path, std::move(*outcome->record));
  }
  document = std::move(*outcome->document);
  // The path is the inventory's, which outlives the run's documents.
  document.relativePath = relativePath;
}

/// Indexes the first observed document of each hit's path and answers the
/// digest of the corpus manifest (each observed path with its digest).
std::string Pipeline::indexObserved(const std::vector<Ranker::Hit>& hits) {
  for (const Ranker::Hit& hit : hits) {
    m_byPath.emplace(hit.relativePath, nullptr);
  }
  // Hashed a block at a time as it is made (a large workspace's manifest
  // runs to megabytes, never needed whole).
  pf::Sha256Hasher hasher;
  std::string block;
  constexpr std::size_t kBlock = std::size_t{64} << 10;
  block.reserve(kBlock + 1024);
  for (const ObservedDocument& document : m_observed) {
    block += document.relativePath;
    block += '\0';
    block += document.digest();
    block += '\n';
    if (block.size() >= kBlock) {
      hasher.update(block);
      block.clear();
    }
    if (!m_byPath.empty()) {
      const auto found = m_byPath.find(document.relativePath);
      if (found != m_byPath.end() && found->second == nullptr) {
        found->second = &document;
      }
    }
  }
  hasher.update(block);
  return hasher.finishHex();
}

/// The result record of each hit, in rank order.
std::vector<Payload::Result> Pipeline::resultRecords(const std::vector<Ranker::Hit>& hits) const {
  std::vector<Payload::Result> results;
  for (const Ranker::Hit& hit : hits) {
    const auto found = m_byPath.find(hit.relativePath);
    if (found == m_byPath.end() || found->second == nullptr) {
      throw Failure::sourceChanged();
    }
    Payload::Result result = makeResult(hit, m_corpusRoot, m_environment.workspaceID,
                                        std::string(found->second->digest()), m_environment.deepLink);
    if (m_request.queryPlan) {
      result.matchedVariants = m_request.queryPlan->matches(hit.matchedTerms);
    }
    results.push_back(std::move(result));
  }
  return results;
}

/// The payload without its results: query, scope, corpus and coverage.
Payload Pipeline::basePayload(const std::string& manifestDigest, pf::Date observedTo) const {
  Payload base;
  base.query = m_request.query;
  base.scope.workspaceID = m_environment.workspaceID;
  base.scope.whereRules = m_request.whereRules;
  if (m_selection != nullptr) {
    base.scope.selectionID = m_selection->manifest.id;
  }
  base.scope.folder = m_request.folder;
  if (!m_request.excludeFolders.empty()) {
    base.scope.excludeFolders = m_request.excludeFolders;
  }
  if (m_request.isPhysical()) {
    base.scope.metadataScope = "physical_corpus";
  }
  base.corpus = Payload::Corpus{manifestDigest, isoWithFraction(m_environment.now), isoWithFraction(observedTo),
                                m_ranking.statistics.passageCount, m_ranking.statistics.averageLength};
  Payload::Coverage& coverage = base.coverage;
  coverage.scanComplete = m_snapshot.scanComplete;
  coverage.rankingComplete = m_snapshot.scanComplete;
  coverage.entriesInspected = m_snapshot.entriesInspected;
  coverage.filesRead = m_filesRead;
  coverage.bytesRead = m_bytesRead;
  coverage.passagesScored = m_ranking.statistics.passageCount;
  if (m_snapshot.scanComplete) {
    coverage.matchedPassagesTotal = m_ranking.statistics.matchedPassageCount;
    coverage.eligibleFilesTotal = static_cast<int64_t>(m_eligible.size());
  }
  coverage.excludedByReason =
      std::map<std::string, int64_t>(m_snapshot.excludedByReason.begin(), m_snapshot.excludedByReason.end());
  coverage.reasons =
      FullFitter::sortedReasons(std::vector<std::string>(m_snapshot.reasons.begin(), m_snapshot.reasons.end()));
  coverage.limits = Payload::Limits{m_request.limit,         m_request.maxPerFile,   m_request.maxChars,
                                    m_request.maxInputBytes, m_request.maxScanFiles, m_request.maxScanBytes};
  base.queryPlan = m_request.queryPlan;
  return base;
}

/// Proves every emitted source unchanged since it was read; within a scope,
/// every observed source and the scope's origin too.
void Pipeline::reverify(const Output& output) const {
  for (const std::string& path : output.emittedResultPaths()) {
    if (m_environment.hooks.beforeOutput) {
      m_environment.hooks.beforeOutput(path);
    }
    const auto found = m_byPath.find(path);
    if (found == m_byPath.end()) {
      throw Failure::sourceChanged();
    }
    if (!unchanged(*m_root, found->second->revision())) {
      if (m_selection != nullptr) {
        scopeChanged();
      }
      throw Failure::sourceChanged();
    }
  }
  if (m_selection != nullptr) {
    for (const ObservedDocument& document : m_observed) {
      if (!unchanged(*m_root, document.revision())) {
        scopeChanged();
      }
    }
    m_selection->manifest.validateOrigin(m_selection->context);
  }
}

/// Writes the cache back when a record was made or changed or a loaded one
/// is dropped.
void Pipeline::writeBack() {
  if (m_request.noCache || !m_environment.cacheURL) {
    return;
  }
  // Records that differ from those loaded in their stamps alone are not
  // worth writing the whole cache for while they are few: their files are
  // read again meanwhile, which costs less.
  if (m_stampsWaiting.size() > kStampsWorthAWrite) {
    m_writeBack.merge(m_stampsWaiting);
  }
  // Without a record made or changed, and with every loaded record kept,
  // the file would be written back exactly as it was loaded (unless its
  // base index is due to be built again). A walk's files are distinct, so
  // when as many were served from the cache as it holds, every loaded
  // record was met.
  // A damaged part met on the way (by this run, or by another reading the
  // same kept cache) is never left for the next run to meet: the cache is
  // written, sound, without it.
  const bool damaged = m_foundDamage || (m_cache && m_cache->damaged());
  const auto servedAsLoaded =
      static_cast<std::size_t>(std::count(m_servedAsLoaded.begin(), m_servedAsLoaded.end(), true));
  if (m_cache && !damaged && m_writeBack.empty() && !m_cache->wantsRebuild() &&
      (!m_rewriteWhole || servedAsLoaded == m_cache->files().size())) {
    return;
  }
  // A whole walk drops the records of files that are gone; a file the walk
  // listed but did not change keeps its loaded record (one the budgets left
  // unread too, so that a search with smaller limits does not make the next
  // one parse it again). A partial or scoped run keeps every loaded record
  // it did not replace.
  std::vector<bool> walked;
  if (m_cache && m_rewriteWhole) {
    walked.assign(m_cache->files().size(), false);
    for (const auto& file : m_snapshot.files) {
      if (const Cache::File* found = m_cache->file(file.relativePath)) {
        walked[m_cache->indexOf(*found)] = true;
      }
    }
    if (!damaged && m_writeBack.empty() && !m_cache->wantsRebuild() &&
        std::find(walked.begin(), walked.end(), false) == walked.end()) {
      return;
    }
  }
  m_writeBack.merge(m_stampsWaiting);
  // The answer is made: what ranking held is let go before the cache is
  // written, so that writing it (building its base index again, in a run
  // after a cold one) does not add to this run's peak of memory.
  m_byPath.clear();
  std::vector<ObservedDocument*>().swap(m_eligible);
  std::vector<std::reference_wrapper<ObservedDocument>>().swap(m_observed);
  std::vector<ReadOutcome>().swap(m_outcomes);
  m_ranking = Ranker::MatchRanking();
  m_hits.reset();
  pf::releaseFreedMemory();
  const Cache* loaded = m_cache.get();
  Cache::save(
      *m_environment.cacheURL, m_corpusRoot, loaded,
      [&](const Cache::File& file) { return walked.empty() || walked[loaded->indexOf(file)]; }, m_writeBack);
}

}  // namespace

const std::string& Output::body() const {
  return std::visit([](const auto& output) -> const std::string& { return output.body; }, fitted);
}

platform::JsonValue Output::value() const {
  return std::visit([](const auto& output) { return records::valueOf(output.payload); }, fitted);
}

std::vector<std::string> Output::emittedResultPaths() const {
  std::vector<std::string> paths;
  std::visit(
      [&](const auto& output) {
        for (const auto& result : output.payload.results) {
          paths.push_back(result.source.path);
        }
      },
      fitted);
  return paths;
}

Payload::Result makeResult(const Ranker::Hit& hit, const std::string& root, const std::string& workspaceID,
                           const std::string& digest, const DeepLinkBuilder& deepLink) {
  const Passages::Passage& passage = hit.passage;
  Payload::Result result;
  result.rank = hit.rank;
  result.score = hit.score;
  result.matchedTerms = hit.matchedTerms;
  for (const std::string& term : hit.matchedTerms) {
    result.reasons.push_back(Payload::MatchReason{"text_match", term});
  }
  result.source = Payload::Source{hit.relativePath, "sha256:" + digest, "disk"};
  result.headingPath = passage.headingPath;
  result.excerpt =
      Payload::Excerpt{passage.text, {passage.startLine, passage.startColumn, passage.endLine, passage.endColumn}};
  result.link.url = deepLink(root, pf::joinPath(root, hit.relativePath), passage.startLine, passage.startColumn);
  int64_t lines = passage.endLine - passage.startLine + (passage.endColumn != 0 ? 1 : 0);
  lines = std::clamp<int64_t>(lines, 1, 1000);
  result.readMore =
      Payload::ReadMore{result.source.revision,
                        {"nimbrook", "context", "--workspace-id", workspaceID, "--start-line",
                         std::to_string(passage.startLine), "--start-column", std::to_string(passage.startColumn),
                         "--lines", std::to_string(lines), "--relations", "none", "--", hit.relativePath}};
  return result;
}

Environment Environment::of(const Request& request, const state::Invocation& context,
                            const state::ManagedWorkspace& workspace, const state::ProcessEnvironment& process,
                            DeepLinkBuilder deepLink) {
  Environment environment;
  environment.workspaceRoot = pf::standardizedPath(workspace.standardizedPath);
  environment.workspaceID = workspace.id.rawValue;
  if (!request.noCache) {
    environment.cacheURL = Cache::cacheURL(environment.workspaceRoot, context.persistenceBase);
  }
  environment.now = pf::Date::now();
  environment.userHandle = state::InvocationResolver::userHandle(process);
  environment.deepLink = std::move(deepLink);
  return environment;
}

Output executePresented(const Request& request, Presentation presentation, const Environment& environment) {
  return Pipeline(request, environment).run(presentation);
}

}  // namespace nimbrook::search::Operation
