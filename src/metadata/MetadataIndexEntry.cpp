// SPDX-License-Identifier: MIT
#include "metadata/MetadataIndexEntry.hpp"

#include "metadata/RecordDecoding.hpp"

namespace nimbrook::metadata {
namespace {

// Works for any iterable of strings (the tag and mention sets and the link vector alike), keeping
// iteration order, so sets come out sorted.
platform::JsonValue stringArray(const auto& texts) {
  platform::JsonValue::Array array;
  array.reserve(texts.size());
  for (const auto& text : texts) {
    array.emplace_back(text);
  }
  return platform::JsonValue(std::move(array));
}

// Streaming counterpart of stringArray: elements are separated by commas with no whitespace, and
// an empty container gives "[]".
void appendStringArray(std::string& out, const auto& texts) {
  out += '[';
  bool first = true;
  for (const auto& text : texts) {
    if (!first) {
      out += ',';
    }
    first = false;
    platform::appendJsonString(out, text, false);
  }
  out += ']';
}

}  // namespace

// fileSize takes part, so an entry with a size never equals one without; the optional compares
// absent as equal only to absent.
bool operator==(const MetadataIndexEntry& a, const MetadataIndexEntry& b) {
  return a.path == b.path && a.frontmatter == b.frontmatter && a.tags == b.tags && a.mentions == b.mentions &&
         a.outboundLinks == b.outboundLinks && a.createdAt == b.createdAt && a.modifiedAt == b.modifiedAt &&
         a.fileSize == b.fileSize && a.contentHash == b.contentHash;
}

// Frontmatter becomes a nested object keyed as written, each value through its own toJson; dates
// are the raw seconds, and "fileSize" appears only when present.
platform::JsonValue MetadataIndexEntry::toJson() const {
  platform::JsonValue json = platform::JsonValue::object();
  json.set("path", path);
  platform::JsonValue values = platform::JsonValue::object();
  for (const auto& [key, value] : frontmatter) {
    values.set(key, value.toJson());
  }
  json.set("frontmatter", std::move(values));
  json.set("tags", stringArray(tags));
  json.set("mentions", stringArray(mentions));
  json.set("outboundLinks", stringArray(outboundLinks));
  json.set("createdAt", createdAt.secondsSinceReferenceDate);
  json.set("modifiedAt", modifiedAt.secondsSinceReferenceDate);
  if (fileSize) {
    json.set("fileSize", *fileSize);
  }
  json.set("contentHash", contentHash);
  return json;
}

// Writes the keys in the same order as toJson; fileSize goes through std::to_string because it is
// an integer and cannot be non-finite, unlike the dates.
bool MetadataIndexEntry::appendJson(std::string& out) const {
  out += "{\"path\":";
  platform::appendJsonString(out, path, false);
  out += ",\"frontmatter\":{";
  bool first = true;
  for (const auto& [key, value] : frontmatter) {
    if (!first) {
      out += ',';
    }
    first = false;
    platform::appendJsonString(out, key, false);
    out += ':';
    value.appendJson(out);
  }
  out += "},\"tags\":";
  appendStringArray(out, tags);
  out += ",\"mentions\":";
  appendStringArray(out, mentions);
  out += ",\"outboundLinks\":";
  appendStringArray(out, outboundLinks);
  out += ",\"createdAt\":";
  // Returning here leaves a half-written object in out; the caller must discard out on false.
  if (!platform::appendJsonNumber(out, createdAt.secondsSinceReferenceDate)) {
    return false;
  }
  out += ",\"modifiedAt\":";
  if (!platform::appendJsonNumber(out, modifiedAt.secondsSinceReferenceDate)) {
    return false;
  }
  if (fileSize) {
    out += ",\"fileSize\":";
    out += std::to_string(*fileSize);
  }
  out += ",\"contentHash\":";
  platform::appendJsonString(out, contentHash, false);
  out += '}';
  return true;
}

platform::Result<MetadataIndexEntry> MetadataIndexEntry::fromJson(const platform::JsonValue& json) {
  return detail::decodeEntry(detail::JsonValueView(json));
}

}  // namespace nimbrook::metadata
