// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Json.hpp"
#include "state/DateFilterValue.hpp"
#include "state/FilterOperatorID.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace nimbrook::state {

/// The kind of operand an operator takes: nothing, one value, several values,
/// two bounds or a relative date. Stored as its enumerator name.
enum class FilterValueShape { none, scalar, list, range, relativeDate };

/// Every shape, in declaration order.
inline constexpr std::array<FilterValueShape, 5> kAllFilterValueShapes{FilterValueShape::none, FilterValueShape::scalar,
                                                                       FilterValueShape::list, FilterValueShape::range,
                                                                       FilterValueShape::relativeDate};

/// The stored name of `shape`.
std::string_view rawValue(FilterValueShape shape);
/// The shape whose stored name is exactly `rawValue`, or nothing.
std::optional<FilterValueShape> filterValueShapeFromRaw(std::string_view rawValue);
/// Reads a stored name; throws `platform::JsonDecodeError` otherwise.
FilterValueShape decodeFilterValueShape(const platform::JsonValue& json, std::string_view what);

/// A marker a stored rule carries when the application flagged it for repair.
/// This tool never sets or clears one; a rule carrying any is not valid.
/// Stored form: `{"missingField":{}}`, `{"unsupportedOperator":{}}`,
/// `{"invalidValue":{}}`, `{"migrationWarning":{"_0":"message"}}`.
class FilterRuleRepairState {
 public:
  enum class Case { missingField, unsupportedOperator, invalidValue, migrationWarning };

  static FilterRuleRepairState missingField() { return FilterRuleRepairState(Case::missingField, {}); }
  static FilterRuleRepairState unsupportedOperator() { return FilterRuleRepairState(Case::unsupportedOperator, {}); }
  static FilterRuleRepairState invalidValue() { return FilterRuleRepairState(Case::invalidValue, {}); }
  static FilterRuleRepairState migrationWarning(std::string message) {
    return FilterRuleRepairState(Case::migrationWarning, std::move(message));
  }

  Case kind() const { return m_case; }
  /// The message of `migrationWarning`; empty for the other cases.
  const std::string& message() const { return m_message; }

  /// Reads the stored form; throws `platform::JsonDecodeError` ("Invalid number
  /// of keys found, expected one." when not exactly one member names a case).
  static FilterRuleRepairState decode(const platform::JsonValue& json);
  platform::JsonValue encode() const;

  /// Same case; migration warnings also compare their messages (canonical equivalence).
  friend bool operator==(const FilterRuleRepairState& a, const FilterRuleRepairState& b);

 private:
  FilterRuleRepairState(Case kind, std::string message) : m_case(kind), m_message(std::move(message)) {}

  Case m_case;
  std::string m_message;
};

/// The operand of a filter rule. A plain value with ten cases; build one with
/// the static makers and inspect it with `kind()` and `get<Payload>()`.
///
/// Stored form: a one-member object named after the case ("none", "text",
/// "textList", "number", "numberRange", "date", "dateRange", "bool", "path",
/// "link") whose value is an object with the payload under "_0", or under
/// "min"/"max" and "start"/"end" for the ranges (absent bounds left out).
class FilterValue {
 public:
  /// The cases in declaration order. `boolean` is stored as "bool".
  enum class Case { none, text, textList, number, numberRange, date, dateRange, boolean, path, link };

  struct None {
    friend bool operator==(const None&, const None&) = default;
  };
  struct Text {
    std::string value;
  };
  struct TextList {
    std::vector<std::string> items;
  };
  struct Number {
    double value = 0;
  };
  /// An absent bound leaves that side open.
  struct NumberRange {
    std::optional<double> min;
    std::optional<double> max;
  };
  struct Date {
    DateFilterValue value;
  };
  /// An absent bound leaves that side open.
  struct DateRange {
    std::optional<DateFilterValue> start;
    std::optional<DateFilterValue> end;
  };
  struct Bool {
    bool value = false;
  };
  /// A workspace path or folder operand.
  struct Path {
    std::string value;
  };
  /// A link-target operand.
  struct Link {
    std::string value;
  };

  /// The alternatives in the order of `Case`.
  using Storage = std::variant<None, Text, TextList, Number, NumberRange, Date, DateRange, Bool, Path, Link>;

  FilterValue() = default;  // none
  static FilterValue none() { return FilterValue(None{}); }
  static FilterValue text(std::string value) { return FilterValue(Text{std::move(value)}); }
  static FilterValue textList(std::vector<std::string> items) { return FilterValue(TextList{std::move(items)}); }
  static FilterValue number(double value) { return FilterValue(Number{value}); }
  static FilterValue numberRange(std::optional<double> min, std::optional<double> max) {
    return FilterValue(NumberRange{min, max});
  }
  static FilterValue date(DateFilterValue value) { return FilterValue(Date{value}); }
  static FilterValue dateRange(std::optional<DateFilterValue> start, std::optional<DateFilterValue> end) {
    return FilterValue(DateRange{start, end});
  }
  static FilterValue boolean(bool value) { return FilterValue(Bool{value}); }
  static FilterValue path(std::string value) { return FilterValue(Path{std::move(value)}); }
  static FilterValue link(std::string value) { return FilterValue(Link{std::move(value)}); }

  Case kind() const { return static_cast<Case>(m_value.index()); }
  const Storage& storage() const { return m_value; }
  /// The payload when the operand is of that case, else nullptr:
  /// `value.get<FilterValue::Text>()`.
  template <typename Payload>
  const Payload* get() const {
    return std::get_if<Payload>(&m_value);
  }
  /// The text payload of `text`, `path` and `link`; nullptr for the others.
  const std::string* textPayload() const;

  /// The operand of an older stored rule from its plain value text (trimmed):
  /// none for isEmpty, isNotEmpty, isTrue, isFalse, thisWeek and overdue; a date
  /// from `parseAbsolute` for before, after and on, from `parseRelative` for
  /// lessThanAgo and moreThanAgo (text when the parse fails); text for every
  /// other operator (numbers, truth values and lists stay text). Never fails.
  static FilterValue legacy(std::string_view text, FilterOperatorID op);

  /// The one-line text: "" for none; text, path and link unchanged; list items
  /// joined by ", "; a number as a plain integer when whole and within int64
  /// (3.0 -> "3", -0 -> "0") else the shortest text that reads back equal;
  /// ranges as "<min>..<max>" with absent bounds contributing nothing; dates as
  /// `DateFilterValue::text`; bool as "true"/"false".
  std::string legacyString() const;

  /// True for none; for text, path and link when blank after trimming; for a
  /// list when no item is non-blank; never for numbers, ranges, dates and bools.
  bool isEmptyForValidation() const;

  /// Reads the stored form (see the class comment). Members named after no case
  /// are ignored; not exactly one case member throws "Invalid number of keys
  /// found, expected one."; the case's value must be an object; payloads are
  /// strict; null bounds read as absent. Throws `platform::JsonDecodeError`.
  static FilterValue decode(const platform::JsonValue& json);

  /// The stored form. Never fails; a non-finite number is kept and the
  /// document writer refuses it.
  platform::JsonValue encode() const;

  /// Same case and equal payloads: texts by canonical equivalence, numbers by
  /// floating-point equality (NaN equals nothing), lists item by item.
  friend bool operator==(const FilterValue& a, const FilterValue& b);

 private:
  template <typename Payload>
  explicit FilterValue(Payload payload) : m_value(std::move(payload)) {}

  Storage m_value;
};

/// The shortest decimal text of `number` as `legacyString` writes it: whole
/// numbers within int64 as plain integers, others the shortest round-trip text.
std::string filterNumberText(double number);

}  // namespace nimbrook::state
