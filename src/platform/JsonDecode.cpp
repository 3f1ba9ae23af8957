// SPDX-License-Identifier: MIT
#include "platform/JsonDecode.hpp"

#include "platform/Uuid.hpp"

#include <algorithm>
#include <cmath>

namespace nimbrook::platform {

namespace {

// Wraps a key or value name in double quotes for error messages, so the key name becomes "name"
// inside the text.
std::string quoted(std::string_view what) {
  return "\"" + std::string(what) + "\"";
}

// Never returns, so each caller can read the value as the checked kind on the line after its `if`.
[[noreturn]] void typeMismatch(std::string_view expected, std::string_view what) {
  throw JsonDecodeError("Expected to decode " + std::string(expected) + " for " + quoted(what) +
                        " but found another kind of value.");
}

}  // namespace

// Returns `value` itself rather than a copy, so a caller can check and keep using it in one
// expression.
const JsonValue& requireObject(const JsonValue& value, std::string_view what) {
  if (!value.isObject()) {
    typeMismatch("a dictionary", what);
  }
  return value;
}

const JsonValue::Array& requireArray(const JsonValue& value, std::string_view what) {
  if (!value.isArray()) {
    typeMismatch("an array", what);
  }
  return value.asArray();
}

// The object check uses `key` as the name in its message. An absent key and an explicit JSON null
// both give nullptr, so every optional decoder treats them alike.
const JsonValue* optionalMember(const JsonValue& object, std::string_view key) {
  requireObject(object, key);
  const JsonValue* member = object.find(key);
  if (member == nullptr || member->isNull()) {
    return nullptr;
  }
  return member;
}

// The error text is the same for an absent key and a null one, because `optionalMember` has
// already merged both cases.
const JsonValue& requiredMember(const JsonValue& object, std::string_view key) {
  const JsonValue* member = optionalMember(object, key);
  if (member == nullptr) {
    throw JsonDecodeError("No value associated with key " + quoted(key) + ".");
  }
  return *member;
}

std::string decodeString(const JsonValue& value, std::string_view what) {
  if (!value.isString()) {
    typeMismatch("a string", what);
  }
  return value.asString();
}

bool decodeBool(const JsonValue& value, std::string_view what) {
  if (!value.isBool()) {
    typeMismatch("a boolean", what);
  }
  return value.asBool();
}

double decodeDouble(const JsonValue& value, std::string_view what) {
  if (!value.isNumber()) {
    typeMismatch("a number", what);
  }
  const double number = value.asDouble();
  // Only a big integer of more than 308 digits gets here.
  if (!std::isfinite(number)) {
    throw JsonDecodeError("The number for " + quoted(what) + " does not fit a double.");
  }
  return number;
}

// Any number that `asExactInt64` rejects gets this one message. A value of another kind never
// reaches that call, because the kind check throws first.
int64_t decodeInt(const JsonValue& value, std::string_view what) {
  if (!value.isNumber()) {
    typeMismatch("an integer", what);
  }
  const std::optional<int64_t> number = value.asExactInt64();
  if (!number) {
    throw JsonDecodeError("The number for " + quoted(what) + " does not fit an integer.");
  }
  return *number;
}

// A date is only a finite double. No range or calendar check is applied.
double decodeDate(const JsonValue& value, std::string_view what) {
  return decodeDouble(value, what);
}

// The bytes are returned in a `std::string`, which may hold zero bytes and other non-text bytes.
std::string decodeData(const JsonValue& value, std::string_view what) {
  const std::string text = decodeString(value, what);
  auto bytes = base64Decode(text);
  if (!bytes) {
    throw JsonDecodeError("Encountered Data for " + quoted(what) + " that is not valid Base64.");
  }
  return std::move(*bytes);
}

std::string requiredString(const JsonValue& object, std::string_view key) {
  return decodeString(requiredMember(object, key), key);
}

// Absent or null gives nullopt. A member that is present with the wrong kind still throws rather
// than being skipped.
std::optional<std::string> optionalString(const JsonValue& object, std::string_view key) {
  const JsonValue* member = optionalMember(object, key);
  return member ? std::optional(decodeString(*member, key)) : std::nullopt;
}

bool requiredBool(const JsonValue& object, std::string_view key) {
  return decodeBool(requiredMember(object, key), key);
}

std::optional<bool> optionalBool(const JsonValue& object, std::string_view key) {
  const JsonValue* member = optionalMember(object, key);
  return member ? std::optional(decodeBool(*member, key)) : std::nullopt;
}

int64_t requiredInt(const JsonValue& object, std::string_view key) {
  return decodeInt(requiredMember(object, key), key);
}

std::optional<int64_t> optionalInt(const JsonValue& object, std::string_view key) {
  const JsonValue* member = optionalMember(object, key);
  return member ? std::optional(decodeInt(*member, key)) : std::nullopt;
}

double requiredDouble(const JsonValue& object, std::string_view key) {
  return decodeDouble(requiredMember(object, key), key);
}

std::optional<double> optionalDouble(const JsonValue& object, std::string_view key) {
  const JsonValue* member = optionalMember(object, key);
  return member ? std::optional(decodeDouble(*member, key)) : std::nullopt;
}

double requiredDate(const JsonValue& object, std::string_view key) {
  return decodeDate(requiredMember(object, key), key);
}

std::optional<double> optionalDate(const JsonValue& object, std::string_view key) {
  const JsonValue* member = optionalMember(object, key);
  return member ? std::optional(decodeDate(*member, key)) : std::nullopt;
}

// For example, with cases {a, b}: {"a":1,"x":2} gives ("a", pointer to 1); {"a":1,"b":2} and {}
// both throw; an object with "a" twice also throws, since each matching member is counted.
std::pair<std::string, const JsonValue*> decodeEnumCase(const JsonValue& value,
                                                        std::initializer_list<std::string_view> cases) {
  if (!value.isObject()) {
    throw JsonDecodeError("Expected to decode a dictionary for an enumeration case but found "
                          "another kind of value.");
  }
  const JsonValue::Member* found = nullptr;
  size_t count = 0;
  for (const auto& member : value.asObject()) {
    for (std::string_view name : cases) {
      if (member.first == name) {
        found = &member;
        ++count;
        // Stops at the first matching case, so a name repeated in `cases` counts a member only
        // once.
        break;
      }
    }
  }
  if (count != 1) {
    throw JsonDecodeError("Invalid number of keys found, expected one.");
  }
  // `found` is non-null here because exactly one member matched. The returned pointer refers into
  // `value` and lives only as long as it does.
  return {found->first, &found->second};
}

JsonValue encodeEnumCase(std::string caseName, JsonValue payload) {
  JsonValue object = JsonValue::object();
  object.set(std::move(caseName), std::move(payload));
  return object;
}

// Each full group of three bytes becomes four characters, for example "Man" becomes "TWFu". The
// reserve is the padded length, so 4 bytes reserve 8 characters.
std::string base64Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t n =
        (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint32_t(uint8_t(bytes[i + 2]));
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // One leftover byte gives two characters plus "==" ("M" becomes "TQ=="). Two leftover bytes give
  // three characters plus "=".
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    if (rest == 2) {
      n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    }
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  auto sextet = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // Lengths that are not a multiple of four are rejected before any work is done. An empty text
  // decodes to an empty string.
  if (text.size() % 4 != 0) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int values[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // '=' is accepted only in positions 2 and 3 of the final group of four. Anywhere else it
      // reaches `sextet` and fails as an unknown character.
      if (c == '=' && last && k >= 2) {
        values[k] = 0;
        ++padding;
        continue;
      }
      if (padding > 0) {
        return std::nullopt;  // data after padding
      }
      values[k] = sextet(c);
      if (values[k] < 0) {
        return std::nullopt;
      }
    }
    const uint32_t n =
        (uint32_t(values[0]) << 18) | (uint32_t(values[1]) << 12) | (uint32_t(values[2]) << 6) | uint32_t(values[3]);
    out += char((n >> 16) & 0xFF);
    // With two '=', only the top byte is kept, and the 16 low bits must be zero: "TQ==" gives n =
    // 0x4D0000, which is byte 'M' and passes, while "TR==" leaves 0x1000 set and fails.
    if (padding < 2) {
      out += char((n >> 8) & 0xFF);
    } else if ((n & 0xFFFF) != 0) {
      return std::nullopt;
    }
    if (padding < 1) {
      out += char(n & 0xFF);
    } else if ((n & 0xFF) != 0) {
      return std::nullopt;
    }
  }
  return out;
}

// The error message does not name the key. A non-string member, or an absent one, fails earlier
// inside `requiredString`.
std::string decodeRequiredUUID(const JsonValue& object, std::string_view key) {
  const std::string text = requiredString(object, key);
  auto uuid = canonicalUUID(text);
  if (!uuid) {
    throw JsonDecodeError("Attempted to decode UUID from invalid UUID string.");
  }
  return *uuid;
}

// Checks for absent or null first, then takes the full required path, which looks up the key a
// second time.
std::optional<std::string> decodeOptionalUUID(const JsonValue& object, std::string_view key) {
  if (!optionalMember(object, key)) {
    return std::nullopt;
  }
  return decodeRequiredUUID(object, key);
}

uint64_t decodeUnsigned(const JsonValue& value, std::string_view what) {
  // Numbers already stored as unsigned pass as they are. All other numbers must be exact and
  // non-negative as int64, so -1 and 3.5 both throw.
  if (value.kind() == JsonValue::Kind::unsignedInteger) {
    return value.asUnsigned();
  }
  // A double of 2^53 or more may be a rounded text: only exact values pass.
  if (const std::optional<int64_t> number = value.asExactInt64(); number && *number >= 0) {
    return static_cast<uint64_t>(*number);
  }
  throw JsonDecodeError("Expected an unsigned 64-bit integer for " + std::string(what) + ".");
}

uint64_t decodeRequiredUnsigned(const JsonValue& object, std::string_view key) {
  return decodeUnsigned(requiredMember(object, key), key);
}

JsonValue encodeStringArray(const std::vector<std::string>& values) {
  JsonValue array = JsonValue::array();
  for (const auto& value : values) {
    array.push(value);
  }
  return array;
}

// A linear search for each member. Order is kept, and a duplicate unknown key is copied once for
// each time it occurs.
JsonValue::Object unknownMembersOf(const JsonValue& object, std::span<const std::string_view> knownKeys) {
  JsonValue::Object unknown;
  for (const auto& member : object.asObject()) {
    if (std::find(knownKeys.begin(), knownKeys.end(), member.first) == knownKeys.end()) {
      unknown.push_back(member);
    }
  }
  return unknown;
}

// A wrong-kind element throws with the array's key as the name, not its index. A missing or null
// key throws through `requiredMember`.
std::vector<std::string> decodeStringArray(const JsonValue& object, std::string_view key) {
  std::vector<std::string> values;
  for (const auto& value : requireArray(requiredMember(object, key), key)) {
    values.push_back(decodeString(value, key));
  }
  return values;
}

}  // namespace nimbrook::platform
