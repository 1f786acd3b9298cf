// Health behaviour: nine rows per person, the value looked up in the behaviour's value
// list (the smallest value when the source value is no number, 0 when it is not listed),
// new identifiers on every write, and a behaviour without values ending the import.
#include <gtest/gtest.h>

#include "support/TestDatabase.h"

namespace jz {
namespace {

class BehavioursTest : public ::testing::Test {
 protected:
  void SetUp() override {
    F.Prepare();
    // Behaviour b lists the values b and 10 + b.
    for (int b = 1; b <= 9; ++b)
      F.Db.Target.Execute(
          "insert into person_behavior_value_list (person_behavior_value_list_id, person_behavior_id) "
          "values (?, ?), (?, ?)",
          {TValue(b), TValue(b), TValue(10 + b), TValue(b)});
  }
  void AddPerson(int pid, const std::vector<TValue>& values) {
    std::vector<TValue> params{TValue(pid)};
    params.insert(params.end(), values.begin(), values.end());
    F.Db.Source.Execute(
        "insert into personbehavior (pcucodeperson, pid, ciga, wisky, exercise, bigaccidentever, "
        "tonic, habitfoming, drugbyyourseft, sugar, salt) values "
        "('07712', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        params);
  }
  void Import(bool clear) {
    F.View.Tick("ClearOldDataCheck", clear);
    F.Form->ImportBehaviours();
  }
  TValue Target(const std::string& sql, const std::vector<TValue>& params = {}) {
    return F.Db.TargetValue(sql, params);
  }
  test::TMigrationFixture F;
};

TEST_F(BehavioursTest, NineRowsWithTheirValues) {
  struct Case {
    TValue Source;
    int Expected;
  } cases[] = {
      {TValue("1"), 1},                                         // listed
      {TValue(""), 2},                                          // empty: the smallest value of the behaviour
      {TValue("9"), 0},                                         // a number the behaviour does not list
      {TValue::Null(), 4},                                      // null: the smallest value
      {TValue("a"), 5},                                         // not a number: the smallest value
      {TValue("-"), 6},    {TValue("7"), 7}, {TValue("1"), 0},  // listed for behaviour 1 only
      {TValue("9"), 9},
  };
  std::vector<TValue> values;
  for (const auto& c : cases) values.push_back(c.Source);
  AddPerson(3, values);
  const TDateTime before = TDateTime::Now();
  Import(true);

  EXPECT_TRUE(F.View.Logged("Importing... Person behavior data"));
  EXPECT_EQ(Target("select count(*) from person_behavior_list").AsInteger(), 9);
  for (int b = 1; b <= 9; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(Target("select person_behavior_value_list_id from person_behavior_list where person_id = 3 and "
                     "person_behavior_id = ?",
                     {TValue(b)})
                  .AsInteger(),
              cases[b - 1].Expected);
    EXPECT_EQ(Target("select person_behavior_list_id from person_behavior_list where person_id = 3 and "
                     "person_behavior_id = ?",
                     {TValue(b)})
                  .AsInteger(),
              b);
  }
  EXPECT_GE(Target("select min(last_update) from person_behavior_list").AsDateTime().Milliseconds(),
            before.Milliseconds() - 2000);

  // Without clearing the same nine rows are rewritten under new identifiers.
  Import(false);
  EXPECT_EQ(Target("select count(*) from person_behavior_list").AsInteger(), 9);
  EXPECT_EQ(Target("select min(person_behavior_list_id) from person_behavior_list").AsInteger(), 10);
}

TEST_F(BehavioursTest, ABehaviourWithoutValuesEndsTheImportWhenItsFallbackIsNeeded) {
  F.Db.Target.Execute("delete from person_behavior_value_list where person_behavior_id = 5");
  AddPerson(1, {TValue("1"), TValue("2"), TValue("3"), TValue("4"), TValue("5"), TValue("6"), TValue("7"),
                TValue("8"), TValue("9")});  // 5 is no longer listed: 0, no fallback
  AddPerson(2, {TValue("1"), TValue("2"), TValue("3"), TValue("4"), TValue(""), TValue("6"), TValue("7"),
                TValue("8"), TValue("9")});
  F.View.Tick("ClearOldDataCheck", true);
  EXPECT_THROW(F.Form->ImportBehaviours(), std::exception);
  EXPECT_EQ(Target("select count(*) from person_behavior_list where person_id = 1").AsInteger(), 9);
  EXPECT_EQ(Target("select person_behavior_value_list_id from person_behavior_list where person_id = 1 and "
                   "person_behavior_id = 5")
                .AsInteger(),
            0);
  EXPECT_EQ(Target("select count(*) from person_behavior_list where person_id = 2").AsInteger(), 4);
}

}  // namespace
}  // namespace jz
