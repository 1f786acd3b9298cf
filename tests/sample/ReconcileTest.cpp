// The whole migration of a sample unit, reconciled: every one-to-one register's source rows are
// written or accounted for, and a second identical run reports the same figures.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "console/RunSteps.h"
#include "sample/SampleUnit.h"
#include "support/TestDatabase.h"

namespace jz::test {
namespace {

class ReconcileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TSampleOptions o;
    o.Persons = 120;
    o.Seed = 7;
    GenerateSampleUnit(&F.Db.Source, &F.Db.Target, o);
    for (const auto& s : RunSteps()) F.View.Tick(s.BoxName);
    F.View.Tick("ClearOldDataCheck");
  }
  void Run() {
    F.View.Messages.clear();
    F.Form->RunImport();
    ASSERT_EQ(F.View.Messages, std::vector<std::string>{"Done."});
  }
  TMigrationFixture F;
};

TEST_F(ReconcileTest, EveryOneToOneRegisterAddsUpAndARerunCountsTheSame) {
  Run();
  const TJHCISConvertForm& form = *F.Form;
  std::set<std::string> counted;
  for (const TRegisterCount& r : form.Registers()) {
    counted.insert(r.SourceTable);
    EXPECT_TRUE(r.OneToOne) << r.Title;
    EXPECT_GT(r.SourceRows, 0) << r.Title;
    EXPECT_EQ(r.Unexplained(), 0) << r.Title << ": source " << r.SourceRows << ", target " << r.TargetRows
                                  << ", skipped " << r.Skipped << ", rejected " << r.Rejected;
  }
  for (const char* table : {"village", "house", "person", "visit", "villagebusiness", "persondeath"})
    EXPECT_TRUE(counted.count(table)) << table << " was not reconciled";

  // The sample holds rows of a second unit, visits on a person's same day and items of codes the
  // catalogues lack: each kind left out is in the list of rows and in its step's figures.
  std::set<std::string> kinds;
  int64_t visitsSkipped = 0;
  for (const TRowEvent& e : form.RowEvents()) {
    kinds.insert(e.What);
    if (e.Importer == "ImportVisits") visitsSkipped += e.Rows;
  }
  for (const char* kind : {"another unit", "merged into the same-day visit", "unknown code"})
    EXPECT_TRUE(kinds.count(kind)) << kind;
  for (const TImportStats& s : form.RunStats())
    if (s.Importer == "ImportVisits") EXPECT_EQ(s.Skipped, visitsSkipped);

  // Per step and table: a run repeated gives the same figures. (The first run met a target
  // without the rows that no clearing removes, such as the clinics: it added what later runs find.)
  Run();
  const std::vector<TImportStats> first = form.RunStats();
  Run();
  const std::vector<TImportStats>& second = form.RunStats();
  ASSERT_EQ(second.size(), first.size());
  for (size_t s = 0; s < first.size(); ++s) {
    EXPECT_EQ(second[s].Read, first[s].Read) << first[s].Importer;
    EXPECT_EQ(second[s].Skipped, first[s].Skipped) << first[s].Importer;
    EXPECT_EQ(second[s].Failed, first[s].Failed) << first[s].Importer;
    ASSERT_EQ(second[s].Tables.size(), first[s].Tables.size()) << first[s].Importer;
    for (size_t t = 0; t < first[s].Tables.size(); ++t) {
      const TTableCounts &a = first[s].Tables[t], &b = second[s].Tables[t];
      EXPECT_EQ(b.Table, a.Table) << first[s].Importer;
      EXPECT_EQ(b.Inserted, a.Inserted) << first[s].Importer << " " << a.Table;
      EXPECT_EQ(b.Updated, a.Updated) << first[s].Importer << " " << a.Table;
      EXPECT_EQ(b.Unchanged, a.Unchanged) << first[s].Importer << " " << a.Table;
    }
  }
  // A step's own figures are no longer the sum of every table it writes.
  for (const TImportStats& s : first) {
    if (s.Importer != "ImportVisits") continue;
    ASSERT_FALSE(s.Tables.empty());
    EXPECT_EQ(s.Tables.front().Table, "ovst");
    EXPECT_EQ(s.Inserted, s.Tables.front().Inserted);
  }
}

}  // namespace
}  // namespace jz::test
