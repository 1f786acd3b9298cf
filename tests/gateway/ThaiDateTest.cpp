#include "gateway/ThaiDate.h"

#include <gtest/gtest.h>

namespace jz {
namespace {

// 15 March 2023 13:45:01.250 is BE 2566; 5 January 1957 08:07:09 is BE 2500, whose two-digit year is "00".
const TDateTime kMarch = TDateTime::Encode(2023, 3, 15, 13, 45, 1, 250);
const TDateTime kJanuary = TDateTime::Encode(1957, 1, 5, 8, 7, 9);

struct TPatternCase {
  const char* Pattern;
  const char* March;
  const char* January;
};

TEST(FormatThaiDateTest, KnownPatterns) {
  const TPatternCase cases[] = {
      {"ddmmyy", "150366", "050100"},
      {"yymmdd", "660315", "000105"},
      {"eemmdd", "660315", "000105"},
      {"dd/mm/yy", "15/03/66", "05/01/00"},
      {"dd/mm/ee", "15/03/66", "05/01/00"},
      {"dd/mm/yyyy", "15/03/2566", "05/01/2500"},
      {"dd-mm-yyyy", "15-03-2566", "05-01-2500"},
      {"d/m/yyyy", "15/3/2566", "5/1/2500"},
      {"dd mmmm yyyy", "15 March 2566", "05 January 2500"},
      {"d m yyyy", "15 3 2566", "5 1 2500"},
      {"d mmmm yyyy", "15 March 2566", "5 January 2500"},
      {"d mmmm yy", "15 March 66", "5 January 00"},
      {"mmmm yyyy", "March 2566", "January 2500"},
      {"d mmm yyyy", "15 Mar 2566", "5 Jan 2500"},
      {"yyyy", "2566", "2500"},
      {"eeee", "2566", "2500"},
      {"yy/mm/dd", "66/03/15", "00/01/05"},
      {"mm/yy", "03/66", "01/00"},
      {"mm/ee", "03/66", "01/00"},
      {"yy/mm", "66/03", "00/01"},
      {"mmyy", "0366", "0100"},
      {"yymm", "6603", "0001"},
      {"yymmddhhnnss", "660315134501", "000105080709"},
      {"eemmddhhnnss", "660315134501", "000105080709"},
      {"yy", "66", "00"},
      {"ee", "66", "00"},
      {"mm", "03", "01"},
  };
  for (const TPatternCase& c : cases) {
    EXPECT_EQ(FormatThaiDate(c.Pattern, kMarch), c.March) << c.Pattern;
    EXPECT_EQ(FormatThaiDate(c.Pattern, kJanuary), c.January) << c.Pattern;
  }
}

TEST(FormatThaiDateTest, VisitNumberAtDayZeroAndLateInTheDay) {
  EXPECT_EQ(FormatThaiDate("eemmddhhnnss", TDateTime()), "421230000000");
  EXPECT_EQ(FormatThaiDate("eemmddhhnnss", TDateTime::Encode(2024, 12, 31, 23, 59, 59)), "671231235959");
}

// Other patterns: the first of "eeee"/"ee", "yyyy", "yy" found is replaced by the BE year, then the
// pattern is formatted as an ordinary date-time pattern.
TEST(FormatThaiDateTest, OtherPatternsGetBuddhistYearThenOrdinaryFormatting) {
  const TPatternCase cases[] = {
      {"dd.mm.eeee", "15.03.2566", "05.01.2500"},
      {"ee/mm/dd hh:nn", "66/03/15 13:45", "00/01/05 08:07"},
      {"yyyy-mm-dd hh:nn:ss", "2566-03-15 13:45:01", "2500-01-05 08:07:09"},
      {"dd/mm/yy hh:nn", "15/03/66 13:45", "05/01/00 08:07"},
      {"eeee-ee", "2566-ee", "2500-ee"},  // "eeee" wins; the leftover "ee" is plain text
      {"yyyy yy", "2566 23", "2500 57"},  // only "yyyy" is replaced; "yy" is then the Gregorian year
      {"d/m h:n:s", "15/3 13:45:1", "5/1 8:7:9"},
      {"hh:mm", "13:45", "08:07"},  // "mm" right after an hour means minutes
      {"hh:nn:ss.zzz", "13:45:01.250", "08:07:09.000"},
      {"'Date' dd", "Date 15", "Date 05"},  // quoted text is not read as tokens
      {"dddd d mmm yyyy", "Wednesday 15 Mar 2566", "Saturday 5 Jan 2500"},
      {"ddd", "Wed", "Sat"},
      {"mmm", "Mar", "Jan"},
      {"m", "3", "1"},
  };
  for (const TPatternCase& c : cases) {
    EXPECT_EQ(FormatThaiDate(c.Pattern, kMarch), c.March) << c.Pattern;
    EXPECT_EQ(FormatThaiDate(c.Pattern, kJanuary), c.January) << c.Pattern;
  }
}

}  // namespace
}  // namespace jz
