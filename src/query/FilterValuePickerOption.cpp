// SPDX-License-Identifier: MIT
#include "query/FilterValuePickerOption.hpp"

#include "platform/EnumNames.hpp"
#include "platform/JsonDecode.hpp"

namespace nimbrook::query {

namespace pf = nimbrook::platform;

namespace {

// Names are listed in the declaration order of FilterValuePickerValueType, and the header
// documents each raw value as equal to its case name.
constexpr pf::EnumNames<FilterValuePickerValueType, 8> kValueTypeNames{
    {"tag", "text", "list", "date", "number", "boolean", "path", "link"}};
constexpr pf::EnumNames<FilterValuePickerOptionSource, 3> kSourceNames{{"tagIndex", "frontmatter", "systemMetadata"}};

// Reads the required string member `key` and maps it to a case by exact name; a name that matches
// no case throws JsonDecodeError carrying both the key and the rejected text, so fromJson reports
// which field was bad.
template <typename Enum, std::size_t N>
Enum decodeRaw(const pf::EnumNames<Enum, N>& names, const pf::JsonValue& json, std::string_view key) {
  const std::string text = pf::requiredString(json, key);
  if (const std::optional<Enum> value = names.caseNamed(text)) {
    return *value;
  }
  throw pf::JsonDecodeError("Cannot initialize " + std::string(key) + " from invalid String value " + text);
}

}  // namespace

std::string_view rawValue(FilterValuePickerValueType type) {
  return kValueTypeNames.nameOf(type);
}

std::optional<FilterValuePickerValueType> filterValuePickerValueTypeFromRaw(std::string_view rawValue) {
  return kValueTypeNames.caseNamed(rawValue);
}

std::string_view rawValue(FilterValuePickerOptionSource source) {
  return kSourceNames.nameOf(source);
}

std::optional<FilterValuePickerOptionSource> filterValuePickerOptionSourceFromRaw(std::string_view rawValue) {
  return kSourceNames.caseNamed(rawValue);
}

// The six always-present keys are written first; `value` goes through FilterValue's own encoding
// and the enumerations through their raw values.
pf::JsonValue FilterValuePickerOption::toJson() const {
  pf::JsonValue::Object object{{"id", id},
                               {"value", value.encode()},
                               {"displayLabel", displayLabel},
                               {"fieldKey", fieldKey},
                               {"valueType", std::string(rawValue(valueType))},
                               {"source", std::string(rawValue(source))}};
  // An absent count leaves the key out rather than writing null, matching optionalInt in fromJson
  // so an absent count stays absent after a round trip.
  if (count) {
    object.emplace_back("count", pf::JsonValue(*count));
  }
  return pf::JsonValue(std::move(object));
}

FilterValuePickerOption FilterValuePickerOption::fromJson(const pf::JsonValue& json) {
  // Rejecting a non-object first means the member reads below only ever see an object; after that,
  // the first missing or mistyped key throws.
  pf::requireObject(json, "FilterValuePickerOption");
  FilterValuePickerOption option;
  option.id = pf::requiredString(json, "id");
  option.value = state::FilterValue::decode(pf::requiredMember(json, "value"));
  option.displayLabel = pf::requiredString(json, "displayLabel");
  option.count = pf::optionalInt(json, "count");
  option.fieldKey = pf::requiredString(json, "fieldKey");
  option.valueType = decodeRaw<FilterValuePickerValueType>(kValueTypeNames, json, "valueType");
  option.source = decodeRaw<FilterValuePickerOptionSource>(kSourceNames, json, "source");
  return option;
}

}  // namespace nimbrook::query
