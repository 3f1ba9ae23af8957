// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nimbrook::platform {

/// A new random (version 4, RFC 4122 variant) UUID in upper case, 36
/// characters: "E621E1F8-C36C-495A-93FC-0C247A3E6E5F". Randomness comes from
/// the kernel (getrandom); a failure there is fatal (it does not happen on
/// supported kernels).
std::string makeUUIDString();

/// Whether `text` is a UUID in the 8-4-4-4-12 hexadecimal form (either case).
bool isUUIDString(const std::string& text);

/// The upper-case canonical text of the UUID `text` (8-4-4-4-12 hexadecimal
/// digits, either case), or nothing.
std::optional<std::string> canonicalUUID(std::string_view text);

}  // namespace nimbrook::platform
