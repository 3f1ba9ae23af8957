// SPDX-License-Identifier: MIT
#include "platform/Unicode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace nimbrook::platform {
namespace {

// Checks the platform Unicode helpers against small tables of UTF-8 byte strings: trimming by
// character set, blank checks, canonical equivalence and code-point order, locale-free case
// mapping, search folding, grapheme and scalar counts, UTF-8 validation with two lossy decoders,
// UTF-16 offset mapping and localized order. Each test calls the free functions directly and
// shares no state. The two constants spell the same accented letter composed and decomposed, so
// several tests can check that both spellings are treated alike.
const std::string kPrecomposed = "\xC3\xA9";  // é
const std::string kDecomposed = "e\xCC\x81";  // e + U+0301

// The sets nest: spacesAndTabs keeps the no-break space that whitespaces removes, and whitespaces
// keeps the line breaks, vertical tab and form feed that whitespacesAndNewlines removes.
// Ill-formed bytes, whole or cut, are never trimmed or replaced.
TEST(Unicode, TrimSetsRemoveExactlyTheirCharacters) {
  struct Case {
    std::string input;
    TrimSet set;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {" \t x \t ", TrimSet::whitespacesAndNewlines, "x"},
      {"\n\r\x0B\x0C x y \n", TrimSet::whitespacesAndNewlines, "x y"},
      {"\xC2\x85x\xC2\x85", TrimSet::whitespacesAndNewlines, "x"},                  // U+0085
      {"\xE2\x80\xA8x\xE2\x80\xA9", TrimSet::whitespacesAndNewlines, "x"},          // U+2028, U+2029
      {"\xC2\xA0\xE3\x80\x80x\xE2\x80\x83", TrimSet::whitespacesAndNewlines, "x"},  // NBSP, ideographic, em space
      {"\xE2\x80\x8Bx", TrimSet::whitespacesAndNewlines, "\xE2\x80\x8Bx"},          // ZWSP is not Zs
      {"\xC2\x85x\n", TrimSet::whitespaces, "\xC2\x85x\n"},                         // no line breaks here
      {"\xC2\xA0 x\t", TrimSet::whitespaces, "x"},
      {"\xC2\xA0 x\t", TrimSet::spacesAndTabs, "\xC2\xA0 x"},
      {"   ", TrimSet::whitespacesAndNewlines, ""},
      {"", TrimSet::whitespaces, ""},
      {" \xFF ", TrimSet::whitespacesAndNewlines, "\xFF"},  // an ill-formed byte stays
      // ASCII and wider spaces mixed at both ends, and a line break inside
      // the whitespaces set's text.
      {"\t\xC2\xA0 x \xE3\x80\x80\n", TrimSet::whitespacesAndNewlines, "x"},
      {" \x0Bx\x0B ", TrimSet::whitespaces, "\x0Bx\x0B"},
      {"x\xE2\x80 ", TrimSet::whitespacesAndNewlines, "x\xE2\x80"},  // a cut sequence before the space stays
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, trimmed(c.input, c.set)) << "input: " << c.input;
  }
}

// isWhitespaceOnly accepts only tabs and space separators, and is true for the empty string;
// isBlank also accepts line breaks.
TEST(Unicode, WhitespaceOnlyMeansTabAndSpaceSeparators) {
  EXPECT_TRUE(isWhitespaceOnly(""));
  EXPECT_TRUE(isWhitespaceOnly(" \t\xC2\xA0"));
  EXPECT_FALSE(isWhitespaceOnly(" \n"));
  EXPECT_FALSE(isWhitespaceOnly("\xE2\x80\xA8"));
  EXPECT_TRUE(isBlank(" \n\xE2\x80\xA8"));
  EXPECT_FALSE(isBlank(" a "));
}

// The spellings differ byte for byte yet are canonically equal, compare 0, convert into each other
// through NFC and NFD, and only the composed one is NFC. Case is not part of canonical
// equivalence.
TEST(Unicode, CanonicalEquivalenceAndOrder) {
  EXPECT_NE(kPrecomposed, kDecomposed);
  EXPECT_TRUE(canonicallyEqual(kPrecomposed, kDecomposed));
  EXPECT_EQ(0, compareCodePointOrder("caf" + kPrecomposed, "caf" + kDecomposed));
  EXPECT_EQ(toNFC(kDecomposed), kPrecomposed);
  EXPECT_EQ(toNFD(kPrecomposed), kDecomposed);
  EXPECT_FALSE(isNFC(kDecomposed));
  EXPECT_TRUE(isNFC(kPrecomposed));
  EXPECT_FALSE(canonicallyEqual("a", "A"));

  // Code-point order: uppercase before lowercase, é (U+00E9) after z, the
  // decomposed form sorting like the composed one (not like "e").
  std::vector<std::string> texts = {"z", "e" + std::string("\xCC\x81"), "B", "a", "\xF0\x9F\x98\x80", "\xEF\xBC\xA1"};
  // Capitals precede lowercase, and the multibyte entries follow in order of their lead bytes,
  // which in UTF-8 matches scalar order.
  std::sort(texts.begin(), texts.end(), CodePointLess{});
  const std::vector<std::string> expected = {"B", "a", "z", kDecomposed, "\xEF\xBC\xA1", "\xF0\x9F\x98\x80"};
  EXPECT_EQ(expected, texts);

  // The prefix is matched by whole characters, so "cafe" is no prefix of the composed "café" even
  // though it equals the first four bytes of the decomposed spelling.
  EXPECT_TRUE(canonicalHasPrefix("caf" + kDecomposed + "s", "caf" + kPrecomposed));
  EXPECT_FALSE(canonicalHasPrefix("caf" + kPrecomposed, "cafe"));
}

// Full mappings can change length: one letter may become two scalars, a final capital sigma
// lowercases to the final form, and no Turkish dotless rule applies.
TEST(Unicode, CaseMappingIgnoresTheLocale) {
  EXPECT_EQ("istanbul", lowercased("ISTANBUL"));
  EXPECT_EQ("i\xCC\x87", lowercased("\xC4\xB0"));                                 // İ -> i + combining dot
  EXPECT_EQ("\xCF\x83\xCE\xB1\xCF\x82", lowercased("\xCE\xA3\xCE\x91\xCE\xA3"));  // ΣΑΣ -> σας
  EXPECT_EQ("STRASSE", uppercased("stra\xC3\x9F"
                                  "e"));
  EXPECT_TRUE(caseInsensitiveEqual("Stra\xC3\x9F"
                                   "e",
                                   "STRASSE"));
  // Folding also matches canonical equivalents, so composed capital É equals decomposed é, while
  // accents and leading spaces still count.
  EXPECT_TRUE(caseInsensitiveEqual("CAF" + std::string("\xC3\x89"), "caf" + kDecomposed));
  EXPECT_FALSE(caseInsensitiveEqual("cafe", "caf" + kPrecomposed));  // diacritics count
  EXPECT_FALSE(caseInsensitiveEqual(" a", "a"));                     // nothing trimmed
  EXPECT_EQ(0, caseInsensitiveCompare("ABC", "abc"));
  EXPECT_LT(caseInsensitiveCompare("abc", "ABD"), 0);
}

TEST(Unicode, FoldingForSearch) {
  // The first flag drops case and the second drops diacritics, as the single-flag rows show.
  const FoldingOptions both{true, true};
  EXPECT_EQ("cafe", folded("Caf" + kPrecomposed, both));
  EXPECT_EQ("cafe", folded("CAF" + kDecomposed, both));
  EXPECT_EQ("caf" + kPrecomposed, folded("CAF" + kDecomposed, FoldingOptions{true, false}));
  EXPECT_EQ("Cafe", folded("Caf" + kPrecomposed, FoldingOptions{false, true}));
  // Text and needle are folded with the same options, so the accented word matches "CAFE" only
  // when diacritics are dropped; an empty needle is found in any text.
  EXPECT_TRUE(foldedContains("Le Caf" + kPrecomposed + " noir", "CAFE", both));
  EXPECT_FALSE(foldedContains("Le Caf" + kPrecomposed, "CAFE", FoldingOptions{true, false}));
  EXPECT_TRUE(foldedContains("anything", "", both));
}

// The boundary list holds both 0 and the end, so it has one entry more than there are clusters. CR
// LF is one cluster of two scalars, so CR, CR, LF, LF, CR splits as CR | CR LF | LF | CR: 4
// clusters, 5 scalars.
TEST(Unicode, GraphemeClusters) {
  struct Case {
    std::string text;
    std::size_t graphemes;
    std::size_t scalars;
  };
  const std::string family =
      "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // 👩‍👩‍👧
  const std::string flag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";                     // 🇩🇪
  const std::vector<Case> cases = {
      {"", 0, 0},
      {"abc", 3, 3},
      {"a\r\nb", 3, 4},
      {kDecomposed, 1, 2},
      {family, 1, 5},
      {flag + flag, 2, 4},
      {"x" + family + "y", 3, 7},
      {"\r\r\n\n\r", 4, 5},
      {"\xC3\xA9\r\n\r", 3, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.graphemes, graphemeCount(c.text)) << c.text;
    EXPECT_EQ(c.graphemes, graphemeBoundaries(c.text).size() - 1) << c.text;
    EXPECT_EQ(c.scalars, scalarCount(c.text)) << c.text;
  }
  const std::string mixed = "x" + family + kDecomposed;
  // The clusters are views into mixed, which must outlive them.
  const std::vector<std::string_view> clusters = graphemeClusters(mixed);
  ASSERT_EQ(3u, clusters.size());
  EXPECT_EQ(family, clusters[1]);
  EXPECT_EQ(kDecomposed, clusters[2]);

  // "#cafe" takes bytes 0 to 4 and the accent bytes 5 and 6, so offset 5 lies inside the last
  // cluster.
  const std::string tag = "#cafe\xCC\x81";   // "#cafe" + U+0301
  EXPECT_FALSE(isGraphemeBoundary(tag, 5));  // between e and its accent
  EXPECT_TRUE(isGraphemeBoundary(tag, 4));
  EXPECT_TRUE(isGraphemeBoundary(tag, tag.size()));
  EXPECT_EQ((std::vector<std::size_t>{0, 1, 2, 3, 4, 7}), graphemeBoundaries(tag));
}

// decodeUTF8Lossy writes one U+FFFD per offending byte, so the value above U+10FFFF becomes four
// replacements and the cut two-byte prefix two.
TEST(Unicode, UTF8ValidationAndLossyDecoding) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  const std::string replacement = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"plain", true, "plain"},
      {kPrecomposed, true, kPrecomposed},
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       false, "a" + replacement + "b"},
      {"\xC0\xAF", false, replacement + replacement},                                      // overlong "/"
      {"\xED\xA0\x80", false, replacement + replacement + replacement},                    // surrogate
      {"\xE2\x82", false, replacement + replacement},                                      // truncated
      {"\xF4\x90\x80\x80", false, replacement + replacement + replacement + replacement},  // > U+10FFFF
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.valid, isValidUTF8(c.bytes));
    EXPECT_EQ(c.lossy, decodeUTF8Lossy(c.bytes));
  }
  // Functions accept ill-formed input without crashing.
  EXPECT_EQ(toNFC("a\xFF"), "a" + replacement);
  EXPECT_EQ(1u, graphemeCount("\xFF"));
}

// Here a truncated but otherwise valid prefix becomes a single U+FFFD, while bytes that can never
// begin or continue a sequence still give one each.
TEST(Unicode, LossyDecodingBySequenceGivesOneReplacementPerIllFormedSequence) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const struct {
    std::string bytes;
    std::string decoded;
  } cases[] = {
      {"plain \xC3\xA9 \xF0\x9F\x98\x80", "plain \xC3\xA9 \xF0\x9F\x98\x80"},
      // An emoji cut after one, two or three of its four bytes.
      {"a\xF0", "a" + r},
      {"a\xF0\x9F", "a" + r},
      {"a\xF0\x9F\x98", "a" + r},
      {"a\xE2\x82"
       "b",
       "a" + r + "b"},
      // Bytes that can start no sequence, overlongs and surrogates: one each.
      {"\xFF\xFE", r + r},
      {"\xC0\xAF", r + r},
      {"\xE0\x80\x80", r + r + r},
      {"\xED\xA0\x80", r + r + r},
      {"\xF4\x90\x80\x80", r + r + r + r},
      {"\x80z", r + "z"},
      {std::string("nul\0inside", 11), std::string("nul\0inside", 11)},
  };
  // The output must always be valid UTF-8; the explicit-length row keeps its NUL bytes, which the
  // char-pointer constructor would stop at.
  for (const auto& c : cases) {
    EXPECT_EQ(c.decoded, decodeUTF8LossyBySequence(c.bytes)) << c.bytes;
    EXPECT_TRUE(isValidUTF8(decodeUTF8LossyBySequence(c.bytes)));
  }
}

// Unit 2 maps to byte 3, unit 3 lies inside the emoji's surrogate pair and maps to nothing, unit 5
// is the end at byte 8, and unit 6 is past it.
TEST(Unicode, UTF16OffsetsMapToUTF8Offsets) {
  const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80z";  // a é 😀 z: bytes 1,2,4,1; UTF-16 1,1,2,1
  EXPECT_EQ(5u, utf16Length(text));
  struct Case {
    std::size_t utf16;
    std::optional<std::size_t> byte;
  };
  const std::vector<Case> cases = {{0, 0}, {1, 1}, {2, 3}, {3, std::nullopt}, {4, 7}, {5, 8}, {6, std::nullopt}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.byte, byteOffsetOfUTF16(text, c.utf16)) << c.utf16;
  }
  EXPECT_EQ(0u, utf16OffsetOfByte(text, 0));
  EXPECT_EQ(2u, utf16OffsetOfByte(text, 3));
  EXPECT_EQ(4u, utf16OffsetOfByte(text, 7));
  // A byte offset past the end is clamped to the UTF-16 length.
  EXPECT_EQ(5u, utf16OffsetOfByte(text, 100));
  EXPECT_EQ(text, fromUTF16(toUTF16(text)));
  EXPECT_EQ(5u, toUTF16(text).size());
  EXPECT_EQ(text, fromScalars(toScalars(text)));
}

TEST(Unicode, LocalizedOrderIsTotal) {
  // Case-insensitive: "b" sorts before "C", unlike code-point order.
  EXPECT_LT(localizedCaseInsensitiveCompare("b", "C"), 0);
  EXPECT_LT(localizedCaseInsensitiveCompare("apple", "Banana"), 0);
  // Equal under the collator: the code-point tie-break decides, so only
  // canonically equal texts compare 0.
  EXPECT_NE(0, localizedCaseInsensitiveCompare("a", "A"));
  // Swapping the arguments flips the sign, so the order stays consistent when sorting.
  EXPECT_EQ(localizedCaseInsensitiveCompare("a", "A"), -localizedCaseInsensitiveCompare("A", "a"));
  EXPECT_EQ(0, localizedCaseInsensitiveCompare(kPrecomposed, kDecomposed));
  EXPECT_LT(localizedCompare("a", "b"), 0);
  // Sort keys order the same way as the case-insensitive comparison.
  EXPECT_EQ(localizedCaseInsensitiveSortKey("ABC"), localizedCaseInsensitiveSortKey("abc"));
  EXPECT_LT(localizedCaseInsensitiveSortKey("b"), localizedCaseInsensitiveSortKey("C"));
}

}  // namespace
}  // namespace nimbrook::platform
