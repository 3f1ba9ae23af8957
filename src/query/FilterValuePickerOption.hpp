// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Json.hpp"
#include "state/FilterValue.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrook::query {

/// The kind of a value offered for a field. Raw values equal the case names.
enum class FilterValuePickerValueType { tag, text, list, date, number, boolean, path, link };

/// Every value type, in declaration order.
inline constexpr std::array<FilterValuePickerValueType, 8> kAllFilterValuePickerValueTypes{
    FilterValuePickerValueType::tag,  FilterValuePickerValueType::text,   FilterValuePickerValueType::list,
    FilterValuePickerValueType::date, FilterValuePickerValueType::number, FilterValuePickerValueType::boolean,
    FilterValuePickerValueType::path, FilterValuePickerValueType::link};

/// Where an offered value came from: document tags and tag keys, a frontmatter
/// value, or file metadata (paths and mentions). Raw values equal the case names.
enum class FilterValuePickerOptionSource { tagIndex, frontmatter, systemMetadata };

/// Every source, in declaration order.
inline constexpr std::array<FilterValuePickerOptionSource, 3> kAllFilterValuePickerOptionSources{
    FilterValuePickerOptionSource::tagIndex, FilterValuePickerOptionSource::frontmatter,
    FilterValuePickerOptionSource::systemMetadata};

/// The raw value of `type` ("tag", "text", ...).
std::string_view rawValue(FilterValuePickerValueType type);
/// The value type named exactly `rawValue`, or nothing.
std::optional<FilterValuePickerValueType> filterValuePickerValueTypeFromRaw(std::string_view rawValue);
/// The raw value of `source` ("tagIndex", "frontmatter", "systemMetadata").
std::string_view rawValue(FilterValuePickerOptionSource source);
/// The source named exactly `rawValue`, or nothing.
std::optional<FilterValuePickerOptionSource> filterValuePickerOptionSourceFromRaw(std::string_view rawValue);

/// One distinct value of a field, ready to be used as a rule's operand.
/// JSON: keys equal to the field names, `count` left out when absent, `value`
/// in the stored form of `FilterValue`, the enumerations as raw values.
struct FilterValuePickerOption {
  /// Source raw value, ":", field id, ":", the value's normalised key.
  std::string id;
  state::FilterValue value;
  std::string displayLabel;
  /// Documents carrying the value; always present in options made by the provider.
  std::optional<int64_t> count;
  /// The field's id.
  std::string fieldKey;
  FilterValuePickerValueType valueType = FilterValuePickerValueType::text;
  FilterValuePickerOptionSource source = FilterValuePickerOptionSource::frontmatter;

  platform::JsonValue toJson() const;
  /// Throws `platform::JsonDecodeError` on a missing key, a wrong kind or an
  /// unknown raw value.
  static FilterValuePickerOption fromJson(const platform::JsonValue& json);

  friend bool operator==(const FilterValuePickerOption&, const FilterValuePickerOption&) = default;
};

}  // namespace nimbrook::query
