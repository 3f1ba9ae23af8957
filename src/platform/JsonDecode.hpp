// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Json.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbrook::platform {

/// Typed decoding of the companion application's documents (registry,
/// workspace state, projects), which use the platform's default JSON coding:
/// strict kinds (no number for a string, no 0/1 for a bool), a JSON null under
/// an optional key counts as absent, dates are seconds since 2001-01-01 UTC,
/// byte fields are strict base64, and enumerations with payloads are objects
/// with exactly one member named after the case.
///
/// The helpers throw `JsonDecodeError`; a document reader catches it at its
/// boundary and turns it into its own failure message.
class JsonDecodeError : public std::runtime_error {
 public:
  explicit JsonDecodeError(const std::string& description) : std::runtime_error(description) {}
};

/// Throws unless `value` is an object; `what` names it in the message.
const JsonValue& requireObject(const JsonValue& value, std::string_view what);
/// Throws unless `value` is an array.
const JsonValue::Array& requireArray(const JsonValue& value, std::string_view what);

/// The member `key` of `object`, or nullptr when it is absent or null.
/// Throws when `object` is not an object.
const JsonValue* optionalMember(const JsonValue& object, std::string_view key);
/// The member `key` of `object`; throws "No value associated with key …" when
/// it is absent or null.
const JsonValue& requiredMember(const JsonValue& object, std::string_view key);

/// Strict kind checks; `what` names the value in the message (usually the key).
std::string decodeString(const JsonValue& value, std::string_view what);
bool decodeBool(const JsonValue& value, std::string_view what);
double decodeDouble(const JsonValue& value, std::string_view what);
/// A whole number within the range of int64 (3.0 counts; 3.5 does not).
int64_t decodeInt(const JsonValue& value, std::string_view what);
/// Seconds since 2001-01-01T00:00:00Z.
double decodeDate(const JsonValue& value, std::string_view what);
/// Strict base64 (padding required, no white space) into raw bytes.
std::string decodeData(const JsonValue& value, std::string_view what);

/// Shorthands: the required member decoded, or the optional member decoded
/// (nullopt when absent or null).
std::string requiredString(const JsonValue& object, std::string_view key);
std::optional<std::string> optionalString(const JsonValue& object, std::string_view key);
bool requiredBool(const JsonValue& object, std::string_view key);
std::optional<bool> optionalBool(const JsonValue& object, std::string_view key);
int64_t requiredInt(const JsonValue& object, std::string_view key);
std::optional<int64_t> optionalInt(const JsonValue& object, std::string_view key);
double requiredDouble(const JsonValue& object, std::string_view key);
std::optional<double> optionalDouble(const JsonValue& object, std::string_view key);
double requiredDate(const JsonValue& object, std::string_view key);
std::optional<double> optionalDate(const JsonValue& object, std::string_view key);

/// An enumeration case with payload: `value` must be an object in which
/// exactly one member names one of `cases`; members with other names are
/// ignored. Returns the case name and its payload. Otherwise throws
/// "Invalid number of keys found, expected one.".
std::pair<std::string, const JsonValue*> decodeEnumCase(const JsonValue& value,
                                                        std::initializer_list<std::string_view> cases);

/// The JSON object `{ caseName : payload }` of an enumeration with payloads.
JsonValue encodeEnumCase(std::string caseName, JsonValue payload = JsonValue::object());

/// Strict base64 text of `bytes`, with padding.
std::string base64Encode(std::string_view bytes);
/// Strict base64 decoding; nullopt on any character outside the alphabet,
/// missing padding, or non-zero trailing bits.
std::optional<std::string> base64Decode(std::string_view text);

/// The member `key` decoded as a UUID, in upper-case canonical text; throws
/// `JsonDecodeError`.
std::string decodeRequiredUUID(const JsonValue& object, std::string_view key);
/// As `decodeRequiredUUID`, nothing when absent or null.
std::optional<std::string> decodeOptionalUUID(const JsonValue& object, std::string_view key);
/// A JSON number that is a whole number from 0 to 2^64 - 1; throws
/// `JsonDecodeError` otherwise.
uint64_t decodeUnsigned(const JsonValue& value, std::string_view what);
uint64_t decodeRequiredUnsigned(const JsonValue& object, std::string_view key);

/// A JSON array of the texts `values`, in order.
JsonValue encodeStringArray(const std::vector<std::string>& values);
/// The member `key`, an array of texts.
std::vector<std::string> decodeStringArray(const JsonValue& object, std::string_view key);

/// The members of `object` whose keys are not in `knownKeys`, in stored order.
JsonValue::Object unknownMembersOf(const JsonValue& object, std::span<const std::string_view> knownKeys);

}  // namespace nimbrook::platform
