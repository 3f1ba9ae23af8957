// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Result.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace nimbrook::platform {

/// The system's one JSON value: null, bool, number (double), unsigned integer
/// (whole numbers of 2^53 and above, which a double cannot hold exactly),
/// string, array, object, and big integer (a whole number that neither of
/// the other two holds exactly: beyond 64 bits, or -2^53 and below), kept as
/// the exact text it was written with, so that a document rewritten by us
/// keeps it as it was and an integer argument is never rounded into another
/// value on the way in. Objects keep their members in insertion order; the
/// writer sorts them when asked. Duplicate keys are not merged by the reader
/// (the last one wins on lookup).
class JsonValue {
 public:
  enum class Kind { null, boolean, number, unsignedInteger, string, array, object, bigInteger };
  using Array = std::vector<JsonValue>;
  using Member = std::pair<std::string, JsonValue>;
  using Object = std::vector<Member>;

  JsonValue() = default;                                         // null
  JsonValue(std::nullptr_t) {}                                   // NOLINT(google-explicit-constructor)
  JsonValue(bool value) : m_value(value) {}                      // NOLINT
  JsonValue(double value) : m_value(value) {}                    // NOLINT
  JsonValue(int value) : m_value(static_cast<double>(value)) {}  // NOLINT
  JsonValue(int64_t value);   // NOLINT: a double within +-2^53, else unsigned when positive, else a big integer
  JsonValue(uint64_t value);  // NOLINT: double below 2^53, unsigned integer above
  JsonValue(std::string value) : m_value(std::move(value)) {}         // NOLINT
  JsonValue(std::string_view value) : m_value(std::string(value)) {}  // NOLINT
  JsonValue(const char* value) : m_value(std::string(value)) {}       // NOLINT
  JsonValue(Array value) : m_value(std::move(value)) {}               // NOLINT
  JsonValue(Object value) : m_value(std::move(value)) {}              // NOLINT

  /// A whole number beyond what the other kinds hold exactly; `text` is its
  /// decimal digits with an optional leading "-" and no leading zero, as the
  /// reader found it.
  static JsonValue bigInteger(std::string text);

  static JsonValue array() { return JsonValue(Array{}); }
  static JsonValue object() { return JsonValue(Object{}); }

  Kind kind() const { return static_cast<Kind>(m_value.index()); }
  bool isNull() const { return kind() == Kind::null; }
  bool isBool() const { return kind() == Kind::boolean; }
  /// True for every numeric kind.
  bool isNumber() const {
    return kind() == Kind::number || kind() == Kind::unsignedInteger || kind() == Kind::bigInteger;
  }
  bool isString() const { return kind() == Kind::string; }
  bool isArray() const { return kind() == Kind::array; }
  bool isObject() const { return kind() == Kind::object; }

  /// Accessors; calling one on the wrong kind is a programming error (asserts).
  bool asBool() const;
  /// The number as a double (an unsigned or big integer converts, possibly
  /// rounding; a big integer beyond the range of doubles gives an infinity).
  double asDouble() const;
  /// Only for `Kind::unsignedInteger`.
  uint64_t asUnsigned() const;
  /// The number as a signed 64-bit integer when it is exactly one: a whole
  /// number written as an integer anywhere in that range, or one written
  /// with a fraction or an exponent (7.0, 1e2) whose magnitude is below 2^53,
  /// where a double still holds every whole number exactly. Nothing for a
  /// fraction, a number beyond the range, a double of 2^53 or more (its text
  /// may have been rounded to it), and every value that is not a number.
  std::optional<int64_t> asExactInt64() const;
  /// Only for `Kind::bigInteger`: the number's text.
  const std::string& asBigIntegerText() const;
  const std::string& asString() const;
  const Array& asArray() const;
  Array& asArray();
  const Object& asObject() const;
  Object& asObject();

  /// Object lookup: the last member named `key`, or nullptr (also when this is
  /// not an object).
  const JsonValue* find(std::string_view key) const;
  JsonValue* find(std::string_view key);
  /// Sets `key` (replacing an existing member in place, else appending).
  void set(std::string key, JsonValue value);
  /// Removes every member named `key`; returns whether one was removed.
  bool erase(std::string_view key);
  /// Appends to an array.
  void push(JsonValue value);

  /// Numbers compare by value, except that a big integer beyond 64 bits
  /// equals only the same big integer.
  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  struct BigInteger {
    std::string text;
    friend bool operator==(const BigInteger&, const BigInteger&) = default;
  };
  // The alternatives in the order of `Kind`.
  std::variant<std::nullptr_t, bool, double, uint64_t, std::string, Array, Object, BigInteger> m_value;
};

/// Parses one JSON document (RFC 8259; surrounding white space allowed).
/// Whole numbers beyond 64 bits become big integers. Fails on malformed text,
/// invalid UTF-8, non-finite numbers (1e400) and nesting deeper than 512.
/// Never crashes or overflows the stack.
Result<JsonValue> parseJson(std::string_view text);

/// How `writeJson` lays out its output.
struct JsonWriteOptions {
  /// Pretty: two-space indent, `"key" : value`, one member or element per
  /// line, empty containers as `[]` and `{}`. Otherwise compact, no spaces.
  bool pretty = false;
  /// Sort object keys by UTF-8 byte order (code-point order); otherwise keep
  /// insertion order.
  bool sortKeys = false;
  /// Escape "/" as "\/".
  bool escapeSlashes = false;
};

/// The pretty, sorted, slash-escaping form of the command payloads.
inline constexpr JsonWriteOptions kPayloadJson{true, true, true};
/// The compact, sorted, unescaped form of context, search, scope and MCP documents.
inline constexpr JsonWriteOptions kCompactJson{false, true, false};

/// Serialises `value`. Whole doubles print without ".0" (3, -0 as 0? see
/// Json.cpp); other doubles print the shortest text that reads back equal.
/// Non-finite doubles cannot be written: returns a failure.
Result<std::string> writeJson(const JsonValue& value, const JsonWriteOptions& options);

/// Appends the JSON string literal of `text` (quotes included) to `out`.
void appendJsonString(std::string& out, std::string_view text, bool escapeSlashes);

/// Whether a string of `value` at any depth, or a member name, holds a NUL
/// character: such text would be cut short where it names a file.
bool holdsNul(const JsonValue& value);

/// Appends the JSON text of a finite double, as `writeJson` prints it.
/// Returns false (appending nothing) for NaN and infinities.
bool appendJsonNumber(std::string& out, double value);

}  // namespace nimbrook::platform
