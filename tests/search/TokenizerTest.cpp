// SPDX-License-Identifier: MIT
#include "search/Tokenizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace nimbrook::search {
namespace {

using Tokenizer::queryTerms;
using Tokenizer::Token;
using Tokenizer::tokenize;

// Drops offsets so that the cases below compare only token text.
std::vector<std::string> values(const std::vector<Token>& tokens) {
  std::vector<std::string> result;
  for (const Token& token : tokens) {
    result.push_back(token.value);
  }
  return result;
}

TEST(Tokenizer, SplitsAndFoldsWords) {
  // Accents are removed, case is folded and ß becomes ss. Apostrophes, underscores, periods,
  // slashes, hyphens, emoji and joiners split words. Letters and digits stay together, and a CJK
  // run stays one token up to punctuation such as 、.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"", {}},
      {" ,.;!? -- ** ++ ", {}},
      {"Café cafe", {"cafe", "cafe"}},
      {"ÉTÉ", {"ete"}},
      {"don't", {"don", "t"}},
      {"foo_bar", {"foo", "bar"}},
      {"3.14", {"3", "14"}},
      {"a/b-c", {"a", "b", "c"}},
      {"utf8 x86", {"utf8", "x86"}},
      {"東京タワー", {"東京タワー"}},
      {"東京、タワー", {"東京", "タワー"}},
      {"ʰello", {"ʰello"}},
      {"a😀b", {"a", "b"}},
      {"a\u200Db", {"a", "b"}},
      {"one\ntwo\rthree\r\nfour", {"one", "two", "three", "four"}},
      {"Straße", {"strasse"}},
      {"Ⅻ ½", {"ⅻ", "½"}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(values(tokenize(text)), expected) << text;
  }
}

TEST(Tokenizer, RangesAreUTF8OffsetsOfTheRawText) {
  // Offsets are byte positions in the raw UTF-8. The decomposed form is 3 bytes and the token
  // spans its combining mark, while the composed é is 2 bytes.
  EXPECT_EQ(tokenize("e\u0301"), (std::vector<Token>{{"e", 0, 3}}));
  EXPECT_EQ(tokenize("\u00E9"), (std::vector<Token>{{"e", 0, 2}}));
  // A mark with no open token belongs to nothing.
  EXPECT_EQ(tokenize("\u0301a"), (std::vector<Token>{{"a", 2, 3}}));
  // The stray mark takes bytes 2–3 and belongs to no token, so "a" starts at 4.
  EXPECT_EQ(tokenize("x \u0301a"), (std::vector<Token>{{"x", 0, 1}, {"a", 4, 5}}));
  // ï takes 2 bytes, so "naïve" spans 0–6 and "café" starts after the space, at 7.
  EXPECT_EQ(tokenize("naïve café"), (std::vector<Token>{{"naive", 0, 6}, {"cafe", 7, 12}}));
}

TEST(Tokenizer, IllFormedBytesSeparate) {
  // The invalid byte 0xFF takes one offset and splits the text. NUL on the next line does the
  // same.
  EXPECT_EQ(tokenize(std::string("ab\xFF"
                                 "cd",
                                 5)),
            (std::vector<Token>{{"ab", 0, 2}, {"cd", 3, 5}}));
  EXPECT_EQ(tokenize(std::string("ab\0cd", 5)), (std::vector<Token>{{"ab", 0, 2}, {"cd", 3, 5}}));
}

TEST(Tokenizer, QueryTermsAreDistinctInFirstOccurrenceOrder) {
  // Terms are folded before being deduplicated, and each keeps the position where it first
  // occurred.
  EXPECT_EQ(queryTerms("Search search SEARCH results"), (std::vector<std::string>{"search", "results"}));
  EXPECT_EQ(queryTerms(""), std::vector<std::string>{});
  EXPECT_EQ(queryTerms("Résumé resume RESUME"), std::vector<std::string>{"resume"});
}

}  // namespace
}  // namespace nimbrook::search
