// A whole result held in memory: every row, every column with its name and type.
#pragma once

#include <string>
#include <vector>

#include "gateway/Value.h"

namespace jz {

enum class TFieldType {
  Unknown,
  SmallInt,
  Integer,
  LargeInt,
  AutoInc,
  Float,
  Decimal,
  String,
  Memo,
  Blob,
  Date,
  Time,
  DateTime
};

struct TFieldDef {
  std::string Name;     // as the select names it (alias included)
  std::string OrgName;  // the table's column name ("" for an expression)
  std::string Table;    // the table the column belongs to ("" for an expression)
  TFieldType Type = TFieldType::String;
  bool IsLargeObject = false;
  int Size = 0;
  bool operator==(const TFieldDef&) const = default;
};

bool IsIntegerType(TFieldType t);  // small-integer or integer (not 64-bit, not auto-increment)
bool IsNumericType(TFieldType t);
bool IsDateType(TFieldType t);

using TRow = std::vector<TValue>;

// A date column whose value is no calendar date (2023-02-30, 2023-00-10): it was read as null.
struct TImpossibleDate {
  size_t Row = 0, Column = 0;
  std::string Text;  // the value as the server gave it
};

struct TDataPacket {
  std::vector<TFieldDef> Fields;
  std::vector<TRow> Rows;
  std::vector<TImpossibleDate> ImpossibleDates;

  int FieldIndex(const std::string& name) const;  // case-insensitive; -1 when absent
};

// Converts a value to what a column of the given type holds. Raises EConvertError
// when the value cannot be read as that type (a text that is not a number, say).
TValue CoerceToFieldType(const TValue& v, TFieldType type);

}  // namespace jz
