// Setting one column of many rows a statement, and rows of a target table read once for
// find-or-append, on the private MariaDB: the values rows end with, what an error leaves, and
// which keys are answered from memory.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "console/ColumnUpdates.h"
#include "console/HeldRows.h"
#include "support/TestDatabase.h"

namespace jz {
namespace {

class ColumnUpdatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    F.Prepare();
    F.Db.Target.Execute("drop table if exists scratch_row");
    F.Db.Target.Execute(
        "create table scratch_row (id int not null primary key, pick int null, note varchar(8) null, "
        "day date null, at datetime null) engine=InnoDB default charset=tis620");
  }
  TJHCISConvertForm& Form() { return *F.Form; }
  std::string Picks() {
    return F.Db
        .TargetValue(
            "select group_concat(id, ':', ifnull(pick, '-'), ifnull(note, '') order by id) from scratch_row")
        .AsText();
  }

  test::TMigrationFixture F;
};

TEST_F(ColumnUpdatesTest, RowsEndWithTheirLastValueAndKeepTheirOtherColumns) {
  for (int id = 1; id <= 1203; ++id)
    F.Db.Target.Execute("insert into scratch_row (id, note) values (?, 'n')", {TValue(id)});
  ASSERT_TRUE(TColumnUpdates::Available(Form()));
  TColumnUpdates picks(Form(), "scratch_row", "id", "pick");
  // More rows than one statement takes; row 2 is set twice, the second time after a statement.
  for (int id = 1; id <= 1203; ++id) picks.Set(TValue(id), TValue(id * 10));
  picks.Set(TValue(2), TValue(7));
  picks.Set(TValue(2), TValue(8));
  picks.Write();
  EXPECT_EQ(F.Db.TargetValue("select count(*) from scratch_row where pick = id * 10").AsInteger(), 1202);
  EXPECT_EQ(F.Db.TargetValue("select pick from scratch_row where id = 2").AsInteger(), 8);
  EXPECT_EQ(F.Db.TargetValue("select count(*) from scratch_row where note = 'n'").AsInteger(), 1203);
}

TEST_F(ColumnUpdatesTest, AnErrorLeavingTheLoopKeepsWhatWasSetBeforeIt) {
  F.Db.Target.Execute("insert into scratch_row (id) values (1), (2), (3)");
  TColumnUpdates picks(Form(), "scratch_row", "id", "pick");
  EXPECT_THROW(picks.Around([&] {
    picks.Set(TValue(1), TValue(11));
    picks.Set(TValue(2), TValue(22));
    throw std::runtime_error("row 3 failed");
  }),
               std::runtime_error);
  EXPECT_EQ(Picks(), "1:11,2:22,3:-");
}

TEST_F(ColumnUpdatesTest, HeldRowsAnswerOnlyKeysThatCompareExactly) {
  F.Db.Target.Execute(
      "insert into scratch_row (id, pick, note, day, at) values (1, 5, 'a', '2024-01-02', '2024-01-02 "
      "08:00:00'), "
      "(2, 5, 'b', '2024-01-03', null), (3, 6, 'c', null, null)");
  THeldRows byId(Form(), "scratch_row", {"id"});
  THeldRows byPickAndDay(Form(), "scratch_row", {"pick", "day"});
  THeldRows byTime(Form(), "scratch_row", {"at"});
  THeldRows byPick(Form(), "scratch_row", {"pick"});
  using A = THeldRows::TAnswer;
  struct Case {
    THeldRows* Held;
    std::vector<TValue> Key;
    A Answer;
    const char* Note;  // of the row found
  } cases[] = {
      {&byId, {TValue(2)}, A::Row, "b"},
      {&byId, {TValue("3")}, A::Row, "c"},  // a number as text
      {&byId, {TValue(9)}, A::None, ""},
      {&byId, {TValue("x")}, A::Ask, ""},  // no whole number: as the server compares it
      {&byId, {TValue::Null()}, A::Ask, ""},
      {&byPickAndDay, {TValue(5), TValue("2024-01-03")}, A::Row, "b"},
      {&byPickAndDay, {TValue(5), TValue("2024-01-04")}, A::None, ""},
      {&byPickAndDay, {TValue(5), TValue("2024-1-3")}, A::Ask, ""},  // a day spelt otherwise
      {&byPick, {TValue(5)}, A::Ask, ""},                            // two rows: the server's first
      {&byPick, {TValue(6)}, A::Row, "c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Key[0].AsText());
    TDataPacket rows;
    EXPECT_EQ(c.Held->Find(c.Key, rows), c.Answer);
    if (c.Answer == A::Row) {
      ASSERT_EQ(rows.Rows.size(), 1u);
      EXPECT_EQ(rows.Rows[0][rows.FieldIndex("note")].AsText(), c.Note);
    }
  }
  // A date and time column is never compared in memory.
  TDataPacket rows;
  EXPECT_FALSE(byTime.Usable());
  EXPECT_EQ(byTime.Find({TValue("2024-01-02 08:00:00")}, rows), A::Ask);
  // A key looked up once (its row may be written since) is asked from then on.
  byId.Written({TValue(2)});
  EXPECT_EQ(byId.Find({TValue(2)}, rows), A::Ask);
  EXPECT_EQ(byId.Find({TValue(1)}, rows), A::Row);
}

}  // namespace
}  // namespace jz
