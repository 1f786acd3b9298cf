// Date-time values as the migration carries them: a count of milliseconds from
// day zero, 30 December 1899 00:00:00. Day zero is what an empty or null source
// date turns into, so it must stay representable and writable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace jz {

struct TDateParts {
  int Year = 1899, Month = 12, Day = 30;
  int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

class TDateTime {
 public:
  TDateTime() = default;  // day zero
  static TDateTime FromMilliseconds(int64_t ms) {
    TDateTime d;
    d.Ms = ms;
    return d;
  }
  static TDateTime Encode(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                          int millisecond = 0);  // throws std::invalid_argument on an impossible date
  static TDateTime FromParts(const TDateParts& p) {
    return Encode(p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second, p.Millisecond);
  }
  // Parses "yyyy-mm-dd", "yyyy-mm-dd hh:nn:ss[.zzz]", "hh:nn:ss" (a time of day zero).
  // Throws std::invalid_argument with "'text' is not a valid date" otherwise.
  static TDateTime Parse(const std::string& text);
  static bool TryParse(const std::string& text, TDateTime& out);
  static TDateTime Now();
  // Fixes the clock Now() reads (tests that need a run "as of" a day); nullopt: the real clock.
  static void FixNow(std::optional<TDateTime> at);

  TDateParts Decode() const;
  int64_t Milliseconds() const { return Ms; }
  double AsDays() const { return static_cast<double>(Ms) / 86400000.0; }
  TDateTime DateOnly() const;
  int64_t TimeOfDayMs() const;
  bool IsDayZero() const { return Ms == 0; }

  std::string SqlDate() const;      // "yyyy-mm-dd"
  std::string SqlTime() const;      // "hh:nn:ss"
  std::string SqlDateTime() const;  // "yyyy-mm-dd hh:nn:ss"

  auto operator<=>(const TDateTime&) const = default;

 private:
  int64_t Ms = 0;
};

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

}  // namespace jz
