// The whole migration of the 2,000-person sample unit, run as of a fixed day, gives the target
// that tests/fixtures/sample-2000-target.txt records, table by table: the row count and a
// checksum of every column. A change to an importer, the loop or the gateway that changes what
// lands in the target shows here, column by column; work that only makes the run faster must
// leave it green.
//
// When a change of outcome is intended, record the file again and say why in the commit:
//   JZ_EQUIVALENCE_RECORD=1 ./bin/test_sample --gtest_filter='EquivalenceTest.*'
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "console/RunSteps.h"
#include "gateway/DateTime.h"
#include "sample/SampleUnit.h"
#include "support/TestDatabase.h"

namespace jz::test {
namespace {

const char* const FixturePath = JZ_FIXTURES_DIR "/sample-2000-target.txt";

// "table" -> row count as text, "table.column" -> the sum of the CRC-32 of every value (null as
// a marker no value has), which does not depend on the order rows are stored in.
std::map<std::string, std::string> TargetChecksums(TConnection& c) {
  std::map<std::string, std::string> out;
  std::map<std::string, std::vector<std::string>> columns;
  for (const auto& r : c.Query("select c.table_name, c.column_name from information_schema.columns c "
                               "join information_schema.tables t on t.table_schema = c.table_schema "
                               "and t.table_name = c.table_name and t.table_type = 'BASE TABLE' "
                               "where c.table_schema = database() order by c.table_name, c.ordinal_position")
                           .Rows)
    columns[r[0].AsText()].push_back(r[1].AsText());
  for (const auto& [table, names] : columns) {
    std::string sql = "select count(*)";
    for (const std::string& n : names) {
      const std::string q = c.QuoteIdentifier(n);
      // A GUID is new on every run: what must hold is that every row has its own.
      if (n == "hos_guid")
        sql += ", concat(count(" + q + "), ' filled, ', count(distinct " + q + "), ' distinct')";
      else
        sql += ", coalesce(sum(crc32(coalesce(" + q + ", '\\0null'))), 0)";
    }
    sql += " from " + c.QuoteIdentifier(table);
    const auto row = c.Query(sql).Rows.at(0);
    out[table] = row[0].AsText();
    for (size_t i = 0; i < names.size(); ++i) out[table + "." + names[i]] = row[i + 1].AsText();
  }
  return out;
}

TEST(EquivalenceTest, TheSampleUnitsTargetIsTheRecordedOneColumnByColumn) {
  TMigrationFixture f;
  TSampleOptions o;
  o.Persons = 2000;
  o.Seed = 1;
  GenerateSampleUnit(&f.Db.Source, &f.Db.Target, o);
  for (const auto& s : RunSteps()) f.View.Tick(s.BoxName);
  // Ages, coverage and the infants of the last year are reckoned from the day of the run.
  TDateTime::FixNow(TDateTime::Encode(2026, 7, 1, 9, 30, 0));
  try {
    f.Form->RunImport();
  } catch (...) {
    TDateTime::FixNow(std::nullopt);
    throw;
  }
  TDateTime::FixNow(std::nullopt);
  ASSERT_EQ(f.View.Messages, std::vector<std::string>{"Done."});
  const auto now = TargetChecksums(f.Db.Target);

  if (std::getenv("JZ_EQUIVALENCE_RECORD")) {
    std::ofstream file(FixturePath, std::ios::binary);
    for (const auto& [key, value] : now) file << key << ' ' << value << '\n';
    ASSERT_TRUE(file.good()) << FixturePath;
    GTEST_SKIP() << "recorded " << FixturePath;
  }

  std::ifstream file(FixturePath, std::ios::binary);
  ASSERT_TRUE(file.good()) << "no recorded target: " << FixturePath;
  std::map<std::string, std::string> recorded;
  std::string line;
  while (std::getline(file, line)) {
    const auto space = line.find(' ');
    if (space != std::string::npos) recorded[line.substr(0, space)] = line.substr(space + 1);
  }
  ASSERT_GT(recorded.size(), 100u);
  // The registers and the services were reached: a run that wrote nothing would not pass.
  for (const char* table : {"person", "ovst", "ovstdiag", "opitemrece", "person_epi", "person_anc", "family"})
    EXPECT_NE(recorded[table], "0") << table;
  int differences = 0;
  for (const auto& [key, value] : recorded) {
    const auto it = now.find(key);
    const std::string got = it == now.end() ? "(missing)" : it->second;
    if (got != value && ++differences <= 40)
      ADD_FAILURE() << key << ": recorded " << value << ", now " << got;
  }
  for (const auto& [key, value] : now)
    if (!recorded.count(key) && ++differences <= 40) ADD_FAILURE() << key << ": not recorded, now " << value;
  EXPECT_EQ(differences, 0) << "tables and columns that differ from the recorded target";
}

}  // namespace
}  // namespace jz::test
