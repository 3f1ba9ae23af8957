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
  int64_t startOffset = 0;
  int64_t length = 0;
  /// In the file's blob, or in `ObservedDocument::shapes` without one.
  uint32_t passage = 0;
};

/// One file that was read and kept, with what ranking needs of it: its
/// passage counts and the passages holding a term with their frequencies.
/// A passage's headings and coordinates are read again from the file's blob
/// (cached, or made for its new record) only when it becomes a result; a
/// file segmented without a record keeps the shapes of its matching
/// passages. The bytes are not kept: a common term can occur in nearly every
/// file, and only the few files that results come from are read again,
/// proven by their digest to be the bytes that were ranked.
struct ObservedDocument {
  std::string relativePath;
  std::string digest;
  RevisionToken revision;
  std::optional<metadata::MetadataIndexEntry> entry;
  int64_t passageCount = 0;
  int64_t totalLength = 0;
  std::vector<PassageMatch> matches;
  /// One count per ranking term for each match, match after match.
  std::vector<int64_t> frequencies;
  /// The file's passage blob, in its cached or new record.
  std::string_view blob;
  /// Without a blob: the shapes of the matching passages and the headings
  /// they stand under.
  std::vector<Passages::PassageShape> shapes;
  Passages::Headings headings;
};

/// What reading one corpus file gave.
struct ReadOutcome {
  std::optional<std::string> exclusion;
  bool changed = false;
  int64_t bytesRead = 0;
  bool read = false;
  std::optional<ObservedDocument> document;
  /// The record to write back, unless the loaded one is to stay as it was.
  std::optional<Cache::Record> record;
  /// The file's record was served whole from the cache and stays as loaded.
  bool recordAsLoaded = false;
};

struct ReadContext {
  const std::vector<std::string>& terms;
  const Cache::PassageBlobReader::Terms& sortedTerms;
  const pf::ConfinedRoot& root;
  const std::string& corpusRoot;
  /// A loaded cache that is current for the corpus root, or none.
  const Cache* cache;
  const metadata::MarkdownMetadataParser* parser;
  bool keepRecords;
};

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

/// Takes the passages of `document` from its cached blob, opened by
/// `reader` against the file just read: only the postings of the ranking
/// terms are read. False when the blob does not fit the file.
bool takeCachedPassages(ObservedDocument& document, const Cache::PassageBlobReader& reader, const Cache::Record& cached,
                        bool entryAsCached, const ReadContext& context, ReadOutcome& outcome) {
  const std::size_t termCount = context.terms.size();
  // Filled and used right here, with no wait on other tasks in between.
  thread_local std::vector<uint32_t> counts;
  if (!reader.frequencies(context.sortedTerms, counts)) {
    return false;
  }
  for (std::size_t p = 0; p < reader.passageCount(); ++p) {
    ++document.passageCount;
    document.totalLength += reader.tokenCount(p);
    const auto first = counts.begin() + static_cast<std::ptrdiff_t>(p * termCount);
    const auto last = first + static_cast<std::ptrdiff_t>(termCount);
    if (std::any_of(first, last, [](uint32_t count) { return count != 0; })) {
      document.matches.push_back(PassageMatch{reader.startOffset(p), reader.tokenCount(p), static_cast<uint32_t>(p)});
      document.frequencies.insert(document.frequencies.end(), first, last);
    }
  }
  document.blob = *cached.passagePayload;
  if (context.keepRecords) {
    // A record served whole from the cache is written back as it was
    // loaded (it is not copied here: most runs change nothing and then
    // write nothing); one whose entry changed keeps its blob.
    outcome.recordAsLoaded = entryAsCached && (document.entry.has_value() || context.parser == nullptr);
    if (!outcome.recordAsLoaded) {
      outcome.record = cached;
      outcome.record->loadedBytes = {};
      outcome.record->entryPayload.reset();
      std::string json;
      if (document.entry && document.entry->appendJson(json)) {
        outcome.record->entryPayload = std::move(json);
      }
    }
  }
  outcome.document = std::move(document);
  return true;
}

/// Takes the passages of `document` from its fresh segmentation, and makes
/// its record to write back.
void takeSegmentation(ObservedDocument& document, Passages::Segmentation& segmentation, const ReadContext& context,
                      ReadOutcome& outcome) {
  if (context.keepRecords) {
    outcome.record = Cache::Record::sealed(document.relativePath, document.digest,
                                           document.entry ? &*document.entry : nullptr, segmentation);
  }
  // The postings of the ranking terms the file has, as (passage, term,
  // count) in passage order.
  const std::size_t termCount = context.terms.size();
  // With its record made, the file's passages are read from the record's
  // blob when they become results, as those of a cached file are.
  const bool fromBlob = outcome.record && outcome.record->passagePayload;
  if (fromBlob) {
    document.blob = *outcome.record->passagePayload;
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
    if (fromBlob) {
      document.matches.push_back(PassageMatch{shape.startOffset, shape.tokenCount, passage});
    } else {
      document.matches.push_back(
          PassageMatch{shape.startOffset, shape.tokenCount, static_cast<uint32_t>(document.shapes.size())});
      document.shapes.push_back(shape);
    }
    const std::size_t row = document.frequencies.size();
    document.frequencies.resize(row + termCount, 0);
    for (; at < found.size() && std::get<0>(found[at]) == passage; ++at) {
      document.frequencies[row + std::get<1>(found[at])] += std::get<2>(found[at]);
    }
  }
  if (!document.shapes.empty()) {
    document.headings = std::move(segmentation.headings);
  }
  outcome.document = std::move(document);
}

/// `readFile` of a file too large to hold whole, without where rules: read
/// once to find its digest and check its cached blob by the way, and a
/// second time, segmented as it is read, only when the file changed since
/// it was cached (or has no record).
ReadOutcome readInSteps(const std::string& relativePath, const pf::ConfinedFile& file, const ReadContext& context) {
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
  const Cache::Record* cached = context.cache != nullptr ? context.cache->recordAt(relativePath) : nullptr;
  std::optional<Cache::PassageBlobReader> reader;
  if (cached != nullptr && cached->passagePayload) {
    reader = Cache::PassageBlobReader::openSized(*cached->passagePayload, opened.size);
  }
  if (reader) {
    // The blob's passage bounds must lie on character boundaries of the
    // bytes as they go by.
    const std::vector<int64_t> bounds = reader->bounds();
    std::size_t next = 0;
    bool fits = true;
    FileSteps steps(descriptor, opened.size);
    steps.readThrough([&](std::string_view bytes, int64_t offset) {
      const int64_t end = offset + static_cast<int64_t>(bytes.size());
      for (; next < bounds.size() && bounds[next] < end; ++next) {
        fits =
            fits && (static_cast<unsigned char>(bytes[static_cast<std::size_t>(bounds[next] - offset)]) & 0xC0) != 0x80;
      }
    });
    outcome.bytesRead = steps.bytesRead();
    if (steps.failed() || steps.changed() || !unchanged()) {
      fail(steps);
      return outcome;
    }
    outcome.read = true;
    firstDigest = steps.digest();
    if (*firstDigest == cached->digest && fits && steps.isText()) {
      document.digest = *firstDigest;
      document.revision = token;
      reader->sourceChecked();
      if (takeCachedPassages(document, *reader, *cached, true, context, outcome)) {
        return outcome;
      }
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
  document.digest = steps.digest();
  if (firstDigest && *firstDigest != document.digest) {
    outcome.exclusion = "source_changed";
    outcome.changed = true;
    return outcome;
  }
  if (!steps.isText()) {
    outcome.exclusion = "unreadable";
    return outcome;
  }
  document.revision = std::move(token);
  takeSegmentation(document, segmentation, context, outcome);
  return outcome;
}

/// Reads `file`, opened (and sized for the budgets) just before.
ReadOutcome readFile(const std::string& relativePath, const pf::ConfinedFile& file, std::size_t limit,
                     const ReadContext& context) {
  const pf::FileStatus& opened = file.status;
  if (opened.size > kWholeReadBytes && context.parser == nullptr) {
    return readInSteps(relativePath, file, context);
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
  document.digest = pf::sha256Hex(data);
  document.revision = std::move(token);
  const auto path = [&] { return pf::joinPath(context.corpusRoot, relativePath); };
  const Cache::Record* cached =
      context.cache != nullptr ? context.cache->recordOf(relativePath, document.digest) : nullptr;
  bool entryAsCached = true;
  if (cached != nullptr && cached->entryPayload && context.parser != nullptr) {
    if (pf::Result<pf::JsonValue> json = pf::parseJson(*cached->entryPayload)) {
      if (pf::Result<metadata::MetadataIndexEntry> entry = metadata::MetadataIndexEntry::fromJson(*json)) {
        const metadata::MetadataIndexEntry stored = *entry;
        entry->path = path();
        entry->createdAt = opened.creationDate;
        entry->modifiedAt = opened.modificationDate();
        entry->fileSize = static_cast<int64_t>(data.size());
        entryAsCached = *entry == stored;
        document.entry = std::move(*entry);
      }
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
    document.entry = std::move(parsed->entry);
    entryAsCached = false;
  }
  // A cached blob is opened against the bytes just read; only the postings
  // of the ranking terms are read from it.
  if (cached != nullptr && cached->passagePayload) {
    const std::optional<Cache::PassageBlobReader> reader =
        Cache::PassageBlobReader::open(*cached->passagePayload, data);
    if (reader && takeCachedPassages(document, *reader, *cached, entryAsCached, context, outcome)) {
      return outcome;
    }
  }
  if (!pf::isValidUTF8(data)) {
    outcome.exclusion = "unreadable";
    return outcome;
  }
  Passages::Segmentation segmentation = Passages::segment(data);
  takeSegmentation(document, segmentation, context, outcome);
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

/// The bytes from start to end offset of each of `ranges` in the file of
/// `document` read again, when its bytes are still those that were ranked
/// (same file, same size and times, same digest). Read a window at a time:
/// a large file is never held whole.
std::optional<std::vector<std::string>> rankedTexts(const pf::ConfinedRoot& root, const ObservedDocument& document,
                                                    const std::vector<std::pair<int64_t, int64_t>>& ranges) {
  pf::FileResult<pf::ConfinedFile> file = pf::openConfined(root, document.revision.relativePath);
  if (!file || !document.revision.matches(file->status)) {
    return std::nullopt;
  }
  std::vector<std::string> texts(ranges.size());
  FileSteps steps(file->descriptor.get(), document.revision.size);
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
  if (steps.failed() || steps.changed() || steps.bytesRead() != static_cast<int64_t>(document.revision.size) ||
      steps.digest() != document.digest) {
    return std::nullopt;
  }
  return texts;
}

bool unchanged(const pf::ConfinedRoot& root, const RevisionToken& token) {
  pf::FileResult<pf::ConfinedFile> file = pf::openConfined(root, token.relativePath);
  return file && token.matches(file->status);
}

std::string isoWithFraction(pf::Date date) {
  return pf::formatDate(date, "yyyy-MM-dd'T'HH:mm:ss.SSS'Z'", pf::TimeZone::utc());
}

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
  void readCorpus();
  bool settle(std::size_t index, int64_t size);
  void openFailed(const pf::FileError& error);
  void readWholeBatch(std::size_t from, std::size_t count, uint64_t sure);
  void readOpenedBatch(std::size_t from, std::size_t count);
  void keepObserved();
  void applyWhereRules();
  std::vector<Ranker::Hit> rank();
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
  /// The records this run made or changed. What is written back is these
  /// and the loaded records that stay, gathered just before the save and
  /// only when something is to be written.
  std::unordered_map<std::string, Cache::Record> m_writeBack;
  bool m_rewriteWhole = false;
  std::optional<metadata::MarkdownMetadataParser> m_parser;
  std::vector<std::string> m_terms;
  std::optional<Cache::PassageBlobReader::Terms> m_sortedTerms;
  std::optional<ReadContext> m_readContext;

  // The reads: the corpus indexes the budgets took, and their outcomes in
  // the same order.
  std::vector<std::size_t> m_planned;
  std::vector<ReadOutcome> m_outcomes;
  int64_t m_plannedBytes = 0;
  int64_t m_bytesRead = 0;
  int64_t m_filesRead = 0;
  /// The documents stay in their outcomes (each is several hundred bytes):
  /// the files kept, in corpus order.
  std::vector<std::reference_wrapper<const ObservedDocument>> m_observed;
  /// Which corpus files had their loaded record served whole.
  std::vector<bool> m_servedAsLoaded;

  // Where rules and ranking.
  std::vector<const ObservedDocument*> m_eligible;
  Ranker::MatchRanking m_ranking;
  /// The first observed document of each hit's path (only the hits' paths
  /// are looked up, so only they are indexed).
  std::unordered_map<std::string_view, const ObservedDocument*> m_byPath;
};

Pipeline::Pipeline(const Request& request, const Environment& environment)
    : m_request(request), m_environment(environment), m_selection(request.selection ? &*request.selection : nullptr),
      m_corpusRoot(pf::resolvingSymlinks(pf::standardizedPath(environment.workspaceRoot))) {
  pf::FileResult<pf::ConfinedRoot> root = pf::ConfinedRoot::open(m_corpusRoot);
  if (!root) {
    throw std::runtime_error(root.error().message);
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
  takeInventory();
  loadCache();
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
    const state::ManagedWorkspace& workspace = m_selection->context.requireWorkspace();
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

/// The loaded cache, the metadata parser where rules need, the ranking
/// terms and the context every read shares.
void Pipeline::loadCache() {
  if (!m_request.noCache && m_environment.cacheURL) {
    m_cache = WarmCache::load(*m_environment.cacheURL, m_corpusRoot);
  }
  m_rewriteWhole = m_snapshot.scanComplete && !m_walkScope.isBounded() && m_selection == nullptr;
  if (!m_request.whereRules.empty()) {
    m_parser.emplace(m_corpusRoot);
  }
  m_terms = Ranker::rankingTerms(m_request.queryTerms, m_request.maxPerFile, m_request.limit);
  m_sortedTerms.emplace(m_terms);
  m_readContext.emplace(ReadContext{m_terms, *m_sortedTerms, *m_root, m_corpusRoot,
                                    m_cache && m_cache->isCurrentFor(m_corpusRoot) ? m_cache.get() : nullptr,
                                    m_parser ? &*m_parser : nullptr, !m_request.noCache});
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
  constexpr std::size_t kWholeBatch = 4096;
  const std::size_t fileCount = m_snapshot.files.size();
  for (std::size_t from = 0; from < fileCount;) {
    const int64_t remaining = m_request.maxScanBytes - m_plannedBytes;
    const auto sure =
        static_cast<uint64_t>(m_request.maxInputBytes > 0 && remaining > 0 ? remaining / m_request.maxInputBytes : 0);
    if (sure >= kBatch) {
      const std::size_t count = std::min<std::size_t>(
          {static_cast<std::size_t>(std::min<uint64_t>(sure, kWholeBatch)), kWholeBatch, fileCount - from});
      readWholeBatch(from, count, sure);
      from += count;
    } else {
      const std::size_t count = std::min(kBatch, fileCount - from);
      readOpenedBatch(from, count);
      from += count;
    }
  }
}

/// Opens, reads and closes the `count` files from `from` in one task each,
/// then settles the budgets; the budgets are `sure` to take each file the
/// input limit lets through.
void Pipeline::readWholeBatch(std::size_t from, std::size_t count, uint64_t sure) {
  struct Opened {
    std::optional<pf::FileError> openError;
    int64_t size = 0;
  };
  std::vector<Opened> opens(count);
  // Room for every file the budgets are sure to take, once: growing the
  // outcomes batch by batch moved the earlier ones each time and faulted
  // in fresh pages for every copy. The outcomes are made in place, where
  // those the budgets take stay (usually all of them): an outcome is
  // large, and moving each out of a buffer of the batch cost as much.
  const std::size_t first = m_outcomes.size();
  m_outcomes.reserve(first + std::min<uint64_t>(sure, m_snapshot.files.size() - from));
  m_outcomes.resize(first + count);
  pf::parallelForEach(count, [&](std::size_t k) {
    Opened& item = opens[k];
    const std::string& relativePath = m_snapshot.files[from + k].relativePath;
    pf::FileResult<pf::ConfinedFile> file = pf::openConfined(*m_root, relativePath);
    if (!file) {
      item.openError = file.error();
      return;
    }
    item.size = static_cast<int64_t>(file->status.size);
    if (item.size <= m_request.maxInputBytes && parsable(item.size)) {
      m_outcomes[first + k] =
          readFile(relativePath, *file, static_cast<std::size_t>(m_request.maxInputBytes), *m_readContext);
    }
  });
  std::size_t kept = first;
  for (std::size_t k = 0; k < count; ++k) {
    if (opens[k].openError) {
      openFailed(*opens[k].openError);
    } else if (settle(from + k, opens[k].size)) {
      if (kept != first + k) {
        m_outcomes[kept] = std::move(m_outcomes[first + k]);
      }
      ++kept;
    }
  }
  m_outcomes.resize(kept);
}

/// Opens the `count` files from `from`, settles the budgets on their sizes
/// and reads the chosen ones through the descriptors already open.
void Pipeline::readOpenedBatch(std::size_t from, std::size_t count) {
  std::vector<std::optional<pf::FileResult<pf::ConfinedFile>>> opened(count);
  pf::parallelForEach(count, [&](std::size_t k) {
    opened[k].emplace(pf::openConfined(*m_root, m_snapshot.files[from + k].relativePath));
  });
  std::vector<std::pair<std::size_t, std::size_t>> chosen;  // (batch index, read limit)
  for (std::size_t k = 0; k < count; ++k) {
    const pf::FileResult<pf::ConfinedFile>& file = *opened[k];
    if (!file) {
      openFailed(file.error());
      continue;
    }
    const int64_t left = m_request.maxScanBytes - m_plannedBytes;
    if (settle(from + k, static_cast<int64_t>(file->status.size))) {
      chosen.emplace_back(k, static_cast<std::size_t>(std::min(left, m_request.maxInputBytes)));
    }
  }
  const std::size_t first = m_outcomes.size();
  m_outcomes.resize(first + chosen.size());
  pf::parallelForEach(chosen.size(), [&](std::size_t j) {
    const auto [k, limit] = chosen[j];
    m_outcomes[first + j] = readFile(m_snapshot.files[from + k].relativePath, **opened[k], limit, *m_readContext);
  });
}

/// Counts what was read, proves a scope's sources unchanged, and keeps the
/// documents read and the records to write back.
void Pipeline::keepObserved() {
  m_observed.reserve(m_planned.size());
  m_servedAsLoaded.assign(m_snapshot.files.size(), false);
  for (std::size_t k = 0; k < m_planned.size(); ++k) {
    ReadOutcome& outcome = m_outcomes[k];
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
      const std::string digest = outcome.document ? outcome.document->digest : std::string();
      if (found != m_selectedRevisions.end() && outcome.document && found->second != "sha256:" + digest) {
        scopeChanged();
      }
    }
    if (outcome.exclusion) {
      m_snapshot.exclude(*outcome.exclusion, true);
      continue;
    }
    if (outcome.record) {
      m_writeBack[outcome.document->relativePath] = std::move(*outcome.record);
    }
    m_servedAsLoaded[m_planned[k]] = outcome.recordAsLoaded;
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
    for (const ObservedDocument& document : m_observed) {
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
  for (const ObservedDocument& document : m_observed) {
    if (document.entry && matched.count(document.entry->path) != 0) {
      m_eligible.push_back(&document);
    }
  }
}

/// Ranks the eligible passages and answers the hits, in rank order, with
/// their passages: their shapes from what ranking kept, their texts cut
/// from their files read again, each file once.
std::vector<Ranker::Hit> Pipeline::rank() {
  Ranker::ScoringInput input;
  input.terms = m_terms;
  std::vector<std::pair<const ObservedDocument*, const PassageMatch*>> matchOwners;
  std::size_t matchTotal = 0;
  for (const ObservedDocument* document : m_eligible) {
    matchTotal += document->matches.size();
  }
  input.matches.reserve(matchTotal);
  input.frequencies.reserve(matchTotal * m_terms.size());
  matchOwners.reserve(matchTotal);
  for (const ObservedDocument* document : m_eligible) {
    input.passageCount += document->passageCount;
    input.totalLength += document->totalLength;
    for (const PassageMatch& match : document->matches) {
      input.matches.push_back({document->relativePath, match.startOffset, match.length});
      matchOwners.emplace_back(document, &match);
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
  std::vector<const ObservedDocument*> hitDocuments;
  std::unordered_map<const ObservedDocument*, std::vector<std::pair<int64_t, int64_t>>> hitRanges;
  for (const std::size_t hit : m_ranking.hits) {
    const auto& [document, match] = matchOwners[m_ranking.ordered[hit].match];
    HitPassage passage;
    passage.document = document;
    if (document->blob.empty()) {
      passage.shape = document->shapes[match->passage];
      passage.headingPath = document->headings.textsOf(passage.shape.path);
    } else {
      // The blob was checked against these bytes when it was ranked.
      auto [blob, added] = blobs.try_emplace(document);
      if (added) {
        blob->second = Cache::PassageBlobReader::openSized(document->blob, document->revision.size);
      }
      if (!blob->second) {
        throw Failure::sourceChanged();
      }
      passage.shape = blob->second->shape(match->passage);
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
  for (const ObservedDocument* document : hitDocuments) {
    std::optional<std::vector<std::string>> texts = rankedTexts(*m_root, *document, hitRanges[document]);
    if (!texts) {
      if (m_selection != nullptr) {
        scopeChanged();
      }
      throw Failure::sourceChanged();
    }
    hitTexts.emplace(document, std::move(*texts));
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
    hits.push_back(Ranker::Hit{static_cast<int64_t>(i) + 1, passage.document->relativePath,
                               passageOf(passage.shape, std::move(passage.headingPath), std::move(text)), scored.score,
                               std::move(matchedTerms)});
  }
  return hits;
}

/// Indexes the first observed document of each hit's path and answers the
/// digest of the corpus manifest (each observed path with its digest).
std::string Pipeline::indexObserved(const std::vector<Ranker::Hit>& hits) {
  for (const Ranker::Hit& hit : hits) {
    m_byPath.emplace(hit.relativePath, nullptr);
  }
  std::size_t manifestSize = 0;
  for (const ObservedDocument& document : m_observed) {
    manifestSize += document.relativePath.size() + document.digest.size() + 2;
  }
  std::string manifest;
  manifest.reserve(manifestSize);
  for (const ObservedDocument& document : m_observed) {
    manifest += document.relativePath;
    manifest += '\0';
    manifest += document.digest;
    manifest += '\n';
    if (!m_byPath.empty()) {
      const auto found = m_byPath.find(document.relativePath);
      if (found != m_byPath.end() && found->second == nullptr) {
        found->second = &document;
      }
    }
  }
  return pf::sha256Hex(manifest);
}

/// The result record of each hit, in rank order.
std::vector<Payload::Result> Pipeline::resultRecords(const std::vector<Ranker::Hit>& hits) const {
  std::vector<Payload::Result> results;
  for (const Ranker::Hit& hit : hits) {
    const auto found = m_byPath.find(hit.relativePath);
    if (found == m_byPath.end() || found->second == nullptr) {
      throw Failure::sourceChanged();
    }
    Payload::Result result =
        makeResult(hit, m_corpusRoot, m_environment.workspaceID, found->second->digest, m_environment.deepLink);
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
    if (!unchanged(*m_root, found->second->revision)) {
      if (m_selection != nullptr) {
        scopeChanged();
      }
      throw Failure::sourceChanged();
    }
  }
  if (m_selection != nullptr) {
    for (const ObservedDocument& document : m_observed) {
      if (!unchanged(*m_root, document.revision)) {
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
  // Without a record made or changed, and with every loaded record kept,
  // the file would be written back exactly as it was loaded: skip the
  // gathering (`save` would find the same and write nothing).
  bool keepsEveryLoaded = !m_rewriteWhole;
  if (m_cache && m_rewriteWhole && m_writeBack.empty()) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < m_snapshot.files.size(); ++i) {
      kept += m_servedAsLoaded[i] ? 1 : m_cache->records.count(m_snapshot.files[i].relativePath);
    }
    keepsEveryLoaded = kept == m_cache->records.size();
  }
  if (m_cache && m_writeBack.empty() && keepsEveryLoaded) {
    return;
  }
  if (m_cache) {
    // A whole walk drops the records of files that are gone; a file the
    // walk listed but did not change keeps its loaded record (one the
    // budgets left unread too, so that a search with smaller limits does
    // not make the next one parse it again). A partial or scoped run
    // keeps every loaded record it did not replace.
    if (m_rewriteWhole) {
      for (const auto& file : m_snapshot.files) {
        if (const auto found = m_cache->records.find(file.relativePath); found != m_cache->records.end()) {
          m_writeBack.emplace(found->first, found->second);
        }
      }
    } else {
      for (const auto& [path, record] : m_cache->records) {
        m_writeBack.emplace(path, record);
      }
    }
  }
  Cache::save(Cache(m_corpusRoot, std::move(m_writeBack)), *m_environment.cacheURL, m_cache.get());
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
