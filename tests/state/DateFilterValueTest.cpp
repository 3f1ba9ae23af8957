// SPDX-License-Identifier: MIT
#include "state/DateFilterValue.hpp"

#include "platform/JsonDecode.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace nimbrook::state {
namespace {

// 2026-07-01T00:00:00Z in seconds since 2001-01-01T00:00:00Z.
constexpr double kFirstOfJuly2026 = 804556800;

TEST(DateFilterValueTest, ParseAbsoluteReadsEachDayPatternAsMidnightUTC) {
  // Covers year-first with dashes or slashes and day-first with dashes. Surrounding whitespace is
  // trimmed.
  for (const char* text : {"2026-07-01", "2026/07/01", "01-07-2026", "  2026-07-01\n"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(DateFilterValue::parseAbsolute(text), DateFilterValue::absolute(kFirstOfJuly2026));
  }
}

TEST(DateFilterValueTest, ParseAbsoluteReadsInternetDateTimes) {
  EXPECT_EQ(DateFilterValue::parseAbsolute("2026-07-01T12:30:00Z"),
            DateFilterValue::absolute(kFirstOfJuly2026 + 12 * 3600 + 30 * 60));
  // An offset of +02:00 means the instant is two hours earlier in UTC.
  EXPECT_EQ(DateFilterValue::parseAbsolute("2026-07-01T00:00:00+02:00"),
            DateFilterValue::absolute(kFirstOfJuly2026 - 2 * 3600));
  for (const char* text :
       {"2026-07-01T12:30:00.5Z", "2026-07-01T12:30:00", "2026-02-30", "tomorrow", "", "2026-07-01 extra", "7d"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(DateFilterValue::parseAbsolute(text), std::nullopt);
  }
}

TEST(DateFilterValueTest, ParseRelativeReadsCountsAndUnits) {
  using Unit = DateRelativeUnit;
  struct Row {
    const char* text;
    std::optional<DateFilterValue> expected;
  };
  // The count is an optionally signed integer with leading zeros allowed, then a case-insensitive
  // unit. Surrounding whitespace is trimmed. The full int64 range fits, while 2^63 overflows and
  // is refused. "m" is not a unit, and months are "mo".
  const Row rows[] = {
      {"7d", DateFilterValue::relative(7, Unit::day)},
      {" 12H ", DateFilterValue::relative(12, Unit::hour)},
      {"3MO", DateFilterValue::relative(3, Unit::month)},
      {"-2w", DateFilterValue::relative(-2, Unit::week)},
      {"+4d", DateFilterValue::relative(4, Unit::day)},
      {"007d", DateFilterValue::relative(7, Unit::day)},
      {"9223372036854775807h", DateFilterValue::relative(INT64_MAX, Unit::hour)},
      {"-9223372036854775808d", DateFilterValue::relative(INT64_MIN, Unit::day)},
      {"9223372036854775808h", std::nullopt},
      {"3m", std::nullopt},
      {"7", std::nullopt},
      {"d", std::nullopt},
      {"mo", std::nullopt},
      {"7 d", std::nullopt},
      {"1.5d", std::nullopt},
      {"7days", std::nullopt},
      {"+d", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(DateFilterValue::parseRelative(row.text), row.expected);
  }
}

TEST(DateFilterValueTest, TextReadsBackThroughTheMatchingParser) {
  const DateFilterValue spans[] = {DateFilterValue::relative(7, DateRelativeUnit::day),
                                   DateFilterValue::relative(-3, DateRelativeUnit::month),
                                   DateFilterValue::relative(0, DateRelativeUnit::hour)};
  for (const DateFilterValue& span : spans) {
    EXPECT_EQ(DateFilterValue::parseRelative(span.text()), span);
  }
  // The time of day is dropped: the text reads back as midnight UTC.
  const DateFilterValue noon = DateFilterValue::absolute(kFirstOfJuly2026 + 12 * 3600);
  EXPECT_EQ(noon.text(), "2026-07-01");
  EXPECT_EQ(DateFilterValue::parseAbsolute(noon.text()), DateFilterValue::absolute(kFirstOfJuly2026));
}

TEST(DateFilterValueTest, AbsoluteTextIsTheUTCDay) {
  // 23:30 on 1 July at five hours behind UTC is 04:30 UTC on 2 July.
  const auto lateEvening = DateFilterValue::parseAbsolute("2026-07-01T23:30:00-05:00");
  ASSERT_TRUE(lateEvening);
  EXPECT_EQ(lateEvening->text(), "2026-07-02");
  // One second before the reference instant falls on the last day of 2000.
  EXPECT_EQ(DateFilterValue::absolute(-1).text(), "2000-12-31");
}

TEST(DateFilterValueTest, UnitNames) {
  for (DateRelativeUnit unit : kAllDateRelativeUnits) {
    // Every unit's raw name reads back to the same unit.
    EXPECT_EQ(dateRelativeUnitFromRaw(rawValue(unit)), unit);
  }
  EXPECT_EQ(rawValue(DateRelativeUnit::month), "month");
  EXPECT_EQ(shortSuffix(DateRelativeUnit::month), "mo");
  // Raw names are lowercase full words, and the short suffix is not accepted as a raw name.
  EXPECT_FALSE(dateRelativeUnitFromRaw("Hour"));
  EXPECT_FALSE(dateRelativeUnitFromRaw("h"));
}

TEST(DateFilterValueTest, StoredFormRoundTrips) {
  // The values cover a date about two millennia before the epoch, a fractional second and a very
  // large week count.
  const DateFilterValue values[] = {DateFilterValue::absolute(-63114076800.0), DateFilterValue::absolute(0.25),
                                    DateFilterValue::relative(-(int64_t{1} << 62), DateRelativeUnit::week)};
  for (const DateFilterValue& value : values) {
    EXPECT_EQ(DateFilterValue::decode(value.encode()), value);
  }
  auto stored = platform::parseJson(R"({"relative":{"value":2,"unit":"hour","note":"x"},"other":1})");
  ASSERT_TRUE(stored.hasValue());
  // Unknown keys inside and beside the case object are ignored.
  EXPECT_EQ(DateFilterValue::decode(*stored), DateFilterValue::relative(2, DateRelativeUnit::hour));
  auto twoCases = platform::parseJson(R"({"relative":{"value":2,"unit":"hour"},"absolute":{"_0":1}})");
  ASSERT_TRUE(twoCases.hasValue());
  try {
    DateFilterValue::decode(*twoCases);
    ADD_FAILURE() << "two cases were read";
  } catch (const platform::JsonDecodeError& error) {
    // Exactly one case key may be present.
    EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.");
  }
}

}  // namespace
}  // namespace nimbrook::state
