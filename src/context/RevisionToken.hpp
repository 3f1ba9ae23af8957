// SPDX-License-Identifier: MIT
#pragma once

#include "platform/FileStatus.hpp"

#include <string>

namespace nimbrook::context {

/// Enough to tell later whether a path still names the same unchanged file:
/// where it is, and the stamp of the file that was read.
struct RevisionToken {
  std::string relativePath;
  /// The path the file was reached by once links were resolved; empty for a
  /// reader that never follows a link (passage search).
  std::string canonicalPath;
  platform::FileStamp stamp;

  /// The token of the file at `relativePath` whose status is `status`.
  static RevisionToken of(std::string relativePath, const platform::FileStatus& status,
                          std::string canonicalPath = {}) {
    return RevisionToken{std::move(relativePath), std::move(canonicalPath), status.stamp()};
  }
  /// Whether `status` is that of the same file with the same stamp: what
  /// an edit, a replacement or a touch changes.
  bool matches(const platform::FileStatus& status) const { return status.stamp() == stamp; }
  /// The same path and stamp.
  friend bool operator==(const RevisionToken&, const RevisionToken&) = default;
};

}  // namespace nimbrook::context
