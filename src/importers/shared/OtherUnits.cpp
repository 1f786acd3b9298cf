/*
 * Builds the SQL conditions that pick or leave out the chosen units and reports the left-out
 * source rows. The general RecordOtherUnitRows runs a count query, then reads the key columns of
 * at most three rows, and records one skipped event that covers the whole count. The overload
 * builds the from/where text from the table and a unit column with NotInUnits and binds
 * UnitParams. Both condition strings contain the placeholders of UnitIn, so the caller must bind
 * UnitParams for them.
 */
#include "importers/shared/OtherUnits.h"

#include <utility>

namespace jz {

std::string InUnits(const TJHCISConvertForm& form, const std::string& column) {
  return column + " in (" + form.UnitIn() + ")";
}

std::string NotInUnits(const TJHCISConvertForm& form, const std::string& column) {
  // coalesce turns a null unit into '' so a row with no unit counts as another unit; a bare null
  // in "not in" is unknown and the row would drop out.
  return "coalesce(" + column + ",'') not in (" + form.UnitIn() + ")";
}

void RecordOtherUnitRows(TJHCISConvertForm& form, const std::string& sourceTable,
                         const std::string& targetTable, const std::vector<std::string>& keyColumns,
                         const std::string& fromWhere, const std::vector<TValue>& params) {
  const TDataPacket count = form.ZJHCISConnection.Query("select count(*) as cc " + fromWhere, params);
  // A count query that returns no row is taken as zero, and then nothing is recorded.
  const int64_t rows = count.Rows.empty() ? 0 : count.Rows[0][0].AsInteger();
  if (rows <= 0) return;
  constexpr int64_t Named = 3;
  std::string select, key;
  // The key columns are joined with commas, e.g. {"pcucodeperson","pid"} becomes
  // "pcucodeperson,pid".
  for (const std::string& column : keyColumns) select += (select.empty() ? "" : ",") + column;
  const TDataPacket first = form.ZJHCISConnection.Query(
      "select " + select + " " + fromWhere + " limit " + std::to_string(Named), params);
  for (const TRow& row : first.Rows) {
    if (!key.empty()) key += "; ";
    for (size_t c = 0; c < keyColumns.size() && c < row.size(); ++c) {
      const std::string& column = keyColumns[c];
      // Only the part after the last dot is shown, e.g. "v.pcucodeperson" shows as
      // "pcucodeperson"; a null value shows as "null".
      const size_t dot = column.rfind('.');
      key += (c ? " " : "") + (dot == std::string::npos ? column : column.substr(dot + 1)) + "=" +
             (row[c].IsNull() ? std::string("null") : row[c].AsText());
    }
  }
  // With 7 rows, three are named and then "; and 4 more" follows.
  if (rows > Named) key += "; and " + std::to_string(rows - Named) + " more";
  TRowEvent event;
  event.Outcome = TRowOutcome::Skipped;
  event.SourceTable = sourceTable;
  event.Key = key;
  event.TargetTable = targetTable;
  event.What = "another unit";
  form.RecordRow(std::move(event), rows);
}

void RecordOtherUnitRows(TJHCISConvertForm& form, const std::string& sourceTable,
                         const std::string& targetTable, const std::vector<std::string>& keyColumns,
                         const std::string& unitColumn) {
  RecordOtherUnitRows(form, sourceTable, targetTable, keyColumns,
                      "from " + sourceTable + " where " + NotInUnits(form, unitColumn), form.UnitParams());
}

}  // namespace jz
