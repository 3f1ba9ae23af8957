// SPDX-License-Identifier: MIT
#include "platform/FileURL.hpp"

#include "platform/Paths.hpp"

namespace nimbrook::platform {

namespace {

// Letters, digits and "-._~" never need encoding anywhere in a URL.
bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Adds the delimiters allowed in a path; "?", "#", "%", space and every non-ASCII byte get
// encoded.
bool isPathAllowed(unsigned char c) {
  return isUnreserved(c) || std::string_view("!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Only called after `isHexDigit` has accepted `c`; anything not a decimal digit is a letter of
// either case.
int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  return (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
}

}  // namespace

std::string fileURLText(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text = "file://";
  for (const char byte : path) {
    const auto c = static_cast<unsigned char>(byte);
    if (isPathAllowed(c)) {
      text.push_back(byte);
    } else {
      text.push_back('%');
      text.push_back(kHex[c >> 4]);
      text.push_back(kHex[c & 0x0F]);
    }
  }
  return text;
}

std::optional<std::string> filePathFromURL(std::string_view url) {
  constexpr std::string_view kScheme = "file://";
  if (url.substr(0, kScheme.size()) != kScheme) {
    return std::nullopt;
  }
  std::string_view rest = url.substr(kScheme.size());
  if (rest.substr(0, 9) == "localhost") {
    rest.remove_prefix(9);
  }
  // Anything but "/" here names another host, whose files no local path reaches.
  if (rest.empty() || rest.front() != '/') {
    return std::nullopt;
  }
  std::string path;
  for (size_t index = 0; index < rest.size(); ++index) {
    // Both digits must lie inside the text: "%2F" decodes to "/", while "%2", "%zz" and a trailing
    // "%" are kept as written.
    if (rest[index] == '%' && index + 2 < rest.size() && isHexDigit(rest[index + 1]) && isHexDigit(rest[index + 2])) {
      path.push_back(static_cast<char>(hexValue(rest[index + 1]) * 16 + hexValue(rest[index + 2])));
      index += 2;
    } else {
      path.push_back(rest[index]);
    }
  }
  return standardizedPath(path);
}

bool isURLText(std::string_view text) {
  if (text.empty()) {
    return false;
  }
  // Each "%" needs two hex digits after it; otherwise every byte must be unreserved or a
  // delimiter, so "a b" and "x%4" are false.
  for (size_t index = 0; index < text.size(); ++index) {
    const auto c = static_cast<unsigned char>(text[index]);
    if (c == '%') {
      if (index + 2 >= text.size() || !isHexDigit(text[index + 1]) || !isHexDigit(text[index + 2])) {
        return false;
      }
      index += 2;
      continue;
    }
    if (!isUnreserved(c) &&
        std::string_view(":/?#[]@!$&'()*+,;=").find(static_cast<char>(c)) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

}  // namespace nimbrook::platform
