// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Json.hpp"
#include "state/FilterFieldType.hpp"
#include "state/FilterOperatorID.hpp"
#include "state/FilterValue.hpp"

#include <optional>
#include <span>
#include <string_view>

namespace nimbrook::state {

/// One operator as offered on one field type, with the operand shape it takes
/// there. Stored form: {"fieldType", "operatorID", "valueShape"}, all required.
struct FilterOperatorCapability {
  FilterFieldType fieldType = FilterFieldType::text;
  FilterOperatorID operatorID = FilterOperatorID::equals;
  FilterValueShape valueShape = FilterValueShape::scalar;

  /// Throws `platform::JsonDecodeError` on a missing key or an unknown name.
  static FilterOperatorCapability decode(const platform::JsonValue& json);
  platform::JsonValue encode() const;

  friend bool operator==(const FilterOperatorCapability&, const FilterOperatorCapability&) = default;
};

/// The operator catalogue per field type. Constant tables; nothing allocates.
namespace FilterOperatorSet {

/// The operators `type` offers, in the order they are offered.
std::span<const FilterOperatorID> operators(FilterFieldType type);

/// One capability per operator of `operators(type)`, same order.
std::span<const FilterOperatorCapability> capabilities(FilterFieldType type);

/// The operand shape `op` takes on `type`: includes and excludes take a list on
/// multiTag/multiText and a scalar elsewhere; exactly a list on
/// multiTag/multiText and a scalar elsewhere; includesAll and anyOf a list;
/// between a range; lessThanAgo/moreThanAgo a relative date; thisWeek,
/// overdue, isTrue, isFalse, isEmpty, isNotEmpty none; the rest a scalar.
FilterValueShape valueShape(FilterOperatorID op, FilterFieldType type);

/// Whether `type` offers `op`.
bool offers(FilterFieldType type, FilterOperatorID op);

/// The field type to check a rule against: a present `hint` unchanged, else by
/// the exact (case-sensitive, untrimmed) field id: created/updated date,
/// tag/tags multiTag, mention multiText, owner/author/reviewer person, status
/// enumText, path path, linked-from/links-to link, anything else text.
FilterFieldType legacyType(std::string_view fieldID, std::optional<FilterFieldType> hint);

/// Whether `value` fits `op` on `type`. outsideFolder: exactly when `type` is
/// path and the operand's text names a folder. Otherwise an operator not
/// offered by `type` is refused, and the operand's case decides (for between,
/// also the presence of both bounds). Does not parse texts or check ranges.
bool accepts(const FilterValue& value, FilterOperatorID op, FilterFieldType type);

}  // namespace FilterOperatorSet

}  // namespace nimbrook::state
