// SPDX-License-Identifier: MIT
#pragma once

#include "platform/FileStatus.hpp"
#include "search/Passages.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrook::metadata {
struct MetadataIndexEntry;
}

namespace nimbrook::search {

/// The per-workspace cache of segmented files ("NBSEARCH", version 6).
///
/// A directory lists, in path order, each file's SHA-256 when it was cached,
/// its identity, size and times then (when they were old enough to prove it
/// unchanged later), and its passage and token counts. A base index holds,
/// for every distinct token value of the files it was built from, the
/// passages holding it with how often, across all those files: a query
/// reads the postings of its own terms and nothing else. Each file has a
/// piece with its passages' places, its headings and its metadata entry; a
/// file segmented since the base was built carries its own postings in its
/// piece, until the base is built again from all files.
///
/// The directory and the base's table of terms are checked whole when the
/// file is loaded; each postings list and each piece carries its own
/// checksum, checked when it is read. Any fault found makes the whole cache
/// unusable, never a wrong answer. Every length is checked against what
/// remains before anything is allocated for it.
struct Cache {
  /// What the file system told about a file when its record was made from
  /// its bytes: while the same file shows the same stamp, its bytes are
  /// those the record was made from.
  using Stamp = platform::FileStamp;

  /// One file of a loaded cache, as the directory lists it.
  struct File {
    std::string_view path;
    /// 64 lowercase hex digits.
    std::string_view digest;
    std::optional<Stamp> stamp;
    /// Whether the piece holds a metadata entry.
    bool hasEntry = false;
    uint32_t passageCount = 0;
    uint64_t totalTokens = 0;
    /// The file's number in the base index, when its postings are there.
    std::optional<uint32_t> baseNumber;
    /// The file's piece, its checksum included.
    std::string_view piece;
  };

  /// A file's record made (or changed) by a run, to be written: the file as
  /// the directory will list it (its path is the key it is handed over
  /// under), its digest and piece held by `storage`. `baseNumber` is its
  /// number in the base index of the cache it was loaded from, for a loaded
  /// file whose stamp or entry changed.
  struct Record : File {
    std::shared_ptr<const void> storage;

    /// The record of a file segmented now: `digest`, the JSON of `entry`
    /// (when given and within its bound), the segmentation and `stamp`.
    /// Nothing when it cannot be written (a digest that is not 64 lowercase
    /// hex digits, a segmentation beyond the piece's limits).
    static std::optional<Record> make(std::string_view digest, const metadata::MetadataIndexEntry* entry,
                                      const Passages::Segmentation& segmentation,
                                      std::optional<Stamp> stamp = std::nullopt);
    static std::optional<Record> make(std::string_view digest, const metadata::MetadataIndexEntry* entry,
                                      const std::vector<Passages::Passage>& passages);
    /// The loaded `file` of `cache` with `stamp`, and with the entry `entry`
    /// (JSON, or none) instead of its own when `entry` is given. Nothing
    /// when its piece is damaged.
    static std::optional<Record> changed(const Cache& cache, const File& file, std::optional<Stamp> stamp,
                                         std::optional<std::optional<std::string_view>> entry = std::nullopt);

   private:
    /// Holds copies of `digestDigits` and `pieceBytes` as its digest and piece.
    void own(std::string_view digestDigits, std::string_view pieceBytes);
  };

  /// The records a run hands over to be written, by path.
  using Records = std::map<std::string, Record, std::less<>>;

  /// When the base index is built again from all files.
  enum class Compaction {
    /// When many files lie outside the base, or many files of the base are
    /// gone; without a loaded cache (a run that just segmented every file)
    /// only when the files are few, a larger one left for the next run.
    automatic,
    always,
    never,
  };

  /// 3 since passages keep the closing line of an HTML block (the passages
  /// of files of layout 2 may lack it, so those files are made again); 4
  /// since passage blobs hold each heading's text once and a setext heading
  /// ends with its underline; 5 since the entries' links are resolved from
  /// their targets as written (not with smart punctuation): entries cached
  /// before hold other links; 6 since the postings of all files are kept
  /// together by term and records carry their files' stamps.
  static constexpr int64_t kSchemaVersion = 6;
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
  /// A piece is bounded by the file alone: pieces grow with the Markdown
  /// they index (each heading's text held once), and one over a fixed
  /// 8 MiB, which a Markdown file of some tens of MiB reaches, would never
  /// be cached, so every search would segment that file again.
  static constexpr std::size_t kMaxPieceBytes = kMaxFileBytes;

  /// "<base>/cli-search-cache/<hex SHA-256 of the standardized root>.bin".
  static std::string cacheURL(std::string_view workspaceRoot, std::string_view base);

  /// The hex SHA-256 of the standardized form of `workspaceRoot`.
  static std::string workspaceDigestOf(std::string_view workspaceRoot);

  /// Whether `text` is 64 lowercase hex digits.
  static bool isSHA256(std::string_view text);

  /// Reads the cache file at `path`: a regular file, not a symbolic link,
  /// 12 bytes to 1 GiB, whose header, directory and table of terms decode
  /// and are intact (its postings lists and pieces are checked when read);
  /// mapped, not copied. Nothing on any fault. `loadedFrom`, when given,
  /// receives the status of the descriptor the bytes were mapped from.
  static std::optional<Cache> load(const std::string& path, std::string_view workspaceRoot,
                                   platform::FileStatus* loadedFrom = nullptr);

  /// Decodes a cache file, `data`, which `owner` keeps alive, as `load`
  /// does; `everything` also checks every postings list and piece.
  static std::optional<Cache> decode(std::shared_ptr<const void> owner, std::string_view data,
                                     std::string_view workspaceRoot, bool everything = false);
  static std::optional<Cache> decode(std::shared_ptr<const std::string> data, std::string_view workspaceRoot,
                                     bool everything = true);

  /// The files, in ascending byte order of their paths.
  const std::vector<File>& files() const { return m_files; }
  /// The file of exactly `relativePath`, or none.
  const File* file(std::string_view relativePath) const;
  /// The position of `file` (one of `files()`).
  std::size_t indexOf(const File& file) const { return static_cast<std::size_t>(&file - m_files.data()); }

  /// The file's metadata entry (JSON); none when it has none. Nothing when
  /// its piece is damaged.
  std::optional<std::optional<std::string_view>> entry(const File& file) const;

  /// Where the terms of one query occur, for every file.
  struct Hits {
    /// The number of terms asked for.
    std::size_t columns = 0;
    struct Passage {
      uint32_t index = 0;
      uint32_t tokenCount = 0;
    };
    /// For each file (by position), where its passages begin in `passages`;
    /// one more at the end.
    std::vector<uint32_t> begin;
    /// The passages holding at least one term, file after file, each file's
    /// in passage order.
    std::vector<Passage> passages;
    /// `columns` counts for each passage, in the order the terms were given.
    std::vector<uint32_t> counts;
  };

  /// The distinct, non-empty terms of one query in byte order, sorted once
  /// for all the tables they are looked up in. Views into the list it is
  /// made from, which must outlive it.
  class Terms {
   public:
    explicit Terms(const std::vector<std::string>& terms);
    /// The distinct, non-empty terms.
    std::size_t size() const { return m_sorted.size(); }
    /// The length of the list they were made from.
    std::size_t columns() const { return m_columns; }
    std::string_view sorted(std::size_t index) const { return m_sorted[index]; }
    /// The position in the given list of the `index`-th sorted term.
    std::size_t column(std::size_t index) const { return m_column[index]; }

   private:
    std::vector<std::string_view> m_sorted;
    std::vector<std::size_t> m_column;
    std::size_t m_columns = 0;
  };

  /// Where `terms` occur in every file: the postings lists of the base
  /// index and the pieces of the files outside it. Nothing when a list or
  /// piece read is damaged.
  std::optional<Hits> find(const Terms& terms) const;

  /// What a piece keeps of a file: each passage without its text and
  /// tokens (its token count kept), the headings and heading paths they
  /// stand under (each heading's text once), and, in the piece of a file
  /// outside the base index, each distinct token value in byte order with
  /// the passages holding it and how often.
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

  /// The piece of `passages` with their postings (and no entry), or nothing
  /// beyond its limits (a passage of more than 256 tokens, an empty token
  /// value, a negative or too large offset).
  static std::optional<std::string> encodePassages(const std::vector<Passages::Passage>& passages);
  static std::optional<std::string> encodePassages(const Passages::Segmentation& segmentation);
  static std::optional<std::string> encodeIndex(const PassageIndex& index);

  /// The whole index of a piece with postings checked against `source` (the
  /// file's bytes): every passage, term and posting; nothing on a fault.
  static std::optional<PassageIndex> decodeIndex(std::string_view piece, std::string_view source);

  /// A piece opened: its passages' token counts, places and headings, read
  /// and checked when first asked for, and its own postings, each term found
  /// by a binary search.
  class PassageBlobReader {
   public:
    /// One passage holding one of the terms asked for.
    struct Match {
      uint32_t passage = 0;
      /// The column of the term in the list the terms were made from.
      uint32_t column = 0;
      uint32_t frequency = 0;
    };

    /// The piece of a source of `sourceSize` bytes, its checksum checked;
    /// the token counts of a file of the base index are `tokenCounts` (one
    /// byte each, the count less one). Nothing on a fault.
    static std::optional<PassageBlobReader> open(std::string_view piece, uint64_t sourceSize,
                                                 std::string_view tokenCounts = {});

    std::size_t passageCount() const { return m_passageCount; }
    /// The tokens of all passages.
    uint64_t totalTokens() const { return m_totalTokens; }
    uint32_t tokenCount(std::size_t passage) const {
      return static_cast<uint32_t>(static_cast<unsigned char>(m_tokenCounts[passage])) + 1;
    }
    /// Whether the piece holds its own postings.
    bool hasPostings() const { return m_hasPostings; }
    /// The metadata entry the piece holds, if any.
    std::optional<std::string_view> entry() const { return m_entry; }

    /// The passages' places, read and checked on first use; false on a fault.
    bool readShapes() const;
    /// The headings and heading paths, read and checked on first use; false
    /// on a fault.
    bool readHeadings() const;
    /// After `readShapes`.
    const Passages::PassageShape& shape(std::size_t passage) const { return m_shapes[passage]; }
    /// The texts of the heading path `path` (of a passage's shape), after
    /// `readHeadings`.
    std::vector<std::string> headingTexts(uint32_t path) const;
    /// The file's headings and heading paths, after `readHeadings`.
    Passages::Headings headings() const;

    /// Each occurrence of one of `terms` in a passage, in passage order and,
    /// within a passage, in column order; false on any fault in what was
    /// read, or when the piece holds no postings.
    bool frequencies(const Terms& terms, std::vector<Match>& matches) const;
    /// For each passage, `terms.size()` counts (passage after passage), the
    /// columns in the order of `terms`.
    bool frequencies(const std::vector<std::string>& terms, std::vector<uint32_t>& counts) const;

    /// The number of terms of the piece's own postings.
    uint64_t termCount() const { return m_termCount; }
    /// The `index`-th term of the piece's own postings (in byte order) and
    /// its postings' bytes; false when it does not lie within the piece.
    bool term(uint64_t index, std::string_view& value, std::string_view& postings) const;
    /// The token counts, one byte each (the count less one).
    std::string_view tokenCountBytes() const { return m_tokenCounts; }
    /// The piece again, with its own postings only when `postings` (and it
    /// has them), and with `entry` as its entry; nothing beyond the bounds.
    std::optional<std::string> rewritten(bool postings, std::optional<std::string_view> entry) const;
    /// `rewritten` appended to `out`; false beyond the bounds.
    bool rewriteTo(bool postings, std::optional<std::string_view> entry, std::string& out) const;
    /// The size of `rewritten`.
    std::size_t rewrittenSize(bool postings, std::optional<std::string_view> entry) const;

   private:
    friend struct Cache;
    friend struct CacheWriter;
    uint64_t m_sourceSize = 0;
    std::size_t m_passageCount = 0;
    uint64_t m_headingCount = 0;
    uint64_t m_pathCount = 0;
    uint64_t m_totalTokens = 0;
    bool m_hasPostings = false;
    uint64_t m_termCount = 0;
    std::string_view m_tokenCounts;
    std::string_view m_shapeBytes;
    std::string_view m_headingBytes;
    std::string_view m_offsets;
    unsigned m_offsetWidth = 0;
    std::string_view m_terms;
    std::optional<std::string_view> m_entry;
    mutable bool m_shapesRead = false;
    mutable bool m_headingsRead = false;
    mutable std::vector<Passages::PassageShape> m_shapes;
    /// The headings' texts, checked, as views into the piece.
    mutable std::vector<std::string_view> m_headings;
    mutable std::vector<Passages::Headings::Path> m_paths;
  };

  /// The piece of `file` opened for a source of `sourceSize` bytes; nothing
  /// when it is damaged.
  std::optional<PassageBlobReader> passages(const File& file, uint64_t sourceSize) const;

  /// The file for `workspaceRoot` holding the files of `loaded` that
  /// `keep` admits and `records` (which replace loaded files of their
  /// paths), handed to `out` piece after piece: a base built again is
  /// written as it is made, never held whole. False when it cannot be
  /// written (more than the bounds allow, a path of more than 16384 bytes,
  /// a damaged part of `loaded` that must be read to write it, or `out`
  /// failing); what was handed to `out` is then to be thrown away.
  static bool write(std::string_view workspaceRoot, const Cache* loaded, const std::function<bool(const File&)>& keep,
                    const Records& records, Compaction compaction,
                    const std::function<bool(std::string_view bytes)>& out);

  /// `write` into one text; nothing when it cannot be written.
  static std::optional<std::string> encode(std::string_view workspaceRoot, const Cache* loaded,
                                           const std::function<bool(const File&)>& keep, const Records& records,
                                           Compaction compaction = Compaction::automatic);

  /// Lets go of the pages of the pieces read in (as `find` reads those of
  /// the files outside the base): they are read again from the file when
  /// touched, and meanwhile take no memory.
  void releasePieces() const;

  /// Whether writing this cache back unchanged would build its base index
  /// again (many files outside it, or many of its files gone).
  bool wantsRebuild() const;

  /// `write`, to `path` atomically (folder made 0700, file 0600). Never
  /// reports a failure: the previous file then stays as it was.
  static void save(const std::string& path, std::string_view workspaceRoot, const Cache* loaded,
                   const std::function<bool(const File&)>& keep, const Records& records,
                   Compaction compaction = Compaction::automatic);

 private:
  Cache() = default;
  struct Base;
  class ListCursor;
  friend struct CacheWriter;
  /// The whole index of an opened piece with postings, every term and
  /// posting checked; nothing on a fault.
  static std::optional<PassageIndex> indexOf(const PassageBlobReader& reader);

  std::vector<File> m_files;
  /// The base index, parsed: shared so that a copied cache shares it.
  std::shared_ptr<const Base> m_base;
  /// Owns the bytes this cache was loaded from.
  std::shared_ptr<const void> m_loaded;
  std::string_view m_loadedBytes;
};

}  // namespace nimbrook::search
