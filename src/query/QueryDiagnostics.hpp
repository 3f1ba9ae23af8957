// SPDX-License-Identifier: MIT
#pragma once

#include "state/FilterRule.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrook::metadata {
struct MetadataIndexEntry;
struct MetadataIndexQuerySnapshot;
}  // namespace nimbrook::metadata

namespace nimbrook::query {

struct FilterFieldCatalogue;

/// Explains an empty query result in one sentence.
namespace QueryDiagnostics {

/// A frontmatter key that holds a value, with its number of documents.
struct FieldCarrier {
  std::string field;
  int64_t count = 0;

  friend bool operator==(const FieldCarrier&, const FieldCarrier&) = default;
};

/// For the first equality rule (equals, includes, any-of, exactly) whose value
/// no document holds under its field: the key that does hold it ("Did you
/// mean ..."), or that the field lacks the value, or near field names for a
/// field that does not exist. Values compare case- and diacritic-folded.
/// Nothing when no rule explains the result. Never fails.
std::optional<std::string> emptyResultHint(const std::vector<state::FilterRule>& rules,
                                           const metadata::MetadataIndexQuerySnapshot& snapshot,
                                           const FilterFieldCatalogue& catalogue);

/// The frontmatter key (other than `excludingField`) whose values fold to the
/// folded `value` in the most documents; keys with a plain (non-list) value
/// win over list-valued keys whatever the counts; ties by code point order.
std::optional<FieldCarrier> fieldCarrying(std::string_view value, std::string_view excludingField,
                                          const metadata::MetadataIndexQuerySnapshot& snapshot);

/// The texts a document holds for `field`: for "tag"/"tags" its tag set then
/// the text forms of its "tags" and "tag" keys; otherwise the text forms of
/// the frontmatter key equal to `field`.
std::vector<std::string> frontmatterStrings(const metadata::MetadataIndexEntry& entry, std::string_view field);

}  // namespace QueryDiagnostics

}  // namespace nimbrook::query
