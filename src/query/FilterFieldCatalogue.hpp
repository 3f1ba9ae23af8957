// SPDX-License-Identifier: MIT
#pragma once

#include "state/FilterFieldType.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrook::metadata {
struct MetadataIndexQuerySnapshot;
}

namespace nimbrook::query {

/// The display group of a field. Raw values equal the case names; the
/// declaration order is the order groups are enumerated and displayed.
enum class FilterFieldGroup { time, tags, people, frontmatter, file };

/// Every group, in declaration order.
inline constexpr std::array<FilterFieldGroup, 5> kAllFilterFieldGroups{
    FilterFieldGroup::time, FilterFieldGroup::tags, FilterFieldGroup::people, FilterFieldGroup::frontmatter,
    FilterFieldGroup::file};

/// "time", "tags", "people", "frontmatter" or "file".
std::string_view rawValue(FilterFieldGroup group);

/// The group whose raw value is exactly `rawValue`, or nothing.
std::optional<FilterFieldGroup> filterFieldGroupFromRaw(std::string_view rawValue);

/// One distinct value of a field with the number of times it was seen. The
/// catalogue builder sets `display` equal to `value` and leaves `tone` empty.
struct FilterVocabularyItem {
  std::string value;
  std::string display;
  int64_t count = 0;
  std::optional<std::string> tone;

  friend bool operator==(const FilterVocabularyItem&, const FilterVocabularyItem&) = default;
};

/// One filterable field of a workspace.
struct FilterFieldDef {
  /// The frontmatter key exactly as written (case and spaces kept), or a
  /// built-in id: "updated", "created", "path", "linked-from", "tags", "mention".
  std::string id;
  /// The built-ins carry their id, a frontmatter field its key.
  std::string label;
  /// Always empty for fields made by the builder.
  std::optional<std::string> description;
  state::FilterFieldType type = state::FilterFieldType::text;
  FilterFieldGroup group = FilterFieldGroup::frontmatter;
  /// Every distinct non-blank value seen: highest count first, equal counts
  /// in the current locale's case-insensitive order. Not capped.
  std::vector<FilterVocabularyItem> vocabulary;
  /// The builder fixed the type (the built-in fields).
  bool isSystemField = false;
  /// The key's frontmatter values fall into kinds no single type covers.
  bool mixedTypeWarning = false;

  friend bool operator==(const FilterFieldDef&, const FilterFieldDef&) = default;
};

/// The filterable fields of one workspace: the built-in fields taken from file
/// metadata plus one field per frontmatter key, with inferred types. A pure
/// function of the snapshot; recomputed by each caller, never stored.
struct FilterFieldCatalogue {
  /// In catalogue order: group, then the fixed id priority (updated, created,
  /// tags, tag, mention, owner, author, status, path, linked-from), then label
  /// and id case-insensitively in the current locale.
  std::vector<FilterFieldDef> fields;

  /// Whether the fields carry their `vocabulary`. Types are inferred the same
  /// way either way; sorting the vocabularies (one path per document, one
  /// entry per distinct value) is a large part of building a catalogue, and
  /// a caller that only resolves fields and their types can skip it.
  enum class Vocabularies { built, skipped };

  /// The ordered fields of `snapshot`. `locale` is accepted for symmetry with
  /// the other builders; no part of the result depends on it (text order uses
  /// the process's current locale). With `Vocabularies::skipped` every
  /// `vocabulary` is empty and nothing else changes. Never fails.
  static std::vector<FilterFieldDef> buildFields(const metadata::MetadataIndexQuerySnapshot& snapshot,
                                                 std::string_view locale = {},
                                                 Vocabularies vocabularies = Vocabularies::built);

  /// `FilterFieldCatalogue{buildFields(snapshot, {}, vocabularies)}`.
  static FilterFieldCatalogue build(const metadata::MetadataIndexQuerySnapshot& snapshot,
                                    Vocabularies vocabularies = Vocabularies::built);

  /// The first field whose id equals `id` exactly (no trimming, letter case
  /// significant, canonical equivalence), or nullptr.
  const FilterFieldDef* field(std::string_view id) const;

  /// The ids of every field, in catalogue order.
  std::vector<std::string> ids() const;
};

}  // namespace nimbrook::query
