// SPDX-License-Identifier: MIT
#pragma once

#include "query/FileRef.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrook::metadata {
struct MetadataIndexQuerySnapshot;
}

namespace nimbrook::query {

struct FilterFieldCatalogue;

/// Ordering query results by any frontmatter field of the workspace. (The
/// saved-view sort on updated, name or path is `WhereGrammar::parseSort`
/// and `SmartViewEvaluator::sortFiles`.)
namespace Sorting {

/// A parsed frontmatter sort.
struct FrontmatterSort {
  /// The field id exactly as requested (a catalogue field id).
  std::string field;
  /// desc; false for asc or no direction.
  bool descending = false;

  friend bool operator==(const FrontmatterSort&, const FrontmatterSort&) = default;
};

/// Reads "field[:asc|desc]". Nothing when the field is "updated", "name" or
/// "path" (the caller then uses `WhereGrammar::parseSort`). Throws
/// `state::CommandError`: usage for a malformed text or direction, notFound
/// for a field the catalogue does not have (checked before the direction).
std::optional<FrontmatterSort> parseFrontmatterSort(std::string_view text, const FilterFieldCatalogue& catalogue);

/// `parseFrontmatterSort`, asking `catalogue` for the catalogue only when the
/// text names a frontmatter field: a caller that builds it on demand builds
/// none for a built-in sort.
std::optional<FrontmatterSort> parseFrontmatterSort(std::string_view text,
                                                    const std::function<const FilterFieldCatalogue&()>& catalogue);

/// `files` stably re-ordered by each file's frontmatter value under
/// `sort.field`, typed by the field's catalogue type (text when the catalogue
/// lacks it): numbers numerically, dates on one time line, other types by the
/// case- and diacritic-folded first text form. Files without a key come last
/// in both directions; ties and keyless files go by ascending path. A NaN key
/// counts as no key. Never fails.
std::vector<FileRef> apply(std::vector<FileRef> files, const FrontmatterSort& sort,
                           const metadata::MetadataIndexQuerySnapshot& snapshot, const FilterFieldCatalogue& catalogue);

}  // namespace Sorting

}  // namespace nimbrook::query
