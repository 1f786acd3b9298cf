/*
 * Formats a date with the Buddhist-era year. FormatThaiDate first looks the pattern up in a fixed
 * table of lambdas that build the result from one TThaiParts. Any other pattern has one family of
 * year tokens replaced by the BE digits and is handed to FormatPattern, which expands the
 * remaining letter runs with Gregorian values. The substituted digits are not letters, so
 * FormatPattern copies them unchanged.
 */
#include "gateway/ThaiDate.h"

#include <cctype>
#include <cstdio>
#include <map>

#include "gateway/RowHelpers.h"

namespace jz {

namespace {

// Month and weekday names: English. Nothing in the migration formats a pattern with names; they
// only appear when an operator-facing text asks for them.
const char* const kLongMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
const char* const kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};
const char* const kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Zero-pads to at least width digits: Digits(7, 2) gives "07", and a longer value is not cut.
std::string Digits(int value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, value);
  return buf;
}

struct TThaiParts {
  TDateParts P;
  std::string BE;  // four-digit Buddhist-era year
  std::string EE;  // its last two digits

  // The calendar fields are decoded once and the BE year fixed here; the accessors only format
  // them. For 2023 BE is "2566" and EE "66".
  explicit TThaiParts(TDateTime d) : P(d.Decode()) {
    BE = Digits(P.Year + 543, 4);
    EE = BE.substr(BE.size() - 2);
  }
  std::string DD() const { return Digits(P.Day, 2); }
  std::string D() const { return std::to_string(P.Day); }
  std::string MM() const { return Digits(P.Month, 2); }
  std::string M() const { return std::to_string(P.Month); }
  // Month is 1-based, hence the -1 index into the name tables.
  std::string LongMonth() const { return kLongMonths[P.Month - 1]; }
  std::string ShortMonth() const { return kShortMonths[P.Month - 1]; }
  std::string HH() const { return Digits(P.Hour, 2); }
  std::string NN() const { return Digits(P.Minute, 2); }
  std::string SS() const { return Digits(P.Second, 2); }
};

using TThaiFormat = std::string (*)(const TThaiParts&);

const std::map<std::string, TThaiFormat>& KnownPatterns() {
  // Built once on first call and keyed by exact, case-sensitive pattern text; in every entry both
  // "yy" and "ee" mean the BE year.
  static const std::map<std::string, TThaiFormat> known = {
      {"ddmmyy", [](const TThaiParts& t) { return t.DD() + t.MM() + t.EE; }},
      {"yymmdd", [](const TThaiParts& t) { return t.EE + t.MM() + t.DD(); }},
      {"eemmdd", [](const TThaiParts& t) { return t.EE + t.MM() + t.DD(); }},
      {"dd/mm/yy", [](const TThaiParts& t) { return t.DD() + "/" + t.MM() + "/" + t.EE; }},
      {"dd/mm/ee", [](const TThaiParts& t) { return t.DD() + "/" + t.MM() + "/" + t.EE; }},
      {"dd/mm/yyyy", [](const TThaiParts& t) { return t.DD() + "/" + t.MM() + "/" + t.BE; }},
      {"dd-mm-yyyy", [](const TThaiParts& t) { return t.DD() + "-" + t.MM() + "-" + t.BE; }},
      {"d/m/yyyy", [](const TThaiParts& t) { return t.D() + "/" + t.M() + "/" + t.BE; }},
      {"dd mmmm yyyy", [](const TThaiParts& t) { return t.DD() + " " + t.LongMonth() + " " + t.BE; }},
      {"d m yyyy", [](const TThaiParts& t) { return t.D() + " " + t.M() + " " + t.BE; }},
      {"d mmmm yyyy", [](const TThaiParts& t) { return t.D() + " " + t.LongMonth() + " " + t.BE; }},
      {"d mmmm yy", [](const TThaiParts& t) { return t.D() + " " + t.LongMonth() + " " + t.EE; }},
      {"mmmm yyyy", [](const TThaiParts& t) { return t.LongMonth() + " " + t.BE; }},
      {"d mmm yyyy", [](const TThaiParts& t) { return t.D() + " " + t.ShortMonth() + " " + t.BE; }},
      {"yyyy", [](const TThaiParts& t) { return t.BE; }},
      {"eeee", [](const TThaiParts& t) { return t.BE; }},
      {"yy/mm/dd", [](const TThaiParts& t) { return t.EE + "/" + t.MM() + "/" + t.DD(); }},
      {"mm/yy", [](const TThaiParts& t) { return t.MM() + "/" + t.EE; }},
      {"mm/ee", [](const TThaiParts& t) { return t.MM() + "/" + t.EE; }},
      {"yy/mm", [](const TThaiParts& t) { return t.EE + "/" + t.MM(); }},
      {"mmyy", [](const TThaiParts& t) { return t.MM() + t.EE; }},
      {"yymm", [](const TThaiParts& t) { return t.EE + t.MM(); }},
      {"yymmddhhnnss", [](const TThaiParts& t) { return t.EE + t.MM() + t.DD() + t.HH() + t.NN() + t.SS(); }},
      {"eemmddhhnnss", [](const TThaiParts& t) { return t.EE + t.MM() + t.DD() + t.HH() + t.NN() + t.SS(); }},
      {"yy", [](const TThaiParts& t) { return t.EE; }},
      {"ee", [](const TThaiParts& t) { return t.EE; }},
      {"mm", [](const TThaiParts& t) { return t.MM(); }},
  };
  return known;
}

// 0 = Sunday. Day zero, 30 December 1899, was a Saturday.
int WeekDay(TDateTime d) {
  const int64_t days = (d.DateOnly().Milliseconds()) / 86400000;
  // Adding 6 makes day zero a Saturday, and the double modulo keeps negative day counts in 0..6:
  // day -1 gives 5, a Friday.
  return static_cast<int>(((days + 6) % 7 + 7) % 7);
}

// An ordinary date-time pattern with the Gregorian year. Tokens are letter runs, in either case:
// y/yy two-digit year, yyy+ four-digit year; m, mm, mmm, mmmm+ month (m or mm right after an hour
// token, with only non-letters between, means minutes); d, dd, ddd, dddd+ day and weekday; h, hh
// hour (24-hour clock); n, nn minute; s, ss second; z one to three digits, zz+ milliseconds in three
// digits. Text in single or double quotes is copied without the quotes; every other character is
// copied as it stands.
std::string FormatPattern(const std::string& pattern, TDateTime d) {
  const TDateParts p = d.Decode();
  std::string out;
  // The letter of the previous token, so that m after h reads as minutes; non-letter characters
  // between them do not reset it.
  char lastToken = 0;
  size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    // A quote with no partner copies the rest of the pattern and ends it.
    if (c == '"' || c == '\'') {
      const size_t close = pattern.find(c, i + 1);
      const size_t end = close == std::string::npos ? pattern.size() : close;
      out.append(pattern, i + 1, end - i - 1);
      i = close == std::string::npos ? pattern.size() : close + 1;
      continue;
    }
    char token = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (token < 'A' || token > 'Z') {
      out += c;
      ++i;
      continue;
    }
    // n is the length of the run of the same letter in either case, so "dD" is one two-letter
    // token.
    size_t n = 1;
    while (i + n < pattern.size() && std::toupper(static_cast<unsigned char>(pattern[i + n])) == token) ++n;
    // Afterwards lastToken holds N, so a second m-run right after these minutes is a month again.
    if (token == 'M' && lastToken == 'H') token = 'N';
    lastToken = token;
    switch (token) {
      // Two letters or fewer give the Gregorian year modulo 100 padded to two digits, 2023 ->
      // "23"; three or more give four digits.
      case 'Y': out += n <= 2 ? Digits(p.Year % 100, 2) : Digits(p.Year, 4); break;
      case 'M':
        if (n == 1) out += std::to_string(p.Month);
        else if (n == 2)
          out += Digits(p.Month, 2);
        else if (n == 3)
          out += kShortMonths[p.Month - 1];
        else
          out += kLongMonths[p.Month - 1];
        break;
      case 'D':
        if (n == 1) out += std::to_string(p.Day);
        else if (n == 2)
          out += Digits(p.Day, 2);
        else if (n == 3)
          out += kShortDays[WeekDay(d)];
        else
          out += kLongDays[WeekDay(d)];
        break;
      case 'H': out += n == 1 ? std::to_string(p.Hour) : Digits(p.Hour, 2); break;
      case 'N': out += n == 1 ? std::to_string(p.Minute) : Digits(p.Minute, 2); break;
      case 'S': out += n == 1 ? std::to_string(p.Second) : Digits(p.Second, 2); break;
      // One z gives the milliseconds unpadded, 5 -> "5"; longer runs pad to three, "005".
      case 'Z': out += n == 1 ? std::to_string(p.Millisecond) : Digits(p.Millisecond, 3); break;
      // Letters with no meaning here, such as e or t, are copied as the whole run in its original
      // case.
      default: out.append(pattern, i, n); break;
    }
    i += n;
  }
  return out;
}

}  // namespace

std::string FormatThaiDate(const std::string& pattern, TDateTime d) {
  const auto& known = KnownPatterns();
  const TThaiParts t(d);
  if (const auto it = known.find(pattern); it != known.end()) return it->second(t);
  std::string expanded;
  // Only one family is replaced: with "ee" present, any "yyyy" or "yy" stays and later gets the
  // Gregorian year; "eeee" is tried before "ee" so four e's give the four-digit BE year.
  if (pattern.find("ee") != std::string::npos) {
    expanded = pattern.find("eeee") != std::string::npos ? ReplaceAllText(pattern, "eeee", t.BE)
                                                         : ReplaceAllText(pattern, "ee", t.EE);
  } else if (pattern.find("yyyy") != std::string::npos) {
    expanded = ReplaceAllText(pattern, "yyyy", t.BE);
  } else if (pattern.find("yy") != std::string::npos) {
    expanded = ReplaceAllText(pattern, "yy", t.EE);
  } else {
    expanded = pattern;
  }
  // For 15 March 2023, "dd.mm.yyyy" becomes "dd.mm.2566" and then "15.03.2566".
  return FormatPattern(expanded, d);
}

}  // namespace jz
