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

/// The per-workspace cache of segmented files ("NBSEARCH", version 7).
///
/// A directory lists, in path order, each file's SHA-256 when it was cached,
/// its identity, size and times then (when they were old enough to prove it
/// unchanged later), its passage and token counts, and where its piece lies
/// with the piece's checksum. A base index holds, for every distinct token
/// value of the files it was built from, the passages holding it with how
/// often, across all those files: a query reads the postings of its own
/// terms and nothing else. Each file has a piece with its passages' places,
/// its headings and its metadata entry; a file segmented since the base was
/// built carries its own postings in its piece, until the base is built
/// again from all files.
///
/// The file is read, never mapped: a program that truncates or rewrites it
/// in place while it is read costs a cache, never the process. The
/// directory, the base's head and its table of terms lie together at the
/// end of the file and are read and checked whole when it is loaded; the
/// postings lists and the pieces are read from the same descriptor when
/// asked for, and each must prove that it belongs to what was loaded: a
/// piece carries the checksum the directory names for it, and each list's
/// checksum is seeded with the base's random identity and the list's place
/// in the table. A part that fails its check is damage: the part is not
/// used, never a wrong answer. Every length is checked against what remains
/// before anything is allocated for it.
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
    /// Where the file's piece lies in the cache file it was loaded from.
    uint64_t pieceAt = 0;
    /// The piece's size, its checksum included.
    uint64_t pieceSize = 0;
    /// The piece's checksum (its last eight bytes) as the directory names it.
    uint64_t pieceChecksum = 0;
  };

  /// A file's record made (or changed) by a run, to be written: the file as
  /// the directory will list it (its path is the key it is handed over
  /// under), its digest and piece held by `storage`. `baseNumber` is its
  /// number in the base index of the cache it was loaded from, for a loaded
  /// file whose stamp or entry changed.
  struct Record : File {
    /// The piece, its checksum included; empty for a loaded file's record
    /// that keeps the piece it has there (read, and checked, when written).
    std::string_view piece;
    /// Holds the digest and the piece (or what the loaded file's views
    /// point into).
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
    /// (JSON, or none) instead of its own when `entry` is given: its piece
    /// is then read and made again, and nothing comes when the piece is
    /// damaged. Without `entry` the record keeps the loaded piece, and is
    /// only to be written with `cache` as the loaded cache.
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
  /// together by term and records carry their files' stamps; 7 since the
  /// file is read rather than mapped, the parts read when asked for are
  /// tied to the directory and base read at load, and the directory lies at
  /// the end of the file, written once every part it names is.
  static constexpr int64_t kSchemaVersion = 7;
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

  /// Loads the cache file at `path`: a regular file, not a symbolic link,
  /// of at most 1 GiB, whose header, directory, base head and table of
  /// terms are read (not the rest), decode and are intact, and whose stamp
  /// did not change while they were read. The descriptor stays open, shared
  /// by the copies of the cache, for the lists and pieces read later.
  /// Nothing on any fault. `loadedFrom`, when given, receives the status of
  /// the descriptor read.
  static std::optional<Cache> load(const std::string& path, std::string_view workspaceRoot,
                                   platform::FileStatus* loadedFrom = nullptr);

  /// Decodes the cache file `data` as `load` does; `everything` also reads
  /// and checks every postings list and piece (a file that passes holds no
  /// damage at all).
  static std::optional<Cache> decode(std::shared_ptr<const std::string> data, std::string_view workspaceRoot,
                                     bool everything = true);

  /// The files, in ascending byte order of their paths.
  const std::vector<File>& files() const { return m_files; }
  /// The file of exactly `relativePath`, or none.
  const File* file(std::string_view relativePath) const;
  /// The position of `file` (one of `files()`).
  std::size_t indexOf(const File& file) const { return static_cast<std::size_t>(&file - m_files.data()); }

  /// Reads the pieces of one cache asked for mostly in file order (as a
  /// reader going through the files in path order, or a writer copying
  /// them, asks for them) a stretch of the file at a time, instead of one
  /// read for each. One per thread; it must not outlive the cache.
  class PieceWindow {
   public:
    explicit PieceWindow(const Cache& cache, std::size_t windowBytes = std::size_t{64} << 10)
        : m_cache(cache), m_windowBytes(windowBytes) {}

   private:
    friend struct Cache;
    friend struct CacheWriter;
    /// The bytes where the piece of `file` (one of the cache's) lies, when
    /// they end with the checksum the directory names (whether they are
    /// intact is for the caller to check), and what keeps them alive;
    /// false (and the cache marked damaged) otherwise.
    bool piece(const File& file, std::shared_ptr<const void>& owner, std::string_view& bytes);

    const Cache& m_cache;
    std::size_t m_windowBytes;
    uint64_t m_at = 0;
    /// The window's memory, read into again once no reader holds it.
    std::shared_ptr<char[]> m_buffer;
    std::size_t m_capacity = 0;
    std::shared_ptr<const void> m_owner;
    std::string_view m_bytes;
  };

  /// A file's metadata entry as its piece holds it.
  struct Entry {
    /// The JSON; none when the file has none.
    std::optional<std::string_view> json;
    /// Keeps the bytes of `json` alive.
    std::shared_ptr<const void> owner;
  };

  /// The file's metadata entry. Nothing when its piece is damaged. Read
  /// through `window` when given.
  std::optional<Entry> entry(const File& file, PieceWindow* window = nullptr) const;

  /// Whether a part read from this cache since it was loaded (by any of
  /// its copies) failed its check: the file no longer holds what was
  /// loaded, or never held it whole.
  bool damaged() const;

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
    /// The positions, ascending, of the files outside the base whose pieces
    /// are damaged: nothing is found in them here.
    std::vector<uint32_t> damaged;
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
  /// index and the pieces of the files outside it. Nothing when a list read
  /// is damaged (the base may hold any file's postings); a damaged piece
  /// is listed in `Hits::damaged`.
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
    /// Keeps the piece's bytes alive when they were read for the reader.
    std::shared_ptr<const void> m_owner;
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

  /// The piece of `file` read and opened for a source of `sourceSize`
  /// bytes; nothing when it is damaged (it cannot be read whole, fails its
  /// checksum, does not carry the one the directory names, or disagrees
  /// with the directory).
  std::optional<PassageBlobReader> passages(const File& file, uint64_t sourceSize) const;

  /// The file for `workspaceRoot` holding the files of `loaded` that
  /// `keep` admits and `records` (which replace loaded files of their
  /// paths), handed to `out` piece after piece: a base built again is
  /// written as it is made, never held whole. Every part taken from
  /// `loaded` is checked as it is read: a file whose piece is damaged is
  /// left out, and so are the files whose postings lay in a damaged base
  /// (the next run segments them again). False only when it cannot be
  /// written (more than the bounds allow, a path of more than 16384 bytes,
  /// or `out` failing); what was handed to `out` is then to be thrown away.
  static bool write(std::string_view workspaceRoot, const Cache* loaded, const std::function<bool(const File&)>& keep,
                    const Records& records, Compaction compaction,
                    const std::function<bool(std::string_view bytes)>& out);

  /// `write` into one text; nothing when it cannot be written.
  static std::optional<std::string> encode(std::string_view workspaceRoot, const Cache* loaded,
                                           const std::function<bool(const File&)>& keep, const Records& records,
                                           Compaction compaction = Compaction::automatic);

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
  struct Source;
  class ListCursor;
  friend struct CacheWriter;
  /// The whole index of an opened piece with postings, every term and
  /// posting checked; nothing on a fault.
  static std::optional<PassageIndex> indexOf(const PassageBlobReader& reader);
  /// Reads the cache of `source` (its header and tail) for `workspaceRoot`.
  static std::optional<Cache> read(std::shared_ptr<Source> source, std::string_view workspaceRoot, bool everything);
  /// The piece `bytes` of `file`, read by its owner `owner`, opened for a
  /// source of `sourceSize` bytes and checked against the directory;
  /// nothing (and the cache marked damaged) on a fault.
  std::optional<PassageBlobReader> opened(const File& file, std::shared_ptr<const void> owner, std::string_view bytes,
                                          uint64_t sourceSize) const;

  std::vector<File> m_files;
  /// The base index, parsed: shared so that a copied cache shares it.
  std::shared_ptr<const Base> m_base;
  /// The bytes of the directory, the base's head and its table of terms,
  /// which the files and the base point into.
  std::shared_ptr<const void> m_tail;
  /// What the lists and pieces are read from, and whether any was damaged.
  std::shared_ptr<const Source> m_source;
};

}  // namespace nimbrook::search
