// The women's survey import against the private MariaDB: register rows (one per woman) and
// service rows (one per survey day and time of day), the birth-control code mapping, rows
// without a family-planning type, the unit filter, the status text of every 25th imported
// row, clearing, a rerun, and a row the target rejects.
#include <gtest/gtest.h>

#include "support/TestDatabase.h"

namespace jz {
namespace {

class WomenTest : public ::testing::Test {
 protected:
  void SetUp() override { F.Prepare(); }
  TJHCISConvertForm& Form() { return *F.Form; }

  void AddSurvey(int pid, const std::string& surveyed, const TValue& fpType, const TValue& childAlive = 1,
                 const TValue& reason = TValue::Null(), const std::string& unit = "07712") {
    F.Db.Source.Execute(
        "insert into women (pcucodeperson, pid, datesurvey, pcucode, fptype, childalive, reasonnofp) "
        "values (?, ?, ?, ?, ?, ?, ?)",
        {TValue(unit), TValue(pid), TValue(surveyed), TValue(unit), fpType, childAlive, reason});
  }
  TValue Target(const std::string& sql, const std::vector<TValue>& params = {}) {
    return F.Db.TargetValue(sql, params);
  }
  int64_t Count(const std::string& table) { return Target("select count(*) from " + table).AsInteger(); }
  int64_t Serial(const std::string& name) {
    return Target("select serial_no from serial where name = ?", {TValue(name)}).AsInteger();
  }
  // person_id:person_women_id/child_alive_count/women_birth_control_id, by person.
  std::string Registers() {
    return Target(
               "select group_concat(concat(person_id, ':', person_women_id, '/', ifnull(child_alive_count, "
               "'-'), "
               "'/', ifnull(women_birth_control_id, '-')) order by person_id) from person_women")
        .AsText();
  }
  // person_women_id@date time#women_service_id, by service id.
  std::string Services() {
    return Target(
               "select group_concat(concat(person_women_service_id, '=', person_women_id, '@', service_date, "
               "' ', "
               "service_time, '#', women_service_id) order by person_women_service_id) "
               "from person_women_service")
        .AsText();
  }
  void Import(bool clear = false) {
    F.View.Tick("ClearOldDataCheck", clear);
    Form().ImportWomen();
  }

  test::TMigrationFixture F;
};

TEST_F(WomenTest, NewWomenGetRegisterAndServiceRows) {
  F.Db.Target.Execute(
      "insert into serial (name, serial_no) values ('person_women_id', 40), "
      "('person_women_service_id', 70)");
  AddSurvey(3, "2024-03-05 14:30:15", "1", 2, "5");
  AddSurvey(3, "2024-06-01 08:00:00", "2", 3, TValue::Null());  // second survey: edits the register
  AddSurvey(3, "2024-06-01 09:15:00", "2", 3, "8");             // same day, other time: a service of its own
  AddSurvey(5, "2024-04-02 00:00:00", "3", TValue::Null(), "2");
  AddSurvey(6, "2024-04-02 10:00:00", TValue::Null(), 1, "1");  // no family-planning type: nothing
  AddSurvey(7, "2024-04-02 10:00:00", "", 1, "1");
  AddSurvey(8, "2024-04-02 10:00:00", "1", 1, "1", "99999");  // another unit
  Import();

  // Woman 3 keeps the code of her first survey ("5" is stored as 3): null and "8" leave it.
  EXPECT_EQ(Registers(), "3:41/3/3,5:42/0/2");
  EXPECT_EQ(Services(),
            "71=41@2024-03-05 14:30:15#2,72=41@2024-06-01 08:00:00#2,73=41@2024-06-01 09:15:00#2,"
            "74=42@2024-04-02 00:00:00#2");
  EXPECT_EQ(Target("select discharge from person_women where person_id = 3").AsText(), "N");
  EXPECT_EQ(Serial("person_women_id"), 42);
  EXPECT_EQ(Serial("person_women_service_id"), 74);
  EXPECT_TRUE(F.View.Logged("Importing... women data"));
  // Every source row of the unit moves the progress bar, the skipped ones included.
  EXPECT_EQ(F.View.Max, 6);
  EXPECT_EQ(F.View.MaxPositionSeen, 6);
}

TEST_F(WomenTest, ARegisterEndsWithTheLastCountAndTheLastCodeItsSurveysGive) {
  // Woman 4's second survey changes her code, her third gives none ("0").
  AddSurvey(4, "2023-01-10 09:00:00", "1", 1, "2");
  AddSurvey(9, "2023-02-10 09:00:00", "1", 5, "4");
  AddSurvey(4, "2023-03-10 09:00:00", "1", 2, "6");
  AddSurvey(4, "2023-04-10 09:00:00", "1", 3, "0");
  Import();
  EXPECT_EQ(Registers(), "4:1/3/6,9:2/5/4");
  EXPECT_EQ(Services(),
            "1=1@2023-01-10 09:00:00#2,2=1@2023-03-10 09:00:00#2,3=1@2023-04-10 09:00:00#2,"
            "4=2@2023-02-10 09:00:00#2");
}

TEST_F(WomenTest, ReasonForNoFamilyPlanningMapsOntoTheRegisterCode) {
  struct Case {
    int Pid;
    TValue Reason;
    const char* Stored;  // "-": the register keeps its code
  } cases[] = {
      {1, "1", "1"},
      {2, "2", "2"},
      {3, "3", "3"},
      {4, "4", "4"},
      {5, "5", "3"},
      {6, "6", "6"},
      {7, "7", "7"},
      {8, "8", "-"},
      {9, "0", "-"},
      {10, "", "-"},
      {11, TValue::Null(), "-"},
  };
  for (const auto& c : cases) {
    // Every woman is registered already, with code 9 and her own register id.
    F.Db.Target.Execute(
        "insert into person_women (person_women_id, person_id, child_alive_count, "
        "women_birth_control_id, hos_guid) values (?, ?, 0, 9, '{KEEP}')",
        {TValue(100 + c.Pid), TValue(c.Pid)});
    AddSurvey(c.Pid, "2024-01-01 10:00:00", "1", 4, c.Reason);
  }
  Import();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Pid);
    const TValue code =
        Target("select women_birth_control_id from person_women where person_id = ?", {TValue(c.Pid)});
    EXPECT_EQ(code.AsText(), std::string(c.Stored) == "-" ? "9" : c.Stored);
    EXPECT_EQ(Target("select concat(person_women_id, hos_guid, child_alive_count) from person_women "
                     "where person_id = ?",
                     {TValue(c.Pid)})
                  .AsText(),
              std::to_string(100 + c.Pid) + "{KEEP}4");
  }
  EXPECT_EQ(Count("person_women"), 11);
  EXPECT_EQ(Target("select count(distinct person_women_id) from person_women_service").AsInteger(), 11);
}

TEST_F(WomenTest, RerunFindsRowsAndSameSurveyTimeGivesOneServiceRow) {
  // A service the target already holds for register 7 on the survey's day and time.
  F.Db.Target.Execute("insert into person_women (person_women_id, person_id) values (7, 2)");
  F.Db.Target.Execute(
      "insert into person_women_service (person_women_service_id, person_women_id, service_date, "
      "service_time, women_service_id) values (30, 7, '2024-02-02', '11:12:13', 1)");
  AddSurvey(1, "2024-02-02 11:12:13", "1");
  // The same survey of woman 1 recorded a second time (by another unit): same day and time, one service row.
  F.Db.Source.Execute(
      "insert into women (pcucodeperson, pid, datesurvey, pcucode, fptype, childalive) "
      "values ('07712', 1, '2024-02-02 11:12:13', '07799', '2', 1)");
  AddSurvey(2, "2024-02-02 11:12:13", "1");
  Import();
  const std::string registers = Registers();
  const std::string services = Services();
  EXPECT_EQ(registers, "1:1/1/-,2:7/1/-");
  EXPECT_EQ(services, "1=1@2024-02-02 11:12:13#2,30=7@2024-02-02 11:12:13#2");

  // A second run without clearing finds every row and draws no numbers.
  Import();
  EXPECT_EQ(Registers(), registers);
  EXPECT_EQ(Services(), services);
  EXPECT_EQ(Serial("person_women_id"), 1);
  EXPECT_EQ(Serial("person_women_service_id"), 1);
}

TEST_F(WomenTest, ClearingEmptiesTheWomenTablesAndRestartsTheCounters) {
  F.Db.Target.Execute(
      "insert into serial (name, serial_no) values ('person_women_id', 50), "
      "('person_women_service_id', 60)");
  F.Db.Target.Execute(
      "insert into person_women (person_women_id, person_id, women_birth_control_id) "
      "values (50, 4, 6), (49, 9, 1)");
  F.Db.Target.Execute(
      "insert into person_women_service (person_women_service_id, person_women_id) values (60, 50)");
  F.Db.Target.Execute(
      "insert into person_women_vagina_cancer_test (person_women_vagina_cancer_test_id) values (1)");
  F.Db.Target.Execute(
      "insert into person_women_breast_cancer_test (person_women_breast_cancer_test_id) values (1)");
  AddSurvey(4, "2024-02-02 11:12:13", "1");
  Import(true);
  // Woman 4 is registered anew: her old code went with the old row.
  EXPECT_EQ(Registers(), "4:1/1/-");
  EXPECT_EQ(Services(), "1=1@2024-02-02 11:12:13#2");
  EXPECT_EQ(Count("person_women_vagina_cancer_test"), 0);
  EXPECT_EQ(Count("person_women_breast_cancer_test"), 0);
}

TEST_F(WomenTest, AFailingClearingStatementAfterTheFirstEndsTheImportBeforeAnyRow) {
  F.Db.Target.Execute("insert into person_women (person_women_id, person_id) values (5, 4)");
  F.Db.Target.Execute("drop table person_women_breast_cancer_test");
  AddSurvey(4, "2024-02-02 11:12:13", "1");
  F.View.Tick("ClearOldDataCheck");
  EXPECT_THROW(Form().ImportWomen(), std::exception);
  EXPECT_EQ(Count("person_women"), 0);  // the guarded first statement ran
  EXPECT_EQ(Count("person_women_service"), 0);
}

TEST_F(WomenTest, StatusTextEveryTwentyFifthImportedRowShowsTheSourceRowNumber) {
  AddSurvey(1, "2024-01-01 10:00:00", TValue::Null());  // skipped: not counted
  for (int pid = 2; pid <= 27; ++pid) AddSurvey(pid, "2024-01-01 10:00:00", "1");
  Import();
  // The 25th imported row is the 26th source row.
  ASSERT_EQ(F.View.StatusTexts.size(), 1u);
  EXPECT_EQ(F.View.StatusTexts[0], "Processing ... 26/27");
  EXPECT_EQ(Count("person_women"), 26);
}

TEST_F(WomenTest, ARowTheTargetRejectsEndsTheImportAndKeepsEarlierRows) {
  F.Db.Target.Execute("alter table person_women modify child_alive_count tinyint null");
  AddSurvey(1, "2024-01-01 10:00:00", "1", 2);
  AddSurvey(2, "2024-01-01 10:00:00", "1", 1000);  // out of range for the target column
  AddSurvey(3, "2024-01-01 10:00:00", "1", 2);
  EXPECT_THROW(Import(), std::exception);
  EXPECT_EQ(Registers(), "1:1/2/-");
  EXPECT_EQ(Count("person_women_service"), 1);
}

}  // namespace
}  // namespace jz
