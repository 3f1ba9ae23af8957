// SPDX-License-Identifier: MIT
#pragma once

#include "search/Passages.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nimbrook::metadata {
struct MetadataIndexEntry;
}
namespace nimbrook::platform {
struct FileStatus;
}

namespace nimbrook::search {

/// The per-workspace cache of segmented files ("NBSEARCH", version 5): for
/// each workspace-relative path the SHA-256 of the file's bytes when it was
/// cached, its metadata entry as JSON and its passages as a passage blob
/// ("PSG4": headings, passages and per-term postings). The file format is strict: any
/// fault anywhere makes the reader ignore the whole file, and any record
/// that cannot be written makes the writer write nothing. Every length is checked against what remains
/// before anything is allocated for it.
struct Cache {
  struct Record {
    /// 64 lowercase hex digits.
    std::string digest;
    std::optional<std::string> entryPayload;
    /// The passage blob, a view into `storage`.
    std::optional<std::string_view> passagePayload;
    /// Owns the bytes `passagePayload` and `loadedBytes` point into: the
    /// blob or record bytes made for this record, or the whole file it was
    /// loaded from.
    std::shared_ptr<const void> storage;
    /// The record's bytes exactly as they stand in a cache file (checksum
    /// included): as loaded from one, or as made by `sealed`, so the record is
    /// written without being encoded and hashed again; empty otherwise.
    std::string_view loadedBytes;

    /// A record of `digest`, the JSON of `entry` (when given) and the blob of
    /// the passages (absent when they cannot be encoded).
    static Record make(std::string digest, const metadata::MetadataIndexEntry* entry,
                       const std::vector<Passages::Passage>& passages);
    static Record make(std::string digest, const metadata::MetadataIndexEntry* entry,
                       const Passages::Segmentation& segmentation);

    /// `make`, with the record's bytes as they will stand in a cache file
    /// under `path` made now (on the caller's thread, so the record is
    /// written later without being encoded and hashed again), and the blob
    /// written straight into them: held once. As `make` when the record
    /// cannot be written.
    static Record sealed(std::string_view path, std::string digest, const metadata::MetadataIndexEntry* entry,
                         const Passages::Segmentation& segmentation);

    /// Takes `blob` as the passage blob (none when absent).
    void setPassagePayload(std::optional<std::string> blob);
  };

  /// 3 since passages keep the closing line of an HTML block (the passages
  /// of files of layout 2 may lack it, so those files are made again); 4
  /// since passage blobs hold each heading's text once ("PSG4") and a setext
  /// heading ends with its underline; 5 since the entries' links are resolved
  /// from their targets as written (not with smart punctuation): entries
  /// cached before hold other links.
  static constexpr int64_t kSchemaVersion = 5;
  static constexpr std::string_view kMagic = "NBSEARCH";
  static constexpr std::string_view kMetadataParserVersion = "053-v1";
  /// A large workspace's cache passes 128 MiB (about 10 KiB a file): with a
  /// lower bound it would never be written and every search would parse the
  /// whole workspace again. Every length is still checked against the bytes
  /// that remain, so a forged one allocates nothing.
  static constexpr std::size_t kMaxFileBytes = std::size_t{1} << 30;
  static constexpr std::size_t kMaxRecords = 1000000;
  static constexpr std::size_t kMaxPathBytes = 16384;
  static constexpr std::size_t kMaxEntryBytes = 1048576;
  /// A passage blob is bounded by the file alone: blobs grow with the
  /// Markdown they index (each heading's text held once), and one over a
  /// fixed 8 MiB, which a Markdown file of some tens of MiB reaches, would
  /// never be cached, so every search would segment that file again.
  static constexpr std::size_t kMaxBlobBytes = kMaxFileBytes;

  int64_t schemaVersion = kSchemaVersion;
  std::string workspaceDigest;
  std::string metadataParserVersion{kMetadataParserVersion};
  std::string tokenizerVersion;
  std::string segmenterVersion;
  std::unordered_map<std::string, Record> records;

  /// A cache for `workspaceRoot` with the current identifiers and `records`.
  Cache(std::string_view workspaceRoot, std::unordered_map<std::string, Record> records);

  /// "<base>/cli-search-cache/<hex SHA-256 of the standardized root>.bin".
  static std::string cacheURL(std::string_view workspaceRoot, std::string_view base);

  /// The hex SHA-256 of the standardized form of `workspaceRoot`.
  static std::string workspaceDigestOf(std::string_view workspaceRoot);

  /// The record of exactly `relativePath` when this cache is the current
  /// version for `workspaceRoot` and the record's digest is `digest`.
  const Record* record(const std::string& relativePath, std::string_view digest, std::string_view workspaceRoot) const;

  /// Whether this cache is the current version for `workspaceRoot`: what
  /// `record` checks on every call, which hashes the root each time. A
  /// caller looking up many paths checks once and then asks `recordOf`.
  bool isCurrentFor(std::string_view workspaceRoot) const;
  /// The record of exactly `relativePath` when its digest is `digest`,
  /// without the version check of `record`.
  const Record* recordOf(const std::string& relativePath, std::string_view digest) const;
  /// The record of exactly `relativePath`, whatever its digest.
  const Record* recordAt(const std::string& relativePath) const;

  /// Reads the cache file at `path`: a regular file, not a symbolic link,
  /// 12 bytes to 1 GiB, that decodes completely; mapped, not copied. Nothing
  /// on any fault. `loadedFrom`, when given, receives the status of the
  /// descriptor the bytes were mapped from.
  static std::optional<Cache> load(const std::string& path, std::string_view workspaceRoot,
                                   platform::FileStatus* loadedFrom = nullptr);

  /// Decodes a whole cache file, `data`, which `owner` keeps alive; nothing
  /// on any fault.
  static std::optional<Cache> decode(std::shared_ptr<const void> owner, std::string_view data,
                                     std::string_view workspaceRoot);
  static std::optional<Cache> decode(std::shared_ptr<const std::string> data, std::string_view workspaceRoot);

  /// The file's bytes: records with a blob only, in path order; nothing when
  /// any record cannot be written or the file would pass 1 GiB.
  std::optional<std::string> encode() const;

  /// Writes the file atomically (folder made 0700, file 0600). Never
  /// reports a failure: the previous file then stays as it was. Skips the
  /// write when the file would be the bytes `previous` was loaded from.
  static void save(const Cache& cache, const std::string& path, const Cache* previous = nullptr);

  /// The lowercase hex SHA-256 of a record's bytes before its checksum, or
  /// nothing when the record is out of bounds.
  static std::optional<std::string> recordChecksum(std::string_view path, std::string_view digest,
                                                   const std::optional<std::string>& entryPayload,
                                                   std::string_view passagePayload);

  /// Whether `text` is 64 lowercase hex digits.
  static bool isSHA256(std::string_view text);

  /// What the passage blob keeps of a file: each passage without its text
  /// and tokens (its token count kept), the headings and heading paths they
  /// stand under (each heading's text once), and, for each distinct token
  /// value in byte order, the passages holding it with how often. Ranking
  /// needs no more, and a query reads only the postings of its own terms.
  struct PassageIndex {
    struct Posting {
      uint32_t passage = 0;
      uint32_t frequency = 0;
      friend bool operator==(const Posting&, const Posting&) = default;
    };
    struct Term {
      std::string value;
      std::vector<Posting> postings;
      friend bool operator==(const Term&, const Term&) = default;
    };
    Passages::Headings headings;
    /// In document order.
    std::vector<Passages::PassageShape> passages;
    /// Strictly ascending by bytes; postings ascending by passage.
    std::vector<Term> terms;

    /// The index of a segmentation (terms no passage uses are left out).
    static PassageIndex of(const Passages::Segmentation& segmentation);
    friend bool operator==(const PassageIndex&, const PassageIndex&) = default;
  };

  /// The passage blob of `passages`, or nothing beyond its limits (a passage
  /// of more than 256 tokens, an empty token value, a negative or too large
  /// offset).
  static std::optional<std::string> encodePassages(const std::vector<Passages::Passage>& passages);
  static std::optional<std::string> encodePassages(const Passages::Segmentation& segmentation);
  static std::optional<std::string> encodeIndex(const PassageIndex& index);

  /// The whole index of `blob` checked against `source` (the file's current
  /// bytes): every passage, term and posting; nothing on the first fault.
  static std::optional<PassageIndex> decodeIndex(std::string_view blob, std::string_view source);

  /// A blob opened for one query against the file's current bytes. Opening
  /// reads and checks the passages; `frequencies` then reads the postings of
  /// the given terms only, stopping after the last of them.
  class PassageBlobReader {
   public:
    /// The distinct, non-empty terms of one query in byte order, sorted once
    /// for all the blobs they are matched against. Views into the list it is
    /// made from, which must outlive it.
    class Terms {
     public:
      explicit Terms(const std::vector<std::string>& terms);
      std::size_t size() const { return m_sorted.size(); }

     private:
      friend class PassageBlobReader;
      std::vector<std::string_view> m_sorted;
      /// The position in the given list of each sorted term.
      std::vector<std::size_t> m_column;
    };

    static std::optional<PassageBlobReader> open(std::string_view blob, std::string_view source);
    /// `open` for a source of `sourceSize` bytes that are not at hand: every
    /// check but those of the bytes themselves. The caller checks that each
    /// of `bounds()` lies on a character boundary and that the source is
    /// UTF-8, or that the source is the one a checked blob was opened on
    /// (same digest), and then says so with `sourceChecked`.
    static std::optional<PassageBlobReader> openSized(std::string_view blob, uint64_t sourceSize);
    /// The passages' start and end offsets below the source's size, in
    /// ascending order.
    std::vector<int64_t> bounds() const;
    void sourceChecked() { m_sourceChecked = true; }

    std::size_t passageCount() const { return m_passages.size(); }
    uint32_t tokenCount(std::size_t passage) const { return m_passages[passage].tokenCount; }
    int64_t startOffset(std::size_t passage) const { return m_passages[passage].startOffset; }
    const Passages::PassageShape& shape(std::size_t passage) const { return m_passages[passage]; }
    /// The texts of the heading path `path` (of a passage's shape).
    std::vector<std::string> headingTexts(uint32_t path) const;
    /// The file's headings and heading paths.
    Passages::Headings headings() const;

    /// For each passage, `terms.size()` counts (passage after passage) of the
    /// distinct `terms` (non-empty); false on any fault in what was read,
    /// including a passage holding a term whose text is not valid UTF-8.
    bool frequencies(const std::vector<std::string>& terms, std::vector<uint32_t>& counts) const;
    /// The same for terms sorted beforehand; the counts' columns follow the
    /// list `terms` was made from.
    bool frequencies(const Terms& terms, std::vector<uint32_t>& counts) const;

   private:
    friend struct Cache;
    /// The headings' texts, checked, as views into the blob.
    std::vector<std::string_view> m_headings;
    std::vector<Passages::Headings::Path> m_paths;
    std::vector<Passages::PassageShape> m_passages;
    std::string_view m_source;
    uint64_t m_sourceSize = 0;
    /// The source is UTF-8 and every passage bound a character boundary.
    bool m_sourceChecked = false;
    std::string_view m_terms;
    uint64_t m_termCount = 0;
  };

 private:
  Cache() = default;
  /// The file's bytes in order: the header, then each record's bytes (which
  /// `owned` holds or the records' storage); nothing as `encode`.
  struct Pieces {
    std::string header;
    std::vector<std::string> owned;
    std::vector<std::string_view> pieces;
    std::size_t size = 0;
  };
  std::optional<Pieces> encodePieces() const;

  /// Owns the bytes this cache was loaded from, when it was.
  std::shared_ptr<const void> m_loaded;
  std::string_view m_loadedBytes;
};

}  // namespace nimbrook::search
