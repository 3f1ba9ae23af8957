// SPDX-License-Identifier: MIT
#include "platform/Uuid.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace nimbrook::platform {

// Fills the 16 bytes in a loop because getrandom may return fewer bytes than asked; an interrupted
// call (EINTR) is retried and any other failure throws.
std::string makeUUIDString() {
  std::array<uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t count = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw std::runtime_error("getrandom failed");
    }
    filled += static_cast<std::size_t>(count);
  }
  // Keeps the low nibble and forces the high nibble to 4, so 0xFF becomes 0x4F; the next line
  // keeps six bits and sets the top two to binary 10, so 0xFF becomes 0xBF.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // A dash before bytes 4, 6, 8 and 10 gives the 8-4-4-4-12 grouping: 32 digits plus 4 dashes,
    // 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      text.push_back('-');
    }
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return text;
}

// Text positions 8, 13, 18 and 23 are where those dashes land; every other position must be a hex
// digit of either case.
bool isUUIDString(const std::string& text) {
  if (text.size() != 36) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') {
        return false;
      }
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

std::optional<std::string> canonicalUUID(std::string_view text) {
  if (text.size() != 36) {
    return std::nullopt;
  }
  std::string canonical(text);
  for (size_t index = 0; index < canonical.size(); ++index) {
    char& c = canonical[index];
    if (index == 8 || index == 13 || index == 18 || index == 23) {
      if (c != '-') {
        return std::nullopt;
      }
      continue;
    }
    // Lower-case letters are shifted by a fixed offset, so 'c' becomes 'C'; dash positions are
    // checked but left unchanged.
    if (c >= 'a' && c <= 'f') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      return std::nullopt;
    }
  }
  return canonical;
}

}  // namespace nimbrook::platform
