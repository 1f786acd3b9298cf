// The pregnancy-risk import against the private MariaDB: risks attached to the pregnancies
// already in the target, others passed over, reruns, clearing, a code that is no number,
// and the counted progress.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/TestDatabase.h"

namespace jz {
namespace {

class PregnancyRisksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    F.Prepare();
    // Pregnancies the antenatal import wrote: woman 5 twice, woman 6 once.
    F.Db.Target.Execute(
        "insert into person_anc (person_anc_id, person_id, preg_no) values (11, 5, 1), (12, 5, 2), "
        "(13, 6, 1)");
    F.Db.Target.Execute("insert into serial (name, serial_no) values ('person_anc_risk_id', 20)");
  }
  void AddRisk(const std::string& unit, int pid, int pregNo, const std::string& code) {
    F.Db.Source.Execute(
        "insert into visitancrisk (pcucodeperson, pid, pregno, ancriskcode) values (?, ?, ?, ?)",
        {TValue(unit), TValue(pid), TValue(pregNo), TValue(code)});
  }
  TValue Target(const std::string& sql, const std::vector<TValue>& params = {}) {
    return F.Db.TargetValue(sql, params);
  }
  std::string Risks() {
    return Target(
               "select group_concat(concat(person_anc_risk_id, ':', person_anc_id, '/', anc_risk_id) "
               "order by person_anc_risk_id separator ' ') from person_anc_risk")
        .AsText();
  }
  void Import(bool clear = false) {
    F.View.Tick("ClearOldDataCheck", clear);
    F.Form->ImportPregnancyRisks();
  }
  test::TMigrationFixture F;
};

TEST_F(PregnancyRisksTest, RisksJoinTheirPregnancyAndOthersArePassedOver) {
  AddRisk("07712", 5, 1, "3");
  AddRisk("07712", 5, 1, "07");  // a code with a leading zero is the number 7
  AddRisk("07712", 5, 2, "3");
  AddRisk("99999", 6, 1, "12");  // another unit's woman 6 is somebody else: left out
  AddRisk("07712", 5, 3, "1");   // no such pregnancy in the target
  AddRisk("07712", 77, 1, "1");  // nor such a woman
  Import();
  EXPECT_EQ(Risks(), "21:11/7 22:11/3 23:12/3");
  EXPECT_EQ(F.View.LogLines, std::vector<std::string>{"Importing... Person Risk data"});
  EXPECT_EQ(F.View.Max, 5);
  ASSERT_FALSE(F.Form->RowEvents().empty());
  EXPECT_EQ(F.Form->RowEvents().back().Key, "pcucodeperson=99999 pid=6 pregno=1 ancriskcode=12");
  EXPECT_EQ(F.Form->RowEvents().back().What, "another unit");

  // Again without clearing: every risk is found again, nothing is added.
  Import();
  EXPECT_EQ(Risks(), "21:11/7 22:11/3 23:12/3");

  // With clearing: the table is emptied and the counter starts again; a risk whose
  // pregnancy is gone is not imported.
  F.Db.Target.Execute("delete from person_anc where person_anc_id = 12");
  F.Db.Target.Execute(
      "insert into person_anc_risk (person_anc_risk_id, person_anc_id, anc_risk_id) values (99, 1, 1)");
  Import(true);
  EXPECT_EQ(Risks(), "1:11/7 2:11/3");
}

TEST_F(PregnancyRisksTest, ARiskCodeThatIsNoNumberEndsTheImportKeepingTheRowsBeforeIt) {
  AddRisk("07712", 5, 1, "2");
  AddRisk("07712", 5, 2, "A1");
  AddRisk("07712", 6, 1, "4");
  EXPECT_ANY_THROW(Import());
  EXPECT_EQ(Risks(), "21:11/2");
}

TEST_F(PregnancyRisksTest, CountedProgressOnEveryTwentyFifthRow) {
  for (int code = 1; code <= 50; ++code) AddRisk("07712", 6, 1, std::to_string(code));
  Import();
  EXPECT_EQ(Target("select count(*) from person_anc_risk").AsInteger(), 50);
  EXPECT_EQ(F.View.StatusTexts, (std::vector<std::string>{"Processing ... 25/50", "Processing ... 50/50"}));
  EXPECT_EQ(F.View.MaxPositionSeen, 50);
}

}  // namespace
}  // namespace jz
