// SPDX-License-Identifier: MIT
#include "state/WorkspaceFolderExclusion.hpp"

#include "platform/JsonDecode.hpp"
#include "platform/Paths.hpp"
#include "platform/Regex.hpp"
#include "platform/Unicode.hpp"

#include <vector>

namespace nimbrook::state::WorkspaceFolderExclusion {

namespace {

constexpr std::string_view kPatternHead = "\\A(?-i:(?!/)(?!";
constexpr std::string_view kPatternMiddle = "/)[\\s\\S]*)\\z";
constexpr std::string_view kFolderMarker = "(?#nimbrook-folder:";

}  // namespace

std::optional<std::string> normalized(std::string_view text) {
  const std::string_view trimmedText = platform::trimmedView(text);
  if (trimmedText.find_first_of(std::string_view("\\*?", 3)) != std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view folder = trimmedText;
  if (folder.ends_with('/')) {
    folder.remove_suffix(1);  // one trailing "/" is allowed
  }
  if (!platform::isSafeRelativePath(folder)) {
    return std::nullopt;
  }
  return std::string(folder);
}

std::string pattern(std::string_view folder) {
  std::string out;
  out += kPatternHead;
  out += platform::escapedRegexPattern(folder);
  out += kPatternMiddle;
  out += kFolderMarker;
  out += platform::base64Encode(folder);
  out += ')';
  return out;
}

std::optional<std::string> folder(std::string_view text) {
  const std::size_t marker = text.rfind(kFolderMarker);
  if (marker == std::string_view::npos || !text.ends_with(')')) {
    return std::nullopt;
  }
  const std::size_t encodedStart = marker + kFolderMarker.size();
  if (encodedStart > text.size() - 1) {
    return std::nullopt;
  }
  const auto decoded = platform::base64Decode(text.substr(encodedStart, text.size() - 1 - encodedStart));
  if (!decoded || !platform::isValidUTF8(*decoded)) {
    return std::nullopt;
  }
  const auto normalizedFolder = normalized(*decoded);
  if (!normalizedFolder || *normalizedFolder != *decoded) {
    return std::nullopt;
  }
  if (pattern(*decoded) != text) {
    return std::nullopt;
  }
  return *decoded;
}

}  // namespace nimbrook::state::WorkspaceFolderExclusion
