// The gateway against the private MariaDB: value model, live cursors in both write
// modes, find-or-append, packet write-back, value lists and byte transparency.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "console/RowBatch.h"
#include "gateway/Thai.h"
#include "support/TestDatabase.h"

namespace jz {
namespace {

using test::Tis;

// Each test starts with F.Prepare and then creates two target tables in the TIS-620 character set,
// so every test below can write to gw_item and gw_nokey through the form's target connection.
class GatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    F.Prepare();
    // gw_item has one column of each kind the gateway maps: int, varchar, date, decimal and text,
    // all nullable, plus a not-null char flag whose server default 'N' an appended row is expected
    // to take before anything is written.
    F.Db.Target.Execute(
        "create table gw_item (id int not null primary key, name varchar(60) null, qty int null, "
        "born date null, price decimal(10,2) null, note text null, flag char(1) not null default 'N') "
        "default charset tis620");
    // gw_nokey has no key of any kind, so two rows can match the same condition; the
    // first-of-two-rows test relies on this.
    F.Db.Target.Execute("create table gw_nokey (a int null, b varchar(20) null) default charset tis620");
  }
  test::TMigrationFixture F;
  // Dereferences F.Form, so the fixture must have built the form before any test calls this.
  TJHCISConvertForm& Form() { return *F.Form; }
};

// Two kinds of "nothing" come back from QueryValue. No row at all is empty and converts leniently
// to "", 0 and day zero. A row whose column is NULL gives "" as text but throws EConvertError when
// read as a number or a date.
TEST_F(GatewayTest, QueryValueDistinguishesEmptyFromNull) {
  F.Db.Target.Execute("insert into gw_item (id, name, qty) values (1, null, null)");
  // No row has id 99, so the value is empty rather than null.
  const TValue none = Form().QueryValue("select qty from gw_item where id = 99");
  EXPECT_TRUE(none.IsEmpty());
  EXPECT_EQ(none.AsText(), "");
  EXPECT_EQ(none.AsInteger(), 0);
  EXPECT_TRUE(none.AsDateTime().IsDayZero());

  // Row 1 exists with qty NULL, so this value is null, not empty.
  const TValue null = Form().QueryValue("select qty from gw_item where id = 1");
  EXPECT_TRUE(null.IsNull());
  EXPECT_EQ(null.AsText(), "");
  EXPECT_THROW(null.AsInteger(), EConvertError);
  EXPECT_THROW(null.AsDateTime(), EConvertError);
}

// A double-quoted literal in the program's text matches the row stored as 'x', so the server reads
// it as a single-quoted string.
TEST_F(GatewayTest, DoubleQuotedLiteralsReachTheServerAsSingleQuoted) {
  F.Db.Target.Execute("insert into gw_item (id, name) values (1, 'x')");
  EXPECT_EQ(Form().QueryValue("select id from gw_item where name = \"x\"").AsInteger(), 1);
  // "^^" is how the program writes a double quote the server must see.
  EXPECT_EQ(Form().QueryValue("select concat(^^a^^, name) from gw_item").AsText(), "ax");
}

TEST_F(GatewayTest, QueryPacketRunsCommandsAndReturnsNothing) {
  F.Db.Target.Execute("insert into gw_item (id, name) values (1, 'x')");
  // The leading spaces do not stop the text being recognised as a command; a command yields no
  // packet, and the row really is gone.
  EXPECT_FALSE(Form().QueryPacket("  delete from gw_item where id = 1").has_value());
  EXPECT_EQ(F.Db.TargetValue("select count(*) from gw_item").AsInteger(), 0);
  // The table is empty after the delete, yet a select still yields a packet, so an empty result is
  // a packet with no rows, not a missing one.
  EXPECT_TRUE(Form().QueryPacket("select * from gw_item").has_value());
}

// The rules for QueryValueList. Integers are listed bare and a NULL integer becomes -1. Text and
// decimals are single-quoted and a NULL decimal becomes ''. An empty result gives -999 for an
// integer column and two double quotes for a text column.
TEST_F(GatewayTest, QueryValueListTypingRules) {
  struct Case {
    const char* Sql;
    const char* Expected;
  } cases[] = {
      {"select qty from gw_item where id > 100", "-999"},
      {"select name from gw_item where id > 100", "''"},  // the two double quotes, after the server's view
      {"select qty from gw_item order by id", "5,-1"},
      {"select name from gw_item order by id", "'a'b','c'"},
      {"select price from gw_item order by id", "'1.5',''"},
  };
  // Row 1 holds name a'b, written with a doubled quote in SQL, along with qty 5 and price 1.5. Row
  // 2 has NULL qty and price, which become -1 and '' in the lists.
  F.Db.Target.Execute(
      "insert into gw_item (id, name, qty, price) values (1, 'a''b', 5, 1.5), (2, 'c', null, null)");
  for (const auto& c : cases) {
    std::string list = Form().QueryValueList(c.Sql);
    // This entry is compared against two double-quote characters, the program's own form of the
    // empty string that the server reads as ''.
    if (std::string(c.Expected) == "''") {
      EXPECT_EQ(list, "\"\"") << c.Sql;
    } else {
      EXPECT_EQ(list, c.Expected) << c.Sql;
    }
  }
}

// A value full of quotes, a backslash, "^^", semicolons and comment marks travels only as data.
// The cursor stores it byte for byte, a bound condition matches only that row, and the table it
// names is still there afterwards.
TEST_F(GatewayTest, HostileValuesTravelAsDataAndRunNothing) {
  const std::string hostile = "O'Brien \"x\" \\ ^^ ; -- drop table gw_item; ' or '1'='1";
  // fcds2 is attached to the target connection before its first use in this test.
  Form().fcds2.SetConnection(&Form().ZConnection1);
  // The table is empty, so FindOrAppend appends a row; its true result means the cursor is ready
  // to write, not that a row was found.
  ASSERT_TRUE(Form().FindOrAppend(Form().fcds2, "select * from gw_item where id = ?", {TValue(7)}));
  Form().fcds2["id"] = TValue(7);
  // substr(0, 60) cuts the value to the varchar(60) column's width if it is longer.
  Form().fcds2["name"] = TValue(hostile.substr(0, 60));
  Form().fcds2.Post();
  EXPECT_EQ(F.Db.TargetValue("select name from gw_item where id = 7").AsText(), hostile.substr(0, 60));
  // The same value as a bound condition finds the row and nothing else.
  EXPECT_EQ(Form()
                .QueryValue("select count(*) from gw_item where name = ?", {TValue(hostile.substr(0, 60))})
                .AsInteger(),
            1);
  // The condition text, bound as a value, is compared as a plain string and matches no name, so
  // the count is 0.
  EXPECT_EQ(
      Form().QueryValue("select count(*) from gw_item where name = ?", {TValue("' or '1'='1")}).AsInteger(),
      0);
  // The table still exists in the current schema, so the drop text inside the value never ran.
  EXPECT_EQ(
      F.Db.TargetValue("select count(*) from information_schema.tables where table_schema = database() and "
                       "table_name = 'gw_item'")
          .AsInteger(),
      1);
}

// Tis turns the text into TIS-620 bytes. These are bound into the source, read through both source
// connections, and written to the target twice: through the fcds cursor as id 1 and through a
// packet write-back as id 2.
TEST_F(GatewayTest, ThaiBytesPassUnchangedThroughEveryConnection) {
  const std::string thai = Tis("สมชาย ใจดี");
  F.Db.Source.Execute(
      "insert into village (pcucode, villcode, villno, villname) values ('07712', '12345601', '1', ?)",
      {TValue(thai)});
  // Read on both source connections, written on the target through a cursor and a write-back.
  Form().JHCISQuery1.Open("select villname from village");
  Form().adoquery1.Open("select villname from village");
  EXPECT_EQ(Form().JHCISQuery1["villname"].AsString(), thai);
  EXPECT_EQ(Form().adoquery1["villname"].AsString(), thai);
  // gw_item is empty, so this appends the row for id 1.
  Form().FindOrAppend(Form().fcds, "select * from gw_item where id = ?", {TValue(1)});
  Form().fcds["id"] = TValue(1);
  // The source field's Value is assigned as it stands, so the bytes reach the cursor without going
  // through a string.
  Form().fcds["name"] = Form().JHCISQuery1["villname"].Value();
  Form().fcds.Post();
  // No row has id 2, so the packet is empty but carries gw_item's columns for the row appended to
  // it.
  TMemTable table(*Form().QueryPacket("select * from gw_item where id = 2"));
  table.Append();
  table["id"] = TValue(2);
  table["name"] = TValue(thai);
  table.Post();
  // A result of 0 means no changed row failed to write.
  EXPECT_EQ(Form().ApplyPacketChanges(table, "select * from gw_item where id = 2"), 0);
  // CommitAll comes before the checks, which read through another session.
  Form().CommitAll();
  // Comparing hex proves the stored bytes equal the bound TIS-620 bytes, not merely text that
  // converts to the same thing.
  EXPECT_EQ(F.Db.TargetValue("select hex(name) from gw_item where id = 1").AsText(),
            F.Db.TargetValue("select hex(?)", {TValue(thai)}).AsText());
  EXPECT_EQ(F.Db.TargetValue("select name from gw_item where id = 2").AsText(), thai);
}

// Worked case: fcds2 writes only the columns changed on it, so the qty of 42 set behind its back
// survives its post. fcds then reads qty 42, someone sets qty to 7, and fcds's post writes every
// column it read, putting 42 back.
TEST_F(GatewayTest, CursorWriteModes) {
  F.Db.Target.Execute("insert into gw_item (id, name, qty) values (1, 'a', 1)");
  // fcds2 writes only changed columns: a change made behind its back survives.
  Form().FindOrAppend(Form().fcds2, "select * from gw_item where id = ?", {TValue(1)});
  F.Db.Target.Execute("update gw_item set qty = 42 where id = 1");
  Form().fcds2["name"] = TValue("b");
  Form().fcds2.Post();
  EXPECT_EQ(F.Db.TargetValue("select qty from gw_item where id = 1").AsInteger(), 42);
  EXPECT_EQ(F.Db.TargetValue("select name from gw_item where id = 1").AsText(), "b");
  // fcds writes every column it read.
  Form().FindOrAppend(Form().fcds, "select * from gw_item where id = ?", {TValue(1)});
  F.Db.Target.Execute("update gw_item set qty = 7 where id = 1");
  Form().fcds["name"] = TValue("c");
  Form().fcds.Post();
  EXPECT_EQ(F.Db.TargetValue("select qty from gw_item where id = 1").AsInteger(), 42);
}

// A cursor opened on a result known to be empty, without asking the server: only after the
// same text has been asked once; the row appended to it is written like any other.
TEST_F(GatewayTest, CursorOpenedOnAKnownEmptyResultAppendsRows) {
  // OpenKnownEmpty answers without the server only for a text this cursor has already asked. It
  // returns false and leaves the cursor inactive otherwise, even when another text on the same
  // table has been asked.
  TQuery& q = Form().fcds;
  const std::string sql = "select * from gw_item where id = ?";
  EXPECT_FALSE(q.OpenKnownEmpty(sql, {TValue(5)}));
  EXPECT_FALSE(q.Active());
  // No row has id 4, so this asks the text and appends a row.
  Form().FindOrAppend(q, sql, {TValue(4)});
  // Cancel drops the row appended for id 4, so it is never posted.
  q.Cancel();
  EXPECT_FALSE(q.OpenKnownEmpty("select * from gw_item where qty = ?", {TValue(5)}));
  // The same text with another parameter now opens empty without a query, and the row appended to
  // it is posted and committed like any other.
  ASSERT_TRUE(q.OpenKnownEmpty(sql, {TValue(5)}));
  EXPECT_TRUE(q.IsEmpty());
  q.Append();
  q["id"] = TValue(5);
  q["name"] = TValue("known");
  q.Post();
  Form().CommitAll();
  EXPECT_EQ(F.Db.TargetValue("select name from gw_item where id = 5").AsText(), "known");
}

// A loop's cursor takes turns between look-ups: it knows the columns of each text it has asked,
// until a table's columns change on its connection.
TEST_F(GatewayTest, ACursorKnowsTheColumnsOfSeveralTextsUntilAColumnIsAdded) {
  // One cursor asks two texts in turn, and both stay known. After ZConnection1 adds a column, the
  // known columns are forgotten. The next FindOrAppend asks the server again and picks up extra,
  // and that text is known again with the new column.
  TQuery& q = Form().fcds;
  const std::string byId = "select * from gw_item where id = ?", byQty = "select * from gw_item where qty = ?";
  Form().FindOrAppend(q, byId, {TValue(4)});
  Form().FindOrAppend(q, byQty, {TValue(4)});
  q.Cancel();
  EXPECT_TRUE(q.OpenKnownEmpty(byId, {TValue(5)}));
  EXPECT_TRUE(q.OpenKnownEmpty(byQty, {TValue(5)}));
  q.Close();
  // The column is added through ZConnection1, the connection the form's cursors write on.
  Form().ZConnection1.Execute("alter table gw_item add extra int null");
  EXPECT_FALSE(q.OpenKnownEmpty(byId, {TValue(5)}));
  Form().FindOrAppend(q, byId, {TValue(5)});
  EXPECT_TRUE(q.HasField("extra"));
  q.Cancel();
  ASSERT_TRUE(q.OpenKnownEmpty(byId, {TValue(6)}));
  EXPECT_TRUE(q.HasField("extra"));
}

// The appended row shows the server's default 'N' before it is posted. TDateTime() is day zero,
// which is stored as the date 1899-12-30 rather than rejected or turned into NULL.
TEST_F(GatewayTest, AppendedRowTakesColumnDefaultsAndNullDatesStayWritable) {
  Form().FindOrAppend(Form().fcds, "select * from gw_item where id = ?", {TValue(3)});
  EXPECT_EQ(Form().fcds["flag"].AsString(), "N");
  Form().fcds["id"] = TValue(3);
  Form().fcds["born"] = TValue(TDateTime());  // day zero, as a null source date reads
  Form().fcds.Post();
  EXPECT_EQ(F.Db.TargetValue("select born from gw_item where id = 3").AsText(), "1899-12-30");
  EXPECT_EQ(F.Db.TargetValue("select flag from gw_item where id = 3").AsText(), "N");
}

// gw_nokey has two rows with a = 1 and no key. "order by b" puts 'x' first, FindOrAppend edits
// that row, and the post changes only it, leaving y and z.
TEST_F(GatewayTest, FindOrAppendEditsTheFirstOfTwoRows) {
  F.Db.Target.Execute("insert into gw_nokey values (1, 'x'), (1, 'y')");
  Form().FindOrAppend(Form().fcds2, "select * from gw_nokey where a = 1 order by b", {});
  EXPECT_EQ(Form().fcds2["b"].AsString(), "x");
  Form().fcds2["b"] = TValue("z");
  Form().fcds2.Post();
  EXPECT_EQ(F.Db.TargetValue("select group_concat(b order by b) from gw_nokey").AsText(), "y,z");
}

// Guarded runs the lambda and returns false when it throws. Assigning non-numeric text to the int
// column throws, and the column keeps the 5 set before.
TEST_F(GatewayTest, GuardedAssignmentKeepsTheOldValue) {
  Form().FindOrAppend(Form().fcds, "select * from gw_item where id = ?", {TValue(4)});
  Form().fcds["id"] = TValue(4);
  Form().fcds["qty"] = TValue(5);
  EXPECT_FALSE(Form().Guarded([&] { Form().fcds["qty"] = TValue("not a number"); }));
  EXPECT_EQ(Form().fcds["qty"].AsInteger(), 5);
}

// Three changes: an appended row with a duplicate id 1, which fails, an appended id 2, and an edit
// of the original first row. ApplyPacketChanges returns the count of rows that failed, 1, and
// applies the rest.
TEST_F(GatewayTest, ApplyPacketChangesCountsRowsThatCannotBeWritten) {
  F.Db.Target.Execute("insert into gw_item (id, name) values (1, 'a')");
  TMemTable table(*Form().QueryPacket("select * from gw_item"));
  table.Append();
  table["id"] = TValue(1);  // a duplicate key
  table.Post();
  table.Append();
  table["id"] = TValue(2);
  table.Post();
  // First moves to the row read from the server, id 1 'a', not to an appended one.
  table.First();
  table.Edit();
  table["name"] = TValue("edited");
  table.Post();
  // Each post is one change: two appends and one edit make 3.
  EXPECT_EQ(table.ChangeCount(), 3);
  EXPECT_EQ(Form().ApplyPacketChanges(table, "select * from gw_item"), 1);
  Form().CommitAll();
  EXPECT_EQ(F.Db.TargetValue("select group_concat(concat(id, name) order by id) from gw_item").AsText(),
            "1edited");
  EXPECT_EQ(F.Db.TargetValue("select count(*) from gw_item where id = 2").AsInteger(), 1);
}

// With batching on, rows 1 and 2 are inserted and row 3 throws. The Unguarded loop lets the error
// out, yet another session sees 2 rows, so the batch is committed when the loop ends.
TEST_F(GatewayTest, BatchedWritesAreCommittedWhenTheLoopEndsEvenOnError) {
  Form().ZConnection1.SetBatching(true);
  TMemTable rows(F.Db.Target.Query("select 1 as n union select 2 union select 3"));
  EXPECT_THROW(Form().ForEachRow(rows, TProgressForm::Counted, TErrorForm::Unguarded,
                                 [&](int n) {
                                   if (n == 3) throw EDatabaseError("stop");
                                   Form().ZConnection1.Execute("insert into gw_item (id) values (?)",
                                                               {TValue(n)});
                                 }),
               EDatabaseError);
  // Another session sees what was written before the error.
  EXPECT_EQ(F.Db.TargetValue("select count(*) from gw_item").AsInteger(), 2);
  // Batching is switched back off so later statements on ZConnection1 are sent as they come.
  Form().ZConnection1.SetBatching(false);
}

// RequestStop during row 2 lets that row finish and starts no later row. The loop then throws
// "stopped by the user", which RowGuard neither swallows nor logs. Rows 1 and 2 are committed, and
// the stop stays in force, so a later loop throws before its first row.
TEST_F(GatewayTest, AStopAskedForEndsTheLoopAtTheNextRowPastTheRowGuard) {
  Form().ZConnection1.SetBatching(true);
  // seq_1_to_5 is MariaDB's sequence table, giving the rows 1 to 5.
  TMemTable rows(F.Db.Target.Query("select seq from seq_1_to_5"));
  std::vector<int> done;
  try {
    Form().ForEachRow(rows, TProgressForm::Cursor, TErrorForm::RowGuard, [&](int n) {
      Form().ZConnection1.Execute("insert into gw_item (id) values (?)", {TValue(n)});
      done.push_back(n);
      if (n == 2) Form().RequestStop();
    });
    // Reached only if ForEachRow returns normally.
    ADD_FAILURE() << "the loop ran to its end";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "stopped by the user");
  }
  EXPECT_EQ(done, (std::vector<int>{1, 2})) << "the row in progress is finished, no later row starts";
  EXPECT_FALSE(F.View.Logged("stopped by the user")) << "the row guard does not swallow the stop";
  // Another session sees both rows: what was written is committed.
  EXPECT_EQ(F.Db.TargetValue("select count(*) from gw_item").AsInteger(), 2);
  // A later loop of the same run does not start.
  int later = 0;
  // The same rows run again, but the stop already asked for throws std::runtime_error before the
  // body runs, so later stays 0.
  EXPECT_THROW(Form().ForEachRow(rows, TProgressForm::Counted, TErrorForm::RowGuard, [&](int) { ++later; }),
               std::runtime_error);
  EXPECT_EQ(later, 0);
  Form().ZConnection1.SetBatching(false);
}

// RowGuard logs row 2's error and goes on to row 3. The progress maximum and position both end at
// 3, and the last status names 3 of 3.
TEST_F(GatewayTest, RowGuardLogsAndGoesOn) {
  TMemTable rows(F.Db.Target.Query("select 1 as n union select 2 union select 3"));
  Form().ForEachRow(rows, TProgressForm::Cursor, TErrorForm::RowGuard, [&](int n) {
    if (n == 2) throw EDatabaseError("row two failed");
  });
  EXPECT_TRUE(F.View.Logged("row two failed"));
  EXPECT_EQ(F.View.Max, 3);
  EXPECT_EQ(F.View.Position, 3);
  EXPECT_EQ(F.View.StatusTexts.back(), "Processing ... 3/3");
}

// Counted progress sets the status only at each 25th row, so 60 rows give 25/60 and 50/60 but no
// 60/60. With 24 rows the status never changes, yet the position still reaches 24.
TEST_F(GatewayTest, CountedProgressChangesStatusOnlyEvery25Rows) {
  TMemTable rows(F.Db.Target.Query("select seq from seq_1_to_60"));
  Form().ForEachRow(rows, TProgressForm::Counted, TErrorForm::Unguarded, [](int) {});
  EXPECT_EQ(F.View.StatusTexts, (std::vector<std::string>{"Processing ... 25/60", "Processing ... 50/60"}));
  // Fewer than 25 rows never change it.
  F.View.StatusTexts.clear();
  TMemTable few(F.Db.Target.Query("select seq from seq_1_to_24"));
  Form().ForEachRow(few, TProgressForm::Counted, TErrorForm::Unguarded, [](int) {});
  EXPECT_TRUE(F.View.StatusTexts.empty());
  EXPECT_EQ(F.View.Position, 24);
}

// The loop starts on a page of 2 rows and calls Next at each page end, which loads the next page
// into the same rows. Rows are numbered on across pages, 1 to 6, and Total sets the progress
// maximum to 6.
TEST_F(GatewayTest, ALoopOverPagesCountsOnAndWritesEachPagesBatchBeforeTheNext) {
  TMemTable rows(F.Db.Target.Query("select seq from seq_1_to_2"));
  const std::vector<std::string> later = {"select seq from seq_3_to_5", "select 6 as seq"};
  size_t page = 0;
  TSourcePages pages;
  pages.Total = 6;
  std::vector<int64_t> inTargetAtPageEnd;
  // Next is called three times. It first records how many rows the target holds, then opens the
  // next text, or returns false once both are used, which ends the loop.
  pages.Next = [&] {
    // Another session: a statement of the loop's own would write the batch first.
    inTargetAtPageEnd.push_back(F.Db.TargetValue("select count(*) from gw_item").AsInteger());
    // page reaches 2 after both later texts have been opened.
    if (page == later.size()) return false;
    rows.Open(F.Db.Target.Query(later[page++]));
    return true;
  };
  // The batch's inserts are collected per page; the counts 2, 5 and 6 seen in Next show each
  // page's inserts are written before the next page is asked.
  TRowBatch batch(Form());
  std::vector<std::string> seen;
  Form().ForEachRow(rows, pages, TProgressForm::Cursor, TErrorForm::Unguarded, [&](int n) {
    seen.push_back(std::to_string(n) + ":" + rows["seq"].AsString());
    batch.Insert("gw_item", {{"id", TValue(rows["seq"].AsInteger())}}, TRowBatch::Unguarded);
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"1:1", "2:2", "3:3", "4:4", "5:5", "6:6"}));
  EXPECT_EQ(inTargetAtPageEnd, (std::vector<int64_t>{2, 5, 6}))
      << "the page's rows are written before it goes";
  EXPECT_EQ(F.View.Max, 6);
  EXPECT_EQ(F.View.Position, 6);
  EXPECT_EQ(F.View.StatusTexts.back(), "Processing ... 6/6");
}

// A delete with a condition stays a delete. A delete of a whole table is done at once only for a
// plain table, which leaves Counts.Deleted unchanged. An auto_increment table and a table with a
// delete trigger are deleted row by row, so the counter carries on and the trigger sees all 10000
// rows.
TEST_F(GatewayTest, EmptyingAWholeTableKeepsWhatADeleteKeeps) {
  // A table emptied at once, one whose counter goes on, one whose trigger must see every row.
  F.Db.Target.Execute("insert into gw_item (id, name) values (1, 'a'), (2, 'b')");
  F.Db.Target.Execute("create table gw_counted (id int not null auto_increment primary key, n int)");
  F.Db.Target.Execute("insert into gw_counted (n) select seq from seq_1_to_10000");
  F.Db.Target.Execute("create table gw_watched (id int not null primary key)");
  F.Db.Target.Execute("create table gw_gone (id int)");
  F.Db.Target.Execute("insert into gw_watched (id) select seq from seq_1_to_10000");
  F.Db.Target.Execute(
      "create trigger gw_watched_gone after delete on gw_watched for each row insert into gw_gone values "
      "(old.id)");

  Form().QueryPacket("delete from gw_item where id = 1");
  EXPECT_EQ(F.Db.TargetValue("select group_concat(id) from gw_item").AsText(), "2") << "a condition is kept";
  // Large enough to be emptied at once; the others are deleted row by row in any case.
  F.Db.Target.Execute("insert into gw_item (id) select seq from seq_3_to_10002");
  // Rows deleted one by one are counted; a table emptied at once is not.
  std::vector<int64_t> deleted;
  // The uppercase text with a double space is recognised as a whole-table delete as well.
  for (const char* sql : {"delete from gw_item", "DELETE  FROM gw_counted", "delete from gw_watched"}) {
    const int64_t before = Form().ZConnection1.Counts.Deleted;
    EXPECT_FALSE(Form().QueryPacket(sql).has_value()) << sql;
    deleted.push_back(Form().ZConnection1.Counts.Deleted - before);
  }
  // Worked numbers: gw_item's 10001 rows go at once and add 0; gw_counted and gw_watched each add
  // 10000.
  EXPECT_EQ(deleted, (std::vector<int64_t>{0, 10000, 10000})) << "only the plain table is emptied at once";
  for (const char* table : {"gw_item", "gw_counted", "gw_watched"})
    EXPECT_EQ(F.Db.TargetValue(std::string("select count(*) from ") + table).AsInteger(), 0) << table;
  F.Db.Target.Execute("insert into gw_counted (n) values (0)");
  // An id above 10000 shows the auto_increment counter was kept, not reset to 1.
  EXPECT_GT(F.Db.TargetValue("select id from gw_counted").AsInteger(), 10000)
      << "the counter goes on, not from 1";
  EXPECT_EQ(F.Db.TargetValue("select count(*) from gw_gone").AsInteger(), 10000)
      << "the trigger saw every row";

  // An account without the TRIGGER right (a MySQL server shows it no triggers) deletes.
  const std::string user = "jz_notrigger_" + std::to_string(getpid());
  // The name carries the process id, and any user of that name is dropped first so create user
  // cannot fail on it.
  F.Db.Target.Execute("drop user if exists '" + user + "'@'%'");
  F.Db.Target.Execute("create user '" + user + "'@'%' identified by 'x'");
  // The grant includes drop and leaves out only TRIGGER.
  F.Db.Target.Execute("grant select, insert, update, delete, drop on " + F.Db.TargetName + ".* to '" + user +
                      "'@'%'");
  // ZConnection1 reconnects as the new account, which cannot see triggers.
  Form().ZConnection1.Close();
  Form().ZConnection1.Params.User = user;
  Form().ZConnection1.Params.Password = "x";
  Form().ZConnection1.Open();
  // The rows are written through the fixture's own target connection.
  F.Db.Target.Execute("insert into gw_item (id) select seq from seq_1_to_10000");
  const int64_t before = Form().ZConnection1.Counts.Deleted;
  Form().QueryPacket("delete from gw_item");
  F.Db.Target.Execute("drop user '" + user + "'@'%'");
  // Unable to see whether gw_item has triggers, the account deletes it row by row, so all 10000
  // deletions are counted.
  EXPECT_EQ(Form().ZConnection1.Counts.Deleted - before, 10000);
  EXPECT_EQ(F.Db.TargetValue("select count(*) from gw_item").AsInteger(), 0);
}

}  // namespace
}  // namespace jz

namespace jz {
namespace {

// WrittenTable gives the lowercased table an insert, replace, update or delete writes. Backquotes
// and a schema prefix are dropped, modifiers such as ignore and low_priority are skipped, and a
// join gives its first table. Any other statement gives "".
TEST(WrittenTableTest, NamesTheTableAWritingStatementWrites) {
  struct Case {
    const char* Sql;
    const char* Table;
  };
  for (const Case& c : std::vector<Case>{
           {"INSERT INTO `ovst` (vn) VALUES (?)", "ovst"},
           {"insert ignore into vn_stat (vn) select vn from ovst ", "vn_stat"},
           {"  replace into Serial values (?)", "serial"},
           {"UPDATE `Person` SET `fname`=? WHERE `person_id`=?", "person"},
           {"update ignore vn_stat left join (select 1) g on 1 set x = 1", "vn_stat"},
           {"delete from zarvo.opitemrece where vn = ?", "opitemrece"},
           {"update low_priority house set head_person_id = ?", "house"},
           {"select * from ovst", ""},
           {"alter table person add jhcis_pid integer null", ""},
       })
    EXPECT_EQ(WrittenTable(c.Sql), c.Table) << c.Sql;
}

// Counts per table and in total. Four rows are inserted. The two-row update changes only row 2,
// since row 1 already holds 'a', and setting row 3 to 'c' again changes nothing. That gives 1
// updated and 2 unchanged, whether bound or not.
TEST_F(GatewayTest, WritesAreCountedPerTableAndAnUpdateThatChangesNothingIsUnchanged) {
  TConnection& conn = Form().ZConnection1;
  const TWriteCounts total = conn.Counts;
  Form().QueryPacket("insert into gw_item (id, name) values (1, 'a'), (2, 'b'), (3, 'c')");
  Form().QueryPacket("insert into gw_nokey (a) values (1)");
  // Two rows matched, one of them changed.
  Form().QueryPacket("update gw_item set name = ? where id in (1, 2)", {TValue("a")});
  // Bound or not, a row found again and left as it was is unchanged.
  Form().QueryPacket("update gw_item set name = 'c' where id = 3");
  // With CountWrites off, the update of all three rows is left out of every count, so Updated
  // stays 1.
  conn.CountWrites = false;
  Form().QueryPacket("update gw_item set qty = 5");
  conn.CountWrites = true;
  std::map<std::string, TWriteCounts> byTable;
  // TableCounts is gathered into a map by table name.
  for (const TTableWriteCounts& t : conn.TableCounts()) byTable[t.Table] = t.Counts;
  ASSERT_TRUE(byTable.count("gw_item"));
  EXPECT_EQ(byTable["gw_item"].Inserted, 3);
  EXPECT_EQ(byTable["gw_item"].Updated, 1);
  EXPECT_EQ(byTable["gw_item"].Unchanged, 2);
  EXPECT_EQ(byTable["gw_nokey"].Inserted, 1);
  EXPECT_EQ(conn.Counts.Inserted - total.Inserted, 4);
  EXPECT_EQ(conn.Counts.Updated - total.Updated, 1);
  EXPECT_EQ(conn.Counts.Unchanged - total.Unchanged, 2);
  // The tables come in the order first written.
  std::vector<std::string> order;
  // The prefix test keeps only the gw_ tables, in the order TableCounts lists them.
  for (const TTableWriteCounts& t : conn.TableCounts())
    if (t.Table.rfind("gw_", 0) == 0) order.push_back(t.Table);
  EXPECT_EQ(order, (std::vector<std::string>{"gw_item", "gw_nokey"}));
}

}  // namespace
}  // namespace jz
