// Development milestones: one row per person and milestone, reruns in place, and a row
// that fails logged with its error text while the import goes on.
#include <gtest/gtest.h>

#include "support/TestDatabase.h"

namespace jz {
namespace {

class DevelopmentTest : public ::testing::Test {
 protected:
  void SetUp() override { F.Prepare(); }
  // months may be null; agemonthcan is its source column.
  void AddGrow(int pid, const std::string& code, const TValue& months) {
    F.Db.Source.Execute(
        "insert into persongrow (pcucodeperson, pid, growcode, agemonthcan) values ('07712', ?, ?, ?)",
        {TValue(pid), TValue(code), months});
  }
  void Import(bool clear) {
    F.View.Tick("ClearOldDataCheck", clear);
    F.Form->ImportDevelopment();
  }
  TValue Target(const std::string& sql, const std::vector<TValue>& params = {}) {
    return F.Db.TargetValue(sql, params);
  }
  test::TMigrationFixture F;
};

// Traced: growcode "03" becomes development_id 3 and "12" becomes 12; the null months are stored
// as 0 and each row's status is Y.
TEST_F(DevelopmentTest, WritesMilestonesAndUpdatesThemInPlace) {
  AddGrow(1, "03", TValue(6));
  AddGrow(1, "12", TValue::Null());
  Import(true);
  EXPECT_TRUE(F.View.Logged("Importing... development data"));
  struct Case {
    int Development, Months;
  } cases[] = {{3, 6}, {12, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Development);
    const std::vector<TValue> key{TValue(1), TValue(c.Development)};
    EXPECT_EQ(Target("select development_status from person_development_list where person_id = ? and "
                     "development_id = ?",
                     key)
                  .AsText(),
              "Y");
    EXPECT_EQ(
        Target("select age_month from person_development_list where person_id = ? and development_id = ?",
               key)
            .AsInteger(),
        c.Months);
  }
  F.Db.Source.Execute("update persongrow set agemonthcan = 9 where growcode = '03'");
  // Without clearing, the milestone 3 row is found again: it keeps id 1, takes the new 9 months,
  // and the row count stays 2.
  Import(false);
  EXPECT_EQ(Target("select count(*) from person_development_list").AsInteger(), 2);
  EXPECT_EQ(Target("select person_development_list_id from person_development_list where development_id = 3")
                .AsInteger(),
            1);
  EXPECT_EQ(Target("select age_month from person_development_list where development_id = 3").AsInteger(), 9);
}

TEST_F(DevelopmentTest, AFailingRowIsLoggedAndTheOthersAreWritten) {
  AddGrow(1, "01", TValue(3));
  // This row fails, but persons 1 and 3 are still written.
  AddGrow(2, "X1", TValue(4));  // not a milestone number
  AddGrow(3, "02", TValue(5));
  // Clearing first makes the log hold only this import's lines.
  F.View.LogLines.clear();
  Import(true);
  ASSERT_EQ(F.View.LogLines.size(), 2u);
  // Of exactly two log lines, the second carries the error text naming the bad code X1.
  EXPECT_NE(F.View.LogLines[1].find("X1"), std::string::npos) << F.View.LogLines[1];
  EXPECT_EQ(Target("select count(*) from person_development_list").AsInteger(), 2);
  // Person 3 comes after the failing row and is still written with its 5 months.
  EXPECT_EQ(Target("select age_month from person_development_list where person_id = 3").AsInteger(), 5);
}

}  // namespace
}  // namespace jz
