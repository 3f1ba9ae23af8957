// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Json.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace nimbrook::state {

/// The field a view sorts by: "updated", "name", "path".
enum class SortField { updated, name, path };
/// "asc" or "desc".
enum class SortDirection { asc, desc };

inline constexpr std::array<SortField, 3> kAllSortFields{SortField::updated, SortField::name, SortField::path};
inline constexpr std::array<SortDirection, 2> kAllSortDirections{SortDirection::asc, SortDirection::desc};

std::string_view rawValue(SortField field);
std::string_view rawValue(SortDirection direction);
/// `SortField(rawValue:)`: exact, case-sensitive.
std::optional<SortField> sortFieldFromRaw(std::string_view rawValue);
std::optional<SortDirection> sortDirectionFromRaw(std::string_view rawValue);

/// The order of a view's results. Stored form {"field", "direction"}, both
/// required when reading and always written.
struct ViewSort {
  SortField field = SortField::updated;
  SortDirection direction = SortDirection::desc;

  /// Throws `platform::JsonDecodeError` on a missing key or an unknown name.
  static ViewSort decode(const platform::JsonValue& json);
  platform::JsonValue encode() const;

  friend bool operator==(const ViewSort&, const ViewSort&) = default;
};

}  // namespace nimbrook::state
