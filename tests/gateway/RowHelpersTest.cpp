/*
 * Checks the row helpers against expected values: the 13-digit citizen number and its check digit,
 * small text helpers, whole-number conversions, date spans, month and second arithmetic, hex text
 * reading and braced GUID text. The citizen-number tests build their numbers with WithCheckDigit
 * and Remainder. These restate the weighted-sum rule apart from IsValidCitizenId, so what the
 * helper accepts is compared with an independent count. Date cases are written as text and turned
 * into TDateTime by At before each comparison. The GUID tests draw thousands of values to check
 * their shape, that none repeats, that they rise in order, and that a forked child does not repeat
 * its parent.
 */
#include "gateway/RowHelpers.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <regex>
#include <set>
#include <string>

namespace jz {
namespace {

// ---- Citizen identification number -------------------------------------------------------------

// Builds a 13-digit number from a 12-digit prefix by the published rule, written out separately
// from the code under test: the check digit is the last character of the text of 11 - (sum mod 11).
std::string WithCheckDigit(const std::string& prefix) {
  // Weights run from 13 for the first digit down to 2 for the twelfth. For prefix 000000000000 the
  // sum is 0, the text is "11" and the kept character is '1', giving 0000000000001.
  int sum = 0;
  for (size_t i = 0; i < 12; ++i) sum += (prefix[i] - '0') * static_cast<int>(14 - (i + 1));
  // Keeping only the last character folds the two-digit results: remainder 1 gives "10" and check
  // digit 0, and remainder 0 gives "11" and check digit 1.
  const std::string check = std::to_string(11 - sum % 11);
  return prefix + check.back();
}

// Uses the same weighted sum as WithCheckDigit but returns it before the subtraction, so a test
// can pick prefixes by their remainder.
int Remainder(const std::string& prefix) {
  int sum = 0;
  for (size_t i = 0; i < 12; ++i) sum += (prefix[i] - '0') * static_cast<int>(13 - i);
  return sum % 11;
}

// The first 12-digit prefix counting up from base whose weighted sum leaves the given remainder.
std::string PrefixWithRemainder(int remainder) {
  // Only 1000 twelve-digit numbers are searched; if none fits, the empty result is caught by the
  // caller's ASSERT_FALSE checks.
  for (int64_t n = 110170020345; n < 110170020345 + 1000; ++n) {
    const std::string prefix = std::to_string(n);
    if (Remainder(prefix) == remainder) return prefix;
  }
  return {};
}

TEST(IsValidCitizenIdTest, AcceptsValidNumberPlainAndGrouped) {
  const std::string id = WithCheckDigit("310010012345");
  ASSERT_EQ(id.size(), 13u);
  EXPECT_TRUE(IsValidCitizenId(id));
  // The dashed form groups the digits 1-4-5-2-1. The blank form below has two spaces in one gap,
  // and blanks before and after the number are also accepted.
  const std::string dashed = id.substr(0, 1) + "-" + id.substr(1, 4) + "-" + id.substr(5, 5) + "-" +
                             id.substr(10, 2) + "-" + id.substr(12);
  EXPECT_TRUE(IsValidCitizenId(dashed)) << dashed;
  const std::string blanks = id.substr(0, 1) + " " + id.substr(1, 4) + " " + id.substr(5, 5) + "  " +
                             id.substr(10, 2) + " " + id.substr(12);
  EXPECT_TRUE(IsValidCitizenId(blanks)) << blanks;
  EXPECT_TRUE(IsValidCitizenId(" " + id + " "));
}

// Remainders 0 and 1 are the only ones where 11 - remainder has two digits, so these cases show
// that just the last digit is kept.
TEST(IsValidCitizenIdTest, RemainderZeroGivesOneAndRemainderOneGivesZero) {
  const std::string zero = PrefixWithRemainder(0);
  const std::string one = PrefixWithRemainder(1);
  ASSERT_FALSE(zero.empty());
  ASSERT_FALSE(one.empty());
  EXPECT_TRUE(IsValidCitizenId(zero + "1"));
  EXPECT_FALSE(IsValidCitizenId(zero + "0"));
  EXPECT_TRUE(IsValidCitizenId(one + "0"));
  EXPECT_FALSE(IsValidCitizenId(one + "1"));
}

// For 999999999999 the sum is 9 × 90 = 810, the remainder is 7 and the check digit is 4. For each
// prefix, exactly one of the ten final digits must be accepted.
TEST(IsValidCitizenIdTest, RejectsEveryWrongCheckDigit) {
  for (const char* prefix : {"310010012345", "110170020345", "000000000000", "999999999999"}) {
    const std::string id = WithCheckDigit(prefix);
    for (char c = '0'; c <= '9'; ++c) {
      const std::string candidate = id.substr(0, 12) + c;
      EXPECT_EQ(IsValidCitizenId(candidate), c == id.back()) << candidate;
    }
  }
}

// Besides wrong lengths and letters, this refuses a dot in place of a digit, an underscore, a
// leading plus and an embedded tab, although the earlier test accepts spaces and dashes.
TEST(IsValidCitizenIdTest, RejectsWrongLengthAndNonDigits) {
  const std::string id = WithCheckDigit("310010012345");
  for (const std::string& bad :
       {id.substr(0, 12), id + "0", "0" + id, std::string(), id.substr(0, 12) + "X",
        "31001001234a" + id.substr(12), id.substr(0, 6) + "." + id.substr(7),
        id.substr(0, 6) + "_" + id.substr(6, 6), "+" + id.substr(1), id.substr(0, 6) + "\t" + id.substr(6)}) {
    EXPECT_FALSE(IsValidCitizenId(bad)) << "'" << bad << "'";
  }
}

// ---- Small text helpers ------------------------------------------------------------------------

TEST(YesNoTest, GivesYAndN) {
  EXPECT_EQ(YesNo(true), "Y");
  EXPECT_EQ(YesNo(false), "N");
}

// A width of zero or less, or text already at least as long as the width, comes back unchanged;
// letters are padded just like digits.
TEST(PadLeftZerosTest, PadsToWidthOnly) {
  struct TCase {
    const char* Text;
    int Width;
    const char* Expected;
  };
  const TCase cases[] = {{"123", 7, "0000123"},
                         {"12345678", 7, "12345678"},
                         {"1234567", 7, "1234567"},
                         {"", 3, "000"},
                         {"5", 0, "5"},
                         {"5", -2, "5"},
                         {"ab", 4, "00ab"}};
  for (const TCase& c : cases)
    EXPECT_EQ(PadLeftZeros(c.Text, c.Width), c.Expected) << c.Text << "/" << c.Width;
}

// Matches are taken from left to right and inserted text is not searched again: "aaa" with "aa"
// gives "ba", and "aa" with "a" replaced by "aa" gives "aaaa". Case matters, and an empty search
// string leaves the text as it is.
TEST(ReplaceAllTextTest, ReplacesEveryOccurrenceWithoutOverlaps) {
  struct TCase {
    const char* Text;
    const char* Search;
    const char* With;
    const char* Expected;
  };
  const TCase cases[] = {
      {"a-b-c", "-", "", "abc"},  {"aaa", "aa", "b", "ba"},
      {"aa", "a", "aa", "aaaa"},  {"Abc", "a", "x", "Abc"},
      {"abc", "", "x", "abc"},    {"", "a", "b", ""},
      {"x.y", ".", "..", "x..y"}, {"one two two", "two", "2", "one 2 2"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(ReplaceAllText(c.Text, c.Search, c.With), c.Expected) << c.Text << " / " << c.Search;
}

// ---- WholeNumber -------------------------------------------------------------------------------

TEST(WholeNumberTest, TextMustBeAWholeNumber) {
  EXPECT_EQ(WholeNumber(TValue("120")), 120);
  EXPECT_EQ(WholeNumber(TValue(int64_t{7})), 7);
  // Unlike IntegerOrZero below, empty text and null raise EConvertError here instead of giving 0.
  for (const char* text : {"", "80/", "1.5", "x"})
    EXPECT_THROW(WholeNumber(TValue(text)), EConvertError) << text;
  EXPECT_THROW(WholeNumber(TValue::Null()), EConvertError);
}

// ---- IntegerOrZero -----------------------------------------------------------------------------

TEST(IntegerOrZeroTest, NullAndEmptyGiveZero) {
  EXPECT_EQ(IntegerOrZero(TValue()), 0);
  EXPECT_EQ(IntegerOrZero(TValue::Null()), 0);
}

TEST(IntegerOrZeroTest, ConvertsNumbersAndNumericText) {
  EXPECT_EQ(IntegerOrZero(TValue("42")), 42);
  // Blanks around the digits are accepted, and 9000000000 checks a value beyond 32 bits.
  EXPECT_EQ(IntegerOrZero(TValue(" -17 ")), -17);
  EXPECT_EQ(IntegerOrZero(TValue(int64_t{9000000000})), 9000000000);
}

TEST(IntegerOrZeroTest, NonNumericTextRaises) {
  EXPECT_THROW(IntegerOrZero(TValue("abc")), EConvertError);
  // Trailing non-digits raise an error instead of being ignored.
  EXPECT_THROW(IntegerOrZero(TValue("12x")), EConvertError);
}

// ---- Dates -------------------------------------------------------------------------------------

TDateTime At(const char* text) { return TDateTime::Parse(text); }

TEST(SpanBetweenDatesTest, CountsWholeYearsMonthsAndDaysEitherOrder) {
  struct TCase {
    const char* From;
    const char* To;
    int Years, Months, Days;
  };
  // Trace of the first case: 31 January to 1 March gives 2 months and 1 - 31 = -30 days. Borrowing
  // January's 31 days leaves 1 day and 1 month.
  const TCase cases[] = {
      {"2023-01-31", "2023-03-01", 0, 1, 1},    // day borrow takes January's 31 days
      {"2022-11-15", "2023-02-10", 0, 2, 25},   // month and day borrow across the year end
      {"2020-03-20", "2021-03-10", 0, 11, 21},  // day borrow with no month to take from
      {"2024-02-29", "2025-02-28", 0, 11, 28},  // borrowed month length is the earlier date's
      {"2000-05-05", "2023-05-05", 23, 0, 0},
      {"2023-06-10", "2023-06-10", 0, 0, 0},
      {"1990-07-15", "2023-03-20", 32, 8, 5},
      {"2023-01-01 23:00:00", "2023-01-02 01:00:00", 0, 0, 1},  // the time of day does not count
  };
  for (const TCase& c : cases) {
    // Each case also runs with the two dates reversed, and the same span must come back.
    for (bool swap : {false, true}) {
      const TDateSpan s =
          swap ? SpanBetweenDates(At(c.To), At(c.From)) : SpanBetweenDates(At(c.From), At(c.To));
      EXPECT_EQ(s.Years, c.Years) << c.From << " - " << c.To << (swap ? " swapped" : "");
      EXPECT_EQ(s.Months, c.Months) << c.From << " - " << c.To << (swap ? " swapped" : "");
      EXPECT_EQ(s.Days, c.Days) << c.From << " - " << c.To << (swap ? " swapped" : "");
    }
  }
}

TEST(AddMonthsClampedTest, MovesMonthsCutsDayKeepsTime) {
  struct TCase {
    const char* From;
    int Months;
    const char* Expected;
  };
  // The day is cut to the last day of the target month, with 2100 not a leap year and 2000 a leap
  // year. For example, 31 August 2023 plus 25 months lands in September 2025, which has only 30
  // days.
  const TCase cases[] = {
      {"2023-01-31 10:20:30", 1, "2023-02-28 10:20:30"},
      {"2024-01-31 10:20:30", 1, "2024-02-29 10:20:30"},
      {"2100-01-31", 1, "2100-02-28"},
      {"2000-01-31", 1, "2000-02-29"},
      {"2023-03-31", -1, "2023-02-28"},
      {"2023-01-15 08:00:00", -1, "2022-12-15 08:00:00"},
      {"2023-01-15", -13, "2021-12-15"},
      {"2023-01-10", -24, "2021-01-10"},
      {"2023-11-30", 3, "2024-02-29"},
      {"2023-12-31", 2, "2024-02-29"},
      {"2023-05-31", 12, "2024-05-31"},
      {"2023-08-31", 25, "2025-09-30"},
      {"2023-05-15", 0, "2023-05-15"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(AddMonthsClamped(At(c.From), c.Months), At(c.Expected)) << c.From << " + " << c.Months;
}

TEST(AddMonthsClampedTest, KeepsMilliseconds) {
  const TDateTime d = TDateTime::Encode(2023, 1, 31, 7, 8, 9, 456);
  EXPECT_EQ(AddMonthsClamped(d, 1), TDateTime::Encode(2023, 2, 28, 7, 8, 9, 456));
}

TEST(AddSecondsTest, AddsAcrossDayAndYear) {
  EXPECT_EQ(AddSeconds(At("2023-03-15 12:59:59"), 1), At("2023-03-15 13:00:00"));
  EXPECT_EQ(AddSeconds(At("2023-12-31 23:59:59"), 1), At("2024-01-01 00:00:00"));
  // Going back 86400 seconds from 1 March 2023 lands on 28 February because 2023 is not a leap
  // year. The last case shows that milliseconds are carried along.
  EXPECT_EQ(AddSeconds(At("2023-03-01 08:00:00"), -86400), At("2023-02-28 08:00:00"));
  EXPECT_EQ(AddSeconds(TDateTime::Encode(2023, 3, 15, 8, 0, 0, 250), 3661),
            TDateTime::Encode(2023, 3, 15, 9, 1, 1, 250));
}

// ---- HexTextToInteger --------------------------------------------------------------------------

TEST(HexTextToIntegerTest, ReadsHexWithOrWithoutDollar) {
  struct TCase {
    const char* Text;
    int64_t Expected;
  };
  // At most one leading dollar sign is allowed, and hex letters are read in either case. Any text
  // that is not plain hex gives 0 instead of an error, including signs, blanks, a 0x prefix and
  // seventeen digits that overflow 64 bits.
  const TCase cases[] = {
      {"FF", 255},
      {"$FF", 255},
      {"ff", 255},
      {"1A2b", 0x1A2B},
      {"0", 0},
      {"$10", 16},
      {"7FFFFFFFFFFFFFFF", std::numeric_limits<int64_t>::max()},
      {"zz", 0},
      {"", 0},
      {"$", 0},
      {"$$FF", 0},
      {"-1", 0},
      {"12 ", 0},
      {" 12", 0},
      {"0x1F", 0},
      {"1FFFFFFFFFFFFFFFF", 0},
  };
  for (const TCase& c : cases) EXPECT_EQ(HexTextToInteger(c.Text), c.Expected) << "'" << c.Text << "'";
}

// ---- NewGuidText -------------------------------------------------------------------------------

TEST(NewGuidTextTest, BracedUpperCaseVersionFourAndUnique) {
  // The third group must start with 4 and the fourth with 8, 9, A or B, the version and variant
  // digits of a random version-4 GUID. The 38 characters are 32 hex digits, four dashes and two
  // braces.
  const std::regex shape(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\})");
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::string guid = NewGuidText();
    ASSERT_EQ(guid.size(), 38u) << guid;
    ASSERT_TRUE(std::regex_match(guid, shape)) << guid;
    seen.insert(guid);
  }
  EXPECT_EQ(seen.size(), 2000u);
}

TEST(NewGuidTextTest, OneAfterAnotherTheyComeInOrderOfTheirFirstDigits) {
  // Rows keyed by them are added at the end of the key's index: each one's first eight digits
  // are past the last one's (the 32 bits wrap, hence the signed difference).
  std::string last = NewGuidText();
  for (int i = 0; i < 5000; ++i) {
    const std::string guid = NewGuidText();
    // For example, FFFFFFF0 followed by 00000010 gives an unsigned difference of 0x20, which is
    // positive as an int32, so a wrap still counts as rising.
    const auto lead = [](const std::string& g) { return static_cast<uint32_t>(std::stoul(g.substr(1, 8), nullptr, 16)); };
    ASSERT_GT(static_cast<int32_t>(lead(guid) - lead(last)), 0) << last << " then " << guid;
    last = guid;
  }
}

TEST(NewGuidTextTest, AForkedProcessDoesNotRepeatItsParent) {
  NewGuidText();  // the parent holds random bytes not yet used
  int pipeEnds[2];
  // The child sends its value back through the pipe because a forked process shares no memory with
  // its parent.
  ASSERT_EQ(pipe(pipeEnds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string guid = NewGuidText();
    const ssize_t written = write(pipeEnds[1], guid.data(), guid.size());
    // _exit ends the child without running exit handlers or flushing its copied stdio buffers. The
    // exit status tells whether the whole value was written.
    _exit(written == static_cast<ssize_t>(guid.size()) ? 0 : 1);
  }
  // Closing the parent's write end lets read return 0 once the child has gone, so the loop cannot
  // block if the child dies early.
  close(pipeEnds[1]);
  char text[38];
  ssize_t got = 0;
  // read may return fewer bytes than asked for, so the loop keeps gathering until all 38 bytes
  // arrive or the pipe ends.
  while (got < 38) {
    const ssize_t n = read(pipeEnds[0], text + got, sizeof text - got);
    if (n <= 0) break;
    got += n;
  }
  close(pipeEnds[0]);
  int status = 0;
  // Reaping the child before the checks keeps it from lingering as a zombie.
  waitpid(child, &status, 0);
  ASSERT_EQ(got, 38);
  // If the child had reused the parent's buffered random bytes, its value would equal the parent's
  // next one.
  EXPECT_NE(std::string(text, 38), NewGuidText());
}

}  // namespace
}  // namespace jz
