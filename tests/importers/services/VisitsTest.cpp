// The visit import against the private MariaDB: visit rows (one per patient and day, clock
// times and visit numbers, existing rows kept), diagnoses, dispensed items, screening values,
// clearing, and the vn_stat resync on a hand-made target.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "support/TestDatabase.h"

namespace jz {
namespace {

using test::Tis;

// Each test gets a fresh prepared fixture. The helpers write source visits, diagnoses and items,
// and held target visits, then read target columns back by the source visit number stored in
// o_refer_number.
class VisitsTest : public ::testing::Test {
 protected:
  void SetUp() override { F.Prepare(); }
  TJHCISConvertForm& Form() { return *F.Form; }

  // Every visit gets right code UC, right number "R-" plus its visit number, hosmain 07712 and
  // hossub 10999. These values are checked later as pttype, pttypeno, hospmain and hospsub. An
  // empty user falls back to a Thai name in the source encoding, so a caller cannot give an empty
  // username.
  void AddVisit(int visitNo, const TValue& pid, const std::string& date, const std::string& user = "") {
    F.Db.Source.Execute(
        "insert into visit (pcucode, visitno, pcucodeperson, pid, visitdate, rightcode, rightno, hosmain, "
        "hossub, "
        "username) values ('07712', ?, '07712', ?, ?, 'UC', ?, '07712', '10999', ?)",
        {TValue(visitNo), pid, TValue(date), TValue("R-" + std::to_string(visitNo)),
         TValue(user.empty() ? Tis("สมชาย") : user)});
  }
  // The column name is spliced into the SQL and the value is bound, so callers must pass a real
  // column of visit.
  void SetVisit(int visitNo, const std::string& column, const TValue& v) {
    F.Db.Source.Execute("update visit set " + column + " = ? where visitno = ?", {v, TValue(visitNo)});
  }
  // The type is a TValue so that cases with Null and with empty text can be written.
  void AddDiagnosis(int visitNo, const std::string& code, const TValue& dxType) {
    F.Db.Source.Execute(
        "insert into visitdiag (pcucode, visitno, diagcode, dxtype) values ('07712', ?, ?, ?)",
        {TValue(visitNo), TValue(code), dxType});
  }
  // The unit column is what ends up as qty in opitemrece, and realprice is what ends up as
  // unitprice.
  void AddItem(int visitNo, const std::string& drugCode, const TValue& unit, const TValue& price) {
    F.Db.Source.Execute(
        "insert into visitdrug (pcucode, visitno, drugcode, unit, realprice) values ('07712', ?, ?, ?, ?)",
        {TValue(visitNo), TValue(drugCode), unit, price});
  }
  // Held rows are marked with guid {OLD}, pttype XX and o_refer_number 99. This lets a test see
  // which columns the import overwrites (pttype becomes UC, o_refer_number becomes the source
  // visit number) and which it keeps (the guid, time and vn).
  void AddTargetVisit(const std::string& vn, const std::string& hn, const std::string& date,
                      const std::string& time) {
    F.Db.Target.Execute(
        "insert into ovst (vn, hos_guid, hn, vstdate, vsttime, pttype, o_refer_number) "
        "values (?, '{OLD}', ?, ?, ?, 'XX', 99)",
        {TValue(vn), TValue(hn), TValue(date), TValue(time)});
  }
  TValue Target(const std::string& sql, const std::vector<TValue>& params = {}) {
    return F.Db.TargetValue(sql, params);
  }
  int64_t Count(const std::string& table) { return Target("select count(*) from " + table).AsInteger(); }
  std::string VnOf(int visitNo) {
    return Target("select vn from ovst where o_refer_number = ?", {TValue(visitNo)}).AsText();
  }
  void Import(bool clear = false) {
    F.View.Tick("ClearOldDataCheck", clear);
    Form().ImportVisits();
  }

  test::TMigrationFixture F;
};

// The target holds 08:00:02 on 3 May. Visit 1 takes 08:00:01, giving vn 550503080001. Visit 2
// finds 08:00:02 used and takes 08:00:03. Visit 3 falls on 4 May, but the clock is shared, so it
// goes on to 08:00:04. The ovst count of 4 includes the held row.
TEST_F(VisitsTest, NewVisitsTakeClockTimesVisitNumbersAndTheVisitColumns) {
  AddTargetVisit("550503080002", "0000999", "2012-05-03", "08:00:02");  // another patient's, from before
  // Quotes, a backslash and carets must come back unchanged in both staff and doctor.
  const std::string hostile = "O'Brien \"x\" \\ ^^";
  AddVisit(1, TValue(1), "2012-05-03");
  AddVisit(2, TValue(2), "2012-05-03", hostile);
  AddVisit(3, TValue(3), "2012-05-04");
  AddVisit(4, TValue::Null(), "2012-05-04");  // no person: skipped
  Import();

  EXPECT_EQ(Count("ovst"), 4);
  EXPECT_EQ(VnOf(1), "550503080001");
  EXPECT_EQ(VnOf(2), "550503080003");  // 08:00:02 was taken on that date
  EXPECT_EQ(VnOf(3), "550504080004");  // one clock for all dates
  EXPECT_EQ(VnOf(4), "");
  struct Expected {
    int VisitNo;
    const char* Hn;
    const char* Time;
    std::string Staff;
  } cases[] = {{1, "0000001", "08:00:01", Tis("สมชาย")},
               {2, "0000002", "08:00:03", hostile},
               {3, "0000003", "08:00:04", Tis("สมชาย")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.VisitNo);
    const TValue no(c.VisitNo);
    auto column = [&](const std::string& name) {
      return Target("select " + name + " from ovst where o_refer_number = ?", {no});
    };
    EXPECT_EQ(column("hn").AsText(), c.Hn);
    EXPECT_EQ(column("cast(vsttime as char)").AsText(), c.Time);
    // Each new visit gets a guid 38 characters long, unlike the held row's {OLD}.
    EXPECT_EQ(column("hos_guid").AsText().size(), 38u);
    EXPECT_EQ(column("spclty").AsText(), "01");
    EXPECT_EQ(column("cur_dep").AsText(), "999");
    EXPECT_EQ(column("pt_subtype").AsInteger(), 1);
    EXPECT_EQ(column("pttype").AsText(), "UC");
    EXPECT_EQ(column("pttypeno").AsText(), "R-" + std::to_string(c.VisitNo));
    EXPECT_EQ(column("hospmain").AsText(), "07712");
    EXPECT_EQ(column("hospsub").AsText(), "10999");
    EXPECT_EQ(column("staff").AsText(), c.Staff);
    EXPECT_EQ(column("doctor").AsText(), c.Staff);
  }
  EXPECT_EQ(Target("select cast(vstdate as char) from ovst where o_refer_number = 3").AsText(), "2012-05-04");

  const auto& v = F.View;
  EXPECT_EQ(v.LogLines,
            (std::vector<std::string>{"Importing... visit data", "Resync vn ... " + Form().HospitalCode,
                                      "Importing... visit data done."}));
  // The progress maximum counts all four source visits, including visit 4, which has no person and
  // is skipped.
  EXPECT_EQ(v.Max, 4);
  EXPECT_EQ(v.MaxPositionSeen, 4);
  for (int n = 1; n <= 4; ++n)
    EXPECT_NE(
        std::find(v.StatusTexts.begin(), v.StatusTexts.end(), "Processing ... " + std::to_string(n) + "/4"),
        v.StatusTexts.end())
        << n;
}

// Visits 10 and 11 share a person and a date. The second visit finds the first one's row, so its
// number replaces 10 in o_refer_number. Its diagnosis A09 of type "02" replaces the first one's.
// Both items sit under the single vn, with quantities 2 and 3 summing to 5. Its temperature
// overwrites 37.5, while the pulse of 80, which visit 11 lacks, stays.
TEST_F(VisitsTest, TwoVisitsOfOnePersonOnOneDayBecomeOneVisitRow) {
  F.Db.Target.Execute("insert into drugitems (icode, oldcode) values ('1000001', 'D1')");
  AddVisit(10, TValue(5), "2012-05-03");
  AddVisit(11, TValue(5), "2012-05-03");
  AddDiagnosis(10, "J20.9", TValue("01"));
  AddDiagnosis(11, "A09", TValue("02"));
  AddItem(10, "D1", TValue(2), TValue(5.5));
  AddItem(11, "D1", TValue(3), TValue(5.5));
  SetVisit(10, "temperature", TValue(37.5));
  SetVisit(10, "pulse", TValue(80));
  SetVisit(11, "temperature", TValue(38.0));
  Import();

  EXPECT_EQ(Count("ovst"), 1);
  EXPECT_EQ(VnOf(10), "");  // the second visit's number replaced the first's
  const std::string vn = VnOf(11);
  EXPECT_EQ(vn, "550503080001");
  EXPECT_EQ(Count("ovstdiag"), 1);
  EXPECT_EQ(Target("select icd10 from ovstdiag where vn = ?", {TValue(vn)}).AsText(), "A09");
  EXPECT_EQ(Target("select diagtype from ovstdiag where vn = ?", {TValue(vn)}).AsText(), "2");
  EXPECT_EQ(Target("select count(*) from opitemrece where vn = ?", {TValue(vn)}).AsInteger(), 2);
  EXPECT_EQ(Target("select sum(qty) from opitemrece where vn = ?", {TValue(vn)}).AsInteger(), 5);
  EXPECT_EQ(Count("opdscreen"), 1);
  EXPECT_DOUBLE_EQ(Target("select temperature from opdscreen where vn = ?", {TValue(vn)}).AsFloat(), 38.0);
  EXPECT_DOUBLE_EQ(Target("select pulse from opdscreen where vn = ?", {TValue(vn)}).AsFloat(), 80);

  // Again without clearing: the items of both visits are found under the one visit row.
  Import(false);
  EXPECT_EQ(Count("ovst"), 1);
  EXPECT_EQ(Target("select count(*) from opitemrece where vn = ?", {TValue(vn)}).AsInteger(), 2);
  EXPECT_EQ(Target("select sum(qty) from opitemrece where vn = ?", {TValue(vn)}).AsInteger(), 5);
}

// With the key dropped, visit number 1 can occur twice, for persons 1 and 2, and a third row can
// have no visit number at all. Each row still becomes a visit row with its own hn.
TEST_F(VisitsTest, VisitsOfASourceWithoutAKeyAreAllImported) {
  // A visit table without its key: a number twice, and a visit without a number.
  F.Db.Source.Execute("alter table visit drop primary key, modify visitno int null");
  for (const char* numbers : {"1,1", "1,1,null"}) {
    SCOPED_TRACE(numbers);
    F.Db.Source.Execute("delete from visit");
    AddVisit(1, TValue(1), "2012-05-03");
    AddVisit(1, TValue(2), "2012-05-03");
    if (std::string(numbers).find("null") != std::string::npos)
      F.Db.Source.Execute(
          "insert into visit (pcucode, visitno, pcucodeperson, pid, visitdate) values ('07712', null, '07712', "
          "3, '2012-05-04')");
    // Clearing on each round keeps the counts from adding up across the two rounds of the loop.
    Import(true);
    EXPECT_EQ(Count("ovst"), std::string(numbers) == "1,1" ? 2 : 3);
    EXPECT_EQ(Target("select count(distinct hn) from ovst").AsInteger(), Count("ovst"));
  }
}

// The held row of 3 May is matched by hn and date and keeps its vn, time and guid. The source
// still overwrites the right and sub hospital. The diagnosis takes the held time 10:15:00 and the
// screen takes the held hn.
TEST_F(VisitsTest, AnExistingTargetVisitKeepsItsNumberTimeAndGuid) {
  AddTargetVisit("550503101500", "0000007", "2012-05-03", "10:15:00");
  AddVisit(20, TValue(7), "2012-05-03");
  AddDiagnosis(20, "J20.9", TValue("01"));
  Import();

  EXPECT_EQ(Count("ovst"), 1);
  EXPECT_EQ(VnOf(20), "550503101500");
  EXPECT_EQ(Target("select cast(vsttime as char) from ovst").AsText(), "10:15:00");
  EXPECT_EQ(Target("select hos_guid from ovst").AsText(), "{OLD}");
  EXPECT_EQ(Target("select pttype from ovst").AsText(), "UC");
  EXPECT_EQ(Target("select hospsub from ovst").AsText(), "10999");
  EXPECT_EQ(Target("select cast(vsttime as char) from ovstdiag where vn = '550503101500'").AsText(),
            "10:15:00");
  EXPECT_EQ(Target("select hn from opdscreen where vn = '550503101500'").AsText(), "0000007");
}

// Child rows copy the hn exactly as the found visit row holds it, trailing blank included, and not
// the padded number made from the person.
TEST_F(VisitsTest, ChildRowsTakeTheHospitalNumberOfTheVisitRowFound) {
  // The target's row carries a trailing blank, which the lookup's comparison ignores.
  AddTargetVisit("550503101500", "0000007 ", "2012-05-03", "10:15:00");
  F.Db.Target.Execute("insert into drugitems (icode, oldcode) values ('1000001', 'D1')");
  AddVisit(20, TValue(7), "2012-05-03");
  AddDiagnosis(20, "J20.9", TValue("01"));
  AddItem(20, "D1", TValue(1), TValue(1));
  Import();
  ASSERT_EQ(Count("ovst"), 1);
  for (const char* table : {"ovstdiag", "opitemrece", "opdscreen"}) {
    SCOPED_TRACE(table);
    const std::string sql =
        std::string("select concat('[', hn, ']') from ") + table + " where vn = '550503101500'";
    EXPECT_EQ(Target(sql).AsText(), "[0000007 ]");
  }
}

// The diagnosis and item with a Null visit number must not reach the target. The import still
// finishes and logs its closing line.
TEST_F(VisitsTest, SourceRowsWithoutAVisitNumberAreLeftOut) {
  F.Db.Source.Execute("alter table visitdiag drop primary key, modify visitno int null");
  F.Db.Source.Execute("alter table visitdrug drop primary key, modify visitno int null");
  F.Db.Target.Execute("insert into drugitems (icode, oldcode) values ('1000001', 'D1')");
  F.Db.Source.Execute(
      "insert into visitdiag (pcucode, visitno, diagcode, dxtype) "
      "values ('07712', null, 'Z00', '01')");
  F.Db.Source.Execute(
      "insert into visitdrug (pcucode, visitno, drugcode, unit) values ('07712', null, 'D1', 9)");
  AddVisit(1, TValue(1), "2012-05-03");
  AddDiagnosis(1, "J20.9", TValue("01"));
  AddItem(1, "D1", TValue(2), TValue(1));
  Import();
  // The dot is removed from the diagnosis code: J20.9 is stored as J209.
  EXPECT_EQ(Target("select group_concat(icd10) from ovstdiag").AsText(), "J209");
  EXPECT_EQ(Target("select group_concat(qty) from opitemrece").AsText(), "2");
  EXPECT_TRUE(F.View.Logged("Importing... visit data done."));
}

// The quantity "abc" throws after A1 has been written, and C3 is never reached. Visit 2 gets no
// ovst row, so only one exists, and the resync is never logged.
TEST_F(VisitsTest, AnItemQuantityThatIsNoNumberEndsTheImportAfterTheItemsBeforeIt) {
  F.Db.Source.Execute("alter table visitdrug modify unit varchar(10) null");
  F.Db.Target.Execute(
      "insert into drugitems (icode, oldcode) values ('1000001', 'A1'), ('1000002', 'B2'), "
      "('1000003', 'C3')");
  AddVisit(1, TValue(1), "2012-05-03");
  AddItem(1, "A1", TValue("2"), TValue(1));
  AddItem(1, "B2", TValue("abc"), TValue(1));
  AddItem(1, "C3", TValue("3"), TValue(1));
  AddVisit(2, TValue(2), "2012-05-04");
  EXPECT_ANY_THROW(Import());
  EXPECT_EQ(Target("select group_concat(icode) from opitemrece").AsText(), "1000001");
  EXPECT_EQ(Count("ovst"), 1);  // the next visit is not reached
  EXPECT_FALSE(F.View.Logged("Resync vn ... " + Form().HospitalCode));
}

// The table pins down the mapping of codes and types. Letter codes lose their dot, the listed
// numeric codes map as the table shows, and "00" and "1" pass through unchanged. Two-digit types
// lose their leading zero, while an empty type, a Null type and the one-digit "1" give empty text,
// never Null.
TEST_F(VisitsTest, DiagnosisCodeAndTypeMapping) {
  struct Case {
    const char* Code;
    TValue DxType;
    const char* Icd10;
    const char* DiagType;
  } cases[] = {
      {"05", TValue("01"), "F00", "1"},     {"21.5", TValue("02"), "W00", "2"},
      {"J20.9", TValue("01"), "J209", "1"}, {"00", TValue("01"), "00", "1"},
      {"A09", TValue(""), "A09", ""},       {"K35.8", TValue::Null(), "K358", ""},
      {"1", TValue("1"), "1", ""},          {"19", TValue("04"), "X40", "4"},
      {"08.1", TValue("01"), "H60", "1"},
  };
  // Each case has its own visit number, person and staff name, so each diagnosis gets its own
  // visit row and vn.
  int visitNo = 100;
  for (const auto& c : cases) {
    ++visitNo;
    AddVisit(visitNo, TValue(visitNo), "2013-01-02", "doc" + std::to_string(visitNo));
    AddDiagnosis(visitNo, c.Code, c.DxType);
  }
  Import();

  EXPECT_EQ(Count("ovstdiag"), static_cast<int64_t>(std::size(cases)));
  visitNo = 100;
  std::set<int64_t> ids;
  for (const auto& c : cases) {
    ++visitNo;
    SCOPED_TRACE(c.Code);
    const TValue vn(VnOf(visitNo));
    auto diag = [&](const std::string& column) {
      return Target("select " + column + " from ovstdiag where vn = ?", {vn});
    };
    EXPECT_EQ(diag("icd10").AsText(), c.Icd10);
    EXPECT_FALSE(diag("diagtype").IsNull());
    EXPECT_EQ(diag("diagtype").AsText(), c.DiagType);
    EXPECT_EQ(diag("staff").AsText(), "doc" + std::to_string(visitNo));
    EXPECT_EQ(diag("hn").AsText(), Target("select hn from ovst where vn = ?", {vn}).AsText());
    EXPECT_EQ(diag("cast(vsttime as char)").AsText(),
              Target("select cast(vsttime as char) from ovst where vn = ?", {vn}).AsText());
    EXPECT_EQ(diag("hos_guid").AsText().size(), 38u);
    ids.insert(diag("ovst_diag_id").AsInteger());
  }
  // Ids come from the serial counter, one per new row.
  EXPECT_EQ(ids.size(), std::size(cases));
  // Nine new rows with distinct ids, the largest equal to the serial's value, show that each row
  // took the next number from the counter.
  EXPECT_EQ(*ids.rbegin(), Target("select serial_no from serial where name = 'ovst_diag_id'").AsInteger());
}

TEST_F(VisitsTest, OnlyTheFirstDiagnosisRowOfAVisitIsUsed) {
  AddVisit(1, TValue(1), "2013-01-02");
  AddDiagnosis(1, "Z00", TValue("02"));
  AddDiagnosis(1, "J20.9", TValue("01"));
  AddDiagnosis(1, "10", TValue("03"));
  Import();
  // The first row the source gives for the visit, whatever its order.
  const std::string first = F.Db.SourceValue("select diagcode from visitdiag where visitno = 1").AsText();
  const std::string expected = first == "J20.9" ? "J209" : first == "10" ? "J00" : first;
  EXPECT_EQ(Count("ovstdiag"), 1);
  EXPECT_EQ(Target("select icd10 from ovstdiag").AsText(), expected);
}

// Items are matched on oldcode in drugitems and nondrugitems. B1 is in both and takes the drug's
// icode 1000003. X9 is in neither and is dropped. A Null quantity and price become 0. The Thai
// code and the code with a quote both match. sum_price stays Null.
TEST_F(VisitsTest, DispensedItemsAreMatchedByTheirSourceCodeAndFoundAgainOnARerun) {
  const std::string thaiCode = Tis("ยาแก้ไอ");
  F.Db.Target.Execute(
      "insert into drugitems (icode, oldcode) values ('1000001', 'D1'), ('1000002', ?), "
      "('1000003', 'B1'), ('1000004', ?)",
      {TValue("D'2"), TValue(thaiCode)});
  F.Db.Target.Execute(
      "insert into nondrugitems (icode, oldcode) values ('3000001', 'S1'), ('3000003', 'B1')");
  AddVisit(30, TValue(3), "2012-05-03");
  AddItem(30, "D1", TValue(2), TValue(5.5));
  AddItem(30, "S1", TValue(1), TValue(20));
  AddItem(30, "X9", TValue(4), TValue(1));  // in neither list: dropped
  AddItem(30, "D'2", TValue::Null(), TValue::Null());
  AddItem(30, "B1", TValue(7), TValue(2.25));  // in both lists: the medicine
  AddItem(30, thaiCode, TValue(1), TValue(3));
  AddVisit(31, TValue(4), "2012-05-03");
  AddItem(31, "D1", TValue(6), TValue(5.5));  // the same code again, another visit
  Import();

  const std::string vn = VnOf(30);
  ASSERT_FALSE(vn.empty());
  struct Case {
    const char* Icode;
    int64_t Qty;
    double Price;
  } cases[] = {
      {"1000001", 2, 5.5}, {"3000001", 1, 20}, {"1000002", 0, 0}, {"1000003", 7, 2.25}, {"1000004", 1, 3}};
  EXPECT_EQ(Target("select count(*) from opitemrece where vn = ?", {TValue(vn)}).AsInteger(), 5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Icode);
    const std::vector<TValue> key{TValue(vn), TValue(c.Icode)};
    EXPECT_EQ(Target("select qty from opitemrece where vn = ? and icode = ?", key).AsInteger(), c.Qty);
    EXPECT_DOUBLE_EQ(Target("select unitprice from opitemrece where vn = ? and icode = ?", key).AsFloat(),
                     c.Price);
    EXPECT_TRUE(Target("select sum_price from opitemrece where vn = ? and icode = ?", key).IsNull());
    // The items take the visit's hn, date and clock time 08:00:01, since visit 30 is the first on
    // its date.
    EXPECT_EQ(Target("select hn from opitemrece where vn = ? and icode = ?", key).AsText(), "0000003");
    EXPECT_EQ(Target("select cast(vstdate as char) from opitemrece where vn = ? and icode = ?", key).AsText(),
              "2012-05-03");
    EXPECT_EQ(Target("select cast(vsttime as char) from opitemrece where vn = ? and icode = ?", key).AsText(),
              "08:00:01");
    EXPECT_EQ(Target("select length(hos_guid) from opitemrece where vn = ? and icode = ?", key).AsInteger(),
              38);
  }
  EXPECT_EQ(Target("select qty from opitemrece where vn = ?", {TValue(VnOf(31))}).AsInteger(), 6);

  // Without clearing, the visit rows and their items are found again: nothing is added. An item
  // the source added since is added; one the target lost is added back.
  F.Db.Target.Execute("delete from opitemrece where vn = ? and icode = '3000001'", {TValue(vn)});
  // After this, visit 31 holds D1 and S1. Visit 30 again holds five items, with the deleted S1 row
  // added back, which makes seven in all.
  AddItem(31, "S1", TValue(2), TValue(20));
  Import(false);
  EXPECT_EQ(Count("ovst"), 2);
  EXPECT_EQ(Count("opdscreen"), 2);
  EXPECT_EQ(Target("select count(*) from opitemrece where vn = ?", {TValue(vn)}).AsInteger(), 5);
  EXPECT_EQ(
      Target("select group_concat(icode order by icode) from opitemrece where vn = ?", {TValue(VnOf(31))})
          .AsText(),
      "1000001,3000001");
  EXPECT_EQ(Count("opitemrece"), 7);
}

// The check on opitemrece rejects an icode longer than 7 characters. The server refuses only the
// LONG row, so D1 and D3 remain and the visit's screening row is still written.
TEST_F(VisitsTest, AnItemTheTargetRefusesLeavesTheOtherItemsOfTheVisit) {
  // A code that a rule of the target's own refuses in opitemrece: the server refuses that row only.
  // (A code merely too long for the column would be shortened to fit, not refused.)
  F.Db.Target.Execute("alter table drugitems modify icode varchar(12) not null");
  F.Db.Target.Execute(
      "alter table opitemrece modify icode varchar(12) null, "
      "add constraint opitemrece_icode_7 check (char_length(icode) <= 7)");
  F.Db.Target.Execute(
      "insert into drugitems (icode, oldcode) values ('1000001', 'D1'), ('100000000002', 'LONG'), "
      "('1000003', 'D3')");
  AddVisit(1, TValue(1), "2012-05-03");
  AddItem(1, "D1", TValue(1), TValue(1));
  AddItem(1, "LONG", TValue(1), TValue(1));
  AddItem(1, "D3", TValue(1), TValue(1));
  Import();
  EXPECT_EQ(Target("select group_concat(icode order by icode) from opitemrece").AsText(), "1000001,1000003");
  EXPECT_EQ(Count("opdscreen"), 1);  // the import went on
}

// Diagnosis 7 and the {LEFT} screen already carry 550503080001, which visit 1 gets. They are
// changed in place: the icd10, hn and temperature are set, while the id, guid and pulse of 66
// stay. Row 8's vn is not given out, so it stays, which makes three diagnoses.
TEST_F(VisitsTest, LeftoverRowsUnderANewVisitNumberAreEditedNotDoubled) {
  // Diagnosis and screening rows of a visit deleted earlier carry the number the new visit gets.
  F.Db.Target.Execute(
      "insert into ovstdiag (ovst_diag_id, vn, icd10, diagtype) values (7, '550503080001', 'Z00', '2')");
  F.Db.Target.Execute("insert into opdscreen (vn, hos_guid, pulse) values ('550503080001', '{LEFT}', 66)");
  F.Db.Target.Execute("insert into ovstdiag (ovst_diag_id, vn, icd10) values (8, '550503090000', 'Z01')");
  AddVisit(1, TValue(1), "2012-05-03");
  AddDiagnosis(1, "J20.9", TValue("01"));
  SetVisit(1, "temperature", TValue(37.0));
  AddVisit(2, TValue(2), "2012-05-03");
  AddDiagnosis(2, "A09", TValue("01"));
  Import();
  ASSERT_EQ(VnOf(1), "550503080001");
  EXPECT_EQ(Target("select count(*) from ovstdiag where vn = '550503080001'").AsInteger(), 1);
  EXPECT_EQ(Target("select ovst_diag_id from ovstdiag where vn = '550503080001'").AsInteger(), 7);
  EXPECT_EQ(Target("select icd10 from ovstdiag where vn = '550503080001'").AsText(), "J209");
  EXPECT_EQ(Target("select hn from ovstdiag where vn = '550503080001'").AsText(), "0000001");
  EXPECT_EQ(Target("select hos_guid from opdscreen where vn = '550503080001'").AsText(), "{LEFT}");
  EXPECT_DOUBLE_EQ(Target("select pulse from opdscreen where vn = '550503080001'").AsFloat(), 66);
  EXPECT_DOUBLE_EQ(Target("select temperature from opdscreen where vn = '550503080001'").AsFloat(), 37.0);
  // The second visit of that date is new and has none: its rows are added.
  EXPECT_EQ(Target("select icd10 from ovstdiag where vn = ?", {TValue(VnOf(2))}).AsText(), "A09");
  EXPECT_EQ(Count("ovstdiag"), 3);
  EXPECT_EQ(Count("opdscreen"), 2);
}

// The part before the first slash becomes bps when it is a number. The part after it becomes bpd
// only when it is a number on its own, so "60/1" gives Null. A pressure without a slash leaves
// both Null, and so does a first part that is not a number, even when the second part is.
TEST_F(VisitsTest, BloodPressureSplitsAtTheFirstSlash) {
  struct Case {
    TValue Pressure;
    TValue Bps, Bpd;
  } cases[] = {
      {TValue("120/80"), TValue(120), TValue(80)},      {TValue("120/"), TValue(120), TValue::Null()},
      {TValue("120"), TValue::Null(), TValue::Null()},  {TValue(""), TValue::Null(), TValue::Null()},
      {TValue::Null(), TValue::Null(), TValue::Null()}, {TValue("abc/80"), TValue::Null(), TValue::Null()},
      {TValue("130/x"), TValue(130), TValue::Null()},   {TValue("90/60/1"), TValue(90), TValue::Null()},
  };
  int visitNo = 0;
  for (const auto& c : cases) {
    ++visitNo;
    AddVisit(visitNo, TValue(visitNo), "2014-02-03");
    SetVisit(visitNo, "pressure", c.Pressure);
  }
  Import();
  visitNo = 0;
  for (const auto& c : cases) {
    ++visitNo;
    SCOPED_TRACE(c.Pressure.AsText());
    const std::vector<TValue> vn{TValue(VnOf(visitNo))};
    const TValue bps = Target("select bps from opdscreen where vn = ?", vn);
    const TValue bpd = Target("select bpd from opdscreen where vn = ?", vn);
    EXPECT_EQ(bps.IsNull(), c.Bps.IsNull());
    EXPECT_EQ(bpd.IsNull(), c.Bpd.IsNull());
    if (!c.Bps.IsNull()) {
      EXPECT_EQ(bps.AsInteger(), c.Bps.AsInteger());
    }
    if (!c.Bpd.IsNull()) {
      EXPECT_EQ(bpd.AsInteger(), c.Bpd.AsInteger());
    }
  }
}

// Visit 1 finds the held 09:00:00 row of person 1. Its symptoms overwrite cc and its weight of
// 55.5 replaces 50. The zero temperature, the height of 0.4 that rounds to 0, and the pressure
// without a slash leave 36.5, 150 and 110 in place. Visit 2's new row gets cc as empty text and
// Null weight.
TEST_F(VisitsTest, ScreeningCopiesPositiveVitalSignsAndLeavesTheRestAlone) {
  AddTargetVisit("570203090000", "0000001", "2014-02-03", "09:00:00");
  F.Db.Target.Execute(
      "insert into opdscreen (vn, hos_guid, hn, cc, bps, temperature, pulse, bw, height) "
      "values ('570203090000', '{SCREEN}', '0000001', 'old', 110, 36.5, 70, 50, 150)");
  AddVisit(1, TValue(1), "2014-02-03");
  SetVisit(1, "symptoms", TValue(Tis("ไข้ ไอ มีน้ำมูก")));
  SetVisit(1, "pressure", TValue("120"));  // no slash: the blood pressure stays as it was
  SetVisit(1, "temperature", TValue(0));
  SetVisit(1, "weight", TValue(55.5));
  SetVisit(1, "height", TValue(0.4));  // rounds to 0: left alone
  AddVisit(2, TValue(2), "2014-02-03");
  SetVisit(2, "temperature", TValue(37.2));
  SetVisit(2, "pulse", TValue(88));
  SetVisit(2, "height", TValue(101.5));
  Import();

  EXPECT_EQ(Count("opdscreen"), 2);
  auto screen = [&](const std::string& vn, const std::string& column) {
    return Target("select " + column + " from opdscreen where vn = ?", {TValue(vn)});
  };
  const std::string kept = "570203090000";
  EXPECT_EQ(screen(kept, "hos_guid").AsText(), "{SCREEN}");
  EXPECT_EQ(screen(kept, "cc").AsText(), Tis("ไข้ ไอ มีน้ำมูก"));
  EXPECT_EQ(screen(kept, "bps").AsInteger(), 110);
  EXPECT_DOUBLE_EQ(screen(kept, "temperature").AsFloat(), 36.5);
  EXPECT_DOUBLE_EQ(screen(kept, "pulse").AsFloat(), 70);
  EXPECT_DOUBLE_EQ(screen(kept, "bw").AsFloat(), 55.5);
  EXPECT_DOUBLE_EQ(screen(kept, "height").AsFloat(), 150);
  EXPECT_EQ(screen(kept, "cast(vsttime as char)").AsText(), "09:00:00");

  const std::string fresh = VnOf(2);
  EXPECT_EQ(screen(fresh, "length(hos_guid)").AsInteger(), 38);
  EXPECT_EQ(screen(fresh, "cc").AsText(), "");
  EXPECT_DOUBLE_EQ(screen(fresh, "temperature").AsFloat(), 37.2);
  EXPECT_DOUBLE_EQ(screen(fresh, "pulse").AsFloat(), 88);
  EXPECT_DOUBLE_EQ(screen(fresh, "height").AsFloat(), 101.5);
  EXPECT_TRUE(screen(fresh, "bw").IsNull());
  EXPECT_EQ(screen(fresh, "hn").AsText(), "0000002");
  EXPECT_EQ(screen(fresh, "cast(vstdate as char)").AsText(), "2014-02-03");
}

// Each visit table starts with a row under 550503080001. After clearing, the only ovst row is the
// new visit, which takes the clock's first time and so gets that same vn. The screening and
// statistics rows belong to person 1, which shows the held rows were removed.
TEST_F(VisitsTest, ClearingEmptiesTheVisitTablesFirst) {
  AddTargetVisit("550503080001", "0000999", "2012-05-03", "08:00:01");
  for (const char* sql : {"insert into ovst_vaccine (ovst_vaccine_id, vn) values (1, '550503080001')",
                          "insert into vn_stat (vn) values ('550503080001')",
                          "insert into ovstdiag (ovst_diag_id, vn) values (1, '550503080001')",
                          "insert into opdscreen (vn) values ('550503080001')",
                          "insert into opitemrece (hos_guid, vn) values ('{X}', '550503080001')"})
    F.Db.Target.Execute(sql);
  AddVisit(1, TValue(1), "2012-05-03");
  Import(true);
  EXPECT_EQ(Count("ovst_vaccine"), 0);
  EXPECT_EQ(Count("ovstdiag"), 0);
  EXPECT_EQ(Count("opitemrece"), 0);
  EXPECT_EQ(Target("select group_concat(vn) from ovst").AsText(),
            "550503080001");  // the clock's first time again
  EXPECT_EQ(Target("select group_concat(hn) from opdscreen").AsText(), "0000001");
  EXPECT_EQ(Target("select group_concat(hn) from vn_stat").AsText(), "0000001");
}

// Both with a statistics row held before (rebuilt in place) and with none (made afresh).
TEST_F(VisitsTest, ResyncRebuildsVisitStatisticsFromTheWholeTarget) {
  // The hospital code is what hospmain or hospsub must equal for pttype_in_region to be "Y". Visit
  // 1 matches through hospmain, visit 4 through hospsub, and visit 2 through neither, giving "N".
  Form().HospitalCode = "07712";
  for (const bool heldBefore : {true, false}) {
    SCOPED_TRACE(heldBefore ? "a row held before" : "none held before");
    // Each round empties these tables first, so the second round starts from the same target
    // without a held statistics row.
    for (const char* table :
         {"pttype", "income", "ovst", "ovstdiag", "opitemrece", "patient", "ptcardno", "vn_stat"})
      F.Db.Target.Execute(std::string("delete from ") + table);
    for (const char* sql : {
             "insert into pttype (pttype, pcode, region_type) values ('UC', 'U1', 1), ('A1', 'A', null), "
             "('OF', 'O', 2)",
             "insert into income (income, income_group) values ('01', '01'), ('02', '02'), ('03', '01')",
             "insert into ovst (vn, hn, vstdate, pttype, spclty, hospmain, hospsub, doctor) values "
             "('550503080001', '0000001', '2012-05-03', 'UC', '01', '07712', '99999', 'doc'), "
             "('550503080002', '0000001', '2012-05-03', 'A1', '01', '11111', '22222', null), "
             "('550610080001', '0000001', '2012-06-10', 'OF', '01', '07712', '07712', null), "
             "('550503080003', '0000002', '2012-05-03', 'UC', '01', '11111', '07712', null)",
             "insert into ovstdiag (ovst_diag_id, vn, icd10, diagtype) values (1, '550503080001', 'J209', "
             "'1'), "
             "(2, '550503080001', 'Z000', '2'), (3, '550503080002', 'A09', '2'), (4, '550503080003', 'A00', "
             "'1'), "
             "(5, '550503080003', 'B00', '1')",
             "insert into opitemrece (hos_guid, vn, sum_price, income) values ('{1}', '550503080001', 10, "
             "'01'), "
             "('{2}', '550503080001', 5.5, '03'), ('{3}', '550503080001', 7, '02')",
             "insert into patient (hos_guid, hn, sex, chwpart, amppart, tmbpart) values ('{P}', '0000001', "
             "'1', "
             "'10', '01', '02')",
             "insert into ptcardno (hn, cardtype, cardno) values ('0000001', '01', '1-2345-67890-12-3')",
         })
      F.Db.Target.Execute(sql);
    // In the first round, the held row under visit 1's vn has the wrong hn and pdx. The checks
    // below show it rebuilt, and the total stays 4.
    if (heldBefore)
      F.Db.Target.Execute("insert into vn_stat (vn, hn, pdx) values ('550503080001', 'X', 'OLD')");
    Import();  // no source visits: only the resync

    EXPECT_EQ(Count("vn_stat"), 4);
    auto stat = [&](const char* vn, const std::string& column) {
      return Target("select " + column + " from vn_stat where vn = ?", {TValue(vn)});
    };
    const char* v1 = "550503080001";
    EXPECT_EQ(stat(v1, "hn").AsText(), "0000001");
    EXPECT_EQ(stat(v1, "pdx").AsText(), "J209");
    EXPECT_EQ(stat(v1, "main_pdx").AsText(), "J20");
    // Income is the sum of all three items: 10 + 5.5 + 7 = 22.5. inc01 sums the incomes in group
    // 01, that is income codes 01 and 03: 10 + 5.5 = 15.5. inc02 is 7, and inc03 stays Null
    // because no income belongs to group 03.
    EXPECT_DOUBLE_EQ(stat(v1, "income").AsFloat(), 22.5);
    EXPECT_DOUBLE_EQ(stat(v1, "inc01").AsFloat(), 15.5);
    EXPECT_DOUBLE_EQ(stat(v1, "inc02").AsFloat(), 7);
    EXPECT_TRUE(stat(v1, "inc03").IsNull());
    EXPECT_EQ(stat(v1, "pttype_in_region").AsText(), "Y");
    EXPECT_EQ(stat(v1, "dx_doctor").AsText(), "doc");
    EXPECT_EQ(stat(v1, "pcode").AsText(), "U1");
    EXPECT_EQ(stat(v1, "sex").AsText(), "1");
    // The card number is stored without its dashes, and aid joins the province, district and
    // sub-district parts: "10" + "01" + "02".
    EXPECT_EQ(stat(v1, "cid").AsText(), "1234567890123");
    EXPECT_EQ(stat(v1, "aid").AsText(), "100102");
    EXPECT_EQ(stat(v1, "count_in_day").AsInteger(), 0);

    const char* v2 = "550503080002";
    EXPECT_TRUE(stat(v2, "pdx").IsNull());
    EXPECT_TRUE(stat(v2, "income").IsNull());
    EXPECT_EQ(stat(v2, "pttype_in_region").AsText(), "N");
    // The counts are of the same patient's other visits before this one. Visit 2 follows visit 1
    // on the same day and month, so both counts are 1. Visit 3 in June has two earlier visits in
    // the year but none in its month or day.
    EXPECT_EQ(stat(v2, "count_in_day").AsInteger(), 1);
    EXPECT_EQ(stat(v2, "count_in_month").AsInteger(), 1);
    EXPECT_EQ(stat(v2, "hospmain").AsText(), "11111");
    EXPECT_EQ(stat(v2, "hospsub").AsText(), "22222");
    EXPECT_TRUE(stat(v2, "dx_doctor").IsNull());

    const char* v3 = "550610080001";
    // The OF right has region type 2, so pttype_in_region is left Null, not "N".
    EXPECT_TRUE(stat(v3, "pttype_in_region").IsNull());  // a right outside region type 1
    EXPECT_EQ(stat(v3, "count_in_year").AsInteger(), 2);
    EXPECT_EQ(stat(v3, "count_in_month").AsInteger(), 0);
    EXPECT_EQ(stat(v3, "count_in_day").AsInteger(), 0);

    const char* v4 = "550503080003";
    EXPECT_EQ(stat(v4, "pttype_in_region").AsText(), "Y");  // by its sub hospital
    EXPECT_EQ(stat(v4, "count_in_day").AsInteger(), 0);     // another patient
    EXPECT_TRUE(stat(v4, "sex").IsNull());
    // Two main diagnoses: the diagnosis columns stay empty, the row's others are filled.
    EXPECT_TRUE(stat(v4, "pdx").IsNull());
    EXPECT_TRUE(stat(v4, "main_pdx").IsNull());
    EXPECT_EQ(stat(v4, "pcode").AsText(), "U1");
  }
}

// By hand: ./test_importers --gtest_also_run_disabled_tests --gtest_filter='*VisitsTiming*'
// (JZ_TIMING_VISITS sets the number of visits, 5000 by default; JZ_TIMING_ITEMS the items a visit, 3).
TEST_F(VisitsTest, DISABLED_VisitsTiming) {
  // The sizes come from the environment. The numbers of visits and items per visit go into the
  // table names seq_1_to_N that the source inserts select from.
  const char* env = std::getenv("JZ_TIMING_VISITS");
  const int visits = env ? std::atoi(env) : 5000;
  const char* perVisit = std::getenv("JZ_TIMING_ITEMS");
  const std::string itemsPerVisit = perVisit ? perVisit : "3";
  const std::string n = std::to_string(visits);
  auto& src = F.Db.Source;
  src.Execute(
      "insert into visit (pcucode, visitno, pcucodeperson, pid, visitdate, rightcode, rightno, hosmain, "
      "hossub, username, symptoms, pressure, temperature, pulse, weight, height) "
      "select '07712', seq, '07712', 1 + seq mod 3001, date_add('2012-01-01', interval seq mod 700 day), "
      "'UC', 'R', '07712', '07712', 'user', 'cough', '120/80', 36.5, 80, 60.5, 165 from seq_1_to_" +
      n);
  src.Execute(
      "insert into visitdiag (pcucode, visitno, diagcode, dxtype) "
      "select '07712', seq, 'J20.9', '01' from seq_1_to_" +
      n);
  // Item codes run from D0 to D299. The target lists D0 to D199 as drugs and D200 to D289 as other
  // items, so D290 to D299 match neither list and are dropped.
  src.Execute(
      "insert into visitdrug (pcucode, visitno, drugcode, unit, realprice) "
      "select '07712', v.seq, concat('D', (v.seq + k.seq) mod 300), 2, 5.5 "
      "from seq_1_to_" +
      n + " v, seq_1_to_" + itemsPerVisit + " k");
  F.Db.Target.Execute(
      "insert into drugitems (icode, oldcode) select 1000000 + seq, concat('D', seq) "
      "from seq_0_to_199");
  F.Db.Target.Execute(
      "insert into nondrugitems (icode, oldcode) select 3000000 + seq, concat('D', seq) "
      "from seq_200_to_289");
  for (TConnection* c : {&Form().ZConnection1, &Form().ZJHCISConnection, &Form().MyConnection2})
    c->SetBatching(true);

  // The session's Questions counter on ZConnection1 counts the statements that connection sends.
  // The difference before and after the import gives the number of target statements.
  auto questions = [&] {
    return Form().ZConnection1.Query("show session status like 'Questions'").Rows.at(0).at(1).AsInteger();
  };
  const int64_t asked = questions();
  auto start = std::chrono::steady_clock::now();
  Import(true);
  const int64_t statements = questions() - asked;
  const double all = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(Count("ovst"),
            Target("select count(distinct pid, visitdate) from " + F.Db.SourceName + ".visit").AsInteger());
  const int64_t items = Count("opitemrece");

  // The resync alone: the same target, no source visits.
  src.Execute("delete from visit");
  start = std::chrono::steady_clock::now();
  Import(false);
  const double resync = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "%d visits (%lld visit rows, %lld items): %.2f s in all, %.0f visits/s, %.1f target statements a "
      "visit; resync alone %.2f s\n",
      visits, static_cast<long long>(Count("ovst")), static_cast<long long>(items), all, visits / all,
      static_cast<double>(statements) / visits, resync);
}

}  // namespace
}  // namespace jz
