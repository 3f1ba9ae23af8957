// SPDX-License-Identifier: MIT
#include "records/CommandRecords.hpp"


namespace nimbrook::records {

namespace pf = nimbrook::platform;

// Failures from writeJson are rethrown as EncodingError carrying the writer's own message, so
// every caller deals with one exception type whatever the cause.
std::string encodeToString(const pf::JsonValue& document) {
  // kPayloadJson selects the payload text format described at the declaration.
  pf::Result<std::string> text = pf::writeJson(document, pf::kPayloadJson);
  if (!text) {
    throw EncodingError("Cannot encode the command output as JSON: " + text.error().message);
  }
  return std::move(text).value();
}

}  // namespace nimbrook::records

namespace nimbrook::records {

void writeNumber(platform::JsonWriter& writer, double number) {
  // JsonWriter::number signals a value it refuses by returning false; throwing here stops encoding
  // so the refusal cannot pass unnoticed.
  if (!writer.number(number)) {
    throw records::EncodingError("Cannot encode the command output as JSON: a number is not finite.");
  }
}

void writeJsonValue(platform::JsonWriter& writer, const platform::JsonValue& json) {
  // Same false-to-exception conversion as writeNumber, applied to a whole JsonValue subtree.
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

void WorkspaceRow::write(pf::JsonWriter& writer) const {
  writer.openObject();
  writer.key("name");
  writer.string(name);
  writer.key("root");
  writer.string(root);
  // An empty viewCount leaves the key out rather than writing null.
  if (viewCount) {
    writer.key("viewCount");
    writer.integer(*viewCount);
  }
  writer.close('}');
}

void Workspaces::write(pf::JsonWriter& writer) const {
  writer.openObject();
  writer.key("schema");
  writer.string(schema);
  writer.key("workspaces");
  // Each row writes its own object through the callback.
  writer.array(workspaces, [](pf::JsonWriter& each, const WorkspaceRow& row) { row.write(each); });
  writer.close('}');
}

void ErrorBody::write(pf::JsonWriter& writer) const {
  writer.openObject();
  writer.key("code");
  writer.string(code);
  writer.key("message");
  writer.string(message);
  writer.close('}');
}

void ErrorResult::write(pf::JsonWriter& writer) const {
  writer.openObject();
  writer.key("error");
  // ErrorBody opens and closes its own object between this key and the next; "error" comes before
  // "schema" because keys go in byte order, not field order.
  error.write(writer);
  writer.key("schema");
  writer.string(schema);
  writer.close('}');
}

}  // namespace nimbrook::records
