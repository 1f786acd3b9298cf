// The antenatal care import against the private MariaDB: pregnancies (one row per woman and
// pregnancy, EDC, staff name, labour values), antenatal visits (visit number by gestational
// age, link to the target visit and the pregnancy), findings, blood tests, tetanus vaccinations,
// post-natal mother care, clearing and reruns.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/TestDatabase.h"

namespace jz {
namespace {

using test::Tis;

// An antenatal visit is always added together with its source visit under the same visitno. The
// target rows written for a visit are found through old_visitno, which holds that source visitno.
class AntenatalCareTest : public ::testing::Test {
 protected:
  void SetUp() override { F.Prepare(); }
  TJHCISConvertForm& Form() { return *F.Form; }

  // Both pcucode and pcucodeperson are unit 07712. The username is matched against the loginname
  // of the target's opduser table to find the staff name.
  void AddVisit(int visitNo, int pid, const std::string& date, const std::string& user = "nurse") {
    F.Db.Source.Execute(
        "insert into visit (pcucode, visitno, pcucodeperson, pid, visitdate, username) "
        "values ('07712', ?, '07712', ?, ?, ?)",
        {TValue(visitNo), TValue(pid), TValue(date), TValue(user)});
  }
  // An antenatal visit (with its source visit) of a pregnancy.
  void AddAnc(int visitNo, int pid, int pregNo, int ancNo, const TValue& pregAge, const std::string& date,
              const std::string& user = "nurse") {
    AddVisit(visitNo, pid, date, user);
    F.Db.Source.Execute(
        "insert into visitanc (pcucode, visitno, pcucodeperson, pid, pregno, pregage, ancno) "
        "values ('07712', ?, '07712', ?, ?, ?, ?)",
        {TValue(visitNo), TValue(pid), TValue(pregNo), pregAge, TValue(ancNo)});
  }
  // The column name is pasted into the SQL text, so callers pass only fixed column names.
  void SetAnc(int visitNo, const std::string& column, const TValue& v) {
    F.Db.Source.Execute("update visitanc set " + column + " = ? where visitno = ?", {v, TValue(visitNo)});
  }
  void AddPregnancy(int pid, int pregNo, const TValue& lmp) {
    F.Db.Source.Execute(
        "insert into visitancpregnancy (pcucodeperson, pid, pregno, lmp) values ('07712', ?, ?, ?)",
        {TValue(pid), TValue(pregNo), lmp});
  }
  void AddTargetUser(const std::string& login, const std::string& name) {
    F.Db.Target.Execute("insert into opduser (loginname, name) values (?, ?)", {TValue(login), TValue(name)});
  }
  void AddAncService(int id, const std::string& code, const std::string& name) {
    F.Db.Target.Execute(
        "insert into anc_service (anc_service_id, anc_service_code, anc_service_name) values (?, ?, ?)",
        {TValue(id), TValue(code), TValue(name)});
  }
  TValue Target(const std::string& sql, const std::vector<TValue>& params = {}) {
    return F.Db.TargetValue(sql, params);
  }
  int64_t Count(const std::string& table) { return Target("select count(*) from " + table).AsInteger(); }
  TValue Service(int visitNo, const std::string& column) {
    return Target("select " + column + " from person_anc_service where old_visitno = ?", {TValue(visitNo)});
  }
  // A findings row is tied to its visit row through person_anc_service_id, and the visit row
  // through old_visitno.
  TValue Screen(int visitNo, const std::string& column) {
    return Target("select s." + column +
                      " from person_anc_screen s join person_anc_service v using (person_anc_service_id) "
                      "where v.old_visitno = ?",
                  {TValue(visitNo)});
  }
  // By default the import runs without clearing, so calling it twice in a row tests a rerun.
  void Import(bool clear = false) {
    F.View.Tick("ClearOldDataCheck", clear);
    Form().ImportAntenatalCare();
  }

  test::TMigrationFixture F;
};

TEST_F(AntenatalCareTest, OnePregnancyRowForAllItsVisitsEachVisitLinkedAndNumberedByWeeks) {
  AddTargetUser("nurse", Tis("พยาบาล หนึ่ง"));
  AddTargetUser("midwife", Tis("ผดุงครรภ์ สอง"));
  AddPregnancy(5, 1, TValue("2011-05-31"));
  // Visits given out of order: the pregnancy is registered on the first visit in ancno order.
  struct Visit {
    int VisitNo, AncNo;
    TValue Weeks;
    const char* Date;
    const char* User;
    TValue Number;  // anc_service_number (null: not set)
  } visits[] = {{103, 3, TValue(26), "2011-12-01", "nurse", TValue(2)},
                {101, 1, TValue(12), "2011-08-20", "nurse", TValue(1)},
                {102, 2, TValue(25), "2011-11-20", "nurse", TValue(1)},
                {104, 4, TValue(40), "2012-03-01", "nurse", TValue(4)},
                {105, 5, TValue(41), "2012-03-08", "midwife", TValue::Null()},
                {106, 6, TValue(32), "2012-03-09", "ghost", TValue(3)}};
  // All six visits belong to woman 5 and her pregnancy 1, so they have to collapse into one
  // person_anc row.
  for (const auto& v : visits) AddAnc(v.VisitNo, 5, 1, v.AncNo, v.Weeks, v.Date, v.User);
  // Only visit 102 has a target ovst row whose o_refer_number is 102, so only that visit is linked
  // to a vn.
  F.Db.Target.Execute(
      "insert into ovst (vn, hn, vstdate, o_refer_number) values ('541120080001', '0000005', "
      "'2011-11-20', 102)");
  // With the counter at 40, the first visit row written takes id 41.
  F.Db.Target.Execute("insert into serial (name, serial_no) values ('person_anc_service_id', 40)");
  Import();

  ASSERT_EQ(Count("person_anc"), 1);
  const int64_t ancId = Target("select person_anc_id from person_anc").AsInteger();
  EXPECT_EQ(ancId, 1);
  // The register date is that of ancno 1 (visit 101), even though that visit was inserted second.
  EXPECT_EQ(Target("select cast(anc_register_date as char) from person_anc").AsText(), "2011-08-20");
  EXPECT_EQ(Target("select person_id from person_anc").AsInteger(), 5);
  EXPECT_EQ(Target("select preg_no from person_anc").AsInteger(), 1);
  EXPECT_EQ(Target("select cast(lmp as char) from person_anc").AsText(), "2011-05-31");
  // EDC is the LMP plus nine months, held to the last day of the month, plus seven days.
  // 2011-05-31 becomes 2012-02-29 and then 2012-03-07.
  EXPECT_EQ(Target("select cast(edc as char) from person_anc").AsText(), "2012-03-07");
  // The last visit's user has no account: an empty name.
  EXPECT_EQ(Target("select anc_register_staff from person_anc").AsText(), "");
  EXPECT_EQ(Target("select discharge from person_anc").AsText(), "N");  // the table's default
  // With no delivery record, every labour value stays null.
  EXPECT_TRUE(Target("select labor_status_id from person_anc").IsNull());

  EXPECT_EQ(Count("person_anc_service"), 6);
  EXPECT_EQ(Target("select min(person_anc_service_id) from person_anc_service").AsInteger(), 41);
  for (const auto& v : visits) {
    SCOPED_TRACE(v.VisitNo);
    EXPECT_EQ(Service(v.VisitNo, "person_anc_id").AsInteger(), ancId);
    EXPECT_EQ(Service(v.VisitNo, "cast(anc_service_date as char)").AsText(), v.Date);
    // The visit number comes from the weeks: 12 and 25 give 1, 26 gives 2, 32 gives 3, 40 gives 4,
    // and 41 gives no number.
    EXPECT_EQ(Service(v.VisitNo, "pa_week").AsInteger(), v.Weeks.AsInteger());
    EXPECT_EQ(Service(v.VisitNo, "anc_service_number"), v.Number);
    // The service type is 1 only where a visit number was set; otherwise it is null.
    EXPECT_EQ(Service(v.VisitNo, "anc_service_type_id"), v.Number.IsNull() ? TValue::Null() : TValue(1));
    EXPECT_EQ(Service(v.VisitNo, "vn").AsText(), v.VisitNo == 102 ? "541120080001" : "");
  }

  const auto& lines = F.View.LogLines;
  EXPECT_EQ(lines.front(), "Importing... person_anc data");
  // The service header is logged once, then one lab line for each of the six visits, and the log
  // ends with the mother-care line.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Import person_anc_service..."), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Import person_anc_lab..."), 6);
  EXPECT_EQ(lines.back(), "Import Mather care ....");
}

TEST_F(AntenatalCareTest, StaffNameLmpEdcAndLabourValuesOfEachPregnancy) {
  const std::string thaiName = Tis("นางสาว ใจดี");
  AddTargetUser("nurse", thaiName);
  struct Case {
    int Pid, PregNo;
    TValue Lmp;
    TValue Edc;  // as "yyyy-mm-dd", null when there is none
  } cases[] = {{1, 1, TValue("2011-05-31"), TValue("2012-03-07")},
               {1, 2, TValue("2011-01-15"), TValue("2011-10-22")},
               {2, 1, TValue::Null(), TValue::Null()},
               {3, 1, TValue("2012-05-31"), TValue("2013-03-07")}};  // February of a common year
  // Each pregnancy gets one visit, numbered 11 to 14, and that number is also used as its ancno.
  int visitNo = 10;
  for (const auto& c : cases) {
    AddPregnancy(c.Pid, c.PregNo, c.Lmp);
    ++visitNo;
    AddAnc(visitNo, c.Pid, c.PregNo, visitNo, TValue(20), "2011-06-01");
  }
  // Woman 1 delivered (her first delivery record counts for every pregnancy); woman 3 did not.
  F.Db.Source.Execute(
      "insert into visitancdeliver (pcucodeperson, pid, pregno, datedeliver, deliverplace, hosservice, "
      "deliverend, "
      "operater, delivertype) values ('07712', 1, 1, '2012-03-02', '2', '10999', 'O80.0', '3', '1'), "
      "('07712', 1, 2, '2011-10-20', '1', '07712', 'O82', '1', '2')");
  Import();

  ASSERT_EQ(Count("person_anc"), 4);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Pid) + "/" + std::to_string(c.PregNo));
    auto column = [&](const std::string& name) {
      return Target("select " + name + " from person_anc where person_id = ? and preg_no = ?",
                    {TValue(c.Pid), TValue(c.PregNo)});
    };
    // A null LMP leaves the EDC null.
    EXPECT_EQ(column("cast(edc as char)"), c.Edc);
    EXPECT_EQ(column("anc_register_staff").AsText(), thaiName);
    const bool delivered = c.Pid == 1;
    EXPECT_EQ(column("discharge").AsText(), delivered ? "Y" : "N");
    EXPECT_EQ(column("labor_status_id"), delivered ? TValue(2) : TValue::Null());
    EXPECT_EQ(column("alive_child_count"), delivered ? TValue(1) : TValue::Null());
    if (!delivered) continue;
    // Pregnancy 2 of woman 1 also takes 2012-03-02 from her first delivery record, not the
    // 2011-10-20 in its own record.
    EXPECT_EQ(column("cast(labor_date as char)").AsText(), "2012-03-02");
    EXPECT_EQ(column("cast(discharge_date as char)").AsText(), "2012-03-02");
    // The delivery codes are copied as numbers or text: place '2' gives 2, hosservice gives the
    // hospital code, deliverend gives the ICD-10 code, operater '3' gives 3 and delivertype '1'
    // gives 1.
    EXPECT_EQ(column("labor_place_id").AsInteger(), 2);
    EXPECT_EQ(column("labour_hospcode").AsText(), "10999");
    EXPECT_EQ(column("labor_icd10").AsText(), "O80.0");
    EXPECT_EQ(column("labor_doctor_type_id").AsInteger(), 3);
    EXPECT_EQ(column("labour_type_id").AsInteger(), 1);
  }
}

TEST_F(AntenatalCareTest, APregnancyIsRegisteredOnItsFirstVisitByTheStaffOfItsLast) {
  AddTargetUser("nurse", "first nurse");
  AddTargetUser("midwife", "last midwife");
  AddPregnancy(5, 1, TValue("2011-05-01"));
  AddAnc(21, 5, 1, 1, TValue(12), "2011-07-01", "nurse");
  AddAnc(22, 5, 1, 2, TValue(16), "2011-08-01", "midwife");
  Import();
  ASSERT_EQ(Count("person_anc"), 1);
  // Only the first ten characters are compared, so a time part in the stored value does not
  // matter.
  EXPECT_EQ(Target("select cast(anc_register_date as char) from person_anc").AsText().substr(0, 10), "2011-07-01");
  EXPECT_EQ(Target("select anc_register_staff from person_anc").AsText(), "last midwife");
  EXPECT_EQ(Count("person_anc_service"), 2);
}

TEST_F(AntenatalCareTest, FindingsComplaintsAndDentalValues) {
  AddPregnancy(7, 1, TValue("2011-05-01"));
  AddAnc(201, 7, 1, 1, TValue(12), "2011-07-01");
  AddAnc(202, 7, 1, 2, TValue(16), "2011-08-01");
  AddAnc(203, 7, 1, 3, TValue(20), "2011-09-01");
  struct Set {
    int VisitNo;
    const char* Column;
    TValue Value;
  } sets[] = {{201, "weight", TValue(55.5)},  {201, "height", TValue(158.0)},
              {201, "albumin", TValue("0")},  {201, "sugar", TValue("1")},
              {201, "fundus", TValue("35")},  {201, "positionbaby", TValue("2")},
              {201, "pilot", TValue("x")},    {201, "heartbabycount", TValue(140)},
              {201, "headache", TValue("1")}, {201, "edima", TValue("1")},
              {201, "tyroid", TValue("1")},   {201, "toothcheck", TValue("1")},
              {201, "caries", TValue(3)},     {201, "gumfail", TValue("1")},
              {201, "tartar", TValue("0")},   {202, "sickening", TValue("1")},
              {202, "albumin", TValue("2")},  {202, "heartbabycount", TValue(0)}};
  for (const auto& s : sets) SetAnc(s.VisitNo, s.Column, s.Value);
  // With the counter at 7, the first findings row takes id 8.
  F.Db.Target.Execute("insert into serial (name, serial_no) values ('person_anc_screen_id', 7)");
  Import();

  // Each visit gets a findings row, including visit 203, which has no findings.
  ASSERT_EQ(Count("person_anc_screen"), 3);
  EXPECT_EQ(Target("select min(person_anc_screen_id) from person_anc_screen").AsInteger(), 8);
  EXPECT_DOUBLE_EQ(Screen(201, "bw").AsFloat(), 55.5);
  EXPECT_DOUBLE_EQ(Screen(201, "height").AsFloat(), 158.0);
  // Albumin '0' gives the normal text. Sugar '1' at visit 201 and albumin '2' at visit 202 both
  // leave their columns null.
  EXPECT_EQ(Screen(201, "albumin").AsText(), Tis("ปกติ"));
  EXPECT_TRUE(Screen(201, "sugar").IsNull());
  EXPECT_TRUE(Screen(202, "albumin").IsNull());
  // The fundus value '35' is stored as uterus level 3.
  EXPECT_EQ(Screen(201, "anc_uterus_level_id").AsInteger(), 3);
  EXPECT_EQ(Screen(201, "anc_baby_position_id").AsInteger(), 2);
  EXPECT_TRUE(Screen(201, "anc_baby_lead_id").IsNull());  // "x" is no code: left unset, the row written
  EXPECT_EQ(Screen(201, "baby_fetal_heart_sound").AsInteger(), 140);
  // A heart count of 0 is stored as null, while 140 is kept as it is.
  EXPECT_TRUE(Screen(202, "baby_fetal_heart_sound").IsNull());
  // The complaint text joins the set headache, edima and tyroid flags with commas. Visit 202 has
  // only sickening, and visit 203 has no flags, so its text is null.
  EXPECT_EQ(Screen(201, "cc_text").AsText(), Tis("ปวดศรีษะ,บวม,ต่อมไทรอยด์โต"));
  EXPECT_EQ(Screen(202, "cc_text").AsText(), Tis("คลืนไส้"));
  EXPECT_TRUE(Screen(203, "cc_text").IsNull());
  struct Dental {
    const char* Column;
    TValue At201, At202;
  } dental[] = {{"dt_screen1", TValue("Y"), TValue::Null()}, {"dt_screen5", TValue("Y"), TValue::Null()},
                {"dt_screen2", TValue("Y"), TValue::Null()}, {"dt_decay_count", TValue(3), TValue::Null()},
                {"dt_screen3", TValue("Y"), TValue::Null()}, {"dt_screen4", TValue::Null(), TValue::Null()}};
  // Dental flags set to '1' give Y and tartar '0' gives null. The caries count of 3 goes to
  // dt_decay_count, and visit 202 has no dental values at all.
  for (const auto& d : dental) {
    SCOPED_TRACE(d.Column);
    EXPECT_EQ(Screen(201, d.Column), d.At201);
    EXPECT_EQ(Screen(202, d.Column), d.At202);
  }

  // Again without clearing: the same rows, and the complaint words are added once more.
  Import();
  EXPECT_EQ(Count("person_anc_screen"), 3);
  EXPECT_EQ(Count("person_anc_service"), 3);
  // The rerun appends to the text already held: visit 201's words follow directly with no comma,
  // while visit 202's single word is preceded by a comma.
  EXPECT_EQ(Screen(201, "cc_text").AsText(), Tis("ปวดศรีษะ,บวม,ต่อมไทรอยด์โตปวดศรีษะ,บวม,ต่อมไทรอยด์โต"));
  EXPECT_EQ(Screen(202, "cc_text").AsText(), Tis("คลืนไส้,คลืนไส้"));
}

TEST_F(AntenatalCareTest, BloodTestsAndTetanusVaccinationsOfAVisit) {
  AddAncService(11, "TT1", Tis("บาดทะยัก 1"));
  AddAncService(12, "DT2", Tis("บาดทะยัก 2"));
  AddPregnancy(8, 1, TValue("2011-05-01"));
  AddAnc(301, 8, 1, 1, TValue(12), "2011-07-01");
  AddAnc(302, 8, 1, 2, TValue(16), "2011-08-01");
  AddAnc(303, 8, 1, 3, TValue(20), "2011-09-01");
  // Visit 301: two test rows, the earlier one counts; visit 302: one row with no results.
  F.Db.Source.Execute(
      "insert into visitlabblood (pcucode, visitno, datecheck, pcucodeperson, pid, vdrl, hiv, hct) values "
      "('07712', 301, '2011-07-05', '07712', 8, 'pos', 'later', '40'), "
      "('07712', 301, '2011-07-01', '07712', 8, 'neg', 'neg', '36.5'), "
      "('07712', 302, '2011-08-01', '07712', 8, null, null, null)");
  // Visit 301: TT1 and DT2 and an unknown TT9; a measles dose is no tetanus vaccination.
  F.Db.Source.Execute(
      "insert into visitepi (pcucode, visitno, vaccinecode, pcucodeperson, pid) values "
      "('07712', 301, 'TT1', '07712', 8), ('07712', 301, 'DT2', '07712', 8), ('07712', 301, 'TT9', '07712', "
      "8), "
      "('07712', 301, 'MMR', '07712', 8), ('07712', 303, 'MMR', '07712', 8)");
  Import();

  // These ids belong to the first run, and the rerun below has to keep them.
  const int64_t visit301 = Service(301, "person_anc_service_id").AsInteger();
  const int64_t visit302 = Service(302, "person_anc_service_id").AsInteger();
  auto lab = [&](int64_t visit, int labId) {
    return Target(
        "select anc_lab_result from person_anc_lab where person_anc_service_id = ? and anc_lab_id = ?",
        {TValue(visit), TValue(labId)});
  };
  // Each visit with a blood row gets three lab rows: vdrl under 1, hiv under 3 and hct under 6.
  // That makes 2 visits times 3 rows, and visit 303 has none.
  EXPECT_EQ(Count("person_anc_lab"), 6);
  // Visit 301 takes its values from the 2011-07-01 row, not from the later 2011-07-05 row with
  // 'pos' and 'later'.
  EXPECT_EQ(lab(visit301, 1).AsText(), "neg");
  EXPECT_EQ(lab(visit301, 3).AsText(), "neg");
  EXPECT_EQ(lab(visit301, 6).AsText(), "36.5");
  // Visit 302's row with no results still gives its three lab rows, each with a null result.
  for (int labId : {1, 3, 6}) {
    EXPECT_EQ(Target("select count(*) from person_anc_lab where person_anc_service_id = ? and anc_lab_id = ?",
                     {TValue(visit302), TValue(labId)})
                  .AsInteger(),
              1);
    EXPECT_TRUE(lab(visit302, labId).IsNull());
  }

  // TT1 and DT2 match anc_service 11 and 12. TT9 has no service and MMR is no tetanus vaccine, so
  // only two detail rows are written.
  EXPECT_EQ(Count("person_anc_service_detail"), 2);
  EXPECT_EQ(
      Target("select group_concat(anc_service_id order by anc_service_id) from person_anc_service_detail "
             "where person_anc_service_id = ?",
             {TValue(visit301)})
          .AsText(),
      "11,12");
  // The service names are quoted and joined by a comma, and the test accepts either order.
  const std::string text = Service(301, "service_text").AsText();
  EXPECT_TRUE(text == "'" + Tis("บาดทะยัก 1") + "','" + Tis("บาดทะยัก 2") + "'" ||
              text == "'" + Tis("บาดทะยัก 2") + "','" + Tis("บาดทะยัก 1") + "'")
      << text;
  // Visit 303 has only an MMR dose and holds two double-quote characters.
  EXPECT_EQ(Service(303, "service_text").AsText(), "\"\"");

  // Again without clearing: results are updated in place, nothing is added.
  F.Db.Source.Execute("update visitlabblood set hct = '38' where visitno = 301 and datecheck = '2011-07-01'");
  Import();
  EXPECT_EQ(Count("person_anc_lab"), 6);
  EXPECT_EQ(Count("person_anc_service_detail"), 2);
  // Only hct of the counted 2011-07-01 row changed, and its lab row is updated to 38 without a row
  // being added.
  EXPECT_EQ(lab(visit301, 6).AsText(), "38");
}

TEST_F(AntenatalCareTest, MotherCareIsNumberedByDateAndTakesTheVisitsVitalSigns) {
  AddPregnancy(9, 1, TValue("2011-05-01"));
  AddAnc(401, 9, 1, 1, TValue(12), "2011-07-01");
  AddPregnancy(9, 2, TValue("2013-05-01"));  // a second pregnancy: care goes to the first row found
  AddAnc(402, 9, 2, 1, TValue(12), "2013-07-01");
  // The rows come in visit-date order; the care date is the row's own.
  struct Care {
    int VisitNo, Pid;
    const char* VisitDate;
    const char* Date;
    const char* Pressure;
    const char* Sugar;
    const char* Alb;
  } cares[] = {{503, 9, "2012-03-20", "2012-03-20", "90/60", "2", "0"},
               {501, 9, "2012-03-01", "2012-03-01", "120/80", "0", "1"},
               {502, 9, "2012-03-02", "2012-03-01", "130/85", "1", "3"},    // care date of 501: the same row
               {504, 99, "2012-03-02", "2012-03-02", "110/70", "0", "0"}};  // no pregnancy: left out
  // Each care row has its own source visit carrying the pressure, a temperature of 37.2 and a
  // pulse of 20.
  for (const auto& c : cares) {
    AddVisit(c.VisitNo, c.Pid, c.VisitDate);
    F.Db.Source.Execute("update visit set pressure = ?, temperature = 37.2, pulse = 20 where visitno = ?",
                        {TValue(c.Pressure), TValue(c.VisitNo)});
    F.Db.Source.Execute(
        "insert into visitancmothercare (pcucode, visitno, datecare, locatecare, sugar, alb, funduslevel, "
        "wabad, "
        "breast, tear) values ('07712', ?, ?, '1', ?, ?, '1', '2', '1', null)",
        {TValue(c.VisitNo), TValue(c.Date), TValue(c.Sugar), TValue(c.Alb)});
  }
  Import();

  // Two rows result: visit 502 shares the date 2012-03-01 with visit 501, and visit 504's woman 99
  // has no pregnancy.
  ASSERT_EQ(Count("person_anc_preg_care"), 2);
  auto care = [&](const std::string& date, const std::string& column) {
    return Target("select " + column + " from person_anc_preg_care where care_date = ?", {TValue(date)});
  };
  ASSERT_EQ(Count("person_anc"), 2);
  EXPECT_EQ(care("2012-03-01", "person_anc_id").AsInteger(),
            Target("select person_anc_id from person_anc where person_id = 9").AsInteger());
  EXPECT_EQ(care("2012-03-20", "person_anc_id").AsInteger(), care("2012-03-01", "person_anc_id").AsInteger());
  // Care rows are numbered by care date within the pregnancy, so 2012-03-01 is 1 and 2012-03-20 is
  // 2.
  EXPECT_EQ(care("2012-03-01", "preg_care_number").AsInteger(), 1);
  EXPECT_EQ(care("2012-03-20", "preg_care_number").AsInteger(), 2);
  // The first visit of the date made the row; the second left it as it was.
  EXPECT_EQ(care("2012-03-01", "bps").AsText(), "120");
  EXPECT_EQ(care("2012-03-01", "bpd").AsText(), "80");
  EXPECT_EQ(care("2012-03-01", "sugar_level").AsText(), Tis("ปกติ"));
  // Alb '1' gives "+1" and sugar '0' gives the normal text.
  EXPECT_EQ(care("2012-03-01", "albumin_level").AsText(), "+1");
  // Pressure is split at the "/" whatever the lengths of its parts.
  EXPECT_EQ(care("2012-03-20", "bps").AsText(), "90");
  EXPECT_EQ(care("2012-03-20", "bpd").AsText(), "60");
  // Sugar '2' gives "+2" and alb '0' gives the normal text.
  EXPECT_EQ(care("2012-03-20", "sugar_level").AsText(), "+2");
  EXPECT_EQ(care("2012-03-20", "albumin_level").AsText(), Tis("ปกติ"));
  EXPECT_EQ(care("2012-03-20", "temperature").AsText(), "37.2");
  EXPECT_EQ(care("2012-03-20", "rr").AsText(), "20");
  // The source care row gives no time, and the row holds 08:30:00.
  EXPECT_EQ(care("2012-03-20", "cast(care_time as char)").AsText(), "08:30:00");
  EXPECT_EQ(care("2012-03-20", "anc_preg_care_location_id").AsInteger(), 1);
  // funduslevel '1', wabad '2', breast '1' and a null tear give Y, N, Y and N in that order.
  EXPECT_EQ(care("2012-03-20", "concat(uterus_level_normal, lochia_normal, nipple_normal, perineum_normal)")
                .AsText(),
            "YNYN");
  // Two spaces follow the pid in this log line. Woman 99's row is left out before anything about
  // it is logged.
  EXPECT_TRUE(F.View.Logged("Found Preg Care 9  pressure : 90/60"));
  EXPECT_FALSE(F.View.Logged("Found Preg Care 99  pressure : 110/70"));

  // An earlier care visit imported later takes number 1 and moves the others on.
  AddVisit(500, 9, "2012-02-25");
  F.Db.Source.Execute(
      "insert into visitancmothercare (pcucode, visitno, datecare) values ('07712', 500, '2012-02-25')");
  // A run without clearing writes the new row and renumbers the rows already held.
  Import();
  EXPECT_EQ(Count("person_anc_preg_care"), 3);
  EXPECT_EQ(care("2012-02-25", "preg_care_number").AsInteger(), 1);
  EXPECT_EQ(care("2012-03-01", "preg_care_number").AsInteger(), 2);
  EXPECT_EQ(care("2012-03-20", "preg_care_number").AsInteger(), 3);
}

// Care rows without a date are one row under no date, counted before no day; a second run
// without clearing finds the rows it wrote instead of adding them again.
TEST_F(AntenatalCareTest, UndatedCareIsOneRowAndARerunFindsTheHeldRows) {
  AddPregnancy(9, 1, TValue("2011-05-01"));
  AddAnc(401, 9, 1, 1, TValue(12), "2011-07-01");
  struct Care {
    int VisitNo;
    const char* VisitDate;
    TValue Date;
  } cares[] = {{601, "2012-03-01", TValue::Null()},
               {602, "2012-03-02", TValue::Null()},
               {603, "2012-03-05", TValue("2012-03-05")},
               {604, "2012-03-09", TValue("2012-03-09")}};
  for (const Care& c : cares) {
    AddVisit(c.VisitNo, 9, c.VisitDate);
    F.Db.Source.Execute(
        "insert into visitancmothercare (pcucode, visitno, datecare, locatecare, sugar, alb) "
        "values ('07712', ?, ?, '1', '0', '0')",
        {TValue(c.VisitNo), c.Date});
  }
  // The second run, without clearing, has to find all three rows again, including the one with a
  // null care date, so the count and the numbers stay the same.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    Import();
    // Visits 601 and 602 share the undated row, which holds 1, while the dated rows are numbered 1
    // and 2 by their dates.
    EXPECT_EQ(Count("person_anc_preg_care"), 3);
    EXPECT_EQ(Target("select preg_care_number from person_anc_preg_care where care_date is null").AsInteger(),
              1);
    EXPECT_EQ(Target("select preg_care_number from person_anc_preg_care where care_date = '2012-03-05'")
                  .AsInteger(),
              1);
    EXPECT_EQ(Target("select preg_care_number from person_anc_preg_care where care_date = '2012-03-09'")
                  .AsInteger(),
              2);
  }
}

TEST_F(AntenatalCareTest, AVisitWithoutItsPregnancyIsLoggedAndTheImportGoesOn) {
  AddPregnancy(4, 1, TValue("2011-05-01"));
  // This visit still gets its service row, with a null person_anc_id, and what is logged is the
  // error from turning that null into an integer.
  AddAnc(601, 4, 2, 1, TValue(12), "2011-07-01");  // pregnancy 2 has no register row
  AddAnc(602, 4, 1, 1, TValue(12), "2011-07-02");
  Import();
  EXPECT_EQ(Count("person_anc"), 1);
  EXPECT_EQ(Count("person_anc_service"), 2);
  EXPECT_TRUE(Service(601, "person_anc_id").IsNull());
  EXPECT_EQ(Service(602, "person_anc_id").AsInteger(),
            Target("select person_anc_id from person_anc").AsInteger());
  EXPECT_TRUE(F.View.Logged("Could not convert variant of type (Null) into type (Integer)"));
}

TEST_F(AntenatalCareTest, ClearingEmptiesTheTablesAndRestartsTheCounters) {
  // Rows and counters left from earlier: pregnancy 70 with a risk row, lab row 9, and an unrelated
  // counter, other_id, at 5.
  F.Db.Target.Execute("insert into person_anc (person_anc_id, person_id, preg_no) values (70, 100, 1)");
  F.Db.Target.Execute(
      "insert into person_anc_risk (person_anc_risk_id, person_anc_id, anc_risk_id) values (3, 70, 1)");
  F.Db.Target.Execute("insert into person_anc_lab (person_anc_lab_id, person_anc_service_id) values (9, 9)");
  F.Db.Target.Execute(
      "insert into serial (name, serial_no) values ('person_anc_id', 70), ('person_anc_lab_id', 9), "
      "('person_anc_risk_id', 3), ('other_id', 5)");
  AddPregnancy(3, 1, TValue("2011-05-01"));
  AddAnc(701, 3, 1, 1, TValue(12), "2011-07-01");
  F.Db.Source.Execute(
      "insert into visitlabblood (pcucode, visitno, datecheck, pcucodeperson, pid, vdrl) values "
      "('07712', 701, '2011-07-01', '07712', 3, 'neg')");

  Import(false);
  EXPECT_EQ(Count("person_anc"), 2);
  // Without clearing, the old row 70 stays and the new pregnancy continues the counter at 71.
  EXPECT_EQ(Target("select person_anc_id from person_anc where person_id = 3").AsInteger(), 71);

  Import(true);
  EXPECT_EQ(Count("person_anc"), 1);
  EXPECT_EQ(Count("person_anc_risk"), 0);
  // Clearing empties person_anc and person_anc_risk and starts the ids again at 1.
  EXPECT_EQ(Target("select person_anc_id from person_anc").AsInteger(), 1);
  // The single blood row gives three lab rows, numbered 1 to 3 after the clear.
  EXPECT_EQ(Target("select group_concat(person_anc_lab_id order by person_anc_lab_id) from person_anc_lab")
                .AsText(),
            "1,2,3");
  // The risk counter is reset to 0, while other_id, which the import does not touch, stays at 5.
  EXPECT_EQ(Target("select serial_no from serial where name = 'person_anc_risk_id'").AsInteger(), 0);
  EXPECT_EQ(Target("select serial_no from serial where name = 'other_id'").AsInteger(), 5);
}

// The visit and mother-care passes run on the shared row loop: a visit that fails is named in the
// run's error and in the list of failed rows, and the step's read figure holds each visit once.
TEST_F(AntenatalCareTest, AFailingVisitIsNamedByItsRowAndEachVisitIsReadOnce) {
  AddPregnancy(4, 1, TValue("2011-05-01"));
  AddAnc(901, 4, 1, 1, TValue(12), "2011-07-01");
  AddAnc(902, 4, 2, 2, TValue(14), "2011-07-15");  // pregnancy 2 has no register row
  AddVisit(903, 4, "2012-03-01");
  F.Db.Source.Execute(
      "insert into visitancmothercare (pcucode, visitno, datecare) values ('07712', 903, '2012-03-01')");
  // The run lists the unit from the source villages.
  F.Db.Source.Execute("insert into village (pcucode, villcode, villno) values ('07712', '77010401', 1)");
  // The unit comes from the source village added above, and only the antenatal step is chosen.
  F.View.Tick("ANCCheck");
  F.View.Tick("ClearOldDataCheck");
  // Exceptions are swallowed here so the outcome can be read through LastRun.
  auto run = [&] {
    try {
      Form().RunImport();
    } catch (const std::exception&) {
    }
  };
  // Finds this importer's figures among the run's steps, and returns null when the step did not
  // run.
  auto anc = [&]() -> const TImportStats* {
    for (const TImportStats& s : Form().RunStats())
      if (s.Importer == "ImportAntenatalCare") return &s;
    return nullptr;
  };

  run();
  EXPECT_EQ(Form().LastRun().Outcome, "done") << Form().LastRun().Error;
  ASSERT_NE(anc(), nullptr);
  EXPECT_EQ(anc()->Read, 3);  // two visits and one mother-care row
  EXPECT_EQ(anc()->Failed, 1);
  ASSERT_EQ(Form().RowFailures().size(), 1u);
  // Row "2" is visit 902, the second visit in the loop, whose pregnancy has no register row.
  EXPECT_EQ(Form().RowFailures()[0].Row, "2");
  EXPECT_EQ(Form().RowFailures()[0].Message, "Could not convert variant of type (Null) into type (Integer)");

  // A mother-care row the target refuses (cleared, then written again) ends the run, which names
  // the row.
  F.Db.Target.Execute(
      "create trigger refuse_care before insert on person_anc_preg_care for each row "
      "signal sqlstate '45000' set message_text = 'care refused'");
  run();
  EXPECT_EQ(Form().LastRun().Outcome, "failed");
  // The error names the step, the source table, the visitno, the pid, the unit and the trigger's
  // message.
  EXPECT_EQ(Form().LastRun().Error,
            "Antenatal care and births: visitancmothercare visitno=903 pid=4 of unit 07712: care refused");
}

// Rows the target refuses among the visits' rows: a refused visit row is logged and its findings
// follow; a refused blood test is counted and leaves out its visit's later tests; the other
// visits are written whole.
TEST_F(AntenatalCareTest, RefusedVisitRowsAndBloodTestsAreCountedAndTheOthersWritten) {
  AddPregnancy(6, 1, TValue("2011-05-01"));
  // Visits 41 to 44 have ancno 1 to 4, weeks 11 to 14 and dates 2011-07-01 to 2011-07-04.
  for (int v = 41; v <= 44; ++v) AddAnc(v, 6, 1, v - 40, TValue(10 + v - 40), "2011-07-0" + std::to_string(v - 40));
  for (int v : {42, 43})
    F.Db.Source.Execute(
        "insert into visitlabblood (pcucode, visitno, datecheck, pcucodeperson, pid, vdrl, hiv, hct) values "
        "('07712', ?, '2011-07-01', '07712', 6, 'neg', 'neg', '36')",
        {TValue(v)});
  F.Db.Target.Execute(
      "create trigger refuse_visit before insert on person_anc_service for each row "
      "begin if new.old_visitno = 41 then signal sqlstate '45000' set message_text = 'visit refused'; end if; end");
  // Only vdrl (lab 1) with 'neg' on visit 42 is refused, so visit 43's identical tests have to
  // pass.
  F.Db.Target.Execute(
      "create trigger refuse_lab before insert on person_anc_lab for each row "
      "begin if new.anc_lab_id = 1 and new.anc_lab_result = 'neg' and "
      "(select old_visitno from person_anc_service where person_anc_service_id = new.person_anc_service_id) = 42 "
      "then signal sqlstate '45000' set message_text = 'test refused'; end if; end");
  F.View.Tick("ClearOldDataCheck", false);
  // Running through RunStep is what collects the row failures read below.
  Form().RunStep("ImportAntenatalCare", [&] { Form().ImportAntenatalCare(); });
  // Visits 42, 43 and 44 are written, and visit 41 is refused.
  EXPECT_EQ(Count("person_anc_service"), 3);
  EXPECT_TRUE(F.View.Logged("visit refused"));
  EXPECT_EQ(Count("person_anc_screen"), 4);  // the refused visit's findings too
  // Visit 42 has no lab rows at all, because its later tests 3 and 6 were skipped after lab 1 was
  // refused.
  EXPECT_EQ(Target("select group_concat(s.old_visitno, ':', l.anc_lab_id order by s.old_visitno, l.anc_lab_id) "
                   "from person_anc_lab l join person_anc_service s using (person_anc_service_id)")
                .AsText(),
            "43:1,43:3,43:6");
  // Each failure is its own visit's row of the loop.
  ASSERT_EQ(Form().RowFailures().size(), 2u);
  // Rows 1 and 2 are the positions of visits 41 and 42 in the loop.
  EXPECT_EQ(Form().RowFailures()[0].Row + ":" + Form().RowFailures()[0].Message, "1:visit refused");
  EXPECT_EQ(Form().RowFailures()[1].Row + ":" + Form().RowFailures()[1].Message, "2:test refused");
}

TEST_F(AntenatalCareTest, ARejectedPregnancyRowEndsTheImportKeepingWhatWasWritten) {
  AddPregnancy(1, 1, TValue("2011-05-01"));
  AddPregnancy(2, 1, TValue("2011-05-01"));
  AddAnc(801, 1, 1, 1, TValue(12), "2011-07-01");
  AddAnc(802, 2, 1, 1, TValue(12), "2011-07-01");
  // Woman 2's delivery names its operator with a letter, which the target's id column cannot take.
  F.Db.Source.Execute(
      "insert into visitancdeliver (pcucodeperson, pid, pregno, datedeliver, operater) values "
      "('07712', 2, 1, '2012-01-01', 'x')");
  EXPECT_ANY_THROW(Import());
  // Woman 1's pregnancy, written before the refused row, stays. Woman 2's pregnancy is not
  // written, and the import stops before any visit row is written.
  EXPECT_EQ(Count("person_anc"), 1);
  EXPECT_EQ(Target("select person_id from person_anc").AsInteger(), 1);
  EXPECT_EQ(Count("person_anc_service"), 0);
}

}  // namespace
}  // namespace jz
