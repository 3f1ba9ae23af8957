// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Json.hpp"
#include "records/ProjectRecords.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/// The comment answers: threads, replies, delivery operations, counts, one
/// group per document and the answer as a whole. Keys are the field names
/// (camelCase), but `CommentDestinationCounts::internalComments`, written
/// "internal". Stored time stamps stay the text the companion file holds.
namespace nimbrook::records {

struct CommentCounts {
  int64_t open = 0;
  int64_t resolved = 0;

  CommentCounts& operator+=(const CommentCounts& other) {
    open += other.open;
    resolved += other.resolved;
    return *this;
  }
  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const CommentCounts&, const CommentCounts&) = default;
};

struct CommentDestinationCounts {
  /// Written under "internal".
  CommentCounts internalComments;
  CommentCounts external;

  CommentDestinationCounts& operator+=(const CommentDestinationCounts& other) {
    internalComments += other.internalComments;
    external += other.external;
    return *this;
  }
  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const CommentDestinationCounts&, const CommentDestinationCounts&) = default;
};

/// The thread a local reply answers.
struct CommentParentReference {
  std::string sidecar;
  std::string threadId;

  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const CommentParentReference&, const CommentParentReference&) = default;
};

struct CommentReply {
  std::optional<std::string> id;
  std::optional<std::string> destination;
  std::optional<std::string> author;
  std::optional<std::string> body;
  std::optional<std::string> createdAt;
  std::optional<CommentParentReference> parent;
  /// "unattached" for a local reply that found no thread.
  std::optional<std::string> attachment;

  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const CommentReply&, const CommentReply&) = default;
};

/// One operation of a delivery outbox.
struct CommentOutboxOperation {
  std::string opId;
  std::string type;
  std::string deliveryStatus;
  std::string provider;
  /// The operation's document, workspace-relative.
  std::string targetPath;
  std::optional<std::string> threadId;
  std::optional<std::string> body;
  std::optional<std::string> error;
  /// Always "external".
  std::string destination = "external";

  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const CommentOutboxOperation&, const CommentOutboxOperation&) = default;
};

struct CommentThread {
  std::string id;
  std::string status;
  std::optional<std::string> author;
  std::optional<std::string> body;
  std::optional<std::string> createdAt;
  std::optional<std::string> updatedAt;
  std::string anchorStatus;
  std::optional<std::string> quote;
  std::optional<int64_t> line;
  std::vector<std::string> headingPath;
  std::vector<CommentReply> replies;
  std::optional<std::string> nimbrookLink;
  std::optional<std::string> destination;
  std::optional<std::string> provider;
  std::optional<std::vector<CommentOutboxOperation>> outboxOperations;
  /// Stored members passed on unread (project answers only).
  std::optional<platform::JsonValue> origin;
  std::optional<platform::JsonValue> delivery;
  std::optional<platform::JsonValue> anchorIdentity;
  std::optional<platform::JsonValue> source;

  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const CommentThread&, const CommentThread&) = default;
};

/// The comments of one document.
struct CommentDocumentGroup {
  std::optional<std::string> path;
  bool unmapped = false;
  bool stale = false;
  CommentCounts header;
  CommentCounts computed;
  std::optional<std::string> note;
  std::vector<CommentThread> threads;
  std::optional<CommentDestinationCounts> byDestination;
  std::optional<std::vector<CommentReply>> unattachedLinkedReplies;
  std::optional<std::vector<CommentOutboxOperation>> unmatchedOps;
  std::optional<platform::JsonValue> source;

  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const CommentDocumentGroup&, const CommentDocumentGroup&) = default;
};

/// The answer of the comments command and tool (top-level).
struct CommentsResult {
  std::string schema;
  /// The file or folder read (workspace-relative, "." for the root), or a project id.
  std::string scope;
  std::vector<CommentDocumentGroup> groups;
  CommentCounts totals;
  std::optional<CommentDestinationCounts> byDestination;
  std::optional<std::vector<CommentOutboxOperation>> ops;
  std::optional<ProjectCoverage> projectScope;
  std::optional<bool> truncated;
  std::optional<int64_t> totalMatches;

  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const CommentsResult&, const CommentsResult&) = default;
};

}  // namespace nimbrook::records
