// What each step of the run reads from the source and writes into the target: tables and
// columns, the columns and indexes it adds, the serial counters it numbers from, its
// clearing statements, and the source values it converts. The check compares the
// databases with this table; keep it in step with the importers.
#pragma once

#include <string>
#include <vector>

#include "console/Check.h"

namespace jz {

struct TCatalogueSourceTable {
  std::string Table;
  std::string UnitColumn;  // the unit column the step restricts the table by ("" : every row is read)
  std::vector<std::string> Columns;
};

struct TCatalogueTargetTable {
  std::string Table;
  std::vector<std::string> Columns;
  bool ReadOnly = false;  // the step only looks rows up there
};

struct TCatalogueColumn {
  std::string Table, Column;
};

// A source column the step converts: a date, or a text read as a whole number.
struct TCatalogueValue {
  std::string Table, Column;
  // What a value that does not convert does: EndRun or StoreEmpty. A date that is no calendar
  // date reads as no date, so dates are StoreEmpty.
  TRunAction Action;
};

// A source text copied into a target text column.
struct TCatalogueText {
  std::string Table, Column, TargetTable, TargetColumn;
};

struct TStepCatalogue {
  std::string StepName;
  std::string DrivingTable;  // the source table whose rows the step goes through
  std::vector<TCatalogueSourceTable> Reads;
  std::vector<TCatalogueTargetTable> Writes;
  std::vector<TCatalogueColumn> SourceAdds;  // alter table … add on the source
  std::vector<TCatalogueColumn> TargetAdds;  // alter table … add on the target
  bool SourceIndexes = false;                // creates the visit and person indexes on the source
  std::vector<std::string> Counters;         // serial counters numbered through get_serialnumber
  std::vector<std::string> Clearing;         // its clearing statements (counter resets left out)
  std::vector<std::string> AppendsAgain;     // target tables a run without clearing adds to again
  std::vector<TCatalogueValue> Dates;
  std::vector<TCatalogueValue> Numbers;
  std::vector<TCatalogueText> Texts;
};

const std::vector<TStepCatalogue>& CheckCatalogue();
const TStepCatalogue* FindStepCatalogue(const std::string& stepName);

}  // namespace jz
