// SPDX-License-Identifier: MIT
#pragma once

#include "metadata/FrontmatterValue.hpp"
#include "platform/Dates.hpp"
#include "platform/Unicode.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Small text helpers shared by the query engine: the strict number reading,
// the text forms of numbers and dates, and the two foldings.
namespace nimbrook::query {

/// `text` read completely as a double: optional sign, digits, fraction and
/// exponent, the hexadecimal floating form ("0x1p3"), and the words inf,
/// infinity and nan in any case. Nothing may be left over and nothing is
/// trimmed; the empty text gives nothing.
std::optional<double> parseNumber(std::string_view text);

/// `parseNumber` of `text` trimmed of white space and line breaks, only when finite.
std::optional<double> parseFiniteNumber(std::string_view text);

/// A whole number within int64 as plain integer digits, otherwise the
/// shortest text that reads back as the same number ("3", "2.5").
std::string numberString(double number);

/// The UTC day of an instant as "yyyy-MM-dd".
std::string dateString(platform::Date date);

/// Case- and diacritic-insensitive folding without a locale; no trimming.
std::string foldedNoLocale(std::string_view text);

/// The evaluator's normal form of a text: trimmed of white space and line
/// breaks, case- and diacritic-folded, lower-cased.
std::string normalizedForMatching(std::string_view text);

/// The value under `key`: the key exactly as written, else a key written in
/// another Unicode normal form (keys are text, so those are the same key);
/// nullptr when there is none.
const metadata::FrontmatterValue* frontmatterValue(const metadata::FrontmatterMap& frontmatter, std::string_view key);

/// `items` joined by `separator`.
using platform::joined;

/// `text` cut at every `separator`, empty pieces dropped.
std::vector<std::string_view> splitDroppingEmpty(std::string_view text, char separator);

}  // namespace nimbrook::query
