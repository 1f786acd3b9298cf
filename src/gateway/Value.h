// The untyped value of the gateway. "Empty" (no value at all: a lookup that found
// no row) is distinct from "Null" (a row whose column holds null): empty converts to
// "", 0 and day zero; null converts to "" but raises when read as a number or a date.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>

#include "gateway/DateTime.h"

namespace jz {

// A database or conversion error with the message text the run log shows.
class EDatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The server did not answer in time: a lock held by another session outlasted the lock wait
// limit, or a read or write outlasted the client's limit (the connection is then lost). A run
// cannot go on past it, so guards that pass over a row's error let this one through.
class EServerWaitError : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};

class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TValue {
 public:
  enum class TKind { Empty, Null, Integer, Float, Text, DateTime };

  TValue() = default;  // empty
  static TValue Null() {
    TValue v;
    v.Data = NullTag{};
    return v;
  }
  TValue(int v) : Data(static_cast<int64_t>(v)) {}
  TValue(int64_t v) : Data(v) {}
  TValue(double v) : Data(v) {}
  TValue(bool v) : Data(static_cast<int64_t>(v ? 1 : 0)) {}
  TValue(const char* v) : Data(std::string(v)) {}
  TValue(std::string v) : Data(std::move(v)) {}
  TValue(TDateTime v) : Data(v) {}

  TKind Kind() const { return static_cast<TKind>(Data.index()); }
  bool IsEmpty() const { return Kind() == TKind::Empty; }
  bool IsNull() const { return Kind() == TKind::Null; }
  bool IsNullOrEmpty() const { return IsEmpty() || IsNull(); }

  // Empty and null give "". Dates give "yyyy-mm-dd hh:nn:ss" ("yyyy-mm-dd" at midnight).
  std::string AsText() const;
  // Empty gives 0; null raises; text must be a whole number (surrounding blanks allowed).
  int64_t AsInteger() const;
  double AsFloat() const;
  // Empty gives day zero; null raises; text must be a date.
  TDateTime AsDateTime() const;

  bool operator==(const TValue& other) const;

 private:
  struct EmptyTag {
    bool operator==(const EmptyTag&) const = default;
  };
  struct NullTag {
    bool operator==(const NullTag&) const = default;
  };
  std::variant<EmptyTag, NullTag, int64_t, double, std::string, TDateTime> Data;
  friend class TValueAccess;

 public:
  const int64_t* IntPtr() const { return std::get_if<int64_t>(&Data); }
  const double* FloatPtr() const { return std::get_if<double>(&Data); }
  const std::string* TextPtr() const { return std::get_if<std::string>(&Data); }
  const TDateTime* DatePtr() const { return std::get_if<TDateTime>(&Data); }
};

// Strict conversions of text used by the value model and by importers.
bool TryTextToInteger(const std::string& text, int64_t& out);
bool TryTextToFloat(const std::string& text, double& out);
// A column default as a server's catalogue spells it ('N', 'N'::bpchar, ('N'), ((0)), 0) as the
// value; null for an expression (now(), getdate(), nextval(...)).
TValue LiteralDefault(const std::string& expr);
std::string FloatToText(double v);

}  // namespace jz
