// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

/// The one text normaliser of passage search: cuts a text into runs of
/// letters and numbers (combining marks kept inside the token they follow)
/// and folds each run to a case- and accent-free value. Everything in search
/// that compares words compares these values. Stateless; any thread.
namespace nimbrook::search::AgentCLISearchTokenizer {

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

/// `tokenize` without building a list: calls `visit(start, end, value)` for
/// each token in text order, `value` valid only during the call. What the
/// segmenter uses on whole documents, so no text is allocated per token.
void forEachToken(std::string_view text,
                  const std::function<void(int64_t start, int64_t end, std::string_view value)>& visit);

/// The distinct token values of `text`, each once, in order of first
/// occurrence: the search terms of a query text.
std::vector<std::string> queryTerms(std::string_view text);

}  // namespace nimbrook::search::AgentCLISearchTokenizer
