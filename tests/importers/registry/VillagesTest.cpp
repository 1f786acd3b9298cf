// The village import against the private MariaDB: numbering in the source (kept across
// runs, positions for unnumbered villages), the target columns, reruns with and without
// clearing, the unit filter and the progress texts.
#include <gtest/gtest.h>

#include <regex>

#include "support/TestDatabase.h"

namespace jz {
namespace {

using test::Tis;

// Each test begins with a village_id counter row in the target set to 40. The helpers insert
// source villages, read back the number each village holds in the source, read target values, and
// run the village import with the clear checkbox set as asked.
class VillagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counter starts at 40 so that each test can see it changed: to 3 after the first run
    // below, to 77 when a row 77 exists, and to 1 after a clearing run.
    F.Prepare();
    // The target's counter row; the import only resets and fixes it.
    F.Db.Target.Execute("insert into serial (name, serial_no) values ('village_id', 40)");
  }
  TJHCISConvertForm& Form() { return *F.Form; }

  // The villno written here is the village's position, and a village without a number is given
  // that position as its number.
  void AddVillage(const std::string& unit, const std::string& villcode, int villno, const std::string& name) {
    F.Db.Source.Execute("insert into village (pcucode, villcode, villno, villname) values (?, ?, ?, ?)",
                        {TValue(unit), TValue(villcode), TValue(villno), TValue(name)});
  }
  // The source column the import adds, made beforehand so a number can be given in advance.
  void AddNumberColumn() { F.Db.Source.Execute("alter table village add village_id integer null"); }
  TValue SourceId(const std::string& villcode) {
    return F.Db.SourceValue("select village_id from village where villcode = ?", {TValue(villcode)});
  }
  TValue Target(const std::string& sql, const std::vector<TValue>& params = {}) {
    return F.Db.TargetValue(sql, params);
  }
  // Keeps only the log lines made of two numbers and a space. Each one is the number a village
  // already held (null is logged as 0), then its position: "0 1" is an unnumbered village at
  // position 1, and "3 2" is a village at position 2 that already holds 3.
  std::vector<std::string> NumberingLines() const {
    std::vector<std::string> lines;
    static const std::regex numbering("^[0-9]+ [0-9]+$");
    for (const auto& l : F.View.LogLines)
      if (std::regex_match(l, numbering)) lines.push_back(l);
    return lines;
  }
  void Import(bool clear) {
    F.View.Tick("ClearOldDataCheck", clear);
    // Clearing the log first means NumberingLines sees only the lines of this run.
    F.View.LogLines.clear();
    Form().ImportVillages();
  }

  test::TMigrationFixture F;
};

// Unit 99999 is left out of the import. Its village gets no number and no target row.
TEST_F(VillagesTest, NumbersByPositionKeepsNumbersAndLeavesOtherUnitsOut) {
  AddNumberColumn();
  AddVillage("07712", "34010501", 1, Tis("บ้านเหนือ"));
  AddVillage("07712", "34010502", 2, Tis("บ้านกลาง"));
  AddVillage("07712", "34010503", 3, Tis("บ้านใต้"));
  AddVillage("99999", "50010101", 1, "other unit");
  F.Db.Source.Execute("update village set village_id = 3 where villcode = '34010502'");

  Import(true);
  // Position 3 is free to take although the second village already carries 3.
  EXPECT_EQ(NumberingLines(), (std::vector<std::string>{"0 1", "3 2", "0 3"}));
  // Villages without a number take their position. The 3 given in advance is kept, so two villages
  // end up holding 3.
  EXPECT_EQ(SourceId("34010501").AsInteger(), 1);
  EXPECT_EQ(SourceId("34010502").AsInteger(), 3);
  EXPECT_EQ(SourceId("34010503").AsInteger(), 3);
  EXPECT_TRUE(SourceId("50010101").IsNull());
  // Both villages numbered 3 wrote the same target row; the later one in villno order won.
  EXPECT_EQ(Target("select count(*) from village").AsInteger(), 2);
  EXPECT_EQ(Target("select village_name from village where village_id = 3").AsText(), Tis("บ้านใต้"));
  EXPECT_EQ(Target("select village_code from village where village_id = 3").AsText(), "34010503");
  EXPECT_EQ(Target("select count(*) from village where village_code = '50010101'").AsInteger(), 0);
  // The counter ends at the highest village_id written, which is 3, not the 40 it started at.
  EXPECT_EQ(Target("select serial_no from serial where name = 'village_id'").AsInteger(), 3);
  EXPECT_TRUE(F.View.Logged("Importing... village data"));

  // A second run keeps every number.
  Import(true);
  // On the second run the first village logs 1 as its held number, and no village gets a new
  // number.
  EXPECT_EQ(NumberingLines(), (std::vector<std::string>{"1 1", "3 2", "3 3"}));
  EXPECT_EQ(SourceId("34010501").AsInteger(), 1);
  EXPECT_EQ(SourceId("34010503").AsInteger(), 3);
  EXPECT_EQ(Target("select count(*) from village").AsInteger(), 2);
}

TEST_F(VillagesTest, WritesColumnsAndThaiNameByteForByte) {
  // Single quotes, double quotes and a backslash in the name have to reach the target unchanged.
  const std::string name = Tis("บ้านหนองบัว 'ใหม่' \"ก\" \\");
  AddVillage("07712", "34010502", 2, name);
  AddVillage("07712", "340105", 7, "short code");
  Import(true);

  // Comparing the hex of both sides checks the stored bytes, not how a driver decodes the text.
  EXPECT_EQ(Target("select hex(village_name) from village where village_id = 1").AsText(),
            F.Db.TargetValue("select hex(?)", {TValue(name)}).AsText());
  struct Case {
    int Id;
    const char* AddressId;
    const char* Moo;
    const char* Code;
  } cases[] = {{1, "340105", "2", "34010502"}, {2, "340105", "7", "340105"}};
  // Braces around upper-case hex groups of 8-4-4-4-12 characters.
  static const std::regex guid("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Id);
    EXPECT_EQ(Target("select address_id from village where village_id = ?", {TValue(c.Id)}).AsText(),
              c.AddressId);
    EXPECT_EQ(Target("select village_moo from village where village_id = ?", {TValue(c.Id)}).AsText(), c.Moo);
    EXPECT_EQ(Target("select village_code from village where village_id = ?", {TValue(c.Id)}).AsText(),
              c.Code);
    EXPECT_TRUE(std::regex_match(
        Target("select hos_guid from village where village_id = ?", {TValue(c.Id)}).AsText(), guid));
  }
  // Each village row gets its own hos_guid.
  EXPECT_NE(Target("select hos_guid from village where village_id = 1").AsText(),
            Target("select hos_guid from village where village_id = 2").AsText());
}

TEST_F(VillagesTest, RerunWithoutClearingUpdatesInPlaceAndClearingRebuilds) {
  AddVillage("07712", "34010501", 1, "first");
  Import(true);
  F.Db.Target.Execute("update village set hos_guid = '{KEEP}', postcode = '40000' where village_id = 1");
  F.Db.Target.Execute("insert into village (village_id, village_name) values (77, 'not in the source')");
  F.Db.Source.Execute("update village set villname = 'renamed'");

  // Without clearing, the row is updated where it stands. The name follows the source, while the
  // hos_guid and postcode set in the target stay as they were, and row 77, which has no source
  // village, stays too.
  Import(false);
  EXPECT_EQ(Target("select village_name from village where village_id = 1").AsText(), "renamed");
  EXPECT_EQ(Target("select hos_guid from village where village_id = 1").AsText(), "{KEEP}");
  EXPECT_EQ(Target("select postcode from village where village_id = 1").AsText(), "40000");
  EXPECT_EQ(Target("select count(*) from village where village_id = 77").AsInteger(), 1);
  // The counter follows the highest village_id in the target, which now includes the unrelated row
  // 77.
  EXPECT_EQ(Target("select serial_no from serial where name = 'village_id'").AsInteger(), 77);

  // Clearing rebuilds the table: row 77 is gone, a fresh hos_guid is written, postcode is back to
  // null and the counter is back to 1.
  Import(true);
  EXPECT_EQ(Target("select count(*) from village").AsInteger(), 1);
  EXPECT_NE(Target("select hos_guid from village where village_id = 1").AsText(), "{KEEP}");
  EXPECT_TRUE(Target("select postcode from village where village_id = 1").IsNull());
  EXPECT_EQ(Target("select serial_no from serial where name = 'village_id'").AsInteger(), 1);
}

TEST_F(VillagesTest, SixtyVillagesLogSixtyNumbersAndShowTwoStatusTexts) {
  for (int i = 1; i <= 60; ++i) {
    char code[16];
    // Codes run from 34010501 to 34010560, each with its villno equal to i.
    std::snprintf(code, sizeof code, "340105%02d", i);
    AddVillage("07712", code, i, "v" + std::to_string(i));
  }
  F.View.StatusTexts.clear();
  Import(true);
  EXPECT_EQ(NumberingLines().size(), 60u);
  EXPECT_EQ(NumberingLines().back(), "0 60");
  // A status text appears only at 25 and at 50 processed villages, so none is shown for the 60th.
  EXPECT_EQ(F.View.StatusTexts, (std::vector<std::string>{"Processing ... 25/60", "Processing ... 50/60"}));
  EXPECT_EQ(Target("select count(*) from village").AsInteger(), 60);
  EXPECT_EQ(F.View.MaxPositionSeen, 60);
}

}  // namespace
}  // namespace jz
