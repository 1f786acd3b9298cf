// Source rows of persons outside the chosen units. A JHCIS database may hold several units,
// and each numbers its persons and visits on its own: the same person or visit number names
// somebody else in the other unit. Importers read only rows whose person belongs to the chosen
// units and count the rows they leave out, without reading them one by one.
#pragma once

#include <string>
#include <vector>

#include "console/JHCISConvertU.h"

namespace jz {

// "<column> in (?,…)" with the chosen units' codes to bind (UnitParams()).
std::string InUnits(const TJHCISConvertForm& form, const std::string& column);
// The opposite: the column names another unit or none.
std::string NotInUnits(const TJHCISConvertForm& form, const std::string& column);

// Counts the source rows of "select count(*) <fromWhere>" (params bound) and records them as
// skipped, "another unit", in one event under the source table, naming the key columns of the
// first few ("pcucodeperson=07713 pid=5; and 4 more"). keyColumns are the select's expressions
// ("v.pcucodeperson"); the key shows them without a table prefix. Nothing is recorded for none.
void RecordOtherUnitRows(TJHCISConvertForm& form, const std::string& sourceTable,
                         const std::string& targetTable, const std::vector<std::string>& keyColumns,
                         const std::string& fromWhere, const std::vector<TValue>& params);

// The same for a table whose own column holds the person's unit: rows of sourceTable whose
// unitColumn is not one of the chosen units.
void RecordOtherUnitRows(TJHCISConvertForm& form, const std::string& sourceTable,
                         const std::string& targetTable, const std::vector<std::string>& keyColumns,
                         const std::string& unitColumn = "pcucodeperson");

}  // namespace jz
