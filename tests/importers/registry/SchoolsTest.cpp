// The school import against the private MariaDB: numbering of schools and pupils in the
// source, schools, classes and pupils in the target, the school vaccinations (one day row
// per pupil and date, a list row per vaccination), the health measurements, reruns with
// and without clearing, and the failed catalogue lookup.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/TestDatabase.h"

namespace jz {
namespace {

using test::Tis;

// Each test gets a fresh fixture. SetUp provides target village 4 coded '34010502', the school
// vaccine catalogue, and the source class catalogue.
class SchoolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    F.Prepare();
    // Only this village code exists in the target, so a school of any other village is written
    // with village_id 0.
    F.Db.Target.Execute("insert into village (village_id, village_code) values (4, '34010502')");
    // DTS1 maps to catalogue id 11 and OPVS1 to 15. Any other code has no catalogue row.
    F.Db.Target.Execute(
        "insert into student_vaccine (student_vaccine_id, vaccine_code) values (11, 'DTS1'), "
        "(15, 'OPVS1')");
    // Class codes '01' and '12' come out as target class ids 1 and 12.
    F.Db.Source.Execute("insert into cschoolclass (classcode, classname) values ('01', ?), ('12', 'M6')",
                        {TValue(Tis("ป.1"))});
  }
  TJHCISConvertForm& Form() { return *F.Form; }

  void AddSchool(const std::string& unit, const std::string& villcode, int no, const std::string& name) {
    F.Db.Source.Execute(
        "insert into villageschool (pcucode, villcode, schoolno, schoolname) values (?, ?, ?, ?)",
        {TValue(unit), TValue(villcode), TValue(no), TValue(name)});
  }
  // The pupil's pcucode and pcucodeperson are both the unit. Village, school number, class and
  // room are TValue so tests can pass null; class defaults to '01' and room to 1.
  void AddPupil(const std::string& unit, int pid, const TValue& villcode, const TValue& schoolno,
                const TValue& classcode = "01", const TValue& room = 1) {
    F.Db.Source.Execute(
        "insert into personstudent (pcucode, pcucodeperson, pid, villcode, schoolno, classeducate, "
        "classroom) "
        "values (?, ?, ?, ?, ?, ?, ?)",
        {TValue(unit), TValue(unit), TValue(pid), villcode, schoolno, classcode, room});
  }
  // The visit row uses insert ignore, so a second vaccination on the same visitno does not fail on
  // the existing visit row. The unit is always '07712'.
  void AddVaccination(int visitno, int pid, const std::string& date, const std::string& code,
                      const std::string& lot) {
    F.Db.Source.Execute(
        "insert ignore into visit (pcucode, visitno, pcucodeperson, pid, visitdate) "
        "values ('07712', ?, '07712', ?, ?)",
        {TValue(visitno), TValue(pid), TValue(date)});
    F.Db.Source.Execute(
        "insert into visitepi (pcucode, visitno, vaccinecode, pcucodeperson, pid, dateepi, lotno) "
        "values ('07712', ?, ?, '07712', ?, ?, ?)",
        {TValue(visitno), TValue(code), TValue(pid), TValue(date), TValue(lot)});
  }
  // "hight" is the source column's name as it stands.
  void AddMeasurement(const std::string& unit, int pid, const std::string& date, const TValue& weight,
                      const TValue& height) {
    F.Db.Source.Execute(
        "insert into studenthealthnutrition (pcucode, pcucodeperson, pid, dateservice, weight, hight) "
        "values (?, ?, ?, ?, ?, ?)",
        {TValue(unit), TValue(unit), TValue(pid), TValue(date), weight, height});
  }
  TValue Target(const std::string& sql, const std::vector<TValue>& params = {}) {
    return F.Db.TargetValue(sql, params);
  }
  // The table name is pasted into the SQL, so only fixed names belong here.
  int64_t Count(const std::string& table) { return Target("select count(*) from " + table).AsInteger(); }
  // Sets the clearing checkbox before every run, so each test picks clearing per run.
  void Import(bool clear) {
    F.View.Tick("ClearOldDataCheck", clear);
    Form().ImportSchools();
  }

  test::TMigrationFixture F;
};

TEST_F(SchoolsTest, NumbersAndWritesSchoolsClassesAndPupilsOfTheUnit) {
  // Quotes, a double quote and a backslash check that the name is written byte for byte; hex is
  // compared to avoid text conversion.
  const std::string thai = Tis("โรงเรียนบ้าน 'หนองบัว' \"ก\" \\");
  AddSchool("07712", "34010502", 1, thai);
  // This school's village is not in the target. It is still written, with village_id 0.
  AddSchool("07712", "34010503", 2, "no target village");
  // Another unit's school gets no school_id in the source.
  AddSchool("99999", "50010101", 1, "other unit");
  AddPupil("07712", 101, "34010502", 1, "01", 2);
  // No school matches this village, so the pupil gets school 0. The null room comes out as room 0.
  AddPupil("07712", 102, "34010599", 1, "12", TValue::Null());  // no such school
  // Null village and school still produce a pupil row, and the lookup is logged with empty values.
  AddPupil("07712", 104, TValue::Null(), TValue::Null());
  // Another unit's pupil is neither numbered nor written.
  AddPupil("99999", 103, "50010101", 1);
  // Clears the log so the Logged checks see only this import.
  F.View.LogLines.clear();
  Import(true);

  EXPECT_EQ(F.Db.SourceValue("select school_id from villageschool where villcode = '34010502'").AsInteger(),
            1);
  EXPECT_EQ(F.Db.SourceValue("select school_id from villageschool where villcode = '34010503'").AsInteger(),
            2);
  EXPECT_TRUE(F.Db.SourceValue("select school_id from villageschool where pcucode = '99999'").IsNull());
  EXPECT_TRUE(F.Db.SourceValue("select student_id from personstudent where pid = 103").IsNull());

  EXPECT_EQ(Count("village_school"), 2);
  EXPECT_EQ(Target("select hex(school_name) from village_school where village_school_id = 1").AsText(),
            Target("select hex(?)", {TValue(thai)}).AsText());
  EXPECT_EQ(Target("select village_id from village_school where village_school_id = 1").AsInteger(), 4);
  EXPECT_EQ(Target("select village_id from village_school where village_school_id = 2").AsInteger(), 0);
  EXPECT_EQ(Target("select count(*) from village_school where school_type_id = 2").AsInteger(), 2);

  EXPECT_EQ(Target("select hex(village_school_class_name) from village_school_class "
                   "where village_school_class_id = 1")
                .AsText(),
            Target("select hex(?)", {TValue(Tis("ป.1"))}).AsText());
  EXPECT_EQ(
      Target("select village_school_class_name from village_school_class where village_school_class_id = 12")
          .AsText(),
      "M6");

  // Expected target values per pupil. Pupil 104 takes the default class '01' and room 1.
  struct Pupil {
    int Pid;
    int64_t School, Class, Room;
  } pupils[] = {{101, 1, 1, 2}, {102, 0, 12, 0}, {104, 0, 1, 1}};
  EXPECT_EQ(Count("village_student"), 3);
  for (const auto& p : pupils) {
    SCOPED_TRACE(p.Pid);
    // The student_id written back into the source is the target's village_student_id.
    const TValue id = F.Db.SourceValue("select student_id from personstudent where pid = ?", {TValue(p.Pid)});
    // An unnumbered pupil ends the whole test here instead of querying with a null id.
    ASSERT_FALSE(id.IsNullOrEmpty());
    const std::string where = " from village_student where village_student_id = ?";
    EXPECT_EQ(Target("select person_id" + where, {id}).AsInteger(), p.Pid);
    EXPECT_EQ(Target("select village_school_id" + where, {id}).AsInteger(), p.School);
    EXPECT_EQ(Target("select village_school_class_id" + where, {id}).AsInteger(), p.Class);
    EXPECT_EQ(Target("select school_room_no" + where, {id}).AsInteger(), p.Room);
  }
  EXPECT_TRUE(F.View.Logged("Importing... school data"));
  EXPECT_TRUE(F.View.Logged("Importing... student data"));
  // The logged lookup text is pasted together, hence the double space before "and" and the empty
  // values for pupil 104.
  EXPECT_TRUE(
      F.View.Logged("select school_id from villageschool where schoolno = 1  and villcode=\"34010502\""));
  EXPECT_TRUE(F.View.Logged("select school_id from villageschool where schoolno =   and villcode=\"\""));
  // The counters continue after the imported ids.
  EXPECT_EQ(Target("select serial_no from serial where name = 'village_school_id'").AsInteger(), 2);
  // After three pupils the student counter stands at 3.
  EXPECT_EQ(Target("select serial_no from serial where name = 'village_student_id'").AsInteger(), 3);
}

TEST_F(SchoolsTest, RerunRenumbersAndClearingLeavesClassesAlone) {
  AddSchool("07712", "34010503", 1, "b");
  AddPupil("07712", 102, "34010503", 1);
  // On its own, school "b" takes number 1.
  Import(true);
  EXPECT_EQ(Target("select school_name from village_school where village_school_id = 1").AsText(), "b");

  // A school sorting first takes number 1: the target row 1 is overwritten with it.
  AddSchool("07712", "34010502", 1, "a");
  // Pupil 101 belongs to the new school "a".
  AddPupil("07712", 101, "34010502", 1);
  // Village '34010502' sorts before '34010503', so "a" takes 1 and "b" moves to 2. Pupil 102
  // follows "b" to school 2.
  Import(false);
  EXPECT_EQ(Target("select school_name from village_school where village_school_id = 1").AsText(), "a");
  EXPECT_EQ(Target("select school_name from village_school where village_school_id = 2").AsText(), "b");
  EXPECT_EQ(Target("select village_school_id from village_student where person_id = 102").AsInteger(), 2);

  // Row 9 and class 77 are written straight into the target, outside any import.
  F.Db.Target.Execute("insert into village_school (village_school_id, school_name) values (9, 'stale')");
  F.Db.Target.Execute("insert into village_school_class (village_school_class_id) values (77)");
  // Clearing removes schools and students, including stale row 9, but class 77 remains.
  Import(true);
  EXPECT_EQ(Count("village_school"), 2);
  EXPECT_EQ(Count("village_student"), 2);
  EXPECT_EQ(
      Target("select count(*) from village_school_class where village_school_class_id = 77").AsInteger(), 1);
}

TEST_F(SchoolsTest, SchoolVaccinationsMakeOneDayRowAndAListRowEach) {
  AddSchool("07712", "34010502", 1, "school");
  AddPupil("07712", 101, "34010502", 1);
  // Two vaccines on the same visit and date share one day row and get a list row each.
  AddVaccination(501, 101, "2023-10-01", "DTS1", "L1");
  AddVaccination(501, 101, "2023-10-01", "OPVS1", "L2");
  // This code still gets a list row, with student_vaccine_id 0.
  AddVaccination(503, 101, "2023-11-05", "DTS2", "L3");  // not in the target catalogue
  // A code outside the school vaccines gets no list row at all.
  AddVaccination(503, 101, "2023-11-05", "BCG", "L4");   // not a school vaccine
  AddVaccination(504, 999, "2023-11-05", "DTS1", "L5");  // not a pupil
  // This row's o_refer_number matches visit 501, so the 2023-10-01 day takes its vn. The
  // 2023-11-05 day has no such row and gets an empty vn.
  F.Db.Target.Execute(
      "insert into ovst (vn, hn, vstdate, o_refer_number) values ('661001080001', '0000101', "
      "'2023-10-01', 501)");
  F.View.LogLines.clear();
  Import(true);

  // Pupil 101 is the only pupil, so his target id is 1.
  auto dayOf = [&](const std::string& date) {
    return Target(
        "select village_student_vaccine_id from village_student_vaccine where village_student_id = 1 and "
        "vaccine_date = ?",
        {TValue(date)});
  };
  EXPECT_EQ(Count("village_student_vaccine"), 2);
  EXPECT_EQ(Target("select vn from village_student_vaccine where vaccine_date = '2023-10-01'").AsText(),
            "661001080001");
  EXPECT_EQ(Target("select vn from village_student_vaccine where vaccine_date = '2023-11-05'").AsText(), "");
  // Both day rows have place id 1.
  EXPECT_EQ(
      Target("select count(*) from village_student_vaccine where student_vaccine_place_id = 1").AsInteger(),
      2);

  struct ListRow {
    const char* Lot;
    const char* Date;
    int64_t Vaccine;
  } rows[] = {{"L1", "2023-10-01", 11}, {"L2", "2023-10-01", 15}, {"L3", "2023-11-05", 0}};
  EXPECT_EQ(Count("village_student_vaccine_list"), 3);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Lot);
    const std::string where = " from village_student_vaccine_list where vaccine_lotno = ?";
    // Each list row points at the day row of its date.
    EXPECT_EQ(Target("select village_student_vaccine_id" + where, {TValue(r.Lot)}).AsInteger(),
              dayOf(r.Date).AsInteger());
    EXPECT_EQ(Target("select student_vaccine_id" + where, {TValue(r.Lot)}).AsInteger(), r.Vaccine);
  }
  // A code missing from the catalogue is no failure of the lookup: nothing is logged.
  for (const auto& line : F.View.LogLines) EXPECT_EQ(line.find("JHCIS Vaccine not found"), std::string::npos);

  // Without clearing, the days and their list rows are found again: nothing is added, and the
  // list counter is not drawn on. A vaccination the target lost is added back.
  const int64_t listCounter =
      Target("select serial_no from serial where name = 'village_student_vaccine_list_id'").AsInteger();
  // Removes L2 from the target so the rerun has a vaccination to restore.
  F.Db.Target.Execute("delete from village_student_vaccine_list where vaccine_lotno = 'L2'");
  Import(false);
  EXPECT_EQ(Count("village_student_vaccine"), 2);
  EXPECT_EQ(Count("village_student_vaccine_list"), 3);
  EXPECT_EQ(Target("select student_vaccine_id from village_student_vaccine_list where vaccine_lotno = 'L2'")
                .AsInteger(),
            15);
  // Only the restored L2 row drew a new id from the list counter.
  EXPECT_EQ(Target("select serial_no from serial where name = 'village_student_vaccine_list_id'").AsInteger(),
            listCounter + 1);
  // A clearing run rebuilds the same two days and three list rows without duplicates.
  Import(true);
  EXPECT_EQ(Count("village_student_vaccine"), 2);
  EXPECT_EQ(Count("village_student_vaccine_list"), 3);
}

TEST_F(SchoolsTest, AFailedCatalogueLookupIsLoggedAndTheListRowStillWritten) {
  AddSchool("07712", "34010502", 1, "school");
  AddPupil("07712", 101, "34010502", 1);
  AddVaccination(501, 101, "2023-10-01", "DTS1", "L1");
  // Dropping the catalogue table makes the lookup itself fail, unlike a code missing from it.
  F.Db.Target.Execute("drop table student_vaccine");
  F.View.LogLines.clear();
  Import(true);
  EXPECT_EQ(Count("village_student_vaccine_list"), 1);
  // Here the vaccine id is null, where a missing code gave 0.
  EXPECT_TRUE(Target("select student_vaccine_id from village_student_vaccine_list").IsNull());
  // rfind at position 0 is a starts-with test, and exactly one line must match.
  EXPECT_EQ(
      std::count_if(F.View.LogLines.begin(), F.View.LogLines.end(),
                    [](const std::string& l) { return l.rfind("JHCIS Vaccine not found : DTS1 ", 0) == 0; }),
      1);
}

TEST_F(SchoolsTest, MeasurementsOfPupilsByDayWithFreeIds) {
  AddSchool("07712", "34010502", 1, "school");
  AddPupil("07712", 101, "34010502", 1);
  // Weight 20.5 and height 120.0 are expected back unchanged.
  AddMeasurement("07712", 101, "2023-06-01", 20.5, 120.0);
  // The null weight is read back as 0.0.
  AddMeasurement("07712", 101, "2023-07-01", TValue::Null(), 121.5);
  AddMeasurement("99999", 101, "2023-06-01", 21.0, 120.5);  // another unit's person 101: left out
  AddMeasurement("07712", 999, "2023-06-01", 30.0, 130.0);  // not a pupil
  // An id the counter will hand out first is taken already.
  F.Db.Target.Execute(
      "insert into village_student_screen (village_student_screen_id, village_student_id) "
      "values (1, 77)");
  // Without clearing, row 1 stays in place. The pupil's two days take ids 2 and 3, passing over
  // the taken id.
  Import(false);

  EXPECT_EQ(Count("village_student_screen"), 3);
  struct Screen {
    const char* Date;
    int64_t Id;
    double Weight, Height;
  } screens[] = {{"2023-06-01", 2, 20.5, 120.0}, {"2023-07-01", 3, 0.0, 121.5}};
  for (const auto& s : screens) {
    SCOPED_TRACE(s.Date);
    // Every screen here belongs to pupil 101, target id 1.
    const std::string where = " from village_student_screen where village_student_id = 1 and screen_date = ?";
    EXPECT_EQ(Target("select village_student_screen_id" + where, {TValue(s.Date)}).AsInteger(), s.Id);
    EXPECT_DOUBLE_EQ(Target("select body_weight" + where, {TValue(s.Date)}).AsFloat(), s.Weight);
    EXPECT_DOUBLE_EQ(Target("select height" + where, {TValue(s.Date)}).AsFloat(), s.Height);
  }
  // A second run without clearing finds the measurements of each day instead of adding them again.
  Import(false);
  EXPECT_EQ(Count("village_student_screen"), 3);
  Import(true);
  // Clearing also removes the pre-existing row of student 77, leaving the two new days.
  EXPECT_EQ(Count("village_student_screen"), 2);
}

}  // namespace
}  // namespace jz
