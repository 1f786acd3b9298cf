// The immunisation import against the private MariaDB: the person / visit / vaccine tree, the
// nutrition measurements of a new person record, reruns, clearing, and the post-natal baby-care
// pass over the well-baby registers (inserted directly into the target here).
#include <gtest/gtest.h>

#include <algorithm>

#include "support/TestDatabase.h"

namespace jz {
namespace {

// Each test starts from a freshly prepared fixture and a target catalogue of five vaccines with
// ids 11 to 15. The expected list entries come from these ids: visit 100's DTP4 and OPV4 give
// "11,12" and visit 101's JE1 gives "13". JE2 is left out of the catalogue so that a code it lacks
// can be tested.
class ImmunisationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    F.Prepare();
    // The catalogue is written to the target, not the source. The import resolves a source vaccine
    // code to an epi_vaccine_id by looking in the target.
    F.Db.Target.Execute(
        "insert into epi_vaccine (epi_vaccine_id, vaccine_code) values (11, 'DTP4'), (12, 'OPV4'), "
        "(13, 'JE1'), (14, 'BCG'), (15, 'DTP5')");
  }
  TJHCISConvertForm& Form() { return *F.Form; }

  // The unit goes into both pcucode and pcucodeperson, so a row of another unit differs in both
  // columns. The person number is a TValue so that a caller can pass Null for a row without a
  // person.
  void AddVisit(int visitNo, const TValue& pid, const std::string& date, const std::string& unit = "07712") {
    F.Db.Source.Execute(
        "insert into visit (pcucode, visitno, pcucodeperson, pid, visitdate) values (?, ?, ?, ?, ?)",
        {TValue(unit), TValue(visitNo), TValue(unit), pid, TValue(date)});
  }
  // The unit and visit number link the vaccine row to the visit row that AddVisit wrote, which
  // supplies the person and the date.
  void AddVaccine(int visitNo, const TValue& pid, const std::string& code,
                  const std::string& unit = "07712") {
    F.Db.Source.Execute(
        "insert into visitepi (pcucode, visitno, vaccinecode, pcucodeperson, pid) "
        "values (?, ?, ?, ?, ?)",
        {TValue(unit), TValue(visitNo), TValue(code), TValue(unit), pid});
  }
  void AddMeasurement(int visitNo, int pid, const TValue& weight, const TValue& tall) {
    F.Db.Source.Execute(
        "insert into visitnutrition (pcucode, visitno, pcucodeperson, pid, weight, tall) "
        "values ('07712', ?, '07712', ?, ?, ?)",
        {TValue(visitNo), TValue(pid), weight, tall});
  }
  // The o_refer_number carries the source visit number, which is how the import finds the vn of a
  // held visit. Visit 100 gets 550503080001 this way. Visit 101, which has no such row, is written
  // with an empty vn.
  void AddTargetVisit(const std::string& vn, int visitNo) {
    F.Db.Target.Execute(
        "insert into ovst (vn, hn, vstdate, o_refer_number) values (?, '0000001', '2012-05-03', ?)",
        {TValue(vn), TValue(visitNo)});
  }
  TValue Target(const std::string& sql, const std::vector<TValue>& params = {}) {
    return F.Db.TargetValue(sql, params);
  }
  int64_t Count(const std::string& table) { return Target("select count(*) from " + table).AsInteger(); }
  // The clearing box is ticked on the view before the import runs. Its default of false gives the
  // plain rerun.
  void Import(bool clear = false) {
    F.View.Tick("ClearOldDataCheck", clear);
    Form().ImportImmunisation();
  }

  // Person 1 of the unit: boosters at a visit the target holds (100) and at one it does not (101);
  // a BCG (not brought across), a code the catalogue lacks (JE2), another unit's row, a row
  // without a person number.
  void FillUnit() {
    AddTargetVisit("550503080001", 100);
    AddVisit(100, TValue(1), "2012-05-03");
    AddVisit(101, TValue(1), "2012-08-01");
    AddVisit(103, TValue::Null(), "2012-08-01");
    // This is person 2 of unit 07799. Neither a person record nor a vaccine row results from it.
    AddVisit(200, TValue(2), "2012-05-03", "07799");
    AddVaccine(100, TValue(1), "DTP4");
    AddVaccine(100, TValue(1), "OPV4");
    AddVaccine(100, TValue(1), "BCG");
    AddVaccine(101, TValue(1), "JE1");
    AddVaccine(101, TValue(1), "JE2");
    AddVaccine(103, TValue::Null(), "DTP4");
    AddVaccine(200, TValue(2), "DTP4", "07799");
    AddMeasurement(100, 1, TValue(10.5), TValue(80));
    // Weight is Null at visit 101, and the test expects it to stay Null rather than become 0.
    AddMeasurement(101, 1, TValue::Null(), TValue(85));
  }

  test::TMigrationFixture F;
};

// FillUnit holds one person of unit 07712 with two visits. The test expects one person_epi row
// with id 1, two visit rows and three list entries. BCG, JE2, the row without a person and the
// other unit's row are all dropped.
TEST_F(ImmunisationTest, VaccinesOfTheUnitBecomeOnePersonRecordWithAVisitRowPerVisitAndAListEntryPerVaccine) {
  FillUnit();
  Import();

  EXPECT_EQ(Count("person_epi"), 1);
  EXPECT_EQ(Target("select person_id from person_epi where person_epi_id = 1").AsInteger(), 1);
  ASSERT_EQ(Count("person_epi_vaccine"), 2);
  struct Expected {
    int VisitNo;
    const char* Vn;
    const char* Date;
    const char* Vaccines;
  } cases[] = {{100, "550503080001", "2012-05-03", "11,12"}, {101, "", "2012-08-01", "13"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.VisitNo);
    const TValue no(c.VisitNo);
    auto column = [&](const std::string& name) {
      return Target("select " + name + " from person_epi_vaccine where old_visitno = ?", {no});
    };
    EXPECT_EQ(column("vn").AsText(), c.Vn);
    EXPECT_EQ(column("cast(vaccine_date as char)").AsText(), c.Date);
    EXPECT_EQ(column("cast(vaccine_time as char)").AsText(), "08:00:00");
    EXPECT_EQ(column("person_epi_place_id").AsInteger(), 1);
    EXPECT_EQ(column("person_epi_id").AsInteger(), 1);
    EXPECT_EQ(
        Target(
            "select group_concat(l.epi_vaccine_id order by l.epi_vaccine_id) from person_epi_vaccine_list l "
            "join person_epi_vaccine v on v.person_epi_vaccine_id = l.person_epi_vaccine_id "
            "where v.old_visitno = ?",
            {no})
            .AsText(),
        c.Vaccines);
  }
  EXPECT_EQ(Count("person_epi_vaccine_list"), 3);  // JE2 is not in the catalogue

  // Both measurements of the new person, each dated by its own visit.
  ASSERT_EQ(Count("person_epi_nutrition"), 2);
  // Rows are picked out by vn. The empty vn is unique here because only visit 101 lacks a target
  // visit.
  auto nutrition = [&](const std::string& column, const std::string& vn) {
    return Target("select " + column + " from person_epi_nutrition where vn = ?", {TValue(vn)});
  };
  EXPECT_DOUBLE_EQ(nutrition("body_weight", "550503080001").AsFloat(), 10.5);
  EXPECT_EQ(nutrition("height", "550503080001").AsInteger(), 80);
  EXPECT_EQ(nutrition("cast(nutrition_date as char)", "550503080001").AsText(), "2012-05-03");
  EXPECT_TRUE(nutrition("body_weight", "").IsNull());  // not measured: not 0
  EXPECT_EQ(nutrition("height", "").AsInteger(), 85);
  EXPECT_EQ(nutrition("cast(nutrition_date as char)", "").AsText(), "2012-08-01");
  EXPECT_EQ(
      Target("select count(*) from person_epi_nutrition where person_epi_id = 1 and person_epi_place_id = 1")
          .AsInteger(),
      2);

  const auto& v = F.View;
  EXPECT_EQ(v.LogLines, (std::vector<std::string>{"Importing... person_epi data", "Import Baby care ...."}));
  // The total of 5 leaves out BCG and the other unit's row, so both are filtered out before rows
  // are counted. The row without a person is still counted.
  for (int n = 1; n <= 5; ++n)  // DTP4, OPV4, JE1, JE2 and the row without a person
    EXPECT_NE(
        std::find(v.StatusTexts.begin(), v.StatusTexts.end(), "Processing ... " + std::to_string(n) + "/5"),
        v.StatusTexts.end())
        << n;
}

// Person 4's measurement at visit 400 and person 1's at visit 101 both get the empty vn.
// Measurements are looked up by vn, so the second one finds the first one's row, and
// person_epi_nutrition ends with 2 rows, not 3. Person 3's vaccine joins the held record 70, and
// that held record gets no measurements.
TEST_F(ImmunisationTest, ARerunAddsNothingAndAnExistingPersonRecordGetsNoMeasurements) {
  FillUnit();
  // Person 3 has a record from before; person 4's measurement belongs to a visit the target
  // lacks, like person 1's at visit 101: the row with the empty visit number is found again.
  F.Db.Target.Execute("insert into person_epi (person_epi_id, person_id) values (70, 3)");
  AddVisit(300, TValue(3), "2012-06-01");
  AddVaccine(300, TValue(3), "DTP5");
  AddMeasurement(300, 3, TValue(12.0), TValue(90));
  AddVisit(400, TValue(4), "2012-06-02");
  AddVaccine(400, TValue(4), "OPV4");
  AddMeasurement(400, 4, TValue(9.0), TValue(70));
  Import();

  // There are three person records: the held 70 for person 3, plus new records for persons 1 and
  // 4.
  EXPECT_EQ(Count("person_epi"), 3);
  EXPECT_EQ(Target("select person_epi_id from person_epi_vaccine where old_visitno = 300").AsInteger(), 70);
  EXPECT_EQ(Target("select count(*) from person_epi_nutrition where person_epi_id = 70").AsInteger(), 0);
  EXPECT_EQ(Target("select count(*) from person_epi_nutrition where vn = ''").AsInteger(), 1);
  EXPECT_EQ(Count("person_epi_nutrition"), 2);

  // One string holds the ids and keys of all four tables. A single comparison after the rerun
  // therefore shows that no row was added, removed or renumbered.
  const std::string snapshot =
      "select concat((select group_concat(concat_ws(':', person_epi_id, person_id) order by person_epi_id) "
      "from person_epi), '|', (select group_concat(concat_ws(':', person_epi_vaccine_id, person_epi_id, "
      "old_visitno, "
      "vn, vaccine_date) order by person_epi_vaccine_id) from person_epi_vaccine), '|', (select group_concat("
      "concat_ws(':', person_epi_vaccine_list_id, person_epi_vaccine_id, epi_vaccine_id) order by "
      "person_epi_vaccine_list_id) from person_epi_vaccine_list), '|', (select group_concat(concat_ws(':', "
      "person_epi_nutrition_id, person_epi_id, vn) order by person_epi_nutrition_id) from "
      "person_epi_nutrition))";
  const std::string first = Target(snapshot).AsText();
  Import();
  EXPECT_EQ(Target(snapshot).AsText(), first);
}

// Every serial counter is set to 90 and every table already holds a row with id 90. After
// clearing, ids 1 and 2 show that a counter restarted, while 91 to 93 show that the list counter
// went on from 90.
TEST_F(ImmunisationTest, ClearingEmptiesTheTablesAndRestartsAllCountersButTheListCounter) {
  FillUnit();
  F.Db.Target.Execute("insert into person_epi (person_epi_id, person_id) values (90, 9)");
  F.Db.Target.Execute("insert into person_epi_vaccine (person_epi_vaccine_id, old_visitno) values (90, 100)");
  F.Db.Target.Execute(
      "insert into person_epi_vaccine_list (person_epi_vaccine_list_id, person_epi_vaccine_id, "
      "epi_vaccine_id) values (90, 90, 11)");
  F.Db.Target.Execute(
      "insert into person_epi_nutrition (person_epi_nutrition_id, vn) values (90, '550503080001')");
  F.Db.Target.Execute("insert into person_wbc_post_care (person_wbc_post_care_id) values (90)");
  F.Db.Target.Execute(
      "insert into serial (name, serial_no) values ('person_epi_id', 90), "
      "('person_epi_vaccine_id', 90), ('person_epi_nutrition_id', 90), "
      "('person_epi_vaccine_list_id', 90)");
  Import(true);

  EXPECT_EQ(Target("select group_concat(person_epi_id) from person_epi").AsText(), "1");
  EXPECT_EQ(Target("select group_concat(person_epi_vaccine_id order by person_epi_vaccine_id) from "
                   "person_epi_vaccine")
                .AsText(),
            "1,2");
  EXPECT_EQ(Target("select group_concat(person_epi_nutrition_id order by person_epi_nutrition_id) from "
                   "person_epi_nutrition")
                .AsText(),
            "1,2");
  EXPECT_EQ(Target("select group_concat(person_epi_vaccine_list_id order by person_epi_vaccine_list_id) from "
                   "person_epi_vaccine_list")
                .AsText(),
            "91,92,93");
  EXPECT_EQ(Count("person_wbc_post_care"), 1);  // the baby-care tables are not cleared
}

// Dropping the list table makes the clearing delete fail. The exception reaches the caller, no
// person record is written, and the baby-care pass that would follow never starts.
TEST_F(ImmunisationTest, AClearingDeleteThatFailsEndsTheImport) {
  FillUnit();
  F.Db.Target.Execute("drop table person_epi_vaccine_list");
  EXPECT_ANY_THROW(Import(true));
  EXPECT_EQ(Count("person_epi"), 0);
  EXPECT_FALSE(F.View.Logged("Import Baby care ...."));
}

// This fixture reuses the immunisation fixture's helpers and import; it only adds the writing of
// source baby-care rows and the reading of target screens.
class BabyCareTest : public ImmunisationTest {
 protected:
  // The source visit supplies the person and the visit date. The care row supplies its own care
  // date, which may differ from the visit date. The screens vector must hold exactly five values
  // (navel, skin, urine, feci, babyhealth) to fill the last five of the nine placeholders.
  void AddCare(int visitNo, int pid, const std::string& visitDate, const std::string& careDate,
               const TValue& place, const std::vector<TValue>& screens, const std::string& unit = "07712") {
    AddVisit(visitNo, TValue(pid), visitDate, unit);
    std::vector<TValue> params = {TValue(unit), TValue(visitNo), TValue(careDate), place};
    params.insert(params.end(), screens.begin(), screens.end());
    F.Db.Source.Execute(
        "insert into visitbabycare (pcucode, visitno, datecare, locatecare, navel, skin, urine, feci, "
        "babyhealth) values (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        params);
  }
  // Each screen is rendered as its screen id followed by its value, for example "1N,2N,5Y". The
  // care date must identify a single post-care row in the target.
  std::string Screens(const std::string& date) {
    return Target(
               "select group_concat(concat(s.post_care_screen_id, s.screen_value) order by "
               "s.post_care_screen_id) "
               "from person_wbc_post_care_screen s join person_wbc_post_care c on c.person_wbc_post_care_id "
               "= "
               "s.person_wbc_post_care_id where c.care_date = ?",
               {TValue(date)})
        .AsText();
  }
};

// The trace runs as follows. Visit 302 makes the 5 January row with number 1, and its place "x"
// becomes Null. Visit 300 makes the 10 January row with number 2. Visit 303 has the same care
// date, so it changes that row in place: its place becomes 3 and its navel value "2" turns the
// earlier 1Y into 1N. Visit 304's person 6 has no register, so it is skipped. Unit 07799's visit
// is not counted, which makes the maximum 4.
TEST_F(BabyCareTest, PostNatalVisitsOfRegisteredBabiesAreNumberedByDateWithTheirScreens) {
  const TValue null = TValue::Null();
  F.Db.Target.Execute("insert into person_wbc (person_wbc_id, person_id) values (50, 5)");
  // Read in visit-date order: 302, 300, 304, 303. Visit 303 records care on the day of 300. Visit 301
  // is another unit's person 5: left out.
  AddCare(300, 5, "2012-01-10", "2012-01-10", TValue("1"),
          {TValue("1"), TValue("2"), null, TValue(""), TValue("1")});
  AddCare(301, 5, "2012-01-20", "2012-01-20", TValue("2"), {null, null, null, null, null}, "07799");
  // A place that is not a number, such as "x", is stored as Null.
  AddCare(302, 5, "2012-01-05", "2012-01-05", TValue("x"), {TValue("1"), null, null, null, null});
  AddCare(303, 5, "2012-01-11", "2012-01-10", TValue("3"), {TValue("2"), null, null, null, null});
  AddCare(304, 6, "2012-01-10", "2012-01-10", TValue("1"),
          {TValue("1"), null, null, null, null});  // no register
  Import();

  struct Expected {
    const char* Date;
    int Number;
    TValue Place;
    const char* Screens;
  } cases[] = {{"2012-01-05", 1, null, "1Y"}, {"2012-01-10", 2, TValue(3), "1N,2N,5Y"}};
  EXPECT_EQ(Count("person_wbc_post_care"), 2);
  EXPECT_EQ(Count("person_wbc_post_care where care_date = '2012-01-20'"), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Date);
    auto column = [&](const std::string& name) {
      return Target(
          "select " + name + " from person_wbc_post_care where person_wbc_id = 50 and care_date = ?",
          {TValue(c.Date)});
    };
    EXPECT_EQ(column("care_number").AsInteger(), c.Number);
    EXPECT_EQ(column("anc_preg_care_location_id"), c.Place);
    EXPECT_EQ(Screens(c.Date), c.Screens);
  }
  EXPECT_EQ(Count("person_wbc_post_care_screen"), 4);
  // No post-care serial is seeded, so ids start at 1. The largest id, 2, shows that only two rows
  // were made, even though four visits were read.
  EXPECT_EQ(Target("select max(person_wbc_post_care_id) from person_wbc_post_care").AsInteger(), 2);
  EXPECT_EQ(F.View.Max, 4);
  EXPECT_EQ(F.View.MaxPositionSeen, 4);
  EXPECT_TRUE(F.View.Logged("Import Baby care ...."));
}

// The held rows are 7 (3 January, number 1) and 8 (10 January, number 9), with serial 8. Visit 311
// is read first and makes row 9 with number 1. Visit 310 finds row 8 and renumbers it 3, because
// it now has two earlier dates. Row 7 is not touched by any source row, so it keeps 1. The held
// screen 20 becomes Y. The new screen gets id 1 because no screen serial is seeded.
TEST_F(BabyCareTest, VisitsAndScreensTheTargetHoldsAreFoundCountedAndChangedInPlace) {
  const TValue null = TValue::Null();
  F.Db.Target.Execute("insert into person_wbc (person_wbc_id, person_id) values (50, 5)");
  F.Db.Target.Execute(
      "insert into person_wbc_post_care (person_wbc_post_care_id, person_wbc_id, care_date, care_number, "
      "anc_preg_care_location_id) values (7, 50, '2012-01-03', 1, 1), (8, 50, '2012-01-10', 9, 2)");
  F.Db.Target.Execute(
      "insert into person_wbc_post_care_screen (person_wbc_post_care_screen_id, person_wbc_post_care_id, "
      "post_care_screen_id, screen_value) values (20, 8, 1, 'N')");
  F.Db.Target.Execute("insert into serial (name, serial_no) values ('person_wbc_post_care_id', 8)");
  AddCare(310, 5, "2012-01-10", "2012-01-10", TValue("2"), {TValue("1"), null, null, null, null});
  AddCare(311, 5, "2012-01-01", "2012-01-01", TValue("1"), {null, TValue("1"), null, null, null});
  Import();
  // The held visit of the 10th is the third by date once the 1st is added; its screen is changed in place.
  EXPECT_EQ(Target("select group_concat(person_wbc_post_care_id, '@', care_date, '#', care_number, '/', "
                   "anc_preg_care_location_id order by care_date) from person_wbc_post_care")
                .AsText(),
            "9@2012-01-01#1/1,7@2012-01-03#1/1,8@2012-01-10#3/2");
  EXPECT_EQ(Target("select group_concat(person_wbc_post_care_screen_id, ':', person_wbc_post_care_id, '/', "
                   "post_care_screen_id, screen_value order by person_wbc_post_care_id) "
                   "from person_wbc_post_care_screen")
                .AsText(),
            "20:8/1Y,1:9/2Y");
}

// Dropping person_wbc makes the register lookup fail. The import must not throw: it writes a third
// log line naming the table after its two headings and skips the visit.
TEST_F(BabyCareTest, AFailingRegisterLookupIsLoggedAndTheVisitSkipped) {
  F.Db.Target.Execute("drop table person_wbc");
  AddCare(300, 5, "2012-01-10", "2012-01-10", TValue("1"),
          {TValue("1"), TValue::Null(), TValue::Null(), TValue::Null(), TValue::Null()});
  ASSERT_NO_THROW(Import());
  EXPECT_EQ(Count("person_wbc_post_care"), 0);
  ASSERT_EQ(F.View.LogLines.size(), 3u);
  EXPECT_NE(F.View.LogLines[2].find("person_wbc"), std::string::npos) << F.View.LogLines[2];
}

}  // namespace
}  // namespace jz
