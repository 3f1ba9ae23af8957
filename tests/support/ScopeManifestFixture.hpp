// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Digest.hpp"
#include "platform/Files.hpp"
#include "platform/Json.hpp"

#include <string>

namespace nimbrook::testing {

/// A complete, correctly identified scope manifest of the one file
/// `relativePath` of the workspace at `root`, captured as a file list, with
/// the file's current revision.
inline platform::JsonValue oneFileManifest(const std::string& root, const std::string& relativePath,
                                           const std::string& workspaceID) {
  using platform::JsonValue;
  const std::string revision = "sha256:" + platform::sha256Hex(*platform::readFile(root + "/" + relativePath));
  JsonValue manifest(JsonValue::Object{
      {"schema", "nimbrook.scope/v1"},
      {"id", ""},
      {"workspace_id", workspaceID},
      {"observed_from", "2026-01-01T00:00:00Z"},
      {"observed_to", "2026-01-01T00:00:00Z"},
      {"origin", JsonValue(JsonValue::Object{{"kind", "files"}, {"where", JsonValue::array()}})},
      {"sources",
       JsonValue(JsonValue::Array{JsonValue(JsonValue::Object{{"path", relativePath}, {"revision", revision}})})},
      {"coverage", JsonValue(JsonValue::Object{{"complete", true},
                                               {"matched_files", 1},
                                               {"selected_files", 1},
                                               {"entries_inspected", 1},
                                               {"bytes_read", 0},
                                               {"excluded_by_reason", JsonValue::object()}})}});
  const std::string canonical = *platform::writeJson(manifest, platform::kCompactJson);
  manifest.set("id", "sha256:" + platform::sha256Hex(canonical));
  return manifest;
}

}  // namespace nimbrook::testing
