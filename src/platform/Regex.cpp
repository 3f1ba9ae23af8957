// SPDX-License-Identifier: MIT
#include "platform/Regex.hpp"

#include "platform/Unicode.hpp"

#include <unicode/parseerr.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <optional>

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

// Decodes `utf8` one scalar at a time. An ill-formed byte becomes one U+FFFD unit mapped to its
// own offset, so every table entry starts a scalar or a replaced byte.
Subject makeSubject(std::string_view utf8) {
  Subject subject;
  subject.byteOffsets.reserve(utf8.size() + 1);
  std::u16string units;
  units.reserve(utf8.size());
  for (std::size_t offset = 0; offset < utf8.size();) {
    const DecodedScalar decoded = decodeScalar(utf8, offset);
    // A scalar above U+FFFF takes two UTF-16 units, and both units map to the scalar's first byte.
    // Example: for "é" followed by U+1F600 (2 + 4 bytes) the offsets are 0, 2, 2 and then 6 at the
    // end.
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
  // The end entry lets a match that reaches the end of the subject map to `utf8.size()`, so the
  // table has one entry more than there are units.
  subject.byteOffsets.push_back(utf8.size());
  subject.text = icu::UnicodeString(units.data(), static_cast<int32_t>(units.size()));
  return subject;
}

// Each option adds exactly one ICU flag; with no option set, the pattern compiles with ICU's
// defaults.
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

// Maps an ICU status to a failure kind. The engine's own time limit and a budget callback that
// refuses to go on both become `timeLimitExceeded`, so callers see one kind of running out; any
// other status keeps its ICU error name in the message.
RegexFailure failureOf(UErrorCode status, const std::string& pattern) {
  // A budget stops a match through the progress callback.
  if (status == U_REGEX_TIME_OUT || status == U_REGEX_STOPPED_BY_CALLER) {
    return {RegexFailureKind::timeLimitExceeded, "The regular expression timed out: " + pattern};
  }
  return {RegexFailureKind::matchFailed,
          "The regular expression could not be matched: " + pattern + ": " + u_errorName(status)};
}

/// Charges the time of one match call to a budget: at each progress callback
/// of the engine (every ten thousand backtracking steps) and when the call ends.
class BudgetMeter {
 public:
  // Starts the clock when `prepareCall` creates it, before the subject is built, so the UTF-16
  // conversion is charged to the budget as well.
  explicit BudgetMeter(RegexBudget& budget) : m_budget(budget), m_last(std::chrono::steady_clock::now()) {}
  BudgetMeter(const BudgetMeter&) = delete;
  BudgetMeter& operator=(const BudgetMeter&) = delete;
  // Charges whatever time the last progress callback did not cover, once the `MatchCall` holding
  // the meter is destroyed. A match that ends between two callbacks is still charged in full.
  ~BudgetMeter() { charge(); }

  /// Charges the time since the last charge; whether the budget still holds.
  bool charge() {
    const auto now = std::chrono::steady_clock::now();
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_last).count();
    m_last = now;
    // The time is added to the shared total even when the answer is false, so the time of threads
    // that run out together is all counted.
    return m_budget.spend(elapsed);
  }

  // ICU calls this with the context given to `setMatchCallback`. Returning 0 makes the engine stop
  // with U_REGEX_STOPPED_BY_CALLER, which `failureOf` reports as a time-out.
  static UBool U_CALLCONV onProgress(const void* context, int32_t /*steps*/) {
    return static_cast<BudgetMeter*>(const_cast<void*>(context))->charge() ? 1 : 0;
  }

 private:
  RegexBudget& m_budget;
  std::chrono::steady_clock::time_point m_last;
};

/// What one match call works with: the subject, a matcher over it bounded by
/// the pattern's time limit or by the budget, and the budget's meter.
struct MatchCall {
  // Declared first, so it is destroyed last: its final charge also covers tearing down the matcher
  // and the subject.
  std::optional<BudgetMeter> meter;
  Subject subject;
  // The ICU matcher keeps a reference to `subject.text`, which is declared before it and so
  // outlives it.
  std::unique_ptr<icu::RegexMatcher> matcher;
};

/// Prepares a match of `impl` over `text`; fails at once with a time-out when
/// `budget` is already used up.
RegexResult<std::unique_ptr<MatchCall>> prepareCall(const Regex::Impl& impl, std::string_view text,
                                                    RegexBudget* budget) {
  if (budget && budget->exhausted()) {
    return failureOf(U_REGEX_TIME_OUT, impl.pattern);
  }
  // The call lives on the heap so that two things stay at fixed addresses when the result is moved
  // out: the meter, which ICU holds as callback context, and the subject text, which the matcher
  // reads.
  auto call = std::make_unique<MatchCall>();
  if (budget) {
    call->meter.emplace(*budget);
  }
  call->subject = makeSubject(text);
  UErrorCode status = U_ZERO_ERROR;
  call->matcher.reset(impl.compiled->matcher(call->subject.text, status));
  if (U_SUCCESS(status) && call->matcher) {
    // With a budget, only the budget bounds the call. The pattern's own `timeLimit` is not set
    // then, so one call may run past it while the shared allowance lasts.
    if (call->meter) {
      call->matcher->setMatchCallback(&BudgetMeter::onProgress, &*call->meter, status);
    } else if (impl.options.timeLimit > 0) {
      call->matcher->setTimeLimit(impl.options.timeLimit, status);
    }
  }
  if (U_FAILURE(status) || !call->matcher) {
    return failureOf(status, impl.pattern);
  }
  return call;
}

// Group 0 is the whole match. ICU reports -1 for a group that took no part, and that group becomes
// nothing. Both ends go through the subject's table: UTF-16 [1, 3) over "é" followed by U+1F600
// gives bytes [2, 6).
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

// The pattern is repaired with `decodeUTF8Lossy` before conversion, so ill-formed bytes compile as
// U+FFFD. Messages and `pattern()` keep the bytes as given, and every copy of the returned `Regex`
// shares this one `Impl`.
Result<Regex> Regex::compile(std::string_view pattern, RegexOptions options) {
  auto impl = std::make_shared<Impl>();
  impl->pattern = std::string(pattern);
  impl->options = options;
  const std::string wellFormed = decodeUTF8Lossy(pattern);
  UParseError parseError{};
  UErrorCode status = U_ZERO_ERROR;
  impl->compiled.reset(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(wellFormed), icuFlags(options), parseError, status));
  if (U_FAILURE(status) || !impl->compiled) {
    std::string message = "Invalid regular expression \"" + impl->pattern + "\": " + u_errorName(status);
    // A negative offset names no position, so no offset is added to the message.
    if (parseError.offset >= 0) {
      message += " at offset " + std::to_string(parseError.offset);
    }
    return Failure{message};
  }
  return Regex(std::move(impl));
}

RegexResult<bool> Regex::test(std::string_view text, RegexBudget* budget) const {
  auto call = prepareCall(*m_impl, text, budget);
  if (!call) {
    return call.error();
  }
  UErrorCode status = U_ZERO_ERROR;
  // Only whether a match exists is read; none of its groups are converted.
  const bool found = (*call)->matcher->find(0, status) != 0;
  if (U_FAILURE(status)) {
    return failureOf(status, m_impl->pattern);
  }
  return found;
}

RegexResult<std::optional<RegexMatch>> Regex::firstMatch(std::string_view text, std::size_t fromByte,
                                                         RegexBudget* budget) const {
  auto call = prepareCall(*m_impl, text, budget);
  if (!call) {
    return call.error();
  }
  // The byte offset becomes a UTF-16 index by decoding the text before it. An offset inside a
  // scalar moves past that scalar: byte 1 of "é" gives index 1, the end of "é".
  const std::size_t start = utf16OffsetOfByte(text, std::min(fromByte, text.size()));
  UErrorCode status = U_ZERO_ERROR;
  const bool found = (*call)->matcher->find(static_cast<int64_t>(start), status) != 0;
  if (U_FAILURE(status)) {
    return failureOf(status, m_impl->pattern);
  }
  if (!found) {
    return std::optional<RegexMatch>();
  }
  return std::optional<RegexMatch>(currentMatch(*(*call)->matcher, (*call)->subject));
}

RegexResult<std::vector<RegexMatch>> Regex::allMatches(std::string_view text, RegexBudget* budget) const {
  auto call = prepareCall(*m_impl, text, budget);
  if (!call) {
    return call.error();
  }
  std::vector<RegexMatch> matches;
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    // find() without a start continues after the previous match and steps
    // over an empty one.
    const bool found = (*call)->matcher->find(status) != 0;
    // A failure part way through, such as the budget running out, discards every match found so
    // far.
    if (U_FAILURE(status)) {
      return failureOf(status, m_impl->pattern);
    }
    if (!found) {
      break;
    }
    matches.push_back(currentMatch(*(*call)->matcher, (*call)->subject));
  }
  return matches;
}

RegexResult<bool> Regex::matchesEntirely(std::string_view text, RegexBudget* budget) const {
  auto call = prepareCall(*m_impl, text, budget);
  if (!call) {
    return call.error();
  }
  UErrorCode status = U_ZERO_ERROR;
  // matches() needs the whole subject, from its first unit to its last, to match, unlike the
  // find() calls above.
  const bool matched = (*call)->matcher->matches(status) != 0;
  if (U_FAILURE(status)) {
    return failureOf(status, m_impl->pattern);
  }
  return matched;
}

// Milliseconds are stored as nanoseconds. Example: the default 1000 ms gives a limit of 1 000 000
// 000 ns.
RegexBudget::RegexBudget(int64_t milliseconds) : m_limitNanoseconds(milliseconds * 1000000) {
}

bool RegexBudget::exhausted() const {
  return m_spentNanoseconds.load(std::memory_order_relaxed) >= m_limitNanoseconds;
}

bool RegexBudget::spend(int64_t nanoseconds) {
  // fetch_add returns the total before this charge, so the answer is whether the total after it
  // stays under the limit. With 990 ms spent of 1000, charging 20 ms makes 1010 ms and returns
  // false, and later calls then fail at once through `exhausted`.
  return m_spentNanoseconds.fetch_add(nanoseconds, std::memory_order_relaxed) + nanoseconds < m_limitNanoseconds;
}

const std::string& Regex::pattern() const {
  return m_impl->pattern;
}

const RegexOptions& Regex::options() const {
  return m_impl->options;
}

std::size_t Regex::captureGroupCount() const {
  UErrorCode status = U_ZERO_ERROR;
  // Builds a matcher with no subject only to read the group count; any failure gives 0.
  std::unique_ptr<icu::RegexMatcher> matcher(m_impl->compiled->matcher(status));
  return U_SUCCESS(status) && matcher ? static_cast<std::size_t>(matcher->groupCount()) : 0;
}

// Works byte by byte. The bytes of multi-byte UTF-8 sequences are never in the set, so they pass
// unchanged. Example: "a.b/c" becomes "a\.b\/c".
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
