// SPDX-License-Identifier: MIT
#include "platform/Json.hpp"

#include <simdjson.h>

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>

namespace nimbrook::platform {

namespace {

// Nesting limit shared by the parser setup in parseJson and by writeValue, which refuses any value
// sitting more than this many levels below the root.
constexpr size_t kMaxDepth = 512;
// 2^53, the magnitude at which doubles stop holding every whole number. The constructors use it to
// choose between a double and an unsigned integer, and asExactInt64 uses it to refuse doubles that
// may have been rounded.
constexpr double kTwoTo53 = 9007199254740992.0;

// The `null` tokens of a document in the order they are written, each either
// a real null or the text of a big integer written as null for the parser.
struct NullTokens {
  // One entry per `null` in the rewritten text: nullopt for a literal null, otherwise the original
  // digits of the big integer that was replaced by it.
  std::vector<std::optional<std::string>> tokens;
  // Index of the next token to hand out. convert advances it at each null it meets, so tokens and
  // tree nulls stay paired only while convert walks elements in text order.
  std::size_t next = 0;
};

// Builds a JsonValue tree recursively from a parsed element. With `nulls`, each null element takes
// the next token and becomes a big integer when that token holds text. With nullptr every null
// stays null. The recursion is bounded by the parser's depth limit.
Result<JsonValue> convert(simdjson::dom::element element, NullTokens* nulls) {
  switch (element.type()) {
  case simdjson::dom::element_type::NULL_VALUE:
    // A null with `nulls` absent, or past the end of the recorded tokens, yields a plain null.
    if (nulls != nullptr && nulls->next < nulls->tokens.size()) {
      std::optional<std::string>& token = nulls->tokens[nulls->next++];
      if (token) {
        return JsonValue::bigInteger(std::move(*token));
      }
    }
    return JsonValue();
  case simdjson::dom::element_type::BOOL:
    return JsonValue(bool(element.get_bool().value_unsafe()));
  case simdjson::dom::element_type::INT64:
    return JsonValue(int64_t(element.get_int64().value_unsafe()));
  case simdjson::dom::element_type::UINT64:
    return JsonValue(uint64_t(element.get_uint64().value_unsafe()));
  case simdjson::dom::element_type::DOUBLE: {
    const double value = element.get_double().value_unsafe();
    // Keeps any non-finite double out of the tree, since writeJson cannot encode one.
    if (!std::isfinite(value)) {
      return Failure{"The number is not finite."};
    }
    return JsonValue(value);
  }
  case simdjson::dom::element_type::STRING:
    return JsonValue(std::string(element.get_string().value_unsafe()));
  case simdjson::dom::element_type::ARRAY: {
    JsonValue::Array array;
    simdjson::dom::array source;
    if (element.get_array().get(source)) {
      return Failure{"Malformed JSON array."};
    }
    array.reserve(source.size());
    // Children are converted in document order, which keeps the null-token index aligned with the
    // text.
    for (simdjson::dom::element child : source) {
      auto value = convert(child, nulls);
      if (!value) {
        // The first failing child aborts the whole conversion and the partly built array is
        // dropped.
        return value.error();
      }
      array.push_back(std::move(value).value());
    }
    return JsonValue(std::move(array));
  }
  case simdjson::dom::element_type::OBJECT: {
    JsonValue::Object object;
    simdjson::dom::object source;
    if (element.get_object().get(source)) {
      return Failure{"Malformed JSON object."};
    }
    object.reserve(source.size());
    // Members are appended in text order with duplicates kept; find later prefers the last one.
    for (simdjson::dom::key_value_pair member : source) {
      auto value = convert(member.value, nulls);
      if (!value) {
        return value.error();
      }
      object.emplace_back(std::string(member.key), std::move(value).value());
    }
    return JsonValue(std::move(object));
  }
  }
  // Reached only for an element type not handled by the cases above.
  return Failure{"Unknown JSON element."};
}

// Whether `token` is a whole number (-?(0|[1-9][0-9]*)) outside the range of
// 64-bit integers, which the parser refuses.
bool isBigInteger(std::string_view token) {
  // Tokens such as "1.5", "1e30", "-" or "007" fail the digit checks below, so only integer-form
  // text can qualify.
  const bool negative = token.starts_with('-');
  const std::string_view digits = token.substr(negative ? 1 : 0);
  if (digits.empty() || (digits.size() > 1 && digits.front() == '0') ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  // The negative limit is the magnitude of the smallest int64 and the positive one is the largest
  // uint64. At equal length, string comparison matches numeric order: "18446744073709551616"
  // compares greater and is big, while "-9223372036854775808" equals its limit and still fits.
  const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  return digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit);
}

// `text` with every big integer outside strings written as `null`, and the
// document's null tokens in order. Valid JSON has `null` outside strings
// only as the literal, and the parsed tree lists its values in the order of
// the text, so the nulls can be told apart again. Nothing when there is no
// big integer.
std::optional<std::pair<std::string, NullTokens>> withBigIntegersAsNull(std::string_view text) {
  // Strings are copied verbatim, number tokens are checked, literal nulls are recorded, and every
  // other byte is copied one at a time.
  std::string rewritten;
  rewritten.reserve(text.size());
  NullTokens nulls;
  bool replaced = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // Skipping whole strings keeps digits or "null" inside them untouched. A backslash skips two
    // bytes, so an escaped quote does not end the string.
    if (c == '"') {
      std::size_t end = i + 1;
      while (end < text.size() && text[end] != '"') {
        end += text[end] == '\\' ? 2 : 1;
      }
      // Clamping makes an unterminated string end the scan at the end of the text instead of
      // reading past it.
      end = std::min(end + 1, text.size());
      rewritten.append(text.substr(i, end - i));
      i = end;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t end = i + 1;
      // Takes the longest run of number characters. The token may be malformed; isBigInteger
      // decides.
      while (end < text.size() && std::string_view("0123456789+-.eE").find(text[end]) != std::string_view::npos) {
        ++end;
      }
      const std::string_view token = text.substr(i, end - i);
      // Example: `[1, 18446744073709551616, null]` becomes `[1, null, null]` with tokens
      // {"18446744073709551616", nullopt}.
      if (isBigInteger(token)) {
        rewritten += "null";
        nulls.tokens.emplace_back(std::string(token));
        replaced = true;
      } else {
        rewritten.append(token);
      }
      i = end;
    } else if (text.substr(i, 4) == "null") {
      rewritten += "null";
      nulls.tokens.emplace_back(std::nullopt);
      i += 4;
    } else {
      rewritten += c;
      ++i;
    }
  }
  // Without a replacement the caller keeps the parser's first error.
  if (!replaced) {
    return std::nullopt;
  }
  return std::pair{std::move(rewritten), std::move(nulls)};
}

void appendIndent(std::string& out, int depth) {
  // Two spaces per level.
  out.append(static_cast<size_t>(depth) * 2, ' ');
}

bool writeValue(std::string& out, const JsonValue& value, const JsonWriteOptions& options, int depth,
                std::string& failure);

// Separates an element or member from the one before it and, when pretty,
// puts it on its own indented line.
void startItem(std::string& out, const JsonWriteOptions& options, int depth, bool& first) {
  // `first` is shared across one container's items, so every item but the first is preceded by a
  // comma.
  if (!first) {
    out += ',';
  }
  first = false;
  if (options.pretty) {
    out += '\n';
    // Items sit one level deeper than their container's brackets.
    appendIndent(out, depth + 1);
  }
}

void closeContainer(std::string& out, const JsonWriteOptions& options, int depth, char bracket) {
  // In pretty mode the closing bracket goes on its own line at the container's own depth.
  if (options.pretty) {
    out += '\n';
    appendIndent(out, depth);
  }
  out += bracket;
}

bool writeArray(std::string& out, const JsonValue::Array& array, const JsonWriteOptions& options, int depth,
                std::string& failure) {
  // Empty containers stay on one line even when pretty.
  if (array.empty()) {
    out += "[]";
    return true;
  }
  out += '[';
  bool first = true;
  for (const JsonValue& element : array) {
    startItem(out, options, depth, first);
    if (!writeValue(out, element, options, depth + 1, failure)) {
      return false;
    }
  }
  closeContainer(out, options, depth, ']');
  return true;
}

bool writeObject(std::string& out, const JsonValue::Object& object, const JsonWriteOptions& options, int depth,
                 std::string& failure) {
  if (object.empty()) {
    out += "{}";
    return true;
  }
  // Sorting pointers leaves the object unchanged and avoids copying members.
  std::vector<const JsonValue::Member*> members;
  members.reserve(object.size());
  for (const auto& member : object) {
    members.push_back(&member);
  }
  // A stable sort keeps duplicate keys in insertion order, so the last duplicate still prints
  // last.
  if (options.sortKeys) {
    // Byte order of UTF-8 is code-point order.
    std::stable_sort(members.begin(), members.end(),
                     [](const JsonValue::Member* a, const JsonValue::Member* b) { return a->first < b->first; });
  }
  out += '{';
  bool first = true;
  for (const JsonValue::Member* member : members) {
    startItem(out, options, depth, first);
    appendJsonString(out, member->first, options.escapeSlashes);
    out += options.pretty ? " : " : ":";
    // Member values sit one level deeper than the object.
    if (!writeValue(out, member->second, options, depth + 1, failure)) {
      return false;
    }
  }
  closeContainer(out, options, depth, '}');
  return true;
}

bool writeValue(std::string& out, const JsonValue& value, const JsonWriteOptions& options, int depth,
                std::string& failure) {
  // Checked on entry to every value, with the root at depth 0.
  if (depth > static_cast<int>(kMaxDepth)) {
    failure = "The value is nested too deeply to encode.";
    return false;
  }
  switch (value.kind()) {
  case JsonValue::Kind::null:
    out += "null";
    return true;
  case JsonValue::Kind::boolean:
    out += value.asBool() ? "true" : "false";
    return true;
  case JsonValue::Kind::number:
    // Only a non-finite double fails here.
    if (!appendJsonNumber(out, value.asDouble())) {
      failure = "Unable to encode a non-finite number in JSON.";
      return false;
    }
    return true;
  case JsonValue::Kind::unsignedInteger: {
    // 24 bytes holds the 20 digits of the largest uint64.
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value.asUnsigned());
    out.append(buffer, end);
    return true;
  }
  case JsonValue::Kind::bigInteger:
    // The stored text is written back unchanged, so the digits that were read in come out as they
    // were.
    out += value.asBigIntegerText();
    return true;
  case JsonValue::Kind::string:
    appendJsonString(out, value.asString(), options.escapeSlashes);
    return true;
  case JsonValue::Kind::array:
    return writeArray(out, value.asArray(), options, depth, failure);
  case JsonValue::Kind::object:
    return writeObject(out, value.asObject(), options, depth, failure);
  }
  // Reached only for a kind outside the enum.
  return false;
}

}  // namespace

JsonValue::JsonValue(int64_t value) {
  // Example: 2^53 becomes unsigned, -2^53 becomes big integer "-9007199254740992", and 42 becomes
  // the double 42.0. Just below 2^53 the cast to double is exact, so the comparison cannot
  // misroute a value.
  if (value >= 0 && static_cast<double>(value) >= kTwoTo53) {
    m_value = static_cast<uint64_t>(value);
  } else if (value <= -(int64_t{1} << 53)) {
    // A double would round most of these; the text keeps every one exact.
    m_value = BigInteger{std::to_string(value)};
  } else {
    // Within this range a double holds the value exactly.
    m_value = static_cast<double>(value);
  }
}

JsonValue JsonValue::bigInteger(std::string text) {
  JsonValue value;
  // The text is stored without checking; callers must pass digits in the form the header
  // describes.
  value.m_value = BigInteger{std::move(text)};
  return value;
}

JsonValue::JsonValue(uint64_t value) {
  // Example: 2^53 stays unsigned, while 2^53 - 1 converts to an exact double.
  if (static_cast<double>(value) >= kTwoTo53) {
    m_value = value;
  } else {
    m_value = static_cast<double>(value);
  }
}

bool JsonValue::asBool() const {
  assert(isBool());
  return std::get<bool>(m_value);
}

double JsonValue::asDouble() const {
  assert(isNumber());
  if (kind() == Kind::unsignedInteger) {
    // Above 2^53 this conversion can round.
    return static_cast<double>(std::get<uint64_t>(m_value));
  }
  if (kind() == Kind::bigInteger) {
    // strtod reads the digits, returning an infinity when the value exceeds the double range.
    return std::strtod(std::get<BigInteger>(m_value).text.c_str(), nullptr);
  }
  return std::get<double>(m_value);
}

std::optional<int64_t> JsonValue::asExactInt64() const {
  switch (kind()) {
  case Kind::number: {
    const double number = std::get<double>(m_value);
    // Written so that NaN fails.
    if (!(std::fabs(number) < kTwoTo53) || std::trunc(number) != number) {
      return std::nullopt;
    }
    // The magnitude is below 2^53, so the cast is exact.
    return static_cast<int64_t>(number);
  }
  case Kind::unsignedInteger: {
    const uint64_t number = std::get<uint64_t>(m_value);
    // Values above the largest int64 have no signed form.
    if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<int64_t>(number);
  }
  case Kind::bigInteger: {
    const std::string& text = std::get<BigInteger>(m_value).text;
    int64_t number = 0;
    // from_chars fails for text beyond 64 bits, such as "-9223372036854775809". In-range big
    // integers such as "-9007199254740992" convert.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The whole text must be consumed as well.
    if (error != std::errc() || end != text.data() + text.size()) {
      return std::nullopt;
    }
    return number;
  }
  default:
    return std::nullopt;
  }
}

const std::string& JsonValue::asBigIntegerText() const {
  assert(kind() == Kind::bigInteger);
  return std::get<BigInteger>(m_value).text;
}

uint64_t JsonValue::asUnsigned() const {
  assert(kind() == Kind::unsignedInteger);
  return std::get<uint64_t>(m_value);
}

const std::string& JsonValue::asString() const {
  assert(isString());
  return std::get<std::string>(m_value);
}

const JsonValue::Array& JsonValue::asArray() const {
  assert(isArray());
  return std::get<Array>(m_value);
}

JsonValue::Array& JsonValue::asArray() {
  assert(isArray());
  return std::get<Array>(m_value);
}

const JsonValue::Object& JsonValue::asObject() const {
  assert(isObject());
  return std::get<Object>(m_value);
}

JsonValue::Object& JsonValue::asObject() {
  assert(isObject());
  return std::get<Object>(m_value);
}

const JsonValue* JsonValue::find(std::string_view key) const {
  if (!isObject()) {
    return nullptr;
  }
  const Object& object = std::get<Object>(m_value);
  // Scanning from the back makes the last duplicate key win. Lookup is linear in the member count.
  for (auto it = object.rbegin(); it != object.rend(); ++it) {
    if (it->first == key) {
      return &it->second;
    }
  }
  return nullptr;
}

JsonValue* JsonValue::find(std::string_view key) {
  // Delegates to the const overload. The caller holds a non-const value, so the returned member
  // may be modified.
  return const_cast<JsonValue*>(std::as_const(*this).find(key));
}

void JsonValue::set(std::string key, JsonValue value) {
  // Any non-object value, including a number or an array, is first replaced by an empty object and
  // its contents are lost.
  if (!isObject()) {
    m_value = Object{};
  }
  // Replacing the last duplicate in place keeps its position; earlier duplicates remain.
  if (JsonValue* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  std::get<Object>(m_value).emplace_back(std::move(key), std::move(value));
}

bool JsonValue::erase(std::string_view key) {
  if (!isObject()) {
    return false;
  }
  Object& object = std::get<Object>(m_value);
  const auto before = object.size();
  // Every duplicate of the key goes, not just the last.
  std::erase_if(object, [&](const Member& member) { return member.first == key; });
  return object.size() != before;
}

void JsonValue::push(JsonValue value) {
  if (!isArray()) {
    // Any non-array value is first replaced by an empty array, as in set.
    m_value = Array{};
  }
  std::get<Array>(m_value).push_back(std::move(value));
}

bool operator==(const JsonValue& a, const JsonValue& b) {
  // Example: big integer "-9007199254740992" equals the double -9007199254740992.0. A big integer
  // beyond 64 bits has no exact value, so it falls to the variant comparison and equals only a big
  // integer with identical text.
  if (a.kind() == JsonValue::Kind::bigInteger || b.kind() == JsonValue::Kind::bigInteger) {
    // A whole double written out reads back as an integer: one within 64 bits
    // equals the double of exactly its value.
    const auto exact = a.kind() == JsonValue::Kind::bigInteger ? a.asExactInt64() : b.asExactInt64();
    const JsonValue& other = a.kind() == JsonValue::Kind::bigInteger ? b : a;
    if (exact && other.kind() == JsonValue::Kind::number) {
      const double number = std::get<double>(other.m_value);
      // The range check comes before the cast because converting an out-of-range double to int64
      // is undefined.
      return std::trunc(number) == number && number >= -9223372036854775808.0 && number < 9223372036854775808.0 &&
             static_cast<int64_t>(number) == *exact;
    }
    // Kinds differ here unless both are big integers, in which case the texts are compared.
    return a.m_value == b.m_value;
  }
  if (a.isNumber() && b.isNumber()) {
    // Two unsigned integers compare exactly; going through doubles could merge neighbours above
    // 2^53.
    if (a.kind() == JsonValue::Kind::unsignedInteger && b.kind() == JsonValue::Kind::unsignedInteger) {
      return a.asUnsigned() == b.asUnsigned();
    }
    // Mixed kinds compare as doubles, so an unsigned integer above 2^53 may equal a nearby double.
    return a.asDouble() == b.asDouble();
  }
  // Different kinds are unequal. Arrays and objects compare item by item in order, so the same
  // members in another order differ.
  return a.m_value == b.m_value;
}

Result<JsonValue> parseJson(std::string_view text) {
  // One parser per thread: its buffers are reused across documents.
  thread_local simdjson::dom::parser parser;
  // Per-thread flag, so each thread allocates its parser once.
  thread_local bool allocated = false;
  if (!allocated) {
    // Growing the capacity later keeps this depth limit.
    if (parser.allocate(64 * 1024, kMaxDepth) != simdjson::SUCCESS) {
      return Failure{"Out of memory while preparing the JSON parser."};
    }
    allocated = true;
  }
  simdjson::dom::element root;
  // The final argument lets the parser copy the text into a padded buffer, since a string_view
  // gives no padding guarantee.
  simdjson::error_code error = parser.parse(text.data(), text.size(), true).get(root);
  // Only number errors attempt the rewrite; every other error is reported directly.
  if (error == simdjson::NUMBER_ERROR) {
    // The parser has no room for whole numbers beyond 64 bits: read them
    // aside and parse the rest (only documents that hold one pay for this).
    if (auto rewritten = withBigIntegersAsNull(text)) {
      auto& [bytes, nulls] = *rewritten;
      // A second failure replaces the first error, and that error is the one reported below.
      error = parser.parse(bytes.data(), bytes.size(), true).get(root);
      if (!error) {
        // `nulls` lives in this scope, so it outlasts the conversion that consumes it.
        return convert(root, &nulls);
      }
    }
  }
  if (error) {
    return Failure{std::string("The given data was not valid JSON: ") + simdjson::error_message(error)};
  }
  return convert(root, nullptr);
}

bool holdsNul(const JsonValue& value) {
  const auto nul = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
  // A loop over an explicit stack: values built in code have no depth bound.
  std::vector<const JsonValue*> pending{&value};
  while (!pending.empty()) {
    // Visit order does not matter because the first NUL found ends the search.
    const JsonValue* next = pending.back();
    pending.pop_back();
    if (next->isString() && nul(next->asString())) {
      return true;
    }
    if (next->isArray()) {
      for (const JsonValue& element : next->asArray()) {
        pending.push_back(&element);
      }
    } else if (next->isObject()) {
      for (const auto& [key, member] : next->asObject()) {
        // Member names are checked as well as string values.
        if (nul(key)) {
          return true;
        }
        pending.push_back(&member);
      }
    }
  }
  return false;
}

Result<std::string> writeJson(const JsonValue& value, const JsonWriteOptions& options) {
  std::string out;
  std::string failure;
  if (!writeValue(out, value, options, 0, failure)) {
    // The partial output is discarded; only the message set by the failing writer returns.
    return Failure{failure};
  }
  return out;
}

void appendJsonString(std::string& out, std::string_view text, bool escapeSlashes) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // runStart marks the first byte not yet copied, so stretches of unescaped bytes are appended in
  // one call.
  size_t runStart = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const char* escape = nullptr;
    char unicodeEscape[7];
    switch (c) {
    case '"':
      escape = "\\\"";
      break;
    case '\\':
      escape = "\\\\";
      break;
    case '/':
      if (escapeSlashes) {
        escape = "\\/";
      }
      break;
    case '\b':
      escape = "\\b";
      break;
    case '\f':
      escape = "\\f";
      break;
    case '\n':
      escape = "\\n";
      break;
    case '\r':
      escape = "\\r";
      break;
    case '\t':
      escape = "\\t";
      break;
    default:
      if (c < 0x20) {
        unicodeEscape[0] = '\\';
        unicodeEscape[1] = 'u';
        unicodeEscape[2] = '0';
        unicodeEscape[3] = '0';
        unicodeEscape[4] = kHex[c >> 4];
        unicodeEscape[5] = kHex[c & 0xF];
        unicodeEscape[6] = '\0';
        escape = unicodeEscape;
      }
      break;
    }
    if (escape != nullptr) {
      // Flushes the pending run before writing the escape, then skips the escaped byte.
      out.append(text.data() + runStart, i - runStart);
      out += escape;
      runStart = i + 1;
    }
  }
  // Appends whatever follows the last escape, or the whole text when nothing was escaped.
  out.append(text.data() + runStart, text.size() - runStart);
  out += '"';
}

bool appendJsonNumber(std::string& out, double value) {
  if (!std::isfinite(value)) {
    return false;
  }
  char buffer[64];
  // Whole numbers print as integers, exactly, while they fit one.
  if (value == std::trunc(value) && std::fabs(value) < 9.2e18) {
    const auto whole = static_cast<int64_t>(value);
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, whole);
    // The cast turns -0.0 into 0, so the sign is checked separately to keep "-0".
    if (whole == 0 && std::signbit(value)) {
      out += "-0";
      return true;
    }
    out.append(buffer, end);
    return true;
  }
  // With no format given, to_chars writes the shortest text that reads back to the same double.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  // The shortest form of a whole double past 64 bits can be a bare run of
  // digits ("44444444444444442624"), which would read back as an integer too
  // wide for 64 bits rather than as this number: write it in exponent form.
  const bool pastSixtyFourBits = value >= 18446744073709551616.0 || value < -9223372036854775808.0;
  // Below 2^64 a positive bare run of digits reads back as an unsigned integer of the same value,
  // so only values past 64 bits are forced into exponent form.
  if (pastSixtyFourBits && std::find(buffer, end, 'e') == end) {
    end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  }
  out.append(buffer, end);
  return true;
}

}  // namespace nimbrook::platform
