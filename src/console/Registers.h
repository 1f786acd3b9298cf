// The registers a run reconciles: which source table of the unit becomes which target table,
// one row for one row, and how the rows of each side are counted after the run.
#pragma once

#include <string>
#include <vector>

namespace jz {

struct TRegisterDef {
  const char* Importer;     // the routine that writes it
  const char* Title;        // what users see
  const char* SourceTable;  // the JHCIS table
  const char* TargetTable;
  // "select count(*) ..." of the unit's source rows: the unit's codes bound for each "in (?)"
  // that the text holds as "in (@)".
  const char* SourceCount;
  // The same on the target; "@" likewise.
  const char* TargetCount;
};

// The one-to-one registers, in the order of the run.
const std::vector<TRegisterDef>& RegisterDefs();
// The register an importer writes; nullptr when it writes none of them.
const TRegisterDef* RegisterOf(const std::string& importer);

// The key columns of a JHCIS table, as a row's key names them ("pcucode", "visitno").
std::vector<std::string> SourceKeyColumns(const std::string& table);
// A JHCIS key in the form the run's list of rows uses: "pcucode=07712 visitno=5".
std::string SourceKey(const std::vector<std::pair<std::string, std::string>>& columns);

}  // namespace jz
