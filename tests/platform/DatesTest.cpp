// SPDX-License-Identifier: MIT
#include "platform/Dates.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace nimbrook::platform {
namespace {

// Tests the date layer. It covers conversion between Unix time and seconds since the 2001-01-01
// reference date, and ISO 8601 writing and strict parsing with and without fractional seconds. It
// also covers day-only and pattern-based parsing in named zones, and calendar arithmetic across
// daylight-saving changes. utc builds an instant from calendar components in UTC for the
// expectations. The millisecond writer is compared with the general pattern formatter, and one
// case runs parsing and formatting on several threads at once.
Date utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return *dateFromComponents(year, month, day, hour, minute, second, TimeZone::utc());
}

TEST(Dates, ReferenceDateAndUnixTime) {
  // 978307200 Unix seconds is the reference date, so it maps to zero.
  EXPECT_EQ(0.0, Date::fromUnixSeconds(978307200).secondsSinceReferenceDate);
  EXPECT_EQ(978307200.0, Date{}.unixSeconds());
  const timespec time{978307201, 500000000};
  // 978307201.5 Unix seconds is 1.5 seconds after the reference date, and 978307199.75 is 0.25
  // seconds before it.
  EXPECT_EQ(1.5, Date::fromTimespec(time).secondsSinceReferenceDate);
  EXPECT_EQ(-0.25, Date::fromUnixNanoseconds(978307199750000000).secondsSinceReferenceDate);
  // Microseconds survive for present-day modification times.
  const Date modified = Date::fromUnixNanoseconds(1700000000123456000);
  EXPECT_NEAR(1700000000.123456, modified.unixSeconds(), 1e-6);
  EXPECT_EQ(-63114076800.0, kDistantPast.secondsSinceReferenceDate);
  // now is only checked to lie within five seconds of the system clock.
  EXPECT_LT(std::abs(Date::now().unixSeconds() - static_cast<double>(std::time(nullptr))), 5.0);
}

TEST(Dates, ISO8601Output) {
  EXPECT_EQ("2001-01-01T00:00:00Z", formatISO8601(Date{}));
  EXPECT_EQ("2024-05-01T12:00:00Z", formatISO8601(utc(2024, 5, 1, 12)));
  // Fractions are dropped, not rounded: 12:00:00.999 still prints 12:00:00.
  EXPECT_EQ("2024-05-01T12:00:00Z", formatISO8601(Date{utc(2024, 5, 1, 12).secondsSinceReferenceDate + 0.999}));
  // Half a second before the epoch prints as 23:59:59 of the previous day, so negative fractions
  // round down.
  EXPECT_EQ("1969-12-31T23:59:59Z", formatISO8601(Date::fromUnixSeconds(-0.5)));
  // Before the Gregorian reform days are Julian, as in every calendar here.
  EXPECT_EQ("0001-01-01T00:00:00Z", formatISO8601(kDistantPast));
  EXPECT_EQ(kDistantPast, parseISO8601("0001-01-01T00:00:00Z"));
  EXPECT_EQ("0001-01-01", formatDayOnly(kDistantPast));
  // One second before -12219292800 is 1582-10-04, while that instant itself is 1582-10-15, so ten
  // calendar days vanish at the switch.
  EXPECT_EQ("1582-10-04T23:59:59Z", formatISO8601(Date::fromUnixSeconds(-12219292801)));
  EXPECT_EQ("1582-10-15T00:00:00Z", formatISO8601(Date::fromUnixSeconds(-12219292800)));
  EXPECT_EQ(Date::fromUnixSeconds(-12219292801), parseISO8601("1582-10-04T23:59:59Z"));
  // 02:00 at +01:00 is 01:00 UTC, one hour after the switch instant.
  EXPECT_EQ(Date::fromUnixSeconds(-12219292800 + 3600), parseISO8601("1582-10-15T02:00:00+01:00"));
}

TEST(Dates, ISO8601WithMillisecondsAsTheFormatterWritesThem) {
  const auto formatter = [](Date date) { return formatDate(date, "yyyy-MM-dd'T'HH:mm:ss.SSS'Z'", TimeZone::utc()); };
  std::vector<Date> dates = {Date{},
                             Date::fromUnixSeconds(0),
                             Date::fromUnixSeconds(0.0005),
                             Date::fromUnixSeconds(-0.0005),
                             Date::fromUnixSeconds(1714564800.25),
                             Date::fromUnixSeconds(1714564800.9999999),
                             Date::fromUnixSeconds(1714564799.99999999),
                             Date::fromUnixNanoseconds(1700000000123456000),
                             Date::fromUnixNanoseconds(1700000000999999999),
                             Date::fromUnixSeconds(253402300799.999),
                             Date::fromUnixSeconds(253402300800.5),
                             Date::fromUnixSeconds(-12219292800.5),
                             kDistantPast,
                             Date::now()};
  // And instants all over the years the short path writes, each with a
  // fraction of a millisecond.
  uint64_t state = 12345;
  for (int i = 0; i < 2000; ++i) {
    // A fixed-seed linear congruential step gives the same 2000 instants on every run.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const double millis = static_cast<double>(state >> 17) / 1.0e3;
    // fmod keeps each instant below the 253402300800-second bound that the fixed list also probes.
    dates.push_back(Date::fromUnixSeconds(std::fmod(millis, 253402300800.0)));
  }
  for (const Date date : dates) {
    // ASSERT stops at the first mismatch and prints the instant in fixed notation.
    ASSERT_EQ(formatISO8601Milliseconds(date), formatter(date)) << std::fixed << date.unixSeconds();
  }
  EXPECT_EQ("2024-05-01T12:00:00.250Z", formatISO8601Milliseconds(Date::fromUnixSeconds(1714564800.25)));
}

TEST(Dates, ISO8601Parsing) {
  struct Case {
    std::string text;
    FractionalSeconds fractions;
    std::optional<double> unixSeconds;
  };
  // Offsets are subtracted to reach UTC, so 14:00+02:00 and 07:30-04:30 both give 12:00Z. Rejected
  // inputs: a fraction where none is allowed, a missing required fraction, a missing zone, a space
  // or lowercase separators, an impossible day, hour 24, an offset without a colon, trailing text
  // and a bare date.
  const std::vector<Case> cases = {
      {"2024-05-01T12:00:00Z", FractionalSeconds::rejected, 1714564800},
      {"2024-05-01T14:00:00+02:00", FractionalSeconds::rejected, 1714564800},
      {"2024-05-01T07:30:00-04:30", FractionalSeconds::rejected, 1714564800},
      {"2024-05-01T12:00:00.250Z", FractionalSeconds::required, 1714564800.25},
      {"2024-05-01T12:00:00.250Z", FractionalSeconds::rejected, std::nullopt},
      {"2024-05-01T12:00:00Z", FractionalSeconds::required, std::nullopt},
      {"2024-05-01T12:00:00", FractionalSeconds::rejected, std::nullopt},  // no zone
      {"2024-05-01 12:00:00Z", FractionalSeconds::rejected, std::nullopt},
      {"2024-05-01t12:00:00z", FractionalSeconds::rejected, std::nullopt},
      {"2024-02-30T00:00:00Z", FractionalSeconds::rejected, std::nullopt},
      {"2024-02-29T00:00:00Z", FractionalSeconds::rejected, 1709164800},
      {"2024-05-01T24:00:00Z", FractionalSeconds::rejected, std::nullopt},
      {"2024-05-01T12:00:00+0200", FractionalSeconds::rejected, std::nullopt},
      {"2024-05-01T12:00:00Z ", FractionalSeconds::rejected, std::nullopt},
      {"2024-05-01", FractionalSeconds::rejected, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<Date> parsed = parseISO8601(c.text, c.fractions);
    ASSERT_EQ(c.unixSeconds.has_value(), parsed.has_value()) << c.text;
    if (parsed) {
      EXPECT_DOUBLE_EQ(*c.unixSeconds, parsed->unixSeconds()) << c.text;
    }
  }
  const Date instant = utc(2031, 12, 31, 23, 59, 58);
  // Formatting and then parsing a whole-second instant returns the same instant.
  EXPECT_EQ(instant, parseISO8601(formatISO8601(instant)));
}

TEST(Dates, DayOnlyPatterns) {
  const Date july = utc(2026, 7, 1);
  EXPECT_EQ(july, parseDayOnly("2026-07-01"));
  EXPECT_EQ(july, parseDate("2026/07/01", "yyyy/MM/dd", TimeZone::utc()));
  EXPECT_EQ(july, parseDate("01-07-2026", "dd-MM-yyyy", TimeZone::utc()));
  // ICU's strict parse takes a short month but not a short final day.
  EXPECT_EQ(utc(2024, 1, 5), parseDayOnly("2024-1-05"));
  const std::vector<std::string> rejected = {
      "2024-01-5", "2024-02-30", "2024-13-01", "2024-05-01 ", "2024-05-01T00:00:00Z", "05/01/2024", "", "2024-05"};
  for (const std::string& text : rejected) {
    EXPECT_FALSE(parseDayOnly(text).has_value()) << text;
  }
  // 23:30 at five hours behind UTC is already the next day in UTC.
  EXPECT_EQ("2024-05-02", formatDayOnly(*parseISO8601("2024-05-01T23:30:00-05:00")));
  EXPECT_EQ("2026-07-01", formatDayOnly(july));
  const TimeZone berlin = *TimeZone::named("Europe/Berlin");
  EXPECT_EQ("2024-05-01 14:00", formatDate(utc(2024, 5, 1, 12), "yyyy-MM-dd HH:mm", berlin));
  // Berlin is two hours ahead of UTC in May, so its midnight is 22:00 of the previous UTC day.
  EXPECT_EQ(utc(2024, 4, 30, 22), parseDate("2024-05-01", "yyyy-MM-dd", berlin));
  EXPECT_FALSE(TimeZone::named("Nowhere/Atlantis").has_value());
  EXPECT_FALSE(TimeZone::current().identifier.empty());
}

TEST(Dates, DayArithmeticAcrossDaylightSaving) {
  const TimeZone newYork = *TimeZone::named("America/New_York");
  // DST began on 2024-03-10 at 02:00 local time.
  const Date noonBefore = *parseISO8601("2024-03-09T12:00:00-05:00");
  // Adding one day keeps local noon, so only 23 hours pass across the spring-forward.
  const Date noonAfter = *addingDays(noonBefore, 1, newYork);
  EXPECT_EQ(*parseISO8601("2024-03-10T12:00:00-04:00"), noonAfter);
  EXPECT_EQ(23 * 3600.0, noonAfter.secondsSinceReferenceDate - noonBefore.secondsSinceReferenceDate);
  EXPECT_EQ(noonBefore, addingDays(noonAfter, -1, newYork));
  EXPECT_EQ(*parseISO8601("2024-03-10T00:00:00-05:00"), startOfDay(noonAfter, newYork));
  // On the fall-back day, 23:00 at -05:00 still belongs to the day that began at midnight -04:00.
  EXPECT_EQ(*parseISO8601("2024-11-03T00:00:00-04:00"),
            startOfDay(*parseISO8601("2024-11-03T23:00:00-05:00"), newYork));

  // Where DST began at midnight, the day starts at 01:00.
  const TimeZone saoPaulo = *TimeZone::named("America/Sao_Paulo");
  EXPECT_EQ(*parseISO8601("2018-11-04T01:00:00-02:00"),
            startOfDay(*parseISO8601("2018-11-04T12:00:00-02:00"), saoPaulo));

  // January 31 plus one month clamps to February 29 in a leap year and keeps the 08:00 time.
  EXPECT_EQ(utc(2024, 2, 29, 8), addingMonths(utc(2024, 1, 31, 8), 1, TimeZone::utc()));
  EXPECT_EQ(utc(2025, 1, 15), addingMonths(utc(2024, 12, 15), 1, TimeZone::utc()));
  // Adding 2^40 days leaves the range that can be represented, so there is no result.
  EXPECT_FALSE(addingDays(Date{}, int64_t{1} << 40, TimeZone::utc()).has_value());

  const DateComponents components = dateComponents(*parseISO8601("2024-05-01T23:30:00-05:00"), newYork);
  // Components are read in the given zone, not UTC. The last field is the weekday, counted from
  // Sunday as 1.
  EXPECT_EQ((DateComponents{2024, 5, 2, 0, 30, 0, 5}), components);  // Thursday, 00:30 EDT

  // Weeks starting on Monday (2): Wednesday 2024-05-01 belongs to the week of Monday 2024-04-29.
  EXPECT_EQ(utc(2024, 4, 29), startOfWeek(utc(2024, 5, 1, 15), TimeZone::utc(), 2));
  EXPECT_EQ(utc(2024, 4, 29), startOfWeek(utc(2024, 4, 29), TimeZone::utc(), 2));
  // With weeks starting on Sunday (1), the same Wednesday belongs to the week of Sunday
  // 2024-04-28.
  EXPECT_EQ(utc(2024, 4, 28), startOfWeek(utc(2024, 5, 1, 15), TimeZone::utc(), 1));

  EXPECT_TRUE(isSameDay(utc(2024, 5, 1, 0), utc(2024, 5, 1, 23, 59, 59), TimeZone::utc()));
  EXPECT_FALSE(isSameDay(utc(2024, 5, 1, 3), utc(2024, 5, 1, 5), newYork));  // 23:00 and 01:00 local
}

TEST(Dates, FormattersWorkOnSeveralThreads) {
  std::vector<std::thread> threads;
  std::vector<int> good(4, 0);
  // Each thread writes only its own slot in good, and every join happens before the read, so no
  // lock is needed.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&good, t] {
      for (int day = 1; day <= 28; ++day) {
        // Days below 10 get a leading zero, so the round trip through formatDayOnly can match the
        // text exactly.
        const std::string text = "2024-02-" + std::string(day < 10 ? "0" : "") + std::to_string(day);
        const std::optional<Date> parsed = parseDayOnly(text);
        if (parsed && formatDayOnly(*parsed) == text &&
            formatDate(*parsed, "dd-MM-yyyy", TimeZone::utc()).size() == 10) {
          ++good[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(std::vector<int>(4, 28), good);
}

}  // namespace
}  // namespace nimbrook::platform
