// SPDX-License-Identifier: MIT
#pragma once

#include "platform/FileStatus.hpp"

#include <cstdint>
#include <string>

namespace nimbrook::context {

/// Enough to tell later whether a path still names the same unchanged file:
/// where it is, and the identity, size and times of the file that was read.
struct RevisionToken {
  std::string relativePath;
  /// The path the file was reached by once links were resolved; empty for a
  /// reader that never follows a link (passage search).
  std::string canonicalPath;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  /// Content modification time, nanoseconds since the Unix epoch.
  int64_t modified = 0;
  /// Status change time (ctime), nanoseconds since the Unix epoch.
  int64_t changed = 0;

  /// The token of the file at `relativePath` whose status is `status`.
  static RevisionToken of(std::string relativePath, const platform::FileStatus& status,
                          std::string canonicalPath = {}) {
    return RevisionToken{std::move(relativePath),
                         std::move(canonicalPath),
                         status.device,
                         status.inode,
                         status.size,
                         status.modificationTimeNanoseconds,
                         status.changeTimeNanoseconds};
  }
  /// Whether `status` is that of the same file with the same size and
  /// modification time: what an edit or a replacement changes.
  bool matches(const platform::FileStatus& status) const {
    return status.device == device && status.inode == inode && status.size == size &&
           status.modificationTimeNanoseconds == modified;
  }
  /// The same path, file, size and times (the status change time included).
  friend bool operator==(const RevisionToken&, const RevisionToken&) = default;
};

}  // namespace nimbrook::context
