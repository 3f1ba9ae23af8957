// SPDX-License-Identifier: MIT
#pragma once

#include "context/Request.hpp"
#include "platform/JsonWriter.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrook::context {

/// Which page a cursor continues.
enum class CursorFamily { text, relations };

/// What a continuation cursor carries. Every field is untrusted until the
/// codec and then the engines have checked it.
struct CursorPayload {
  int64_t version = 1;
  CursorFamily family = CursorFamily::text;
  std::string rootHash;
  /// The source's path; empty when only its digest travels (`pathDigest`).
  std::string path;
  /// The digest of the source's path, in place of a path too long for the
  /// token to hold.
  std::optional<std::string> pathDigest;
  std::string revision;
  std::string fileIdentity;
  std::string binding;
  int64_t offset = 0;
  std::optional<int64_t> lines;
  std::optional<int64_t> startLine;
  std::optional<int64_t> startColumn;
  std::string prefixDigest;
  std::optional<std::string> lastScannedPath;
  std::optional<std::string> catalogFingerprint;
  /// Of a relations cursor: the entries listed, Markdown files inspected
  /// and bytes consumed by the part of the scan the next page re-verifies
  /// (the whole scan, when it ran to its end).
  std::optional<int64_t> catalogEntries;
  std::optional<int64_t> inspectedFiles;
  std::optional<int64_t> bytesRead;
  /// Of a relations cursor of a scan that stopped at a limit: how many
  /// records the prefix digest covers, so that the next page knows where to
  /// compare it.
  std::optional<int64_t> prefixParts;

  /// Throws `invalidCursor` for a structurally bad payload.
  void validate() const;
  /// The JSON form the token carries (absent optionals left out).
  void write(platform::JsonWriter& writer) const;
  /// A validated copy of a relations payload at another offset; throws
  /// `invalidCursor` "only relation cursors can change their page offset".
  CursorPayload replacingRelationOffset(int64_t newOffset) const;
  friend bool operator==(const CursorPayload&, const CursorPayload&) = default;
};

/// Thrown by the engines when a well-formed cursor no longer matches its source.
class CursorSourceChanged : public std::exception {
 public:
  const char* what() const noexcept override { return "the cursor's source changed"; }
};

/// Opaque, self-contained continuation tokens: URL-safe base64 (no padding)
/// of a compact JSON envelope holding the payload and its SHA-256 checksum.
namespace CursorCodec {

/// The token of `payload`, at most 4096 characters: when the payload's
/// paths would make it longer, the last scanned path is left out, and then
/// the source's path travels as its digest. Throws `invalidCursor`.
std::string encode(const CursorPayload& payload);

/// The payload of `cursor`, proved well formed, untampered, of `family`, for
/// the workspace root `rootPath`, the source `path` and `binding`; throws
/// `invalidCursor` with the first failed check.
CursorPayload decode(std::string_view cursor, CursorFamily family, std::string_view rootPath, std::string_view path,
                     std::string_view binding);

/// Lowercase hex SHA-256 of the UTF-8 bytes of `text`.
std::string digest(std::string_view text);

/// The binding of a text page of `lines` lines.
std::string textBinding(int64_t lines);

/// The binding of a relations page: the mode and the edge types (order does
/// not matter; repeats do).
std::string relationsBinding(RelationMode mode, std::vector<std::string> edgeTypes);

}  // namespace CursorCodec

}  // namespace nimbrook::context
