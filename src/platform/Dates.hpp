// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// Instants, their text forms and calendar arithmetic. Formatters and calendars
// come from ICU and are cached per thread (never built per value), so every
// function here is safe to call from several threads.
namespace nimbrook::platform {

/// An instant: seconds since 2001-01-01T00:00:00Z (the reference date of the
/// companion application's documents), possibly fractional or negative.
struct Date {
  double secondsSinceReferenceDate = 0;

  /// Seconds from 1970-01-01T00:00:00Z to the reference date.
  static constexpr double kReferenceDateUnixSeconds = 978307200.0;

  static constexpr Date fromUnixSeconds(double unixSeconds) { return Date{unixSeconds - kReferenceDateUnixSeconds}; }
  /// A `timespec` (e.g. `st_mtim`) to the nearest representable double.
  static Date fromTimespec(const timespec& time);
  /// Nanoseconds since the Unix epoch.
  static Date fromUnixNanoseconds(int64_t nanoseconds);
  /// The current time (wall clock).
  static Date now();

  constexpr double unixSeconds() const { return secondsSinceReferenceDate + kReferenceDateUnixSeconds; }
  /// Milliseconds since the Unix epoch, fraction kept (ICU's UDate).
  double unixMilliseconds() const;

  friend constexpr auto operator<=>(const Date&, const Date&) = default;
};

/// The "distant past" sentinel, used where the file system gives no date.
inline constexpr Date kDistantPast{-63114076800.0};

// ---------------------------------------------------------------------------
// ISO 8601

/// The instant in UTC as "2024-05-01T12:00:00Z": whole seconds (the fraction is
/// dropped toward the past), no fraction written. Like every calendar here it
/// is Gregorian from 1582-10-15 and Julian before, so `kDistantPast` writes as
/// "0001-01-01T00:00:00Z". Years beyond 9999 are written with more digits.
std::string formatISO8601(Date date);

/// The instant in UTC as "2024-05-01T12:00:00.250Z": milliseconds, the
/// rest dropped toward the past, exactly as the ICU pattern
/// "yyyy-MM-dd'T'HH:mm:ss.SSS'Z'" writes it, without its formatter.
std::string formatISO8601Milliseconds(Date date);

/// Whether an internet date-time may or must carry fractional seconds.
enum class FractionalSeconds {
  /// "2024-05-01T12:00:00Z" only.
  rejected,
  /// "2024-05-01T12:00:00.250Z" only (at least one fraction digit).
  required,
};

/// Reads an ISO 8601 internet date-time (RFC 3339 form): "YYYY-MM-DD", "T",
/// "HH:MM:SS", an optional or required fraction per `fractions`, and a zone:
/// "Z" or a sign with "HH:MM". The whole text must match, fields must be
/// in range (day within its month, hour < 24, minute < 60, second < 60).
/// Days before 1582-10-15 are Julian calendar days, as in `formatISO8601`.
/// A lowercase "t" or "z" and a space for "T" are refused.
std::optional<Date> parseISO8601(std::string_view text, FractionalSeconds fractions = FractionalSeconds::rejected);

// ---------------------------------------------------------------------------
// Time zones

/// A time zone by identifier ("UTC", "GMT", "Europe/Berlin", "America/New_York").
struct TimeZone {
  std::string identifier;

  /// Zero offset ("GMT", as ICU names it).
  static TimeZone utc();
  /// The process's current zone (TZ or the system's, as ICU's default zone).
  static TimeZone current();
  /// The zone `identifier`, or nothing when ICU does not know it.
  static std::optional<TimeZone> named(const std::string& identifier);

  friend bool operator==(const TimeZone&, const TimeZone&) = default;
};

// ---------------------------------------------------------------------------
// Fixed-format dates (ICU patterns, locale "en_US_POSIX", Gregorian calendar)

/// `date` written with the ICU pattern `pattern` ("yyyy-MM-dd") in `zone`.
std::string formatDate(Date date, std::string_view pattern, const TimeZone& zone);

/// `text` read with the ICU pattern `pattern` in `zone`, not lenient, the whole
/// text consumed ("2024-02-30" and "2024-05-01 " give nothing). Fields the
/// pattern lacks take their start values (midnight, January, day 1).
std::optional<Date> parseDate(std::string_view text, std::string_view pattern, const TimeZone& zone);

/// Midnight UTC of the day "yyyy-MM-dd" (ICU's strict reading also takes
/// "2024-5-01", not "2024-05-1"), or nothing.
std::optional<Date> parseDayOnly(std::string_view text);

/// The UTC calendar day of `date` as "yyyy-MM-dd" (23:30 at UTC-5 gives the next day).
std::string formatDayOnly(Date date);

// ---------------------------------------------------------------------------
// Calendar arithmetic in a zone (Gregorian)

/// The calendar fields of an instant in a zone. `weekday` is 1 for Sunday to 7
/// for Saturday; `nanosecond` is the fraction of the second.
struct DateComponents {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int weekday = 0;
  friend bool operator==(const DateComponents&, const DateComponents&) = default;
};

/// The fields of `date` in `zone`.
DateComponents dateComponents(Date date, const TimeZone& zone);

/// The instant of the wall-clock time given by `year`..`second` in `zone`
/// (fields out of range roll over: month 13 is January of the next year), or
/// nothing when ICU cannot form it. In a DST gap the later offset is used.
std::optional<Date> dateFromComponents(int year, int month, int day, int hour, int minute, int second,
                                       const TimeZone& zone);

/// The first instant of the day of `date` in `zone` (not always 00:00 where
/// DST starts at midnight).
Date startOfDay(Date date, const TimeZone& zone);

/// `date` moved by `days` calendar days in `zone`, keeping the wall-clock time
/// (across a DST change the distance is 23 or 25 hours), or nothing on overflow.
std::optional<Date> addingDays(Date date, int64_t days, const TimeZone& zone);

/// `date` moved by `months` calendar months in `zone`, the day clamped to the
/// end of a shorter month (Jan 31 + 1 month = Feb 28/29), or nothing on overflow.
std::optional<Date> addingMonths(Date date, int64_t months, const TimeZone& zone);

/// The start of the week containing `date` in `zone`, weeks beginning on
/// `firstWeekday` (1 Sunday ... 7 Saturday; 2 is Monday).
Date startOfWeek(Date date, const TimeZone& zone, int firstWeekday);

/// Whether `a` and `b` fall on the same calendar day in `zone`.
bool isSameDay(Date a, Date b, const TimeZone& zone);

}  // namespace nimbrook::platform
