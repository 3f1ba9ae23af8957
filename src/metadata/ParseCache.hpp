// SPDX-License-Identifier: MIT
#pragma once

#include "metadata/MarkdownOutboundLink.hpp"
#include "metadata/MetadataIndexEntry.hpp"
#include "metadata/PathIndex.hpp"
#include "platform/Dates.hpp"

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
/// modification time it was parsed at. Compact JSON, read whole and written
/// whole and atomically; shared by the live snapshot (records with
/// `contextOnly` false, keyed by path) and the context reader (records with
/// `contextOnly` true, keyed by `contextKey`, which the snapshot never
/// reuses but keeps for files it lists). Every failure around the file is
/// silent: an unreadable cache is no cache, an unwritable one is not written.
struct ParseCache {
  /// One file's cached metadata; the JSON keys are the field names.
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
    /// Lowercase hex SHA-256 of the bytes read; only the context reader fills it.
    std::optional<std::string> contentDigest;
    /// Only the context reader fills it.
    std::optional<bool> includesRemoteLinks;
    /// True on the context reader's records, false on the snapshot's.
    std::optional<bool> contextOnly;
    /// The file has no typed links. Only with it is an empty `typedLinks`
    /// known to be complete: a plain snapshot's record of a file with links
    /// leaves them out, and a reader of typed links parses such a file
    /// again. Read only by readers of typed links; written only when true
    /// ("noTypedLinks").
    bool noTypedLinks = false;
    /// The record's JSON text as read from the cache file, when the reader
    /// kept it (`loadRecords`); empty otherwise. While set, `save` writes this
    /// text unchanged instead of encoding the fields, which may then be
    /// incomplete (see `Decoding`). Valid while the `Loaded` it came from
    /// lives. Not compared by `==`.
    std::string_view storedJson;
    /// Only part of the record is set (see `Decoding`); `decodeStored` gives
    /// the whole record from `storedJson`. Not compared by `==`.
    bool partial = false;

    /// Field by field, `storedJson` and `partial` aside.
    friend bool operator==(const Record& a, const Record& b);
  };

  /// What `loadRecords` keeps of each record beyond what every reader needs.
  struct Decoding {
    /// The entry's `outboundLinks` (else left empty).
    bool outboundLinks = true;
    /// The record's `typedLinks` (else left empty and, in the layout `save`
    /// writes, not even parsed: a defect in them shows only to a reader
    /// that asks for them, which then discards the document).
    bool typedLinks = true;
    /// Whose records are decoded as asked above; the others (which this
    /// reader never uses, only writes back as they were) are checked exactly
    /// as its own records are, but of their fields only the scalars are kept
    /// and they are marked `partial`. With `none`, that holds for every
    /// record: a reader that uses only a few decodes them with `decodeStored`.
    enum class Owner { any, snapshot, context, none };
    Owner owner = Owner::any;
  };

  /// The records of a cache file as read for one snapshot: keys and stored
  /// texts are views into `storage`, so nothing is copied twice.
  struct Loaded {
    std::string workspaceRoot;
    /// See `ParseCache::linkTree`.
    std::string linkTree;
    /// In file order; a key may repeat (the later record counts, as in `load`).
    std::vector<std::pair<std::string_view, Record>> records;
    /// Where each key's record is in `records` (for a repeated key, the later one).
    PathIndex positions;
    /// Keeps the text that keys and `storedJson` point into.
    std::shared_ptr<const void> storage;
    /// The file is not laid out one record per line (an older writer's, or
    /// another program's): rewriting it makes the next reads fast.
    bool otherLayout = false;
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

  /// Reads the cache file at `path` the one way every reader must: the whole
  /// file, decoded strictly (every required key with its JSON type; a null
  /// optional counts as absent), and accepted only with the parser version
  /// "053-v1" and the records revision this program writes ("revision" 3:
  /// records of earlier writers read link targets differently or leave typed
  /// links out). Nothing on
  /// any failure (missing, unreadable, malformed, truncated, another version
  /// or revision).
  static std::optional<ParseCache> load(const std::string& path);

  /// The records of the cache file at `path`, accepted and rejected exactly
  /// like `load`, decoded on every core. When the file has the layout `save`
  /// writes (one record per line), each record keeps its `storedJson` and
  /// only the parts `decoding` asks for are kept; otherwise the whole
  /// document is decoded in full.
  static std::optional<Loaded> loadRecords(const std::string& path, Decoding decoding);

  /// Writes `cache` to `path` as compact JSON (one record per line), streamed into a temporary file
  /// in the same folder (created 0700 when missing) that then replaces
  /// `path` (0600 when new). Any failure (a record that cannot be encoded,
  /// an unwritable folder, a folder in the file's place) leaves the previous
  /// file as it was and is not reported.
  static void save(const ParseCache& cache, const std::string& path);

  /// The whole record that `record` (read `partial`) was read from, decoded
  /// from its `storedJson`; nothing only when that text no longer decodes,
  /// which a record checked when it was read never does. Any thread.
  static std::optional<Record> decodeStored(const Record& record);

  /// `save` of the records given, in the order given (keys distinct), with
  /// `linkTree` as the document's.
  static void save(std::string_view workspaceRoot,
                   const std::vector<std::pair<std::string_view, const Record*>>& records, const std::string& path,
                   std::string_view linkTree = {});

  /// The document's compact JSON text (what `save` writes), or nothing when a
  /// value cannot be encoded.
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
