// SPDX-License-Identifier: MIT
#include "search/Tokenizer.hpp"

#include "platform/Unicode.hpp"

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace nimbrook::search::Tokenizer {

namespace pf = nimbrook::platform;

namespace detail {

// Letters and numbers extend a token, marks are returned as marks for the caller to attach, and
// every other category separates. The length comes from the decoder, so the caller steps over the
// whole scalar.
ClassifiedScalar classifyNonASCII(std::string_view text, std::size_t offset) {
  const pf::DecodedScalar decoded = pf::decodeScalar(text, offset);
  // An ill-formed byte reads as U+FFFD, a symbol: a separator.
  switch (pf::scalarCategoryClass(decoded.scalar)) {
  case pf::ScalarCategoryClass::letter:
  case pf::ScalarCategoryClass::number:
    return {CharClass::token, decoded.length};
  case pf::ScalarCategoryClass::mark:
    return {CharClass::mark, decoded.length};
  case pf::ScalarCategoryClass::other:
    break;
  }
  return {CharClass::separator, decoded.length};
}

// Non-ASCII words repeat across a workspace; each thread folds each distinct
// one through ICU once.
namespace {
// Transparent hashing lets the memo be searched with a string_view without building a std::string
// first.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
}  // namespace

// The memo holds at most 65536 entries, and when it is full it is cleared entirely before the new
// one is added. That clear is why a returned reference lasts only until the thread's next call.
// The value is NFC-normalised, folded, and normalised again if folding left it outside NFC; it may
// be empty.
const std::string& foldedNonASCII(std::string_view raw) {
  thread_local std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> memo;
  constexpr std::size_t kMemoLimit = 1U << 16;
  if (const auto found = memo.find(raw); found != memo.end()) {
    return found->second;
  }
  if (memo.size() >= kMemoLimit) {
    memo.clear();
  }
  std::string value = pf::folded(pf::toNFC(raw), pf::FoldingOptions{true, true});
  if (!pf::isNFC(value)) {
    value = pf::toNFC(value);
  }
  return memo.emplace(std::string(raw), std::move(value)).first->second;
}

}  // namespace detail

std::vector<Token> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  forEachToken(text, [&](int64_t start, int64_t end, std::string_view value) {
    tokens.push_back(Token{std::string(value), start, end});
  });
  return tokens;
}

// Duplicates are detected on folded values, so "Rust rust RUST" yields the single term "rust".
std::vector<std::string> queryTerms(std::string_view text) {
  std::vector<std::string> terms;
  std::unordered_set<std::string> seen;
  for (Token& token : tokenize(text)) {
    if (seen.insert(token.value).second) {
      terms.push_back(std::move(token.value));
    }
  }
  return terms;
}

}  // namespace nimbrook::search::Tokenizer
