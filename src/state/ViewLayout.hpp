// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Json.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace nimbrook::state {

/// How a view lays out its results. Stored as the case name.
enum class ViewLayout { rows, cards, grouped, dense, kanban };

/// Every layout, in declaration order.
inline constexpr std::array<ViewLayout, 5> kAllViewLayouts{ViewLayout::rows, ViewLayout::cards, ViewLayout::grouped,
                                                           ViewLayout::dense, ViewLayout::kanban};

/// "rows", "cards", "grouped", "dense" or "kanban".
std::string_view rawValue(ViewLayout layout);

/// `ViewLayout(rawValue:)`: the layout named exactly `rawValue` ("Kanban" is none).
std::optional<ViewLayout> viewLayoutFromRaw(std::string_view rawValue);

/// Reads a stored name; throws `platform::JsonDecodeError` otherwise.
ViewLayout decodeViewLayout(const platform::JsonValue& json, std::string_view what);

}  // namespace nimbrook::state
