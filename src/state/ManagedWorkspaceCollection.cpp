// SPDX-License-Identifier: MIT
#include "state/ManagedWorkspaceCollection.hpp"

#include "platform/JsonDecode.hpp"

namespace nimbrook::state {

namespace pf = nimbrook::platform;

ManagedWorkspaceCollection ManagedWorkspaceCollection::fromJson(const pf::JsonValue& json) {
  pf::requireObject(json, "registry");
  ManagedWorkspaceCollection collection;
  collection.schemaVersion = pf::requiredInt(json, "schemaVersion");
  // An absent activeID leaves the member empty; a present one must be a string.
  if (const pf::JsonValue* active = pf::optionalMember(json, "activeID")) {
    collection.activeID = ManagedWorkspaceID{pf::decodeString(*active, "activeID")};
  }
  // Entries decode in stored order; the first bad entry throws and the whole registry read fails,
  // with no partial list.
  for (const pf::JsonValue& entry : pf::requireArray(pf::requiredMember(json, "workspaces"), "workspaces")) {
    collection.workspaces.push_back(ManagedWorkspace::fromJson(entry));
  }
  // Unlike a workspace's dates, both registry dates are required.
  collection.createdAt = pf::Date{pf::requiredDate(json, "createdAt")};
  collection.updatedAt = pf::Date{pf::requiredDate(json, "updatedAt")};
  return collection;
}

pf::JsonValue ManagedWorkspaceCollection::toJson() const {
  pf::JsonValue json = pf::JsonValue::object();
  json.set("schemaVersion", schemaVersion);
  // Written only when present, matching the optional read above.
  if (activeID) {
    json.set("activeID", activeID->rawValue);
  }
  pf::JsonValue entries = pf::JsonValue::array();
  for (const ManagedWorkspace& workspace : workspaces) {
    entries.push(workspace.toJson());
  }
  json.set("workspaces", std::move(entries));
  // Dates go out as raw seconds since the reference date.
  json.set("createdAt", createdAt.secondsSinceReferenceDate);
  json.set("updatedAt", updatedAt.secondsSinceReferenceDate);
  return json;
}

}  // namespace nimbrook::state
