/*
 * Converts between calendar dates and TDateTime's millisecond count from day zero, 1899-12-30.
 * Encode and Decode both go through a day count from 1970-01-01, shifted by kEpochOffsetDays.
 * Decode uses floored division, so an instant before day zero becomes an earlier day rather than a
 * negative time of day. Parse relies on TryParse, and Now returns either the instant FixNow set or
 * the local clock.
 */
#include "gateway/DateTime.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "platform/Platform.h"

namespace jz {

namespace {

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts the year from March so the leap day falls last; for example, 2000-02-29 is reckoned in
  // year 1999.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil: 0 gives 1970-01-01, and -25569 gives 1899-12-30, the parts
// TDateParts defaults to.
void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2));
}

const int64_t kDayMs = 86400000;
const int64_t kEpochOffsetDays = 25569;  // 1899-12-30 .. 1970-01-01

// Rounds the quotient down rather than toward zero: FloorDiv(-1, kDayMs) is -1, so Ms = -1 decodes
// to 1899-12-29 23:59:59.999.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

TDateTime TDateTime::Encode(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  // Each part is range-checked, and the day is checked against its month and leap year, so
  // 2023-02-29 throws instead of rolling into March.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
      hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
      millisecond > 999)
    throw std::invalid_argument("Invalid argument to date encode");
  const int64_t days =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + kEpochOffsetDays;
  // For example, 1970-01-01 12:00 gives (0 + 25569) * 86400000 + 43200000 ms; the 1000LL keeps the
  // arithmetic in 64 bits.
  return FromMilliseconds(days * kDayMs + ((hour * 60 + minute) * 60 + second) * 1000LL + millisecond);
}

TDateParts TDateTime::Decode() const {
  TDateParts p;
  const int64_t days = FloorDiv(Ms, kDayMs);
  // Because days is floored, rest lies in [0, kDayMs), so every part below is non-negative.
  int64_t rest = Ms - days * kDayMs;
  CivilFromDays(days - kEpochOffsetDays, p.Year, p.Month, p.Day);
  p.Millisecond = static_cast<int>(rest % 1000);
  rest /= 1000;
  p.Second = static_cast<int>(rest % 60);
  rest /= 60;
  p.Minute = static_cast<int>(rest % 60);
  p.Hour = static_cast<int>(rest / 60);
  return p;
}

TDateTime TDateTime::DateOnly() const { return FromMilliseconds(FloorDiv(Ms, kDayMs) * kDayMs); }

int64_t TDateTime::TimeOfDayMs() const { return Ms - FloorDiv(Ms, kDayMs) * kDayMs; }

bool TDateTime::TryParse(const std::string& text, TDateTime& out) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  char tail[8] = {0};
  std::string t = text;
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
  // Surrounding spaces and tabs are ignored, and text made only of them fails here.
  size_t start = t.find_first_not_of(" \t");
  if (start == std::string::npos) return false;
  t = t.substr(start);
  try {
    if (t.size() >= 10 && t[4] == '-' && t[7] == '-') {
      int n =
          std::sscanf(t.c_str(), "%4d-%2d-%2d%*[ T]%2d:%2d:%2d.%3d%7s", &y, &mo, &d, &h, &mi, &s, &ms, tail);
      // Accepts only a bare date (3 fields) or a date with at least hour, minute and second (6 or
      // 7 fields); any text left over in tail rejects the whole input.
      if (n < 3 || (n != 3 && n < 6) || tail[0]) return false;
      // When only the date was read, any extra text such as "2020-01-01x" fails here.
      if (n == 3 && t.size() != 10) return false;
      if (y == 0 && mo == 0 && d == 0) {  // the server's zero date
        out = TDateTime();
        return true;
      }
      // An impossible date such as month 13 makes Encode throw, and the catch below turns that
      // into false.
      out = Encode(y, mo, d, h, mi, s, n >= 7 ? ms : 0);
      return true;
    }
    if (t.size() >= 8 && t[2] == ':' && t[5] == ':') {
      // A time alone becomes that time on day zero; trailing text makes n equal 4, so it fails.
      int n = std::sscanf(t.c_str(), "%2d:%2d:%2d%7s", &h, &mi, &s, tail);
      if (n != 3) return false;
      out = FromMilliseconds(((h * 60LL + mi) * 60 + s) * 1000);
      return h >= 0 && h < 24 && mi >= 0 && mi < 60 && s >= 0 && s < 60;
    }
  } catch (const std::invalid_argument&) {
    return false;
  }
  return false;
}

TDateTime TDateTime::Parse(const std::string& text) {
  TDateTime d;
  if (!TryParse(text, d)) throw std::invalid_argument("'" + text + "' is not a valid date");
  return d;
}

namespace {
// Shared by the whole process: FixNow sets it and every Now call reads it.
std::optional<TDateTime> FixedNow;
}

void TDateTime::FixNow(std::optional<TDateTime> at) { FixedNow = at; }

TDateTime TDateTime::Now() {
  if (FixedNow) return *FixedNow;
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  const std::tm local = LocalTime(t);
  // to_time_t drops the milliseconds, so they are taken from the clock's remainder.
  const int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  return Encode(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec, ms);
}

std::string TDateTime::SqlDate() const {
  const TDateParts p = Decode();
  char buf[16];
  // Pads each part with zeros to a fixed width; day zero prints as 1899-12-30.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.Year, p.Month, p.Day);
  return buf;
}

std::string TDateTime::SqlTime() const {
  const TDateParts p = Decode();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", p.Hour, p.Minute, p.Second);
  return buf;
}

std::string TDateTime::SqlDateTime() const { return SqlDate() + " " + SqlTime(); }

}  // namespace jz
