// SPDX-License-Identifier: MIT
#include "state/ManagedWorkspace.hpp"

#include "platform/EnumNames.hpp"
#include "platform/JsonDecode.hpp"

namespace nimbrook::state {

namespace pf = nimbrook::platform;

namespace {

// This one name table serves both rawValue and fromJson, so colour sources are written and read
// with the same texts.
constexpr pf::EnumNames<WorkspaceColorSource, 2> kColorSourceNames{{"automatic", "userSelected"}};

// Wraps the seconds found under `key` into a Date; when optionalDate finds none, the member stays
// empty.
std::optional<pf::Date> optionalDateMember(const pf::JsonValue& json, std::string_view key) {
  if (const auto seconds = pf::optionalDate(json, key)) {
    return pf::Date{*seconds};
  }
  return std::nullopt;
}

}  // namespace

std::string_view rawValue(WorkspaceColorSource source) {
  return kColorSourceNames.nameOf(source);
}

WorkspaceColorPair WorkspaceColorPair::fromJson(const pf::JsonValue& json) {
  // The object check comes first, so a colour that is not an object fails as a decode error before
  // any member lookup.
  pf::requireObject(json, "color");
  WorkspaceColorPair pair;
  pair.startHex = pf::requiredString(json, "startHex");
  pair.endHex = pf::requiredString(json, "endHex");
  const std::string source = pf::requiredString(json, "source");
  // A source text absent from the table throws, quoting the text read.
  const std::optional<WorkspaceColorSource> parsed = kColorSourceNames.caseNamed(source);
  if (!parsed) {
    throw pf::JsonDecodeError("Cannot initialize WorkspaceColorSource from invalid String value " + source);
  }
  pair.source = *parsed;
  return pair;
}

pf::JsonValue WorkspaceColorPair::toJson() const {
  pf::JsonValue json = pf::JsonValue::object();
  json.set("startHex", startHex);
  json.set("endHex", endHex);
  json.set("source", rawValue(source));
  return json;
}

ManagedWorkspace ManagedWorkspace::fromJson(const pf::JsonValue& json) {
  pf::requireObject(json, "workspace");
  ManagedWorkspace workspace;
  // The id is kept as stored text, with no format check.
  workspace.id = ManagedWorkspaceID{pf::decodeString(pf::requiredMember(json, "id"), "id")};
  workspace.displayName = pf::requiredString(json, "displayName");
  workspace.standardizedPath = pf::requiredString(json, "standardizedPath");
  // The bookmark bytes come from decodeData and are kept as an opaque byte string.
  workspace.bookmark = pf::decodeData(pf::requiredMember(json, "bookmark"), "bookmark");
  workspace.color = WorkspaceColorPair::fromJson(pf::requiredMember(json, "color"));
  workspace.fileCount = pf::requiredInt(json, "fileCount");
  workspace.lastActiveAt = optionalDateMember(json, "lastActiveAt");
  workspace.lastIndexedAt = optionalDateMember(json, "lastIndexedAt");
  workspace.changeBadgeCount = pf::requiredInt(json, "changeBadgeCount");
  workspace.isBroken = pf::requiredBool(json, "isBroken");
  workspace.schemaVersion = pf::requiredInt(json, "schemaVersion");
  return workspace;
}

pf::JsonValue ManagedWorkspace::toJson() const {
  pf::JsonValue json = pf::JsonValue::object();
  json.set("id", id.rawValue);
  json.set("displayName", displayName);
  json.set("standardizedPath", standardizedPath);
  // Bookmark bytes are written as base64 text.
  json.set("bookmark", pf::base64Encode(bookmark));
  json.set("color", color.toJson());
  json.set("fileCount", fileCount);
  // Dates are written only when present, as seconds since the reference date, so a round trip
  // through fromJson leaves them absent again.
  if (lastActiveAt) {
    json.set("lastActiveAt", lastActiveAt->secondsSinceReferenceDate);
  }
  if (lastIndexedAt) {
    json.set("lastIndexedAt", lastIndexedAt->secondsSinceReferenceDate);
  }
  json.set("changeBadgeCount", changeBadgeCount);
  json.set("isBroken", isBroken);
  json.set("schemaVersion", schemaVersion);
  return json;
}

}  // namespace nimbrook::state
