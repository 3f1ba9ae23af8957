// SPDX-License-Identifier: MIT
#include "projects/ProjectRevisionWatermark.hpp"

#include "platform/Json.hpp"
#include "platform/JsonDecode.hpp"
#include "projects/ProjectJsonCoding.hpp"

namespace nimbrook::projects {

// Text that is not JSON, a missing or wrongly typed member, an odd-length pair list or a key that
// is not a UUID all give nothing; JSON decode errors are caught here instead of escaping.
std::optional<ProjectRevisionWatermark> ProjectRevisionWatermark::decode(std::string_view bytes) {
  auto parsed = platform::parseJson(bytes);
  if (!parsed) {
    return std::nullopt;
  }
  try {
    const platform::JsonValue& object = platform::requireObject(*parsed, "revisions");
    ProjectRevisionWatermark watermark;
    watermark.organization = decodeRequiredUnsigned(object, "organization");
    const auto& pairs = platform::requireArray(platform::requiredMember(object, "memberships"), "memberships");
    // Pairs alternate UUID and revision, so [uuid, 3, uuid, 7] has four items; an odd count would
    // leave a UUID without its number.
    if (pairs.size() % 2 != 0) {
      return std::nullopt;
    }
    for (size_t index = 0; index < pairs.size(); index += 2) {
      auto uuid = canonicalUUID(platform::decodeString(pairs[index], "memberships"));
      if (!uuid) {
        return std::nullopt;
      }
      // Keys are stored in canonical form; a UUID listed twice keeps the revision of its later
      // pair.
      watermark.memberships[*uuid] = decodeUnsigned(pairs[index + 1], "memberships");
    }
    return watermark;
  } catch (const platform::JsonDecodeError&) {
    return std::nullopt;
  }
}

std::string ProjectRevisionWatermark::encode() const {
  platform::JsonValue pairs = platform::JsonValue::array();
  // std::map iterates in key order, so two equal watermarks always encode to the same bytes.
  for (const auto& [project, revision] : memberships) {
    pairs.push(project);
    pairs.push(revision);
  }
  platform::JsonValue object = platform::JsonValue::object();
  object.set("organization", organization);
  object.set("memberships", std::move(pairs));
  // Strings and whole numbers always encode.
  return platform::writeJson(object, platform::JsonWriteOptions{}).value();
}

}  // namespace nimbrook::projects
