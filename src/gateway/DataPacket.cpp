/*
 * Classifies column types, finds a result's field by name, and converts a value to the form a
 * column of a given type stores, so that values set into rows match the field definitions.
 */
#include "gateway/DataPacket.h"

#include <strings.h>

namespace jz {

bool IsIntegerType(TFieldType t) { return t == TFieldType::SmallInt || t == TFieldType::Integer; }

bool IsNumericType(TFieldType t) {
  switch (t) {
    case TFieldType::SmallInt:
    case TFieldType::Integer:
    case TFieldType::LargeInt:
    case TFieldType::AutoInc:
    case TFieldType::Float:
    case TFieldType::Decimal: return true;
    default: return false;
  }
}

bool IsDateType(TFieldType t) {
  return t == TFieldType::Date || t == TFieldType::Time || t == TFieldType::DateTime;
}

// Returns the lowest index among fields whose names differ only in case.
int TDataPacket::FieldIndex(const std::string& name) const {
  // Names that compare equal have the same length: most fields are passed over on that alone.
  for (size_t i = 0; i < Fields.size(); ++i)
    if (Fields[i].Name.size() == name.size() && strcasecmp(Fields[i].Name.c_str(), name.c_str()) == 0)
      return static_cast<int>(i);
  return -1;
}

TValue CoerceToFieldType(const TValue& v, TFieldType type) {
  // A null or empty value stays null whatever the column type, so it is never converted.
  if (v.IsNullOrEmpty()) return TValue::Null();
  switch (type) {
    case TFieldType::SmallInt:
    case TFieldType::Integer:
    case TFieldType::LargeInt:
    case TFieldType::AutoInc:
      // An empty text becomes null instead of being read as a number; the same guard recurs for
      // each type below.
      if (v.Kind() == TValue::TKind::Text && v.TextPtr()->empty()) return TValue::Null();
      return TValue(v.AsInteger());
    case TFieldType::Float:
    case TFieldType::Decimal:
      if (v.Kind() == TValue::TKind::Text && v.TextPtr()->empty()) return TValue::Null();
      return TValue(v.AsFloat());
    case TFieldType::Date:
      if (v.Kind() == TValue::TKind::Text && v.TextPtr()->empty()) return TValue::Null();
      // A date column keeps only the day: DateOnly drops the time part.
      return TValue(v.AsDateTime().DateOnly());
    case TFieldType::Time:
    case TFieldType::DateTime:
      if (v.Kind() == TValue::TKind::Text && v.TextPtr()->empty()) return TValue::Null();
      return TValue(v.AsDateTime());
    // String, Memo, Blob and Unknown columns hold the value as text.
    default: return TValue(v.AsText());
  }
}

}  // namespace jz
