// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrook::metadata {
struct MetadataIndexEntry;
}

namespace nimbrook::query {

struct FilterFieldCatalogue;

/// Value/count buckets of one field over a set of documents (`query --group-by`,
/// and the tag counts of the fields report).
namespace GroupBy {

/// The bucket of the documents that carry no value.
inline constexpr std::string_view kMissingValue = "(missing)";

/// The pseudo-field that groups by the documents' inline hashtags.
inline constexpr std::string_view kInlineHashtagsField = "inline-hashtags";

/// One value and its number of occurrences (for "(missing)": of documents).
struct Bucket {
  std::string value;
  int64_t count = 0;

  friend bool operator==(const Bucket&, const Bucket&) = default;
};

/// The group-by answer. JSON keys equal the field names, all always present.
struct Report {
  /// The field id as requested.
  std::string field;
  /// Documents given to the report.
  int64_t documentCount = 0;
  /// Sum of the counts of every bucket not named "(missing)", before the cut.
  int64_t valueCount = 0;
  /// As the caller stated.
  bool multiValue = false;
  /// In report order, possibly cut by the limit.
  std::vector<Bucket> buckets;
  /// The limit dropped buckets.
  bool truncated = false;

  friend bool operator==(const Report&, const Report&) = default;
};

/// The buckets of `entries` for `fieldID`: "inline-hashtags" counts tag sets;
/// any other id (built-in ids included) counts the text forms of the
/// frontmatter value under exactly that key, zero-length texts left out and
/// repeats counted. Highest count first, equal counts by code point order of
/// the NFC text; the "(missing)" bucket (documents without a value) last.
std::vector<Bucket> fold(const std::vector<metadata::MetadataIndexEntry>& entries, std::string_view fieldID);
std::vector<Bucket> fold(const std::vector<const metadata::MetadataIndexEntry*>& entries, std::string_view fieldID);

/// The report of `fold`, cut to `limit` buckets when the limit is 0 or more
/// and below the bucket count (then `truncated`). A negative limit cuts
/// nothing. Never fails.
Report report(const std::vector<metadata::MetadataIndexEntry>& entries, std::string_view fieldID, bool isMultiValue,
              std::optional<int64_t> limit);
Report report(const std::vector<const metadata::MetadataIndexEntry*>& entries, std::string_view fieldID,
              bool isMultiValue, std::optional<int64_t> limit);

/// Whether grouping by `field` counts every value of a document (list
/// fields and the inline hashtags). Throws `state::CommandError` (notFound)
/// "Unknown field '<field>' for --group-by. Known fields include: <near
/// names>." for a name `catalogue` lacks.
bool isMultiValue(const std::string& field, const FilterFieldCatalogue& catalogue);

}  // namespace GroupBy

}  // namespace nimbrook::query
