// SPDX-License-Identifier: MIT
#include "state/WorkspaceV2State.hpp"

#include "platform/JsonDecode.hpp"

#include <exception>

namespace nimbrook::state {

namespace {

/// Decodes the optional array under `key` element by element; absent or null
/// gives an empty list, and the first element that fails ends the read.
template <typename Element>
std::vector<Element> decodeList(const platform::JsonValue& json, std::string_view key) {
  // A member that is present but not an array fails in requireArray. An element's exception
  // propagates, so no partial list is ever returned.
  std::vector<Element> list;
  if (const platform::JsonValue* member = platform::optionalMember(json, key)) {
    const platform::JsonValue::Array& array = platform::requireArray(*member, key);
    list.reserve(array.size());
    for (const platform::JsonValue& element : array) {
      list.push_back(Element::decode(element));
    }
  }
  return list;
}

// The array is always built, even when empty, so encode writes [] rather than leaving the key out.
template <typename Element>
platform::JsonValue encodeList(const std::vector<Element>& list) {
  platform::JsonValue::Array array;
  array.reserve(list.size());
  for (const Element& element : list) {
    array.push_back(element.encode());
  }
  return platform::JsonValue(std::move(array));
}

}  // namespace

WorkspaceRecentEntry WorkspaceRecentEntry::decode(const platform::JsonValue& json) {
  // An element that is not an object fails under the label "recents".
  platform::requireObject(json, "recents");
  return WorkspaceRecentEntry{platform::requiredString(json, "path"),
                              platform::Date{platform::requiredDate(json, "openedAt")}};
}

platform::JsonValue WorkspaceRecentEntry::encode() const {
  platform::JsonValue json = platform::JsonValue::object();
  json.set("path", path);
  // The date is written as its seconds-since-reference-date number.
  json.set("openedAt", openedAt.secondsSinceReferenceDate);
  return json;
}

WorkspaceV2State WorkspaceV2State::decode(const platform::JsonValue& json) {
  platform::requireObject(json, "workspace state");
  WorkspaceV2State state;
  // A document without a version reads as 1, which readStateDocument then rejects as incompatible.
  state.schemaVersion = platform::optionalInt(json, "schemaVersion").value_or(1);
  state.workspacePath = platform::requiredString(json, "workspacePath");
  state.pins = decodeList<Pin>(json, "pins");
  state.savedViews = decodeList<SmartView>(json, "savedViews");
  state.recents = decodeList<WorkspaceRecentEntry>(json, "recents");
  state.activePinID = platform::optionalString(json, "activePinID");
  if (const platform::JsonValue* overrides = platform::optionalMember(json, "tagColorOverrides")) {
    platform::requireObject(*overrides, "tagColorOverrides");
    // Each value must be a string and is labelled by its tag; if a tag repeats, the later value
    // replaces the earlier one in the map.
    for (const auto& [tag, colour] : overrides->asObject()) {
      state.tagColorOverrides[tag] = platform::decodeString(colour, tag);
    }
  }
  // find may return null; it is passed on as is.
  state.sidebarLayout = SidebarLayoutState::decode(json.find("sidebarLayout"));
  return state;
}

platform::Result<WorkspaceV2State> WorkspaceV2State::decodeBytes(std::string_view bytes) {
  platform::Result<platform::JsonValue> parsed = platform::parseJson(bytes);
  if (!parsed) {
    // Parse failures are returned unchanged.
    return parsed.error();
  }
  try {
    return decode(*parsed);
  } catch (const std::exception& error) {
    // Decode exceptions become failures carrying their message, so bad input never throws from
    // here.
    return platform::Failure{error.what()};
  }
}

platform::JsonValue WorkspaceV2State::encode() const {
  platform::JsonValue json = platform::JsonValue::object();
  // Keys are set in a fixed order. activePinID is set only when present, so clearing it shows up
  // in applyChanges as a removed key.
  json.set("schemaVersion", schemaVersion);
  json.set("workspacePath", workspacePath);
  json.set("pins", encodeList(pins));
  json.set("savedViews", encodeList(savedViews));
  json.set("recents", encodeList(recents));
  if (activePinID) {
    json.set("activePinID", *activePinID);
  }
  // This is written even when empty; std::map iteration adds the tags in sorted order.
  platform::JsonValue overrides = platform::JsonValue::object();
  for (const auto& [tag, colour] : tagColorOverrides) {
    overrides.asObject().emplace_back(tag, colour);
  }
  json.set("tagColorOverrides", std::move(overrides));
  json.set("sidebarLayout", sidebarLayout.encode());
  return json;
}

}  // namespace nimbrook::state
