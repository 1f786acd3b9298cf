// The death register: the death row per person, the place code, the person marked dead,
// and a death of someone not in person still registered.
#include <gtest/gtest.h>

#include "support/TestDatabase.h"

namespace jz {
namespace {

class DeathsTest : public ::testing::Test {
 protected:
  void SetUp() override { F.Prepare(); }
  void AddDeath(int pid, const TValue& place) {
    F.Db.Source.Execute(
        "insert into persondeath (pcucodeperson, pid, deaddate, deadcause, source, cdeatha, deadplace) "
        "values ('07712', ?, '2024-03-04', 'I219', '1', 'R99', ?)",
        {TValue(pid), place});
  }
  TValue Target(const std::string& sql, const std::vector<TValue>& params = {}) {
    return F.Db.TargetValue(sql, params);
  }
  test::TMigrationFixture F;
};

TEST_F(DeathsTest, RegistersDeathsAndMarksPersons) {
  struct Case {
    int Pid;
    TValue Place;
    int Expected;  // -1: death_place keeps what it had (null)
  } cases[] = {{1, TValue("0"), 2}, {2, TValue("X"), 2},  {3, TValue("x"), 2},    {4, TValue("1"), 1},
               {5, TValue("2"), 1}, {6, TValue("3"), -1}, {7, TValue::Null(), -1}};
  for (const auto& c : cases) {
    F.Db.Target.Execute("insert into person (person_id, death) values (?, 'N')", {TValue(c.Pid)});
    AddDeath(c.Pid, c.Place);
  }
  AddDeath(8, TValue("1"));  // not in person
  F.View.Tick("ClearOldDataCheck", true);
  F.Form->ImportDeaths();

  EXPECT_TRUE(F.View.Logged("Importing... person_death data"));
  EXPECT_TRUE(F.View.StatusTexts.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Pid);
    const TValue place = Target("select death_place from person_death where person_id = ?", {TValue(c.Pid)});
    if (c.Expected < 0) EXPECT_TRUE(place.IsNull());
    else
      EXPECT_EQ(place.AsInteger(), c.Expected);
    EXPECT_EQ(Target("select death from person where person_id = ?", {TValue(c.Pid)}).AsText(), "Y");
    EXPECT_EQ(Target("select death_date from person where person_id = ?", {TValue(c.Pid)}).AsText(),
              "2024-03-04");
  }
  EXPECT_EQ(Target("select concat(death_date, death_diag_1, death_source, death_cause, death_place) "
                   "from person_death where person_id = 8")
                .AsText(),
            "2024-03-04I2191R991");
  EXPECT_EQ(Target("select count(*) from person where person_id = 8").AsInteger(), 0);

  // Rerun without clearing: rows are edited in place; an unknown place keeps the stored one.
  F.Db.Target.Execute("update person_death set death_place = 5 where person_id = 6");
  F.View.Tick("ClearOldDataCheck", false);
  F.Form->ImportDeaths();
  EXPECT_EQ(Target("select count(*) from person_death").AsInteger(), 8);
  EXPECT_EQ(Target("select death_place from person_death where person_id = 6").AsInteger(), 5);
}

// A death date that is no calendar date (a lenient server stored 2010-00-00) reads as no date:
// the person and the death row get what a death without a date gives, and the row is recorded.
TEST_F(DeathsTest, AnImpossibleDeathDateIsTakenAsNoDate) {
  F.Db.Target.Execute(
      "insert into person (person_id, death, death_date) values "
      "(1, 'N', '2001-01-01'), (2, 'N', null), (3, 'N', '2001-01-01')");
  F.Db.Source.Execute(
      "insert into persondeath (pcucodeperson, pid, deaddate, deadplace) values "
      "('07712', 1, '2010-00-00', '1'), ('07712', 2, '2024-03-04', '1'), ('07712', 3, null, '1')");
  F.View.Tick("ClearOldDataCheck", true);
  F.Form->ImportDeaths();
  auto person = [&](int pid) {
    return Target("select concat(death, '|', ifnull(death_date, 'none')) from person where person_id = ?",
                  {TValue(pid)})
        .AsText();
  };
  auto death = [&](int pid) {
    return Target("select ifnull(death_date, 'none') from person_death where person_id = ?", {TValue(pid)})
        .AsText();
  };
  EXPECT_EQ(person(2), "Y|2024-03-04");
  EXPECT_EQ(person(1), person(3));
  EXPECT_EQ(death(1), death(3));
  EXPECT_EQ(Target("select death_place from person_death where person_id = 1").AsInteger(), 1);
  bool recorded = false;
  for (const TRowEvent& e : F.Form->RowEvents())
    recorded =
        recorded || (e.Outcome == TRowOutcome::Transformed && e.SourceTable == "persondeath" &&
                     e.Key == "pcucodeperson=07712 pid=1" && e.What.find("2010-00-00") != std::string::npos);
  EXPECT_TRUE(recorded);
}

}  // namespace
}  // namespace jz
