// SPDX-License-Identifier: MIT
#include "records/CommentRecords.hpp"

#include "records/RecordJson.hpp"

namespace nimbrook::records {

namespace pf = nimbrook::platform;
using pf::JsonValue;

// Writes both counters every time, including zeros; "open" precedes "resolved" in byte order.
void CommentCounts::write(pf::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "open", open);
  member(writer, "resolved", resolved);
  writer.close('}');
}

// internalComments goes under the key "internal", and "external" is written first because byte
// order sorts it ahead of "internal", which is the reverse of the field order.
void CommentDestinationCounts::write(pf::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "external", external);
  member(writer, "internal", internalComments);
  writer.close('}');
}

void CommentParentReference::write(pf::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "sidecar", sidecar);
  member(writer, "threadId", threadId);
  writer.close('}');
}

// Keys are in byte order, so attachment, declared last, is written first; each of these members is
// optional, and the record rules leave empty optionals out rather than writing null.
void CommentReply::write(pf::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "attachment", attachment);
  member(writer, "author", author);
  member(writer, "body", body);
  member(writer, "createdAt", createdAt);
  member(writer, "destination", destination);
  member(writer, "id", id);
  member(writer, "parent", parent);
  writer.close('}');
}

// destination has a default of "external", so a default-built operation still writes that value;
// opId sorts after error and before provider.
void CommentOutboxOperation::write(pf::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "body", body);
  member(writer, "deliveryStatus", deliveryStatus);
  member(writer, "destination", destination);
  member(writer, "error", error);
  member(writer, "opId", opId);
  member(writer, "provider", provider);
  member(writer, "targetPath", targetPath);
  member(writer, "threadId", threadId);
  member(writer, "type", type);
  writer.close('}');
}

// The four JsonValue members (anchorIdentity, delivery, origin, source) are written at their
// sorted positions among the typed fields; headingPath and replies are plain vectors, so their
// keys are always present.
void CommentThread::write(pf::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "anchorIdentity", anchorIdentity);
  member(writer, "anchorStatus", anchorStatus);
  member(writer, "author", author);
  member(writer, "body", body);
  member(writer, "createdAt", createdAt);
  member(writer, "delivery", delivery);
  member(writer, "destination", destination);
  member(writer, "headingPath", headingPath);
  member(writer, "id", id);
  member(writer, "line", line);
  member(writer, "nimbrookLink", nimbrookLink);
  member(writer, "origin", origin);
  member(writer, "outboxOperations", outboxOperations);
  member(writer, "provider", provider);
  member(writer, "quote", quote);
  member(writer, "replies", replies);
  member(writer, "source", source);
  member(writer, "status", status);
  member(writer, "updatedAt", updatedAt);
  writer.close('}');
}

// Both header and computed counts are written so the two tallies can be compared, and the unmapped
// and stale flags are written even when false.
void CommentDocumentGroup::write(pf::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "byDestination", byDestination);
  member(writer, "computed", computed);
  member(writer, "header", header);
  member(writer, "note", note);
  member(writer, "path", path);
  member(writer, "source", source);
  member(writer, "stale", stale);
  member(writer, "threads", threads);
  member(writer, "unattachedLinkedReplies", unattachedLinkedReplies);
  member(writer, "unmapped", unmapped);
  member(writer, "unmatchedOps", unmatchedOps);
  writer.close('}');
}

// schema lands in the middle of this object because keys are sorted; totals is always written,
// while the optional summaries are written only when set.
void CommentsResult::write(pf::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "byDestination", byDestination);
  member(writer, "groups", groups);
  member(writer, "ops", ops);
  member(writer, "projectScope", projectScope);
  member(writer, "schema", schema);
  member(writer, "scope", scope);
  member(writer, "totalMatches", totalMatches);
  member(writer, "totals", totals);
  member(writer, "truncated", truncated);
  writer.close('}');
}

}  // namespace nimbrook::records
