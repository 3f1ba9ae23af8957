// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Json.hpp"
#include "platform/Result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace nimbrook::metadata {

/// The kind of a typed link, stored as its text: "wikilink" or "mdlink".
enum class MarkdownLinkKind { wikilink, mdlink };

/// "wikilink" or "mdlink".
std::string_view rawValue(MarkdownLinkKind kind);

/// The kind named exactly (case-sensitive) by `text`, or nothing.
std::optional<MarkdownLinkKind> markdownLinkKind(std::string_view text);

/// One link of a document, in document order: a wikilink `[[target]]` or a
/// Markdown link `[text](destination)`.
struct MarkdownOutboundLink {
  MarkdownLinkKind kind = MarkdownLinkKind::wikilink;
  /// The target as written: a wikilink's text up to the first "]", "|" or "#";
  /// a Markdown link's destination without query and fragment (a remote
  /// address unchanged).
  std::string rawTarget;
  /// Standardized absolute path of the existing workspace file (or folder) the
  /// link leads to; absent when unresolved or not resolved.
  std::optional<std::string> resolvedPath;

  friend bool operator==(const MarkdownOutboundLink&, const MarkdownOutboundLink&) = default;

  /// `{"kind":…,"rawTarget":…,"resolvedPath":…}`, "resolvedPath" left out when absent.
  platform::JsonValue toJson() const;
  /// Appends the compact JSON form to `out`.
  void appendJson(std::string& out) const;
  /// Requires "kind" (one of the two texts) and "rawTarget"; takes
  /// "resolvedPath" when present and not null; ignores other members.
  static platform::Result<MarkdownOutboundLink> fromJson(const platform::JsonValue& json);
};

}  // namespace nimbrook::metadata
