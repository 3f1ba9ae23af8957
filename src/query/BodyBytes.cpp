// SPDX-License-Identifier: MIT
#include "query/BodyBytes.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nimbrook::query::BodyBytes {

namespace {

/// How rare a byte is in lower-cased prose, higher for rarer: the letters by
/// their frequency in English, white space and common punctuation first,
/// every other byte (digits, symbols, bytes of non-ASCII text) rarest.
constexpr std::array<unsigned char, 256> kByteRarity = [] {
  std::array<unsigned char, 256> rarity{};
  rarity.fill(255);
  const std::string_view common = " etaoinsrhldcum\nfpgwyb,.vk-xjqz";
  for (std::size_t i = 0; i < common.size(); ++i) {
    rarity[static_cast<unsigned char>(common[i])] = static_cast<unsigned char>(i);
  }
  return rarity;
}();

unsigned char byteAt(std::string_view text, std::size_t offset) {
  return static_cast<unsigned char>(text[offset]);
}

bool isLowerLetter(unsigned char byte) {
  return byte >= 'a' && byte <= 'z';
}

/// The two places of `phrase` whose bytes are rarest (the same place twice
/// for a phrase of one byte): an occurrence has those bytes there, and a text
/// seldom has both at the right distance where the phrase does not occur.
struct Probes {
  std::size_t first = 0;
  std::size_t second = 0;
};

Probes probesOf(std::string_view phrase) {
  const auto rarity = [&](std::size_t place) { return kByteRarity[byteAt(phrase, place)]; };
  Probes probes;
  for (std::size_t i = 1; i < phrase.size(); ++i) {
    if (rarity(i) > rarity(probes.first)) {
      probes.first = i;
    }
  }
  probes.second = probes.first == 0 && phrase.size() > 1 ? 1 : 0;
  for (std::size_t i = 0; i < phrase.size(); ++i) {
    if (i != probes.first && i != probes.second && rarity(i) > rarity(probes.second)) {
      probes.second = i;
    }
  }
  return probes;
}

/// Looks for `phrase` (not empty, not longer than `text`) in `text`. With
/// `Lowercased`, text bytes are compared in their ASCII lower case: OR-ing
/// 0x20 into a byte makes A to Z into a to z and makes no other byte into a
/// lower-case letter, so a probe that is a letter is compared so, any other
/// probe exactly.
template <bool Lowercased>
bool search(std::string_view text, std::string_view phrase) {
  const Probes probes = probesOf(phrase);
  const auto caseBits = [](unsigned char byte) { return Lowercased && isLowerLetter(byte) ? 0x20 : 0; };
  const unsigned char firstByte = byteAt(phrase, probes.first);
  const unsigned char secondByte = byteAt(phrase, probes.second);
  const unsigned char firstBits = static_cast<unsigned char>(caseBits(firstByte));
  const unsigned char secondBits = static_cast<unsigned char>(caseBits(secondByte));
  const auto occursAt = [&](std::size_t start) {
    if constexpr (Lowercased) {
      for (std::size_t i = 0; i < phrase.size(); ++i) {
        const unsigned char byte = byteAt(text, start + i);
        const auto lower = static_cast<unsigned char>(byte + (static_cast<unsigned char>(byte - 'A') < 26 ? 0x20 : 0));
        if (lower != byteAt(phrase, i)) {
          return false;
        }
      }
      return true;
    } else {
      return std::memcmp(text.data() + start, phrase.data(), phrase.size()) == 0;
    }
  };
  // Every start from 0 to `last` leaves room for the phrase.
  const std::size_t last = text.size() - phrase.size();
  std::size_t start = 0;
#if defined(__SSE2__)
  // Sixteen starts at a time: the two probes of each start compared at once,
  // and only starts where both agree compared whole.
  const std::size_t reach = (probes.first > probes.second ? probes.first : probes.second) + 16;
  const __m128i firstWanted = _mm_set1_epi8(static_cast<char>(firstByte));
  const __m128i secondWanted = _mm_set1_epi8(static_cast<char>(secondByte));
  const __m128i firstCase = _mm_set1_epi8(static_cast<char>(firstBits));
  const __m128i secondCase = _mm_set1_epi8(static_cast<char>(secondBits));
  for (; start + reach <= text.size(); start += 16) {
    const __m128i first =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + start + probes.first));  // NOLINT
    const __m128i second =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + start + probes.second));  // NOLINT
    const __m128i agree = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(first, firstCase), firstWanted),
                                        _mm_cmpeq_epi8(_mm_or_si128(second, secondCase), secondWanted));
    auto candidates = static_cast<uint32_t>(_mm_movemask_epi8(agree));
    while (candidates != 0) {
      const std::size_t candidate = start + static_cast<std::size_t>(__builtin_ctz(candidates));
      if (candidate <= last && occursAt(candidate)) {
        return true;
      }
      candidates &= candidates - 1;
    }
  }
#endif
  for (; start <= last; ++start) {
    if ((byteAt(text, start + probes.first) | firstBits) == firstByte &&
        (byteAt(text, start + probes.second) | secondBits) == secondByte && occursAt(start)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool isPlainASCII(std::string_view text) {
  std::size_t offset = 0;
#if defined(__SSE2__)
  // A byte is out when its top bit is set or it is CR: comparing with CR sets
  // every bit of a CR, so the top bits of the OR of both say it for 16 bytes.
  const __m128i carriageReturn = _mm_set1_epi8('\r');
  const auto outBits = [&](std::size_t at) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));  // NOLINT
    return _mm_or_si128(bytes, _mm_cmpeq_epi8(bytes, carriageReturn));
  };
  for (; offset + 64 <= text.size(); offset += 64) {
    const __m128i out = _mm_or_si128(_mm_or_si128(outBits(offset), outBits(offset + 16)),
                                     _mm_or_si128(outBits(offset + 32), outBits(offset + 48)));
    if (_mm_movemask_epi8(out) != 0) {
      return false;
    }
  }
#endif
  for (; offset < text.size(); ++offset) {
    const unsigned char byte = byteAt(text, offset);
    if (byte >= 0x80 || byte == '\r') {
      return false;
    }
  }
  return true;
}

bool contains(std::string_view text, std::string_view phrase) {
  if (phrase.empty()) {
    return true;
  }
  return phrase.size() <= text.size() && search<false>(text, phrase);
}

bool containsLowercased(std::string_view text, std::string_view phrase) {
  if (phrase.empty()) {
    return true;
  }
  for (const char c : phrase) {
    if (c >= 'A' && c <= 'Z') {
      return false;
    }
  }
  return phrase.size() <= text.size() && search<true>(text, phrase);
}

}  // namespace nimbrook::query::BodyBytes
