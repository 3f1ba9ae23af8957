// SPDX-License-Identifier: MIT
#pragma once

#include "query/FilterValuePickerOption.hpp"

#include <string_view>
#include <vector>

namespace nimbrook::metadata {
struct MetadataIndexQuerySnapshot;
}

namespace nimbrook::query {

struct FilterFieldDef;

/// The distinct values the documents of a snapshot carry in one field, each
/// as a ready-made rule operand with its label and document count.
namespace FilterValuePickerProvider {

/// The options of `field` over `snapshot`, most frequent first; equal counts
/// by display label in the current locale's case-insensitive order (ties by
/// code point). A value counts once per document. Values whose key texts
/// (`legacyString`, else the label) differ only in surrounding white space,
/// case or accents make one option, whose operand and label come from the
/// first document in snapshot order. Per field id:
/// - "tag", "tags": the text forms of the frontmatter keys "tags" and "tag"
///   and the document's tag set (blank texts included), as tag values;
/// - "mention": the mention set (system metadata);
/// - "path": the workspace-relative path (system metadata);
/// - any other id: the frontmatter value under that key. Blank texts and list
///   items are skipped; on a date field a text that reads as a date becomes a
///   date option labelled yyyy-MM-dd, on a number field a finite number text a
///   number option; numbers, booleans and dates keep their kinds.
/// `locale` is accepted for symmetry with the catalogue; folding uses no
/// locale-specific rules. Never fails.
std::vector<FilterValuePickerOption> options(const FilterFieldDef& field,
                                             const metadata::MetadataIndexQuerySnapshot& snapshot,
                                             std::string_view locale = {});

}  // namespace FilterValuePickerProvider

}  // namespace nimbrook::query
