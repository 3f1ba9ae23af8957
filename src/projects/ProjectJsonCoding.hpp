// SPDX-License-Identifier: MIT
#pragma once

#include "platform/JsonDecode.hpp"
#include "platform/Uuid.hpp"

#include <string>

// The project store's documents decode UUIDs, unsigned revisions and the
// members a newer application may have added with the JSON helpers of
// platform/JsonDecode.hpp; this names them for the store's code.
namespace nimbrook::projects {

using platform::canonicalUUID;
using platform::decodeOptionalUUID;
using platform::decodeRequiredUnsigned;
using platform::decodeRequiredUUID;
using platform::decodeUnsigned;
using platform::encodeStringArray;
using platform::unknownMembersOf;

/// A new random (version 4) UUID in upper-case canonical text.
std::string newUUID();

}  // namespace nimbrook::projects
