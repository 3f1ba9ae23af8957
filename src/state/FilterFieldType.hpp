// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Json.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace nimbrook::state {

/// The ten field types a filter rule can be checked against. The stored name
/// of each case is its enumerator name ("date", "multiTag", ...).
enum class FilterFieldType { date, multiTag, multiText, person, enumText, number, boolean, text, path, link };

/// Every case, in declaration order.
inline constexpr std::array<FilterFieldType, 10> kAllFilterFieldTypes{
    FilterFieldType::date,     FilterFieldType::multiTag, FilterFieldType::multiText, FilterFieldType::person,
    FilterFieldType::enumText, FilterFieldType::number,   FilterFieldType::boolean,   FilterFieldType::text,
    FilterFieldType::path,     FilterFieldType::link};

/// The stored name of `type`.
std::string_view rawValue(FilterFieldType type);

/// The case whose stored name is exactly `rawValue` (case-sensitive), or nothing.
std::optional<FilterFieldType> filterFieldTypeFromRaw(std::string_view rawValue);

/// Reads a stored name; throws `platform::JsonDecodeError` when `json` is not a
/// string or not one of the stored names.
FilterFieldType decodeFilterFieldType(const platform::JsonValue& json, std::string_view what);

}  // namespace nimbrook::state
