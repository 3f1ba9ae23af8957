// SPDX-License-Identifier: MIT
#include "operations/NimbrookLinkBuilder.hpp"

#include "platform/Paths.hpp"
#include "platform/Unicode.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace nimbrook::operations {

namespace {

// Returned by `sanitizedLabel` when cleaning leaves nothing, for example a label made only of tabs
// or control characters.
constexpr std::string_view kDefaultLabel = "Open in Nimbrook";

// Characters a URL query may carry unchanged, less "&", "=" and "+": those
// three are encoded so that form decoders and plain query parsers alike read
// back the same path.
bool isQuerySafe(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    return true;
  }
  switch (c) {
  case '-':
  case '.':
  case '_':
  case '~':
  case '/':
  case '?':
  case ':':
  case '@':
  case '!':
  case '$':
  case '\'':
  case '(':
  case ')':
  case '*':
  case ',':
  case ';':
    return true;
  default:
    return false;
  }
}

// Each byte is encoded on its own, high nibble first, so a multi-byte UTF-8 character becomes
// several escapes: "é" (bytes C3 A9) is appended as "%C3%A9", and a space as "%20".
void appendPercentEncoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (isQuerySafe(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
}

// The root-relative path of `file`, or nothing when it does not lie under `root`.
std::optional<std::string> relativePath(std::string_view root, std::string_view file) {
  // When the file is the root itself, its last component stands in for the relative path: root
  // "/w/notes" and file "/w/notes" give "notes".
  if (file == root) {
    const auto slash = file.rfind('/');
    return std::string(slash == std::string_view::npos ? file : file.substr(slash + 1));
  }
  const std::string prefix = platform::folderPrefix(root);
  // Only a file starting with the root's folder prefix is under the root; any other yields
  // nothing, and `makeURL` then writes the absolute path instead.
  if (file.substr(0, prefix.size()) == prefix) {
    return std::string(file.substr(prefix.size()));
  }
  return std::nullopt;
}

std::string makeURL(const NimbrookLinkDescriptor& descriptor) {
  std::string url = "nimbrook://open";
  const std::string file = platform::standardizedPath(descriptor.fileURL);
  // The separator starts as '?' and `addItem` switches it to '&' after the first item, so items
  // always appear in the order root, path, line, column.
  char separator = '?';
  const auto addItem = [&](std::string_view name, std::string_view value) {
    url.push_back(separator);
    separator = '&';
    appendPercentEncoded(url, name);
    url.push_back('=');
    appendPercentEncoded(url, value);
  };
  if (descriptor.root) {
    const std::string root = platform::standardizedPath(*descriptor.root);
    addItem("root", root);
    const auto relative = relativePath(root, file);
    addItem("path", relative ? *relative : file);
  } else {
    addItem("path", file);
  }
  if (descriptor.line) {
    // Out-of-range positions are clamped rather than refused: a line of 0 or -5 is written as "1",
    // a column of -3 as "0".
    addItem("line", std::to_string(std::max<int64_t>(*descriptor.line, 1)));
  }
  if (descriptor.column) {
    addItem("column", std::to_string(std::max<int64_t>(*descriptor.column, 0)));
  }
  return url;
}

// Only the backslash and ']' could end or break the Markdown link text, so only they are escaped:
// "a]b" becomes "a\]b".
std::string escapedMarkdownLabel(std::string_view label) {
  std::string out;
  out.reserve(label.size() + 4);
  for (const char c : label) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == ']') {
      out += "\\]";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Lines cut at line feeds, a carriage return just before a line feed being
// part of the line end (so CRLF documents scan like LF ones).
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> result;
  size_t start = 0;
  while (true) {
    const auto end = text.find('\n', start);
    // A trailing line feed yields a last, empty line: "a\r\nb\n" gives "a", "b" and "".
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    result.push_back(line);
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 1;
  }
  return result;
}

std::optional<std::string> frontmatterTitle(const std::optional<std::string>& content) {
  // The cheap prefix test avoids splitting documents without frontmatter; the first line must then
  // be exactly "---", so "---x" is refused.
  if (!content || content->substr(0, 3) != "---") {
    return std::nullopt;
  }
  const auto all = lines(*content);
  if (all.empty() || all.front() != "---") {
    return std::nullopt;
  }
  for (size_t i = 1; i < all.size(); ++i) {
    const std::string_view line = all[i];
    // The closing fence ends the search, so a "title:" in the body is never read; without a
    // closing fence every line is scanned.
    if (line == "---") {
      return std::nullopt;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
      continue;
    }
    if (platform::trimmedView(line.substr(0, colon)) != "title") {
      continue;
    }
    std::string_view value = platform::trimmedView(line.substr(colon + 1));
    // Quotes are stripped from each end separately and repeatedly, so "'Hi'" (with both kinds)
    // becomes Hi; a value of only quotes is skipped and later lines are still tried.
    while (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
      value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == '"' || value.back() == '\'')) {
      value.remove_suffix(1);
    }
    if (!value.empty()) {
      return std::string(value);
    }
  }
  return std::nullopt;
}

std::optional<std::string> firstHeading(const std::optional<std::string>& content) {
  if (!content) {
    return std::nullopt;
  }
  for (const std::string_view line : lines(*content)) {
    // Only level-one headings match: "## Notes" and "#Notes" do not, and a "# " with only blanks
    // after it is passed over.
    if (line.size() >= 2 && line[0] == '#' && line[1] == ' ') {
      const std::string_view rest = platform::trimmedView(line.substr(2));
      if (!rest.empty()) {
        return std::string(rest);
      }
    }
  }
  return std::nullopt;
}

std::string fileNameLabel(std::string_view fileURL) {
  std::string_view name = fileURL;
  // Trailing slashes are dropped but a lone "/" is kept, so the name is never empty for a
  // non-empty path.
  while (name.size() > 1 && name.back() == '/') {
    name.remove_suffix(1);
  }
  const auto slash = name.rfind('/');
  if (slash != std::string_view::npos) {
    name = name.substr(slash + 1);
  }
  const auto dot = name.rfind('.');
  // `dot > 0` keeps dot files whole: ".env" stays ".env", while "my-note_v2.md" ends as "my note
  // v2".
  if (dot != std::string_view::npos && dot > 0) {
    name = name.substr(0, dot);
  }
  std::string result(name);
  for (char& c : result) {
    if (c == '_' || c == '-') {
      c = ' ';
    }
  }
  return result;
}

}  // namespace

namespace NimbrookLinkBuilder {

// The label is cleaned once; the Markdown form escapes it while the OSC 8 form uses it as is.
NimbrookLinkOutput build(const NimbrookLinkDescriptor& descriptor) {
  std::string label = sanitizedLabel(descriptor.label);
  std::string raw = makeURL(descriptor);
  NimbrookLinkOutput output;
  output.markdown = "[" + escapedMarkdownLabel(label) + "](" + raw + ")";
  output.osc8 = "\x1b]8;;" + raw + "\x1b\\" + label + "\x1b]8;;\x1b\\";
  // `url` is copied before `raw` is moved from, which keeps the two equal.
  output.url = raw;
  output.raw = std::move(raw);
  output.plainLabel = std::move(label);
  return output;
}

std::string url(const NimbrookLinkDescriptor& descriptor) {
  return makeURL(descriptor);
}

std::string positionURL(const std::string& root, const std::string& filePath, int64_t line, int64_t column) {
  NimbrookLinkDescriptor descriptor;
  descriptor.root = root;
  descriptor.fileURL = filePath;
  descriptor.line = line;
  descriptor.column = column;
  return makeURL(descriptor);
}

std::string sanitizedLabel(std::string_view label) {
  std::string result;
  result.reserve(label.size());
  bool lastWasBreakSpace = false;
  for (size_t i = 0; i < label.size(); ++i) {
    const auto c = static_cast<unsigned char>(label[i]);
    // A break becomes a space only after kept text and only once per run: "\t\tA\n\nB" becomes "A
    // B".
    if (c == '\t' || c == '\n' || c == '\r') {
      if (!result.empty() && !lastWasBreakSpace) {
        result.push_back(' ');
        lastWasBreakSpace = true;
      }
      continue;
    }
    // Other C0 controls and DEL vanish without a space: "A\x01B" becomes "AB".
    if (c < 0x20 || c == 0x7F) {
      continue;
    }
    // C1 controls (U+0080..U+009F, encoded C2 80..C2 9F) can start terminal
    // escape sequences inside the OSC 8 form; they are dropped like C0.
    if (c == 0xC2 && i + 1 < label.size()) {
      const auto next = static_cast<unsigned char>(label[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        // Skips both bytes of the C1 character; a lone C2 at the very end is kept.
        ++i;
        continue;
      }
    }
    result.push_back(static_cast<char>(c));
    lastWasBreakSpace = false;
  }
  // Trimming after the loop removes a space left by a trailing break, as in "A\n".
  const std::string_view trimmed = platform::trimmedView(result);
  if (trimmed.empty()) {
    return std::string(kDefaultLabel);
  }
  return std::string(trimmed);
}

std::string suggestedLabel(std::string_view fileURL, const std::optional<std::string>& content,
                           const std::optional<std::string>& explicitTitle) {
  // An explicit title of only white space counts as absent and falls through to the frontmatter.
  if (explicitTitle && !platform::trimmedView(*explicitTitle).empty()) {
    return sanitizedLabel(*explicitTitle);
  }
  if (auto title = frontmatterTitle(content)) {
    return sanitizedLabel(*title);
  }
  if (auto heading = firstHeading(content)) {
    return sanitizedLabel(*heading);
  }
  return sanitizedLabel(fileNameLabel(fileURL));
}

}  // namespace NimbrookLinkBuilder

}  // namespace nimbrook::operations
