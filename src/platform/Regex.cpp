// SPDX-License-Identifier: MIT
#include "platform/Regex.hpp"

#include "platform/Unicode.hpp"

#include <unicode/parseerr.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace nimbrook::platform {

struct Regex::Impl {
  std::string pattern;
  RegexOptions options;
  std::unique_ptr<icu::RegexPattern> compiled;
};

namespace {

/// The subject of one match call: its UTF-16 form, and for every UTF-16 index
/// (the end included) the UTF-8 byte offset it starts at.
struct Subject {
  icu::UnicodeString text;
  std::vector<std::size_t> byteOffsets;
};

Subject makeSubject(std::string_view utf8) {
  Subject subject;
  subject.byteOffsets.reserve(utf8.size() + 1);
  std::u16string units;
  units.reserve(utf8.size());
  for (std::size_t offset = 0; offset < utf8.size();) {
    const DecodedScalar decoded = decodeScalar(utf8, offset);
    if (decoded.scalar >= 0x10000) {
      const char32_t value = decoded.scalar - 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
      subject.byteOffsets.push_back(offset);
      subject.byteOffsets.push_back(offset);  // never a match boundary in practice
    } else {
      units.push_back(static_cast<char16_t>(decoded.scalar));
      subject.byteOffsets.push_back(offset);
    }
    offset += decoded.length;
  }
  subject.byteOffsets.push_back(utf8.size());
  subject.text = icu::UnicodeString(units.data(), static_cast<int32_t>(units.size()));
  return subject;
}

uint32_t icuFlags(const RegexOptions& options) {
  uint32_t flags = 0;
  if (options.caseInsensitive) {
    flags |= UREGEX_CASE_INSENSITIVE;
  }
  if (options.allowCommentsAndWhitespace) {
    flags |= UREGEX_COMMENTS;
  }
  if (options.ignoreMetacharacters) {
    flags |= UREGEX_LITERAL;
  }
  if (options.dotMatchesLineSeparators) {
    flags |= UREGEX_DOTALL;
  }
  if (options.anchorsMatchLines) {
    flags |= UREGEX_MULTILINE;
  }
  if (options.useUnixLineSeparators) {
    flags |= UREGEX_UNIX_LINES;
  }
  if (options.useUnicodeWordBoundaries) {
    flags |= UREGEX_UWORD;
  }
  return flags;
}

RegexFailure failureOf(UErrorCode status, const std::string& pattern) {
  if (status == U_REGEX_TIME_OUT) {
    return {RegexFailureKind::timeLimitExceeded, "The regular expression timed out: " + pattern};
  }
  return {RegexFailureKind::matchFailed,
          "The regular expression could not be matched: " + pattern + ": " + u_errorName(status)};
}

/// A matcher of `impl` over `subject`, with the time limit set.
RegexResult<std::unique_ptr<icu::RegexMatcher>> makeMatcher(const Regex::Impl& impl, const Subject& subject) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(impl.compiled->matcher(subject.text, status));
  if (U_SUCCESS(status) && impl.options.timeLimit > 0) {
    matcher->setTimeLimit(impl.options.timeLimit, status);
  }
  if (U_FAILURE(status) || !matcher) {
    return failureOf(status, impl.pattern);
  }
  return matcher;
}

RegexMatch currentMatch(icu::RegexMatcher& matcher, const Subject& subject) {
  RegexMatch match;
  const int32_t groupCount = matcher.groupCount();
  match.groups.reserve(static_cast<std::size_t>(groupCount) + 1);
  for (int32_t group = 0; group <= groupCount; ++group) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t start = matcher.start(group, status);
    const int32_t end = matcher.end(group, status);
    if (U_FAILURE(status) || start < 0 || end < 0) {
      match.groups.emplace_back(std::nullopt);
      continue;
    }
    match.groups.emplace_back(TextRange{subject.byteOffsets[static_cast<std::size_t>(start)],
                                        subject.byteOffsets[static_cast<std::size_t>(end)]});
  }
  return match;
}

}  // namespace

Result<Regex> Regex::compile(std::string_view pattern, RegexOptions options) {
  auto impl = std::make_shared<Impl>();
  impl->pattern = std::string(pattern);
  impl->options = options;
  const std::string wellFormed = decodeUTF8Lossy(pattern);
  UParseError parseError{};
  UErrorCode status = U_ZERO_ERROR;
  impl->compiled.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(wellFormed), icuFlags(options),
                                                  parseError, status));
  if (U_FAILURE(status) || !impl->compiled) {
    std::string message = "Invalid regular expression \"" + impl->pattern + "\": " + u_errorName(status);
    if (parseError.offset >= 0) {
      message += " at offset " + std::to_string(parseError.offset);
    }
    return Failure{message};
  }
  return Regex(std::move(impl));
}

RegexResult<bool> Regex::test(std::string_view text) const {
  const Subject subject = makeSubject(text);
  auto matcher = makeMatcher(*m_impl, subject);
  if (!matcher) {
    return matcher.error();
  }
  UErrorCode status = U_ZERO_ERROR;
  const bool found = (*matcher)->find(0, status) != 0;
  if (U_FAILURE(status)) {
    return failureOf(status, m_impl->pattern);
  }
  return found;
}

RegexResult<std::optional<RegexMatch>> Regex::firstMatch(std::string_view text, std::size_t fromByte) const {
  const Subject subject = makeSubject(text);
  auto matcher = makeMatcher(*m_impl, subject);
  if (!matcher) {
    return matcher.error();
  }
  const std::size_t start = utf16OffsetOfByte(text, std::min(fromByte, text.size()));
  UErrorCode status = U_ZERO_ERROR;
  const bool found = (*matcher)->find(static_cast<int64_t>(start), status) != 0;
  if (U_FAILURE(status)) {
    return failureOf(status, m_impl->pattern);
  }
  if (!found) {
    return std::optional<RegexMatch>();
  }
  return std::optional<RegexMatch>(currentMatch(**matcher, subject));
}

RegexResult<std::vector<RegexMatch>> Regex::allMatches(std::string_view text) const {
  const Subject subject = makeSubject(text);
  auto matcher = makeMatcher(*m_impl, subject);
  if (!matcher) {
    return matcher.error();
  }
  std::vector<RegexMatch> matches;
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    // find() without a start continues after the previous match and steps
    // over an empty one.
    const bool found = (*matcher)->find(status) != 0;
    if (U_FAILURE(status)) {
      return failureOf(status, m_impl->pattern);
    }
    if (!found) {
      break;
    }
    matches.push_back(currentMatch(**matcher, subject));
  }
  return matches;
}

RegexResult<bool> Regex::matchesEntirely(std::string_view text) const {
  const Subject subject = makeSubject(text);
  auto matcher = makeMatcher(*m_impl, subject);
  if (!matcher) {
    return matcher.error();
  }
  UErrorCode status = U_ZERO_ERROR;
  const bool matched = (*matcher)->matches(status) != 0;
  if (U_FAILURE(status)) {
    return failureOf(status, m_impl->pattern);
  }
  return matched;
}

const std::string& Regex::pattern() const {
  return m_impl->pattern;
}

const RegexOptions& Regex::options() const {
  return m_impl->options;
}

std::size_t Regex::captureGroupCount() const {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(m_impl->compiled->matcher(status));
  return U_SUCCESS(status) && matcher ? static_cast<std::size_t>(matcher->groupCount()) : 0;
}

std::string escapedRegexPattern(std::string_view text) {
  static constexpr std::string_view kSpecial = "*?+[(){}^$|\\./";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (kSpecial.find(c) != std::string_view::npos) {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace nimbrook::platform
