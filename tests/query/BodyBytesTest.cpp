// SPDX-License-Identifier: MIT
#include "query/BodyBytes.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace nimbrook::query {
namespace {

std::string asciiLowercase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

TEST(BodyBytes, PlainASCIIHasNoHighByteAndNoCarriageReturn) {
  // Bytes are checked in blocks of 64 and 16 and then one by one: an
  // offending byte at any offset of any of them must be seen.
  const std::string clean = std::string(150, 'a') + "\n\t~\x01";
  EXPECT_TRUE(BodyBytes::isPlainASCII(""));
  EXPECT_TRUE(BodyBytes::isPlainASCII(clean));
  for (const char bad : {'\r', '\x80', '\xC3', '\xFF'}) {
    for (std::size_t offset = 0; offset < clean.size(); ++offset) {
      std::string text = clean;
      text[offset] = bad;
      EXPECT_FALSE(BodyBytes::isPlainASCII(text)) << offset << " " << int(bad);
      EXPECT_FALSE(BodyBytes::isPlainASCII(std::string_view(text).substr(offset))) << offset << " " << int(bad);
    }
  }
}

TEST(BodyBytes, PhrasesAreFoundWhereTheBytesOrTheLowerCaseSay) {
  struct Case {
    std::string text;
    std::string phrase;
    bool asWritten;
    bool lowercased;
  };
  const std::vector<Case> cases{
      {"", "", true, true},
      {"", "a", false, false},
      {"abc", "", true, true},
      {"ab", "abc", false, false},
      {"LATENCY BUDGET", "latency budget", false, true},
      {"latency budget", "LATENCY BUDGET", false, false},
      {"Latency Budget", "Latency Budget", true, false},
      // OR-ing 0x20 pairs '@' with '`' and '[' with '{': only letters compare in either case.
      {"[@", "{", false, false},
      {"@Z", "`z", false, false},
      {"`z", "`z", true, true},
      {"a\nB", "a\nb", false, true},
      {std::string(100, 'x') + "NEEDLE", "needle", false, true},
      {std::string(100, 'x') + "needl", "needle", false, false},
      {"needle" + std::string(100, 'x'), "needle", true, true},
      {std::string(15, 'e') + "E", "ee", true, true},
      {std::string(31, 'e') + "d", "ed", true, true},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BodyBytes::contains(c.text, c.phrase), c.asWritten) << c.text << " / " << c.phrase;
    EXPECT_EQ(BodyBytes::containsLowercased(c.text, c.phrase), c.lowercased) << c.text << " / " << c.phrase;
  }
}

TEST(BodyBytes, SearchAgreesWithFindAtEveryPlace) {
  // Random texts over few bytes (letters of both cases, their 0x20 partners,
  // white space): phrases taken from the texts land at every offset of every
  // block, up to the last byte; random ones mostly miss.
  const std::string alphabet = "aAbB@`[{ \nzZ";
  std::mt19937 random(31);
  const auto text = [&](std::size_t length) {
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
      out += alphabet[random() % alphabet.size()];
    }
    return out;
  };
  std::size_t found = 0;
  for (int round = 0; round < 4000; ++round) {
    const std::string haystack = text(random() % 90);
    std::string phrase;
    if (round % 2 == 0 && !haystack.empty()) {
      const std::size_t start = random() % haystack.size();
      phrase = haystack.substr(start, 1 + random() % 24);
    } else {
      phrase = text(1 + random() % 4);
    }
    const bool asWritten = haystack.find(phrase) != std::string::npos;
    ASSERT_EQ(BodyBytes::contains(haystack, phrase), asWritten) << haystack << " / " << phrase;
    const bool lowercased = asciiLowercase(haystack).find(phrase) != std::string::npos;
    ASSERT_EQ(BodyBytes::containsLowercased(haystack, phrase), lowercased) << haystack << " / " << phrase;
    const std::string lowerPhrase = asciiLowercase(phrase);
    ASSERT_EQ(BodyBytes::containsLowercased(haystack, lowerPhrase),
              asciiLowercase(haystack).find(lowerPhrase) != std::string::npos)
        << haystack << " / " << lowerPhrase;
    found += lowercased;
  }
  EXPECT_GT(found, 500u);
}

}  // namespace
}  // namespace nimbrook::query
