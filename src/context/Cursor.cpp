// SPDX-License-Identifier: MIT
#include "context/Cursor.hpp"

#include "context/Records.hpp"
#include "platform/Digest.hpp"
#include "platform/Json.hpp"
#include "platform/JsonDecode.hpp"
#include "platform/Paths.hpp"
#include "platform/Unicode.hpp"
#include "records/RecordJson.hpp"

#include <algorithm>

namespace nimbrook::context {

namespace {

using platform::JsonValue;

// Every cursor failure is a `ValidationError` of case `invalidCursor`; only the message tells
// which check refused the cursor.
[[noreturn]] void fail(const char* message) {
  throw ValidationError(ValidationCase::invalidCursor, message);
}

// A SHA-256 hex digest is 64 characters; digits of either case are accepted here, while the
// matches in `decode` compare whole strings exactly.
bool isHash(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// A missing key and a value that is not a whole number both give nothing, so callers cannot tell
// absence from a wrong type.
std::optional<int64_t> integerOf(const JsonValue* value) {
  return value == nullptr ? std::nullopt : wholeNumberOf(*value);
}

const std::string* stringOf(const JsonValue* value) {
  return value != nullptr && value->isString() ? &value->asString() : nullptr;
}

/// The payload of the envelope's "payload" object; nothing when a required
/// key is missing or of the wrong type (optional keys may be missing or null).
std::optional<CursorPayload> readPayload(const JsonValue& json) {
  if (!json.isObject()) {
    return std::nullopt;
  }
  CursorPayload p;
  // All required keys are looked up before any is checked, and one combined test below refuses the
  // payload if any of them is missing or mistyped.
  const std::optional<int64_t> version = integerOf(json.find("version"));
  const std::string* family = stringOf(json.find("family"));
  const std::string* rootHash = stringOf(json.find("root_hash"));
  const JsonValue* pathValue = json.find("path");
  const std::string* path = stringOf(pathValue);
  const std::string* revision = stringOf(json.find("revision"));
  const std::string* identity = stringOf(json.find("file_identity"));
  const std::string* binding = stringOf(json.find("binding"));
  const std::optional<int64_t> offset = integerOf(json.find("offset"));
  const std::string* prefix = stringOf(json.find("prefix_digest"));
  // The path may be replaced by its digest only when the "path" key is absent altogether; a "path"
  // present as null is neither a string nor absent, so the payload is refused.
  const bool pathDigested = pathValue == nullptr && json.find("path_sha256") != nullptr;
  if (!version || family == nullptr || rootHash == nullptr || (path == nullptr && !pathDigested) ||
      revision == nullptr || identity == nullptr || binding == nullptr || !offset || prefix == nullptr) {
    return std::nullopt;
  }
  // Only these two exact family strings are accepted; any other value, including a different case,
  // refuses the payload.
  if (*family == "text") {
    p.family = CursorFamily::text;
  } else if (*family == "relations") {
    p.family = CursorFamily::relations;
  } else {
    return std::nullopt;
  }
  p.version = *version;
  p.rootHash = *rootHash;
  p.path = path != nullptr ? *path : std::string();
  p.revision = *revision;
  p.fileIdentity = *identity;
  p.binding = *binding;
  p.offset = *offset;
  p.prefixDigest = *prefix;
  bool valid = true;
  // A missing or null optional key leaves its target empty; a present value of the wrong type
  // clears `valid` and refuses the whole payload rather than being skipped.
  const auto optionalNumber = [&](const char* key, std::optional<int64_t>& target) {
    const JsonValue* value = json.find(key);
    if (value == nullptr || value->isNull()) {
      return;
    }
    target = integerOf(value);
    valid = valid && target.has_value();
  };
  const auto optionalText = [&](const char* key, std::optional<std::string>& target) {
    const JsonValue* value = json.find(key);
    if (value == nullptr || value->isNull()) {
      return;
    }
    if (!value->isString()) {
      valid = false;
      return;
    }
    target = value->asString();
  };
  optionalNumber("lines", p.lines);
  optionalNumber("start_line", p.startLine);
  optionalNumber("start_column", p.startColumn);
  optionalText("last_scanned_path", p.lastScannedPath);
  optionalText("catalog_fingerprint", p.catalogFingerprint);
  optionalNumber("catalog_entries", p.catalogEntries);
  optionalNumber("inspected_files", p.inspectedFiles);
  optionalNumber("bytes_read", p.bytesRead);
  optionalNumber("prefix_parts", p.prefixParts);
  // This is also read when "path" is present; `validate` then refuses the pair unless the path is
  // empty.
  optionalText("path_sha256", p.pathDigest);
  if (!valid) {
    return std::nullopt;
  }
  return p;
}

// The URL-safe base64 alphabet with no padding: exactly the characters `tokenOf` leaves in a
// token.
bool isTokenCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

// With a path digest, the path must be empty and the digest 64 hex digits; without one, the path
// itself must be a safe relative path.
void CursorPayload::validate() const {
  const bool pathGiven = pathDigest ? path.empty() && isHash(*pathDigest) : platform::isSafeRelativePath(path);
  const bool common = version == 1 && pathGiven && Source::isSHA256Revision(revision) && !fileIdentity.empty() &&
                      offset >= 0 && isHash(rootHash) && isHash(binding) && isHash(prefixDigest) &&
                      (!catalogFingerprint || isHash(*catalogFingerprint)) &&
                      (!lastScannedPath || platform::isSafeRelativePath(*lastScannedPath));
  if (!common) {
    fail("cursor fields are malformed");
  }
  // The two families use disjoint fields: a text cursor needs lines in 1..kMaxLines, a start line
  // of at least 1 and a start column of at least 0, and must carry no relation field. A relation
  // cursor needs non-negative catalog entries, inspected files and bytes read, may omit prefix
  // parts, and must carry no line field.
  if (family == CursorFamily::text) {
    if (!lines || *lines < 1 || *lines > kMaxLines || !startLine || *startLine < 1 || !startColumn ||
        *startColumn < 0 || lastScannedPath || catalogFingerprint || catalogEntries || inspectedFiles || bytesRead ||
        prefixParts) {
      fail("text cursor fields are malformed");
    }
  } else if (lines || startLine || startColumn || !catalogEntries || *catalogEntries < 0 || !inspectedFiles ||
             *inspectedFiles < 0 || !bytesRead || *bytesRead < 0 || (prefixParts && *prefixParts < 0)) {
    fail("relations cursor fields are malformed");
  }
}

void CursorPayload::write(platform::JsonWriter& writer) const {
  using records::member;
  // Keys are written in sorted order, and exactly one of "path" and "path_sha256" is written, the
  // one `readPayload` expects for that payload.
  writer.openObject();
  member(writer, "binding", binding);
  member(writer, "bytes_read", bytesRead);
  member(writer, "catalog_entries", catalogEntries);
  member(writer, "catalog_fingerprint", catalogFingerprint);
  member(writer, "family", family == CursorFamily::text ? "text" : "relations");
  member(writer, "file_identity", fileIdentity);
  member(writer, "inspected_files", inspectedFiles);
  member(writer, "last_scanned_path", lastScannedPath);
  member(writer, "lines", lines);
  member(writer, "offset", offset);
  if (pathDigest) {
    member(writer, "path_sha256", *pathDigest);
  } else {
    member(writer, "path", path);
  }
  member(writer, "prefix_digest", prefixDigest);
  member(writer, "prefix_parts", prefixParts);
  member(writer, "revision", revision);
  member(writer, "root_hash", rootHash);
  member(writer, "start_column", startColumn);
  member(writer, "start_line", startLine);
  member(writer, "version", version);
  writer.close('}');
}

// The copy is validated again, so the result is one `encode` accepts; a text cursor or a negative
// offset is refused before any copy is made.
CursorPayload CursorPayload::replacingRelationOffset(int64_t newOffset) const {
  if (family != CursorFamily::relations || newOffset < 0) {
    fail("only relation cursors can change their page offset");
  }
  CursorPayload copy = *this;
  copy.offset = newOffset;
  copy.validate();
  return copy;
}

namespace CursorCodec {

std::string digest(std::string_view text) {
  return platform::sha256Hex(text);
}

// The binding ties a text cursor to its page size: for 40 lines it is the digest of "text", a unit
// separator, then "40", so a cursor taken with a different line count fails the match in `decode`.
std::string textBinding(int64_t lines) {
  return digest("text\x1f" + std::to_string(lines));
}

// The edge types arrive by value and are sorted by code point, so the same set given in any order
// yields the same binding; a record separator joins them, and a unit separator sets them apart
// from the mode.
std::string relationsBinding(RelationMode mode, std::vector<std::string> edgeTypes) {
  std::sort(edgeTypes.begin(), edgeTypes.end(),
            [](const std::string& a, const std::string& b) { return platform::compareCodePointOrder(a, b) < 0; });
  return digest("relations\x1f" + std::string(rawValue(mode)) + "\x1f" + platform::joined(edgeTypes, "\x1e"));
}

namespace {

// The checksum is computed over the same payload text that is embedded in the envelope.
std::string tokenOf(const CursorPayload& payload) {
  const std::string payloadText = records::compactText(payload);
  // The envelope is written by hand around the payload text so that the
  // checksum covers exactly the bytes that travel.
  std::string envelope = "{\"checksum\":\"" + platform::sha256Hex(payloadText) + "\",\"payload\":" + payloadText + "}";
  // URL-safe base64 with the padding dropped, so the token uses only characters `isTokenCharacter`
  // accepts; `decode` reverses both steps.
  std::string token = platform::base64Encode(envelope);
  for (char& c : token) {
    c = c == '+' ? '-' : c == '/' ? '_' : c;
  }
  while (!token.empty() && token.back() == '=') {
    token.pop_back();
  }
  return token;
}

}  // namespace

// A payload is validated before encoding. When the token is too long, the last scanned path is
// dropped first and the path is replaced by its digest next; each retry removes something the
// later steps never restore, so the recursion ends after at most two retries, and only a token
// still too long fails.
std::string encode(const CursorPayload& payload) {
  payload.validate();
  std::string token = tokenOf(payload);
  // A cursor the program hands out must be one it takes back, whatever the
  // length of the paths it names: the last scanned path is only a hint, and
  // the source's path can be proved by its digest.
  if (token.size() > kMaxCursorCharacters && payload.lastScannedPath) {
    CursorPayload shorter = payload;
    shorter.lastScannedPath.reset();
    return encode(shorter);
  }
  if (token.size() > kMaxCursorCharacters && !payload.pathDigest) {
    CursorPayload shorter = payload;
    shorter.pathDigest = digest(payload.path);
    shorter.path.clear();
    return encode(shorter);
  }
  if (token.empty() || token.size() > kMaxCursorCharacters) {
    fail("encoded cursor exceeds 4096 characters");
  }
  return token;
}

CursorPayload decode(std::string_view cursor, CursorFamily family, std::string_view rootPath, std::string_view path,
                     std::string_view binding) {
  // Length and alphabet are checked before any decoding, so an oversized or foreign string is
  // refused without being parsed.
  if (cursor.empty() || cursor.size() > kMaxCursorCharacters ||
      !std::all_of(cursor.begin(), cursor.end(), isTokenCharacter)) {
    fail("cursor encoding or size is invalid");
  }
  std::string padded(cursor);
  for (char& c : padded) {
    c = c == '-' ? '+' : c == '_' ? '/' : c;
  }
  // Padding is restored to a multiple of four; a 10-character cursor gets two "=" appended, for
  // 12.
  while (padded.size() % 4 != 0) {
    padded.push_back('=');
  }
  const std::optional<std::string> bytes = platform::base64Decode(padded);
  if (!bytes) {
    fail("cursor payload is malformed");
  }
  const platform::Result<JsonValue> envelope = platform::parseJson(*bytes);
  if (!envelope || !envelope->isObject()) {
    fail("cursor payload is malformed");
  }
  const std::string* checksum = stringOf(envelope->find("checksum"));
  const JsonValue* payloadValue = envelope->find("payload");
  std::optional<CursorPayload> payload =
      checksum != nullptr && payloadValue != nullptr ? readPayload(*payloadValue) : std::nullopt;
  if (!payload) {
    fail("cursor payload is malformed");
  }
  // The fields are validated before the checksum is compared, and the checksum is recomputed from
  // the payload as parsed and written back to text, not from the raw bytes of the envelope.
  payload->validate();
  if (platform::sha256Hex(records::compactText(*payload)) != *checksum) {
    fail("cursor checksum does not match its payload");
  }
  // A cursor that carries only its path digest is matched by hashing the requested path. The root
  // is matched only by its digest, the binding by equal strings, and any mismatch among family,
  // root, path and binding gives the same error.
  const bool samePath = payload->pathDigest ? *payload->pathDigest == digest(path) : payload->path == path;
  if (payload->family != family || payload->rootHash != digest(rootPath) || !samePath || payload->binding != binding) {
    fail("cursor belongs to different context parameters");
  }
  return std::move(*payload);
}

}  // namespace CursorCodec

}  // namespace nimbrook::context
