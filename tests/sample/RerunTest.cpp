// The whole migration of a small sample unit run again: with clearing, and without, a second
// run gives every target table the row count of one run, except the drug and supply items,
// which a run without clearing adds again under new codes on purpose.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "console/RunSteps.h"
#include "sample/SampleUnit.h"
#include "support/TestDatabase.h"

namespace jz::test {
namespace {

std::map<std::string, int64_t> RowCounts(TConnection& c) {
  std::map<std::string, int64_t> out;
  for (const std::string& table : BaseTables(c))
    out[table] = c.Query("select count(*) from " + c.QuoteIdentifier(table)).Rows[0][0].AsInteger();
  return out;
}

// JZ_RERUN_PERSONS and JZ_RERUN_SEED run it on a larger or another sample (default 150 persons, seed 3).
class RerunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TSampleOptions o;
    o.Persons = std::getenv("JZ_RERUN_PERSONS") ? std::atoi(std::getenv("JZ_RERUN_PERSONS")) : 150;
    o.Seed = std::getenv("JZ_RERUN_SEED") ? std::atoi(std::getenv("JZ_RERUN_SEED")) : 3;
    GenerateSampleUnit(&F.Db.Source, &F.Db.Target, o);
    for (const auto& s : RunSteps()) F.View.Tick(s.BoxName);
  }
  void Run(bool clear) {
    F.View.Tick("ClearOldDataCheck", clear);
    F.View.Messages.clear();
    F.Form->RunImport();
    ASSERT_EQ(F.View.Messages, std::vector<std::string>{"Done."});
  }
  TMigrationFixture F;
};

TEST_F(RerunTest, ASecondRunGivesTheCountsOfOneRun) {
  Run(true);
  const auto once = RowCounts(F.Db.Target);
  // The run reached the registers and the services.
  for (const char* table :
       {"person", "ovst", "opitemrece", "ovstdiag", "person_epi", "person_wbc", "person_wbc_post_care_screen",
        "person_wbc_vaccine_detail", "ovst_vaccine", "oapp", "family", "village_student_vaccine_list",
        "person_village_duty", "person_anc"})
    EXPECT_GT(once.at(table), 0) << table;

  Run(true);
  const auto cleared = RowCounts(F.Db.Target);
  for (const auto& [table, rows] : once) EXPECT_EQ(cleared.at(table), rows) << "with clearing: " << table;

  // Without clearing, only the item catalogues grow: every source item is added again.
  const std::set<std::string> appended = {"drugitems", "nondrugitems", "s_drugitems"};
  Run(false);
  const auto kept = RowCounts(F.Db.Target);
  for (const auto& [table, rows] : once) {
    if (appended.count(table)) EXPECT_GT(kept.at(table), rows) << "without clearing: " << table;
    else
      EXPECT_EQ(kept.at(table), rows) << "without clearing: " << table;
  }
}

}  // namespace
}  // namespace jz::test
