// The family-planning import against the private MariaDB: members keyed by the hospital
// number found through the target person (jhcis_pid) and patient (cid), the visit that
// registers a woman, women without a patient, the unit filter, members already present,
// clearing, a rerun, and a row the target rejects.
#include <gtest/gtest.h>

#include "support/TestDatabase.h"

namespace jz {
namespace {

using test::CitizenId;

class FamilyPlanningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    F.Prepare();
    // Columns of the target person table that the person import adds.
    F.Db.Target.Execute("alter table person add jhcis_pid integer null");
    F.Db.Target.Execute("alter table person add jhcis_pcucodeperson varchar(9) null");
  }
  TJHCISConvertForm& Form() { return *F.Form; }

  // A target person for source pid, and (when hn is given) a patient with the same citizen number.
  void AddWoman(int pid, const std::string& cid, const std::string& hn = "") {
    F.Db.Target.Execute(
        "insert into person (person_id, jhcis_pid, jhcis_pcucodeperson, cid) values (?, ?, '07712', ?)",
        {TValue(pid), TValue(pid), TValue(cid)});
    if (!hn.empty())
      F.Db.Target.Execute("insert into patient (hn, cid) values (?, ?)", {TValue(hn), TValue(cid)});
  }
  void AddVisit(int visitNo, const TValue& pid, const TValue& date, const std::string& type,
                const std::string& unit = "07712") {
    F.Db.Source.Execute(
        "insert into visitfp (pcucode, visitno, pcucodeperson, pid, datefp, typefp) "
        "values (?, ?, ?, ?, ?, ?)",
        {TValue(unit), TValue(visitNo), TValue(unit), pid, date, TValue(type)});
  }
  TValue Target(const std::string& sql, const std::vector<TValue>& params = {}) {
    return F.Db.TargetValue(sql, params);
  }
  // fp_number=hn@register_date/fptype, by member number.
  std::string Members() {
    return Target(
               "select group_concat(concat(fp_number, '=', hn, '@', register_date, '/', fptype) "
               "order by fp_number) from fp_member")
        .AsText();
  }
  void Import(bool clear = false) {
    F.View.Tick("ClearOldDataCheck", clear);
    Form().ImportFamilyPlanning();
  }

  test::TMigrationFixture F;
};

TEST_F(FamilyPlanningTest, RegistersEachWomanWithAHospitalNumberOnce) {
  F.Db.Target.Execute("insert into serial (name, serial_no) values ('fp_number', 10)");
  AddWoman(1, CitizenId("310050000001"), "0000001");
  AddWoman(2, CitizenId("310050000002"));  // no patient with her number
  AddWoman(3, "");                         // no citizen number ...
  F.Db.Target.Execute(
      "insert into patient (hn, cid) values ('0000999', '')");  // ... and a patient without one
  AddWoman(5, CitizenId("310050000005"), "0000005");
  AddWoman(6, CitizenId("310050000006"), "0000006");
  AddWoman(8, CitizenId("310050000008"), "A08");  // a hospital number that is not a plain number

  AddVisit(1, 1, "2024-03-01", "1");
  AddVisit(2, 2, "2024-03-01", "1");
  AddVisit(3, 3, "2024-03-01", "1");
  AddVisit(4, 4, "2024-03-01", "1");  // no target person
  // Woman 5: her first dated visit registers her (an undated one and a later one aside).
  AddVisit(5, 5, TValue::Null(), "9");
  AddVisit(20, 5, "2024-05-10", "2");
  AddVisit(31, 5, "2024-02-01", "4");  // the same day: the lower visit number registers her
  AddVisit(30, 5, "2024-02-01", "3");
  AddVisit(40, 6, "2024-03-01", "1", "99999");      // another unit
  AddVisit(50, TValue::Null(), "2024-03-01", "1");  // a visit without a woman
  AddVisit(60, 8, TValue::Null(), "5");             // undated only: registered on day zero
  Import();

  EXPECT_EQ(Members(), "11=0000001@2024-03-01/1,12=0000005@2024-02-01/3,13=A08@1899-12-30/5");
  EXPECT_EQ(Target("select serial_no from serial where name = 'fp_number'").AsInteger(), 13);
  EXPECT_TRUE(F.View.Logged("Importing... Fp data"));
  // One row per woman of the unit (the visits without a woman count as one), a status text on each.
  ASSERT_EQ(F.View.StatusTexts.size(), 7u);
  EXPECT_EQ(F.View.StatusTexts.front(), "Processing ... 1/7");
  EXPECT_EQ(F.View.StatusTexts.back(), "Processing ... 7/7");
  EXPECT_EQ(F.View.MaxPositionSeen, 7);
}

TEST_F(FamilyPlanningTest, MembersAlreadyPresentKeepTheirRegistration) {
  AddWoman(1, CitizenId("310050000001"), "0000001");
  AddWoman(2, CitizenId("310050000002"), "0000002");
  AddWoman(8, CitizenId("310050000008"), "A08");
  F.Db.Target.Execute(
      "insert into fp_member (fp_number, hn, register_date, fptype) values (4, '0000002', "
      "'2020-01-01', '7')");
  AddVisit(1, 1, "2024-03-01", "1");
  AddVisit(2, 2, "2024-03-01", "1");
  AddVisit(3, 8, "2024-03-02", "2");
  Import();
  const std::string members = Members();
  EXPECT_EQ(members, "1=0000001@2024-03-01/1,2=A08@2024-03-02/2,4=0000002@2020-01-01/7");

  // A rerun without clearing, after the source changed, keeps every first registration.
  F.Db.Source.Execute("update visitfp set datefp = '2023-01-01', typefp = '3'");
  Import();
  EXPECT_EQ(Members(), members);
  EXPECT_EQ(Target("select serial_no from serial where name = 'fp_number'").AsInteger(), 2);
}

TEST_F(FamilyPlanningTest, ClearingRestartsTheMemberNumbers) {
  F.Db.Target.Execute("insert into serial (name, serial_no) values ('fp_number', 40)");
  F.Db.Target.Execute(
      "insert into fp_member (fp_number, hn, register_date, fptype) values (40, '0000001', "
      "'2020-01-01', '7'), (39, '0000777', '2020-01-01', '7')");
  AddWoman(1, CitizenId("310050000001"), "0000001");
  AddVisit(1, 1, "2024-03-01", "1");
  Import(true);
  EXPECT_EQ(Members(), "1=0000001@2024-03-01/1");
}

TEST_F(FamilyPlanningTest, ARowTheTargetRejectsEndsTheImportAndKeepsEarlierRows) {
  // A rule of the target's own refuses the second member (a text too long for its column would
  // be shortened to fit, not refused).
  F.Db.Target.Execute("alter table fp_member add constraint fp_member_hn_7 check (char_length(hn) <= 7)");
  AddWoman(1, CitizenId("310050000001"), "0000001");
  AddWoman(2, CitizenId("310050000002"), "000000002");  // refused by the rule
  AddWoman(3, CitizenId("310050000003"), "0000003");
  for (int pid = 1; pid <= 3; ++pid) AddVisit(pid, pid, "2024-03-01", "1");
  EXPECT_THROW(Import(), std::exception);
  EXPECT_EQ(Members(), "1=0000001@2024-03-01/1");
}

}  // namespace
}  // namespace jz
