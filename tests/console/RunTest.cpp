// Bookkeeping records, unit listing and the import run against the private MariaDB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "console/Report.h"
#include "support/TestDatabase.h"

namespace jz {
namespace {

using test::Tis;

class BookkeepingTest : public ::testing::Test {
 protected:
  // Each test gets its own fixture object, and Prepare runs before the test body, so the serial
  // and sys_var rows each test checks start from what the fixture sets up.
  void SetUp() override { F.Prepare(); }
  test::TMigrationFixture F;
  TJHCISConvertForm& Form() { return *F.Form; }
};

// NextSerial stores and returns one more than the counter row's serial_no each time: 1, then 2,
// then 42 once the row is set to 41, and 1 again after it is set to 0. The stored row, not a value
// kept in the form, decides every number.
TEST_F(BookkeepingTest, NextSerialFollowsTheCounterRow) {
  EXPECT_EQ(Form().NextSerial("gw_counter"), 1);
  EXPECT_EQ(Form().NextSerial("gw_counter"), 2);
  F.Db.Target.Execute("update serial set serial_no = 41 where name = 'gw_counter'");
  EXPECT_EQ(Form().NextSerial("gw_counter"), 42);
  F.Db.Target.Execute("update serial set serial_no = 0 where name = 'gw_counter'");
  EXPECT_EQ(Form().NextSerial("gw_counter"), 1);
}

// The first call creates the row at serial_no 0 and returns 1, the next free number, without
// taking it. A second call returns 1 again and still leaves a single row. With the row raised to 9
// the call returns 10.
TEST_F(BookkeepingTest, EnsureSerialCounterCreatesOnceAndConsumesNothing) {
  EXPECT_EQ(Form().EnsureSerialCounter("fresh_id"), 1);
  EXPECT_EQ(Form().EnsureSerialCounter("fresh_id"), 1);
  EXPECT_EQ(F.Db.TargetValue("select count(*) from serial where name = 'fresh_id'").AsInteger(), 1);
  EXPECT_EQ(F.Db.TargetValue("select serial_no from serial where name = 'fresh_id'").AsInteger(), 0);
  F.Db.Target.Execute("update serial set serial_no = 9 where name = 'fresh_id'");
  EXPECT_EQ(Form().EnsureSerialCounter("fresh_id"), 10);
}

// A name absent from sys_var reads as "" and is inserted with a NULL value, so exactly one row
// exists afterwards. An existing value, such as hn_digit set to '9', is returned as stored.
TEST_F(BookkeepingTest, ReadSystemSettingCreatesAMissingSettingEmpty) {
  EXPECT_EQ(Form().ReadSystemSetting("no_such_setting"), "");
  EXPECT_EQ(F.Db.TargetValue("select count(*) from sys_var where sys_name = 'no_such_setting'").AsInteger(),
            1);
  EXPECT_TRUE(F.Db.TargetValue("select sys_value from sys_var where sys_name = 'no_such_setting'").IsNull());
  F.Db.Target.Execute("update sys_var set sys_value = '9' where sys_name = 'hn_digit'");
  EXPECT_EQ(Form().ReadSystemSetting("hn_digit"), "9");
}

// The same 80-character text is passed for every argument, and each field keeps only its own
// width: 50 for the ID and the cause, 20 for the table name and the field.
TEST_F(BookkeepingTest, ErrorListCutsValuesToTheirWidths) {
  const std::string longText(80, 'x');
  Form().LogImportError(longText, longText, longText, longText);
  Form().ErrorCDS.First();
  EXPECT_EQ(Form().ErrorCDS["ErrorID"].AsString().size(), 50u);
  EXPECT_EQ(Form().ErrorCDS["ErrorTableName"].AsString().size(), 20u);
  EXPECT_EQ(Form().ErrorCDS["ErrorTableField"].AsString().size(), 20u);
  EXPECT_EQ(Form().ErrorCDS["ErrorCause"].AsString().size(), 50u);
}

// Fields are matched by name. a, b and c are copied, NULL included, while only_here, which the
// destination lacks, is skipped. Copying into a row not put into edit state throws EDatabaseError
// with the text "SNotEditing", so callers must call Edit first.
TEST_F(BookkeepingTest, CopyMatchingFieldsNeedsAnEditedDestination) {
  TMemTable from(F.Db.Target.Query("select 1 as a, 'x' as b, null as c, 5 as only_here"));
  TMemTable to(F.Db.Target.Query("select 0 as a, 'y' as b, 'z' as c"));
  to.First();
  try {
    CopyMatchingFields(from, to);
    FAIL() << "copied into a row that was not being edited";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "SNotEditing");
  }
  to.Edit();
  CopyMatchingFields(from, to);
  EXPECT_EQ(to["a"].AsInteger(), 1);
  EXPECT_EQ(to["b"].AsString(), "x");
  EXPECT_TRUE(to["c"].IsNull());
}

// The cases place the boundary between the subdistrict health-promoting forms and the hospital
// forms that share their start. Abbreviated, dotted and full spellings are checked on both sides,
// and an empty type counts as no hospital.
TEST_F(BookkeepingTest, HospitalUnitTestReadsTheThaiTypePrefix) {
  // A health-promoting hospital of a subdistrict begins like a hospital but is a health unit.
  struct Case {
    const char* Type;
    bool Hospital;
  } cases[] = {{"รพ.สต.", false},
               {"รพ.สต.บ้านนา", false},
               {"รพสต.", false},
               {"โรงพยาบาลส่งเสริมสุขภาพตำบล", false},
               {"โรงพยาบาลส่งเสริมสุขภาพ", true},
               {"รพ.ช.", true},
               {"รพช.", true},
               {"รพ.ส", true},
               {"ร.พ.ช.", true},
               {"โรงพยาบาลชุมชน", true},
               {"โรงพยาบาลศูนย์", true},
               {"สถานีอนามัย", false},
               {"ศูนย์สุขภาพชุมชน", false},
               {"", false}};
  // The unit's type is found through opdconfig's hospitalcode and the form's HospitalCode. Both
  // are set to 07712 once, and each case then replaces the only hospcode row.
  F.Db.Target.Execute("insert into opdconfig (hospitalcode) values ('07712')");
  Form().HospitalCode = "07712";
  for (const auto& c : cases) {
    F.Db.Target.Execute("delete from hospcode");
    F.Db.Target.Execute("insert into hospcode (hospcode, name, hosptype) values ('07712', 'x', ?)",
                        {TValue(Tis(c.Type))});
    EXPECT_EQ(Form().IsHospitalUnit(), c.Hospital) << c.Type;
  }
}

// When JZ_IMPORT_TARGET_IS_HOSPITAL is set to yes in any letter case, the unit is a hospital even
// with an empty type, and "no" gives no hospital even for hospital types. Unset or "auto" in any
// case fall back to the type test. The "nonsense" case expects the same answer the type test gives
// for its type.
TEST_F(BookkeepingTest, TargetIsHospitalSettingOverridesTheTypeTest) {
  struct Case {
    const char* Setting;  // nullptr: not set
    const char* Type;
    bool Hospital;
  } cases[] = {{nullptr, "รพ.สต.", false},
               {"auto", "โรงพยาบาลชุมชน", true},
               {"AUTO", "สถานีอนามัย", false},
               {"yes", "รพ.สต.", true},
               {"yes", "", true},
               {"Yes", "สถานีอนามัย", true},
               {"no", "โรงพยาบาลชุมชน", false},
               {"no", "ร.พ.ช.", false},
               {"nonsense", "รพช.", true}};
  F.Db.Target.Execute("insert into opdconfig (hospitalcode) values ('07712')");
  Form().HospitalCode = "07712";
  for (const auto& c : cases) {
    // setenv with overwrite 1 replaces the previous case's value, and the null case unsets the
    // variable, so no value leaks from one case into the next.
    if (c.Setting) setenv("JZ_IMPORT_TARGET_IS_HOSPITAL", c.Setting, 1);
    else
      unsetenv("JZ_IMPORT_TARGET_IS_HOSPITAL");
    F.Db.Target.Execute("delete from hospcode");
    F.Db.Target.Execute("insert into hospcode (hospcode, name, hosptype) values ('07712', 'x', ?)",
                        {TValue(Tis(c.Type))});
    EXPECT_EQ(Form().IsHospitalUnit(), c.Hospital) << (c.Setting ? c.Setting : "(not set)") << " " << c.Type;
  }
  // The variable is cleared at the end so it cannot change IsHospitalUnit in later tests of the
  // same process.
  unsetenv("JZ_IMPORT_TARGET_IS_HOSPITAL");
}

// The source holds three villages in two units, 07712 and 07713, but only 07712 has hospcode and
// opdconfig rows in the target. This gives one unit with a target name and one without.
class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    F.Db.Source.Execute(
        "insert into village (pcucode, villcode, villno, villname) values "
        "('07712', '12345601', '1', 'a'), ('07712', '12345602', '2', 'b'), ('07713', '12345701', '1', 'c')");
    F.Db.Target.Execute("insert into hospcode (hospcode, name, hosptype) values ('07712', ?, ?)",
                        {TValue(Tis("สถานีอนามัยบ้านนา")), TValue(Tis("สถานีอนามัย"))});
    F.Db.Target.Execute("insert into opdconfig (hospitalcode) values ('07712')");
  }
  test::TMigrationFixture F;
  TJHCISConvertForm& Form() { return *F.Form; }
};

// ListUnits gives one entry per distinct source pcucode, written as "code:name" with the name from
// the target's hospcode. 07713 has no such row, so its entry ends at the colon. The order is left
// open, hence the sort.
TEST_F(RunTest, ListUnitsShowsCodeAndTargetName) {
  Form().ListUnits();
  ASSERT_EQ(F.View.Units.size(), 2u);
  std::vector<std::string> units = F.View.Units;
  std::sort(units.begin(), units.end());
  EXPECT_EQ(units[0], "07712:สถานีอนามัยบ้านนา");
  EXPECT_EQ(units[1], "07713:");
  EXPECT_TRUE(F.View.Messages.empty());
}

// An empty village table lists no units and shows exactly one message instead.
TEST_F(RunTest, ListUnitsOfAnEmptySourceAsksToChoose) {
  F.Db.Source.Execute("delete from village");
  Form().ListUnits();
  EXPECT_TRUE(F.View.Units.empty());
  EXPECT_EQ(F.View.Messages, std::vector<std::string>{"เลือกหน่วยงาน"});
}

// F.View.Source is changed between the two calls, and the second call lists only the other
// database's unit. So the source settings are read at each call, not kept from the first.
TEST_F(RunTest, ListUnitsReadsTheSourceNamedAtThatMoment) {
  Form().ListUnits();
  EXPECT_EQ(F.View.Units.size(), 2u);
  test::TTestDatabases other;
  other.Source.Execute(
      "insert into village (pcucode, villcode, villno, villname) values ('99999', '1', '1', 'z')");
  F.View.Source = other.SourceSettings();
  Form().ListUnits();
  EXPECT_EQ(F.View.Units, std::vector<std::string>{"99999:"});
}

// With nothing ticked the run still connects, reads the unit list, HospitalCode and HnDigits, and
// runs the closing updates. Person 5 has a person_death row, so discharge becomes Y in
// person_chronic and the four other tables, while person 6 stays N. The run also creates the
// village_school_id counter at 0 and the hn_digit setting.
TEST_F(RunTest, RunWithNoStepsClosesAndSaysDone) {
  F.Db.Target.Execute("insert into person_death (person_id) values (5)");
  F.Db.Target.Execute(
      "insert into person_chronic (person_chronic_id, person_id, discharge) values (1, 5, 'N'), (2, 6, 'N')");
  // Each of the four tables gets the same two rows, keyed by its own <table>_id column.
  for (const char* table : {"person_anc", "person_epi", "person_wbc", "person_women"})
    F.Db.Target.Execute(std::string("insert into ") + table + " (" + table +
                        "_id, person_id, discharge) values "
                        "(1, 5, 'N'), (2, 6, 'N')");
  Form().RunImport();
  EXPECT_EQ(F.View.LogLines.front(), "Check connection");
  EXPECT_EQ(F.View.Messages, std::vector<std::string>{"Done."});
  EXPECT_EQ(Form().PcuCodeList, "'07712'");
  EXPECT_EQ(Form().HospitalCode, "07712");
  EXPECT_EQ(Form().HnDigits, 7);
  EXPECT_EQ(
      F.Db.TargetValue("select group_concat(discharge order by person_id) from person_chronic").AsText(),
      "Y,N");
  for (const char* table : {"person_anc", "person_epi", "person_wbc", "person_women"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(F.Db.TargetValue(std::string("select group_concat(discharge order by person_id) from ") + table)
                  .AsText(),
              "Y,N");
  }
  EXPECT_EQ(F.Db.TargetValue("select serial_no from serial where name = 'village_school_id'").AsInteger(), 0);
  EXPECT_EQ(F.Db.TargetValue("select count(*) from sys_var where sys_name = 'hn_digit'").AsInteger(), 1);
}

// The boxes without an importer start nothing, whatever else is ticked.
TEST_F(RunTest, BoxesWithoutAnImporterChangeNothing) {
  // Ticking only these boxes adds no log line beyond the connection check, and the run still ends
  // with "Done.".
  for (const char* box : {"OrganizationCheckBox", "NutritionCheckBox", "R506CheckBox"}) F.View.Tick(box);
  Form().RunImport();
  EXPECT_EQ(F.View.LogLines, (std::vector<std::string>{"Check connection"}));
  EXPECT_EQ(F.View.Messages, std::vector<std::string>{"Done."});
}

// Visits come before the villages, houses and persons of the same run.
TEST_F(RunTest, VisitsAreImportedBeforePersons) {
  for (const char* box : {"PersonCheckBox", "VisitCheck"}) F.View.Tick(box);
  Form().RunImport();
  const auto& log = F.View.LogLines;
  const auto visits = std::find(log.begin(), log.end(), "Importing... visit data");
  const auto persons = std::find(log.begin(), log.end(), "Importing... person data");
  ASSERT_NE(visits, log.end());
  ASSERT_NE(persons, log.end());
  // Both iterators point into the same log vector, so comparing them compares the order in which
  // the two lines were written.
  EXPECT_LT(visits, persons);
  EXPECT_EQ(F.View.Messages, std::vector<std::string>{"Done."});
}

// sys_var is emptied before each case so only that case's hn_digit row is read. "9" gives 9, while
// an empty or non-numeric value falls back to 7.
TEST_F(RunTest, HnDigitsComesFromTheSettingOrSeven) {
  struct Case {
    const char* Setting;
    int Digits;
  } cases[] = {{"9", 9}, {"", 7}, {"abc", 7}};
  for (const auto& c : cases) {
    F.Db.Target.Execute("delete from sys_var");
    F.Db.Target.Execute("insert into sys_var (sys_name, sys_value) values ('hn_digit', ?)",
                        {TValue(c.Setting)});
    Form().RunImport();
    EXPECT_EQ(Form().HnDigits, c.Digits) << c.Setting;
  }
}

TEST_F(RunTest, UnknownOrShortUnitCodeImportsNothing) {
  // A code too short, an empty one, and one the source does not know all show the same message and
  // leave PcuCodeList empty. Messages are cleared each time so only that run's message is
  // compared.
  for (const char* unit : {"0771", "", "55555:nowhere"}) {
    F.View.Messages.clear();
    F.View.Unit = unit;
    F.View.Tick("VillageCheckBox");
    Form().RunImport();
    EXPECT_EQ(F.View.Messages, std::vector<std::string>{"หน่วยงานที่เลือกมีรหัสไม่ถูกต้อง"}) << unit;
    EXPECT_EQ(Form().PcuCodeList, "");
  }
}

// Another protocol for the source changes only the source connection's driver: the second
// source connection still speaks MySQL to the source host with the source login.
TEST_F(RunTest, ASqliteSourceLeavesTheSecondSourceConnectionOnMysql) {
  // The name is read before the protocol changes. Under SQLite, ZJHCISConnection opens a file of
  // that name, while MyConnection2 still reports it as its MySQL database. The file is closed
  // before it is removed.
  const std::string file = F.View.Source.Database;  // SQLite opens (makes) this file
  F.View.Source.Protocol = "sqlite-3";
  Form().ConnectDatabases();
  EXPECT_FALSE(Form().ZJHCISConnection.Query("select sqlite_version()").Rows.empty());
  EXPECT_EQ(Form().MyConnection2.Query("select database()").Rows.at(0).at(0).AsText(), file);
  EXPECT_EQ(Form().ZConnection1.Query("select database()").Rows.at(0).at(0).AsText(), F.Db.TargetName);
  Form().ZJHCISConnection.Close();
  std::remove(file.c_str());
}

// A wrong target password makes RunImport throw EDatabaseError carrying the server's "Access
// denied" text. No message is shown, and both Running and ImportRunInProgress read false
// afterwards.
TEST_F(RunTest, RefusedLoginEndsTheRunWithTheServersText) {
  F.View.Target.Password = "wrong password";
  try {
    Form().RunImport();
    FAIL() << "the run went on without a target";
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("Access denied"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(F.View.Messages.empty());
  EXPECT_FALSE(Form().Running());
  EXPECT_FALSE(ImportRunInProgress());
}

TEST_F(RunTest, FailedRowsAreCountedInTheSummaryAndListedInTheRowsFile) {
  // The person's patient row cannot be written, neither by the person import nor by the
  // person-patient synchronisation after it: its GUID already belongs to another patient.
  const std::string cid = test::CitizenId("110020003000");
  F.Db.Source.Execute(
      "insert into person (pcucodeperson, pid, fname, idcard, hcode) values ('07712', 1, 'a', ?, 1)",
      {TValue(cid)});
  // Target person 1 already holds GUID {G}, which belongs to a patient with another cid and hn. So
  // writing this person's patient row fails both in the person import and in the synchronisation
  // after it, giving the two failed rows counted below.
  F.Db.Target.Execute("insert into person (person_id, hos_guid) values (1, '{G}')");
  F.Db.Target.Execute("insert into patient (hos_guid, hn, cid) values ('{G}', '9', '999')");
  F.View.Tick("HouseCheckBox");  // numbers the source houses the person import reads
  F.View.Tick("PersonCheckBox");
  // Clearing is unticked so the prepared person and patient rows stay in the target for the clash.
  F.View.Tick("ClearOldDataCheck", false);
  Form().RunImport();
  EXPECT_EQ(F.View.Messages, std::vector<std::string>{"Done."});
  // The summary table ends the log: a line per step (titles, not routine names), the totals
  // and the failed rows.
  ASSERT_GE(F.View.LogLines.size(), 5u);
  // The last five log lines form the summary: a header, one line per ticked step, the totals, and
  // the failed-row count.
  const std::vector<std::string> tail(F.View.LogLines.end() - 5, F.View.LogLines.end());
  EXPECT_EQ(tail[0].rfind("Step ", 0), 0u) << tail[0];
  EXPECT_EQ(tail[1].rfind("Houses ", 0), 0u) << tail[1];
  EXPECT_EQ(tail[2].rfind("Persons ", 0), 0u) << tail[2];
  EXPECT_EQ(tail[3].rfind("Total ", 0), 0u) << tail[3];
  EXPECT_EQ(tail[4], "Failed rows: 2 (listed in the report's rows.csv)");
  for (const std::string& line : F.View.LogLines)
    EXPECT_EQ(line.find("ImportPersons"), std::string::npos) << line;
  const std::string csv = RowsCsv(ReportOfRun(Form(), "test"));
  EXPECT_NE(
      csv.find(
          "\"person\",\"Persons and patients\",\"\",\"\",\"\",\"\",\"failed\",\"the work of source row 1 "
          "failed\",\"write-back to patient failed"),
      std::string::npos)
      << csv;
  // Nothing is left in the current folder any more.
  for (const auto& entry : std::filesystem::directory_iterator("."))
    EXPECT_EQ(entry.path().filename().string().rfind("jhcis2zarvo-errors-", 0), std::string::npos);
}

// Dropping person_wbc makes one closing update fail. RunImport throws EDatabaseError, and "Done."
// is never shown.
TEST_F(RunTest, ClosingUpdateFailureEndsTheRunBeforeDone) {
  F.Db.Target.Execute("drop table person_wbc");
  EXPECT_THROW(Form().RunImport(), EDatabaseError);
  EXPECT_TRUE(F.View.Messages.empty());
}

}  // namespace
}  // namespace jz
