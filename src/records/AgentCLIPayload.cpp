// SPDX-License-Identifier: MIT
#include "records/AgentCLIPayload.hpp"

#include "platform/JsonDecode.hpp"

namespace nimbrook::records::AgentCLIPayload {

namespace pf = nimbrook::platform;

// Turns the writer's failure result into an EncodingError that carries the writer's message, so
// callers handle a thrown exception instead of checking a result.
std::string encodeToString(const pf::JsonValue& document) {
  pf::Result<std::string> text = pf::writeJson(document, pf::kPayloadJson);
  if (!text) {
    throw EncodingError("Cannot encode the command output as JSON: " + text.error().message);
  }
  return std::move(text).value();
}

pf::JsonValue WorkspaceRef::toJson() const {
  pf::JsonValue json = pf::JsonValue::object();
  json.set("name", name);
  json.set("root", root);
  return json;
}

// Both members go through requiredString, which handles a missing or non-string member.
WorkspaceRef WorkspaceRef::fromJson(const pf::JsonValue& json) {
  return WorkspaceRef{pf::requiredString(json, "name"), pf::requiredString(json, "root")};
}

pf::JsonValue WorkspaceRow::toJson() const {
  pf::JsonValue json = pf::JsonValue::object();
  json.set("name", name);
  json.set("root", root);
  // viewCount is written only when set. fromJson reads it back with optionalInt, so an absent
  // count stays absent on a round trip.
  if (viewCount) {
    json.set("viewCount", *viewCount);
  }
  return json;
}

WorkspaceRow WorkspaceRow::fromJson(const pf::JsonValue& json) {
  return WorkspaceRow{pf::requiredString(json, "name"), pf::requiredString(json, "root"),
                      pf::optionalInt(json, "viewCount")};
}

// Rows are written in vector order, and fromJson appends them back in the same order.
pf::JsonValue Workspaces::toJson() const {
  pf::JsonValue rows = pf::JsonValue::array();
  for (const WorkspaceRow& row : workspaces) {
    rows.push(row.toJson());
  }
  pf::JsonValue json = pf::JsonValue::object();
  json.set("schema", schema);
  json.set("workspaces", std::move(rows));
  return json;
}

Workspaces Workspaces::fromJson(const pf::JsonValue& json) {
  Workspaces result{pf::requiredString(json, "schema"), {}};
  // The workspaces member must exist and be an array. Each element is decoded as a WorkspaceRow in
  // turn.
  for (const pf::JsonValue& row : pf::requireArray(pf::requiredMember(json, "workspaces"), "workspaces")) {
    result.workspaces.push_back(WorkspaceRow::fromJson(row));
  }
  return result;
}

pf::JsonValue ErrorBody::toJson() const {
  pf::JsonValue json = pf::JsonValue::object();
  json.set("code", code);
  json.set("message", message);
  return json;
}

ErrorBody ErrorBody::fromJson(const pf::JsonValue& json) {
  return ErrorBody{pf::requiredString(json, "code"), pf::requiredString(json, "message")};
}

pf::JsonValue ErrorResult::toJson() const {
  pf::JsonValue json = pf::JsonValue::object();
  json.set("schema", schema);
  // The error body is nested as its own object under "error", matching ErrorResult::fromJson,
  // which reads it through requiredMember.
  json.set("error", error.toJson());
  return json;
}

ErrorResult ErrorResult::fromJson(const pf::JsonValue& json) {
  return ErrorResult{pf::requiredString(json, "schema"), ErrorBody::fromJson(pf::requiredMember(json, "error"))};
}

}  // namespace nimbrook::records::AgentCLIPayload
