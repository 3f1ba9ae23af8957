// SPDX-License-Identifier: MIT
#pragma once

#include "context/ConfinedReader.hpp"
#include "context/Records.hpp"
#include "context/Request.hpp"
#include "metadata/MarkdownMetadataParser.hpp"
#include "metadata/ParseCache.hpp"
#include "platform/Dates.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace nimbrook::platform {
class Sha256Hasher;
}

namespace nimbrook::context {

/// A source text split into lines once, so that pages, coordinates and
/// prefixes are found without decoding the whole text again. The bytes must
/// be valid UTF-8. Each line keeps only where it starts: its byte offset, and
/// its scalar offset once a multi-byte character came before it (until then
/// the two are equal). Its content end and break follow from the bytes.
class SourceText {
 public:
  /// One line: `start` to `contentEnd` is its content, `contentEnd` to `end`
  /// its line break (LF, CR or CR LF; none on an unterminated last line).
  struct Line {
    int64_t start = 0;
    int64_t contentEnd = 0;
    int64_t end = 0;
    std::size_t byteStart = 0;
  };

  /// Throws `std::length_error` for a text of 4 GiB or more (far above any
  /// input limit).
  explicit SourceText(std::string bytes);

  const std::string& bytes() const { return m_bytes; }
  std::size_t lineCount() const { return m_lineCount; }
  /// Line `index` (0..lineCount-1).
  Line line(std::size_t index) const;
  /// The index of the line that holds scalar offset `offset`
  /// (0..scalarCount-1).
  std::size_t lineOf(int64_t offset) const;
  int64_t scalarCount() const { return m_scalarCount; }
  /// The byte offset of scalar offset `offset` (0..scalarCount).
  std::size_t byteOffset(int64_t offset) const;
  /// The line and column of scalar offset `offset`: inside a CR LF pair it is
  /// the end of the line's content; just after a line break it is the start
  /// of the next line. Throws `invalidRange` for a negative column.
  Coordinate coordinate(int64_t offset) const;

 private:
  std::span<const uint32_t> scalarStarts() const {
    return m_scalarStarts.empty() ? std::span<const uint32_t>(m_byteStarts.get(), m_lineCount)
                                  : std::span<const uint32_t>(m_scalarStarts);
  }

  std::string m_bytes;
  /// Byte offset of each line's first byte (`m_lineCount` of them).
  std::unique_ptr<uint32_t[]> m_byteStarts;
  std::size_t m_lineCount = 0;
  /// Scalar offset of each line's first scalar; empty while every line's
  /// scalar offset equals its byte offset.
  std::vector<uint32_t> m_scalarStarts;
  int64_t m_scalarCount = 0;
};

/// One cut page and where it stopped.
struct Page {
  Excerpt excerpt;
  TextReadProgress progress;
};

/// Cuts the page of `text` that starts at (`startLine`, `startColumn`), or at
/// `startScalarOffset` when it is not negative (a cursor's), and holds up to
/// `requestedLines` lines and at most `maxChars` scalars. Throws
/// `invalidRange` for a start outside the text and `invalidCursor` for an
/// offset past its end.
Page makeExcerpt(const SourceText& text, int64_t startLine, int64_t startColumn, int64_t startScalarOffset,
                 int64_t requestedLines, int64_t maxChars);

/// "2026-12-15T07:12:05.123Z": UTC, milliseconds truncated.
std::string formatContextTimestamp(platform::Date date);

/// One page of a context read.
struct ReadSnapshot {
  Source source;
  std::string canonicalPath;
  int64_t bytesRead = 0;
  platform::Date modifiedAt;
  std::shared_ptr<const metadata::ParsedMarkdownDocument> parsed;
  Excerpt excerpt;
  TextReadProgress progress;
  std::optional<std::string> nextTextCursor;
  std::string canonicalRootPath;
  std::shared_ptr<const SourceText> sourceText;
  int64_t textStartScalarOffset = 0;
  int64_t cursorLines = 40;
  int64_t cursorStartLine = 1;
  int64_t cursorStartColumn = 0;
  /// SHA-256 fed with the bytes before the page start (a checkpoint for the
  /// prefix digests of shortened pages).
  std::shared_ptr<const platform::Sha256Hasher> pageStartHasher;

  /// The same page cut again from the bytes already read, with at most
  /// `maxChars` scalars: what a read of the unchanged file at that budget
  /// gives, without opening it again or telling the observers.
  ReadSnapshot withMaxChars(int64_t maxChars) const;

  /// The page cut to its first `scalarCount` scalars, with its own progress
  /// and next cursor. Throws `invalidResult` for a count outside the page.
  ReadSnapshot limitingExcerpt(int64_t scalarCount) const;
};

enum class ReadFailure { missing, unreadable, inputLimit, sourceChanged, outsideWorkspace, unsupportedFile };

/// A read, or the file failure that stands in for it.
using ReadOutcome = std::variant<ReadSnapshot, ReadFailure>;

/// Reads pages of workspace Markdown files through the confined opener,
/// parses their metadata (reusing the parse cache when a record provably
/// matches the bytes), pins revision and identity, continues from text
/// cursors and mints the next ones. One engine serves one read (or one batch
/// with `coalesceReads` and a total budget).
class ReadEngine {
 public:
  /// One file read and parsed.
  struct ParsedFile {
    std::shared_ptr<const ConfinedReader::OpenedFile> file;
    std::string data;
    /// Lowercase hex SHA-256 of `data`.
    std::string digest;
    /// The SHA-256 state after each whole MiB of `data` (the first after
    /// 1 MiB): a prefix digest starts from the last one before its end.
    std::vector<std::shared_ptr<const platform::Sha256Hasher>> checkpoints;
    std::shared_ptr<const metadata::ParsedMarkdownDocument> parsed;
  };

  /// A file read and parsed ahead of its turn, on any thread, that has not
  /// yet touched the engine: no counter, observer or cache record changed.
  struct PrefetchedFile {
    std::string relativePath;
    std::string canonicalPath;
    int64_t size = 0;
    /// Lowercase hex SHA-256 of the bytes (neither the bytes nor the parse
    /// are kept: the caller looks at the parse while the file is read).
    std::string digest;
    /// The cache record of a fresh parse; absent when the cache served it
    /// or there was no parse.
    std::unique_ptr<metadata::ParseCache::Record> freshRecord;
    /// The parse was put off (`AheadParse::later`): the file is to be read
    /// ahead again.
    bool deferred = false;
  };

  ReadEngine(std::shared_ptr<ConfinedReader> paths, metadata::ParseCache cache);

  const ConfinedReader& paths() const { return *m_paths; }
  const metadata::ParseCache& cache() const { return m_cache; }
  /// Adds the records of a cache file as read (`loadRecords`) beneath the
  /// engine's document: a parse is looked up in the document first, then
  /// there. The records stay where they were read instead of being copied
  /// into the document.
  void useStoredRecords(metadata::ParseCache::Loaded stored);
  /// `useStoredRecords` of what `load` reads, but only once parsing afresh
  /// costs more than reading the cache file would (of `fileBytes`; decoding
  /// a byte of it is several times cheaper than parsing a byte of Markdown):
  /// a scan parses the few documents that may name its anchor, and a large
  /// cache is then not worth decoding. `load` is called at most once.
  void useStoredRecordsWhenWorthIt(std::function<std::optional<metadata::ParseCache::Loaded>()> load,
                                   int64_t fileBytes);
  /// Whether the records of the cache file have been read (or there is no
  /// file to read): until then the cache must not be saved, or the records
  /// of others would be lost.
  bool storedRecordsRead() const { return !m_load; }
  /// The bytes that may still be parsed afresh before the cache file is
  /// worth reading; 0 once it is read.
  int64_t freshParseAllowance() const;
  /// Reads the records of the cache file, unless they are already read.
  void readStoredRecords();
  /// Writes the stored records (in their order, unless the document holds a
  /// newer one under the same key) and then the document's to the cache
  /// file at `path`, as `ParseCache::save` does.
  void saveCache(const std::string& path) const;
  int64_t parseCount() const { return m_parseCount; }
  int64_t totalBytesRead() const { return m_totalBytesRead; }
  bool totalReadLimitExceeded() const { return m_totalReadLimitExceeded; }
  /// The size of the source the last `read` refused as larger than its
  /// `max_input_bytes`; absent when it refused none for its size.
  std::optional<int64_t> refusedSourceSize() const { return m_refusedSourceSize; }

  /// Reuse a file already read by this engine instead of reading it again.
  bool coalesceReads = false;
  /// Byte budget over all fresh reads; absent means none.
  std::optional<int64_t> totalReadLimit;
  /// Parse every file read, also for a page that would need no parse (a
  /// batch reports frontmatter fields of its own and must read each file once).
  bool parseEveryRead = false;
  /// Observers (optional): after each fresh parse, with the relative path;
  /// after each fresh read, with the relative path and the bytes read; after
  /// each page, with the request's path and the UTF-8 bytes of its text.
  std::function<void(const std::string&)> didParse;
  std::function<void(const std::string&, int64_t)> didReadParsedFile;
  std::function<void(const std::string&, int64_t)> didDeliverExcerpt;

  /// Reads the page `request` asks for. Throws `ConfinedReadError`,
  /// `ValidationError`, and `sourceChanged` for a text cursor
  /// whose source no longer matches.
  ReadSnapshot read(const Request& request);

  /// `read`, with the file failures returned as values.
  ReadOutcome readRecoverably(const Request& request);

  /// Opens, reads (at most `maxInputBytes`) and parses one file; not parsed
  /// (`parsed` null) when `worthParsing` is given and says no for the bytes.
  ParsedFile readParsedFile(const std::string& relativePath, int64_t maxInputBytes, bool includeRemoteLinks,
                            const std::function<void(std::size_t)>& didRead = {},
                            const std::function<bool(std::string_view bytes)>& worthParsing = {});

  /// Whether `prefetch` may stand in for `readParsedFile`: reads are neither
  /// coalesced nor under a total budget, and the opener tells no observer,
  /// so a read ahead changes nothing until it is adopted.
  bool canPrefetch() const;

  /// What a read ahead lets its caller see of the parse: the frontmatter and
  /// the typed links, valid only during the call.
  using Inspector = std::function<void(const metadata::FrontmatterMap& frontmatter,
                                       const std::vector<metadata::MarkdownOutboundLink>& links)>;

  /// `readParsedFile` with remote links, up to `maxInputBytes`, without any
  /// effect on the engine; `inspect` is shown the parse. Safe to call from
  /// several threads at once while nothing else uses the engine. Absent on
  /// any failure (`inspect` throwing included): the caller reads the file the
  /// ordinary way when its turn comes, to learn why.
  /// What a read ahead does after reading: `parse` the bytes (or take the
  /// cache's parse of them) and show the parse to `inspect`; nothing more,
  /// when the parse cannot matter to the caller (`none`: the read counts,
  /// with its digest); or nothing yet (`later`: the caller reads the file
  /// ahead again once it has read the cache file).
  enum class AheadParse { parse, none, later };
  /// Decides, from the bytes read, what a read ahead does with them.
  using Relevance = std::function<AheadParse(std::string_view bytes)>;
  std::optional<PrefetchedFile> prefetch(const std::string& relativePath, int64_t maxInputBytes,
                                         const Relevance& relevant, const Inspector& inspect) const;

  /// Counts `file` as read now, as `readParsedFile` would have: the bytes
  /// read, `didRead` with their number, the read and parse observers, the
  /// parse count and the cache record of a fresh parse.
  void adopt(const PrefetchedFile& file, const std::function<void(std::size_t)>& didRead);

  /// Re-verifies every coalesced file; throws the first failure.
  void verifyFreshReads() const;

 private:
  /// `readParsedFile`, parsing only when `parse`: a page that lists no
  /// relations and reports no frontmatter field needs no parse, so a large
  /// file is not parsed only to be quoted.
  ParsedFile readFile(const std::string& relativePath, int64_t maxInputBytes, bool includeRemoteLinks,
                      const std::function<void(std::size_t)>& didRead, bool parse,
                      const std::function<bool(std::string_view bytes)>& worthParsing = {});
  std::shared_ptr<const metadata::ParsedMarkdownDocument> parse(const ConfinedReader::OpenedFile& file,
                                                                const std::string& bytes, const std::string& digest,
                                                                bool includeRemoteLinks);
  /// The cache record that provably holds the parse of `file` with `digest`.
  const metadata::ParseCache::Record* cachedParse(const ConfinedReader::OpenedFile& file,
                                                  const std::string& digest) const;
  /// A fresh parse of `bytes`, as the cache record to store. Changes nothing.
  metadata::ParseCache::Record freshParse(const ConfinedReader::OpenedFile& file, const std::string& bytes,
                                          const std::string& digest, bool includeRemoteLinks) const;
  /// Counts a fresh parse of `relativePath` and stores its cache record.
  void remember(const std::string& relativePath, const std::string& canonicalPath, metadata::ParseCache::Record record);

  std::shared_ptr<ConfinedReader> m_paths;
  metadata::MarkdownMetadataParser m_parser;
  metadata::ParseCache m_cache;
  std::optional<metadata::ParseCache::Loaded> m_stored;
  std::function<std::optional<metadata::ParseCache::Loaded>()> m_load;
  int64_t m_loadWorthBytes = 0;
  int64_t m_freshParseBytes = 0;
  int64_t m_parseCount = 0;
  std::map<std::string, ParsedFile> m_freshReads;
  int64_t m_totalBytesRead = 0;
  bool m_totalReadLimitExceeded = false;
  std::optional<int64_t> m_refusedSourceSize;
};

}  // namespace nimbrook::context
