// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Json.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace nimbrook::state {

/// The unit of a relative date. Stored names "hour", "day", "week", "month";
/// in the text forms "h", "d", "w" and "mo".
enum class DateRelativeUnit { hour, day, week, month };

/// Every unit, in declaration order.
inline constexpr std::array<DateRelativeUnit, 4> kAllDateRelativeUnits{DateRelativeUnit::hour, DateRelativeUnit::day,
                                                                       DateRelativeUnit::week, DateRelativeUnit::month};

/// The stored name of `unit`.
std::string_view rawValue(DateRelativeUnit unit);

/// The unit whose stored name is exactly `rawValue` (case-sensitive), or nothing.
std::optional<DateRelativeUnit> dateRelativeUnitFromRaw(std::string_view rawValue);

/// The short text form of `unit`: "h", "d", "w" or "mo".
std::string_view shortSuffix(DateRelativeUnit unit);

/// A date operand: an absolute instant, or a span of `value` units counted back
/// from the moment of evaluation (how long a unit is belongs to the evaluator).
/// A plain value; equality compares absolute dates by instant (NaN equals
/// nothing) and relative dates by count and unit.
class DateFilterValue {
 public:
  /// An instant, in seconds since 2001-01-01T00:00:00Z (the date form of the
  /// application's documents).
  struct Absolute {
    double instant = 0;
    friend bool operator==(const Absolute&, const Absolute&) = default;
  };
  /// `value` units back from the moment of evaluation.
  struct Relative {
    int64_t value = 0;
    DateRelativeUnit unit = DateRelativeUnit::day;
    friend bool operator==(const Relative&, const Relative&) = default;
  };

  static DateFilterValue absolute(double instant) { return DateFilterValue(Absolute{instant}); }
  static DateFilterValue relative(int64_t value, DateRelativeUnit unit) {
    return DateFilterValue(Relative{value, unit});
  }

  bool isAbsolute() const { return std::holds_alternative<Absolute>(m_value); }
  bool isRelative() const { return std::holds_alternative<Relative>(m_value); }
  /// The payload, or nullptr for the other case.
  const Absolute* asAbsolute() const { return std::get_if<Absolute>(&m_value); }
  const Relative* asRelative() const { return std::get_if<Relative>(&m_value); }

  /// Reads `text` as an absolute date: trimmed, then an internet date-time
  /// (YYYY-MM-DDTHH:MM:SS with "Z" or a ±HH:MM offset, no fractional seconds)
  /// as that instant; else the first of "yyyy-MM-dd", "yyyy/MM/dd",
  /// "dd-MM-yyyy" (whole text, strict calendar) as 00:00:00 UTC of that day;
  /// else nothing. Never fails.
  static std::optional<DateFilterValue> parseAbsolute(std::string_view text);

  /// Reads `text` as a relative date: trimmed and lowercased, then a whole
  /// number ([+-]?digits within int64) followed by "mo" (month) or by one of
  /// "h", "d", "w"; "3MO", " 12H " and "-2w" read, "3m", "7", "7 d", "1.5d" do
  /// not. Never fails.
  static std::optional<DateFilterValue> parseRelative(std::string_view text);

  /// The one-line text: a relative date as its count and short suffix ("7d",
  /// "3mo", "-2w"); an absolute date as the "yyyy-MM-dd" day of its instant in
  /// UTC (the time of day is dropped). Reads back through the matching parser.
  std::string text() const;

  /// Reads the stored form: `{"absolute":{"_0":seconds}}` or
  /// `{"relative":{"value":integer,"unit":"day"}}`. Members named after no case
  /// are ignored; not exactly one case member throws "Invalid number of keys
  /// found, expected one."; payloads are strict (`value` whole within int64,
  /// `unit` one of the four names exactly). Throws `platform::JsonDecodeError`.
  static DateFilterValue decode(const platform::JsonValue& json);

  /// The stored form (see `decode`). A non-finite instant is kept as is: the
  /// document writer refuses it.
  platform::JsonValue encode() const;

  friend bool operator==(const DateFilterValue&, const DateFilterValue&) = default;

 private:
  explicit DateFilterValue(Absolute value) : m_value(value) {}
  explicit DateFilterValue(Relative value) : m_value(value) {}

  std::variant<Absolute, Relative> m_value;
};

}  // namespace nimbrook::state
