// SPDX-License-Identifier: MIT
#include "metadata/MarkdownFrontmatterParser.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace nimbrook::metadata {
namespace {

namespace parser = MarkdownFrontmatterParser;

struct SplitCase {
  const char* name;
  std::string text;
  std::optional<std::string> frontmatter;
  std::string body;
};

// The cases require each fence to be exactly three hyphens on its own line. A trailing space, a
// fourth hyphen, a dots line or a missing close all leave the text unsplit, and then the whole
// input comes back as the body, byte-order mark included.
TEST(MarkdownFrontmatterParser, SplitsFencesExactly) {
  // This is prepended to inputs to check that the mark is skipped only when frontmatter follows it
  // and is kept in the body otherwise.
  const std::string bom = "\xEF\xBB\xBF";
  const std::vector<SplitCase> cases = {
      {"plain", "---\nk: v\n---\nbody\n", "k: v", "body\n"},
      {"fence with a trailing space", "--- \nk: v\n---\nbody", std::nullopt, "--- \nk: v\n---\nbody"},
      {"four hyphens", "----\nk: v\n----\nbody", std::nullopt, "----\nk: v\n----\nbody"},
      {"never closed", "---\nk: v\nbody\n", std::nullopt, "---\nk: v\nbody\n"},
      {"empty block", "---\n---\ntext", "", "text"},
      {"closing fence last, no line feed", "---\nk: v\n---", "k: v", ""},
      {"CRLF throughout", "---\r\nk: v\r\n---\r\nbody\r\n", "k: v", "body\r\n"},
      {"byte-order mark skipped", bom + "---\nk: v\n---\nb", "k: v", "b"},
      {"byte-order mark kept without frontmatter", bom + "text", std::nullopt, bom + "text"},
      {"dots do not close", "---\nk: v\n...\nbody", std::nullopt, "---\nk: v\n...\nbody"},
      {"empty text", "", std::nullopt, ""},
      {"only the opening fence", "---", std::nullopt, "---"},
  };
  // SCOPED_TRACE labels each failure with the case name, since every row runs inside this single
  // test.
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    const auto split = parser::split(testCase.text);
    // ASSERT rather than EXPECT, so that when presence differs the dereference below never runs on
    // an empty optional.
    ASSERT_EQ(split.frontmatter.has_value(), testCase.frontmatter.has_value());
    if (testCase.frontmatter) {
      EXPECT_EQ(*split.frontmatter, *testCase.frontmatter);
    }
    EXPECT_EQ(split.body, testCase.body);
  }
}

// An empty block and no block at all both parse to an empty map, so callers get the same result
// for either.
TEST(MarkdownFrontmatterParser, EmptyBlockReadsAsEmptyMap) {
  EXPECT_TRUE(parser::parse(parser::split("---\n---\ntext").frontmatter).empty());
  EXPECT_TRUE(parser::parse(std::nullopt).empty());
}

// Short builders that keep the expected maps in the tables readable as data.
FrontmatterValue text(const char* value) {
  return FrontmatterValue::string(value);
}
FrontmatterValue list(std::vector<std::string> items) {
  return FrontmatterValue::list(std::move(items));
}

// An empty expected map means nothing was stored for that text, not that parsing failed.
struct ParseCase {
  const char* name;
  std::string frontmatter;
  FrontmatterMap expected;
};

// Several rows pin down choices. Only the first colon splits key from value. Inline list items
// stay text, while dash-list items are typed and then stored as text, so 1.0 becomes "1". A nested
// map's keys land at top level, and a key with nothing under it becomes null. An empty, unclosed
// or unbalanced quoted value drops the key entirely. Quoted scalars are still typed.
TEST(MarkdownFrontmatterParser, ReadsKeysAndValues) {
  const std::vector<ParseCase> cases = {
      {"first colon splits", "title: A: B", {{"title", text("A: B")}}},
      {"inline list with quotes", "l: [a, 'b c', \"d\"]", {{"l", list({"a", "b c", "d"})}}},
      {"empty inline list", "l: []", {{"l", list({})}}},
      {"inline items are not typed", "l: [2024, true]", {{"l", list({"2024", "true"})}}},
      {"dash list typed then as text",
       "l:\n  - 1.0\n  - 2024-01-05\n  - 'x'",
       {{"l", list({"1", "2024-01-05", "'x'"})}}},
      {"nested map flattens", "parent:\n  child: 1", {{"child", FrontmatterValue::number(1)}}},
      {"same-indent non-dash line gives null",
       "a:\nb: 2",
       {{"a", FrontmatterValue::null()}, {"b", FrontmatterValue::number(2)}}},
      {"only blank lines follow", "a:\n\n   \n", {{"a", FrontmatterValue::null()}}},
      {"comment stripped", "a: see # this", {{"a", text("see")}}},
      {"hash at the start is no comment", "a: #ff0000", {{"a", text("#ff0000")}}},
      {"hash space word at the start", "a: # note", {{"a", text("# note")}}},
      {"hash inside quotes", "a: 'a # b'", {{"a", text("a # b")}}},
      {"two quotes store nothing", "a: ''\nb: \"\"", {}},
      {"unclosed quote stores nothing", "a: \"open", {}},
      {"unclosed inline list stores nothing", "a: [x, y", {}},
      {"later key wins", "a: 1\na: 2", {{"a", FrontmatterValue::number(2)}}},
      {"quoted number is a number", "a: '42'", {{"a", FrontmatterValue::number(42)}}},
      {"quoted true is a bool", "a: \"true\"", {{"a", FrontmatterValue::boolean(true)}}},
      {"quoted null is null", "a: 'null'", {{"a", FrontmatterValue::null()}}},
      {"key case and quotes kept", "'Title': x\nTitle: y", {{"'Title'", text("x")}, {"Title", text("y")}}},
      {"common indentation removed",
       "  a: 1\n  l:\n  - x\n  - y",
       {{"a", FrontmatterValue::number(1)}, {"l", list({"x", "y"})}}},
      {"dash line outside a list skipped", "- stray\na: 1", {{"a", FrontmatterValue::number(1)}}},
      {"comment line skipped", "# a: 1\nb: 2", {{"b", FrontmatterValue::number(2)}}},
      {"dash list ends at a shallower line", "a:\n  - x\nb: y", {{"a", list({"x"})}, {"b", text("y")}}},
      {"CRLF lines", "a: 1\r\nb: x", {{"a", FrontmatterValue::number(1)}, {"b", text("x")}}},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    EXPECT_EQ(parser::parse(testCase.frontmatter), testCase.expected);
  }
}

// The expected value is nullopt when parseScalar yields nothing. stringValues is the printed form,
// and it is empty for null.
struct ScalarCase {
  const char* text;
  std::optional<FrontmatterValue> expected;
  std::vector<std::string> stringValues;
};

// Numbers accept leading zeros, exponents, hex and a sign, and print without a trailing fraction.
// A value past the 64-bit integer range stays exact as a double. Infinity and NaN words and
// overflowing exponents stay text, and only the exact case of true reads as a bool. Unbalanced
// brackets or quotes give no value, while a balanced bracket pair is plain text here.
TEST(MarkdownFrontmatterParser, TypesScalars) {
  const std::vector<ScalarCase> cases = {
      {"007", FrontmatterValue::number(7), {"7"}},
      {"1e3", FrontmatterValue::number(1000), {"1000"}},
      {"0x10", FrontmatterValue::number(16), {"16"}},
      {"-0", FrontmatterValue::number(-0.0), {"0"}},
      {"1.5", FrontmatterValue::number(1.5), {"1.5"}},
      {"+.25", FrontmatterValue::number(0.25), {"0.25"}},
      {"9223372036854775808", FrontmatterValue::number(9223372036854775808.0), {"9223372036854775808"}},
      {"1,000", text("1,000"), {"1,000"}},
      {"NULL", FrontmatterValue::null(), {}},
      {"~", FrontmatterValue::null(), {}},
      {"True", FrontmatterValue::boolean(true), {"true"}},
      {"yes", text("yes"), {"yes"}},
      // Non-finite words stay text so that no document ever holds a NaN.
      {"nan", text("nan"), {"nan"}},
      {"-Infinity", text("-Infinity"), {"-Infinity"}},
      {"INF", text("INF"), {"INF"}},
      {"1e400", text("1e400"), {"1e400"}},
      {"", std::nullopt, {}},
      {"[a", std::nullopt, {}},
      {"a}", std::nullopt, {}},
      {"'a", std::nullopt, {}},
      {"[a]", text("[a]"), {"[a]"}},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.text);
    // stringValues is checked beside equality because it fixes the printed form, for example -0
    // prints as "0" and 1e3 as "1000".
    const auto value = parser::parseScalar(testCase.text);
    ASSERT_EQ(value.has_value(), testCase.expected.has_value());
    if (value) {
      EXPECT_EQ(*value, *testCase.expected);
      EXPECT_EQ(value->stringValues(), testCase.stringValues);
    }
  }
}

// Dates are reduced to a UTC day. 23:30 at -05:00 is 04:30 the next day in UTC, so it prints as
// 2024-01-06. Day-first and slash spellings give the same day as the ISO form.
TEST(MarkdownFrontmatterParser, TypesDatesInUTC) {
  const struct {
    const char* text;
    const char* day;
  } cases[] = {
      {"2024-01-05", "2024-01-05"},
      {"05-01-2024", "2024-01-05"},
      {"2024/01/05", "2024-01-05"},
      {"2024-01-05T23:30:00-05:00", "2024-01-06"},
      {"2024-01-05T10:00:00.250Z", "2024-01-05"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.text);
    const auto value = parser::parseScalar(testCase.text);
    ASSERT_TRUE(value.has_value());
    ASSERT_EQ(value->kind(), FrontmatterValue::Kind::date);
    EXPECT_EQ(value->stringValues(), std::vector<std::string>{testCase.day});
  }
  // This compares the stored instants, not only the printed day, so both spellings must land on
  // the same moment.
  EXPECT_EQ(parser::parseScalar("2024-01-05")->asDate(), parser::parseScalar("05-01-2024")->asDate());
  // An impossible day falls back to text instead of rolling over into the next month.
  EXPECT_EQ(parser::parseScalar("2024-02-30")->kind(), FrontmatterValue::Kind::string);
}

// The date readers without any shortcut: the two internet date-time forms,
// then the formatter patterns.
std::optional<platform::Date> generalDateReading(std::string_view text) {
  // ISO 8601 is tried first with fractional seconds required, then with them rejected, so texts
  // with and without fractions are both read. The first success wins.
  for (const auto fractions : {platform::FractionalSeconds::required, platform::FractionalSeconds::rejected}) {
    if (auto date = platform::parseISO8601(text, fractions)) {
      return date;
    }
  }
  // The fixed patterns are tried only after both ISO forms fail. They are read in UTC, so the day
  // never shifts with the local zone, and the first pattern that reads the text wins.
  for (const std::string_view pattern : {"yyyy-MM-dd", "yyyy/MM/dd", "dd-MM-yyyy"}) {
    if (auto date = platform::parseDate(text, pattern, platform::TimeZone::utc())) {
      return date;
    }
  }
  return std::nullopt;
}

// parseDateScalar must return exactly what the general readers return for each text. Any quicker
// path it takes must therefore agree on which texts are valid as well as on the instant produced.
TEST(MarkdownFrontmatterParser, ReadsPlainDaysAsTheFormatterDoes) {
  const std::vector<std::string> cases = {
      // Plain days, including leap days, century years and the range ends.
      "2026-05-13", "2024-02-29", "2023-02-29", "2000-02-29", "1900-02-29", "2100-02-28", "1600-02-29", "1583-01-01",
      "1999-12-31", "9999-12-31", "2024-04-31", "2024-06-30",
      // Around and before the calendar cutover (left to the formatter).
      "1582-12-31", "1582-10-15", "1582-10-14", "1582-10-04", "1000-02-29", "0001-01-01", "0000-01-01",
      // Out of range fields.
      "2024-00-10", "2024-13-01", "2024-01-00", "2024-01-32", "2024-02-30",
      // Other spellings of a day: shorter fields, other separators, more text.
      "2024-5-01", "2024-05-1", "2024/05/01", "01-05-2024", "20240-01-01", "2024-01-01 ", "2024-01-01x",
      "2024-01-01T00:00:00Z", "2024-01-01T12:30:00.5+02:00", "+024-01-01", "2024--1-01", "2024-0a-01"};
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parser::parseDateScalar(text), generalDateReading(text));
  }
  // Every year of the shortcut's range at the days where month lengths and
  // leap years show.
  for (int year = 1583; year <= 2500; ++year) {
    for (const char* day : {"-01-01", "-02-28", "-02-29", "-03-01", "-12-31"}) {
      const std::string text = std::to_string(year) + day;
      ASSERT_EQ(parser::parseDateScalar(text), generalDateReading(text)) << text;
    }
  }
}

// Only a hash preceded by a space or tab starts a comment, and quoted text is skipped over. The
// whitespace before the hash is dropped, but text with no comment comes back unchanged, outer
// spaces included.
TEST(MarkdownFrontmatterParser, StripsInlineComments) {
  EXPECT_EQ(parser::stripInlineComment("see # this"), "see");
  EXPECT_EQ(parser::stripInlineComment("see\t# this"), "see");
  EXPECT_EQ(parser::stripInlineComment("a#b"), "a#b");
  EXPECT_EQ(parser::stripInlineComment("\"a # b\" # c"), "\"a # b\"");
  EXPECT_EQ(parser::stripInlineComment(" untouched "), " untouched ");
}

}  // namespace
}  // namespace nimbrook::metadata
