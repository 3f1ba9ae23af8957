// SPDX-License-Identifier: MIT
#pragma once

#include "metadata/MarkdownOutboundLink.hpp"
#include "metadata/MetadataIndexEntry.hpp"
#include "metadata/PathIndex.hpp"
#include "platform/Dates.hpp"
#include "platform/FileStatus.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace nimbrook::metadata {

/// The parse cache of one workspace, "cli-cache/<workspace key>.json" in the
/// data folder: the parsed metadata of each file with the size and
/// modification time it was parsed at. A private binary layout (see
/// ParseCacheLayout.cpp), read through a mapping, and written whole and
/// atomically; shared by the live snapshot (records with `contextOnly`
/// false, keyed by path) and the context reader (records with `contextOnly`
/// true, keyed by `contextKey`, which the snapshot never reuses but keeps
/// for files it lists). Every failure around the file is silent: an
/// unreadable cache is no cache, an unwritable one is not written, and a
/// file of any other layout (the JSON documents of earlier versions
/// included) counts as absent and is replaced by the next write.
struct ParseCache {
  /// A cache file open for reading (see below).
  class StoredFile;
  /// Where a record read from a cache file lies in it.
  struct StoredPlace {
    const StoredFile* file = nullptr;
    uint32_t index = 0;

    explicit operator bool() const { return file != nullptr; }
  };

  /// One file's cached metadata.
  struct Record {
    MetadataIndexEntry entry;
    /// Typed links. A snapshot's record keeps them all, resolved in the tree
    /// the document's `linkTree` names, so that they can be resolved again
    /// in another tree without reading the file.
    std::vector<MarkdownOutboundLink> typedLinks;
    /// Size in bytes when parsed (0 when the file system gave none).
    int64_t fileSize = 0;
    /// Modification time when parsed.
    platform::Date modifiedAt = platform::kDistantPast;
    /// The stamp of the file the record was made from, when that file held
    /// still while it was read: the record stands for the file while the
    /// file shows the same stamp, and for nothing without one.
    std::optional<platform::FileStamp> stamp;
    /// Lowercase hex SHA-256 of the bytes read; only the context reader fills it.
    std::optional<std::string> contentDigest;
    /// Only the context reader fills it.
    std::optional<bool> includesRemoteLinks;
    /// True on the context reader's records, false on the snapshot's.
    std::optional<bool> contextOnly;
    /// The file has no typed links. Only with it is an empty `typedLinks`
    /// known to be complete (a record read without its links has none).
    bool noTypedLinks = false;
    /// Where the record was read from, when it was read from a cache file
    /// (`loadRecords`, `StoredFile::decode`). While set, `save` copies the record's bytes from
    /// there unchanged (unless it saves them under another key or root)
    /// instead of encoding the fields, which may then be incomplete (see
    /// `Decoding`): whoever changes a field clears it. Valid while the
    /// `Loaded` it came from lives. Not compared by `==`.
    StoredPlace stored;
    /// Only part of the record is set (see `Decoding`); `decodeStored` gives
    /// the whole record from `stored`. Not compared by `==`.
    bool partial = false;

    /// Field by field, `stored` and `partial` aside.
    friend bool operator==(const Record& a, const Record& b);
  };

  /// A cache file open for reading record by record: its header, keys and
  /// index are read and checked when it is opened (damage there: no cache),
  /// each record only where it is asked for (a reader that needs a few
  /// records, or only some parts of each, pays for those), its links only
  /// when a reader first asks for links. Read into memory, never mapped:
  /// what another program does to the file afterwards changes nothing read.
  /// Never changed once open: any number of threads may read it at once.
  /// A record whose bytes do not match their checksum, or that does not
  /// decode, is no record: its reader parses the file again.
  class StoredFile {
   public:
    /// What a snapshot compares before it reuses a record.
    struct Facts {
      std::optional<platform::FileStamp> stamp;
      std::optional<bool> contextOnly;
      bool noTypedLinks = false;
      /// The entry's path is its key (without the context reader's prefix).
      bool pathIsKey = false;
    };

    /// The cache file at `path`, or nothing when it is missing, not a
    /// regular file of at most 1 GiB, of another layout or parser version,
    /// or its header or keys are malformed.
    static std::shared_ptr<const StoredFile> open(const std::string& path);

    StoredFile(const StoredFile&) = delete;
    StoredFile& operator=(const StoredFile&) = delete;
    ~StoredFile();

    const std::string& workspaceRoot() const;
    const std::string& linkTree() const;
    /// The order its writer kept the snapshot's records in (they come
    /// before the context reader's), named as
    /// `platform::localizedCaseInsensitiveOrderName` names it; empty when
    /// the writer kept none.
    const std::string& snapshotOrder() const;
    /// The number of records, repeated keys counted each time.
    uint32_t size() const;
    /// The size of the file in bytes.
    std::size_t fileBytes() const;
    /// The record under `key` (of a repeated key, the later one), or nothing.
    std::optional<uint32_t> find(std::string_view key) const;
    /// Whether some key is a `contextKey`.
    bool hasContextKeys() const;
    /// The number of distinct keys that are not `contextKey`s.
    std::size_t snapshotKeyCount() const;
    /// Whether record `index`'s key is `key`.
    bool hasKey(uint32_t index, std::string_view key) const;
    /// Record `index`'s key in full, appended to `out`.
    void appendKey(uint32_t index, std::string& out) const;
    /// Reads the links of every record now (for a reader that will need
    /// them, so that the read is not left to the first of its threads to
    /// ask while the others wait); cheap once done.
    void readLinks() const;
    /// Whether record `index`'s bytes but its links, its links, or both
    /// match their checksums (found out once, by the first to ask).
    bool coreIntact(uint32_t index) const;
    bool linksIntact(uint32_t index) const;
    bool intact(uint32_t index) const;
    /// Record `index`'s stamp and marks, or nothing when damaged or malformed.
    std::optional<Facts> facts(uint32_t index) const;
    /// Decodes record `index`'s entry into `entry` (which must be empty),
    /// its outbound links only when `outboundLinks`; false when damaged or
    /// malformed (as for the others below).
    bool decodeEntry(uint32_t index, bool outboundLinks, MetadataIndexEntry& entry) const;
    /// Decodes record `index`'s typed links into `links` (which must be
    /// empty).
    bool decodeTypedLinks(uint32_t index, std::vector<MarkdownOutboundLink>& links) const;
    /// The whole record `index`, its `stored` place set.
    std::optional<Record> decode(uint32_t index) const;

    /// What the file holds, as its reader laid it out (opaque here).
    struct Contents;
    const Contents& contents() const { return *m_contents; }

   private:
    explicit StoredFile(std::unique_ptr<const Contents> contents);

    std::unique_ptr<const Contents> m_contents;
  };

  /// One record for `save`: a record, or the bytes of one as read from a
  /// cache file (copied as they stand when they can be).
  struct SavedRecord {
    std::string_view key;
    const Record* record = nullptr;
    StoredPlace stored;
  };

  /// What `loadRecords` keeps of each record beyond what every reader needs.
  /// Links are stored apart from the rest: a reader that asks for neither
  /// kind never reads them (nor checks them: a defect in them shows only to
  /// a reader that asks for them, which then discards the document).
  struct Decoding {
    /// The entry's `outboundLinks` (else left empty).
    bool outboundLinks = true;
    /// The record's `typedLinks` (else left empty).
    bool typedLinks = true;
    /// Whose records are decoded as asked above; the others (which this
    /// reader never uses, only writes back as they were) are checked exactly
    /// as its own records are, but of their fields only the scalars are kept
    /// and they are marked `partial`. With `none`, that holds for every
    /// record: a reader that uses only a few decodes them with `decodeStored`.
    enum class Owner { any, snapshot, context, none };
    Owner owner = Owner::any;
  };

  /// The records of a cache file as read for one snapshot: keys are views
  /// into `storage`, which also keeps the file every record's `stored`
  /// points into.
  struct Loaded {
    std::string workspaceRoot;
    /// See `ParseCache::linkTree`.
    std::string linkTree;
    /// In file order; a key may repeat (the later record counts, as in `load`).
    std::vector<std::pair<std::string_view, Record>> records;
    /// Where each key's record is in `records` (for a repeated key, the later one).
    PathIndex positions;
    /// Keeps the keys and the file the records were read from.
    std::shared_ptr<const void> storage;
  };

  /// The version of the parser that wrote the records.
  std::string parserVersion = "053-v1";
  /// Absolute standardized workspace root; informative, never compared on reading.
  std::string workspaceRoot;
  /// What the links of the snapshot's records were resolved against: the
  /// fingerprint of the workspace tree (every file, folder and link the walk
  /// saw) when all of them were resolved in the same one, else empty (not
  /// written). Where a link leads depends on which files exist, not on the
  /// file that holds it alone: a reader in another tree resolves the kept
  /// typed links again instead of parsing the files.
  std::string linkTree;
  /// Records keyed by the absolute path of their file.
  std::unordered_map<std::string, Record> records;

  friend bool operator==(const ParseCache&, const ParseCache&) = default;

  /// The cache file of the workspace at `workspaceRoot` under the data folder
  /// `base`: `base`/cli-cache/<workspace key of the standardized root>.json.
  static std::string cacheURL(std::string_view workspaceRoot, std::string_view base);

  /// Reads the cache file at `path` the one way every reader must: decoded
  /// strictly (every length and offset within the file, every text UTF-8,
  /// every number finite, every record consumed exactly, every part matching
  /// its checksum), and accepted only with the parser version "053-v1" and
  /// the layout this program writes. Nothing when the file is missing,
  /// unreadable, not a regular file, over 1 GiB, of another version or
  /// layout, truncated, changed while read, or damaged in its header, keys
  /// or index; a record that is damaged or malformed is left out (its file
  /// is parsed again), the others are read.
  static std::optional<ParseCache> load(const std::string& path);

  /// The records of the cache file at `path`, accepted, rejected and left
  /// out like `load`'s (links aside, see `Decoding`), decoded on every
  /// core. Each record keeps its `stored` place and only the parts
  /// `decoding` asks for.
  static std::optional<Loaded> loadRecords(const std::string& path, Decoding decoding);

  /// Writes `cache` to `path`, streamed into a temporary file in the same
  /// folder (created 0700 when missing) that then replaces `path` (0600 when
  /// new; a replaced file keeps its mode). Any failure (a record that cannot
  /// be encoded, an unwritable folder, a folder in the file's place) leaves
  /// the previous file as it was and is not reported. A record to be copied
  /// from a cache file (see `Record::stored`) whose bytes there are damaged
  /// is left out.
  static void save(const ParseCache& cache, const std::string& path);

  /// The whole record that `record` (read `partial`, or without its links)
  /// was read from, decoded from its `stored` place, which it keeps; nothing
  /// when the record has none or its bytes are damaged or do not decode
  /// (links a reader did not ask for are checked only here). Any thread.
  static std::optional<Record> decodeStored(const Record& record);

  /// `save` of the records given, in the order given (keys distinct), with
  /// `linkTree` as the document's.
  static void save(std::string_view workspaceRoot,
                   const std::vector<std::pair<std::string_view, const Record*>>& records, const std::string& path,
                   std::string_view linkTree = {});
  /// With `order`, the snapshot's records are in the order it names (see
  /// `StoredFile::snapshotOrder`).
  static void save(std::string_view workspaceRoot, const std::vector<SavedRecord>& records, const std::string& path,
                   std::string_view linkTree = {}, std::string_view order = {});

  /// The bytes `save` writes for this document, or nothing when a value
  /// cannot be encoded (a date or number that is not finite, a file too
  /// large for the layout).
  std::optional<std::string> encoded() const;

  /// Lowercase hex SHA-256 of `bytes`.
  static std::string sha256(std::string_view bytes);

  /// The key of the context reader's record of the file at `canonicalPath`.
  /// The snapshot and the context reader parse a file differently, so each
  /// keeps a record of its own; under keys apart, neither replaces the
  /// other's, and an agent that alternates queries and context reads finds
  /// both warm. Such a key is not an absolute path, so it never names a
  /// listed file.
  static std::string contextKey(std::string_view canonicalPath);
  /// Whether `key` is a `contextKey`.
  static bool isContextKey(std::string_view key);
};

}  // namespace nimbrook::metadata
