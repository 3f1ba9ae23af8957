// SPDX-License-Identifier: MIT
#include "platform/Unicode.hpp"

#include "platform/UnicodeProperties.hpp"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace nimbrook::platform {

namespace {

// Marks an ill-formed byte. The code here tells a replaced byte from a real U+FFFD by its length:
// `decodeScalar` returns length 1 for a replaced byte and 3 for an encoded U+FFFD.
constexpr char32_t kReplacement = 0xFFFD;

/// The length of the run of ASCII bytes that starts `text`, read eight bytes
/// at a time: searched and folded texts are whole files, mostly ASCII.
std::size_t asciiPrefixLength(std::string_view text) {
  // A byte's top bit is set only outside ASCII. Each step ORs two 8-byte words read with memcpy,
  // which needs no alignment. A block with any non-ASCII byte, and a tail under 16 bytes, are
  // finished byte by byte. Example: 20 bytes with byte 17 non-ASCII pass one block, leave the word
  // loop at 16 and return 17.
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  std::size_t offset = 0;
  for (; offset + 16 <= text.size(); offset += 16) {
    uint64_t first = 0;
    uint64_t second = 0;
    std::memcpy(&first, text.data() + offset, sizeof first);
    std::memcpy(&second, text.data() + offset + 8, sizeof second);
    if (((first | second) & kHighBits) != 0) {
      break;
    }
  }
  while (offset < text.size() && static_cast<unsigned char>(text[offset]) < 0x80) {
    ++offset;
  }
  return offset;
}

/// `text` itself when it is valid UTF-8, else its lossy repair in `storage`.
std::string_view wellFormed(std::string_view text, std::string& storage) {
  // The result may view `storage`, so the caller must keep `storage` alive for as long as it uses
  // the view.
  if (isValidUTF8(text)) {
    return text;
  }
  storage = decodeUTF8Lossy(text);
  return storage;
}

icu::StringPiece piece(std::string_view text) {
  return icu::StringPiece(text.data(), static_cast<int32_t>(text.size()));
}

// Returns ICU's shared instance, which is neither owned nor deleted here. Missing ICU data throws
// instead of producing a local failure.
const icu::Normalizer2& nfc() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* instance = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || instance == nullptr) {
    throw std::runtime_error(std::string("ICU NFC data unavailable: ") + u_errorName(status));
  }
  return *instance;
}

const icu::Normalizer2& nfd() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* instance = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status) || instance == nullptr) {
    throw std::runtime_error(std::string("ICU NFD data unavailable: ") + u_errorName(status));
  }
  return *instance;
}

// ASCII is returned as it is, since it is already in both NFC and NFD. Other text is repaired
// first, so ill-formed bytes come out as U+FFFD.
std::string normalize(const icu::Normalizer2& normalizer, std::string_view text) {
  if (isASCII(text)) {
    return std::string(text);
  }
  std::string storage;
  const std::string_view input = wellFormed(text, storage);
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(input.size()));
  UErrorCode status = U_ZERO_ERROR;
  normalizer.normalizeUTF8(0, piece(input), sink, nullptr, status);
  if (U_FAILURE(status)) {
    throw std::runtime_error(std::string("ICU normalisation failed: ") + u_errorName(status));
  }
  return out;
}

enum class CaseOperation { lower, upper, fold };

// Repairs ill-formed input first, then applies one ICU mapping without an edits list; any ICU
// failure throws.
std::string mapCase(std::string_view text, CaseOperation operation) {
  std::string storage;
  const std::string_view input = wellFormed(text, storage);
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(input.size()));
  UErrorCode status = U_ZERO_ERROR;
  // The root locale ("") gives the default mappings, without Turkish or
  // Lithuanian special cases, whatever the user's locale.
  switch (operation) {
  case CaseOperation::lower:
    icu::CaseMap::utf8ToLower("", 0, piece(input), sink, nullptr, status);
    break;
  case CaseOperation::upper:
    icu::CaseMap::utf8ToUpper("", 0, piece(input), sink, nullptr, status);
    break;
  case CaseOperation::fold:
    icu::CaseMap::utf8Fold(U_FOLD_CASE_DEFAULT, piece(input), sink, nullptr, status);
    break;
  }
  if (U_FAILURE(status)) {
    throw std::runtime_error(std::string("ICU case mapping failed: ") + u_errorName(status));
  }
  return out;
}

// Reduces `compare` to -1, 0 or 1, so every order in this file returns the same three values.
int compareBytes(std::string_view a, std::string_view b) {
  const int result = a.compare(b);
  return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

struct UTextDeleter {
  void operator()(UText* text) const { utext_close(text); }
};

/// The thread's character break iterator, set on `text` (valid UTF-8 or not:
/// UText reads ill-formed bytes as U+FFFD and reports byte offsets).
icu::BreakIterator& characterIterator(std::string_view text, std::unique_ptr<UText, UTextDeleter>& holder) {
  // The iterator is created once per thread on first use, since one iterator cannot be used from
  // two threads, and each call retargets it. The UText in `holder` reads `text` in place, so the
  // holder and the text must outlive every use of the returned iterator, and the next call on the
  // same thread replaces its text.
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> created(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !created) {
      throw std::runtime_error(std::string("ICU character break iterator unavailable: ") + u_errorName(status));
    }
    return created;
  }();
  UErrorCode status = U_ZERO_ERROR;
  holder.reset(utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
  if (U_FAILURE(status)) {
    throw std::runtime_error(std::string("ICU text setup failed: ") + u_errorName(status));
  }
  iterator->setText(holder.get(), status);
  if (U_FAILURE(status)) {
    throw std::runtime_error(std::string("ICU break iterator setup failed: ") + u_errorName(status));
  }
  return *iterator;
}

// Keeps one collator per strength per thread, built on that thread's first call from the default
// locale at that moment; a locale without a collator falls back to the root. SECONDARY ignores
// case differences but not accents; TERTIARY also orders by case.
icu::Collator& localizedCollator(icu::Collator::ECollationStrength strength) {
  auto make = [](icu::Collator::ECollationStrength wanted) {
    UErrorCode status = U_ZERO_ERROR;
    // The C/POSIX locale maps to en_US_POSIX, whose collation is ASCII order
    // with case significant; it would make the case-insensitive order
    // case-sensitive, so the root collation stands in for it.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::strcmp(locale.getName(), "en_US_POSIX") == 0) {
      locale = icu::Locale::getRoot();
    }
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !collator) {
      status = U_ZERO_ERROR;
      collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    }
    if (U_FAILURE(status) || !collator) {
      throw std::runtime_error(std::string("ICU collator unavailable: ") + u_errorName(status));
    }
    collator->setStrength(wanted);
    // Canonically equivalent texts must collate equal.
    collator->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
    return collator;
  };
  if (strength == icu::Collator::SECONDARY) {
    thread_local std::unique_ptr<icu::Collator> secondary = make(icu::Collator::SECONDARY);
    return *secondary;
  }
  thread_local std::unique_ptr<icu::Collator> tertiary = make(icu::Collator::TERTIARY);
  return *tertiary;
}

// Ill-formed texts are compared in repaired form. When the collator calls two texts equal, or
// fails, code point order of their NFC forms decides: at SECONDARY "a" and "A" collate equal, and
// the tie-break gives 1, since 'a' follows 'A'.
int localizedThreeWay(std::string_view a, std::string_view b, icu::Collator::ECollationStrength strength) {
  std::string storageA;
  std::string storageB;
  const std::string_view left = wellFormed(a, storageA);
  const std::string_view right = wellFormed(b, storageB);
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult result = localizedCollator(strength).compareUTF8(piece(left), piece(right), status);
  if (U_SUCCESS(status) && result != UCOL_EQUAL) {
    return result == UCOL_LESS ? -1 : 1;
  }
  return compareCodePointOrder(a, b);
}

}  // namespace

bool isASCII(std::string_view text) {
  // True for an empty text.
  return asciiPrefixLength(text) == text.size();
}

// ---------------------------------------------------------------------------
// Scalars and encoding

DecodedScalar decodeScalar(std::string_view text, std::size_t offset) {
  // Requires `offset` < `text.size()`. Lead bytes C0, C1 and F5 to FF never start a valid sequence
  // and give U+FFFD of length 1. So do a truncated sequence and a bad continuation byte, and the
  // caller then moves on by one byte.
  const auto byteAt = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
  const unsigned char lead = byteAt(offset);
  if (lead < 0x80) {
    return {lead, 1};
  }
  std::size_t length = 0;
  char32_t scalar = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    scalar = lead & 0x1F;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    scalar = lead & 0x0F;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    scalar = lead & 0x07;
    minimum = 0x10000;
  } else {
    return {kReplacement, 1};
  }
  if (offset + length > text.size()) {
    return {kReplacement, 1};
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byteAt(offset + i);
    if ((next & 0xC0) != 0x80) {
      return {kReplacement, 1};
    }
    scalar = (scalar << 6) | (next & 0x3F);
  }
  // This rejects overlong forms, surrogates and values past U+10FFFF. Example: C3 A9 gives (0x03
  // << 6) | 0x29 = U+00E9 of length 2, while E0 80 80 decodes to 0, which is under 0x800, and is
  // rejected.
  if (scalar < minimum || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
    return {kReplacement, 1};
  }
  return {scalar, length};
}

// Only a replaced byte (length 1) makes the text ill-formed; an encoded U+FFFD has length 3 and
// passes. ASCII runs are skipped in blocks.
bool isValidUTF8(std::string_view bytes) {
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    if (static_cast<unsigned char>(bytes[offset]) < 0x80) {
      offset += asciiPrefixLength(bytes.substr(offset));
      continue;
    }
    const DecodedScalar decoded = decodeScalar(bytes, offset);
    if (decoded.scalar == kReplacement && decoded.length == 1) {
      return false;
    }
    offset += decoded.length;
  }
  return true;
}

void appendUTF8(std::string& out, char32_t scalar) {
  // Surrogates and values past U+10FFFF are written as U+FFFD, so the output is always
  // well-formed. Example: U+00E9 becomes 0xC0 | 0x03 then 0x80 | 0x29, that is C3 A9.
  if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
    scalar = kReplacement;
  }
  if (scalar < 0x80) {
    out.push_back(static_cast<char>(scalar));
  } else if (scalar < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else if (scalar < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  }
}

// Unlike `decodeUTF8Lossy`, writes one U+FFFD for the whole well-formed start of a broken
// sequence. For E2 82 41 this gives U+FFFD then "A", where `decodeUTF8Lossy` gives two U+FFFD and
// then "A".
std::string decodeUTF8LossyBySequence(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[offset]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++offset;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      // The second-byte bounds rule out overlong forms after E0 and F0, surrogates after ED, and
      // values past U+10FFFF after F4. Later bytes need only be continuation bytes.
      low = lead == 0xE0 ? 0xA0 : 0x80;
      high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      low = lead == 0xF0 ? 0x90 : 0x80;
      high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    // The well-formed prefix of the sequence that starts here.
    std::size_t valid = 1;
    while (length != 0 && valid < length && offset + valid < bytes.size()) {
      const auto next = static_cast<unsigned char>(bytes[offset + valid]);
      const unsigned char min = valid == 1 ? low : 0x80;
      const unsigned char max = valid == 1 ? high : 0xBF;
      if (next < min || next > max) {
        break;
      }
      ++valid;
    }
    if (length != 0 && valid == length) {
      out.append(bytes.substr(offset, length));
    } else {
      appendUTF8(out, kReplacement);
    }
    // An invalid lead byte leaves `valid` at 1, so each such byte gets its own U+FFFD and the scan
    // always advances.
    offset += valid;
  }
  return out;
}

// Copies each well-formed sequence and writes U+FFFD for each byte `decodeScalar` rejects, so
// valid input comes out unchanged, byte for byte.
std::string decodeUTF8Lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const DecodedScalar decoded = decodeScalar(bytes, offset);
    if (decoded.scalar == kReplacement && decoded.length == 1) {
      appendUTF8(out, kReplacement);
    } else {
      out.append(bytes.substr(offset, decoded.length));
    }
    offset += decoded.length;
  }
  return out;
}

// Each rejected byte becomes one U+FFFD. The reservation is an upper bound of one scalar per byte.
std::u32string toScalars(std::string_view text) {
  std::u32string scalars;
  scalars.reserve(text.size());
  for (std::size_t offset = 0; offset < text.size();) {
    const DecodedScalar decoded = decodeScalar(text, offset);
    scalars.push_back(decoded.scalar);
    offset += decoded.length;
  }
  return scalars;
}

std::string fromScalars(std::u32string_view scalars) {
  std::string out;
  out.reserve(scalars.size());
  for (const char32_t scalar : scalars) {
    appendUTF8(out, scalar);
  }
  return out;
}

std::size_t scalarCount(std::string_view text) {
  std::size_t count = 0;
  // Counts what `toScalars` would produce; a rejected byte counts as one scalar.
  for (std::size_t offset = 0; offset < text.size(); ++count) {
    offset += decodeScalar(text, offset).length;
  }
  return count;
}

std::u16string toUTF16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t offset = 0; offset < text.size();) {
    const DecodedScalar decoded = decodeScalar(text, offset);
    // Worked example: U+1F600 minus 0x10000 is 0xF600. Its top ten bits, 0x3D, give D83D, and its
    // low ten bits, 0x200, give DE00.
    if (decoded.scalar >= 0x10000) {
      const char32_t value = decoded.scalar - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(decoded.scalar));
    }
    offset += decoded.length;
  }
  return out;
}

std::string fromUTF16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    // A high surrogate followed by a low one is recombined, so D83D DE00 gives back U+1F600. Any
    // other surrogate reaches `appendUTF8` alone.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      appendUTF8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else {
      appendUTF8(out, unit);  // a lone surrogate becomes U+FFFD
    }
  }
  return out;
}

std::size_t utf16Length(std::string_view text) {
  return utf16OffsetOfByte(text, text.size());
}

// Counts the units of every scalar that starts before `byteOffset`, so an offset inside a scalar
// rounds up past it: byte 1 of "é" gives 1. An offset beyond the text gives the full length.
std::size_t utf16OffsetOfByte(std::string_view text, std::size_t byteOffset) {
  std::size_t units = 0;
  for (std::size_t offset = 0; offset < text.size() && offset < byteOffset;) {
    const DecodedScalar decoded = decodeScalar(text, offset);
    units += decoded.scalar >= 0x10000 ? 2 : 1;
    offset += decoded.length;
  }
  return units;
}

// Inverts `utf16OffsetOfByte` where possible. It gives nothing for an offset past the text's
// UTF-16 length or one between the halves of a pair: for U+1F600 alone, 2 gives byte 4 and 1 gives
// nothing.
std::optional<std::size_t> byteOffsetOfUTF16(std::string_view text, std::size_t utf16Offset) {
  std::size_t units = 0;
  std::size_t offset = 0;
  while (units < utf16Offset) {
    if (offset >= text.size()) {
      return std::nullopt;
    }
    const DecodedScalar decoded = decodeScalar(text, offset);
    units += decoded.scalar >= 0x10000 ? 2 : 1;
    offset += decoded.length;
  }
  if (units != utf16Offset) {
    return std::nullopt;  // between the halves of a surrogate pair
  }
  return offset;
}

// ---------------------------------------------------------------------------
// Normalisation, equality and order

std::string toNFC(std::string_view text) {
  return normalize(nfc(), text);
}

std::string toNFD(std::string_view text) {
  return normalize(nfd(), text);
}

bool isNFC(std::string_view text) {
  // Ill-formed text is never NFC here, so callers that normalise only when this is false also
  // repair such text.
  if (isASCII(text)) {
    return true;
  }
  if (!isValidUTF8(text)) {
    return false;
  }
  UErrorCode status = U_ZERO_ERROR;
  const UBool normalized = nfc().isNormalizedUTF8(piece(text), status);
  return U_SUCCESS(status) && normalized;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
  // Identical well-formed texts are equal at once, and two different ASCII texts never are, since
  // NFC leaves ASCII unchanged. Everything else, identical ill-formed texts included, compares NFC
  // forms in which ill-formed bytes are U+FFFD.
  if (a == b && isValidUTF8(a)) {
    return true;
  }
  if (isASCII(a) && isASCII(b)) {
    return false;
  }
  return toNFC(a) == toNFC(b);
}

int compareCodePointOrder(std::string_view a, std::string_view b) {
  // Both sides are brought to NFC, repaired if ill-formed, before the byte comparison, so texts
  // give 0 only when their NFC forms are the same bytes.
  if (isASCII(a) && isASCII(b)) {
    return compareBytes(a, b);
  }
  // Byte order of well-formed UTF-8 is scalar order.
  const bool leftReady = isNFC(a);
  const bool rightReady = isNFC(b);
  if (leftReady && rightReady) {
    return compareBytes(a, b);
  }
  const std::string left = leftReady ? std::string(a) : toNFC(a);
  const std::string right = rightReady ? std::string(b) : toNFC(b);
  return compareBytes(left, right);
}

bool canonicalHasPrefix(std::string_view text, std::string_view prefix) {
  // Compares NFC forms, so composition can join the prefix's last character to what follows it.
  // Example: "e" followed by U+0301 composes to "é", which does not start with "e", so the answer
  // is false.
  if (isASCII(text) && isASCII(prefix)) {
    return text.substr(0, prefix.size()) == prefix;
  }
  const std::string whole = toNFC(text);
  const std::string start = toNFC(prefix);
  return whole.compare(0, start.size(), start) == 0;
}

// ---------------------------------------------------------------------------
// White space and trimming

bool isLetter(char32_t scalar) {
  // True for ICU's letter categories (general category L).
  return u_isalpha(static_cast<UChar32>(scalar)) != 0;
}

bool isNumber(char32_t scalar) {
  // Decimal digits, letter numbers and other numbers count; no other category does.
  const int8_t category = u_charType(static_cast<UChar32>(scalar));
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

bool hasNumericType(char32_t scalar) {
  // Asks ICU's Numeric_Type property instead of the general category, so its answer can differ
  // from `isNumber`.
  return u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isInTrimSet(char32_t scalar, TrimSet set) {
  // `spacesAndTabs` holds only U+0020 and tab. The other two sets share tab and the listed space
  // characters. A scalar outside that list is never in `whitespaces`, and is in
  // `whitespacesAndNewlines` only when it is LF through CR, U+0085, U+2028 or U+2029.
  if (set == TrimSet::spacesAndTabs) {
    return scalar == U' ' || scalar == U'\t';
  }
  const bool whitespace = scalar == U'\t' || scalar == 0x20 || scalar == 0xA0 || scalar == 0x1680 ||
                          (scalar >= 0x2000 && scalar <= 0x200A) || scalar == 0x202F || scalar == 0x205F ||
                          scalar == 0x3000;
  if (whitespace || set == TrimSet::whitespaces) {
    return whitespace;
  }
  return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

namespace {

/// `isInTrimSet` for a scalar below U+0080: the sets differ there only in the
/// line breaks.
bool isASCIIInTrimSet(unsigned char byte, TrimSet set) {
  // Example: LF is in `whitespacesAndNewlines` but not in `whitespaces`.
  return byte == ' ' || byte == '\t' || (set == TrimSet::whitespacesAndNewlines && byte >= 0x0A && byte <= 0x0D);
}

}  // namespace

// Returns a view into `text`, which must outlive it. A rejected byte is never trimmed at either
// end, so ill-formed text keeps its bad bytes.
std::string_view trimmedView(std::string_view text, TrimSet set) {
  // An ASCII byte is a whole scalar, so most characters are decided without
  // decoding.
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto byte = static_cast<unsigned char>(text[begin]);
    if (byte < 0x80) {
      if (!isASCIIInTrimSet(byte, set)) {
        break;
      }
      ++begin;
      continue;
    }
    const DecodedScalar decoded = decodeScalar(text, begin);
    if (!isInTrimSet(decoded.scalar, set) || (decoded.scalar == kReplacement && decoded.length == 1)) {
      break;
    }
    begin += decoded.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const auto last = static_cast<unsigned char>(text[end - 1]);
    if (last < 0x80) {
      if (!isASCIIInTrimSet(last, set)) {
        break;
      }
      --end;
      continue;
    }
    // Step back to the start of the last scalar (at most 3 continuation bytes).
    std::size_t start = end - 1;
    // The walk back stays above `begin`, so the two ends never cross.
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    // Decoding from the found start must end exactly at `end`; a stray continuation byte or a
    // truncated sequence stops the trimming. Example: a text ending E3 80 80 steps back to E3 and
    // decodes U+3000 of length 3, which is a listed space and is trimmed.
    const DecodedScalar decoded = decodeScalar(text, start);
    if (start + decoded.length != end || !isInTrimSet(decoded.scalar, set) ||
        (decoded.scalar == kReplacement && decoded.length == 1)) {
      break;
    }
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string trimmed(std::string_view text, TrimSet set) {
  return std::string(trimmedView(text, set));
}

bool isWhitespaceOnly(std::string_view text) {
  // True for empty text as well; line breaks count against it.
  return trimmedView(text, TrimSet::whitespaces).empty();
}

bool isBlank(std::string_view text) {
  return trimmedView(text, TrimSet::whitespacesAndNewlines).empty();
}

// ---------------------------------------------------------------------------
// Case and diacritics

std::string lowercased(std::string_view text) {
  // ASCII maps A to Z only, with no locale involved.
  if (isASCII(text)) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
  }
  return mapCase(text, CaseOperation::lower);
}

std::string uppercased(std::string_view text) {
  if (isASCII(text)) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; });
    return out;
  }
  return mapCase(text, CaseOperation::upper);
}

std::string caseFolded(std::string_view text) {
  if (isASCII(text)) {
    return lowercased(text);
  }
  // NFC before folding makes composed and decomposed input fold alike. NFC after folding is needed
  // because folding can leave text out of NFC, so equal folds end up as equal bytes.
  return toNFC(mapCase(toNFC(text), CaseOperation::fold));
}

bool caseInsensitiveEqual(std::string_view a, std::string_view b) {
  return caseFolded(a) == caseFolded(b);
}

int caseInsensitiveCompare(std::string_view a, std::string_view b) {
  // Orders by the bytes of the two folds, not by any locale.
  return compareBytes(caseFolded(a), caseFolded(b));
}

ScalarCategoryClass scalarCategoryClass(char32_t scalar) {
  // Checked in the order letter, number, mark; everything else is `other`.
  const uint32_t mask = U_GET_GC_MASK(static_cast<UChar32>(scalar));
  if ((mask & U_GC_L_MASK) != 0) {
    return ScalarCategoryClass::letter;
  }
  if ((mask & U_GC_N_MASK) != 0) {
    return ScalarCategoryClass::number;
  }
  if ((mask & U_GC_M_MASK) != 0) {
    return ScalarCategoryClass::mark;
  }
  return ScalarCategoryClass::other;
}

std::string folded(std::string_view text, FoldingOptions options) {
  // ASCII skips the work, since it has no marks and only its case can change. Otherwise NFD splits
  // base letters from their marks, so dropping nonspacing marks removes accents: "é" becomes "e"
  // plus U+0301, then "e". Case is folded and then lower-cased, and NFC recomposes what remains.
  if (isASCII(text)) {
    return options.caseInsensitive ? lowercased(text) : std::string(text);
  }
  std::string result = toNFD(text);
  if (options.diacriticInsensitive) {
    std::string stripped;
    stripped.reserve(result.size());
    for (std::size_t offset = 0; offset < result.size();) {
      const DecodedScalar decoded = decodeScalar(result, offset);
      if (u_charType(static_cast<UChar32>(decoded.scalar)) != U_NON_SPACING_MARK) {
        stripped.append(result, offset, decoded.length);
      }
      offset += decoded.length;
    }
    result = std::move(stripped);
  }
  if (options.caseInsensitive) {
    result = mapCase(mapCase(result, CaseOperation::fold), CaseOperation::lower);
  }
  return toNFC(result);
}

namespace {

/// Whether `folded` with case and diacritics ignored maps `scalar` to itself
/// whatever surrounds it. Each step of the fold then leaves it alone: NFD
/// and NFC, since normalization-inert characters neither change nor interact
/// with their neighbours in either form; the removal of nonspacing marks,
/// since it is not one; full case folding, which has no context, since it
/// does not change when case-folded; and lower-casing, whose only context
/// rule (final sigma) concerns a letter that changes, since it does not
/// change when lower-cased. None of these steps lets it change its
/// neighbours either, so a text of such characters and ASCII folds
/// character by character.
bool foldsToItselfAnywhere(char32_t scalar) {
  const auto c = static_cast<UChar32>(scalar);
  return u_charType(c) != U_NON_SPACING_MARK && !u_hasBinaryProperty(c, UCHAR_CHANGES_WHEN_CASEFOLDED) &&
         !u_hasBinaryProperty(c, UCHAR_CHANGES_WHEN_LOWERCASED) && nfd().isInert(c) && nfc().isInert(c);
}

/// Lower-cases the ASCII letters of `length` bytes from `in` into `out`.
void lowercaseASCIIRun(const char* in, char* out, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    // The unsigned wrap-around makes `c - 'A'` less than 26 exactly for 'A' to 'Z': '@' wraps to
    // 255 and 'a' gives 32. Bytes from 0x80 up give 63 or more and pass unchanged.
    out[i] = static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 'a' - 'A' : 0));
  }
}

}  // namespace

bool foldedBytewise(std::string_view text, std::string& out) {
  // Sizes `out` to the text and returns true once every non-ASCII character has folded to itself.
  // At the first character that does not, or at a rejected byte, it returns false, and `out` then
  // holds no complete fold.
  out.resize(text.size());
  std::size_t offset = 0;
  for (;;) {
    // ASCII folds to its lower case, byte for byte (what `folded` gives an
    // ASCII text); other characters are checked one by one.
    const std::size_t run = asciiPrefixLength(text.substr(offset));
    lowercaseASCIIRun(text.data() + offset, out.data() + offset, run);
    offset += run;
    if (offset == text.size()) {
      return true;
    }
    const DecodedScalar decoded = decodeScalar(text, offset);
    if ((decoded.scalar == kReplacement && decoded.length == 1) || !foldsToItselfAnywhere(decoded.scalar)) {
      return false;
    }
    std::memcpy(out.data() + offset, text.data() + offset, decoded.length);
    offset += decoded.length;
  }
}

void foldedIgnoringCaseAndDiacritics(std::string_view text, std::string& out) {
  constexpr FoldingOptions kOptions{true, true};
  // Fills `out` with the fold that ignores case and diacritics, calling `folded` only for troubled
  // pieces; ill-formed input is folded whole by it.
  out.clear();
  if (!isValidUTF8(text)) {
    out = folded(text, kOptions);
    return;
  }
  // A character that folds to itself anywhere (see `foldsToItselfAnywhere`)
  // splits the fold: each step maps X c Y to step(X) c step(Y), so the fold
  // of X c Y is fold(X) c fold(Y). Stretches between such characters that
  // are ASCII fold to their lower case; the others ("troubled") take the
  // full fold, several at once when only a few bytes lie between them, so
  // that a text full of them is not folded word by word.
  static const std::array<bool, 128> kAsciiSplits = [] {
    // Computed once per process for the 128 ASCII scalars.
    std::array<bool, 128> splits{};
    for (char32_t c = 0; c < 128; ++c) {
      splits[c] = foldsToItselfAnywhere(c);
    }
    return splits;
  }();
  constexpr std::size_t kJoinedGap = 256;
  // Whether the character at `offset` splits the fold; `length` gets its size.
  const auto splitsAt = [&](std::size_t offset, std::size_t& length) {
    const auto byte = static_cast<unsigned char>(text[offset]);
    if (byte < 0x80) {
      length = 1;
      return kAsciiSplits[byte];
    }
    const DecodedScalar decoded = decodeScalar(text, offset);
    length = decoded.length;
    return foldsToItselfAnywhere(decoded.scalar);
  };
  // Writes the bytes [from, to), which hold no troubled stretch, folded.
  const auto appendSimple = [&](std::size_t from, std::size_t to) {
    const std::size_t at = out.size();
    out.resize(at + (to - from));
    lowercaseASCIIRun(text.data() + from, out.data() + at, to - from);
  };
  std::size_t written = 0;                            // text[0, written) is in `out`
  std::size_t troubleStart = std::string_view::npos;  // the pending troubled piece
  std::size_t troubleEnd = 0;
  const auto foldTrouble = [&] {
    out += folded(text.substr(troubleStart, troubleEnd - troubleStart), kOptions);
    written = troubleEnd;
    troubleStart = std::string_view::npos;
  };
  for (std::size_t offset = 0;;) {
    // Past ASCII and splitting characters to the next troubled one.
    offset += asciiPrefixLength(text.substr(offset));
    if (offset == text.size()) {
      break;
    }
    std::size_t length = 0;
    if (splitsAt(offset, length)) {
      offset += length;
      continue;
    }
    // Its stretch reaches back to the splitting character before it (every
    // non-ASCII character passed over above splits) and on to the next one.
    std::size_t runStart = offset;
    // The walk stops at `troubleEnd`, so a stretch never reaches back into the previous one, and
    // it passes only ASCII bytes that do not split.
    while (runStart > troubleEnd) {
      const auto before = static_cast<unsigned char>(text[runStart - 1]);
      if (before >= 0x80 || kAsciiSplits[before]) {
        break;
      }
      --runStart;
    }
    std::size_t runEnd = offset + length;
    while (runEnd < text.size() && !splitsAt(runEnd, length)) {
      runEnd += length;
    }
    // Example: with a pending piece ending at byte 14 and a new stretch starting at 300, the gap
    // of 286 is at least 256. The piece is folded now and bytes 14 to 300 are lower-cased
    // directly. A stretch starting at 100 would instead extend the pending piece, gap included.
    if (troubleStart != std::string_view::npos && runStart - troubleEnd >= kJoinedGap) {
      foldTrouble();
    }
    if (troubleStart == std::string_view::npos) {
      appendSimple(written, runStart);
      written = runStart;
      troubleStart = runStart;
    }
    troubleEnd = runEnd;
    offset = runEnd;
  }
  if (troubleStart != std::string_view::npos) {
    foldTrouble();
  }
  // The tail after the last troubled piece is lower-cased directly; this is the whole text when
  // there was no troubled piece.
  appendSimple(written, text.size());
}

bool foldedContains(std::string_view haystack, std::string_view needle, FoldingOptions options) {
  // An empty needle is found in any haystack without folding. Otherwise both texts are folded
  // whole on every call and compared as bytes.
  if (needle.empty()) {
    return true;
  }
  return folded(haystack, options).find(folded(needle, options)) != std::string::npos;
}

// ---------------------------------------------------------------------------
// Grapheme clusters

std::vector<std::size_t> graphemeBoundaries(std::string_view text) {
  // The result starts with 0 and, for non-empty text, ends with `text.size()`; empty text gives
  // only 0. Example: "a\r\nb" gives 0, 1, 3, 4.
  std::vector<std::size_t> boundaries{0};
  if (text.empty()) {
    return boundaries;
  }
  if (isASCII(text)) {
    // ASCII clusters are single bytes, except CR LF.
    for (std::size_t i = 1; i <= text.size(); ++i) {
      if (i < text.size() && text[i - 1] == '\r' && text[i] == '\n') {
        continue;
      }
      boundaries.push_back(i);
    }
    return boundaries;
  }
  std::unique_ptr<UText, UTextDeleter> holder;
  icu::BreakIterator& iterator = characterIterator(text, holder);
  // After `setText` the iterator stands at 0, so each `next()` yields the following boundary until
  // DONE.
  for (int32_t position = iterator.next(); position != icu::BreakIterator::DONE; position = iterator.next()) {
    boundaries.push_back(static_cast<std::size_t>(position));
  }
  return boundaries;
}

std::size_t graphemeCount(std::string_view text) {
  // Counted as graphemeBoundaries finds them, without keeping them: a long
  // text would need a boundary table eight times its size.
  if (text.empty()) {
    return 0;
  }
  if (isASCII(text)) {
    std::size_t pairs = 0;
    // Each CR followed by LF forms one two-byte cluster. Example: "\r\r\n" has one such pair and
    // counts 2.
    for (std::size_t at = text.find('\r'); at != std::string_view::npos; at = text.find('\r', at + 1)) {
      pairs += at + 1 < text.size() && text[at + 1] == '\n' ? 1 : 0;
    }
    return text.size() - pairs;
  }
  std::unique_ptr<UText, UTextDeleter> holder;
  icu::BreakIterator& iterator = characterIterator(text, holder);
  std::size_t count = 0;
  while (iterator.next() != icu::BreakIterator::DONE) {
    ++count;
  }
  return count;
}

std::vector<std::string_view> graphemeClusters(std::string_view text) {
  const std::vector<std::size_t> boundaries = graphemeBoundaries(text);
  std::vector<std::string_view> clusters;
  // `boundaries` always holds at least 0, so this size is never negative; each cluster is a view
  // into `text`.
  clusters.reserve(boundaries.size() - 1);
  for (std::size_t i = 1; i < boundaries.size(); ++i) {
    clusters.push_back(text.substr(boundaries[i - 1], boundaries[i] - boundaries[i - 1]));
  }
  return clusters;
}

bool isGraphemeBoundary(std::string_view text, std::size_t byteOffset) {
  // Both ends are boundaries for any text and an offset past the end never is; between two ASCII
  // bytes no ICU call is needed.
  if (byteOffset == 0 || byteOffset == text.size()) {
    return true;
  }
  if (byteOffset > text.size()) {
    return false;
  }
  const auto byteAt = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
  if (byteAt(byteOffset - 1) < 0x80 && byteAt(byteOffset) < 0x80) {
    // Between two ASCII characters only CR LF stays together.
    return !(text[byteOffset - 1] == '\r' && text[byteOffset] == '\n');
  }
  std::unique_ptr<UText, UTextDeleter> holder;
  icu::BreakIterator& iterator = characterIterator(text, holder);
  return iterator.isBoundary(static_cast<int32_t>(byteOffset)) != 0;
}

// ---------------------------------------------------------------------------
// Localized order

int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) {
  // Ties at secondary strength fall back to code point order, so "a" and "A" still order apart.
  return localizedThreeWay(a, b, icu::Collator::SECONDARY);
}

int localizedCompare(std::string_view a, std::string_view b) {
  return localizedThreeWay(a, b, icu::Collator::TERTIARY);
}

std::string localizedCaseInsensitiveOrderName() {
  // Names the order that sort keys from `localizedCaseInsensitiveSortKey` follow: the locale the
  // collator actually uses, the four parts of its version and the ICU version. Two names match
  // only when all of these match, and a failed locale lookup shows as "?".
  const icu::Collator& collator = localizedCollator(icu::Collator::SECONDARY);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale = collator.getLocale(ULOC_ACTUAL_LOCALE, status);
  UVersionInfo version{};
  collator.getVersion(version);
  std::string name = U_SUCCESS(status) ? locale.getName() : "?";
  for (const uint8_t part : version) {
    name += '.';
    name += std::to_string(part);
  }
  // The same collation also orders alike only with the same ICU data.
  name += "/icu";
  name += U_ICU_VERSION;
  return name;
}

std::string localizedCaseInsensitiveSortKey(std::string_view text) {
  // Keys compare bytewise in the order of the SECONDARY collator, without the code point tie-break
  // that `localizedCaseInsensitiveCompare` adds, so "a" and "A" get equal keys.
  std::string storage;
  const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(piece(wellFormed(text, storage)));
  icu::Collator& collator = localizedCollator(icu::Collator::SECONDARY);
  std::string key(64, '\0');
  int32_t needed =
      collator.getSortKey(unicode, reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
  // `getSortKey` returns the full length it needs, terminating zero included. A key longer than 64
  // bytes is built again in a buffer of exactly that size.
  if (needed > static_cast<int32_t>(key.size())) {
    key.resize(static_cast<std::size_t>(needed));
    needed = collator.getSortKey(unicode, reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
  }
  // The key ends with a zero byte, which carries no order.
  key.resize(needed > 0 ? static_cast<std::size_t>(needed - 1) : 0);
  return key;
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  std::size_t total = 0;
  for (const auto& item : items) {
    // The reservation counts one separator too many, and an empty list gives an empty string.
    total += item.size() + separator.size();
  }
  out.reserve(total);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) {
      out += separator;
    }
    out += items[i];
  }
  return out;
}

}  // namespace nimbrook::platform
