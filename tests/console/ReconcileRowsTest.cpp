// A run over a small unit with one source row of each kind that is not written as it stands:
// each is named in the run's list of rows with its JHCIS key, counted in its step's figures and
// in the registers; and an error that ends the run names the step, the row and the column.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/TestDatabase.h"

namespace jz {
namespace {

class ReconcileRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& src = F.Db.Source;
    src.Execute(
        "insert into village (pcucode, villcode, villno, villname) values ('07712', '12345601', '1', 'a')");
    src.Execute("insert into house (pcucode, hcode, villcode, hno) values ('07712', 1, '12345601', '1')");
    const std::string shared = test::CitizenId("110020003000");
    // Persons 1 and 2 share a citizen number; person 3's house is not in the unit.
    src.Execute(
        "insert into person (pcucodeperson, pid, familyno, hcode, fname, idcard, hnomoi) values "
        "('07712', 1, 1, 1, 'a', ?, '1'), ('07712', 2, 1, 1, 'b', ?, '1'), ('07712', 3, 1, 99, 'c', ?, '9')",
        {TValue(shared), TValue(shared), TValue(test::CitizenId("110020003001"))});
    // Visit 1 has no person, with a diagnosis and an item; visit 2 dispenses an item of a code the
    // target does not know; visit 3 is person 1's second visit of that day.
    src.Execute(
        "insert into visit (pcucode, visitno, pcucodeperson, pid, visitdate) values "
        "('07712', 1, '07712', null, '2024-01-04'), ('07712', 2, '07712', 1, '2024-01-05'), "
        "('07712', 3, '07712', 1, '2024-01-05')");
    src.Execute(
        "insert into visitdiag (pcucode, visitno, diagcode, dxtype) values ('07712', 1, 'J00', '01')");
    src.Execute(
        "insert into visitdrug (pcucode, visitno, drugcode, unit) values ('07712', 1, 'D1', 1), "
        "('07712', 2, 'ZZZ', 1)");
    // A store without an address is written without one.
    src.Execute(
        "insert into villagebusiness (pcucode, villcode, businessno, businessname, address) values "
        "('07712', '12345601', 1, 's', '')");
    F.Db.Target.Execute("insert into opdconfig (hospitalcode) values ('07712')");
    for (const char* box : {"VisitCheck", "VillageCheckBox", "HouseCheckBox", "PersonCheckBox",
                            "StoreCheckBox", "FamilyNoCheck", "ClearOldDataCheck"})
      F.View.Tick(box);
  }
  const TImportStats& StatsOf(const std::string& importer) {
    const auto& all = F.Form->RunStats();
    auto it =
        std::find_if(all.begin(), all.end(), [&](const TImportStats& s) { return s.Importer == importer; });
    if (it == all.end()) throw std::runtime_error("no figures for " + importer);
    return *it;
  }
  test::TMigrationFixture F;
};

TEST_F(ReconcileRowsTest, EveryRowLeftOutIsNamedWithItsKeyAndCounted) {
  F.Form->RunImport();
  ASSERT_EQ(F.View.Messages, std::vector<std::string>{"Done."});

  struct Expected {
    TRowOutcome Outcome;
    const char* SourceTable;
    const char* Key;
    const char* TargetTable;
    const char* What;
    const char* Importer;
  };
  const TRowOutcome skip = TRowOutcome::Skipped;
  const std::vector<Expected> expected = {
      {skip, "visit", "pcucode=07712 visitno=1", "ovst", "no person", "ImportVisits"},
      {skip, "visit", "pcucode=07712 visitno=1", "opdscreen", "no person", "ImportVisits"},
      {skip, "visitdiag", "pcucode=07712 visitno=1 diagcode=J00", "ovstdiag", "no person", "ImportVisits"},
      {skip, "visitdrug", "pcucode=07712 visitno=1", "opitemrece", "no person", "ImportVisits"},
      {skip, "visitdrug", "pcucode=07712 visitno=2 drugcode=ZZZ", "opitemrece", "unknown code",
       "ImportVisits"},
      {skip, "visit", "pcucode=07712 visitno=3", "ovst", "merged into the same-day visit", "ImportVisits"},
      {skip, "person", "pcucodeperson=07712 pid=2", "patient", "shared citizen id", "ImportPersons"},
      {skip, "person", "pcucodeperson=07712 pid=3", "family", "no house", "SyncFamilies"},
      {TRowOutcome::Transformed, "villagebusiness", "pcucode=07712 villcode=12345601 businessno=1",
       "village_store", "no address, left empty", "ImportStores"},
  };
  const std::vector<TRowEvent>& events = F.Form->RowEvents();
  for (const Expected& e : expected) {
    const auto found = std::find_if(events.begin(), events.end(), [&](const TRowEvent& r) {
      return r.Outcome == e.Outcome && r.SourceTable == e.SourceTable && r.Key == e.Key &&
             r.TargetTable == e.TargetTable && r.What == e.What;
    });
    ASSERT_NE(found, events.end()) << e.SourceTable << " " << e.Key << " " << e.What;
    EXPECT_EQ(found->Importer, e.Importer) << e.What;
    EXPECT_EQ(found->Rows, 1) << e.What;
  }
  EXPECT_EQ(events.size(), expected.size());
  for (const TRowEvent& r : events)
    EXPECT_EQ(r.TargetColumn, r.Outcome == TRowOutcome::Transformed ? "village_store_address" : "") << r.What;

  // The figures: what was left out is skipped, the visits written are the visit table's alone,
  // and the store written without an address is written, not failed.
  const TImportStats& visits = StatsOf("ImportVisits");
  EXPECT_EQ(visits.Read, 3);
  EXPECT_EQ(visits.Skipped, 6);
  EXPECT_EQ(visits.Inserted, 1);  // visit 2; visit 3 merged into its row
  EXPECT_EQ(visits.Failed, 0);
  ASSERT_FALSE(visits.Tables.empty());
  EXPECT_EQ(visits.Tables.front().Table, "ovst");
  EXPECT_EQ(visits.Tables.front().Updated + visits.Tables.front().Unchanged, 1);
  const TImportStats& stores = StatsOf("ImportStores");
  EXPECT_EQ(stores.Inserted, 1);
  EXPECT_EQ(stores.Failed, 0);
  EXPECT_EQ(stores.Transformed, 1);
  EXPECT_EQ(StatsOf("ImportPersons").Skipped, 1);
  EXPECT_EQ(StatsOf("SyncFamilies").Skipped, 1);

  // Registers: every source row is written or accounted for.
  std::vector<std::string> titles;
  for (const TRegisterCount& r : F.Form->Registers()) {
    titles.push_back(r.Title);
    EXPECT_EQ(r.Unexplained(), 0) << r.Title << ": source " << r.SourceRows << ", target " << r.TargetRows
                                  << ", skipped " << r.Skipped;
    if (r.Title == "Visits") {
      EXPECT_EQ(r.SourceRows, 3);
      EXPECT_EQ(r.TargetRows, 1);
      EXPECT_EQ(r.Skipped, 2);
    }
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Visits", "Villages", "Houses", "Persons", "Stores"}));
}

TEST_F(ReconcileRowsTest, AnErrorThatEndsTheRunNamesStepRowAndColumn) {
  F.Db.Source.Execute("alter table person modify datestart varchar(10) null");
  F.Db.Source.Execute(
      "insert into person (pcucodeperson, pid, hcode, fname, datestart) values "
      "('07712', 13, 1, 'd', '2023-02-30')");
  F.View.Tick("FamilyNoCheck", false);
  const std::string message = "Persons: person 13 of unit 07712: datestart '2023-02-30' is not a valid date";
  try {
    F.Form->RunImport();
    FAIL() << "the run went through";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.what(), message);
  }
  const TRunResult& run = F.Form->LastRun();
  EXPECT_EQ(run.Outcome, "failed");
  EXPECT_EQ(run.Error, message);
  EXPECT_EQ(run.StepName, "person");
  EXPECT_EQ(run.StepsLeft, (std::vector<std::string>{"person", "store"}));
  EXPECT_TRUE(F.View.Logged(message));
  // The steps before it were counted all the same.
  ASSERT_FALSE(F.Form->Registers().empty());
  EXPECT_EQ(F.Form->Registers().front().Title, "Visits");
}

}  // namespace
}  // namespace jz
