// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrook::metadata {
struct MetadataIndexQuerySnapshot;
}

namespace nimbrook::query {

/// Which fields a workspace offers for filtering, with their document counts
/// and most frequent values, and per field which kinds of values its documents
/// really hold. All records encode every key, named as the fields.
namespace FieldsReport {

/// One frequent value of a field.
struct TopValue {
  std::string value;
  int64_t count = 0;

  friend bool operator==(const TopValue&, const TopValue&) = default;
};

/// One field of the report.
struct FieldCatalogueEntry {
  std::string id;
  /// "date", "tag", "list", "number", "boolean", "path", "link" or "text".
  std::string type;
  /// Documents carrying the field.
  int64_t docCount = 0;
  /// At most 10, most frequent first.
  std::vector<TopValue> topValues;
  /// The catalogue field's mixed-type warning.
  bool typeAmbiguous = false;

  friend bool operator==(const FieldCatalogueEntry&, const FieldCatalogueEntry&) = default;
};

/// The documents of one value kind in a field explanation.
struct TypeBucket {
  /// One document with a value of this kind.
  struct Example {
    /// Workspace-relative path.
    std::string path;
    /// The value's text forms joined by ", ".
    std::string value;

    friend bool operator==(const Example&, const Example&) = default;
  };

  /// "number", "boolean", "list", "date" or "text".
  std::string type;
  int64_t docCount = 0;
  /// At most 5; empty for the first (largest) bucket.
  std::vector<Example> examples;

  friend bool operator==(const TypeBucket&, const TypeBucket&) = default;
};

/// Which kinds of values one field's documents hold.
struct FieldExplanation {
  std::string field;
  std::string resolvedType;
  bool typeAmbiguous = false;
  /// Largest first.
  std::vector<TypeBucket> buckets;

  friend bool operator==(const FieldExplanation&, const FieldExplanation&) = default;
};

/// Every catalogue field plus, when any document has inline hashtags, the
/// "inline-hashtags" entry last. Never fails.
std::vector<FieldCatalogueEntry> build(const metadata::MetadataIndexQuerySnapshot& snapshot);

/// The value kinds of one field. Throws `state::CommandError` (notFound) for
/// a field the catalogue does not have.
FieldExplanation explain(std::string_view field, const metadata::MetadataIndexQuerySnapshot& snapshot);

}  // namespace FieldsReport

}  // namespace nimbrook::query
