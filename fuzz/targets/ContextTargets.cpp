// SPDX-License-Identifier: MIT
// Targets over what an agent hands back to a context read: continuation
// cursors.
#include "FuzzTargets.hpp"
#include "context/Cursor.hpp"
#include "context/Errors.hpp"
#include "platform/Digest.hpp"
#include "platform/Json.hpp"
#include "platform/JsonDecode.hpp"

#include <algorithm>
#include <string>
#include <string_view>

namespace nimbrook::fuzz {

namespace {

namespace ctx = nimbrook::context;
namespace Codec = ctx::CursorCodec;

constexpr std::string_view kRoot = "/fuzz/workspace";
constexpr std::string_view kPath = "notes/a.md";

// The URL-safe, unpadded base64 token of `envelope`, as the codec writes one.
std::string tokenOf(std::string_view envelope) {
  std::string token = platform::base64Encode(envelope);
  std::replace(token.begin(), token.end(), '+', '-');
  std::replace(token.begin(), token.end(), '/', '_');
  token.erase(std::find(token.begin(), token.end(), '='), token.end());
  return token;
}

// A cursor the codec accepted is a valid payload of the requested family for
// this read, and its own encoding reads back as the same payload.
void checkAccepted(const ctx::CursorPayload& payload, ctx::CursorFamily family, std::string_view binding) {
  payload.validate();
  require(payload.family == family, "context cursor: a cursor of another family was accepted");
  require(payload.path == kPath && payload.binding == binding && payload.rootHash == Codec::digest(kRoot),
          "context cursor: a cursor of other parameters was accepted");
  require(payload.offset >= 0, "context cursor: a negative offset was accepted");
  const std::string again = Codec::encode(payload);
  require(again.size() <= 4096, "context cursor: a re-encoded cursor is too long");
  require(Codec::decode(again, family, kRoot, kPath, binding) == payload,
          "context cursor: a re-encoded cursor does not read back as itself");
}

void decodeBoth(std::string_view token) {
  const std::string text = Codec::textBinding(40);
  const std::string relations = Codec::relationsBinding(ctx::RelationMode::both, {"wikilink", "mdlink", "frontmatter"});
  for (const auto& [family, binding] :
       {std::pair{ctx::CursorFamily::text, text}, std::pair{ctx::CursorFamily::relations, relations}}) {
    try {
      checkAccepted(Codec::decode(token, family, kRoot, kPath, binding), family, binding);
    } catch (const ctx::ValidationError& error) {
      require(error.validationCase() == ctx::ValidationCase::invalidCursor,
              std::string("context cursor: refused with a non-cursor error: ") + error.what());
    }
  }
}

}  // namespace

// The input is a cursor token, or (starting with "{") a payload object that
// is sealed with its correct checksum first, so that mutations reach the
// payload checks rather than stopping at the checksum.
void contextCursor(std::string_view input) {
  decodeBoth(input);
  if (input.empty() || input.front() != '{') {
    return;
  }
  const platform::Result<platform::JsonValue> payload = platform::parseJson(input);
  if (!payload || !payload->isObject()) {
    return;
  }
  const platform::Result<std::string> canonical = platform::writeJson(*payload, platform::kCompactJson);
  if (!canonical) {
    return;
  }
  decodeBoth(tokenOf("{\"checksum\":\"" + platform::sha256Hex(*canonical) + "\",\"payload\":" + *canonical + "}"));
}

}  // namespace nimbrook::fuzz
