// The chronic-disease register: the clinic chosen through the chronic clinics' lists, the
// E14/I10 translation, the record columns, reruns, the unit filter, and the saved clinic
// table beside the program (absent, readable, unreadable).
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <fstream>

#include "gateway/RowHelpers.h"
#include "gateway/Settings.h"
#include "support/TestDatabase.h"

namespace jz {
namespace {

using test::Tis;

class ChronicDiseasesTest : public ::testing::Test {
 protected:
  // Test programs run side by side: each process reads its own clinic file, never the one
  // beside the program.
  void SetUp() override {
    // The 1 overwrites a path left by an earlier test, and setting it before Prepare means the
    // fixture is built with the per-process path already in place.
    setenv("JZ_IMPORT_CLINIC_FILE", ClinicFile().c_str(), 1);
    F.Prepare();
    // Any file left from an earlier run is removed, so a test sees no clinic file unless it writes
    // one; the absent-file case is the default.
    std::remove(ClinicFile().c_str());
  }
  // Removing the file and unsetting the variable keeps one test's clinic table out of the next.
  void TearDown() override {
    std::remove(ClinicFile().c_str());
    unsetenv("JZ_IMPORT_CLINIC_FILE");
  }
  static std::string ClinicFile() {
    // The process id keeps side-by-side test programs on different files.
    return ::testing::TempDir() + "jz-clinic-" + std::to_string(getpid()) + ".cds";
  }

  // A null icd10 stores a null list rather than an empty one; the flag is "Y" or "N", and in
  // FilesRecordsUnderTheMatchingClinic the "N" clinic 103 is never chosen for J45.
  void AddClinic(const std::string& code, const char* chronic, const char* icd10) {
    F.Db.Target.Execute(
        "insert into clinic (clinic, name, chronic, icd10) values (?, ?, ?, ?)",
        {TValue(code), TValue("clinic " + code), TValue(chronic), icd10 ? TValue(icd10) : TValue::Null()});
  }
  // Every record shares the first-diagnosis date 2020-05-01 and one update stamp; the discharge
  // date and kind stay null unless given.
  void AddRecord(const std::string& unit, int pid, const std::string& code, const char* discharged = nullptr,
                 const char* kind = nullptr) {
    F.Db.Source.Execute(
        "insert into personchronic (pcucodeperson, pid, chroniccode, datedxfirst, dateupdate, "
        "datedischart, typedischart) values (?, ?, ?, '2020-05-01', '2021-02-03 04:05:06', ?, ?)",
        {TValue(unit), TValue(pid), TValue(code), discharged ? TValue(discharged) : TValue::Null(),
         kind ? TValue(kind) : TValue::Null()});
  }
  void Import(bool clear = true) {
    F.View.Tick("ClearOldDataCheck", clear);
    F.Form->ImportChronicDiseases();
  }
  TValue Target(const std::string& sql, const std::vector<TValue>& params = {}) {
    return F.Db.TargetValue(sql, params);
  }
  // This reads a single value, so it is only meaningful while the person has one person_chronic
  // row.
  std::string ClinicOf(int pid) {
    return Target("select clinic from person_chronic where person_id = ?", {TValue(pid)}).AsText();
  }
  test::TMigrationFixture F;
};

// Traced: E119 begins with E11 from 101's list; E14 and I10 become 001 and 002; E149 is not
// translated and matches no list, so it keeps its own code; J45 sits only in a clinic whose flag
// is "N", so it also keeps its code.
TEST_F(ChronicDiseasesTest, FilesRecordsUnderTheMatchingClinic) {
  AddClinic("101", "Y", "E10,E11");
  AddClinic("102", "Y", "I11");
  AddClinic("103", "N", "J45");
  struct Case {
    int Pid;
    const char* Code;
    const char* Clinic;
  } cases[] = {{1, "E119", "101"}, {2, "E14", "001"}, {3, "I10", "002"}, {4, "E149", "E149"},
               {5, "J45", "J45"},  {6, "I11", "102"}, {7, "E10", "101"}};
  for (const auto& c : cases) AddRecord("07712", c.Pid, c.Code);
  // Unit 99999 is outside the import, so it adds nothing to the 7/7 count.
  AddRecord("99999", 50, "E11");
  Import();

  EXPECT_TRUE(F.View.Logged("Importing... person_chronic data"));
  // The clinic's icd10 list is copied into import_map_code during the import.
  EXPECT_EQ(Target("select import_map_code from clinic where clinic = '101'").AsText(), "E10,E11");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Code);
    EXPECT_EQ(ClinicOf(c.Pid), c.Clinic);
    EXPECT_EQ(Target("select icd10 from person_chronic where person_id = ?", {TValue(c.Pid)}).AsText(),
              c.Code);
  }
  EXPECT_EQ(Target("select count(*) from person_chronic where person_id = 50").AsInteger(), 0);
  EXPECT_EQ(F.View.StatusTexts.back(), "Processing ... 7/7");
}

// begin_year is the first-diagnosis year plus 543: 2020 + 543 = 2563.
TEST_F(ChronicDiseasesTest, RecordColumnsAndRerun) {
  AddRecord("07712", 1, "E11");
  AddRecord("07712", 2, "I10", "2022-07-08", "3");
  Import();
  EXPECT_EQ(
      Target(
          "select concat(person_chronic_id, '|', regdate, '|', begin_year, '|', last_update, '|', discharge) "
          "from person_chronic where person_id = 1")
          .AsText(),
      "1|2020-05-01|2563|2021-02-03 04:05:06|N");
  // With no discharge date the row has discharge N and null date and status; person 2 gets Y with
  // its date and kind.
  EXPECT_TRUE(Target("select discharge_date from person_chronic where person_id = 1").IsNull());
  EXPECT_TRUE(Target("select chronic_discharge_status_id from person_chronic where person_id = 1").IsNull());
  EXPECT_EQ(Target("select concat(discharge, '|', discharge_date, '|', chronic_discharge_status_id) "
                   "from person_chronic where person_id = 2")
                .AsText(),
            "Y|2022-07-08|3");

  // The same person, clinic and first diagnosis date find the row again.
  F.Db.Source.Execute("update personchronic set dateupdate = '2023-01-01 00:00:00' where pid = 1");
  // Without clearing, the rerun must match person 1's existing row rather than add one, so the
  // count stays 2 and the id stays 1.
  Import(false);
  EXPECT_EQ(Target("select count(*) from person_chronic").AsInteger(), 2);
  EXPECT_EQ(Target("select person_chronic_id from person_chronic where person_id = 1").AsInteger(), 1);
  EXPECT_EQ(Target("select last_update from person_chronic where person_id = 1").AsText(), "2023-01-01");
}

// Records of one run find each other as rows found before the run do: the same person, clinic
// and first diagnosis date is one row (the later record's values), another date is a row of its
// own, and a row held before the run under another date stays.
TEST_F(ChronicDiseasesTest, RecordsOfOneRunFindEachOther) {
  // Clinic 101 files both E10 and E11, so every record below lands in the same clinic and only
  // person and date tell rows apart.
  AddClinic("101", "Y", "E10,E11");
  // Row 40 predates the run with a 2019 date; Import(false) keeps it.
  F.Db.Target.Execute(
      "insert into person_chronic (person_chronic_id, person_id, clinic, icd10, regdate) "
      "values (40, 3, '101', 'E11', '2019-01-01')");
  AddRecord("07712", 1, "E10");
  // Person 1's second record has the same date as the first, so the result is one row with this
  // record's Y discharge.
  AddRecord("07712", 1, "E11", "2022-07-08", "3");
  AddRecord("07712", 2, "E10");
  AddRecord("07712", 2, "E11");
  // Person 2's E11 record moves to its own date, giving person 2 two rows.
  F.Db.Source.Execute("update personchronic set datedxfirst = '2021-06-07' where pid = 2 and chroniccode = 'E11'");
  AddRecord("07712", 3, "E11");
  Import(false);
  EXPECT_EQ(Target("select group_concat(concat(person_id, ' ', clinic, ' ', regdate, ' ', discharge) order by "
                   "person_id, regdate separator ', ') from person_chronic")
                .AsText(),
            "1 101 2020-05-01 Y, 2 101 2020-05-01 N, 2 101 2021-06-07 N, 3 101 2019-01-01 N, 3 101 2020-05-01 N");
}

TEST_F(ChronicDiseasesTest, AnEmptyFirstListStopsTheWalkAndAnEmptyCodeTakesALongList) {
  AddClinic("000", "Y", nullptr);
  AddClinic("101", "Y", "E1");
  AddClinic("102", "Y", "E11");
  // The column is added before the import so clinic 000 can hold an empty, not null, list.
  F.Db.Target.Execute("alter table clinic add import_map_code text");
  F.Db.Target.Execute("update clinic set import_map_code = '' where clinic = '000'");
  AddRecord("07712", 1, "E14");  // the first clinic's empty list keeps the source code
  AddRecord("07712", 2, "");     // matches the empty entries after the end of "E1"
  Import();
  // Person 1 keeps E14 itself, not the 001 translation, because the walk ends at clinic 000.
  EXPECT_EQ(ClinicOf(1), "E14");
  // Traced: the empty code passes over 000 and lands in 101, not in 102 whose list is E11.
  EXPECT_EQ(ClinicOf(2), "101");
}

TEST_F(ChronicDiseasesTest, AReadableClinicFileReplacesTheClinicTable) {
  AddClinic("900", "Y", "E11");
  const std::string name = Tis("คลินิกเบาหวาน & ความดัน");
  {
    // The file is a DATAPACKET XML: declared fields, then one ROW element per row with attribute
    // values.
    std::ofstream out(ClinicFile(), std::ios::binary);
    out << "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
           "<FIELD attrname=\"clinic\" fieldtype=\"string\" WIDTH=\"3\"/>"
           "<FIELD attrname=\"name\" fieldtype=\"string\" WIDTH=\"150\"/>"
           "<FIELD attrname=\"chronic\" fieldtype=\"string\" WIDTH=\"1\"/>"
           "<FIELD attrname=\"import_map_code\" fieldtype=\"string\" WIDTH=\"250\"/>"
           "<FIELD attrname=\"not_in_target\" fieldtype=\"i4\"/>"
           "</FIELDS><PARAMS/></METADATA><ROWDATA>"
           "<ROW clinic=\"001\" name=\""
        << ReplaceAllText(name, "&", "&amp;")
        << "\" chronic=\"Y\" import_map_code=\"E10,E11,E12\" not_in_target=\"5\"/>"
           "<ROW clinic=\"002\" chronic=\"Y\" import_map_code=\"I10\"/>"
           "<ROW clinic=\"002\" chronic=\"N\"/>"                 // refused (duplicate key), dropped
           "<ROW clinic=\"003\" chronic=\"Y\" RowState=\"2\"/>"  // deleted in the saved change log
           "</ROWDATA></DATAPACKET>";
  }
  AddRecord("07712", 1, "E11");
  Import();
  // Clinic 900 is gone, so the file replaced the table; not_in_target is a field the clinic table
  // lacks.
  EXPECT_EQ(Target("select group_concat(clinic order by clinic) from clinic").AsText(), "001,002");
  // Hex compares the stored bytes exactly, beyond what a text comparison shows.
  EXPECT_EQ(Target("select hex(name) from clinic where clinic = '001'").AsText(),
            Target("select hex(?)", {TValue(name)}).AsText());
  // Clinic 002's row gives no name attribute, so the name is null.
  EXPECT_TRUE(Target("select name from clinic where clinic = '002'").IsNull());
  // E11 is in 001's list E10,E11,E12 from the file.
  EXPECT_EQ(ClinicOf(1), "001");
}

TEST_F(ChronicDiseasesTest, AnUnreadableClinicFileLeavesTheClinicTableAlone) {
  AddClinic("900", "Y", "E11");
  {
    std::ofstream out(ClinicFile(), std::ios::binary);
    // These bytes are not an XML packet, so the file cannot be read.
    out << std::string("\x96\x19\xE0\xBD\x01\x00\x00\x00", 8) << "binary packet";
  }
  AddRecord("07712", 1, "E11");
  // Clearing first means only this import's log lines are counted.
  F.View.LogLines.clear();
  Import();
  int lines = 0;
  for (const auto& l : F.View.LogLines)
    if (l.find("clinic.cds") != std::string::npos) ++lines;
  // Exactly one log line names clinic.cds.
  EXPECT_EQ(lines, 1);
  EXPECT_EQ(Target("select group_concat(clinic) from clinic").AsText(), "900");
  EXPECT_EQ(ClinicOf(1), "900");
}

TEST_F(ChronicDiseasesTest, ALargeClinicFileIsLoadedWhole) {
  {
    std::ofstream out(ClinicFile(), std::ios::binary);
    out << "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"clinic\" fieldtype=\"string\" "
           "WIDTH=\"3\"/></FIELDS></METADATA><ROWDATA>";
    for (int i = 0; i < 1200; ++i) {
      char code[8];
      // Codes 000 to 999 come first, then letter codes: i = 1000 gives X00 and i = 1150 gives Y50,
      // so all 1200 codes are three characters and distinct.
      if (i < 1000) std::snprintf(code, sizeof code, "%03d", i);
      else
        std::snprintf(code, sizeof code, "%c%02d", 'X' + (i - 1000) / 100, i % 100);
      out << "<ROW clinic=\"" << code << "\"/>";
    }
    out << "</ROWDATA></DATAPACKET>";
  }
  // No record is imported, yet the clinic table is still loaded from the file.
  Import();
  // 1200 means no row was lost.
  EXPECT_EQ(Target("select count(*) from clinic").AsInteger(), 1200);
}

}  // namespace
}  // namespace jz
