// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

namespace nimbrook::query {

/// Byte scans of a document body for the body filter: whether a text can be
/// searched as it is, and phrase search in its bytes, with ASCII letters in
/// either case or exactly.
namespace BodyBytes {

/// Whether every byte of `text` is ASCII and none is a carriage return. Such
/// a text is valid UTF-8, its only line breaks are LF (nothing to join), and
/// its fold with case and diacritics ignored is its ASCII lower case, byte
/// for byte.
bool isPlainASCII(std::string_view text);

/// Whether `phrase` occurs in `text`, byte for byte. The empty phrase occurs
/// in every text.
bool contains(std::string_view text, std::string_view phrase);

/// Whether `phrase` occurs in the ASCII lower case of `text` (A to Z made a
/// to z, every other byte as it is), without making that lower case: so a
/// phrase holding a capital ASCII letter never occurs. The empty phrase
/// occurs in every text.
bool containsLowercased(std::string_view text, std::string_view phrase);

}  // namespace BodyBytes

}  // namespace nimbrook::query
