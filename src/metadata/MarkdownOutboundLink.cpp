// SPDX-License-Identifier: MIT
#include "metadata/MarkdownOutboundLink.hpp"

#include "metadata/RecordDecoding.hpp"
#include "platform/EnumNames.hpp"

namespace nimbrook::metadata {

namespace {

// The names follow the enumerators' order, and both nameOf and caseNamed look up through this one
// table, so a kind and its stored text can never disagree.
constexpr platform::EnumNames<MarkdownLinkKind, 2> kLinkKindNames{{"wikilink", "mdlink"}};

}  // namespace

std::string_view rawValue(MarkdownLinkKind kind) {
  return kLinkKindNames.nameOf(kind);
}

std::optional<MarkdownLinkKind> markdownLinkKind(std::string_view text) {
  return kLinkKindNames.caseNamed(text);
}

// resolvedPath is left out when absent rather than written as null; fromJson reads a missing or
// null resolvedPath the same way, so both round-trip.
platform::JsonValue MarkdownOutboundLink::toJson() const {
  platform::JsonValue json = platform::JsonValue::object();
  json.set("kind", rawValue(kind));
  json.set("rawTarget", rawTarget);
  if (resolvedPath) {
    json.set("resolvedPath", *resolvedPath);
  }
  return json;
}

// The kind is written between quotes without escaping because rawValue yields only the two fixed
// table names; rawTarget and resolvedPath go through appendJsonString.
void MarkdownOutboundLink::appendJson(std::string& out) const {
  out += "{\"kind\":\"";
  out += rawValue(kind);
  out += "\",\"rawTarget\":";
  platform::appendJsonString(out, rawTarget, false);
  if (resolvedPath) {
    out += ",\"resolvedPath\":";
    platform::appendJsonString(out, *resolvedPath, false);
  }
  out += '}';
}

platform::Result<MarkdownOutboundLink> MarkdownOutboundLink::fromJson(const platform::JsonValue& json) {
  return detail::decodeOutboundLink(detail::JsonValueView(json));
}

}  // namespace nimbrook::metadata
