// SPDX-License-Identifier: MIT
#include "projects/ProjectJsonCoding.hpp"

#include "platform/JsonDecode.hpp"
#include "platform/Uuid.hpp"

#include <algorithm>
#include <cmath>

namespace nimbrook::projects {

std::optional<std::string> canonicalUUID(std::string_view text) {
  if (text.size() != 36) {
    return std::nullopt;
  }
  std::string canonical(text);
  for (size_t index = 0; index < canonical.size(); ++index) {
    char& c = canonical[index];
    if (index == 8 || index == 13 || index == 18 || index == 23) {
      if (c != '-') {
        return std::nullopt;
      }
      continue;
    }
    if (c >= 'a' && c <= 'f') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      return std::nullopt;
    }
  }
  return canonical;
}

std::string newUUID() {
  return platform::makeUUIDString();
}

std::string decodeRequiredUUID(const platform::JsonValue& object, std::string_view key) {
  const std::string text = platform::requiredString(object, key);
  auto uuid = canonicalUUID(text);
  if (!uuid) {
    throw platform::JsonDecodeError("Attempted to decode UUID from invalid UUID string.");
  }
  return *uuid;
}

std::optional<std::string> decodeOptionalUUID(const platform::JsonValue& object,
                                              std::string_view key) {
  if (!platform::optionalMember(object, key)) {
    return std::nullopt;
  }
  return decodeRequiredUUID(object, key);
}

uint64_t decodeUnsigned(const platform::JsonValue& value, std::string_view what) {
  if (value.kind() == platform::JsonValue::Kind::unsignedInteger) {
    return value.asUnsigned();
  }
  if (value.kind() == platform::JsonValue::Kind::number) {
    const double number = value.asDouble();
    // Doubles here are below 2^53 (larger whole numbers arrive as unsigned).
    if (number >= 0 && std::floor(number) == number && number < 18446744073709551616.0) {
      return static_cast<uint64_t>(number);
    }
  }
  throw platform::JsonDecodeError("Expected an unsigned 64-bit integer for " + std::string(what) +
                                  ".");
}

uint64_t decodeRequiredUnsigned(const platform::JsonValue& object, std::string_view key) {
  return decodeUnsigned(platform::requiredMember(object, key), key);
}

platform::JsonValue encodeStringArray(const std::vector<std::string>& values) {
  platform::JsonValue array = platform::JsonValue::array();
  for (const auto& value : values) {
    array.push(value);
  }
  return array;
}

platform::JsonValue::Object unknownMembersOf(const platform::JsonValue& object,
                                             std::span<const std::string_view> knownKeys) {
  platform::JsonValue::Object unknown;
  for (const auto& member : object.asObject()) {
    if (std::find(knownKeys.begin(), knownKeys.end(), member.first) == knownKeys.end()) {
      unknown.push_back(member);
    }
  }
  return unknown;
}

}  // namespace nimbrook::projects
