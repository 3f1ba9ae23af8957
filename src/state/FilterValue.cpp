// SPDX-License-Identifier: MIT
#include "state/FilterValue.hpp"

#include "platform/JsonDecode.hpp"
#include "platform/Unicode.hpp"
#include "state/KanbanColumnOrder.hpp"
#include "state/StoredEnumNames.hpp"

#include <charconv>
#include <cmath>

namespace nimbrook::state {

namespace {

// Names follow the declaration order of FilterValueShape.
constexpr platform::EnumNames<FilterValueShape, 5> kShapeNames{{"none", "scalar", "list", "range", "relativeDate"}};

// Follows the order of Case and Storage; the eighth name is "bool", the stored name of
// Case::boolean.
constexpr platform::EnumNames<FilterValue::Case, 10> kValueCaseNames{
    {"none", "text", "textList", "number", "numberRange", "date", "dateRange", "bool", "path", "link"}};

constexpr platform::EnumNames<FilterRuleRepairState::Case, 4> kRepairCaseNames{
    {"missingField", "unsupportedOperator", "invalidValue", "migrationWarning"}};

// An absent bound gives empty text, so an open side contributes nothing: a range with only max 5
// prints "..5".
std::string boundText(const std::optional<double>& bound) {
  return bound ? filterNumberText(*bound) : std::string();
}

std::string boundText(const std::optional<DateFilterValue>& bound) {
  return bound ? bound->text() : std::string();
}

// Wraps a single value as {"_0": value}, the payload shape of every single-value case.
platform::JsonValue singlePayload(platform::JsonValue value) {
  platform::JsonValue payload = platform::JsonValue::object();
  payload.set("_0", std::move(value));
  return payload;
}

}  // namespace

// ---------------------------------------------------------------------------
// FilterValueShape

std::string_view rawValue(FilterValueShape shape) {
  return kShapeNames.nameOf(shape);
}

std::optional<FilterValueShape> filterValueShapeFromRaw(std::string_view rawValue) {
  return kShapeNames.caseNamed(rawValue);
}

FilterValueShape decodeFilterValueShape(const platform::JsonValue& json, std::string_view what) {
  return StoredEnumNames::decodeNamed(kShapeNames, json, what, "FilterValueShape");
}

// ---------------------------------------------------------------------------
// FilterRuleRepairState

FilterRuleRepairState FilterRuleRepairState::decode(const platform::JsonValue& json) {
  const auto& names = kRepairCaseNames.names();
  // Only the four repair names are offered, so the returned name is always one of them and the
  // lookup two lines down always finds a case.
  const auto [name, payload] = platform::decodeEnumCase(json, {names[0], names[1], names[2], names[3]});
  platform::requireObject(*payload, name);
  const Case kind = *kRepairCaseNames.caseNamed(name);
  // Only migrationWarning reads a member of its payload. The other cases require an object but
  // ignore what is inside it.
  if (kind == Case::migrationWarning) {
    return migrationWarning(platform::requiredString(*payload, "_0"));
  }
  return FilterRuleRepairState(kind, {});
}

platform::JsonValue FilterRuleRepairState::encode() const {
  const std::string name(kRepairCaseNames.nameOf(m_case));
  if (m_case == Case::migrationWarning) {
    // Written as {"migrationWarning": {"_0": message}}; the other cases get no payload member.
    return platform::encodeEnumCase(name, singlePayload(m_message));
  }
  return platform::encodeEnumCase(name);
}

bool operator==(const FilterRuleRepairState& a, const FilterRuleRepairState& b) {
  // Every maker and decode give the non-warning cases an empty message, so for them this reduces
  // to comparing the cases.
  return a.m_case == b.m_case && platform::canonicallyEqual(a.m_message, b.m_message);
}

// ---------------------------------------------------------------------------
// FilterValue

const std::string* FilterValue::textPayload() const {
  // At most one alternative is held, so the order of these checks does not change the result.
  if (const auto* text = get<Text>()) {
    return &text->value;
  }
  if (const auto* path = get<Path>()) {
    return &path->value;
  }
  if (const auto* link = get<Link>()) {
    return &link->value;
  }
  return nullptr;
}

FilterValue FilterValue::legacy(std::string_view text, FilterOperatorID op) {
  // Trimmed first, so the operand check, both date parses and the text fallback all see the same
  // trimmed text.
  std::string trimmedText = platform::trimmed(text);
  // Checked before the switch: an operator without an operand yields none even when the old rule
  // carried text.
  if (takesNoOperand(op)) {
    return none();
  }
  switch (op) {
  case FilterOperatorID::before:
  case FilterOperatorID::after:
  case FilterOperatorID::on:
    if (auto day = DateFilterValue::parseAbsolute(trimmedText)) {
      return date(*day);
    }
    break;
  case FilterOperatorID::lessThanAgo:
  case FilterOperatorID::moreThanAgo:
    if (auto span = DateFilterValue::parseRelative(trimmedText)) {
      return date(*span);
    }
    break;
  // Every other operator keeps its text as is; a numeric "5" stays text "5", not a number.
  default:
    break;
  }
  return FilterValue::text(std::move(trimmedText));
}

std::string FilterValue::legacyString() const {
  switch (kind()) {
  case Case::none:
    return {};
  case Case::text:
  case Case::path:
  case Case::link:
    // textPayload is non-null for exactly these three cases.
    return *textPayload();
  case Case::textList:
    // Items are joined without quoting: {"a", "b"} gives "a, b".
    return platform::joined(get<TextList>()->items, ", ");
  case Case::number:
    return filterNumberText(get<Number>()->value);
  case Case::numberRange: {
    const auto* range = get<NumberRange>();
    // For example, min 1.5 with max 3 gives "1.5..3", and min 1 alone gives "1..".
    return boundText(range->min) + ".." + boundText(range->max);
  }
  case Case::date:
    return get<Date>()->value.text();
  case Case::dateRange: {
    const auto* range = get<DateRange>();
    return boundText(range->start) + ".." + boundText(range->end);
  }
  case Case::boolean:
    return get<Bool>()->value ? "true" : "false";
  }
  // Reached only for a kind outside the enumerators.
  return {};
}

bool FilterValue::isEmptyForValidation() const {
  switch (kind()) {
  case Case::none:
    return true;
  case Case::text:
  case Case::path:
  case Case::link:
    return platform::isBlank(*textPayload());
  case Case::textList:
    // A list is empty only when every item is blank: ["", " "] is empty, ["", "x"] is not, and a
    // list with no items is empty.
    for (const std::string& item : get<TextList>()->items) {
      if (!platform::isBlank(item)) {
        return false;
      }
    }
    return true;
  default:
    // Numbers, ranges, dates and bools count as filled whatever they hold, even a fully open
    // range.
    return false;
  }
}

FilterValue FilterValue::decode(const platform::JsonValue& json) {
  const auto& names = kValueCaseNames.names();
  const auto [name, payload] = platform::decodeEnumCase(
      json, {names[0], names[1], names[2], names[3], names[4], names[5], names[6], names[7], names[8], names[9]});
  // Every case needs an object as its value, including none, whose object's contents are not read.
  const platform::JsonValue& inner = platform::requireObject(*payload, name);
  switch (*kValueCaseNames.caseNamed(name)) {
  case Case::none:
    return none();
  case Case::text:
    return text(platform::requiredString(inner, "_0"));
  case Case::textList: {
    std::vector<std::string> items;
    // Each item must be a string; a non-string item throws.
    for (const platform::JsonValue& item : platform::requireArray(platform::requiredMember(inner, "_0"), "_0")) {
      items.push_back(platform::decodeString(item, "_0"));
    }
    return textList(std::move(items));
  }
  case Case::number:
    return number(platform::requiredDouble(inner, "_0"));
  case Case::numberRange:
    return numberRange(platform::optionalDouble(inner, "min"), platform::optionalDouble(inner, "max"));
  case Case::date:
    return date(DateFilterValue::decode(platform::requiredMember(inner, "_0")));
  case Case::dateRange: {
    std::optional<DateFilterValue> start;
    std::optional<DateFilterValue> end;
    // An absent start leaves the range open on that side.
    if (const platform::JsonValue* stored = platform::optionalMember(inner, "start")) {
      start = DateFilterValue::decode(*stored);
    }
    if (const platform::JsonValue* stored = platform::optionalMember(inner, "end")) {
      end = DateFilterValue::decode(*stored);
    }
    return dateRange(start, end);
  }
  case Case::boolean:
    return boolean(platform::requiredBool(inner, "_0"));
  case Case::path:
    return path(platform::requiredString(inner, "_0"));
  case Case::link:
    return link(platform::requiredString(inner, "_0"));
  }
  // Reached only if a name maps to no enumerator.
  return none();
}

platform::JsonValue FilterValue::encode() const {
  const std::string name(kValueCaseNames.nameOf(kind()));
  switch (kind()) {
  case Case::none:
    return platform::encodeEnumCase(name);
  case Case::text:
  case Case::path:
  case Case::link:
    // These three cases share one encoding and differ only in the case name.
    return platform::encodeEnumCase(name, singlePayload(*textPayload()));
  case Case::textList: {
    platform::JsonValue items = platform::JsonValue::array();
    for (const std::string& item : get<TextList>()->items) {
      items.push(item);
    }
    return platform::encodeEnumCase(name, singlePayload(std::move(items)));
  }
  case Case::number:
    return platform::encodeEnumCase(name, singlePayload(get<Number>()->value));
  case Case::numberRange: {
    const auto* range = get<NumberRange>();
    platform::JsonValue payload = platform::JsonValue::object();
    // Absent bounds are left out, not written as null, so a fully open range encodes as
    // {"numberRange": {}}.
    if (range->min) {
      payload.set("min", *range->min);
    }
    if (range->max) {
      payload.set("max", *range->max);
    }
    return platform::encodeEnumCase(name, std::move(payload));
  }
  case Case::date:
    return platform::encodeEnumCase(name, singlePayload(get<Date>()->value.encode()));
  case Case::dateRange: {
    const auto* range = get<DateRange>();
    platform::JsonValue payload = platform::JsonValue::object();
    if (range->start) {
      payload.set("start", range->start->encode());
    }
    if (range->end) {
      payload.set("end", range->end->encode());
    }
    return platform::encodeEnumCase(name, std::move(payload));
  }
  case Case::boolean:
    return platform::encodeEnumCase(name, singlePayload(get<Bool>()->value));
  }
  return platform::encodeEnumCase(name);
}

bool operator==(const FilterValue& a, const FilterValue& b) {
  // Different cases are unequal even with the same text: text("a") differs from path("a").
  if (a.kind() != b.kind()) {
    return false;
  }
  using Case = FilterValue::Case;
  switch (a.kind()) {
  case Case::none:
    return true;
  case Case::text:
  case Case::path:
  case Case::link:
    return platform::canonicallyEqual(*a.textPayload(), *b.textPayload());
  case Case::textList:
    return stringListsEqual(a.get<FilterValue::TextList>()->items, b.get<FilterValue::TextList>()->items);
  case Case::number:
    // NaN compares unequal to everything, so a number value holding NaN is not even equal to
    // itself.
    return a.get<FilterValue::Number>()->value == b.get<FilterValue::Number>()->value;
  case Case::numberRange:
    // Optional comparison: two absent bounds are equal, and one absent and one present are not.
    return a.get<FilterValue::NumberRange>()->min == b.get<FilterValue::NumberRange>()->min &&
           a.get<FilterValue::NumberRange>()->max == b.get<FilterValue::NumberRange>()->max;
  case Case::date:
    return a.get<FilterValue::Date>()->value == b.get<FilterValue::Date>()->value;
  case Case::dateRange:
    return a.get<FilterValue::DateRange>()->start == b.get<FilterValue::DateRange>()->start &&
           a.get<FilterValue::DateRange>()->end == b.get<FilterValue::DateRange>()->end;
  case Case::boolean:
    return a.get<FilterValue::Bool>()->value == b.get<FilterValue::Bool>()->value;
  }
  return false;
}

std::string filterNumberText(double number) {
  // 2^63 is exactly representable; whole numbers in [-2^63, 2^63) fit int64.
  constexpr double kTwoTo63 = 9223372036854775808.0;
  // `nearbyint` returns a whole number unchanged, and the range check keeps the int64 cast
  // defined. For example, 3.0 gives "3", while 1e19, though whole, is 2^63 or more and falls
  // through to the shortest text "1e+19".
  if (std::isfinite(number) && number == std::nearbyint(number) && number >= -kTwoTo63 && number < kTwoTo63) {
    return std::to_string(static_cast<int64_t>(number));  // -0.0 converts to 0
  }
  char buffer[64];
  // `to_chars` without a format writes the shortest text that reads back to the same double, for
  // example 0.1 as "0.1". Infinity and NaN come out as "inf" and "nan".
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  return std::string(buffer, result.ptr);
}

}  // namespace nimbrook::state
