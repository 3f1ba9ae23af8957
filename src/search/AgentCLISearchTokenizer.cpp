// SPDX-License-Identifier: MIT
#include "search/AgentCLISearchTokenizer.hpp"

#include "platform/Unicode.hpp"

#include <array>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace nimbrook::search::AgentCLISearchTokenizer {

namespace {

namespace pf = nimbrook::platform;

// `token` opens or extends a token, `mark` only extends an open one, and `separator` closes it.
enum class CharClass : unsigned char { token, mark, separator };

// Built at compile time. Only ASCII digits and letters are tokens, so '_', '-' and spaces all
// separate. No ASCII byte is a mark.
constexpr std::array<CharClass, 128> kAsciiClasses = [] {
  std::array<CharClass, 128> classes{};
  for (std::size_t c = 0; c < 128; ++c) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    classes[c] = alnum ? CharClass::token : CharClass::separator;
  }
  return classes;
}();

CharClass classOf(char32_t scalar) {
  switch (pf::scalarCategoryClass(scalar)) {
    case pf::ScalarCategoryClass::letter:
    case pf::ScalarCategoryClass::number:
      return CharClass::token;
    case pf::ScalarCategoryClass::mark:
      return CharClass::mark;
    case pf::ScalarCategoryClass::other:
      break;
  }
  return CharClass::separator;
}

// Non-ASCII words repeat across a workspace; each thread folds each distinct
// one through ICU once.
const std::string& foldedNonASCII(std::string_view raw) {
  // Entries are never removed one by one; once 65536 are held, the whole memo is cleared. A
  // returned reference therefore lasts until that clear.
  thread_local std::unordered_map<std::string, std::string> memo;
  constexpr std::size_t kMemoLimit = 1U << 16;
  if (const auto found = memo.find(std::string(raw)); found != memo.end()) {
    return found->second;
  }
  if (memo.size() >= kMemoLimit) {
    memo.clear();
  }
  // Folding can leave a string out of NFC, so it is normalised again only when needed.
  std::string value = pf::folded(pf::toNFC(raw), pf::FoldingOptions{true, true});
  if (!pf::isNFC(value)) {
    value = pf::toNFC(value);
  }
  return memo.emplace(std::string(raw), std::move(value)).first->second;
}

using Visitor = std::function<void(int64_t, int64_t, std::string_view)>;

// ASCII tokens are lowercased byte by byte into the reused `buffer` and are never empty. Non-ASCII
// tokens go through the memo and are skipped if folding leaves nothing.
void closeToken(std::string_view text, int64_t start, int64_t end, bool ascii, std::string& buffer,
                const Visitor& visit) {
  const std::string_view raw = text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
  if (ascii) {
    buffer.resize(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
      const char c = raw[i];
      buffer[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
    }
    visit(start, end, buffer);
    return;
  }
  const std::string& value = foldedNonASCII(raw);
  if (!value.empty()) {
    visit(start, end, value);
  }
}

}  // namespace

// "ab-Cd" yields (0, 2, "ab") and (3, 5, "cd"); offsets are bytes of the unfolded text.
void forEachToken(std::string_view text, const Visitor& visit) {
  std::string buffer;
  bool open = false;
  bool ascii = true;
  int64_t start = 0;
  int64_t end = 0;
  std::size_t offset = 0;
  while (offset < text.size()) {
    const auto byte = static_cast<unsigned char>(text[offset]);
    CharClass charClass = CharClass::separator;
    std::size_t length = 1;
    if (byte < 0x80) {
      charClass = kAsciiClasses[byte];
    } else {
      const pf::DecodedScalar decoded = pf::decodeScalar(text, offset);
      length = decoded.length;
      // An ill-formed byte reads as U+FFFD, a symbol: a separator.
      charClass = classOf(decoded.scalar);
    }
    switch (charClass) {
      case CharClass::token:
        if (!open) {
          open = true;
          ascii = true;
          start = static_cast<int64_t>(offset);
        }
        // Any non-ASCII scalar in the token sends it down the folding path.
        ascii = ascii && byte < 0x80;
        end = static_cast<int64_t>(offset + length);
        break;
      case CharClass::mark:
        // A mark with no open token is dropped.
        if (open) {
          ascii = false;
          end = static_cast<int64_t>(offset + length);
        }
        break;
      case CharClass::separator:
        if (open) {
          // `end` stops before the separator, so the separator's bytes belong to no token.
          closeToken(text, start, end, ascii, buffer, visit);
          open = false;
        }
        break;
    }
    offset += length;
  }
  // Flushes a token that runs to the end of the text.
  if (open) {
    closeToken(text, start, end, ascii, buffer, visit);
  }
}

std::vector<Token> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  forEachToken(text, [&](int64_t start, int64_t end, std::string_view value) {
    // Copied, because `value` is only valid during the call.
    tokens.push_back(Token{std::string(value), start, end});
  });
  return tokens;
}

std::vector<std::string> queryTerms(std::string_view text) {
  std::vector<std::string> terms;
  std::unordered_set<std::string> seen;
  for (Token& token : tokenize(text)) {
    // Duplicates are compared after folding: "Foo foo BAR" gives "foo", "bar".
    if (seen.insert(token.value).second) {
      terms.push_back(std::move(token.value));
    }
  }
  return terms;
}

}  // namespace nimbrook::search::AgentCLISearchTokenizer
