// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Json.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Decoding helpers shared by the project store's documents: UUIDs, unsigned
// revisions, and the members a newer application may have added.
namespace nimbrook::projects {

/// The upper-case canonical text of the UUID `text` (8-4-4-4-12 hexadecimal
/// digits, either case), or nothing.
std::optional<std::string> canonicalUUID(std::string_view text);

/// A new random (version 4) UUID in upper-case canonical text.
std::string newUUID();

/// The member `key` decoded as a UUID; throws `platform::JsonDecodeError`.
std::string decodeRequiredUUID(const platform::JsonValue& object, std::string_view key);
/// As `decodeRequiredUUID`, nothing when absent or null.
std::optional<std::string> decodeOptionalUUID(const platform::JsonValue& object,
                                              std::string_view key);
/// A JSON number that is a whole number from 0 to 2^64 - 1; throws
/// `platform::JsonDecodeError` otherwise.
uint64_t decodeUnsigned(const platform::JsonValue& value, std::string_view what);
uint64_t decodeRequiredUnsigned(const platform::JsonValue& object, std::string_view key);

/// A JSON array of the texts `values`, in order.
platform::JsonValue encodeStringArray(const std::vector<std::string>& values);

/// The members of `object` whose keys are not in `knownKeys`, in stored order.
platform::JsonValue::Object unknownMembersOf(const platform::JsonValue& object,
                                             std::span<const std::string_view> knownKeys);

}  // namespace nimbrook::projects
