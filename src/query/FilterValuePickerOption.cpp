// SPDX-License-Identifier: MIT
#include "query/FilterValuePickerOption.hpp"

#include "platform/JsonDecode.hpp"

namespace nimbrook::query {

namespace pf = nimbrook::platform;

namespace {

constexpr std::array<std::string_view, 8> kValueTypeNames{"tag",    "text",    "list", "date",
                                                          "number", "boolean", "path", "link"};
constexpr std::array<std::string_view, 3> kSourceNames{"tagIndex", "frontmatter", "systemMetadata"};

template <typename Enum, std::size_t N>
std::optional<Enum> fromRaw(const std::array<std::string_view, N>& names, std::string_view rawValue) {
  for (std::size_t index = 0; index < N; ++index) {
    if (names[index] == rawValue) {
      return static_cast<Enum>(index);
    }
  }
  return std::nullopt;
}

template <typename Enum, std::size_t N>
Enum decodeRaw(const std::array<std::string_view, N>& names, const pf::JsonValue& json, std::string_view key) {
  const std::string text = pf::requiredString(json, key);
  if (const std::optional<Enum> value = fromRaw<Enum>(names, text)) {
    return *value;
  }
  throw pf::JsonDecodeError("Cannot initialize " + std::string(key) + " from invalid String value " + text);
}

}  // namespace

std::string_view rawValue(FilterValuePickerValueType type) {
  return kValueTypeNames[static_cast<std::size_t>(type)];
}

std::optional<FilterValuePickerValueType> filterValuePickerValueTypeFromRaw(std::string_view rawValue) {
  return fromRaw<FilterValuePickerValueType>(kValueTypeNames, rawValue);
}

std::string_view rawValue(FilterValuePickerOptionSource source) {
  return kSourceNames[static_cast<std::size_t>(source)];
}

std::optional<FilterValuePickerOptionSource> filterValuePickerOptionSourceFromRaw(std::string_view rawValue) {
  return fromRaw<FilterValuePickerOptionSource>(kSourceNames, rawValue);
}

pf::JsonValue FilterValuePickerOption::toJson() const {
  pf::JsonValue::Object object{{"id", id},
                               {"value", value.encode()},
                               {"displayLabel", displayLabel},
                               {"fieldKey", fieldKey},
                               {"valueType", std::string(rawValue(valueType))},
                               {"source", std::string(rawValue(source))}};
  if (count) {
    object.emplace_back("count", pf::JsonValue(*count));
  }
  return pf::JsonValue(std::move(object));
}

FilterValuePickerOption FilterValuePickerOption::fromJson(const pf::JsonValue& json) {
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
