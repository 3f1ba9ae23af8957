// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrook::query {
class FilterFieldCatalogue;
}

namespace nimbrook::output {

/// What each result row carries.
struct RowProjection {
  /// When present, a row's frontmatter keeps only these keys (in this order,
  /// repeats kept as given); absent keeps every key.
  std::optional<std::vector<std::string>> frontmatterKeys;
  /// Fill the row's `title`.
  bool includesTitle = true;
  /// Fill the row's `updatedAt`.
  bool includesUpdated = true;
  /// Fill the row's `nimbrookLink`.
  bool includesLink = true;

  friend bool operator==(const RowProjection&, const RowProjection&) = default;
};

/// Reads a `--fields` value against the workspace's field catalogue: pieces
/// split on ",", trimmed of horizontal white space, empty ones dropped;
/// "title", "updated" and "link" switch those parts on; every other piece
/// must be a catalogue field id (exact) and joins the field list. No text or
/// the empty text gives no projection; a text without field ids gives a
/// projection without a field list.
/// Throws `state::AgentCLIError` (not found) "Unknown field '<piece>' in
/// --fields. Known fields include: <up to five near names>."
std::optional<RowProjection> parseProjectionFields(const std::optional<std::string>& text,
                                                   const query::FilterFieldCatalogue& catalogue);

}  // namespace nimbrook::output
