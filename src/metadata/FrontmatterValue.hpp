// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Dates.hpp"
#include "platform/Json.hpp"
#include "platform/Result.hpp"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace nimbrook::metadata {

/// One typed frontmatter value. The JSON case names are "null", "string",
/// "number", "bool", "date" and "list" (`Kind::boolean` is written "bool").
///
/// Numbers are always finite: the frontmatter reader types the words nan, inf
/// and infinity as text, and JSON cannot carry a non-finite number.
class FrontmatterValue {
 public:
  enum class Kind { null, string, number, boolean, date, list };

  /// The `null` value.
  FrontmatterValue() = default;

  static FrontmatterValue null() { return {}; }
  static FrontmatterValue string(std::string text);
  static FrontmatterValue number(double value);
  static FrontmatterValue boolean(bool value);
  static FrontmatterValue date(platform::Date instant);
  static FrontmatterValue list(std::vector<std::string> items);

  Kind kind() const { return static_cast<Kind>(m_value.index()); }
  bool isNull() const { return kind() == Kind::null; }

  /// Payload accessors; calling one on another kind is a programming error.
  const std::string& asString() const;
  double asNumber() const;
  bool asBool() const;
  platform::Date asDate() const;
  const std::vector<std::string>& asList() const;

  /// The text forms: a string itself; a whole number in the int64 range as
  /// integer digits (1.0 gives "1", -0 gives "0"), another number as the
  /// shortest text that reads back equal; "true"/"false"; a date as its UTC
  /// day "yyyy-MM-dd"; a list's items in order; null gives nothing.
  std::vector<std::string> stringValues() const;

  /// Same kind and equal payload: texts by canonical equivalence, numbers by
  /// floating-point equality, dates by instant, lists item by item.
  friend bool operator==(const FrontmatterValue& a, const FrontmatterValue& b);

  /// The one-member JSON object `{"<case>":{"_0":payload}}` (`{"null":{}}`);
  /// dates as seconds since 2001-01-01.
  platform::JsonValue toJson() const;

  /// Appends the compact JSON form of `toJson` to `out` (for streamed writers).
  void appendJson(std::string& out) const;

  /// Reads the JSON form. Exactly one member must name a case (other members
  /// are ignored), else the failure "Invalid number of keys found, expected
  /// one."; "_0" is required with the payload's JSON type, except for null.
  static platform::Result<FrontmatterValue> fromJson(const platform::JsonValue& json);

 private:
  using Storage = std::variant<std::monostate, std::string, double, bool, platform::Date, std::vector<std::string>>;
  explicit FrontmatterValue(Storage value) : m_value(std::move(value)) {}

  Storage m_value;
};

/// A document's frontmatter: key as written (case and quotes kept) to value.
/// Keys are ordered by their bytes; the order carries no meaning.
using FrontmatterMap = std::map<std::string, FrontmatterValue, std::less<>>;

}  // namespace nimbrook::metadata
