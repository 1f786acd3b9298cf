#include "gateway/RowHelpers.h"

#include <gcrypt.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <stdexcept>

#include <unistd.h>

namespace jz {

void EnsureCryptoLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!gcry_check_version(GCRYPT_VERSION)) throw std::runtime_error("libgcrypt version mismatch");
    if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

std::string NewGuidText() {
  // Random bytes are drawn from the library's strong generator a few thousand at a time: one
  // call per identifier costs the generator's entropy bookkeeping every time. The store is
  // per thread, and drawn afresh in a forked process (which must not repeat its parent's).
  struct TRandomStore {
    std::array<unsigned char, 4096> Bytes{};
    size_t Used = sizeof Bytes;
    pid_t Owner = 0;
  };
  thread_local TRandomStore store;
  const pid_t pid = getpid();
  if (store.Used + 16 > store.Bytes.size() || store.Owner != pid) {
    EnsureCryptoLibrary();
    gcry_randomize(store.Bytes.data(), store.Bytes.size(), GCRY_STRONG_RANDOM);
    store.Used = 0;
    store.Owner = pid;
  }
  unsigned char* b = store.Bytes.data() + store.Used;
  store.Used += 16;
  // The first 32 bits follow the clock (milliseconds, wrapping every 49 days) and never repeat or
  // go back within a thread: the identifiers of one run sort in the order they were made, so the
  // rows keyed by them are added at the end of their index instead of all over it (a random key
  // splits the index's pages and makes every insert of a large table touch a page of its own).
  // The other 90 bits stay random, which keeps identifiers of other threads, processes and
  // computers apart.
  thread_local uint32_t lastLead = 0;
  thread_local bool leading = false;
  const uint32_t now = static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  const uint32_t lead = leading && static_cast<int32_t>(now - lastLead) <= 0 ? lastLead + 1 : now;
  lastLead = lead;
  leading = true;
  b[0] = static_cast<unsigned char>(lead >> 24);
  b[1] = static_cast<unsigned char>(lead >> 16);
  b[2] = static_cast<unsigned char>(lead >> 8);
  b[3] = static_cast<unsigned char>(lead);
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
  static const char Hex[] = "0123456789ABCDEF";
  std::string text = "{";
  text.reserve(38);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += Hex[b[i] >> 4];
    text += Hex[b[i] & 0x0F];
  }
  text += '}';
  return text;
}

bool IsValidCitizenId(const std::string& text) {
  std::string digits;
  for (char c : text)
    if (c != '-' && c != ' ') digits += c;
  if (digits.size() != 13) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  int sum = 0;
  for (int i = 0; i < 12; ++i) sum += (digits[i] - '0') * (13 - i);
  // The last digit of 11 - (sum mod 11): 10 gives 0 and 11 gives 1.
  const int check = (11 - sum % 11) % 10;
  return digits[12] - '0' == check;
}

std::string YesNo(bool flag) { return flag ? "Y" : "N"; }

std::string PadLeftZeros(const std::string& text, int width) {
  if (static_cast<int64_t>(text.size()) >= width) return text;
  return std::string(static_cast<size_t>(width) - text.size(), '0') + text;
}

std::string ReplaceAllText(const std::string& text, const std::string& search,
                           const std::string& replacement) {
  if (search.empty()) return text;
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  for (size_t at = text.find(search); at != std::string::npos; at = text.find(search, from)) {
    out.append(text, from, at - from);
    out += replacement;
    from = at + search.size();
  }
  out.append(text, from, std::string::npos);
  return out;
}

int64_t IntegerOrZero(const TValue& v) {
  if (v.IsNullOrEmpty()) return 0;
  return v.AsInteger();
}

int64_t WholeNumber(const TValue& v) {
  if (v.Kind() != TValue::TKind::Text) return v.AsInteger();
  int64_t n = 0;
  if (!TryTextToInteger(v.AsText(), n))
    throw EConvertError("'" + v.AsText() + "' is not a valid integer value");
  return n;
}

TDateSpan SpanBetweenDates(TDateTime a, TDateTime b) {
  const TDateParts e = (a < b ? a : b).Decode();
  const TDateParts l = (a < b ? b : a).Decode();
  TDateSpan s;
  s.Years = l.Year - e.Year;
  if (l.Month < e.Month) {
    s.Months = 12;
    --s.Years;
  }
  s.Months += l.Month - e.Month;
  if (l.Day < e.Day) {
    s.Days = DaysInMonth(e.Year, e.Month);
    if (s.Months > 0) {
      --s.Months;
    } else {
      --s.Years;
      s.Months = 11;
    }
  }
  s.Days += l.Day - e.Day;
  return s;
}

TDateTime AddMonthsClamped(TDateTime d, int months) {
  TDateParts p = d.Decode();
  // C++ division truncates toward zero: the remainder keeps the sign of months.
  p.Year += months / 12;
  p.Month += months % 12;
  if (p.Month < 1) {
    p.Month += 12;
    --p.Year;
  } else if (p.Month > 12) {
    p.Month -= 12;
    ++p.Year;
  }
  const int last = DaysInMonth(p.Year, p.Month);
  if (p.Day > last) p.Day = last;
  return TDateTime::FromParts(p);
}

TDateTime AddSeconds(TDateTime d, int64_t seconds) {
  return TDateTime::FromMilliseconds(d.Milliseconds() + seconds * 1000);
}

int64_t HexTextToInteger(const std::string& text) {
  const size_t start = !text.empty() && text[0] == '$' ? 1 : 0;
  const size_t digits = text.size() - start;
  if (digits == 0 || digits > 16) return 0;
  uint64_t value = 0;
  for (size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    int nibble;
    if (c >= '0' && c <= '9') nibble = c - '0';
    else if (c >= 'A' && c <= 'F')
      nibble = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      nibble = c - 'a' + 10;
    else
      return 0;
    value = (value << 4) | static_cast<uint64_t>(nibble);
  }
  return static_cast<int64_t>(value);
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

std::string GroupedNumber(int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

}  // namespace jz
