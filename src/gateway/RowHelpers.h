// Helpers for values that recur in many target rows: the GUID column, the citizen identification
// number, yes/no flags, zero-padded numbers, and a few text, number and date utilities.
#pragma once

#include <cstdint>
#include <string>

#include "gateway/DateTime.h"
#include "gateway/Value.h"

namespace jz {

// Makes the cryptographic library ready for use; safe to call from any thread, any number of times.
void EnsureCryptoLibrary();

// A new version-4 GUID as braced upper-case text, 38 characters:
// "{8F3C1A52-0B7D-4E21-9C44-3D5A7B6E2F10}". Its first eight digits follow the clock: those made
// one after another by a thread sort in that order (until the clock's 32 bits wrap).
std::string NewGuidText();

// The 13-digit Thai citizen identification number test. Dashes and blanks are ignored; anything
// else that is not a digit, or a length other than 13 digits, gives false. Never raises.
bool IsValidCitizenId(const std::string& text);

// "Y" for true, "N" for false.
std::string YesNo(bool flag);

// ASCII letters in lower or upper case; other bytes (Thai text) as they are.
std::string Lower(std::string s);
std::string Upper(std::string s);

// A whole number with commas between thousands: "1,234,567".
std::string GroupedNumber(int64_t n);

// Prefixes "0" until the text is at least width characters long.
std::string PadLeftZeros(const std::string& text, int width);

// Every occurrence, left to right, without overlaps, case-sensitive; an empty search changes nothing.
std::string ReplaceAllText(const std::string& text, const std::string& search,
                           const std::string& replacement);

// The value as an integer; null or empty gives 0. A text that is not a number raises EConvertError.
int64_t IntegerOrZero(const TValue& v);

// The value as an integer where a text must be a whole number: an empty text raises
// EConvertError too (where a plain conversion would give 0); null raises as ever.
int64_t WholeNumber(const TValue& v);

struct TDateSpan {
  int Years = 0, Months = 0, Days = 0;
};

// Whole years, months and days from the earlier to the later date (the time of day is ignored).
TDateSpan SpanBetweenDates(TDateTime a, TDateTime b);

// The date moved by months (may be negative); the day is cut to the last day of the new month and
// the time of day is kept.
TDateTime AddMonthsClamped(TDateTime d, int months);

TDateTime AddSeconds(TDateTime d, int64_t seconds);

// The text read as a hexadecimal number, with or without a leading "$"; 0 when it is not one.
int64_t HexTextToInteger(const std::string& text);

}  // namespace jz
