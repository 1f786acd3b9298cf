// The well-baby import against the private MariaDB: children with a delivery record (register row,
// birth record, baby-care visits, immunisation services), infants of the last 356 days, the
// immunisation visits left over (target visits and vaccine lines), clearing, reruns, the source
// indexes, the closing counts and an error that ends the import.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/TestDatabase.h"

namespace jz {
namespace {

using test::Tis;

// A date the given number of days before today, "yyyy-mm-dd".
std::string DaysAgo(int days) {
  return TDateTime::FromMilliseconds(TDateTime::Now().DateOnly().Milliseconds() - int64_t{days} * 86400000)
      .SqlDate();
}

class WellBabyCareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    F.Prepare();
    F.Db.Target.Execute(
        "insert into wbc_vaccine (wbc_vaccine_id, wbc_vaccine_code) values (11, 'BCG'), (12, 'HBV1'), (21, "
        "'DTP1'), "
        "(31, 'OPV1'), (41, 'MEAS')");
    F.Db.Target.Execute(
        "insert into person_vaccine (person_vaccine_id, vaccine_code) values (1, 'BCG'), (2, 'HBV1'), (3, "
        "'DTP1'), "
        "(4, 'OPV1'), (5, 'MEAS')");
  }
  TJHCISConvertForm& Form() { return *F.Form; }

  void AddPerson(int pid, const std::string& birth) {
    F.Db.Source.Execute("insert into person (pcucodeperson, pid, birth) values ('07712', ?, ?)",
                        {TValue(pid), TValue(birth)});
  }
  void AddVisit(int visitNo, int pid, const std::string& date, const TValue& timeStart = TValue("10:00:00"),
                const std::string& user = "nurse") {
    F.Db.Source.Execute(
        "insert into visit (pcucode, visitno, pcucodeperson, pid, visitdate, timestart, rightcode, rightno, "
        "hosmain, "
        "hossub, username) values ('07712', ?, '07712', ?, ?, ?, 'UC', ?, '07712', '10999', ?)",
        {TValue(visitNo), TValue(pid), TValue(date), timeStart, TValue("R-" + std::to_string(visitNo)),
         TValue(user)});
  }
  void AddVaccine(int visitNo, int pid, const std::string& code, const TValue& dateEpi,
                  const std::string& lot = "L1", const TValue& expire = TValue("2011-12-31")) {
    F.Db.Source.Execute(
        "insert into visitepi (pcucode, visitno, vaccinecode, pcucodeperson, pid, dateepi, lotno, "
        "datevacineexpire) "
        "values ('07712', ?, ?, '07712', ?, ?, ?, ?)",
        {TValue(visitNo), TValue(code), TValue(pid), dateEpi, TValue(lot), expire});
  }
  // A delivery record of a mother (pid) whose child is pidchild; the values in the column order
  // weight, vitamink, tall, headcycle, a1, a5.
  void AddDelivery(int mother, const TValue& pidChild, const std::vector<TValue>& values) {
    std::vector<TValue> params = {TValue(mother), pidChild};
    params.insert(params.end(), values.begin(), values.end());
    F.Db.Source.Execute(
        "insert into visitancdeliverchild (pcucodeperson, pid, pregno, childno, pidchild, weight, vitamink, "
        "tall, "
        "headcycle, a1, a5) values ('07712', ?, 2, 1, ?, ?, ?, ?, ?, ?, ?)",
        params);
  }
  void AddBabyCare(int visitNo, const TValue& locate) {
    F.Db.Source.Execute("insert into visitbabycare (pcucode, visitno, locatecare) values ('07712', ?, ?)",
                        {TValue(visitNo), locate});
  }
  void AddTargetVisit(const std::string& vn, const std::string& hn, const std::string& date,
                      const std::string& time, int referNumber) {
    F.Db.Target.Execute(
        "insert into ovst (vn, hos_guid, hn, vstdate, vsttime, pttype, o_refer_number) values (?, '{OLD}', "
        "?, ?, ?, "
        "'XX', ?)",
        {TValue(vn), TValue(hn), TValue(date), TValue(time), TValue(referNumber)});
  }

  TValue Target(const std::string& sql, const std::vector<TValue>& params = {}) {
    return F.Db.TargetValue(sql, params);
  }
  int64_t Count(const std::string& tableAndCondition, const std::vector<TValue>& params = {}) {
    return Target("select count(*) from " + tableAndCondition, params).AsInteger();
  }
  int64_t WbcIdOf(int pid) {
    return Target("select person_wbc_id from person_wbc where person_id = ?", {TValue(pid)}).AsInteger();
  }
  void Import(bool clear = false) {
    F.View.Tick("ClearOldDataCheck", clear);
    F.View.LogLines.clear();
    Form().ImportWellBabyCare();
  }
  bool Logged(const std::string& prefix) const {
    const auto& l = F.View.LogLines;
    return std::any_of(l.begin(), l.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
  }

  test::TMigrationFixture F;
};

TEST_F(WellBabyCareTest, DeliveredChildGetsRegisterBirthRecordCareVisitsAndServices) {
  AddDelivery(1, TValue(101), {TValue(3100), TValue("1"), TValue(50), TValue(33), TValue(8), TValue(9)});
  // Three baby-care visits, two of them on the same day: two care rows, the second day's edited.
  AddVisit(11, 101, "2010-01-05");
  AddVisit(12, 101, "2010-01-12");
  AddVisit(13, 101, "2010-01-12");
  AddBabyCare(11, TValue("1"));
  AddBabyCare(12, TValue("2"));
  AddBabyCare(13, TValue(""));
  // DTP1 and OPV1 on one day share a service row; MMR is not in wbc_vaccine.
  AddVisit(21, 101, "2010-03-01");
  AddVaccine(21, 101, "DTP1", TValue("2010-03-01"));
  AddVaccine(21, 101, "OPV1", TValue("2010-03-01"));
  AddVisit(22, 101, "2010-06-01");
  AddVaccine(22, 101, "MMR", TValue("2010-06-01"));
  AddVaccine(22, 101, "XYZ", TValue("2010-06-01"));  // not a well-baby code: never read
  AddTargetVisit("530301100000", "0000101", "2010-03-01", "10:00:00", 21);  // visit 21 imported before
  F.Db.Target.Execute(
      "insert into serial (name, serial_no) values ('person_wbc_id', 40) "
      "on duplicate key update serial_no = 40");
  Import();

  const int64_t wbc = WbcIdOf(101);
  EXPECT_EQ(wbc, 41);
  EXPECT_EQ(Target("select discharge from person_wbc where person_id = 101").AsText(), "N");
  EXPECT_EQ(Target("select birth_weight from person_wbc where person_id = 101").AsInteger(), 3100);

  EXPECT_EQ(Count("person_labour"), 1);
  struct {
    const char* Column;
    std::string Value;
  } labour[] = {{"gravida", "2"},         {"has_vitk", "Y"},     {"body_length", "50"},
                {"birth_weight", "3100"}, {"head_length", "33"}, {"apgar_score_1", "8"},
                {"apgar_score_5", "9"}};
  for (const auto& c : labour)
    EXPECT_EQ(
        Target(std::string("select ") + c.Column + " from person_labour where person_id = 101").AsText(),
        c.Value)
        << c.Column;

  struct {
    const char* Date;
    int Number;
    int Location;
  } care[] = {{"2010-01-05", 1, 1}, {"2010-01-12", 2, 2}};
  EXPECT_EQ(Count("person_wbc_post_care"), 2);
  for (const auto& c : care) {
    SCOPED_TRACE(c.Date);
    const std::vector<TValue> key = {TValue(wbc), TValue(c.Date)};
    EXPECT_EQ(
        Target("select care_number from person_wbc_post_care where person_wbc_id = ? and care_date = ?", key)
            .AsInteger(),
        c.Number);
    EXPECT_EQ(Target("select anc_preg_care_location_id from person_wbc_post_care where person_wbc_id = ? and "
                     "care_date = ?",
                     key)
                  .AsInteger(),
              c.Location);
  }

  EXPECT_EQ(Count("person_wbc_service"), 2);
  const TValue march =
      Target("select person_wbc_service_id from person_wbc_service where service_date = '2010-03-01'");
  const TValue june =
      Target("select person_wbc_service_id from person_wbc_service where service_date = '2010-06-01'");
  EXPECT_EQ(Target("select person_wbc_id from person_wbc_service where person_wbc_service_id = ?", {march})
                .AsInteger(),
            wbc);
  EXPECT_EQ(Target("select vn from person_wbc_service where person_wbc_service_id = ?", {march}).AsText(),
            "530301100000");
  EXPECT_EQ(Target("select vn from person_wbc_service where person_wbc_service_id = ?", {june}).AsText(), "");
  EXPECT_EQ(Count("person_wbc_vaccine_detail"), 3);
  EXPECT_EQ(
      Target("select group_concat(wbc_vaccine_id order by wbc_vaccine_id) from person_wbc_vaccine_detail "
             "where person_wbc_service_id = ?",
             {march})
          .AsText(),
      "21,31");
  // The unknown vaccine is stored all the same, without a vaccine id, and logged.
  EXPECT_EQ(
      Count("person_wbc_vaccine_detail where person_wbc_service_id = ? and wbc_vaccine_id is null", {june}),
      1);
  EXPECT_TRUE(F.View.Logged(
      "JHCIS Vaccine not found : MMR Could not convert variant of type (Null) into type (Integer)"))
      << testing::PrintToString(F.View.LogLines);

  // The child's immunisation visits were handled here: no vaccine visit and no vaccine line for them.
  EXPECT_EQ(Count("ovst"), 1);
  EXPECT_EQ(Count("ovst_vaccine"), 0);

  const std::vector<std::string> expected = {"Importing... person_wbc data",
                                             "wbc vaccine list <=1 year = 0 Records",
                                             "Importing... person_wbc data",
                                             "Importing vaccine visit",
                                             "Migrate person_wbc : 1",
                                             "Migrate person_labour : 1",
                                             "Migrate person_wbc_post_care : 2",
                                             "Migrate person_wbc_service : 2",
                                             "Migrate person_wbc_vaccine_detail : 3",
                                             "Migrate ovst_vaccine : 0"};
  std::vector<std::string> lines;
  for (const auto& l : F.View.LogLines)
    if (l.rfind("JHCIS Vaccine not found", 0) != 0) lines.push_back(l);
  EXPECT_EQ(lines, expected);
  EXPECT_TRUE(F.View.StatusTexts.empty());
}

TEST_F(WellBabyCareTest, BirthRecordValuesThatCannotBeReadStayEmpty) {
  struct {
    int Child;
    std::vector<TValue> Values;  // weight, vitamink, tall, headcycle, a1, a5
    const char* Expected;        // has_vitk|body_length|birth_weight|head_length|apgar_score_1|apgar_score_5
    const char* RegisterWeight;
  } cases[] = {
      {201,
       {TValue(2900), TValue("0"), TValue(48), TValue(32), TValue(0), TValue(7)},
       "N|48|2900|32|0|7",
       "2900"},
      {202,
       {TValue::Null(), TValue("x"), TValue::Null(), TValue(30), TValue::Null(), TValue(10)},
       "-|-|-|30|-|10",
       "-"},
      {203,
       {TValue(3000), TValue::Null(), TValue(51), TValue::Null(), TValue(9), TValue::Null()},
       "-|51|3000|-|9|-",
       "3000"},
  };
  int mother = 1;
  for (const auto& c : cases) AddDelivery(mother++, TValue(c.Child), c.Values);
  AddDelivery(mother++, TValue::Null(),
              {TValue(3300), TValue("1"), TValue(50), TValue(33), TValue(8), TValue(9)});
  Import();

  EXPECT_EQ(Count("person_wbc"), 3);  // the record without a child registers nobody
  EXPECT_EQ(Count("person_labour"), 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Child);
    EXPECT_EQ(
        Target(
            "select concat_ws('|', ifnull(has_vitk,'-'), ifnull(body_length,'-'), ifnull(birth_weight,'-'), "
            "ifnull(head_length,'-'), ifnull(apgar_score_1,'-'), ifnull(apgar_score_5,'-')) from "
            "person_labour where person_id = ?",
            {TValue(c.Child)})
            .AsText(),
        c.Expected);
    EXPECT_EQ(Target("select ifnull(birth_weight,'-') from person_wbc where person_id = ?", {TValue(c.Child)})
                  .AsText(),
              c.RegisterWeight);
  }
}

TEST_F(WellBabyCareTest, InfantsOfTheLast356DaysAndTheVisitsLeftToThePassOfVaccineVisits) {
  // Infant 301, born 300 days ago: DTP1 and OPV1 through the infant pass; BCG and HBV1 are not its
  // codes and go to the vaccine visits.
  AddPerson(301, DaysAgo(300));
  AddVisit(31, 301, DaysAgo(250));
  AddVaccine(31, 301, "DTP1", TValue(DaysAgo(250)));
  AddVaccine(31, 301, "OPV1", TValue(DaysAgo(250)));
  AddVisit(32, 301, DaysAgo(299), TValue("09:00:00"));
  AddVaccine(32, 301, "BCG", TValue(DaysAgo(299)));
  AddVaccine(32, 301, "HBV1", TValue(DaysAgo(299)));
  // Infant 302 has only BCG: registered, no service row.
  AddPerson(302, DaysAgo(100));
  AddVisit(33, 302, DaysAgo(90));
  AddVaccine(33, 302, "BCG", TValue(DaysAgo(90)));
  // Child 303, born 360 days ago: too old for the infant pass.
  AddPerson(303, DaysAgo(360));
  AddVisit(34, 303, DaysAgo(200));
  AddVaccine(34, 303, "DTP1", TValue(DaysAgo(200)));
  // Child 304 has a delivery record and a recent birth: handled by the first pass only.
  AddPerson(304, DaysAgo(30));
  AddDelivery(1, TValue(304), {TValue(3000), TValue("1"), TValue(50), TValue(33), TValue(8), TValue(9)});
  AddVisit(35, 304, DaysAgo(20));
  AddVaccine(35, 304, "BCG", TValue(DaysAgo(20)));
  Import();

  EXPECT_TRUE(F.View.Logged("wbc vaccine list <=1 year = 5 Records"))
      << testing::PrintToString(F.View.LogLines);
  EXPECT_EQ(Count("person_wbc"), 3);
  EXPECT_EQ(Count("person_wbc where person_id = 303"), 0);
  EXPECT_EQ(Target("select ifnull(birth_weight, '-') from person_wbc where person_id = 301").AsText(), "-");
  EXPECT_EQ(Count("person_labour"), 1);  // only the delivered child
  EXPECT_EQ(Count("person_wbc_service where person_wbc_id = ?", {TValue(WbcIdOf(301))}), 1);
  EXPECT_EQ(Count("person_wbc_service where person_wbc_id = ?", {TValue(WbcIdOf(302))}), 0);
  EXPECT_EQ(Count("person_wbc_service where person_wbc_id = ?", {TValue(WbcIdOf(304))}), 1);
  EXPECT_EQ(Count("person_wbc_vaccine_detail"), 3);

  // Vaccine visits: 32 (BCG, HBV1), 33 and 34; not 31 (infant pass) nor 35 (first pass).
  for (int visitNo : {32, 33, 34})
    EXPECT_EQ(Count("ovst where o_refer_number = ?", {TValue(visitNo)}), 1) << visitNo;
  EXPECT_EQ(Count("ovst"), 3);
  const std::string vn32 = Target("select vn from ovst where o_refer_number = 32").AsText();
  EXPECT_EQ(
      Target(
          "select group_concat(person_vaccine_id order by person_vaccine_id) from ovst_vaccine where vn = ?",
          {TValue(vn32)})
          .AsText(),
      "1,2");
  EXPECT_EQ(Count("ovst_vaccine"), 4);
  EXPECT_EQ(F.View.Max, 4);  // rows of the vaccine visits pass
  EXPECT_EQ(F.View.Position, 4);
}

TEST_F(WellBabyCareTest, VaccineVisitsFindReuseOrCreateTheTargetVisit) {
  const std::string lot = Tis("ล็อต") + "O'B\"^^";
  // 41: a new visit; another patient already has 2010-03-05 09:30:00, so it gets 09:30:01.
  AddVisit(41, 401, "2010-03-05", TValue("09:30:00"), Tis("สมหญิง"));
  AddVaccine(41, 401, "BCG", TValue("2010-03-05"), lot, TValue("2011-01-31"));
  AddTargetVisit("530305093000", "0000999", "2010-03-05", "09:30:00", 900);
  // 42: the child has a visit that day from another source visit: it is reused.
  AddVisit(42, 402, "2010-04-01");
  AddVaccine(42, 402, "DTP1", TValue("2010-04-01"));
  AddTargetVisit("530401080001", "0000402", "2010-04-01", "08:00:01", 77);
  // 43: imported before (found by its number); MEAS and a code person_vaccine does not know.
  AddVisit(43, 403, "2010-05-01");
  AddVaccine(43, 403, "MEAS", TValue("2010-05-01"));
  AddVaccine(43, 403, "MMR", TValue("2010-05-01"));
  AddTargetVisit("530501110000", "0000403", "2010-05-01", "11:00:00", 43);
  // 44: no start time, the visit begins the working day; its vaccine is unknown: a visit, no line.
  AddVisit(44, 404, "2010-06-01", TValue::Null());
  AddVaccine(44, 404, "MMR", TValue("2010-06-01"));
  Import();

  EXPECT_EQ(Count("ovst"), 5);
  struct {
    int VisitNo;
    const char* Vn;
    const char* Hn;
    const char* Time;
    std::string Staff;
  } visits[] = {{41, "530305093001", "0000401", "09:30:01", Tis("สมหญิง")},
                {42, "530401080001", "0000402", "08:00:01", "nurse"},
                {43, "530501110000", "0000403", "11:00:00", ""},
                {44, "530601080000", "0000404", "08:00:00", "nurse"}};
  for (const auto& v : visits) {
    SCOPED_TRACE(v.VisitNo);
    const TValue no(v.VisitNo);
    auto column = [&](const std::string& name) {
      return Target("select " + name + " from ovst where o_refer_number = ?", {no}).AsText();
    };
    EXPECT_EQ(column("vn"), v.Vn);
    EXPECT_EQ(column("hn"), v.Hn);
    EXPECT_EQ(column("cast(vsttime as char)"), v.Time);
    if (v.VisitNo == 43) continue;  // found by its number: left as it was
    EXPECT_EQ(column("spclty"), "01");
    EXPECT_EQ(column("cur_dep"), "999");
    EXPECT_EQ(column("pt_subtype"), "1");
    EXPECT_EQ(column("pttype"), "UC");
    EXPECT_EQ(column("pttypeno"), "R-" + std::to_string(v.VisitNo));
    EXPECT_EQ(column("hospmain"), "07712");
    EXPECT_EQ(column("hospsub"), "10999");
    EXPECT_EQ(column("staff"), v.Staff);
    EXPECT_EQ(column("doctor"), v.Staff);
  }
  EXPECT_EQ(Target("select hos_guid from ovst where vn = '530401080001'").AsText(), "{OLD}");  // reused
  EXPECT_EQ(Target("select length(hos_guid) from ovst where vn = '530305093001'").AsInteger(), 38);
  EXPECT_EQ(Count("ovst where o_refer_number = 77"), 0);  // its number was replaced

  struct {
    const char* Vn;
    int VaccineId;
  } lines[] = {{"530305093001", 1}, {"530401080001", 3}, {"530501110000", 5}};
  EXPECT_EQ(Count("ovst_vaccine"), 3);
  for (const auto& l : lines)
    EXPECT_EQ(
        Count("ovst_vaccine where vn = ? and person_vaccine_id = ?", {TValue(l.Vn), TValue(l.VaccineId)}), 1)
        << l.Vn;
  EXPECT_EQ(Target("select vaccine_lot_no from ovst_vaccine where vn = '530305093001'").AsText(), lot);
  EXPECT_EQ(Target("select cast(expire_date as char) from ovst_vaccine where vn = '530305093001'").AsText(),
            "2011-01-31");
  EXPECT_EQ(
      Target("select group_concat(ovst_vaccine_id order by ovst_vaccine_id) from ovst_vaccine").AsText(),
      "1,2,3");

  // A second run adds no visit and no second vaccine line.
  Import();
  EXPECT_EQ(Count("ovst"), 5);
  EXPECT_EQ(Count("ovst_vaccine"), 3);
}

// Without clearing, rows the target held before under the new child's register id are found: the
// service day is shared and the earlier care day counts in the care number.
TEST_F(WellBabyCareTest, RowsHeldUnderANewRegisterIdAreFoundAndCounted) {
  AddDelivery(1, TValue(101), {TValue(3100), TValue("1"), TValue(50), TValue(33), TValue(8), TValue(9)});
  AddVisit(11, 101, "2010-01-05");
  AddBabyCare(11, TValue("1"));
  AddVisit(21, 101, "2010-03-01");
  AddVaccine(21, 101, "DTP1", TValue("2010-03-01"));
  F.Db.Target.Execute(
      "insert into serial (name, serial_no) values ('person_wbc_id', 40) "
      "on duplicate key update serial_no = 40");
  F.Db.Target.Execute(
      "insert into person_wbc_service (person_wbc_service_id, person_wbc_id, service_date) "
      "values (700, 41, '2010-03-01')");
  F.Db.Target.Execute(
      "insert into person_wbc_post_care (person_wbc_post_care_id, person_wbc_id, care_date, care_number) "
      "values (800, 41, '2010-01-01', 1)");
  Import();

  ASSERT_EQ(WbcIdOf(101), 41);
  EXPECT_EQ(Count("person_wbc_service"), 1);
  EXPECT_EQ(Count("person_wbc_vaccine_detail where person_wbc_service_id = 700"), 1);
  EXPECT_EQ(Target("select care_number from person_wbc_post_care where care_date = '2010-01-05'").AsInteger(),
            2);
}

TEST_F(WellBabyCareTest, RerunsClearingAndTheSourceIndexes) {
  AddDelivery(1, TValue(501), {TValue(3000), TValue("1"), TValue(50), TValue(33), TValue(8), TValue(9)});
  AddVisit(51, 501, "2010-01-05");
  AddBabyCare(51, TValue("1"));
  AddVisit(52, 501, "2010-02-05");
  AddVaccine(52, 501, "BCG", TValue("2010-02-05"));
  // Rows of another child, from before: kept without clearing, gone with it.
  F.Db.Target.Execute("insert into person_wbc (person_wbc_id, person_id) values (900, 999)");
  F.Db.Target.Execute("insert into person_labour (person_id) values (999)");
  Import();
  EXPECT_EQ(Count("person_wbc"), 2);
  EXPECT_EQ(Count("ovst"), 0);

  // Without clearing, the registered child is left alone, and its immunisation visit stays handled
  // by the pass that registered it: no target visit, no vaccine line, nothing doubled.
  Import();
  EXPECT_EQ(Count("person_wbc"), 2);
  EXPECT_EQ(Count("person_labour"), 2);
  EXPECT_EQ(Count("person_wbc_post_care"), 1);
  EXPECT_EQ(Count("person_wbc_service"), 1);
  EXPECT_EQ(Count("person_wbc_vaccine_detail"), 1);
  EXPECT_EQ(Count("ovst where o_refer_number = 52"), 0);
  EXPECT_EQ(Count("ovst_vaccine"), 0);
  EXPECT_TRUE(F.View.Logged("Migrate ovst_vaccine : 0"));

  // Clearing removes the register, services, birth records and care rows, and with them the rows
  // that only point into them (vaccine details, care screen values); the counters go on.
  const int64_t careId = Target("select person_wbc_post_care_id from person_wbc_post_care").AsInteger();
  F.Db.Target.Execute(
      "insert into person_wbc_post_care_screen (person_wbc_post_care_screen_id, "
      "person_wbc_post_care_id, post_care_screen_id) values (1, ?, 1), (2, 777777, 2)",
      {TValue(careId)});
  Import(true);
  EXPECT_EQ(Count("person_wbc"), 1);
  EXPECT_EQ(Count("person_wbc where person_id = 999"), 0);
  EXPECT_EQ(Count("person_labour"), 1);
  EXPECT_EQ(Count("person_wbc_post_care"), 1);
  EXPECT_EQ(Count("person_wbc_service"), 1);
  EXPECT_EQ(Count("person_wbc_vaccine_detail"), 1);
  EXPECT_EQ(
      Count("person_wbc_vaccine_detail where person_wbc_service_id = (select person_wbc_service_id from "
            "person_wbc_service)"),
      1);
  EXPECT_EQ(Count("person_wbc_post_care_screen"), 0);
  EXPECT_EQ(Count("ovst_vaccine"), 0);
  EXPECT_EQ(WbcIdOf(501), 2);

  // The four source indexes exist (the later runs found them there and went on).
  for (const auto& [table, index] : {std::pair{"visitepi", "ix_visitno"}, std::pair{"visit", "ix_visitno"},
                                     std::pair{"visit", "ix_pid"}, std::pair{"person", "ix_pid"}})
    EXPECT_EQ(
        F.Db.SourceValue("select count(*) from information_schema.statistics where table_schema = database() "
                         "and table_name = ? and index_name = ?",
                         {TValue(table), TValue(index)})
            .AsInteger(),
        1)
        << table << "." << index;
}

TEST_F(WellBabyCareTest, AFailingWriteEndsTheImportAndKeepsWhatWasWritten) {
  AddDelivery(1, TValue(601), {TValue(3000), TValue("1"), TValue(50), TValue(33), TValue(8), TValue(9)});
  AddVisit(61, 601, "2010-01-05");
  AddBabyCare(61, TValue("1"));
  F.Db.Target.Execute("drop table person_wbc_post_care");
  EXPECT_ANY_THROW(Import());
  EXPECT_EQ(Count("person_wbc where person_id = 601"), 1);
  EXPECT_EQ(Count("person_labour where person_id = 601"), 1);
  EXPECT_FALSE(Logged("Importing vaccine visit"));
}

}  // namespace
}  // namespace jz
