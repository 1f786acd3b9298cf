// The house import against the private MariaDB: numbering in the source, the target
// columns (address without leading zeros, village by village code, guarded columns),
// reruns with and without clearing, and the unit filter.
#include <gtest/gtest.h>

#include <regex>

#include "support/TestDatabase.h"

namespace jz {
namespace {

using test::Tis;

class HousesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    F.Prepare();
    // The counter starts at 40 so the tests can tell that a cleared import sets it from the
    // numbers it handed out (7 and 1 below) rather than counting on from this value.
    F.Db.Target.Execute("insert into serial (name, serial_no) values ('house_id', 40)");
    // The target village of code 34010502 (as the village import leaves it).
    F.Db.Target.Execute(
        "insert into village (village_id, village_code, address_id) values (4, '34010502', '340105')");
  }
  TJHCISConvertForm& Form() { return *F.Form; }

  // Each source house gets hid "H" plus its house code, which the import is expected to carry into
  // census_id; area defaults to 3 so most cases have a location area to check.
  void AddHouse(const std::string& unit, int hcode, const TValue& villcode, const TValue& hno,
                const TValue& area = 3) {
    F.Db.Source.Execute(
        "insert into house (pcucode, hcode, villcode, hno, hid, area) values (?, ?, ?, ?, ?, ?)",
        {TValue(unit), TValue(hcode), villcode, hno, TValue("H" + std::to_string(hcode)), area});
  }
  // Reads back the number the import wrote onto the source house. Unit and house code are both
  // needed because house codes repeat across units (hcode 10 in 07712 and in 99999).
  TValue SourceId(const std::string& unit, int hcode) {
    return F.Db.SourceValue("select house_id from house where pcucode = ? and hcode = ?",
                            {TValue(unit), TValue(hcode)});
  }
  TValue Target(const std::string& sql, const std::vector<TValue>& params = {}) {
    return F.Db.TargetValue(sql, params);
  }
  // The column name is spliced into the query text, while the house id is bound as a parameter.
  TValue TargetColumn(const std::string& column, const TValue& houseId) {
    return Target("select " + column + " from house where house_id = ?", {houseId});
  }
  // The view's ClearOldDataCheck box is ticked before the import reads it: true clears the old
  // target data, and false updates the rows in place, as the rerun test shows with columns that
  // survive.
  void Import(bool clear) {
    F.View.Tick("ClearOldDataCheck", clear);
    Form().ImportHouses();
  }

  test::TMigrationFixture F;
};

TEST_F(HousesTest, WritesAddressVillageAndCensusColumns) {
  // Address is the expected target address, and nullptr means the source hno is expected
  // unchanged. Leading zeros go: "007/1" becomes "7/1", while "000" and "0" become empty. "10/0"
  // is kept, because only leading zeros are dropped. A null hno gives an empty address.
  struct Case {
    int Hcode;
    TValue Villcode;
    TValue Hno;
    TValue Area;
    const char* Address;
    bool HasVillage;
  } cases[] = {
      {1, "34010502", "007/1", 3, "7/1", true},
      {2, "34010502", "000", 3, "", true},
      {3, "34010502", "12", TValue::Null(), "12", true},
      {4, "34010502", "0", 3, "", true},
      {5, "34010502", "10/0", 3, "10/0", true},
      {6, "34019999", TValue::Null(), 3, "", false},  // no target village of this code
      {7, TValue::Null(), Tis("๑๒ หมู่ ๓"), 3, nullptr, false},
  };
  for (const auto& c : cases) AddHouse("07712", c.Hcode, c.Villcode, c.Hno, c.Area);
  Import(true);

  // hos_guid must be a braced, upper-case GUID of 38 characters.
  static const std::regex guid("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Hcode);
    const TValue id = SourceId("07712", c.Hcode);
    // A house left unnumbered stops its own case here, so the target queries below never run with
    // a null id.
    ASSERT_FALSE(id.IsNullOrEmpty());
    EXPECT_EQ(TargetColumn("address", id).AsText(), c.Address ? std::string(c.Address) : c.Hno.AsText());
    EXPECT_EQ(TargetColumn("census_id", id).AsText(), "H" + std::to_string(c.Hcode));
    // Only villcode 34010502 matches the target village made in SetUp (village_id 4). 34019999 and
    // a null code leave village_id null.
    if (c.HasVillage) EXPECT_EQ(TargetColumn("village_id", id).AsInteger(), 4);
    else
      EXPECT_TRUE(TargetColumn("village_id", id).IsNull());
    // A null source area must give a null location_area_id, not 0.
    if (c.Area.IsNull()) EXPECT_TRUE(TargetColumn("location_area_id", id).IsNull());
    else
      EXPECT_EQ(TargetColumn("location_area_id", id).AsInteger(), c.Area.AsInteger());
    EXPECT_TRUE(std::regex_match(TargetColumn("hos_guid", id).AsText(), guid));
  }
  EXPECT_TRUE(F.View.Logged("Importing... house data"));
}

TEST_F(HousesTest, NumbersInVillageCodeOrderKeepsNumbersAndLeavesOtherUnitsOut) {
  // A house_id column that already exists can hold numbers given before the import.
  F.Db.Source.Execute("alter table house add house_id integer null");
  AddHouse("07712", 10, "34010502", "1");
  AddHouse("07712", 11, "34010501", "2");
  AddHouse("07712", 12, "34010503", "3");
  AddHouse("99999", 10, "34010502", "other");
  // Worked order by villcode: hcode 11 (34010501) is first and keeps its 7. hcode 10 (34010502) is
  // second and gets 2, and hcode 12 (34010503) is third and gets 3. Numbers follow position, and a
  // house that already has one keeps it.
  F.Db.Source.Execute("update house set house_id = 7 where pcucode = '07712' and hcode = 11");

  Import(true);
  EXPECT_EQ(SourceId("07712", 11).AsInteger(), 7);  // first in villcode order, numbered before
  EXPECT_EQ(SourceId("07712", 10).AsInteger(), 2);
  EXPECT_EQ(SourceId("07712", 12).AsInteger(), 3);
  // The unit filter: house 10 of unit 99999 is neither numbered nor copied, so the target holds
  // only three houses.
  EXPECT_TRUE(SourceId("99999", 10).IsNull());
  EXPECT_EQ(Target("select count(*) from house").AsInteger(), 3);
  // The target row is keyed by the kept number 7 and carries that house's hno "2".
  EXPECT_EQ(TargetColumn("address", 7).AsText(), "2");
  EXPECT_EQ(Target("select count(*) from house where address = 'other'").AsInteger(), 0);
  // The counter ends at the largest number in use (7), not at the last position (3).
  EXPECT_EQ(Target("select serial_no from serial where name = 'house_id'").AsInteger(), 7);

  F.Db.Source.Execute("update house set villcode = '34010509' where hcode = 11");  // now last in order
  Import(true);
  // After the move, a cleared import still finds the numbers already on the source rows and does
  // not renumber by the new order.
  EXPECT_EQ(SourceId("07712", 11).AsInteger(), 7);
  EXPECT_EQ(SourceId("07712", 10).AsInteger(), 2);
  EXPECT_EQ(SourceId("07712", 12).AsInteger(), 3);
  EXPECT_EQ(Target("select count(*) from house").AsInteger(), 3);
}

// The numbers are written many houses a statement; a statement the source refuses is written again
// house by house, so the refused house ends the import with its own error and the houses before
// it in the pass keep their numbers, as single edits would leave them.
TEST_F(HousesTest, NumberingRefusedAtOneHouseKeepsTheHousesBeforeIt) {
  F.Db.Source.Execute("alter table house add house_id integer null");
  // The villcodes 34010501 to 34010506 put the houses in hcode order, so numbering reaches house 4
  // fourth.
  for (int hcode = 1; hcode <= 6; ++hcode) AddHouse("07712", hcode, "3401050" + std::to_string(hcode), "1");
  AddHouse("07713", 4, "34010504", "other unit");  // the same house code in another unit
  F.Db.Source.Execute(
      "create trigger refuse_house before update on house for each row "
      "begin if new.hcode = 4 and new.pcucode = '07712' then signal sqlstate '45000' set message_text = "
      "'house refused'; end if; end");
  // The refused house surfaces as an exception out of the import.
  EXPECT_THROW(Import(true), std::exception);
  for (int hcode = 1; hcode <= 6; ++hcode) {
    SCOPED_TRACE(hcode);
    const TValue id = SourceId("07712", hcode);
    // Houses 1 to 3 keep the numbers written before the refusal. Houses 4 to 6 are never reached.
    if (hcode < 4) EXPECT_EQ(id.AsInteger(), hcode);
    else
      EXPECT_TRUE(id.IsNull());
  }
  EXPECT_TRUE(SourceId("07713", 4).IsNull());

  F.Db.Source.Execute("drop trigger refuse_house");
  // With the trigger gone, a cleared rerun keeps 1 to 3 and numbers 4 to 6 by their positions.
  Import(true);
  for (int hcode = 1; hcode <= 6; ++hcode) EXPECT_EQ(SourceId("07712", hcode).AsInteger(), hcode);
  EXPECT_TRUE(SourceId("07713", 4).IsNull());
  EXPECT_EQ(Target("select count(*) from house").AsInteger(), 6);
}

TEST_F(HousesTest, RerunWithoutClearingKeepsGuardedAndUnlistedColumns) {
  AddHouse("07712", 1, "34010502", "5");
  Import(true);
  // hos_guid, road and head_person_id are edited on the target after the first import, to see
  // which survive a rerun.
  F.Db.Target.Execute(
      "update house set hos_guid = '{KEEP}', road = 'main road', head_person_id = 9 where house_id = 1");
  // Survey rows hang off house 1, directly and through house_survey, to check which reruns remove
  // them.
  F.Db.Target.Execute("insert into house_survey (house_survey_id, house_id) values (1, 1)");
  F.Db.Target.Execute(
      "insert into house_survey_detail (house_survey_detail_id, house_survey_id) values (1, 1)");
  F.Db.Target.Execute("insert into house_survey_summary (house_survey_summary_id, house_id) values (1, 1)");
  // The village code now names no target village and the area is gone: both columns keep their value.
  F.Db.Source.Execute("update house set villcode = '34019999', area = null, hno = '05'");

  Import(false);
  EXPECT_EQ(TargetColumn("hos_guid", 1).AsText(), "{KEEP}");
  EXPECT_EQ(TargetColumn("road", 1).AsText(), "main road");
  EXPECT_EQ(TargetColumn("head_person_id", 1).AsInteger(), 9);
  // Neither the unmatched village code nor the null area overwrites the stored value.
  EXPECT_EQ(TargetColumn("village_id", 1).AsInteger(), 4);
  EXPECT_EQ(TargetColumn("location_area_id", 1).AsInteger(), 3);
  // "05" without leading zeros is also "5", so this check holds whether or not the address is
  // rewritten.
  EXPECT_EQ(TargetColumn("address", 1).AsText(), "5");
  EXPECT_EQ(Target("select count(*) from house_survey").AsInteger(), 1);

  Import(true);
  // Clearing replaces the whole row: a new GUID, the target-only road gone, and the village now
  // null because 34019999 matches nothing. All three survey tables are emptied and the counter
  // falls to the one house.
  EXPECT_NE(TargetColumn("hos_guid", 1).AsText(), "{KEEP}");
  EXPECT_TRUE(TargetColumn("road", 1).IsNull());
  EXPECT_TRUE(TargetColumn("village_id", 1).IsNull());
  for (const char* table : {"house_survey", "house_survey_detail", "house_survey_summary"})
    EXPECT_EQ(Target(std::string("select count(*) from ") + table).AsInteger(), 0) << table;
  EXPECT_EQ(Target("select serial_no from serial where name = 'house_id'").AsInteger(), 1);
}

}  // namespace
}  // namespace jz
