// The family import against the private MariaDB: family ids by position, family_no and
// house, every target person's family_id (persons of other units and persons without a
// source row), clearing, and appending above families the target already holds.
#include <gtest/gtest.h>

#include "support/TestDatabase.h"

namespace jz {
namespace {

class FamiliesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    F.Prepare();
    F.Db.Source.Execute("alter table house add house_id integer null");
    // Columns of the target person table that the person import adds.
    F.Db.Target.Execute("alter table person add jhcis_pid integer null");
    F.Db.Target.Execute("alter table person add jhcis_pcucodeperson varchar(9) null");
    F.Db.Target.Execute("insert into serial (name, serial_no) values ('family_id', 500)");

    F.Db.Source.Execute(
        "insert into house (pcucode, hcode, house_id) values ('07712', 1, 10), ('07712', 2, 20), "
        "('99999', 3, 30)");
    F.Db.Source.Execute(
        "insert into person (pcucodeperson, pid, hcode, familyno) values ('07712', 1, 1, 1), ('07712', 2, 1, "
        "1), "
        "('07712', 3, 1, 2), ('07712', 4, 2, 1), ('99999', 9, 3, 1)");
    // Target persons as the person import leaves them; person 3 lives in a house that has no family
    // 2 in the target, person 8 has no source row, person 9 came from another unit.
    F.Db.Target.Execute(
        "insert into person (person_id, house_id, jhcis_pcucodeperson, family_id) values (1, 10, '07712', "
        "null), "
        "(2, 10, '07712', 66), (3, 11, '07712', 66), (4, 20, '07712', null), (8, 10, '07712', 55), "
        "(9, 30, '99999', 77)");
  }
  TJHCISConvertForm& Form() { return *F.Form; }
  TValue Target(const std::string& sql, const std::vector<TValue>& params = {}) {
    return F.Db.TargetValue(sql, params);
  }
  std::string Families() {
    return Target(
               "select group_concat(concat(family_id, ':', house_id, '/', family_no) order by family_id) "
               "from family")
        .AsText();
  }
  std::string FamilyIds() {
    return Target(
               "select group_concat(concat(person_id, '=', ifnull(family_id, '-')) order by person_id) "
               "from person")
        .AsText();
  }
  void Import(bool clear) {
    F.View.Tick("ClearOldDataCheck", clear);
    Form().SyncFamilies();
  }

  test::TMigrationFixture F;
};

TEST_F(FamiliesTest, BuildsFamiliesByPositionAndPointsPersonsAtThem) {
  F.Db.Target.Execute("insert into family (family_id, house_id, family_no) values (5, 99, 9)");
  Import(true);
  // One family per house and family number of the chosen unit, numbered 1..n; the clearing removed family 5.
  EXPECT_EQ(Families(), "1:10/1,2:10/2,3:20/1");
  EXPECT_EQ(Target("select serial_no from serial where name = 'family_id'").AsInteger(), 3);
  // 3: its house and family number match no family; 8: no source row, keeps 55; 9: another unit's
  // person, looked up with its own unit code, whose house has no family here.
  EXPECT_EQ(FamilyIds(), "1=1,2=1,3=0,4=3,8=55,9=0");
  EXPECT_TRUE(F.View.Logged("Sync Family no "));
  EXPECT_TRUE(F.View.Logged("Sync Family id "));
  EXPECT_EQ(F.View.StatusTexts.front(), "Processing ... 1/3");
  EXPECT_EQ(F.View.StatusTexts.back(), "Processing ... 6/6");

  // A rerun with clearing rebuilds the same ids.
  Import(true);
  EXPECT_EQ(Families(), "1:10/1,2:10/2,3:20/1");
  EXPECT_EQ(FamilyIds(), "1=1,2=1,3=0,4=3,8=55,9=0");
}

TEST_F(FamiliesTest, WithoutClearingNewFamiliesAreNumberedAboveExistingOnes) {
  F.Db.Target.Execute(
      "insert into family (family_id, house_id, family_no, hos_guid) values (1, 500, 1, '{A}'), "
      "(2, 500, 2, '{B}'), (7, 20, 4, '{C}')");
  Import(false);
  EXPECT_EQ(Families(), "1:500/1,2:500/2,7:20/4,8:10/1,9:10/2,10:20/1");
  EXPECT_EQ(
      Target("select group_concat(hos_guid order by family_id) from family where family_id <= 7").AsText(),
      "{A},{B},{C}");
  EXPECT_EQ(Target("select serial_no from serial where name = 'family_id'").AsInteger(), 10);
  EXPECT_EQ(FamilyIds(), "1=8,2=8,3=0,4=10,8=55,9=0");
}

}  // namespace
}  // namespace jz
