// One behaviour suite for every driver: the operations the importers use (bound values,
// byte-transparent text, the catalogue, live cursors in both write modes, change-log
// write-back, batched writes, serial numbers) must behave the same on each server.
#include <gtest/gtest.h>

#include "gateway/DataSet.h"
#include "gateway/SqlScript.h"
#include "gateway/Thai.h"
#include "support/Backends.h"

namespace jz {
namespace {

using test::TBackend;

class DriverSuite : public ::testing::TestWithParam<TBackend> {
 protected:
  void SetUp() override {
    Db = std::make_unique<test::TScratchDatabase>(GetParam());
    Conn().Execute(
        "create table gw_item (id int not null primary key, name varchar(60), qty int default 0, born date, "
        "seen timestamp null, price decimal(10,2), note text, flag char(1) not null default 'N')");
    Conn().Execute("create table gw_nokey (a int, b varchar(20))");
  }
  TConnection& Conn() { return Db->Conn; }
  TValue Value(const std::string& sql, const std::vector<TValue>& params = {}) {
    TDataPacket p = Conn().Query(sql, params);
    return p.Rows.empty() ? TValue() : p.Rows[0][0];
  }
  std::unique_ptr<test::TScratchDatabase> Db;
};

// Every byte a TIS-620 text can hold (Thai letters, vowels, tone marks, digits), with the
// characters that end or escape SQL literals.
std::string AllThaiBytes() {
  std::string s;
  for (int b = 0xA1; b <= 0xDA; ++b) s += static_cast<char>(b);
  for (int b = 0xDF; b <= 0xFB; ++b) s += static_cast<char>(b);
  return s + " 'q' \"d\" \\ ? ;";
}

TEST_P(DriverSuite, BoundValuesAndThaiBytesComeBackUnchanged) {
  const std::string thai = AllThaiBytes();
  Conn().Execute("insert into gw_item (id, name, born, seen, price, note) values (?, ?, ?, ?, ?, ?)",
                 {TValue(1), TValue(thai.substr(0, 60)), TValue(TDateTime::Encode(2012, 5, 3)),
                  TValue(TDateTime::Encode(2012, 5, 3, 10, 11, 12)), TValue(12.5), TValue(thai)});
  Conn().Execute("insert into gw_item (id, name, qty) values (?, ?, ?)",
                 {TValue(2), TValue::Null(), TValue::Null()});
  TDataPacket p = Conn().Query(
      "select id, name, born, seen, price, note, qty from gw_item where id = ? or name = ? "
      "order by id",
      {TValue(2), TValue(thai.substr(0, 60))});
  ASSERT_EQ(p.Rows.size(), 2u);
  EXPECT_EQ(p.Rows[0][1].AsText(), thai.substr(0, 60));
  EXPECT_EQ(p.Rows[0][5].AsText(), thai);
  EXPECT_EQ(p.Rows[0][2].AsDateTime(), TDateTime::Encode(2012, 5, 3));
  EXPECT_EQ(p.Rows[0][3].AsDateTime(), TDateTime::Encode(2012, 5, 3, 10, 11, 12));
  EXPECT_DOUBLE_EQ(p.Rows[0][4].AsFloat(), 12.5);
  EXPECT_TRUE(p.Rows[1][1].IsNull());
  EXPECT_TRUE(p.Rows[1][6].IsNull());
  EXPECT_TRUE(IsNumericType(p.Fields[0].Type));
  EXPECT_TRUE(IsDateType(p.Fields[2].Type));
  EXPECT_TRUE(p.Fields[5].IsLargeObject);
  // A "?" inside a literal is text, not a placeholder; a hostile value is only data.
  EXPECT_EQ(Value("select count(*) from gw_item where name = '?' or id = ?", {TValue(2)}).AsInteger(), 1);
  EXPECT_EQ(Value("select count(*) from gw_item where name = ?", {TValue("' or '1'='1")}).AsInteger(), 0);
  // A thai text as a condition matches byte for byte.
  EXPECT_EQ(Value("select id from gw_item where note = ?", {TValue(thai)}).AsInteger(), 1);
}

TEST_P(DriverSuite, CatalogueTellsKeysDefaultsAndLargeObjects) {
  const TTableInfo& info = Conn().TableInfo("gw_item");
  EXPECT_EQ(info.PrimaryKey(), std::vector<std::string>{"id"});
  ASSERT_NE(info.Column("flag"), nullptr);
  EXPECT_TRUE(info.Column("flag")->HasDefault);
  EXPECT_EQ(info.Column("flag")->DefaultValue.AsText(), "N");
  EXPECT_EQ(info.Column("qty")->DefaultValue.AsText(), "0");
  EXPECT_TRUE(info.Column("note")->LargeObject);
  EXPECT_FALSE(info.Column("name")->LargeObject);
  EXPECT_TRUE(Conn().TableInfo("gw_nokey").PrimaryKey().empty());
  EXPECT_THROW(Conn().TableInfo("gw_missing"), EDatabaseError);
}

// A wide table's columns are found by name in any case, the first of two that differ only in case,
// also in a copy of the catalogue entry and after columns are added.
TEST(TableInfo, WideTableColumnsAreFoundInAnyCase) {
  TTableInfo info;
  for (int i = 0; i < 40; ++i) info.Columns.push_back(TColumnInfo{"Col" + std::to_string(i)});
  info.Columns[7].Name = "vn";
  info.Columns[9].Name = "VN";
  info.Columns[9].PrimaryKey = true;
  ASSERT_NE(info.Column("COL3"), nullptr);
  EXPECT_EQ(info.Column("COL3")->Name, "Col3");
  EXPECT_EQ(info.Column("Vn"), &info.Columns[7]);
  EXPECT_EQ(info.Column("col40"), nullptr);
  const TTableInfo copy = info;
  EXPECT_EQ(copy.Column("col39"), &copy.Columns[39]);
  info.Columns.push_back(TColumnInfo{"Col40"});
  EXPECT_EQ(info.Column("col40"), &info.Columns[40]);
}

// A statement asked before a column is added gives the new column afterwards (a statement the
// driver keeps prepared would give the old columns, or fail and leave the connection waiting).
TEST_P(DriverSuite, AStatementAskedBeforeAColumnIsAddedGivesItAfterwards) {
  Conn().Execute("insert into gw_item (id, name) values (1, 'a')");
  const std::string sql = "select * from gw_item where id = ?";
  EXPECT_EQ(Conn().Query(sql, {TValue(1)}).Fields.size(), 8u);
  Conn().Execute("alter table gw_item add extra int null");
  const TDataPacket p = Conn().Query(sql, {TValue(1)});
  ASSERT_EQ(p.Fields.size(), 9u);
  EXPECT_EQ(p.Fields[8].Name, "extra");
  ASSERT_EQ(p.Rows.size(), 1u);
  EXPECT_TRUE(p.Rows[0][8].IsNull());
}

// A cursor that posts many rows keeps the statements of the shape it last posted: rows of
// another select (other columns) and rows after a change of the table are written as they are.
TEST_P(DriverSuite, ALiveCursorWritesEachShapeOfRowsItPosts) {
  TQuery q("q");
  q.SetConnection(&Conn());
  auto post = [&](const std::string& select, int id) {
    q.Open(select + " from gw_item where id = ?", {TValue(-1)});
    q.Append();
    q["id"] = TValue(id);
    q["name"] = TValue("n" + std::to_string(id));
    if (q.HasField("qty")) q["qty"] = TValue(id * 10);
    if (q.HasField("extra")) q["extra"] = TValue(id * 100);
    q.Post();
  };
  post("select id, name", 1);
  post("select qty, name, id", 2);
  post("select id, name", 3);
  Conn().Execute("alter table gw_item add extra int null");
  post("select id, qty, name, extra", 4);
  post("select id, name", 5);
  TDataPacket p = Conn().Query("select id, name, qty, extra from gw_item order by id");
  ASSERT_EQ(p.Rows.size(), 5u);
  for (size_t r = 0; r < p.Rows.size(); ++r) {
    SCOPED_TRACE(r);
    const int id = static_cast<int>(r) + 1;
    EXPECT_EQ(p.Rows[r][0].AsInteger(), id);
    EXPECT_EQ(p.Rows[r][1].AsText(), "n" + std::to_string(id));
    EXPECT_EQ(p.Rows[r][2].AsInteger(), id == 2 || id == 4 ? id * 10 : 0);  // else the column's default
    if (id == 4) EXPECT_EQ(p.Rows[r][3].AsInteger(), 400);
    else
      EXPECT_TRUE(p.Rows[r][3].IsNull());
  }
}

TEST_P(DriverSuite, LiveCursorWritesOnlyChangedColumnsByKey) {
  Conn().Execute("insert into gw_item (id, name, qty) values (1, 'a', 1)");
  TQuery q("fcds2", TWriteMode::ChangedOnly);
  q.SetConnection(&Conn());
  q.Open("select * from gw_item where id = ?", {TValue(1)});
  q.Edit();
  Conn().Execute("update gw_item set qty = 42 where id = 1");  // a change behind the cursor's back
  q["name"] = TValue("b");
  q.Post();
  EXPECT_EQ(Value("select qty from gw_item where id = 1").AsInteger(), 42);
  EXPECT_EQ(Value("select name from gw_item where id = 1").AsText(), "b");
  // An appended row takes the column defaults and is written with its key.
  q.Open("select * from gw_item where id = ?", {TValue(2)});
  q.Append();
  EXPECT_EQ(q["flag"].AsString(), "N");
  q["id"] = TValue(2);
  q["born"] = TValue(TDateTime());  // day zero, as a null source date reads
  q.Post();
  EXPECT_EQ(Value("select flag from gw_item where id = 2").AsText(), "N");
  EXPECT_EQ(Value("select born from gw_item where id = 2").AsDateTime(), TDateTime());
  // A row deleted by another session cannot be updated.
  q.Open("select * from gw_item where id = ?", {TValue(2)});
  q.Edit();
  q["name"] = TValue("gone");
  Conn().Execute("delete from gw_item where id = 2");
  try {
    q.Post();
    ADD_FAILURE() << "posted a row that no longer exists";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Record not found or changed by another user");
  }
}

TEST_P(DriverSuite, LiveCursorWithoutKeyFindsTheRowByEveryValueNullsIncluded) {
  Conn().Execute("insert into gw_nokey (a, b) values (1, null)");
  Conn().Execute("insert into gw_nokey (a, b) values (2, 'x')");
  TQuery q("fcds", TWriteMode::AllColumns);
  q.SetConnection(&Conn());
  q.Open("select * from gw_nokey where a = 1");
  q.Edit();
  q["b"] = TValue("set");
  q.Post();
  EXPECT_EQ(Value("select b from gw_nokey where a = 1").AsText(), "set");
  EXPECT_EQ(Value("select b from gw_nokey where a = 2").AsText(), "x");
  q.Open("select * from gw_nokey where a = 2");
  q.Delete();
  EXPECT_EQ(Value("select count(*) from gw_nokey").AsInteger(), 1);
}

TEST_P(DriverSuite, AppendedRowLearnsTheKeyTheServerGaveIt) {
  Conn().Execute(GetParam().AutoIncrementKey);
  TQuery q("q");
  q.SetConnection(&Conn());
  for (const char* name : {"one", "two"}) {
    q.Open("select * from gw_auto where id = ?", {TValue(-1)});
    q.Append();
    q["name"] = TValue(name);
    q.Post();
  }
  EXPECT_EQ(q["id"].AsInteger(), Value("select id from gw_auto where name = 'two'").AsInteger());
  // The row read back is the row written: editing it changes that row only.
  q.Edit();
  q["name"] = TValue("second");
  q.Post();
  EXPECT_EQ(Value("select count(*) from gw_auto where name = 'second'").AsInteger(), 1);
  EXPECT_EQ(Value("select count(*) from gw_auto where name = 'one'").AsInteger(), 1);
}

TEST_P(DriverSuite, ChangeLogWriteBackCountsFailuresAndGoesOnInsideABatch) {
  Conn().Execute("insert into gw_item (id, name) values (1, 'a')");
  Conn().Execute("insert into gw_item (id, name) values (3, 'c')");
  TMemTable table(Conn().Query("select * from gw_item order by id"));
  table.Append();
  table["id"] = TValue(1);  // a duplicate key: this change fails
  table.Post();
  table.Append();
  table["id"] = TValue(2);
  table["name"] = TValue("two");
  table.Post();
  table.First();
  table.Edit();
  table["name"] = TValue("edited");
  table.Post();
  table.Next();
  table.Delete();  // row 3
  ASSERT_EQ(table.ChangeCount(), 4);
  // In a batch the writes share a transaction; the failed one must not take the others with it.
  Conn().SetBatching(true);
  EXPECT_EQ(WriteChangeLog(Conn(), table.Fields(), table.ChangeLog(), "select * from gw_item", {}), 1);
  Conn().Execute("insert into gw_item (id, name) values (4, 'after')");
  Conn().SetBatching(false);
  TDataPacket p = Conn().Query("select id, name, flag from gw_item order by id");
  ASSERT_EQ(p.Rows.size(), 3u);
  EXPECT_EQ(p.Rows[0][1].AsText(), "edited");
  EXPECT_EQ(p.Rows[1][1].AsText(), "two");
  EXPECT_EQ(p.Rows[1][2].AsText(), "N");  // left to the column's default
  EXPECT_EQ(p.Rows[2][1].AsText(), "after");
}

TEST_P(DriverSuite, RolledBackBatchLeavesNothing) {
  Conn().SetBatching(true);
  Conn().Execute("insert into gw_item (id) values (?)", {TValue(1)});
  EXPECT_THROW(Conn().Execute("insert into gw_item (id) values (?)", {TValue(1)}), EDatabaseError);
  Conn().Rollback();
  Conn().SetBatching(false);
  EXPECT_EQ(Value("select count(*) from gw_item").AsInteger(), 0);
}

TEST_P(DriverSuite, RowsSentAsArraysLandAsRowsWrittenOneByOne) {
  // The private MariaDB (10.2 or later) takes them through its own client library.
  if (GetParam().Name == "MariaDB") ASSERT_TRUE(Conn().TakesArrays());
  if (!Conn().TakesArrays()) GTEST_SKIP() << "this server takes no arrays of values";
  const std::string thai = AllThaiBytes();
  const std::string columns = " (id, name, qty, born, seen, price, note) values (?, ?, ?, ?, ?, ?, ?)";
  const std::string insert = "insert into gw_item" + columns;
  const TValue null = TValue::Null();
  // Each kind of value, nulls between them, and a column (qty) of nulls only.
  const std::vector<std::vector<TValue>> rows = {
      {TValue(1), TValue(thai.substr(0, 60)), null, TValue(TDateTime::Encode(2012, 5, 3)),
       TValue(TDateTime::Encode(2012, 5, 3, 10, 11, 12)), TValue(12.5), TValue(thai)},
      {TValue(2), null, null, null, null, null, TValue("")},
      {TValue(3), TValue("x"), null, TValue(TDateTime::Encode(1999, 12, 31)), null, TValue(0.01), null},
  };
  auto table = [&](const std::string& name) {
    TDataPacket p =
        Conn().Query("select id, name, qty, born, seen, price, note from " + name + " order by id");
    std::string all;
    for (const TRow& r : p.Rows)
      for (const TValue& v : r) all += (v.IsNull() ? std::string("<null>") : v.AsText()) + "|";
    return all;
  };
  Conn().Execute("create table gw_alone like gw_item");
  for (const auto& row : rows) Conn().Execute("insert into gw_alone" + columns, row);
  const int64_t before = Conn().Counts.Inserted;
  std::vector<const std::vector<TValue>*> all;
  for (const auto& row : rows) all.push_back(&row);
  ASSERT_TRUE(Conn().ExecuteMany(insert, all));
  EXPECT_EQ(Conn().Counts.Inserted - before, 3);
  EXPECT_EQ(table("gw_item"), table("gw_alone"));
  EXPECT_NE(table("gw_item").find(thai), std::string::npos);

  // Not sent: a column with values of two kinds, or a text longer than its column while cuts are told.
  const std::vector<TValue> mixed = {TValue(4), TValue(7), null, null, null, null, null};
  const std::vector<TValue> text = {TValue(5), TValue("7"), null, null, null, null, null};
  const std::vector<TValue> tooLong = {TValue(6), TValue(std::string(61, 'x')), null, null, null, null, null};
  EXPECT_FALSE(Conn().ExecuteMany(insert, {&mixed, &text}));
  Conn().OnShortened = [](const TShortenedText&) {};
  EXPECT_FALSE(Conn().ExecuteMany(insert, {&text, &tooLong}));
  Conn().OnShortened = nullptr;
  EXPECT_EQ(Value("select count(*) from gw_item").AsInteger(), 3);

  // A refused row fails the whole request; the statement then writes single rows again.
  EXPECT_THROW(Conn().ExecuteMany(insert, {&text, &rows[0]}), EDatabaseError);
  Conn().Execute(insert, text);
  EXPECT_EQ(Value("select name from gw_item where id = 5").AsText(), "7");
}

TEST_P(DriverSuite, SerialNumbersComeFromTheTargetsFunction) {
  if (GetParam().TargetFixture.empty()) GTEST_SKIP() << "no target schema for this server";
  RunSqlScriptFile(Conn(), GetParam().TargetFixture);
  const std::string next = "select get_serialnumber(?) as cc ";
  EXPECT_EQ(Value(next, {TValue("village_id")}).AsInteger(), 1);  // a missing counter starts at 1
  EXPECT_EQ(Value(next, {TValue("village_id")}).AsInteger(), 2);
  Conn().Execute("update serial set serial_no = null where name = ?", {TValue("village_id")});
  EXPECT_EQ(Value(next, {TValue("village_id")}).AsInteger(), 1);  // null counts as 0
  Conn().Execute("insert into serial (name, serial_no) values (?, ?)", {TValue("house_id"), TValue(41)});
  EXPECT_EQ(Value(next, {TValue("house_id")}).AsInteger(), 42);
}

INSTANTIATE_TEST_SUITE_P(Drivers, DriverSuite, ::testing::ValuesIn(test::Backends()),
                         [](const ::testing::TestParamInfo<TBackend>& info) { return info.param.Name; });

}  // namespace
}  // namespace jz
