// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Dates.hpp"

#include <optional>
#include <string>
#include <vector>

namespace nimbrook::query {

/// One file of a view result. Compared field by field.
struct FileRef {
  /// The entry's path as the snapshot stores it (absolute), or the
  /// standardized absolute path of an extra (non-Markdown) file.
  std::string path;
  /// The last component without its last extension ("plan.final.md" gives "plan.final").
  std::string basename;
  /// The folder that holds `path`.
  std::string parentPath;
  /// The entry's tag set, ascending by code point.
  std::vector<std::string> tags;
  /// The first text form of the frontmatter key "owner", when it has one.
  std::optional<std::string> reviewer;
  /// The trimmed user handle is not empty and is one of the entry's mentions (exact).
  bool mentionsUser = false;
  platform::Date modifiedAt = platform::kDistantPast;

  friend bool operator==(const FileRef&, const FileRef&) = default;
};

}  // namespace nimbrook::query
