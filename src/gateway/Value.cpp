/*
 * Converts text and TValue contents between value kinds with strict parsing: a conversion from
 * text must consume the whole trimmed string. The As... readers route each kind through these
 * helpers and raise EConvertError where no value follows; LiteralDefault uses the same float check
 * to recognise numeric defaults.
 */
#include "gateway/Value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace jz {

namespace {
// Strips blanks at both ends; all-blank text gives an empty string.
std::string Trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}
}  // namespace

bool TryTextToInteger(const std::string& text, int64_t& out) {
  const std::string t = Trimmed(text);
  if (t.empty()) return false;
  const char* first = t.data();
  // from_chars accepts a leading minus but not a plus, so one plus is stepped over.
  if (*first == '+') ++first;
  const auto res = std::from_chars(first, t.data() + t.size(), out);
  // Trailing characters or an out-of-range value fail: "4.0" and "99999999999999999999" both give
  // false.
  return res.ec == std::errc() && res.ptr == t.data() + t.size();
}

bool TryTextToFloat(const std::string& text, double& out) {
  const std::string t = Trimmed(text);
  if (t.empty()) return false;
  char* end = nullptr;
  out = std::strtod(t.c_str(), &end);
  // Infinite and NaN results are refused, so "inf" and "1e999" fail.
  return end == t.c_str() + t.size() && std::isfinite(out);
}

std::string FloatToText(double v) {
  // Whole numbers below 1e15 print without a fraction, 3.0 -> "3"; others use 15 significant
  // digits, 0.1 -> "0.1".
  if (std::floor(v) == v && std::fabs(v) < 1e15) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", v);
    return buf;
  }
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

std::string TValue::AsText() const {
  switch (Kind()) {
    case TKind::Empty:
    case TKind::Null: return {};
    case TKind::Integer: return std::to_string(*IntPtr());
    case TKind::Float: return FloatToText(*FloatPtr());
    case TKind::Text: return *TextPtr();
    case TKind::DateTime: {
      const TDateTime d = *DatePtr();
      return d.TimeOfDayMs() == 0 ? d.SqlDate() : d.SqlDateTime();
    }
  }
  return {};
}

int64_t TValue::AsInteger() const {
  switch (Kind()) {
    case TKind::Empty: return 0;
    case TKind::Null: throw EConvertError("Could not convert variant of type (Null) into type (Integer)");
    case TKind::Integer: return *IntPtr();
    // Rounds half away from zero: 2.5 gives 3, -2.5 gives -3.
    case TKind::Float: return static_cast<int64_t>(std::llround(*FloatPtr()));
    case TKind::Text: {
      int64_t v = 0;
      if (TryTextToInteger(*TextPtr(), v)) return v;
      // Only a truly empty string gives 0; blanks alone, or "2.5", raise.
      if (TextPtr()->empty()) return 0;
      throw EConvertError("'" + *TextPtr() + "' is not a valid integer value");
    }
    // The day count is truncated toward zero, dropping the time of day.
    case TKind::DateTime: return static_cast<int64_t>(DatePtr()->AsDays());
  }
  return 0;
}

double TValue::AsFloat() const {
  switch (Kind()) {
    case TKind::Empty: return 0;
    case TKind::Null: throw EConvertError("Could not convert variant of type (Null) into type (Double)");
    case TKind::Integer: return static_cast<double>(*IntPtr());
    case TKind::Float: return *FloatPtr();
    case TKind::Text: {
      double v = 0;
      if (TryTextToFloat(*TextPtr(), v)) return v;
      if (TextPtr()->empty()) return 0;
      throw EConvertError("'" + *TextPtr() + "' is not a valid floating point value");
    }
    case TKind::DateTime: return DatePtr()->AsDays();
  }
  return 0;
}

TDateTime TValue::AsDateTime() const {
  switch (Kind()) {
    case TKind::Empty: return TDateTime();
    case TKind::Null: throw EConvertError("Could not convert variant of type (Null) into type (Date)");
    case TKind::Integer: return TDateTime::FromMilliseconds(*IntPtr() * 86400000LL);
    // The fraction becomes the time of day, rounded to whole milliseconds: 1.5 gives day 1 at
    // 12:00.
    case TKind::Float: return TDateTime::FromMilliseconds(std::llround(*FloatPtr() * 86400000.0));
    case TKind::Text: {
      TDateTime d;
      if (TDateTime::TryParse(*TextPtr(), d)) return d;
      throw EConvertError("'" + *TextPtr() + "' is not a valid date");
    }
    case TKind::DateTime: return *DatePtr();
  }
  return {};
}

// Kinds must match as well as contents: integer 1 and float 1.0 are unequal.
bool TValue::operator==(const TValue& other) const { return Data == other.Data; }

TValue LiteralDefault(const std::string& expr) {
  std::string d = expr;
  while (d.size() >= 2 && d.front() == '(' && d.back() == ')') d = d.substr(1, d.size() - 2);
  if (!d.empty() && d.front() == '\'') {
    std::string lit;
    size_t i = 1;
    for (; i < d.size(); ++i) {
      if (d[i] == '\'') {
        // A doubled quote stands for one quote: 'it''s' gives it's.
        if (i + 1 < d.size() && d[i + 1] == '\'') {
          lit += '\'';
          ++i;
          continue;
        }
        break;
      }
      lit += d[i];
    }
    const std::string rest = d.substr(std::min(i + 1, d.size()));
    // Anything after the closing quote other than a "::" cast marks an expression, so null.
    if (!rest.empty() && rest.rfind("::", 0) != 0) return TValue::Null();
    return TValue(lit);
  }
  const size_t cast = d.find("::");
  if (cast != std::string::npos) d.erase(cast);
  double num = 0;
  // A number comes back as its text, not as a numeric value: "0::numeric" gives text "0".
  if (TryTextToFloat(d, num)) return TValue(d);
  return TValue::Null();
}

}  // namespace jz
