// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Json.hpp"
#include "state/GroupKey.hpp"
#include "state/KanbanColumnOrder.hpp"

#include <optional>
#include <string>
#include <vector>

namespace nimbrook::state {

/// The presentation settings a view keeps for one layout. Carried, never
/// interpreted here.
struct SmartViewLayoutPresentationSettings {
  bool isGroupExplicit = false;
  std::optional<GroupKey> group;
  std::optional<std::vector<std::string>> visibleProperties;
  StringListMap collapsedGroupsByGroup;
  StringListMap kanbanColumnOrdersByGroup;

  /// Reads "isGroupExplicit" (false), "group", "visibleProperties" (normalised
  /// when present), "collapsedGroupsByGroup" and "kanbanColumnOrdersByGroup"
  /// (empty when absent; normalised). Throws `platform::JsonDecodeError`.
  static SmartViewLayoutPresentationSettings decode(const platform::JsonValue& json);

  /// Writes "isGroupExplicit" and "group" only when explicit, then
  /// "visibleProperties" when present (even empty), then the two maps when not
  /// empty. A group without the explicit flag is not written.
  platform::JsonValue encode() const;

  friend bool operator==(const SmartViewLayoutPresentationSettings& a, const SmartViewLayoutPresentationSettings& b);
};

}  // namespace nimbrook::state
