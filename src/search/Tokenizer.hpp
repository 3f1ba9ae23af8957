// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// The one text normaliser of passage search: cuts a text into runs of
/// letters and numbers (combining marks kept inside the token they follow)
/// and folds each run to a case- and accent-free value. Everything in search
/// that compares words compares these values. Stateless; any thread.
namespace nimbrook::search::Tokenizer {

/// The version identifier stored with cached tokens and reported in results.
inline constexpr std::string_view kVersion = "lexical-v1";

/// One token: its folded value and where its scalars stand in the tokenized
/// text, in UTF-8 byte offsets (`start` ..< `end`, before folding).
struct Token {
  /// Never empty.
  std::string value;
  int64_t start = 0;
  int64_t end = 0;

  friend bool operator==(const Token&, const Token&) = default;
};

/// The tokens of `text` in text order. Letters (Lu Ll Lt Lm Lo) and numbers
/// (Nd Nl No) open or extend a token, marks (Mn Mc Me) extend an open one and
/// are skipped otherwise, everything else closes it. A closed token is NFC
/// normalised, folded ignoring case and diacritics, normalised again, and
/// dropped when empty. Never fails; ill-formed bytes are separators.
std::vector<Token> tokenize(std::string_view text);

namespace detail {

enum class CharClass : unsigned char { token, mark, separator };

inline constexpr std::array<CharClass, 128> kAsciiClasses = [] {
  std::array<CharClass, 128> classes{};
  for (std::size_t c = 0; c < 128; ++c) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    classes[c] = alnum ? CharClass::token : CharClass::separator;
  }
  return classes;
}();

/// The class and byte length of the scalar at `offset` of `text`, whose
/// first byte is not ASCII; an ill-formed byte is a one-byte separator.
struct ClassifiedScalar {
  CharClass charClass = CharClass::separator;
  std::size_t length = 1;
};
ClassifiedScalar classifyNonASCII(std::string_view text, std::size_t offset);

/// The folded value of a token that holds a byte outside ASCII (possibly
/// empty); valid until the calling thread's next call.
const std::string& foldedNonASCII(std::string_view raw);

}  // namespace detail

/// `tokenize` without building a list: calls `visit(start, end, value)` for
/// each token in text order, `value` valid only during the call. What the
/// segmenter uses on whole documents, so no text is allocated per token and
/// the visitor is called directly (it runs once per word of a workspace).
template <typename Visit>
void forEachToken(std::string_view text, Visit&& visit) {
  std::string buffer;
  bool open = false;
  bool ascii = true;
  std::size_t start = 0;
  std::size_t end = 0;
  const auto close = [&] {
    const std::string_view raw = text.substr(start, end - start);
    if (ascii) {
      buffer.resize(raw.size());
      for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        buffer[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
      }
      visit(static_cast<int64_t>(start), static_cast<int64_t>(end), std::string_view(buffer));
      return;
    }
    const std::string& value = detail::foldedNonASCII(raw);
    if (!value.empty()) {
      visit(static_cast<int64_t>(start), static_cast<int64_t>(end), std::string_view(value));
    }
  };
  std::size_t offset = 0;
  while (offset < text.size()) {
    const auto byte = static_cast<unsigned char>(text[offset]);
    if (byte < 0x80) {
      // ASCII, most of any text: a whole run of letters and digits at once.
      if (detail::kAsciiClasses[byte] == detail::CharClass::token) {
        if (!open) {
          open = true;
          ascii = true;
          start = offset;
        }
        do {
          ++offset;
        } while (offset < text.size() && static_cast<unsigned char>(text[offset]) < 0x80 &&
                 detail::kAsciiClasses[static_cast<unsigned char>(text[offset])] == detail::CharClass::token);
        end = offset;
      } else {
        if (open) {
          close();
          open = false;
        }
        ++offset;
      }
      continue;
    }
    const detail::ClassifiedScalar scalar = detail::classifyNonASCII(text, offset);
    switch (scalar.charClass) {
    case detail::CharClass::token:
      if (!open) {
        open = true;
        start = offset;
      }
      ascii = false;
      end = offset + scalar.length;
      break;
    case detail::CharClass::mark:
      if (open) {
        ascii = false;
        end = offset + scalar.length;
      }
      break;
    case detail::CharClass::separator:
      if (open) {
        close();
        open = false;
      }
      break;
    }
    offset += scalar.length;
  }
  if (open) {
    close();
  }
}

/// The distinct token values of `text`, each once, in order of first
/// occurrence: the search terms of a query text.
std::vector<std::string> queryTerms(std::string_view text);

}  // namespace nimbrook::search::Tokenizer
