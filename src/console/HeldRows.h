// The rows of a target table read once, whole, so that a find-or-append on key columns opens its
// cursor on the row the table holds without asking the target (TJHCISConvertForm::FindOrAppend
// with held rows).
//
// Only keys that compare exactly in memory are answered: whole-number columns, and date columns
// (without a time of day) looked up with a "yyyy-mm-dd" text. A key no row holds gives no row, a
// key one row holds gives that row; a key several rows hold (the server picks the first), any
// other key, and every key looked up before (its row may have been written since) are asked of
// the target. A table of more rows than mostRows, or one whose rows hold a date the client could
// not read, or one that cannot be read, is asked every time. Keep one THeldRows for the whole of an importer
// call: the importer must be the only writer of the table while it runs.
//
// Usage:
//   THeldRows screens(*this, "person_wbc_post_care_screen", {"person_wbc_post_care_id",
//   "post_care_screen_id"}); FindOrAppend(fcds2, "select * from person_wbc_post_care_screen where
//   person_wbc_post_care_id = ? and "
//                "post_care_screen_id = ?", {careId, TValue(3)}, screens);
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "gateway/DataPacket.h"

namespace jz {

class TJHCISConvertForm;

class THeldRows {
 public:
  enum class TAnswer { None, Row, Ask };

  THeldRows(TJHCISConvertForm& form, const std::string& table, std::vector<std::string> keyColumns,
            int64_t mostRows = 50000);
  // The rows the key finds, when known: None, or Row with the one row in rows (with the table's
  // columns); Ask otherwise.
  TAnswer Find(const std::vector<TValue>& key, TDataPacket& rows) const;
  // The key's row is written (or may be): it is asked of the target from now on.
  void Written(const std::vector<TValue>& key);
  // Whether the rows were read and every key column compares in memory.
  bool Usable() const { return IsUsable; }
  const TDataPacket& Rows() const { return Packet; }

 private:
  // The key as text, "" when it does not compare exactly in memory.
  std::string KeyText(const std::vector<TValue>& key) const;
  std::string RowKeyText(const TRow& row) const;

  TDataPacket Packet;
  std::vector<int> Columns;  // of the key, in Packet
  bool IsUsable = false;
  std::unordered_map<std::string, std::vector<size_t>> ByKey;
  std::unordered_set<std::string> WrittenKeys;
};

}  // namespace jz
