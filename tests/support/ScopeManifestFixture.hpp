// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Digest.hpp"
#include "platform/Json.hpp"
#include "support/ReadFile.hpp"

#include <string>
#include <vector>

namespace nimbrook::testing {

/// A complete, correctly identified scope manifest of the files
/// `relativePaths` of the workspace at `root`, captured as a file list, with
/// the files' current revisions.
inline platform::JsonValue filesManifest(const std::string& root, const std::vector<std::string>& relativePaths,
                                         const std::string& workspaceID) {
  using platform::JsonValue;
  JsonValue::Array sources;
  for (const std::string& relativePath : relativePaths) {
    // Each revision is "sha256:" plus the hex SHA-256 of the file's bytes as they are now, so the
    // manifest matches the workspace only until a listed file is edited; readFile's result is
    // dereferenced, so each listed file must exist and be readable.
    const std::string revision = "sha256:" + platform::sha256Hex(*readFile(root + "/" + relativePath));
    sources.emplace_back(JsonValue::Object{{"path", relativePath}, {"revision", revision}});
  }
  // One count fills the matched, selected and inspected totals, so coverage reports every listed
  // file and none excluded; three paths give 3 in each.
  const auto count = static_cast<int64_t>(relativePaths.size());
  JsonValue manifest(
      JsonValue::Object{{"schema", "nimbrook.scope/v1"},
                        {"id", ""},
                        {"workspace_id", workspaceID},
                        {"observed_from", "2026-01-01T00:00:00Z"},
                        {"observed_to", "2026-01-01T00:00:00Z"},
                        {"origin", JsonValue(JsonValue::Object{{"kind", "files"}, {"where", JsonValue::array()}})},
                        {"sources", JsonValue(std::move(sources))},
                        {"coverage", JsonValue(JsonValue::Object{{"complete", true},
                                                                 {"matched_files", count},
                                                                 {"selected_files", count},
                                                                 {"entries_inspected", count},
                                                                 {"bytes_read", 0},
                                                                 {"excluded_by_reason", JsonValue::object()}})}});
  // The id hashes the compact serialization taken while "id" still holds its first value, so it
  // covers every other member; a member changed after this point would leave the id stale.
  const std::string canonical = *platform::writeJson(manifest, platform::kCompactJson);
  manifest.set("id", "sha256:" + platform::sha256Hex(canonical));
  return manifest;
}

/// `filesManifest` of the one file `relativePath`.
inline platform::JsonValue oneFileManifest(const std::string& root, const std::string& relativePath,
                                           const std::string& workspaceID) {
  // The braced path becomes a one-element vector.
  return filesManifest(root, {relativePath}, workspaceID);
}

}  // namespace nimbrook::testing
