// SPDX-License-Identifier: MIT
#include "platform/Regex.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace nimbrook::platform {
namespace {

// Compiles a pattern the test expects to be valid, reporting the compile message as a test failure
// otherwise.
Regex compiled(std::string_view pattern, RegexOptions options = {}) {
  Result<Regex> regex = Regex::compile(pattern, options);
  EXPECT_TRUE(regex.hasValue()) << (regex ? "" : regex.error().message);
  return std::move(regex).value();
}

TEST(Regex, BadPatternFailsWithMessage) {
  const Result<Regex> regex = Regex::compile("(a");
  ASSERT_FALSE(regex.hasValue());
  // The message quotes the pattern and names the ICU error code.
  EXPECT_NE(std::string::npos, regex.error().message.find("Invalid regular expression \"(a\""));
  EXPECT_NE(std::string::npos, regex.error().message.find("U_REGEX_MISMATCHED_PAREN"));
}

TEST(Regex, MatchRangesAreUTF8ByteOffsets) {
  const std::string text = "\xC3\xA9t\xC3\xA9 #caf\xC3\xA9 \xF0\x9F\x98\x80 #x";  // été #café 😀 #x
  // \p{L}+ takes letters of any script, so multibyte letters belong to a tag. Only "#café" and
  // "#x" are tags.
  const Regex tags = compiled("#(\\p{L}+)");
  const auto matches = tags.allMatches(text);
  ASSERT_TRUE(matches.hasValue());
  ASSERT_EQ(2u, matches->size());
  const RegexMatch& first = (*matches)[0];
  // Ranges are byte offsets into the UTF-8 string, so substr with them yields exactly the tag's
  // bytes.
  EXPECT_EQ("#caf\xC3\xA9", text.substr(first.range().begin, first.range().length()));
  ASSERT_TRUE(first.groups[1].has_value());
  EXPECT_EQ("caf\xC3\xA9", text.substr(first.groups[1]->begin, first.groups[1]->length()));
  const RegexMatch& second = (*matches)[1];
  EXPECT_EQ("x", text.substr(second.groups[1]->begin, second.groups[1]->length()));

  // Searching from the first match's end finds the same range that allMatches gave as the second
  // match.
  const auto later = tags.firstMatch(text, first.range().end);
  ASSERT_TRUE(later.hasValue() && later->has_value());
  EXPECT_EQ(second.range(), (*later)->range());
  EXPECT_EQ(1u, tags.captureGroupCount());
}

TEST(Regex, OptionsAndSyntax) {
  struct Case {
    std::string pattern;
    RegexOptions options;
    std::string text;
    bool matches;
  };
  RegexOptions insensitive;
  insensitive.caseInsensitive = true;
  RegexOptions lines;
  lines.anchorsMatchLines = true;
  // Covers case folding, line anchors, lookbehind, an inline comment and a Unicode digit class.
  const std::vector<Case> cases = {
      {"abc", {}, "xABCx", false},       {"abc", insensitive, "xABCx", true}, {"^b$", {}, "a\nb\nc", false},
      {"^b$", lines, "a\nb\nc", true},   {"(?<!x)y", {}, "xy", false},        {"(?<!x)y", {}, "zy", true},
      {"a(?#comment)b", {}, "ab", true}, {"\\p{N}+", {}, "\xD9\xA3", true},  // Arabic-Indic digit three
  };
  for (const Case& c : cases) {
    const auto result = compiled(c.pattern, c.options).test(c.text);
    ASSERT_TRUE(result.hasValue()) << c.pattern;
    EXPECT_EQ(c.matches, *result) << c.pattern << " on " << c.text;
  }
  // matchesEntirely needs the whole text to match, while test accepts a match anywhere.
  EXPECT_TRUE(*compiled("a+").matchesEntirely("aaa"));
  EXPECT_FALSE(*compiled("a+").matchesEntirely("aab"));
}

TEST(Regex, EmptyMatchesAdvance) {
  const auto matches = compiled("x*").allMatches("ab");
  ASSERT_TRUE(matches.hasValue());
  EXPECT_EQ(3u, matches->size());  // before a, before b, at the end
}

TEST(Regex, CatastrophicPatternTimesOutQuickly) {
  RegexOptions options;
  options.timeLimit = 50;
  const Regex regex = compiled("(a+)+$", options);
  const std::string text = std::string(64, 'a') + "!";
  const auto started = std::chrono::steady_clock::now();
  const auto result = regex.test(text);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result.hasValue());
  EXPECT_EQ(RegexFailureKind::timeLimitExceeded, result.error().kind);
  EXPECT_NE(std::string::npos, result.error().message.find("timed out"));
  // The ten-second bound only shows the match was stopped long before the backtracking would
  // finish on its own.
  EXPECT_LT(elapsed, std::chrono::seconds(10));
  // The default limit also stops it.
  const auto defaulted = compiled("(a+)+$").allMatches(text);
  ASSERT_FALSE(defaulted.hasValue());
  EXPECT_EQ(RegexFailureKind::timeLimitExceeded, defaulted.error().kind);
}

TEST(Regex, SharedBetweenThreads) {
  const Regex regex = compiled("[0-9]+");
  std::vector<std::thread> threads;
  std::vector<int> counts(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Each call finds three numbers, so 200 calls make 600. Each thread writes only its own
        // entry of counts.
        counts[t] += static_cast<int>(regex.allMatches("1 22 333")->size());
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (const int count : counts) {
    EXPECT_EQ(600, count);
  }
}

// Matches that each stay far below a single match's time limit still use a
// shared budget up: every call counts, and once it is used up every call of
// every method fails as a time-out at once, even on a trivial text.
TEST(RegexBudget, CallsTogetherUseItUp) {
  RegexOptions unlimited;
  unlimited.timeLimit = 0;
  const Regex slow = compiled("(a|aa)*c", unlimited);
  // With no 'c' in the text, each call backtracks heavily but still finishes on its own, far below
  // any single time-out.
  const std::string text(18, 'a');
  RegexBudget budget(50);
  int calls = 0;
  // The cap of 100000 calls bounds the loop, and the budget is expected to run out well before it.
  for (; calls < 100000; ++calls) {
    const auto result = slow.test(text, &budget);
    if (!result) {
      EXPECT_EQ(RegexFailureKind::timeLimitExceeded, result.error().kind);
      // The time-out message names the pattern that ran out.
      EXPECT_NE(std::string::npos, result.error().message.find("(a|aa)*c"));
      break;
    }
  }
  EXPECT_LT(calls, 100000);
  ASSERT_TRUE(budget.exhausted());
  const Regex trivial = compiled("a");
  // Once the budget is exhausted, every method fails at once, even for a one-letter pattern on a
  // one-letter text.
  EXPECT_FALSE(trivial.test("a", &budget).hasValue());
  EXPECT_FALSE(trivial.firstMatch("a", 0, &budget).hasValue());
  EXPECT_FALSE(trivial.allMatches("a", &budget).hasValue());
  EXPECT_FALSE(trivial.matchesEntirely("a", &budget).hasValue());
  // Without the budget the pattern's own limit applies, as before.
  EXPECT_TRUE(*trivial.test("a"));
}

// One match that never ends on its own is stopped by the budget even when
// the pattern has no time limit of its own; threads draw from one budget.
TEST(RegexBudget, StopsOneLongMatchAndIsSharedByThreads) {
  RegexOptions unlimited;
  unlimited.timeLimit = 0;
  const Regex catastrophic = compiled("(a+)+$", unlimited);
  const std::string text = std::string(64, 'a') + "!";
  RegexBudget budget(50);
  // Each thread writes only its own slot. The initial false values are all replaced by the
  // threads' results.
  std::vector<RegexResult<bool>> results(4, false);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&, t] { results[t] = catastrophic.test(text, &budget); });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (const auto& result : results) {
    ASSERT_FALSE(result.hasValue());
    EXPECT_EQ(RegexFailureKind::timeLimitExceeded, result.error().kind);
  }
  EXPECT_TRUE(budget.exhausted());
}

TEST(RegexBudget, SpendingCountsUpToTheAllowance) {
  RegexBudget budget(2);
  EXPECT_FALSE(budget.exhausted());
  // spend returns true while the running total stays under the allowance. 1,500,000 leaves an
  // allowance of 2 open, and another 500,000 exhausts it.
  EXPECT_TRUE(budget.spend(1500000));
  EXPECT_FALSE(budget.exhausted());
  EXPECT_FALSE(budget.spend(500000));
  EXPECT_TRUE(budget.exhausted());
  // A zero allowance is exhausted from the start, so any call given it fails.
  RegexBudget none(0);
  EXPECT_TRUE(none.exhausted());
  EXPECT_FALSE(compiled("a").test("a", &none).hasValue());
}

TEST(Regex, EscapedPatternMatchesItself) {
  EXPECT_EQ("docs\\/notes", escapedRegexPattern("docs/notes"));
  // Slash, backslash and every metacharacter shown get a backslash, while ']', '-', '#' and the
  // space are left as they are.
  EXPECT_EQ("a\\*\\?\\+\\[\\(\\)\\{\\}\\^\\$\\|\\\\\\.\\/]-# b", escapedRegexPattern("a*?+[(){}^$|\\./]-# b"));
  const std::string literal = "a.b*(c)[d]/e-f";
  // The escaped literal matches the whole literal, and an escaped dot no longer matches any
  // character.
  EXPECT_TRUE(*compiled(escapedRegexPattern(literal)).matchesEntirely(literal));
  EXPECT_FALSE(*compiled(escapedRegexPattern("a.b")).test("axb"));
}

}  // namespace
}  // namespace nimbrook::platform
