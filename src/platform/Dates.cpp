// SPDX-License-Identifier: MIT
#include "platform/Dates.hpp"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>

namespace nimbrook::platform {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
/// 1582-10-15T00:00:00Z, where ICU's Gregorian calendar leaves the Julian one.
constexpr double kGregorianCutoverUnixSeconds = -12219292800.0;

// Proleptic Gregorian day arithmetic (days since 1970-01-01), after Howard
// Hinnant's civil-date algorithms. Used for the ISO 8601 forms, which are
// proleptic by definition.
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day) {
  // Counting years from March puts the leap day last. January and February become months 10 and 11
  // of the year before.
  year -= month <= 2 ? 1 : 0;
  // Floor division for negative years: year -1 gives era -1, not 0.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  // This gives the days before the month within the March-based year: month index 0 (March) gives
  // 0, 1 (April) gives 31, and 11 (February) gives 337.
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // For 1970-01-01, year becomes 1969, era 4, yearOfEra 369 and dayOfYear 306. dayOfEra is 135080,
  // and 4*146097 + 135080 = 719468, so the result is 0.
  return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

struct CivilDate {
  int64_t year;
  unsigned month;
  unsigned day;
};

CivilDate civilFromDays(int64_t days) {
  // This inverts daysFromCivil. Day 0 gives era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306
  // and month index 10, which is 1970-01-01.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  // The three divisions remove the leap days within the era, so the division by 365 lands on the
  // March-based year.
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
  const unsigned day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  const unsigned month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  return {static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

bool isLeapYear(int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned daysInMonth(int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `month` must be 1 to 12. parseISO8601 checks the month before this is reached in its
  // condition.
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// The sign is written before the zeros, and `width` counts digits only: -5 with width 4 gives
// "-0005".
void appendPadded(std::string& out, int64_t value, int width) {
  if (value < 0) {
    out.push_back('-');
    value = -value;
  }
  const std::string digits = std::to_string(value);
  for (int i = static_cast<int>(digits.size()); i < width; ++i) {
    out.push_back('0');
  }
  out += digits;
}

/// Reads exactly `count` ASCII digits at `position`.
std::optional<int> readDigits(std::string_view text, std::size_t& position, std::size_t count) {
  // Only plain ASCII digits are taken, with no sign or spaces. On failure `position` is left where
  // it was.
  if (position + count > text.size()) {
    return std::nullopt;
  }
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[position + i];
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + (c - '0');
  }
  position += count;
  return value;
}

bool expect(std::string_view text, std::size_t& position, char wanted) {
  if (position < text.size() && text[position] == wanted) {
    ++position;
    return true;
  }
  return false;
}

icu::UnicodeString toUnicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::unique_ptr<icu::TimeZone> makeZone(const TimeZone& zone) {
  std::unique_ptr<icu::TimeZone> created(icu::TimeZone::createTimeZone(toUnicode(zone.identifier)));
  if (!created) {
    throw std::runtime_error("ICU time zone unavailable: " + zone.identifier);
  }
  return created;
}

/// The thread's Gregorian calendar for `zone`, made once per zone.
icu::Calendar& calendarFor(const TimeZone& zone) {
  // Each thread keeps its own calendars, so no calendar is shared between threads.
  thread_local std::map<std::string, std::unique_ptr<icu::Calendar>> calendars;
  auto found = calendars.find(zone.identifier);
  if (found == calendars.end()) {
    UErrorCode status = U_ZERO_ERROR;
    auto calendar =
        std::make_unique<icu::GregorianCalendar>(makeZone(zone).release(), icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status)) {
      throw std::runtime_error(std::string("ICU calendar unavailable: ") + u_errorName(status));
    }
    found = calendars.emplace(zone.identifier, std::move(calendar)).first;
  }
  // Fields are cleared and the options reset on every call, because callers set fields and
  // startOfDay changes the skipped-time option. Without the reset, a later call would inherit that
  // state.
  found->second->clear();
  found->second->setLenient(true);
  found->second->setSkippedWallTimeOption(UCAL_WALLTIME_LAST);
  return *found->second;
}

/// The thread's formatter for `pattern` in `zone`, made once per pair.
icu::SimpleDateFormat& formatterFor(std::string_view pattern, const TimeZone& zone) {
  thread_local std::map<std::string, std::unique_ptr<icu::SimpleDateFormat>> formatters;
  std::string key(pattern);
  // The NUL keeps pattern and zone apart in the key, so "ab" with zone "c" cannot collide with "a"
  // with zone "bc".
  key.push_back('\0');
  key += zone.identifier;
  auto found = formatters.find(key);
  if (found == formatters.end()) {
    UErrorCode status = U_ZERO_ERROR;
    auto formatter = std::make_unique<icu::SimpleDateFormat>(toUnicode(pattern), icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status)) {
      throw std::runtime_error("ICU date pattern rejected: " + std::string(pattern) + ": " + u_errorName(status));
    }
    formatter->adoptTimeZone(makeZone(zone).release());
    // Strict parsing rejects out-of-range fields, so parseDayOnly refuses "2024-02-30".
    formatter->setLenient(false);
    found = formatters.emplace(std::move(key), std::move(formatter)).first;
  }
  return *found->second;
}

std::optional<Date> calendarTime(icu::Calendar& calendar) {
  UErrorCode status = U_ZERO_ERROR;
  const UDate millis = calendar.getTime(status);
  if (U_FAILURE(status)) {
    return std::nullopt;
  }
  return Date::fromUnixSeconds(millis / 1000.0);
}

void setTime(icu::Calendar& calendar, Date date) {
  UErrorCode status = U_ZERO_ERROR;
  calendar.setTime(date.unixMilliseconds(), status);
}

int field(icu::Calendar& calendar, UCalendarDateFields which) {
  UErrorCode status = U_ZERO_ERROR;
  return calendar.get(which, status);
}

std::optional<Date> adding(Date date, int64_t amount, UCalendarDateFields unit, const TimeZone& zone) {
  // `Calendar::add` takes a 32-bit amount, so 3,000,000,000 days gives no date rather than a
  // truncated one.
  if (amount < std::numeric_limits<int32_t>::min() || amount > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  icu::Calendar& calendar = calendarFor(zone);
  setTime(calendar, date);
  UErrorCode status = U_ZERO_ERROR;
  calendar.add(unit, static_cast<int32_t>(amount), status);
  if (U_FAILURE(status)) {
    return std::nullopt;
  }
  const std::optional<Date> moved = calendarTime(calendar);
  // A result that is not finite counts as no date.
  if (moved && !std::isfinite(moved->secondsSinceReferenceDate)) {
    return std::nullopt;
  }
  return moved;
}

}  // namespace

// ---------------------------------------------------------------------------
// Date

Date Date::fromTimespec(const timespec& time) {
  // Subtract the whole seconds first so that the nanoseconds keep their precision.
  return Date{static_cast<double>(static_cast<int64_t>(time.tv_sec) - static_cast<int64_t>(kReferenceDateUnixSeconds)) +
              static_cast<double>(time.tv_nsec) / 1e9};
}

Date Date::fromUnixNanoseconds(int64_t nanoseconds) {
  // Floor division: -1 nanosecond gives seconds -1 and remainder 999999999, that is 0.999999999 s
  // before the epoch.
  int64_t seconds = nanoseconds / 1000000000;
  int64_t remainder = nanoseconds % 1000000000;
  if (remainder < 0) {
    remainder += 1000000000;
    seconds -= 1;
  }
  // The whole seconds are subtracted as integers before the conversion to double, as in
  // fromTimespec.
  return Date{static_cast<double>(seconds - static_cast<int64_t>(kReferenceDateUnixSeconds)) +
              static_cast<double>(remainder) / 1e9};
}

Date Date::now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return fromUnixNanoseconds(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

double Date::unixMilliseconds() const {
  return unixSeconds() * 1000.0;
}

// ---------------------------------------------------------------------------
// ISO 8601

std::string formatISO8601(Date date) {
  // Flooring drops fractions toward the past, so -0.5 s is written as 1969-12-31T23:59:59Z.
  const double unix = std::floor(date.unixSeconds());
  // Before the cutover, the ICU formatter writes the Julian date, as parseISO8601 reads it.
  if (unix < kGregorianCutoverUnixSeconds) {
    return formatDate(Date::fromUnixSeconds(unix), "yyyy-MM-dd'T'HH:mm:ss'Z'", TimeZone::utc());
  }
  const auto seconds = static_cast<int64_t>(unix);
  int64_t days = seconds / kSecondsPerDay;
  // For seconds = -1, days becomes -1 and secondOfDay 86399, which gives 1969-12-31T23:59:59Z.
  int64_t secondOfDay = seconds % kSecondsPerDay;
  if (secondOfDay < 0) {
    secondOfDay += kSecondsPerDay;
    days -= 1;
  }
  const CivilDate civil = civilFromDays(days);
  std::string out;
  // "1970-01-01T00:00:00Z" is 20 characters. Years past 9999 write more digits.
  out.reserve(20);
  appendPadded(out, civil.year, 4);
  out.push_back('-');
  appendPadded(out, civil.month, 2);
  out.push_back('-');
  appendPadded(out, civil.day, 2);
  out.push_back('T');
  appendPadded(out, secondOfDay / 3600, 2);
  out.push_back(':');
  appendPadded(out, secondOfDay / 60 % 60, 2);
  out.push_back(':');
  appendPadded(out, secondOfDay % 60, 2);
  out.push_back('Z');
  return out;
}

std::string formatISO8601Milliseconds(Date date) {
  // As the formatter counts: whole milliseconds of the instant in
  // milliseconds, dropped toward the past. Outside the years written by
  // the short path above (and far from where a double holds no whole
  // millisecond) the formatter itself writes it.
  const double millis = std::floor(date.unixMilliseconds());
  constexpr double kLastMillisecond = 253402300799999.0;  // 9999-12-31T23:59:59.999Z
  // NaN fails both comparisons, so NaN and instants before 1970 go to the ICU formatter.
  if (!(millis >= 0 && millis <= kLastMillisecond)) {
    return formatDate(date, "yyyy-MM-dd'T'HH:mm:ss.SSS'Z'", TimeZone::utc());
  }
  const auto whole = static_cast<int64_t>(millis);
  // This reuses the second-precision form, replacing its "Z" with the milliseconds. 1500.7 ms
  // floors to 1500, which gives "1970-01-01T00:00:01" then ".500Z".
  std::string out = formatISO8601(Date::fromUnixSeconds(static_cast<double>(whole / 1000)));
  out.pop_back();
  out.push_back('.');
  appendPadded(out, whole % 1000, 3);
  out.push_back('Z');
  return out;
}

std::optional<Date> parseISO8601(std::string_view text, FractionalSeconds fractions) {
  std::size_t position = 0;
  // Exactly four digits are read, so only years 0000 to 9999 parse, with no sign.
  const auto year = readDigits(text, position, 4);
  if (!year || !expect(text, position, '-')) {
    return std::nullopt;
  }
  const auto month = readDigits(text, position, 2);
  if (!month || !expect(text, position, '-')) {
    return std::nullopt;
  }
  const auto day = readDigits(text, position, 2);
  if (!day || !expect(text, position, 'T')) {
    return std::nullopt;
  }
  const auto hour = readDigits(text, position, 2);
  if (!hour || !expect(text, position, ':')) {
    return std::nullopt;
  }
  const auto minute = readDigits(text, position, 2);
  if (!minute || !expect(text, position, ':')) {
    return std::nullopt;
  }
  const auto second = readDigits(text, position, 2);
  if (!second) {
    return std::nullopt;
  }
  double fraction = 0;
  // Unless fractions are required, a "." after the seconds fails, because only "Z", "+" or "-" may
  // follow.
  if (fractions == FractionalSeconds::required) {
    if (!expect(text, position, '.')) {
      return std::nullopt;
    }
    // Any number of digits is read, each at a tenth of the last one's scale: "5" gives 0.5 and
    // "123" gives about 0.123.
    double scale = 0.1;
    const std::size_t digitsStart = position;
    while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
      fraction += (text[position] - '0') * scale;
      scale /= 10;
      ++position;
    }
    if (position == digitsStart) {
      return std::nullopt;
    }
  }
  int offsetSeconds = 0;
  if (expect(text, position, 'Z')) {
    offsetSeconds = 0;
  } else if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
    const int sign = text[position] == '-' ? -1 : 1;
    ++position;
    const auto offsetHours = readDigits(text, position, 2);
    // The offset needs its colon: "+05:30" parses, but "+0530" does not.
    if (!offsetHours || !expect(text, position, ':')) {
      return std::nullopt;
    }
    const auto offsetMinutes = readDigits(text, position, 2);
    if (!offsetMinutes || *offsetHours > 23 || *offsetMinutes > 59) {
      return std::nullopt;
    }
    // The offset is subtracted later, so 12:00-05:30 is 17:30Z.
    offsetSeconds = sign * (*offsetHours * 3600 + *offsetMinutes * 60);
  } else {
    return std::nullopt;
  }
  if (position != text.size()) {
    return std::nullopt;
  }
  // Ranges are checked only after the whole text matched. Leap second 60 and days such as 02-30
  // are refused.
  if (*month < 1 || *month > 12 || *day < 1 ||
      static_cast<unsigned>(*day) > daysInMonth(*year, static_cast<unsigned>(*month)) || *hour > 23 || *minute > 59 ||
      *second > 59) {
    return std::nullopt;
  }
  const int64_t days = daysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
  const int64_t unix = days * kSecondsPerDay + *hour * 3600 + *minute * 60 + *second - offsetSeconds;
  if (static_cast<double>(unix) < kGregorianCutoverUnixSeconds + kSecondsPerDay) {
    // Julian days (and the cutover's own day): let the calendar count them.
    const std::optional<Date> wall = dateFromComponents(*year, *month, *day, *hour, *minute, *second, TimeZone::utc());
    if (!wall) {
      return std::nullopt;
    }
    // The calendar reads the fields as UTC wall time; the offset and fraction are applied
    // afterwards.
    return Date{wall->secondsSinceReferenceDate - offsetSeconds + fraction};
  }
  return Date{static_cast<double>(unix - static_cast<int64_t>(Date::kReferenceDateUnixSeconds)) + fraction};
}

// ---------------------------------------------------------------------------
// Time zones

TimeZone TimeZone::utc() {
  return TimeZone{"GMT"};
}

TimeZone TimeZone::current() {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
  icu::UnicodeString identifier;
  zone->getID(identifier);
  return TimeZone{toUTF8(identifier)};
}

std::optional<TimeZone> TimeZone::named(const std::string& identifier) {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(toUnicode(identifier)));
  // ICU gives its unknown zone, not null, for an identifier it does not know, so both cases are
  // refused.
  if (!zone || *zone == icu::TimeZone::getUnknown()) {
    return std::nullopt;
  }
  return TimeZone{identifier};
}

// ---------------------------------------------------------------------------
// Fixed-format dates

std::string formatDate(Date date, std::string_view pattern, const TimeZone& zone) {
  icu::UnicodeString out;
  formatterFor(pattern, zone).format(date.unixMilliseconds(), out);
  return toUTF8(out);
}

std::optional<Date> parseDate(std::string_view text, std::string_view pattern, const TimeZone& zone) {
  const icu::UnicodeString unicode = toUnicode(text);
  icu::ParsePosition position(0);
  const UDate millis = formatterFor(pattern, zone).parse(unicode, position);
  // The whole text must be consumed, so "2024-01-02x" is refused. A rejected pattern throws in
  // formatterFor.
  if (position.getErrorIndex() >= 0 || position.getIndex() != unicode.length()) {
    return std::nullopt;
  }
  return Date::fromUnixSeconds(millis / 1000.0);
}

std::optional<Date> parseDayOnly(std::string_view text) {
  return parseDate(text, "yyyy-MM-dd", TimeZone::utc());
}

std::string formatDayOnly(Date date) {
  return formatDate(date, "yyyy-MM-dd", TimeZone::utc());
}

// ---------------------------------------------------------------------------
// Calendar arithmetic

DateComponents dateComponents(Date date, const TimeZone& zone) {
  icu::Calendar& calendar = calendarFor(zone);
  setTime(calendar, date);
  DateComponents components;
  // ICU months start at 0, hence +1. The extended year runs on through zero into negative years
  // without an era field. The weekday runs from 1 (Sunday) to 7.
  components.year = field(calendar, UCAL_EXTENDED_YEAR);
  components.month = field(calendar, UCAL_MONTH) + 1;
  components.day = field(calendar, UCAL_DATE);
  components.hour = field(calendar, UCAL_HOUR_OF_DAY);
  components.minute = field(calendar, UCAL_MINUTE);
  components.second = field(calendar, UCAL_SECOND);
  components.weekday = field(calendar, UCAL_DAY_OF_WEEK);
  return components;
}

std::optional<Date> dateFromComponents(int year, int month, int day, int hour, int minute, int second,
                                       const TimeZone& zone) {
  icu::Calendar& calendar = calendarFor(zone);
  // Fields left over from earlier use were cleared in calendarFor. The calendar is lenient, so
  // month 13 rolls into January of the next year.
  calendar.set(UCAL_EXTENDED_YEAR, year);
  calendar.set(UCAL_MONTH, month - 1);
  calendar.set(UCAL_DATE, day);
  calendar.set(UCAL_HOUR_OF_DAY, hour);
  calendar.set(UCAL_MINUTE, minute);
  calendar.set(UCAL_SECOND, second);
  calendar.set(UCAL_MILLISECOND, 0);
  return calendarTime(calendar);
}

Date startOfDay(Date date, const TimeZone& zone) {
  icu::Calendar& calendar = calendarFor(zone);
  setTime(calendar, date);
  // Where the day begins in a DST gap, its first instant is the first valid one.
  calendar.setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
  calendar.set(UCAL_HOUR_OF_DAY, 0);
  calendar.set(UCAL_MINUTE, 0);
  calendar.set(UCAL_SECOND, 0);
  calendar.set(UCAL_MILLISECOND, 0);
  // If the calendar fails, the input date is returned unchanged.
  return calendarTime(calendar).value_or(date);
}

std::optional<Date> addingDays(Date date, int64_t days, const TimeZone& zone) {
  return adding(date, days, UCAL_DATE, zone);
}

std::optional<Date> addingMonths(Date date, int64_t months, const TimeZone& zone) {
  // Fields that no longer fit are pinned by ICU, so January 31 plus one month gives the last day
  // of February.
  return adding(date, months, UCAL_MONTH, zone);
}

Date startOfWeek(Date date, const TimeZone& zone, int firstWeekday) {
  const Date dayStart = startOfDay(date, zone);
  const int weekday = dateComponents(dayStart, zone).weekday;
  // `firstWeekday` uses the same 1 = Sunday numbering. A Wednesday (4) with Monday (2) first steps
  // back 2 days; a Sunday (1) with Monday first steps back ((−1 % 7) + 7) % 7 = 6.
  const int back = ((weekday - firstWeekday) % 7 + 7) % 7;
  const std::optional<Date> moved = addingDays(dayStart, -back, zone);
  // The start of the day is taken again after stepping back, so the result is that day's first
  // instant. If the step fails, the current day's start is kept.
  return moved ? startOfDay(*moved, zone) : dayStart;
}

// Both dates are split in the same zone, so a day boundary falls at that zone's midnight.
bool isSameDay(Date a, Date b, const TimeZone& zone) {
  const DateComponents left = dateComponents(a, zone);
  const DateComponents right = dateComponents(b, zone);
  return left.year == right.year && left.month == right.month && left.day == right.day;
}

}  // namespace nimbrook::platform
