// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrook::projects {

/// The highest revisions ever published for one store (the revisions file),
/// so that a number once handed out is never reused, also after a failed write.
struct ProjectRevisionWatermark {
  /// The highest organization revision ever published.
  uint64_t organization = 0;
  /// The highest membership revision ever published per project UUID
  /// (upper-case text). Entries outlive their projects.
  std::map<std::string, uint64_t> memberships;

  friend bool operator==(const ProjectRevisionWatermark&, const ProjectRevisionWatermark&) = default;

  /// Reads the revisions file's text: {"organization": n, "memberships":
  /// [UUID, n, UUID, n, ...]}. Nothing when it does not decode.
  static std::optional<ProjectRevisionWatermark> decode(std::string_view bytes);
  /// The compact JSON text of the revisions file.
  std::string encode() const;
};

}  // namespace nimbrook::projects
