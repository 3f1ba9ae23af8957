// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Json.hpp"
#include "platform/JsonWriter.hpp"
#include "records/CommentRecords.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// The three companion files the desktop application keeps beside a
/// Markdown document: the sidecar (its threads), the local overlay (threads
/// and replies of this machine only) and the delivery outbox (operations
/// waiting for an outside provider). Read only, never written. Every read is
/// confined to the workspace: no symbolic link on the way, regular files
/// only, at most `kMaxCompanionBytes`. Every failure is a
/// `state::CommandError` of the case notFound (exit 4).
namespace nimbrook::comments {

inline constexpr std::string_view kSidecarSchema = "qiv.comments/1";
inline constexpr std::string_view kLocalOverlaySchema = "nimbrook.comments.local/1";
inline constexpr std::string_view kOutboxSchema = "qiv.comments.outbox/1";

/// The largest companion file or live document read; a larger file is unreadable.
inline constexpr std::size_t kMaxCompanionBytes = std::size_t{64} << 20;

/// What a sidecar or overlay belongs to.
struct Target {
  std::optional<std::string> path;
  std::optional<std::string> contentHash;
  std::optional<std::string> note;
};

/// Provenance of a sidecar's threads.
struct Source {
  std::optional<std::string> provider;
  std::optional<std::string> documentID;
  std::optional<std::string> syncedAt;
  std::optional<std::vector<std::string>> accepts;
  std::optional<std::string> sourceRef;
  std::optional<std::string> actorRef;

  /// The members present, under their file keys.
  void write(platform::JsonWriter& writer) const;
};

struct Anchor {
  std::string status;
  std::optional<std::string> exact;
  std::optional<std::string> prefix;
  std::optional<std::string> suffix;
  std::optional<int64_t> start;
  std::optional<int64_t> end;
  std::optional<int64_t> line;
  std::vector<std::string> headingPath;
};

struct Reply {
  std::optional<std::string> id;
  std::optional<std::string> author;
  std::optional<std::string> body;
  std::optional<std::string> createdAt;
};

struct Thread {
  std::string id;
  std::string status;
  std::optional<std::string> author;
  std::optional<std::string> body;
  std::optional<std::string> createdAt;
  std::optional<std::string> updatedAt;
  Anchor anchor;
  std::vector<Reply> replies;
  std::optional<platform::JsonValue> origin;
  /// "delivery", else "delivery_state".
  std::optional<platform::JsonValue> delivery;
  std::optional<platform::JsonValue> source;
  /// The whole "anchor" object as read.
  platform::JsonValue anchorIdentity;
};

struct Sidecar {
  std::string schema;
  Target target;
  std::optional<Source> source;
  std::optional<int64_t> openCount;
  std::optional<int64_t> resolvedCount;
  std::vector<Thread> threads;
};

struct Parent {
  std::string sidecar;
  std::string threadId;
};

/// A local reply to a thread of the sidecar.
struct LinkedReply {
  std::string id;
  Parent parent;
  std::string author;
  std::string body;
  std::optional<std::string> createdAt;
};

struct LocalOverlay {
  std::string schema;
  Target target;
  std::vector<Thread> threads;
  std::vector<LinkedReply> linkedReplies;
};

/// An operation as its outbox stores it: the operation whose `targetPath`
/// is still the file name beside the outbox (`target.path`), and when it was
/// queued, which orders the pending operations.
struct OutboxEntry {
  records::CommentOutboxOperation operation;
  std::optional<std::string> createdAt;
};

struct OutboxDocument {
  std::string schema;
  std::string sidecar;
  std::vector<OutboxEntry> ops;
};

// Locations (paths are absolute and standardized).

/// The document's file name without its last extension.
std::string stem(std::string_view documentPath);
std::string sidecarPath(std::string_view documentPath);
std::string localOverlayPath(std::string_view documentPath);
/// The outbox beside a sidecar: notes.comments.json gives notes.comments.outbox.json.
std::string outboxPath(std::string_view sidecarPath);

/// Not empty, not "." or "..", no "/" and no backslash.
bool isSafeSiblingName(std::string_view name);

// Decoding: throw `platform::JsonDecodeError` on any missing or mistyped member.
Sidecar decodeSidecar(const platform::JsonValue& json);
LocalOverlay decodeLocalOverlayValue(const platform::JsonValue& json);
OutboxDocument decodeOutboxValue(const platform::JsonValue& json);

/// The bytes of the regular file `path` inside `root`, read without following
/// any symbolic link below the root, when it holds at most `maxBytes`;
/// nothing when it lies outside the root or cannot be read so.
std::optional<std::string> readConfined(const std::string& root, const std::string& path,
                                        std::size_t maxBytes = kMaxCompanionBytes);

/// Reads, decodes and checks the schema of the sidecar at `path`.
Sidecar readSidecar(const std::string& root, const std::string& path);
/// Reads and decodes the overlay at `path` and checks its schema.
LocalOverlay decodeLocalOverlay(const std::string& root, const std::string& path);
/// The outbox of the sidecar at `sidecarPath`, or nothing when no file is there.
std::optional<OutboxDocument> readOutbox(const std::string& root, const std::string& sidecarPath);

/// Staleness of a companion against its live document.
struct Staleness {
  bool stale = false;
  /// Set only when no comparison was possible (then `stale` is false).
  std::optional<std::string> note;
};

/// "sha256:" and the lowercase hex SHA-256 of `text` after its leading
/// frontmatter block.
std::string contentHash(std::string_view text);

/// Compares `target.contentHash` with the live document at `documentPath`
/// (read confined to `root`). Never fails.
Staleness isStale(const Target& target, const std::string& root, const std::string& documentPath);

records::CommentCounts counts(const std::vector<records::CommentThread>& threads);
records::CommentCounts counts(const std::vector<Thread>& threads);

}  // namespace nimbrook::comments
