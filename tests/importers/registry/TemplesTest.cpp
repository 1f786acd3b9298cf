// The temple import against the private MariaDB: temples and members of every unit,
// numbering in the source, the temple's village, the priest's temple by his source
// temple, reruns with and without clearing, the temple counter and the failed lookup.
#include <gtest/gtest.h>

#include "support/TestDatabase.h"

namespace jz {
namespace {

using test::Tis;

class TemplesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    F.Prepare();
    F.Db.Target.Execute("insert into village (village_id, village_code) values (4, '34010502')");
    for (const char* counter : {"village_temple_id", "village_priest_id"})
      F.Db.Target.Execute("insert into serial (name, serial_no) values (?, 90)", {TValue(counter)});
  }
  TJHCISConvertForm& Form() { return *F.Form; }

  void AddTemple(const std::string& unit, const std::string& villcode, int no, const std::string& name) {
    F.Db.Source.Execute(
        "insert into villagetemple (pcucode, villcode, templeno, templename) values (?, ?, ?, ?)",
        {TValue(unit), TValue(villcode), TValue(no), TValue(name)});
  }
  void AddMember(const std::string& unit, const std::string& villcode, int templeNo, int pid) {
    F.Db.Source.Execute(
        "insert into persontemplemem (pcucode, villcode, templeno, pcucodeperson, pid) values (?, ?, ?, ?, "
        "?)",
        {TValue(unit), TValue(villcode), TValue(templeNo), TValue(unit), TValue(pid)});
  }
  TValue TempleId(const std::string& unit, const std::string& villcode, int no) {
    return F.Db.SourceValue(
        "select temple_id from villagetemple where pcucode = ? and villcode = ? and templeno = ?",
        {TValue(unit), TValue(villcode), TValue(no)});
  }
  TValue PriestId(int pid) {
    return F.Db.SourceValue("select priest_id from persontemplemem where pid = ?", {TValue(pid)});
  }
  TValue Target(const std::string& sql, const std::vector<TValue>& params = {}) {
    return F.Db.TargetValue(sql, params);
  }
  void Import(bool clear) {
    F.View.Tick("ClearOldDataCheck", clear);
    Form().ImportTemples();
  }

  test::TMigrationFixture F;
};

TEST_F(TemplesTest, BringsEveryUnitAcrossAndPointsPriestsAtTheirTemples) {
  const std::string thai = Tis("วัดป่า 'ศรี' \"ก\" \\");
  AddTemple("07712", "34010502", 5, thai);
  AddTemple("07712", "34010503", 1, "second");
  AddTemple("99999", "34010502", 5, "other unit, same village code and number");
  AddMember("07712", "34010503", 1, 101);
  AddMember("07712", "34010502", 5, 102);
  AddMember("99999", "34010502", 5, 103);
  AddMember("07712", "34010509", 1, 104);  // no such temple in the source
  Import(true);

  struct Case {
    const char* Unit;
    const char* Villcode;
    int No;
    const char* Name;
    int64_t VillageId;
  } temples[] = {{"07712", "34010502", 5, nullptr, 4},
                 {"07712", "34010503", 1, "second", 0},
                 {"99999", "34010502", 5, "other unit, same village code and number", 4}};
  for (const auto& c : temples) {
    SCOPED_TRACE(std::string(c.Unit) + "/" + c.Villcode);
    const TValue id = TempleId(c.Unit, c.Villcode, c.No);
    ASSERT_FALSE(id.IsNullOrEmpty());
    EXPECT_EQ(
        Target("select hex(temple_name) from village_temple where village_temple_id = ?", {id}).AsText(),
        Target("select hex(?)", {TValue(c.Name ? std::string(c.Name) : thai)}).AsText());
    EXPECT_EQ(Target("select village_id from village_temple where village_temple_id = ?", {id}).AsInteger(),
              c.VillageId);
  }
  EXPECT_EQ(Target("select count(*) from village_temple").AsInteger(), 3);

  struct Member {
    int Pid;
    TValue Temple;
  } members[] = {{101, TempleId("07712", "34010503", 1)},
                 {102, TempleId("07712", "34010502", 5)},
                 {104, TValue::Null()}};
  for (const auto& m : members) {
    SCOPED_TRACE(m.Pid);
    const TValue id = PriestId(m.Pid);
    ASSERT_FALSE(id.IsNullOrEmpty());
    const TValue temple =
        Target("select village_temple_id from village_priest where village_priest_id = ?", {id});
    if (m.Temple.IsNull()) EXPECT_TRUE(temple.IsNull());
    else
      EXPECT_EQ(temple.AsInteger(), m.Temple.AsInteger());
    EXPECT_EQ(Target("select person_id from village_priest where village_priest_id = ?", {id}).AsInteger(),
              m.Pid);
  }
  // The other unit's member keeps a number in the source but is not written: person 103 here is
  // this unit's person 103, not that unit's.
  EXPECT_FALSE(PriestId(103).IsNullOrEmpty());
  EXPECT_EQ(Target("select count(*) from village_priest").AsInteger(), 3);
  EXPECT_EQ(Target("select count(*) from village_priest where person_id = 103").AsInteger(), 0);
  // The temple counter follows the largest temple id; the priests' counter is left alone.
  EXPECT_EQ(Target("select serial_no from serial where name = 'village_temple_id'").AsInteger(), 3);
  EXPECT_EQ(Target("select serial_no from serial where name = 'village_priest_id'").AsInteger(), 90);
  EXPECT_TRUE(F.View.Logged("Importing... temple data"));
  // A status text for every temple and none for the members.
  EXPECT_EQ(F.View.StatusTexts,
            (std::vector<std::string>{"Processing ... 1/3", "Processing ... 2/3", "Processing ... 3/3"}));
  EXPECT_EQ(F.View.MaxPositionSeen, 4);
}

// Source tables holding fewer columns: members without unit and village code find their
// temple by number where it is the only one; temples without numbers leave the priest his own.
TEST_F(TemplesTest, SourcesWithFewerColumnsStillBringPriestsAcross) {
  AddTemple("07712", "34010502", 5, "five");
  AddTemple("07712", "34010502", 7, "seven");
  AddTemple("07712", "34010503", 7, "another seven");
  AddMember("07712", "34010502", 5, 101);
  AddMember("07712", "34010502", 7, 102);
  F.Db.Source.Execute(
      "alter table persontemplemem drop primary key, drop column pcucode, drop column villcode");
  Import(true);
  const auto templeOf = [&](int pid) {
    return Target("select village_temple_id from village_priest where village_priest_id = ?",
                  {PriestId(pid)});
  };
  EXPECT_EQ(templeOf(101).AsInteger(), TempleId("07712", "34010502", 5).AsInteger());
  EXPECT_TRUE(templeOf(102).IsNull());  // two temples number 7

  F.Db.Source.Execute("alter table villagetemple drop primary key, drop column templeno");
  Import(true);
  EXPECT_EQ(templeOf(101).AsInteger(), 5);
  EXPECT_EQ(templeOf(102).AsInteger(), 7);
  EXPECT_EQ(Target("select count(*) from village_temple").AsInteger(), 3);
}

TEST_F(TemplesTest, RerunUpdatesByNumberAndOnlyTemplesAreCleared) {
  AddTemple("07712", "34010502", 1, "first");
  AddTemple("07712", "34010502", 2, "second");
  AddMember("07712", "34010502", 2, 101);
  AddMember("07712", "34010502", 1, 102);
  Import(true);
  F.Db.Target.Execute("update village_temple set hos_guid = '{KEEP}' where village_temple_id = 1");

  // The first temple and its member go: the rest move up one number.
  F.Db.Source.Execute("delete from villagetemple where templeno = 1");
  F.Db.Source.Execute("delete from persontemplemem where pid = 102");
  F.Db.Source.Execute("update villagetemple set templename = 'renamed'");
  Import(false);
  EXPECT_EQ(TempleId("07712", "34010502", 2).AsInteger(), 1);
  EXPECT_EQ(Target("select temple_name from village_temple where village_temple_id = 1").AsText(), "renamed");
  EXPECT_EQ(Target("select hos_guid from village_temple where village_temple_id = 1").AsText(), "{KEEP}");
  // Rows of the longer earlier run stay.
  EXPECT_EQ(Target("select temple_name from village_temple where village_temple_id = 2").AsText(), "second");
  EXPECT_EQ(Target("select count(*) from village_priest").AsInteger(), 2);
  // The member is priest 1 now and follows his temple to its new number.
  EXPECT_EQ(Target("select person_id from village_priest where village_priest_id = 1").AsInteger(), 101);
  EXPECT_EQ(Target("select village_temple_id from village_priest where village_priest_id = 1").AsInteger(),
            1);

  Import(true);
  EXPECT_EQ(Target("select count(*) from village_temple").AsInteger(), 1);
  EXPECT_EQ(Target("select count(*) from village_priest").AsInteger(), 2);
  EXPECT_EQ(Target("select serial_no from serial where name = 'village_temple_id'").AsInteger(), 1);
}

TEST_F(TemplesTest, AFailedVillageLookupIsLoggedAndTheTempleStillWritten) {
  AddTemple("07712", "34010502", 1, "first");
  F.Db.Target.Execute("drop table village");
  F.View.LogLines.clear();
  Import(true);
  EXPECT_EQ(Target("select temple_name from village_temple where village_temple_id = 1").AsText(), "first");
  EXPECT_TRUE(Target("select village_id from village_temple where village_temple_id = 1").IsNull());
  ASSERT_EQ(F.View.LogLines.size(), 2u);
  EXPECT_EQ(F.View.LogLines[0], "Importing... temple data");
  EXPECT_NE(F.View.LogLines[1].find("village"), std::string::npos);
}

}  // namespace
}  // namespace jz
