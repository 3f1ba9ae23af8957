// SPDX-License-Identifier: MIT
#pragma once

#include "metadata/FrontmatterValue.hpp"
#include "platform/Dates.hpp"

#include <optional>
#include <string>
#include <string_view>

/// Reading of frontmatter blocks: a document's opening lines between two
/// "---" fences, holding flat `key: value` lines, inline lists and dash lists.
/// Not a general YAML reader. Nothing here fails: what cannot be read is
/// skipped. Every function is pure and may run on many threads at once.
namespace nimbrook::metadata::MarkdownFrontmatterParser {

/// A document cut into its frontmatter and body, as views into the text.
struct Split {
  /// Absent when the document has no (closed) frontmatter block; may be empty.
  std::optional<std::string_view> frontmatter;
  std::string_view body;
};

/// Cuts `text` into frontmatter and body. A byte-order mark is skipped; the
/// first line must be exactly "---" (a CR before its LF is dropped) and the
/// first later line that is exactly "---" closes the block. The frontmatter
/// is everything between the fences less its final line break; the body
/// follows the closing fence's line feed. Without a closed block the
/// frontmatter is absent and the body is `text` unchanged.
Split split(std::string_view text);

/// Reads frontmatter text into typed values: flat keys (text before the first
/// colon, as written), scalars typed as null, bool, number, date or text,
/// inline lists `[a, b]` (items untyped) and dash lists (items typed, stored
/// as their text forms). A key with an empty value followed by deeper,
/// non-dash lines gets no value (the deeper lines are read as keys of their
/// own). A repeated key keeps its last value. Absent or empty input gives an
/// empty map.
FrontmatterMap parse(std::optional<std::string_view> frontmatter);

/// `value` without a trailing comment: a "#" outside quotes that follows a
/// space or tab starts one, and the text before it is returned trimmed of
/// white space. Otherwise `value` is returned unchanged. A part of `value`.
std::string_view stripInlineComment(std::string_view value);

/// The typed value of one scalar text (trimmed first), or nothing when it is
/// empty or has an unbalanced bracket, brace or quote at one end. The words
/// nan, inf and infinity (any case, any sign) are texts, never numbers.
std::optional<FrontmatterValue> parseScalar(std::string_view text);

/// The instant of an ISO 8601 internet date-time (with or without fractional
/// seconds) or of a day written "yyyy-MM-dd", "yyyy/MM/dd" or "dd-MM-yyyy"
/// (midnight UTC), or nothing.
std::optional<platform::Date> parseDateScalar(std::string_view text);

}  // namespace nimbrook::metadata::MarkdownFrontmatterParser
