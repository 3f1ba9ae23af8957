// SPDX-License-Identifier: MIT
#pragma once

#include "metadata/FrontmatterValue.hpp"
#include "platform/Dates.hpp"
#include "platform/Json.hpp"
#include "platform/Result.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace nimbrook::metadata {

/// One Markdown document's metadata. Builders use `platform::kDistantPast` where
/// the file system gives no date.
struct MetadataIndexEntry {
  /// Absolute standardized path of the file (never workspace-relative).
  std::string path;
  /// Frontmatter keys as written, with typed values.
  FrontmatterMap frontmatter;
  /// Inline hashtags of the body, without "#", case as written.
  std::set<std::string> tags;
  /// Inline @-mentions of the body, without "@", case as written.
  std::set<std::string> mentions;
  /// Paths (same form as `path`) of the existing workspace files the
  /// document's links resolve to; sorted ascending, no duplicates.
  std::vector<std::string> outboundLinks;
  platform::Date createdAt = platform::kDistantPast;
  platform::Date modifiedAt = platform::kDistantPast;
  /// Size in bytes; the builders of this system leave it absent.
  std::optional<int64_t> fileSize;
  /// Lowercase hex SHA-256 of the file's bytes (64 characters).
  std::string contentHash;

  /// Field by field; sets as sets, the frontmatter as a map, dates exactly.
  friend bool operator==(const MetadataIndexEntry& a, const MetadataIndexEntry& b);

  /// The JSON object with the keys "path", "frontmatter", "tags", "mentions",
  /// "outboundLinks", "createdAt", "modifiedAt", "fileSize" (only when
  /// present) and "contentHash"; dates as seconds since 2001-01-01.
  platform::JsonValue toJson() const;

  /// Appends the compact JSON form to `out`. Returns false (and leaves `out`
  /// unspecified) when a value cannot be written (a non-finite date).
  bool appendJson(std::string& out) const;

  /// Reads the JSON form: every key but "fileSize" is required with its JSON
  /// type (a missing or wrong one makes the record unreadable); a null or
  /// missing "fileSize" is absent; tag and mention duplicates collapse;
  /// unknown keys are ignored.
  static platform::Result<MetadataIndexEntry> fromJson(const platform::JsonValue& json);
};

}  // namespace nimbrook::metadata
