// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace nimbrook::records {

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

}  // namespace nimbrook::records
