// Community roles: the duty found through hcis_code, one row per person and duty, new
// identifiers on every write, and a row that cannot be posted logged and skipped.
#include <gtest/gtest.h>

#include "support/TestDatabase.h"

namespace jz {
namespace {

class VillageDutiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    F.Prepare();
    F.Db.Target.Execute(
        "insert into person_duty (person_duty_id, person_duty_name, hcis_code) values "
        "(10, 'health volunteer', '01'), (20, 'village head', '02')");
  }
  void AddDuty(int pid, const std::string& typecode, const char* elected) {
    F.Db.Source.Execute(
        "insert into persontype (pcucodeperson, pid, typecode, dateelect) values ('07712', ?, ?, ?)",
        {TValue(pid), TValue(typecode), elected ? TValue(elected) : TValue::Null()});
  }
  void Import(bool clear) {
    F.View.Tick("ClearOldDataCheck", clear);
    F.Form->ImportVillageDuties();
  }
  TValue Target(const std::string& sql, const std::vector<TValue>& params = {}) {
    return F.Db.TargetValue(sql, params);
  }
  int64_t Count(const std::string& where = "1=1") {
    return Target("select count(*) from person_village_duty where " + where).AsInteger();
  }
  test::TMigrationFixture F;
};

TEST_F(VillageDutiesTest, MapsDutiesAndRerunsUpdateWithNewIdentifiers) {
  AddDuty(1, "01", "2020-01-02");
  AddDuty(1, "02", nullptr);
  AddDuty(2, "07", "2019-06-30");  // no duty has hcis_code 07
  Import(true);

  EXPECT_TRUE(F.View.Logged("Importing... Person Village Duty data"));
  EXPECT_EQ(Count(), 3);
  struct Case {
    int Pid, Duty;
    const char* Start;
  } cases[] = {{1, 10, "2020-01-02"}, {1, 20, "1899-12-30"}, {2, 0, "2019-06-30"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Duty);
    EXPECT_EQ(Target("select start_date from person_village_duty where person_id = ? and person_duty_id = ?",
                     {TValue(c.Pid), TValue(c.Duty)})
                  .AsText(),
              c.Start);
  }
  EXPECT_EQ(Target("select max(person_village_duty_id) from person_village_duty").AsInteger(), 3);
  EXPECT_EQ(F.View.StatusTexts.back(), "Processing ... 3/3");

  // Without clearing the duties found again are updated under new identifiers; the role
  // without a duty is found again under duty 0, which it was written with.
  Import(false);
  EXPECT_EQ(Count("person_id = 1"), 2);
  EXPECT_EQ(Count("person_id = 1 and person_village_duty_id > 3"), 2);
  EXPECT_EQ(Count("person_id = 2"), 1);
  EXPECT_EQ(Count("person_id = 2 and person_duty_id = 0 and person_village_duty_id > 3"), 1);
  EXPECT_EQ(Count(), 3);

  Import(true);
  EXPECT_EQ(Count(), 3);
  EXPECT_EQ(Target("select max(person_village_duty_id) from person_village_duty").AsInteger(), 3);
}

TEST_F(VillageDutiesTest, ARowThatCannotBePostedIsLoggedAndTheImportGoesOn) {
  // Identifier 1 is taken, so the first row's insert fails on the key.
  F.Db.Target.Execute(
      "insert into person_village_duty (person_village_duty_id, person_id, person_duty_id) "
      "values (1, 99, 99)");
  AddDuty(1, "01", "2020-01-02");
  AddDuty(2, "02", "2020-01-03");
  Import(false);

  int errors = 0;
  for (const auto& l : F.View.LogLines)
    if (l.find("Duplicate") != std::string::npos) ++errors;
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(Count("person_id = 1"), 0);
  EXPECT_EQ(Target("select person_village_duty_id from person_village_duty where person_id = 2").AsInteger(),
            2);
  EXPECT_EQ(Target("select person_id from person_village_duty where person_village_duty_id = 1").AsInteger(),
            99);
}

}  // namespace
}  // namespace jz
