// A sample JHCIS unit for demonstrations, benchmarks and tests: a realistic health
// unit written into an empty JHCIS source database, and an empty Zarvo PCU target
// prepared with the catalogues the importers look codes up in. Everything follows
// from the seed: the same options give the same bytes on every machine.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gateway/Connection.h"
#include "gateway/SqlScript.h"

namespace jz {

// The largest unit the generator makes (its codes and numbers are sized for it).
constexpr int kMaxSamplePersons = 100000;

struct TSampleOptions {
  int Persons = 2000;  // persons of the main unit, 1 to kMaxSamplePersons
  uint64_t Seed = 1;
  std::string Unit = "07712";        // the main unit's code; a second, small unit gets the next code
  std::string Today = "2026-06-30";  // the day the data is "as of" (yyyy-mm-dd); not the clock
  int RowsPerStatement = 200;        // rows of one multi-row insert
};

struct TSampleResult {
  std::string SecondUnit;
  std::map<std::string, int64_t> SourceRows;  // rows written per source table
  std::map<std::string, int64_t> TargetRows;  // rows written per target table
};

// The source tables of the JHCIS schema, every one of which the generator fills.
const std::vector<std::string>& SampleSourceTables();
// The target tables the generator fills with catalogue and bookkeeping rows.
const std::vector<std::string>& SampleTargetTables();

// The second unit's code: the main code plus one, kept five digits ("07712" -> "07713").
std::string SecondUnitCode(const std::string& unit);

// Writes the sample unit into the source and the catalogues into the target. Both
// databases must hold their schemas and no rows in the tables written (EDatabaseError
// otherwise). Either connection may be skipped by passing nullptr.
TSampleResult GenerateSampleUnit(TConnection* source, TConnection* target, const TSampleOptions& options);

// Receives each source row of the sample unit in the order it is made: the table, its
// columns and the row's values.
using TSampleRowSink = std::function<void(const std::string& table, const std::vector<std::string>& columns,
                                          const std::vector<TValue>& row)>;

// Makes the source rows of the sample unit, exactly those GenerateSampleUnit writes, and
// hands them to the sink instead of a database (no database is needed).
TSampleResult GenerateSampleRows(const TSampleOptions& options, const TSampleRowSink& sink);

// Drops and creates a database (character set tis620) on the server of `server`.
void RecreateDatabase(TConnection& server, const std::string& database);

// One multi-row INSERT statement for up to RowsPerStatement rows, values bound.
class TBulkInsert {
 public:
  TBulkInsert(TConnection& conn, std::string table, std::vector<std::string> columns, int rowsPerStatement);
  void Add(std::vector<TValue> row);
  void Flush();
  int64_t Rows() const { return Written + static_cast<int64_t>(PendingRows); }
  const std::string& Table() const { return Name; }

 private:
  std::string StatementFor(size_t rows);
  TConnection& Conn;
  std::string Name;
  std::vector<std::string> Columns;
  size_t RowsPer;
  std::vector<TValue> Pending;
  size_t PendingRows = 0;
  int64_t Written = 0;
  std::string FullStatement;
};

}  // namespace jz
