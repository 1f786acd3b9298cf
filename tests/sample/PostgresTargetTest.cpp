// The whole migration of a small sample unit into a PostgreSQL target gives, table by
// table, the rows it gives a MariaDB target: the same row counts and, column by column,
// the same values (compared through checksums computed the same way on both sides).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "console/RunSteps.h"
#include "gateway/SqlScript.h"
#include "sample/SampleUnit.h"
#include "support/Backends.h"
#include "support/TestDatabase.h"

namespace jz::test {
namespace {

struct TTableSums {
  int64_t Rows = 0;
  std::map<std::string, uint64_t> Columns;  // column name -> order-free checksum of its values
};

// A value's text in one form for both servers: numbers as numbers, dates as dates.
std::string Canonical(const TValue& v) {
  if (v.IsNullOrEmpty()) return std::string("\x01null", 5);
  if (const double* f = v.FloatPtr()) return FloatToText(*f);
  return v.AsText();
}

// Columns whose values no two runs share: new GUIDs, and the time of the run that the
// behaviour import stamps on each row.
bool RandomPerRun(const std::string& table, const std::string& column) {
  return column.find("guid") != std::string::npos ||
         (table == "person_behavior_list" && column == "last_update");
}

std::map<std::string, TTableSums> Checksums(TConnection& c, const std::vector<std::string>& tables) {
  std::map<std::string, TTableSums> out;
  for (const auto& table : tables) {
    TDataPacket p = c.Query("select * from " + c.QuoteIdentifier(table));
    TTableSums& sums = out[table];
    sums.Rows = static_cast<int64_t>(p.Rows.size());
    for (size_t i = 0; i < p.Fields.size(); ++i) {
      const std::string name = p.Fields[i].Name;
      if (RandomPerRun(table, name)) continue;
      uint64_t sum = 0;
      for (const auto& row : p.Rows) {
        // A sum of per-value hashes does not depend on the order the server returns rows in.
        sum += std::hash<std::string>{}(Canonical(row[i])) * 0x9E3779B97F4A7C15ull + 1;
      }
      sums.Columns[name] = sum;
    }
  }
  return out;
}

TSampleOptions SampleOptions() {
  TSampleOptions o;
  o.Persons = std::getenv("JZ_PG_RUN_PERSONS") ? std::atoi(std::getenv("JZ_PG_RUN_PERSONS")) : 60;
  o.Seed = 5;
  return o;
}

void RunAllSteps(TMigrationFixture& f) {
  for (const auto& s : RunSteps()) f.View.Tick(s.BoxName);
  f.View.Tick("ClearOldDataCheck", true);
  f.Form->RunImport();
}

TEST(PostgresTargetTest, WholeRunGivesTheRowsOfAMariaDbTarget) {
  const TSampleOptions options = SampleOptions();
  TMigrationFixture mariadb;
  GenerateSampleUnit(&mariadb.Db.Source, &mariadb.Db.Target, options);
  RunAllSteps(mariadb);
  ASSERT_EQ(mariadb.View.Messages, std::vector<std::string>{"Done."});

  TBackend backend;
  for (const auto& b : Backends())
    if (b.Name == "PostgreSQL_WIN874") backend = b;
  TScratchDatabase pg(backend);
  RunSqlScriptFile(pg.Conn, backend.TargetFixture);
  TMigrationFixture postgres;
  GenerateSampleUnit(&postgres.Db.Source, &pg.Conn, options);
  postgres.View.Target.Protocol = "postgresql-7.2";
  postgres.View.Target.Host = pg.Params.Host;
  postgres.View.Target.Port = pg.Params.Port;
  postgres.View.Target.Database = pg.Params.Database;
  postgres.View.Target.User = pg.Params.User;
  postgres.View.Target.Password = pg.Params.Password;
  RunAllSteps(postgres);
  ASSERT_EQ(postgres.View.Messages, std::vector<std::string>{"Done."})
      << (postgres.View.LogLines.empty() ? "" : postgres.View.LogLines.back());

  const std::vector<std::string> tables = BaseTables(mariadb.Db.Target);
  const auto expected = Checksums(mariadb.Db.Target, tables);
  const auto actual = Checksums(pg.Conn, tables);
  int rowsCompared = 0;
  for (const auto& [table, sums] : expected) {
    const TTableSums& got = actual.at(table);
    EXPECT_EQ(got.Rows, sums.Rows) << table;
    rowsCompared += static_cast<int>(sums.Rows);
    for (const auto& [column, sum] : sums.Columns) {
      ASSERT_TRUE(got.Columns.count(column)) << table << "." << column << " is missing";
      EXPECT_EQ(got.Columns.at(column), sum) << table << "." << column;
    }
  }
  EXPECT_GT(expected.at("person").Rows, 0);
  EXPECT_GT(expected.at("ovst").Rows, 0);
  EXPECT_GT(rowsCompared, 1000);
}

}  // namespace
}  // namespace jz::test
