// SPDX-License-Identifier: MIT
#pragma once

#include "metadata/MarkdownOutboundLink.hpp"
#include "metadata/MetadataIndexEntry.hpp"
#include "platform/Dates.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nimbrook::metadata {

/// The parse cache of one workspace, "cli-cache/<workspace key>.json" in the
/// data folder: the parsed metadata of each file with the size and
/// modification time it was parsed at. Compact JSON, read whole and written
/// whole and atomically; shared by the live snapshot (records with
/// `contextOnly` false) and the context reader (records with `contextOnly`
/// true, which the snapshot never reuses). Every failure around the file is
/// silent: an unreadable cache is no cache, an unwritable one is not written.
struct AgentCLISnapshotCache {
  /// One file's cached metadata; the JSON keys are the field names.
  struct Record {
    MetadataIndexEntry entry;
    /// Typed links; empty in records written by a plain snapshot.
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

    friend bool operator==(const Record&, const Record&) = default;
  };

  /// The version of the parser that wrote the records.
  std::string parserVersion = "053-v1";
  /// Absolute standardized workspace root; informative, never compared on reading.
  std::string workspaceRoot;
  /// Records keyed by the absolute path of their file.
  std::unordered_map<std::string, Record> records;

  friend bool operator==(const AgentCLISnapshotCache&, const AgentCLISnapshotCache&) = default;

  /// The cache file of the workspace at `workspaceRoot` under the data folder
  /// `base`: `base`/cli-cache/<workspace key of the standardized root>.json.
  static std::string cacheURL(std::string_view workspaceRoot, std::string_view base);

  /// Reads the cache file at `path` the one way every reader must: the whole
  /// file, decoded strictly (every required key with its JSON type; a null
  /// optional counts as absent), and accepted only with the parser version
  /// "053-v1". Nothing on any failure (missing, unreadable, malformed,
  /// truncated, another version).
  static std::optional<AgentCLISnapshotCache> load(const std::string& path);

  /// Writes `cache` to `path` as compact JSON, streamed into a temporary file
  /// in the same folder (created 0700 when missing) that then replaces
  /// `path` (0600 when new). Any failure (a record that cannot be encoded,
  /// an unwritable folder, a folder in the file's place) leaves the previous
  /// file as it was and is not reported.
  static void save(const AgentCLISnapshotCache& cache, const std::string& path);

  /// The document's compact JSON text (what `save` writes), or nothing when a
  /// value cannot be encoded.
  std::optional<std::string> encoded() const;

  /// Lowercase hex SHA-256 of `bytes`.
  static std::string sha256(std::string_view bytes);
};

}  // namespace nimbrook::metadata
