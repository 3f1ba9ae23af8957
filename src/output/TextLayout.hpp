// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Unicode.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrook::output {

/// The number of user-perceived characters (extended grapheme clusters) of
/// UTF-8 `text`; plain ASCII text is counted without the Unicode library.
size_t displayLength(std::string_view text);

/// Appends a table cell of `width`: `value`, then spaces up to the width, or
/// exactly two spaces when the value is as wide as the column or wider.
/// Values are never cut.
void appendCell(std::string& line, std::string_view value, size_t width);

/// The lines joined by one line feed, with none after the last; no lines
/// give the empty text.
std::string joinLines(const std::vector<std::string>& lines);

/// `items` joined by `separator`.
using platform::joined;

}  // namespace nimbrook::output
