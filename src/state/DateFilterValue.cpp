// SPDX-License-Identifier: MIT
#include "state/DateFilterValue.hpp"

#include "platform/Dates.hpp"
#include "platform/JsonDecode.hpp"
#include "platform/Unicode.hpp"
#include "state/FilterValue.hpp"
#include "state/StoredEnumNames.hpp"

#include <cmath>
#include <limits>

namespace nimbrook::state {

namespace {

// Both tables list units in the same order: full names are used in JSON, and short suffixes in
// filter text.
constexpr platform::EnumNames<DateRelativeUnit, 4> kUnitNames{{"hour", "day", "week", "month"}};
constexpr platform::EnumNames<DateRelativeUnit, 4> kUnitSuffixes{{"h", "d", "w", "mo"}};

/// An optional sign and one or more ASCII digits, within int64, nothing else.
std::optional<int64_t> wholeNumber(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  // Accumulate toward the negative side, which has room for INT64_MIN.
  int64_t value = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    const int digit = c - '0';
    // The check keeps value * 10 - digit from going below INT64_MIN. Since value is never
    // positive, truncating the division toward zero makes the bound exact.
    if (value < (kMin + digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 - digit;
  }
  if (negative) {
    return value;
  }
  // "9223372036854775808" accumulates exactly to INT64_MIN: that is accepted with a leading '-'
  // but refused without one, because it cannot be negated.
  if (value == kMin) {
    return std::nullopt;
  }
  return -value;
}

}  // namespace

std::string_view rawValue(DateRelativeUnit unit) {
  return kUnitNames.nameOf(unit);
}

std::optional<DateRelativeUnit> dateRelativeUnitFromRaw(std::string_view rawValue) {
  return kUnitNames.caseNamed(rawValue);
}

std::string_view shortSuffix(DateRelativeUnit unit) {
  return kUnitSuffixes.nameOf(unit);
}

// Surrounding whitespace is ignored. A full ISO 8601 instant without fractional seconds is tried
// first, then three day-only patterns read in UTC, and the first match wins.
std::optional<DateFilterValue> DateFilterValue::parseAbsolute(std::string_view text) {
  const std::string_view trimmedText = platform::trimmedView(text);
  if (auto instant = platform::parseISO8601(trimmedText, platform::FractionalSeconds::rejected)) {
    return absolute(instant->secondsSinceReferenceDate);
  }
  const platform::TimeZone utc = platform::TimeZone::utc();
  for (std::string_view pattern : {"yyyy-MM-dd", "yyyy/MM/dd", "dd-MM-yyyy"}) {
    if (auto day = platform::parseDate(trimmedText, pattern, utc)) {
      return absolute(day->secondsSinceReferenceDate);
    }
  }
  return std::nullopt;
}

std::optional<DateFilterValue> DateFilterValue::parseRelative(std::string_view text) {
  const std::string lowered = platform::lowercased(platform::trimmedView(text));
  const std::string_view view = lowered;
  // "mo" is tried before the one-letter units; if its prefix is not a whole number, the final 'o'
  // matches no case below, so the text is refused.
  if (view.size() >= 2 && view.ends_with("mo")) {
    if (auto count = wholeNumber(view.substr(0, view.size() - 2))) {
      return relative(*count, DateRelativeUnit::month);
    }
  }
  // An empty text would have no last character to switch on.
  if (view.empty()) {
    return std::nullopt;
  }
  std::optional<DateRelativeUnit> unit;
  switch (view.back()) {
  case 'h':
    unit = DateRelativeUnit::hour;
    break;
  case 'd':
    unit = DateRelativeUnit::day;
    break;
  case 'w':
    unit = DateRelativeUnit::week;
    break;
  default:
    return std::nullopt;
  }
  // A sign is allowed and zero is kept: "-2w" is relative(-2, week). A bare "d" fails because
  // wholeNumber("") gives nothing.
  if (auto count = wholeNumber(view.substr(0, view.size() - 1))) {
    return relative(*count, *unit);
  }
  return std::nullopt;
}

// A relative value is written as its count and short suffix: relative(3, month) becomes "3mo",
// which parseRelative reads back. An absolute value keeps only its day, so its time of day is
// lost.
std::string DateFilterValue::text() const {
  if (const Relative* span = asRelative()) {
    return std::to_string(span->value) + std::string(shortSuffix(span->unit));
  }
  const double instant = asAbsolute()->instant;
  if (!std::isfinite(instant)) {
    // No calendar day exists; any text that does not fail will do.
    return filterNumberText(instant);
  }
  return platform::formatDayOnly(platform::Date{instant});
}

// The payload must be an object. An absolute value reads its instant from "_0", and a relative one
// reads "value" and a "unit" matched against the full unit names.
DateFilterValue DateFilterValue::decode(const platform::JsonValue& json) {
  const auto [name, payload] = platform::decodeEnumCase(json, {"absolute", "relative"});
  platform::requireObject(*payload, name);
  if (name == "absolute") {
    return absolute(platform::requiredDate(*payload, "_0"));
  }
  const int64_t count = platform::requiredInt(*payload, "value");
  const DateRelativeUnit unit =
      StoredEnumNames::decodeNamed(kUnitNames, platform::requiredMember(*payload, "unit"), "unit", "DateRelativeUnit");
  return relative(count, unit);
}

// Writes the same keys that decode reads, with the unit stored by full name ("month") rather than
// its suffix.
platform::JsonValue DateFilterValue::encode() const {
  platform::JsonValue payload = platform::JsonValue::object();
  if (const Relative* span = asRelative()) {
    payload.set("value", platform::JsonValue(span->value));
    payload.set("unit", platform::JsonValue(rawValue(span->unit)));
    return platform::encodeEnumCase("relative", std::move(payload));
  }
  payload.set("_0", platform::JsonValue(asAbsolute()->instant));
  return platform::encodeEnumCase("absolute", std::move(payload));
}

}  // namespace nimbrook::state
