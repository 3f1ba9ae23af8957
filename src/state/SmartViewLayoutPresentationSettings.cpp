// SPDX-License-Identifier: MIT
#include "state/SmartViewLayoutPresentationSettings.hpp"

#include "platform/JsonDecode.hpp"
#include "state/SmartView.hpp"

namespace nimbrook::state {

namespace {

StringListMap optionalNormalizedMap(const platform::JsonValue& json, std::string_view key) {
  const platform::JsonValue* stored = platform::optionalMember(json, key);
  return stored ? SmartView::normalizedKanbanColumnOrders(decodeStringListMap(*stored, key)) : StringListMap{};
}

}  // namespace

SmartViewLayoutPresentationSettings SmartViewLayoutPresentationSettings::decode(const platform::JsonValue& json) {
  platform::requireObject(json, "SmartViewLayoutPresentationSettings");
  SmartViewLayoutPresentationSettings settings;
  settings.isGroupExplicit = platform::optionalBool(json, "isGroupExplicit").value_or(false);
  if (auto group = platform::optionalString(json, "group")) {
    settings.group = GroupKey{std::move(*group)};
  }
  if (const platform::JsonValue* stored = platform::optionalMember(json, "visibleProperties")) {
    settings.visibleProperties = SmartView::normalizedVisibleProperties(decodeStringList(*stored, "visibleProperties"));
  }
  settings.collapsedGroupsByGroup = optionalNormalizedMap(json, "collapsedGroupsByGroup");
  settings.kanbanColumnOrdersByGroup = optionalNormalizedMap(json, "kanbanColumnOrdersByGroup");
  return settings;
}

platform::JsonValue SmartViewLayoutPresentationSettings::encode() const {
  platform::JsonValue json = platform::JsonValue::object();
  if (isGroupExplicit) {
    json.set("isGroupExplicit", true);
    if (group) {
      json.set("group", group->rawValue);
    }
  }
  if (visibleProperties) {
    json.set("visibleProperties", encodeStringList(*visibleProperties));
  }
  if (!collapsedGroupsByGroup.empty()) {
    json.set("collapsedGroupsByGroup", encodeStringListMap(collapsedGroupsByGroup));
  }
  if (!kanbanColumnOrdersByGroup.empty()) {
    json.set("kanbanColumnOrdersByGroup", encodeStringListMap(kanbanColumnOrdersByGroup));
  }
  return json;
}

bool operator==(const SmartViewLayoutPresentationSettings& a, const SmartViewLayoutPresentationSettings& b) {
  const bool visibleEqual = a.visibleProperties.has_value() == b.visibleProperties.has_value() &&
                            (!a.visibleProperties || stringListsEqual(*a.visibleProperties, *b.visibleProperties));
  return a.isGroupExplicit == b.isGroupExplicit && a.group == b.group && visibleEqual &&
         stringListMapsEqual(a.collapsedGroupsByGroup, b.collapsedGroupsByGroup) &&
         stringListMapsEqual(a.kanbanColumnOrdersByGroup, b.kanbanColumnOrdersByGroup);
}

}  // namespace nimbrook::state
