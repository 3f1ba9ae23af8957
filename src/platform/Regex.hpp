// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Expected.hpp"
#include "platform/Result.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Regular expressions in ICU syntax (Unicode property classes, look-behind,
// inline comments, capture groups), compiled once and shared between threads.
// Patterns are taken exactly as stored. Matching runs on UTF-16 internally;
// every position handed out is a UTF-8 byte offset into the caller's text.
namespace nimbrook::platform {

/// Matching flags, as the platform's regular-expression options name them.
struct RegexOptions {
  bool caseInsensitive = false;
  /// Whitespace and #-comments in the pattern are ignored.
  bool allowCommentsAndWhitespace = false;
  /// The pattern is a literal text.
  bool ignoreMetacharacters = false;
  /// "." also matches line separators.
  bool dotMatchesLineSeparators = false;
  /// "^" and "$" match at line starts and ends.
  bool anchorsMatchLines = false;
  /// Only "\n" is a line separator.
  bool useUnixLineSeparators = false;
  /// "\b" uses Unicode word boundaries.
  bool useUnicodeWordBoundaries = false;
  /// The time limit of one match call, in ICU's time-limit units (each a
  /// fixed number of engine steps, on the order of a millisecond of work);
  /// 0 means no limit. User and agent patterns always run with a limit.
  int32_t timeLimit = kDefaultRegexTimeLimit;

  static constexpr int32_t kDefaultRegexTimeLimit = 1000;
};

/// A byte range [begin, end) of the matched text.
struct TextRange {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t length() const { return end - begin; }
  friend bool operator==(const TextRange&, const TextRange&) = default;
};

/// One match: `groups[0]` is the whole match, `groups[i]` capture group i
/// (nothing when the group did not take part).
struct RegexMatch {
  std::vector<std::optional<TextRange>> groups;
  const TextRange& range() const { return *groups.front(); }
};

/// Why a match call failed.
enum class RegexFailureKind {
  /// The call ran past the time limit (catastrophic backtracking).
  timeLimitExceeded,
  /// Any other engine failure (stack or memory limits).
  matchFailed,
};

struct RegexFailure {
  RegexFailureKind kind = RegexFailureKind::matchFailed;
  /// A complete message, e.g. "The regular expression timed out: (a+)+$".
  std::string message;
};

template <typename T>
using RegexResult = Expected<T, RegexFailure>;

/// The matching time one command (or one tool call) may spend on user
/// patterns, all of its patterns and threads together: a pattern that is slow
/// on every document ends the command within the allowance, instead of taking
/// the time limit once per document. Create one per command or request and
/// pass it to every match call of its user patterns; safe to share between
/// threads. Time is counted only while a match call runs.
class RegexBudget {
 public:
  /// An allowance of `milliseconds` of matching, by default as many
  /// milliseconds as a single match has time-limit units.
  explicit RegexBudget(int64_t milliseconds = RegexOptions::kDefaultRegexTimeLimit);
  RegexBudget(const RegexBudget&) = delete;
  RegexBudget& operator=(const RegexBudget&) = delete;

  /// Whether the matching done so far has used the allowance up.
  bool exhausted() const;
  /// Counts `nanoseconds` of matching; whether the allowance still holds.
  bool spend(int64_t nanoseconds);

 private:
  std::atomic<int64_t> m_spentNanoseconds{0};
  int64_t m_limitNanoseconds;
};

/// A compiled pattern. Cheap to copy (shared, immutable); safe to use from
/// several threads at once.
class Regex {
 public:
  /// Compiles `pattern`. A bad pattern fails with a message naming the pattern,
  /// the ICU error and its position, e.g.
  /// "Invalid regular expression \"(a\": U_REGEX_MISMATCHED_PAREN at offset 2".
  static Result<Regex> compile(std::string_view pattern, RegexOptions options = {});

  // Each match call runs under `options().timeLimit` when `budget` is null;
  // with a budget it runs until the budget is used up (a call made once it is
  // fails at once), and its time counts against it. Either way running out is
  // a `timeLimitExceeded` failure.

  /// Whether the pattern matches somewhere in `text`.
  RegexResult<bool> test(std::string_view text, RegexBudget* budget = nullptr) const;

  /// The first match at or after byte `fromByte` (clamped to the text), or nothing.
  RegexResult<std::optional<RegexMatch>> firstMatch(std::string_view text, std::size_t fromByte = 0,
                                                    RegexBudget* budget = nullptr) const;

  /// Every non-overlapping match, left to right (an empty match advances by
  /// one character).
  RegexResult<std::vector<RegexMatch>> allMatches(std::string_view text, RegexBudget* budget = nullptr) const;

  /// Whether the whole of `text` matches.
  RegexResult<bool> matchesEntirely(std::string_view text, RegexBudget* budget = nullptr) const;

  /// The pattern as given to `compile`.
  const std::string& pattern() const;
  const RegexOptions& options() const;
  /// Number of capture groups (not counting the whole match).
  std::size_t captureGroupCount() const;

  struct Impl;

 private:
  explicit Regex(std::shared_ptr<const Impl> impl) : m_impl(std::move(impl)) {}
  std::shared_ptr<const Impl> m_impl;
};

/// `text` with the characters * ? + [ ( ) { } ^ $ | \ . / each escaped by a
/// backslash, so that it matches itself as a pattern. "]", "-", "#" and
/// spaces are left as they are (the form stored patterns already use).
std::string escapedRegexPattern(std::string_view text);

}  // namespace nimbrook::platform
