// Dates shown with the Buddhist-era year (Gregorian year + 543). The visit number of a visit is
// FormatThaiDate("eemmddhhnnss", visit date and time), e.g. 15 March 2023 13:45:01 -> "660315134501".
#pragma once

#include <string>

#include "gateway/DateTime.h"

namespace jz {

// Known patterns ("ddmmyy", "dd/mm/yyyy", "eemmddhhnnss", ...) have fixed results with the BE year:
// "yyyy"/"eeee" give the four-digit BE year, "yy"/"ee" its last two digits. Any other pattern has
// "eeee" (or else "ee"), or else "yyyy", or else "yy" replaced by the BE year and is then formatted
// as an ordinary date-time pattern (tokens yyyy yy mmmm mmm mm m dddd ddd dd d hh h nn n ss s zzz z,
// text in single or double quotes and any other character pass through). Month and weekday names
// are English.
std::string FormatThaiDate(const std::string& pattern, TDateTime d);

}  // namespace jz
