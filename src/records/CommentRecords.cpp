// SPDX-License-Identifier: MIT
#include "records/CommentRecords.hpp"

#include "platform/JsonDecode.hpp"
#include "records/RecordJson.hpp"

namespace nimbrook::records::AgentCLIPayload {

namespace pf = nimbrook::platform;
using pf::JsonValue;

namespace {

void setOptional(JsonValue& object, const char* key, const std::optional<std::string>& value) {
  if (value) {
    object.set(key, *value);
  }
}

void setOptional(JsonValue& object, const char* key, const std::optional<JsonValue>& value) {
  if (value) {
    object.set(key, *value);
  }
}

template <typename Record>
JsonValue arrayOf(const std::vector<Record>& records) {
  JsonValue array = JsonValue::array();
  for (const Record& record : records) {
    array.push(record.toJson());
  }
  return array;
}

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

JsonValue CommentCounts::toJson() const {
  return JsonValue(JsonValue::Object{{"open", JsonValue(open)}, {"resolved", JsonValue(resolved)}});
}

CommentCounts CommentCounts::fromJson(const JsonValue& json) {
  return {pf::requiredInt(json, "open"), pf::requiredInt(json, "resolved")};
}

JsonValue CommentDestinationCounts::toJson() const {
  return JsonValue(JsonValue::Object{{"internal", internalComments.toJson()}, {"external", external.toJson()}});
}

CommentDestinationCounts CommentDestinationCounts::fromJson(const JsonValue& json) {
  return {CommentCounts::fromJson(pf::requiredMember(json, "internal")),
          CommentCounts::fromJson(pf::requiredMember(json, "external"))};
}

JsonValue CommentParentReference::toJson() const {
  return JsonValue(JsonValue::Object{{"sidecar", sidecar}, {"threadId", threadId}});
}

CommentParentReference CommentParentReference::fromJson(const JsonValue& json) {
  return {pf::requiredString(json, "sidecar"), pf::requiredString(json, "threadId")};
}

JsonValue CommentReply::toJson() const {
  JsonValue object = JsonValue::object();
  setOptional(object, "id", id);
  setOptional(object, "destination", destination);
  setOptional(object, "author", author);
  setOptional(object, "body", body);
  setOptional(object, "createdAt", createdAt);
  if (parent) {
    object.set("parent", parent->toJson());
  }
  setOptional(object, "attachment", attachment);
  return object;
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

JsonValue CommentOutboxOperation::toJson() const {
  JsonValue object = JsonValue::object();
  object.set("opId", opId);
  object.set("type", type);
  object.set("deliveryStatus", deliveryStatus);
  object.set("provider", provider);
  object.set("targetPath", targetPath);
  setOptional(object, "threadId", threadId);
  setOptional(object, "body", body);
  setOptional(object, "error", error);
  object.set("destination", destination);
  return object;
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

JsonValue CommentThread::toJson() const {
  JsonValue object = JsonValue::object();
  object.set("id", id);
  object.set("status", status);
  setOptional(object, "author", author);
  setOptional(object, "body", body);
  setOptional(object, "createdAt", createdAt);
  setOptional(object, "updatedAt", updatedAt);
  object.set("anchorStatus", anchorStatus);
  setOptional(object, "quote", quote);
  if (line) {
    object.set("line", JsonValue(*line));
  }
  object.set("headingPath", pf::encodeStringArray(headingPath));
  object.set("replies", arrayOf(replies));
  setOptional(object, "nimbrookLink", nimbrookLink);
  setOptional(object, "destination", destination);
  setOptional(object, "provider", provider);
  if (outboxOperations) {
    object.set("outboxOperations", arrayOf(*outboxOperations));
  }
  setOptional(object, "origin", origin);
  setOptional(object, "delivery", delivery);
  setOptional(object, "anchorIdentity", anchorIdentity);
  setOptional(object, "source", source);
  return object;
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

JsonValue CommentDocumentGroup::toJson() const {
  JsonValue object = JsonValue::object();
  setOptional(object, "path", path);
  object.set("unmapped", unmapped);
  object.set("stale", stale);
  object.set("header", header.toJson());
  object.set("computed", computed.toJson());
  setOptional(object, "note", note);
  object.set("threads", arrayOf(threads));
  if (byDestination) {
    object.set("byDestination", byDestination->toJson());
  }
  if (unattachedLinkedReplies) {
    object.set("unattachedLinkedReplies", arrayOf(*unattachedLinkedReplies));
  }
  if (unmatchedOps) {
    object.set("unmatchedOps", arrayOf(*unmatchedOps));
  }
  setOptional(object, "source", source);
  return object;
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

JsonValue CommentsResult::toJson() const {
  JsonValue object = JsonValue::object();
  object.set("schema", schema);
  object.set("scope", scope);
  object.set("groups", arrayOf(groups));
  object.set("totals", totals.toJson());
  if (byDestination) {
    object.set("byDestination", byDestination->toJson());
  }
  if (ops) {
    object.set("ops", arrayOf(*ops));
  }
  if (projectScope) {
    object.set("projectScope", valueOf(*projectScope));
  }
  if (truncated) {
    object.set("truncated", *truncated);
  }
  if (totalMatches) {
    object.set("totalMatches", JsonValue(*totalMatches));
  }
  return object;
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

}  // namespace nimbrook::records::AgentCLIPayload
