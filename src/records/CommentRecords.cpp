// SPDX-License-Identifier: MIT
#include "records/CommentRecords.hpp"

#include "platform/JsonDecode.hpp"
#include "records/RecordJson.hpp"

namespace nimbrook::records {

namespace pf = nimbrook::platform;
using pf::JsonValue;

namespace {

template <typename Record>
std::vector<Record> recordsOf(const JsonValue& value, std::string_view what) {
  std::vector<Record> records;
  for (const JsonValue& item : pf::requireArray(value, what)) {
    records.push_back(Record::fromJson(item));
  }
  return records;
}

template <typename Record>
std::optional<std::vector<Record>> optionalRecords(const JsonValue& json, std::string_view key) {
  if (const JsonValue* member = pf::optionalMember(json, key)) {
    return recordsOf<Record>(*member, key);
  }
  return std::nullopt;
}

std::optional<JsonValue> optionalValue(const JsonValue& json, std::string_view key) {
  if (const JsonValue* member = pf::optionalMember(json, key)) {
    return *member;
  }
  return std::nullopt;
}

}  // namespace

void CommentCounts::write(pf::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "open", open);
  member(writer, "resolved", resolved);
  writer.close('}');
}

CommentCounts CommentCounts::fromJson(const JsonValue& json) {
  return {pf::requiredInt(json, "open"), pf::requiredInt(json, "resolved")};
}

void CommentDestinationCounts::write(pf::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "external", external);
  member(writer, "internal", internalComments);
  writer.close('}');
}

CommentDestinationCounts CommentDestinationCounts::fromJson(const JsonValue& json) {
  return {CommentCounts::fromJson(pf::requiredMember(json, "internal")),
          CommentCounts::fromJson(pf::requiredMember(json, "external"))};
}

void CommentParentReference::write(pf::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "sidecar", sidecar);
  member(writer, "threadId", threadId);
  writer.close('}');
}

CommentParentReference CommentParentReference::fromJson(const JsonValue& json) {
  return {pf::requiredString(json, "sidecar"), pf::requiredString(json, "threadId")};
}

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

CommentReply CommentReply::fromJson(const JsonValue& json) {
  CommentReply reply;
  reply.id = pf::optionalString(json, "id");
  reply.destination = pf::optionalString(json, "destination");
  reply.author = pf::optionalString(json, "author");
  reply.body = pf::optionalString(json, "body");
  reply.createdAt = pf::optionalString(json, "createdAt");
  if (const JsonValue* parent = pf::optionalMember(json, "parent")) {
    reply.parent = CommentParentReference::fromJson(*parent);
  }
  reply.attachment = pf::optionalString(json, "attachment");
  return reply;
}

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

CommentOutboxOperation CommentOutboxOperation::fromJson(const JsonValue& json) {
  CommentOutboxOperation operation;
  operation.opId = pf::requiredString(json, "opId");
  operation.type = pf::requiredString(json, "type");
  operation.deliveryStatus = pf::requiredString(json, "deliveryStatus");
  operation.provider = pf::requiredString(json, "provider");
  operation.targetPath = pf::requiredString(json, "targetPath");
  operation.threadId = pf::optionalString(json, "threadId");
  operation.body = pf::optionalString(json, "body");
  operation.error = pf::optionalString(json, "error");
  operation.destination = pf::requiredString(json, "destination");
  return operation;
}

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

CommentThread CommentThread::fromJson(const JsonValue& json) {
  CommentThread thread;
  thread.id = pf::requiredString(json, "id");
  thread.status = pf::requiredString(json, "status");
  thread.author = pf::optionalString(json, "author");
  thread.body = pf::optionalString(json, "body");
  thread.createdAt = pf::optionalString(json, "createdAt");
  thread.updatedAt = pf::optionalString(json, "updatedAt");
  thread.anchorStatus = pf::requiredString(json, "anchorStatus");
  thread.quote = pf::optionalString(json, "quote");
  thread.line = pf::optionalInt(json, "line");
  thread.headingPath = pf::decodeStringArray(json, "headingPath");
  thread.replies = recordsOf<CommentReply>(pf::requiredMember(json, "replies"), "replies");
  thread.nimbrookLink = pf::optionalString(json, "nimbrookLink");
  thread.destination = pf::optionalString(json, "destination");
  thread.provider = pf::optionalString(json, "provider");
  thread.outboxOperations = optionalRecords<CommentOutboxOperation>(json, "outboxOperations");
  thread.origin = optionalValue(json, "origin");
  thread.delivery = optionalValue(json, "delivery");
  thread.anchorIdentity = optionalValue(json, "anchorIdentity");
  thread.source = optionalValue(json, "source");
  return thread;
}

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

CommentDocumentGroup CommentDocumentGroup::fromJson(const JsonValue& json) {
  CommentDocumentGroup group;
  group.path = pf::optionalString(json, "path");
  group.unmapped = pf::requiredBool(json, "unmapped");
  group.stale = pf::requiredBool(json, "stale");
  group.header = CommentCounts::fromJson(pf::requiredMember(json, "header"));
  group.computed = CommentCounts::fromJson(pf::requiredMember(json, "computed"));
  group.note = pf::optionalString(json, "note");
  group.threads = recordsOf<CommentThread>(pf::requiredMember(json, "threads"), "threads");
  if (const JsonValue* counts = pf::optionalMember(json, "byDestination")) {
    group.byDestination = CommentDestinationCounts::fromJson(*counts);
  }
  group.unattachedLinkedReplies = optionalRecords<CommentReply>(json, "unattachedLinkedReplies");
  group.unmatchedOps = optionalRecords<CommentOutboxOperation>(json, "unmatchedOps");
  group.source = optionalValue(json, "source");
  return group;
}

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

CommentsResult CommentsResult::fromJson(const JsonValue& json) {
  CommentsResult result;
  result.schema = pf::requiredString(json, "schema");
  result.scope = pf::requiredString(json, "scope");
  result.groups = recordsOf<CommentDocumentGroup>(pf::requiredMember(json, "groups"), "groups");
  result.totals = CommentCounts::fromJson(pf::requiredMember(json, "totals"));
  if (const JsonValue* counts = pf::optionalMember(json, "byDestination")) {
    result.byDestination = CommentDestinationCounts::fromJson(*counts);
  }
  result.ops = optionalRecords<CommentOutboxOperation>(json, "ops");
  if (const JsonValue* coverage = pf::optionalMember(json, "projectScope")) {
    result.projectScope = ProjectCoverage::fromJson(*coverage);
  }
  result.truncated = pf::optionalBool(json, "truncated");
  result.totalMatches = pf::optionalInt(json, "totalMatches");
  return result;
}

}  // namespace nimbrook::records
