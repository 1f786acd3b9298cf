/*
 * Reads the whole table once, in the constructor, and only when its row count is at most mostRows,
 * then files each row's position under a text built from its key columns. Find builds the same
 * text from a lookup key and answers from that index; Written adds the key to a set that makes
 * every later Find on it answer Ask. Stored rows and lookup keys must turn into the same text:
 * whole numbers are parsed and printed back, dates become "yyyy-mm-dd", and each part ends with
 * '\x1f'.
 */
#include "console/HeldRows.h"

#include "console/JHCISConvertU.h"

namespace jz {

namespace {

bool IsWholeNumberType(TFieldType t) {
  return t == TFieldType::SmallInt || t == TFieldType::Integer || t == TFieldType::LargeInt ||
         t == TFieldType::AutoInc;
}

// "yyyy-mm-dd" exactly.
bool IsDayText(const std::string& text) {
  // Checks shape only: ten characters, dashes at positions 4 and 7, digits elsewhere; it does not
  // check that the date exists on a calendar.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// A whole number of a key, as text: false when the value is none.
bool AppendWholeNumber(const TValue& v, std::string& text) {
  int64_t number = 0;
  // The number is printed back from its parsed value, so the key holds the number's own digits
  // rather than the value's text.
  if (!TryTextToInteger(v.AsText(), number)) return false;
  text += std::to_string(number);
  return true;
}

}  // namespace

THeldRows::THeldRows(TJHCISConvertForm& form, const std::string& table, std::vector<std::string> keyColumns,
                     int64_t mostRows) {
  std::optional<TDataPacket> p;
  try {
    // Too many rows leaves the object unusable; every Find then answers Ask.
    if (form.QueryValue("select count(*) from " + table).AsInteger() > mostRows) return;
    p = form.QueryPacket("select * from " + table);
  } catch (const EServerWaitError&) {
    throw;
  } catch (const std::exception&) {
    return;  // a table that cannot be read is asked row by row, as before
  }
  // A failed read (nullopt), or rows holding dates the client could not read, leave the object
  // unusable.
  if (!p || !p->ImpossibleDates.empty()) return;
  Packet = std::move(*p);
  IsUsable = true;
  for (const std::string& name : keyColumns) {
    const int index = Packet.FieldIndex(name);
    if (index < 0) {
      IsUsable = false;
      break;
    }
    const TFieldType type = Packet.Fields[index].Type;
    // A column of another type still has its index pushed; the packet is then dropped below, so
    // the cursor never uses it.
    if (!IsWholeNumberType(type) && type != TFieldType::Date) IsUsable = false;
    Columns.push_back(index);
  }
  if (!IsUsable) {
    Packet = TDataPacket();
    return;
  }
  for (size_t i = 0; i < Packet.Rows.size(); ++i) {
    const std::string key = RowKeyText(Packet.Rows[i]);
    // Rows whose key has a null or unreadable part are left out of the index; a key shared by
    // several rows collects all their positions.
    if (!key.empty()) ByKey[key].push_back(i);
  }
}

std::string THeldRows::RowKeyText(const TRow& row) const {
  std::string text;
  for (int index : Columns) {
    const TValue& v = row[index];
    // A null matches nothing in "c = ?".
    if (v.IsNull()) return {};
    if (Packet.Fields[index].Type == TFieldType::Date) {
      if (!v.DatePtr()) return {};
      text += v.DatePtr()->SqlDate();
    } else if (!AppendWholeNumber(v, text)) {
      return {};
    }
    // The separator keeps keys apart: (1,23) gives "1\x1f23\x1f" and (12,3) gives "12\x1f3\x1f".
    text += '\x1f';
  }
  return text;
}

std::string THeldRows::KeyText(const std::vector<TValue>& key) const {
  if (!IsUsable || key.size() != Columns.size()) return {};
  std::string text;
  for (size_t i = 0; i < key.size(); ++i) {
    const TValue& v = key[i];
    // Lookup values must come as text: a value holding a date object gets "" and so an Ask, even
    // for a date column.
    if (v.IsNull() || v.DatePtr()) return {};
    if (Packet.Fields[Columns[i]].Type == TFieldType::Date) {
      if (!IsDayText(v.AsText())) return {};
      text += v.AsText();
    } else if (!AppendWholeNumber(v, text)) {
      return {};
    }
    text += '\x1f';
  }
  return text;
}

THeldRows::TAnswer THeldRows::Find(const std::vector<TValue>& key, TDataPacket& rows) const {
  const std::string text = KeyText(key);
  // A key that was written is asked even when the index would answer, since its stored row may be
  // stale.
  if (text.empty() || WrittenKeys.count(text)) return TAnswer::Ask;
  auto found = ByKey.find(text);
  if (found == ByKey.end()) return TAnswer::None;
  if (found->second.size() != 1) return TAnswer::Ask;
  rows.Fields = Packet.Fields;
  // The row is copied into the caller's packet along with the table's columns, and the index is
  // left as it was.
  rows.Rows = {Packet.Rows[found->second.front()]};
  rows.ImpossibleDates.clear();
  return TAnswer::Row;
}

void THeldRows::Written(const std::vector<TValue>& key) {
  const std::string text = KeyText(key);
  if (!text.empty()) WrittenKeys.insert(text);
}

}  // namespace jz
