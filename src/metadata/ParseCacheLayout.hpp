// SPDX-License-Identifier: MIT
#pragma once

// The byte layout of the parse cache file: its sections, and each record's
// encoding and decoding. Internal to the metadata folder (`ParseCache` reads
// and writes whole files through it).

#include "metadata/ParseCache.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrook::metadata::cachelayout {

/// A cache of more bytes than this is never written nor read: its offsets
/// are 32 bits, and no workspace we serve comes near it.
inline constexpr std::size_t kMaxFileBytes = std::size_t{1} << 30;

/// What the keys of the context reader's records start with.
inline constexpr std::string_view kContextKeyPrefix = "context:";

/// Where a cache file's sections lie, from its fixed header alone; nothing
/// when the header is not one of this layout or names a file of another
/// size. The bytes before `linksAt` are every reader's; the links only some
/// readers'.
struct Extent {
  uint64_t linksAt = 0;
  uint64_t fileBytes = 0;
};
/// The bytes a reader reads first to learn the `Extent`.
inline constexpr std::size_t kFixedHeaderBytes = 56;
std::optional<Extent> readExtent(std::string_view fixedHeader, uint64_t fileBytes);

/// The sections of a cache file as read: views into its bytes, which must
/// outlive them.
struct Sections {
  std::string parserVersion;
  std::string root;
  /// `rootPrefix(root)`.
  std::string prefix;
  std::string linkTree;
  /// The order the snapshot's records are in (see `ParseCache::StoredFile::snapshotOrder`).
  std::string order;
  uint32_t count = 0;
  std::size_t fileBytes = 0;
  /// One key per record.
  std::string_view keys;
  /// Per record and one past the last: where its bytes start in `core` and
  /// in `links` (checked to rise from 0 to each section's end), with the
  /// checksums of both parts.
  std::string_view index;
  /// Each record's bytes but its links, one after another.
  std::string_view core;
  /// Each record's links, one after another: set by whoever reads them (a
  /// reader that needs none leaves them unread), before any `linksOf`.
  std::string_view links;
  /// Where the links lie in the file, and how many bytes they take.
  uint64_t linksAt = 0;
  uint64_t linksSize = 0;

  std::string_view coreOf(uint32_t record) const;
  std::string_view linksOf(uint32_t record) const;
  /// The checksum record `record`'s bytes but its links must have.
  uint64_t coreChecksumOf(uint32_t record) const;
  /// The checksum record `record`'s links must have.
  uint64_t linksChecksumOf(uint32_t record) const;
};

/// The checksum of one part of a record, as the index holds it.
uint64_t partChecksum(std::string_view bytes);

/// What a path below `root` starts with: the root and a "/" (the root alone
/// when it already ends in one).
std::string rootPrefix(std::string_view root);

/// The sections of `head`, the bytes of a cache file before its links, or
/// nothing when they are not a cache file of this layout (another
/// program's, an earlier version's, truncated, inconsistent, or damaged
/// anywhere in its header, keys or index, which one checksum covers).
/// Records are not looked at, nor are the links (`links` is left empty).
std::optional<Sections> readSections(std::string_view head, uint64_t fileBytes);

/// A key as stored: a form (see ParseCacheLayout.cpp) and a text.
struct StoredKey {
  unsigned form = 0;
  std::string_view text;

  bool isContextKey() const;
  bool isBelowRoot() const;
};

/// Every record's key, in record order; nothing when a key is malformed.
std::optional<std::vector<StoredKey>> readKeys(const Sections& sections);

/// `key` in full, appended to `out`.
void appendKey(const Sections& sections, const StoredKey& key, std::string& out);

/// Whether `key` in full is `text`.
bool keyIs(const Sections& sections, const StoredKey& key, std::string_view text);

/// Record `index`'s sizes, dates and marks; false when they are malformed.
bool readFacts(const Sections& sections, uint32_t index, ParseCache::StoredFile::Facts& facts);

/// How much of the links section a reader reads (and checks): nothing, the
/// outbound links, or the typed links after them as well.
enum class LinkReading { none, outbound, typed };

/// What `decodeRecord` keeps: with `keep` false only the scalars (sizes,
/// dates, flags, the digest), every part read still checked.
struct RecordReading {
  bool keep = true;
  bool outboundLinks = true;
  bool typedLinks = true;
  LinkReading links = LinkReading::typed;
};

/// Decodes record `index` (whose key is `key`) into `record`; false on any
/// defect in what is read.
bool decodeRecord(const Sections& sections, uint32_t index, const StoredKey& key, const RecordReading& reading,
                  ParseCache::Record& record);

/// Decodes record `index`'s entry alone into `entry`, its outbound links
/// only with `outboundLinks`; false on any defect in what is read.
bool decodeEntry(const Sections& sections, uint32_t index, const StoredKey& key, bool outboundLinks,
                 MetadataIndexEntry& entry);

/// Decodes record `index`'s typed links into `links`; false on any defect in its links.
bool decodeTypedLinks(const Sections& sections, uint32_t index, std::vector<MarkdownOutboundLink>& links);

/// Appends the record's bytes but its links, as stored under `key` in a file
/// whose root prefix is `prefix`; false when a date or number is not finite.
bool encodeCore(const ParseCache::Record& record, std::string_view key, std::string_view prefix, std::string& out);

/// Appends the record's links.
void encodeLinks(const ParseCache::Record& record, std::string_view prefix, std::string& out);

/// One record of a file being written: its key and the sizes and
/// checksums of its parts.
struct RecordSpan {
  std::string_view key;
  std::size_t coreSize = 0;
  std::size_t linksSize = 0;
  uint64_t coreChecksum = 0;
  uint64_t linksChecksum = 0;
};

/// Everything of the file before the records' bytes (header, keys, index);
/// nothing when the file would pass `kMaxFileBytes`.
std::optional<std::string> encodeHead(std::string_view parserVersion, std::string_view root, std::string_view linkTree,
                                      std::string_view order, const std::vector<RecordSpan>& records);

}  // namespace nimbrook::metadata::cachelayout
