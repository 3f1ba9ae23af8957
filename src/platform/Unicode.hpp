// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Text is UTF-8 in `std::string` everywhere. Every function here accepts
// invalid UTF-8 without crashing: an ill-formed byte is read as U+FFFD (one
// replacement per ill-formed byte), unless the function says otherwise.
namespace nimbrook::platform {

// ---------------------------------------------------------------------------
// Scalars and encoding

/// One decoded scalar and the number of bytes it took.
struct DecodedScalar {
  char32_t scalar = 0;
  std::size_t length = 0;
};

/// Decodes the scalar at byte `offset` (< text.size()) of `text`; an ill-formed
/// byte gives U+FFFD with length 1.
DecodedScalar decodeScalar(std::string_view text, std::size_t offset);

/// Whether `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing
/// above U+10FFFF, no truncated sequence).
bool isValidUTF8(std::string_view bytes);

/// `bytes` as UTF-8 with every ill-formed byte replaced by U+FFFD. Valid input
/// is returned unchanged.
std::string decodeUTF8Lossy(std::string_view bytes);

/// `bytes` as UTF-8 with every maximal ill-formed subsequence replaced by one
/// U+FFFD (the W3C/Unicode "maximal subpart" practice): a multi-byte
/// character cut short at the end gives a single replacement. Valid input is
/// returned unchanged.
std::string decodeUTF8LossyBySequence(std::string_view bytes);

/// The Unicode scalar values of `text`, in order.
std::u32string toScalars(std::string_view text);

/// `scalars` encoded as UTF-8 (surrogates and values above U+10FFFF become U+FFFD).
std::string fromScalars(std::u32string_view scalars);

/// Appends one scalar to `out` as UTF-8.
void appendUTF8(std::string& out, char32_t scalar);

/// Number of Unicode scalar values in `text`.
std::size_t scalarCount(std::string_view text);

/// `text` as UTF-16, and back.
std::u16string toUTF16(std::string_view text);
std::string fromUTF16(std::u16string_view text);

/// Length of `text` in UTF-16 code units (what a platform string's `length` gives).
std::size_t utf16Length(std::string_view text);

/// The UTF-16 offset of the UTF-8 byte offset `byteOffset` of `text`. An offset
/// inside a multi-byte sequence counts as the start of that sequence; an offset
/// past the end gives the UTF-16 length.
std::size_t utf16OffsetOfByte(std::string_view text, std::size_t byteOffset);

/// The UTF-8 byte offset of UTF-16 offset `utf16Offset` of `text`, or nothing
/// when the offset falls between the two halves of a surrogate pair or beyond
/// the end (the UTF-16 length itself maps to `text.size()`).
std::optional<std::size_t> byteOffsetOfUTF16(std::string_view text, std::size_t utf16Offset);

/// The class of a scalar's Unicode general category.
enum class ScalarCategoryClass : unsigned char {
  /// Lu, Ll, Lt, Lm, Lo.
  letter,
  /// Nd, Nl, No.
  number,
  /// Mn, Mc, Me.
  mark,
  /// Every other category (punctuation, symbols, separators, controls,
  /// format characters, private use, unassigned).
  other,
};

/// The category class of `scalar` (the platform's Unicode tables).
ScalarCategoryClass scalarCategoryClass(char32_t scalar);

// ---------------------------------------------------------------------------
// Normalisation, equality and order

/// Whether every byte of `text` is ASCII (below 0x80).
bool isASCII(std::string_view text);

/// Canonical composition (NFC) of `text`.
std::string toNFC(std::string_view text);

/// Canonical decomposition (NFD) of `text`.
std::string toNFD(std::string_view text);

/// Whether `text` is already in NFC (a quick check; ASCII is always NFC).
bool isNFC(std::string_view text);

/// Text equality of the system: Unicode canonical equivalence (equal NFC forms).
/// "é" precomposed equals "e" + U+0301.
bool canonicallyEqual(std::string_view a, std::string_view b);

/// Ascending text order of the system: the Unicode scalar values of the NFC
/// forms, compared one by one (for UTF-8 this is byte order of the NFC forms).
/// Returns <0, 0 or >0. Canonically equal texts compare 0.
int compareCodePointOrder(std::string_view a, std::string_view b);

/// `compareCodePointOrder(a, b) < 0`, for sorts and ordered containers.
struct CodePointLess {
  bool operator()(std::string_view a, std::string_view b) const { return compareCodePointOrder(a, b) < 0; }
};

/// Whether the NFC form of `text` begins with the NFC form of `prefix`, scalar
/// by scalar (a prefix that ends inside a composed character does not match).
bool canonicalHasPrefix(std::string_view text, std::string_view prefix);

// ---------------------------------------------------------------------------
// Joining

/// `items` joined by `separator` (no separator before the first or after the
/// last; no items give the empty text).
std::string joined(const std::vector<std::string>& items, std::string_view separator);

// ---------------------------------------------------------------------------
// White space and trimming

/// Which characters a trim removes.
enum class TrimSet {
  /// The tab and the Unicode space separators (general category Zs).
  whitespaces,
  /// `whitespaces` plus U+000A to U+000D, U+0085, U+2028 and U+2029.
  whitespacesAndNewlines,
  /// U+0020 and U+0009 only.
  spacesAndTabs,
};

/// Whether `scalar` is a letter (general category L*) or a number (N*).
bool isLetter(char32_t scalar);
bool isNumber(char32_t scalar);

/// Whether `scalar` belongs to `set`.
bool isInTrimSet(char32_t scalar, TrimSet set);

/// `text` without its leading and trailing characters of `set`. The default set
/// is the system's "trimmed": white space and line breaks.
std::string trimmed(std::string_view text, TrimSet set = TrimSet::whitespacesAndNewlines);

/// `trimmed` as a view into `text` (no copy).
std::string_view trimmedView(std::string_view text, TrimSet set = TrimSet::whitespacesAndNewlines);

/// Whether `text` consists only of white space (the tab and the Unicode space
/// separators; no line breaks). The empty text counts as white space.
bool isWhitespaceOnly(std::string_view text);

/// Whether `text` is empty after trimming white space and line breaks.
bool isBlank(std::string_view text);

// ---------------------------------------------------------------------------
// Case and diacritics

/// Full default Unicode lowercase mapping, locale-independent (no Turkish or
/// Lithuanian rules): "İ" gives "i̇", "ΣΑΣ" gives "σας".
std::string lowercased(std::string_view text);

/// Full default Unicode uppercase mapping, locale-independent ("ß" gives "SS").
std::string uppercased(std::string_view text);

/// Full default case folding of the NFC form of `text`, result in NFC.
std::string caseFolded(std::string_view text);

/// Case-insensitive equality without a locale: full case folding and canonical
/// equivalence; diacritics count; nothing is trimmed ("Straße" equals "STRASSE").
bool caseInsensitiveEqual(std::string_view a, std::string_view b);

/// Case-insensitive three-way comparison: `compareCodePointOrder` of the case folds.
int caseInsensitiveCompare(std::string_view a, std::string_view b);

/// What `folded` ignores.
struct FoldingOptions {
  bool caseInsensitive = true;
  bool diacriticInsensitive = false;
};

/// A search key of `text`: NFD, then the nonspacing marks removed when
/// `diacriticInsensitive` ("é" gives "e"), then full case folding and lowercasing
/// when `caseInsensitive`, then NFC. Two texts are equal under `options` when
/// their folds are equal; one contains the other under `options` when the fold
/// of one contains the fold of the other.
std::string folded(std::string_view text, FoldingOptions options);

/// `folded(text, {true, true})` (case and diacritics ignored) written to
/// `out` when that fold keeps every byte in its place: `text` is well-formed
/// UTF-8 and each of its characters is ASCII (lower-cased) or one the fold
/// leaves alone wherever it stands (no decomposition, not a mark, no case
/// change, never joined with a neighbour: dashes, curly quotes, most
/// symbols). The fold of any stretch of such a text is then the same stretch
/// of `out`. Returns false for any other text, `out` then unspecified.
bool foldedBytewise(std::string_view text, std::string& out);

/// `folded(text, {true, true})` written to `out` (whose storage is reused),
/// without the full fold's trips through ICU for the stretches of `text`
/// that fold byte for byte: only the stretches around characters that the
/// fold changes or joins take the full fold.
void foldedIgnoringCaseAndDiacritics(std::string_view text, std::string& out);

/// Whether `haystack` contains `needle` under `options` (an empty needle is
/// contained in everything).
bool foldedContains(std::string_view haystack, std::string_view needle, FoldingOptions options);

// ---------------------------------------------------------------------------
// Grapheme clusters (user-perceived characters)

/// Number of extended grapheme clusters of `text` ("👩‍👩‍👧" is one, "e" + U+0301 is one).
std::size_t graphemeCount(std::string_view text);

/// UTF-8 byte offsets of every grapheme cluster boundary of `text`, both ends
/// included (the empty text gives {0}).
std::vector<std::size_t> graphemeBoundaries(std::string_view text);

/// The grapheme clusters of `text`, as views into it.
std::vector<std::string_view> graphemeClusters(std::string_view text);

/// Whether `byteOffset` (0..text.size()) is a grapheme cluster boundary of `text`.
bool isGraphemeBoundary(std::string_view text, std::size_t byteOffset);

// ---------------------------------------------------------------------------
// Localized order

/// Three-way comparison in the current locale's collation (ICU default locale),
/// ignoring case (secondary strength), with ties broken by `compareCodePointOrder`
/// so the order is total and deterministic. The collator is made once per thread.
int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);

/// Three-way comparison in the current locale's collation, case significant
/// (tertiary strength), ties broken by `compareCodePointOrder`.
int localizedCompare(std::string_view a, std::string_view b);

/// A text that names the order of `localizedCaseInsensitiveCompare` in this
/// process (the collation's locale and version): where two processes give
/// the same text, they order every two texts alike, so a list one sorted the
/// other need not check.
std::string localizedCaseInsensitiveOrderName();

/// A byte string whose byte order is the case-insensitive localized order of
/// `localizedCaseInsensitiveCompare` before the tie-break: precompute it once
/// per item when sorting many texts, then break equal keys with
/// `compareCodePointOrder`.
std::string localizedCaseInsensitiveSortKey(std::string_view text);

}  // namespace nimbrook::platform
