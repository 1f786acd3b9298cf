// The immunisation appointment import against the private MariaDB: appointments of every unit
// become oapp rows of the target visit found by its source visit number; clearing and reruns.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/TestDatabase.h"

namespace jz {
namespace {

// Each test starts with two target visits whose o_refer_number holds source visit numbers 100 and
// 200, so appointments of those visits find a visit and any other visit number finds none.
class EpiAppointmentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    F.Prepare();
    AddTargetVisit("550503080001", "0000001", "2012-05-03", 100);
    AddTargetVisit("550504080002", "0000002", "2012-05-04", 200);
  }

  void AddTargetVisit(const std::string& vn, const std::string& hn, const std::string& date, int visitNo) {
    F.Db.Target.Execute("insert into ovst (vn, hn, vstdate, o_refer_number) values (?, ?, ?, ?)",
                        {TValue(vn), TValue(hn), TValue(date), TValue(visitNo)});
  }
  // The unit fills both pcucode and pcucodeperson, and pid is always 1, so two appointment rows
  // differ only by unit, visit number and vaccine code.
  void AddAppointment(int visitNo, const std::string& code, const TValue& date,
                      const std::string& unit = "07712") {
    F.Db.Source.Execute(
        "insert into visitepiappoint (pcucode, visitno, vaccinecode, dateappoint, pcucodeperson, pid) "
        "values (?, ?, ?, ?, ?, 1)",
        {TValue(unit), TValue(visitNo), TValue(code), date, TValue(unit)});
  }
  TValue Target(const std::string& sql, const std::vector<TValue>& params = {}) {
    return F.Db.TargetValue(sql, params);
  }
  TValue Appointment(const std::string& column, const std::string& vn) {
    return Target("select " + column + " from oapp where vn = ?", {TValue(vn)});
  }
  // The flag is ticked on the view before the import runs; false leaves existing oapp rows in
  // place.
  void Import(bool clear = false) {
    F.View.Tick("ClearOldDataCheck", clear);
    F.Form->ImportEpiAppointments();
  }
  TJHCISConvertForm& Form() { return *F.Form; }

  test::TMigrationFixture F;
};

TEST_F(EpiAppointmentsTest, AppointmentsOfTheUnitBelongToTheVisitOfTheirSourceVisitNumber) {
  // Read in key order: the OPV4 appointment of visit 100 comes after its DTP4 one and wins.
  AddAppointment(100, "DTP4", TValue("2012-07-03"));
  AddAppointment(100, "OPV4", TValue("2012-07-10"));
  AddAppointment(200, "JE1", TValue::Null());
  AddAppointment(300, "JE1", TValue("2012-09-01"));  // no target visit: left out
  // Another unit's visit 100 is another visit: left out and counted, though it would come last.
  AddAppointment(100, "DTP4", TValue("2013-01-01"), "07799");
  AddAppointment(100, "OPV4", TValue("2013-01-02"), "07799");
  // Counting events first isolates those this run adds; exactly one is expected, so both rows of
  // unit 07799 share a single skipped event whose Key joins their keys with "; ".
  const size_t before = Form().RowEvents().size();
  Import();

  // Two rows from four rows of this unit: visit 100's DTP4 and OPV4 appointments collapse into one
  // oapp row, and visit 300 has no target visit.
  EXPECT_EQ(Target("select count(*) from oapp").AsInteger(), 2);
  struct Expected {
    const char* Vn;
    int Id;
    const char* Hn;
    const char* VisitDate;
    TValue Next;
  } cases[] = {{"550503080001", 1, "0000001", "2012-05-03", TValue("2012-07-10")},
               {"550504080002", 2, "0000002", "2012-05-04", TValue::Null()}};  // no date: none written
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Vn);
    EXPECT_EQ(Appointment("oapp_id", c.Vn).AsInteger(), c.Id);
    EXPECT_EQ(Appointment("hn", c.Vn).AsText(), c.Hn);
    EXPECT_EQ(Appointment("clinic", c.Vn).AsText(), "000");
    EXPECT_EQ(Appointment("cast(vstdate as char)", c.Vn).AsText(), c.VisitDate);
    EXPECT_EQ(Appointment("cast(nextdate as char)", c.Vn), c.Next);
  }

  ASSERT_EQ(Form().RowEvents().size(), before + 1);
  const TRowEvent& skipped = Form().RowEvents().back();
  EXPECT_EQ(skipped.Outcome, TRowOutcome::Skipped);
  EXPECT_EQ(skipped.SourceTable, "visitepiappoint");
  EXPECT_EQ(skipped.What, "another unit");
  EXPECT_EQ(skipped.Key,
            "pcucode=07799 visitno=100 vaccinecode=DTP4 pcucodeperson=07799 pid=1; "
            "pcucode=07799 visitno=100 vaccinecode=OPV4 pcucodeperson=07799 pid=1");

  const auto& v = F.View;
  EXPECT_EQ(v.LogLines, std::vector<std::string>{"Importing... EPI Appoint data"});
  // The maximum is 4, not 6: only the four rows of unit 07712 are counted, and each gets its own
  // "Processing ... n/4" status text.
  EXPECT_EQ(v.Max, 4);
  for (int n = 1; n <= 4; ++n)
    EXPECT_NE(
        std::find(v.StatusTexts.begin(), v.StatusTexts.end(), "Processing ... " + std::to_string(n) + "/4"),
        v.StatusTexts.end())
        << n;
}

TEST_F(EpiAppointmentsTest, ARerunEditsTheVisitsAppointmentAndClearingStartsAfresh) {
  // Row 7 already belongs to the first target visit; row 8 belongs to a visit the source does not
  // have. The serial is set to 8.
  F.Db.Target.Execute(
      "insert into oapp (oapp_id, vn, clinic, note) values (7, '550503080001', '010', 'kept'), "
      "(8, '999999999999', '010', 'other')");
  F.Db.Target.Execute("insert into serial (name, serial_no) values ('oapp_id', 8)");
  AddAppointment(100, "DTP4", TValue("2012-07-03"));
  AddAppointment(200, "JE1", TValue("2012-08-03"));

  // Row 7 is updated in place: clinic becomes 000, the note stays, nextdate is set. The second
  // visit gets id 9, the serial value 8 plus one.
  Import();
  EXPECT_EQ(Target("select group_concat(oapp_id order by oapp_id) from oapp").AsText(), "7,8,9");
  EXPECT_EQ(Appointment("clinic", "550503080001").AsText(), "000");
  EXPECT_EQ(Appointment("note", "550503080001").AsText(), "kept");
  EXPECT_EQ(Appointment("cast(nextdate as char)", "550503080001").AsText(), "2012-07-03");

  // A second run adds no ids, since each visit already has its appointment row.
  Import();
  EXPECT_EQ(Target("select group_concat(oapp_id order by oapp_id) from oapp").AsText(), "7,8,9");

  // Clearing removes every oapp row, including the unrelated row 8, and ids restart at 1 in visit
  // order.
  Import(true);
  EXPECT_EQ(Target("select group_concat(concat(oapp_id, ':', vn) order by oapp_id) from oapp").AsText(),
            "1:550503080001,2:550504080002");
}

}  // namespace
}  // namespace jz
