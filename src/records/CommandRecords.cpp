// SPDX-License-Identifier: MIT
#include "records/CommandRecords.hpp"

#include "platform/JsonDecode.hpp"

namespace nimbrook::records {

namespace pf = nimbrook::platform;

std::string encodeToString(const pf::JsonValue& document) {
  pf::Result<std::string> text = pf::writeJson(document, pf::kPayloadJson);
  if (!text) {
    throw EncodingError("Cannot encode the command output as JSON: " + text.error().message);
  }
  return std::move(text).value();
}

}  // namespace nimbrook::records

namespace nimbrook::records {

void writeNumber(platform::JsonWriter& writer, double number) {
  if (!writer.number(number)) {
    throw records::EncodingError("Cannot encode the command output as JSON: a number is not finite.");
  }
}

void writeJsonValue(platform::JsonWriter& writer, const platform::JsonValue& json) {
  if (!writer.value(json)) {
    throw records::EncodingError("Cannot encode the command output as JSON: a number is not finite.");
  }
}

}  // namespace nimbrook::records

namespace nimbrook::records {

void WorkspaceRef::write(pf::JsonWriter& writer) const {
  writer.openObject();
  writer.key("name");
  writer.string(name);
  writer.key("root");
  writer.string(root);
  writer.close('}');
}

WorkspaceRef WorkspaceRef::fromJson(const pf::JsonValue& json) {
  return WorkspaceRef{pf::requiredString(json, "name"), pf::requiredString(json, "root")};
}

void WorkspaceRow::write(pf::JsonWriter& writer) const {
  writer.openObject();
  writer.key("name");
  writer.string(name);
  writer.key("root");
  writer.string(root);
  if (viewCount) {
    writer.key("viewCount");
    writer.integer(*viewCount);
  }
  writer.close('}');
}

WorkspaceRow WorkspaceRow::fromJson(const pf::JsonValue& json) {
  return WorkspaceRow{pf::requiredString(json, "name"), pf::requiredString(json, "root"),
                      pf::optionalInt(json, "viewCount")};
}

void Workspaces::write(pf::JsonWriter& writer) const {
  writer.openObject();
  writer.key("schema");
  writer.string(schema);
  writer.key("workspaces");
  writer.array(workspaces, [](pf::JsonWriter& each, const WorkspaceRow& row) { row.write(each); });
  writer.close('}');
}

Workspaces Workspaces::fromJson(const pf::JsonValue& json) {
  Workspaces result{pf::requiredString(json, "schema"), {}};
  for (const pf::JsonValue& row : pf::requireArray(pf::requiredMember(json, "workspaces"), "workspaces")) {
    result.workspaces.push_back(WorkspaceRow::fromJson(row));
  }
  return result;
}

void ErrorBody::write(pf::JsonWriter& writer) const {
  writer.openObject();
  writer.key("code");
  writer.string(code);
  writer.key("message");
  writer.string(message);
  writer.close('}');
}

ErrorBody ErrorBody::fromJson(const pf::JsonValue& json) {
  return ErrorBody{pf::requiredString(json, "code"), pf::requiredString(json, "message")};
}

void ErrorResult::write(pf::JsonWriter& writer) const {
  writer.openObject();
  writer.key("error");
  error.write(writer);
  writer.key("schema");
  writer.string(schema);
  writer.close('}');
}

ErrorResult ErrorResult::fromJson(const pf::JsonValue& json) {
  return ErrorResult{pf::requiredString(json, "schema"), ErrorBody::fromJson(pf::requiredMember(json, "error"))};
}

}  // namespace nimbrook::records
