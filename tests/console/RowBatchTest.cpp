// Row batches and serial blocks on the private MariaDB, inside a real importer loop over source
// villages: rows written together end as they would one by one (rows, order, figures, Thai
// bytes), a refusal or a shortened text is told for the row it came from, a look-up sees the
// rows added before it, a table that cannot roll back is written one by one; serial numbers
// handed out from blocks are the ones one call each would give.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "console/RowBatch.h"
#include "console/SerialBlock.h"
#include "support/TestDatabase.h"

namespace jz {
namespace {

using test::Tis;

class RowBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    F.Prepare();
    // As a run has them.
    for (TConnection* c : {&Form().ZConnection1, &Form().ZJHCISConnection, &Form().MyConnection2})
      c->SetBatching(true);
    CreateTables("InnoDB");
  }
  TJHCISConvertForm& Form() { return *F.Form; }

  void CreateTables(const std::string& engine) {
    F.Db.Target.Execute("drop table if exists batch_item, batch_note, batch_item_log");
    // A code the target's own rule refuses: "BAD".
    F.Db.Target.Execute(
        "create table batch_item (id int not null auto_increment primary key, villcode char(8), seq int, "
        "name varchar(20), code varchar(8) null, constraint batch_item_code check (code <> 'BAD')) "
        "engine=" +
        engine + " default charset=tis620");
    F.Db.Target.Execute(
        "create table batch_note (villcode char(8), note varchar(20), constraint batch_note_note check (note "
        "<> 'BAD')) engine=" +
        engine + " default charset=tis620");
    F.Db.Target.Execute("create table batch_item_log (id int) engine=" + engine);
  }
  // Source villages 07712001 … 0771200n, named in Thai.
  void AddVillages(int n) {
    for (int i = 1; i <= n; ++i)
      F.Db.Source.Execute(
          "insert into village (pcucode, villcode, villno, villname) values ('07712', ?, ?, ?)",
          {TValue("0771200" + std::to_string(i)), TValue(i), TValue(Tis("บ้านหนอง") + std::to_string(i))});
  }
  std::string Villcode() { return Form().JHCISQuery1["villcode"].AsString(); }

  // One importer step: a loop over the villages with a batch of maxRows; the error text that
  // ended it ("" when it ran through).
  std::string Step(TErrorForm errors, size_t maxRows, size_t rowsPerStatement,
                   const std::function<void(TRowBatch&, int)>& work) {
    try {
      Form().RunStep("ImportVillages", [&] {
        Form().JHCISQuery1.Open("select pcucode, villcode, villname from village order by villcode");
        TRowBatch batch(Form(), maxRows, rowsPerStatement);
        Form().ForEachRow(Form().JHCISQuery1, TProgressForm::Silent, errors, [&](int n) { work(batch, n); });
      });
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  std::string Target(const std::string& sql) { return F.Db.TargetValue(sql).AsText(); }
  std::string Items() { return Target("select group_concat(seq order by id) from batch_item"); }
  std::string Notes() { return Target("select group_concat(note order by note) from batch_note"); }
  int64_t Inserted(const std::string& table) {
    for (const TTableCounts& t : Form().RunStats().back().Tables)
      if (t.Table == table) return t.Inserted;
    return 0;
  }

  test::TMigrationFixture F;
};

TEST_F(RowBatchTest, RowsWrittenTogetherEqualRowsWrittenOneByOne) {
  AddVillages(7);
  // Each row: an item, a note, and on odd rows an item of another column list.
  auto work =
      [&](std::function<void(const std::string&, const std::vector<std::pair<const char*, TValue>>&)> put) {
        return [this, put](TRowBatch&, int n) {
          const TValue vill(Villcode()), name = Form().JHCISQuery1["villname"].Value();
          put("batch_item", {{"villcode", vill}, {"seq", TValue(n)}, {"name", name}, {"code", TValue("C")}});
          put("batch_note", {{"villcode", vill}, {"note", TValue("n" + std::to_string(n))}});
          if (n % 2) put("batch_item", {{"seq", TValue(100 + n)}, {"villcode", vill}});
        };
      };
  auto snapshot = [&] {
    std::string rows = Target(
        "select group_concat(concat_ws('|', id, villcode, seq, hex(name), code) order by id separator ';') "
        "from batch_item");
    rows += "/" + Target("select group_concat(concat_ws('|', villcode, note) separator ';') from batch_note");
    for (const TTableCounts& t : Form().RunStats().back().Tables)
      rows += "/" + t.Table + "=" + std::to_string(t.Inserted) + "," + std::to_string(t.Updated);
    return rows;
  };

  // One by one: each insert as its own statement.
  ASSERT_EQ(Step(TErrorForm::Unguarded, 1000, 100, work([&](const std::string& table, const auto& columns) {
                   std::string names, marks;
                   std::vector<TValue> values;
                   for (const auto& [name, value] : columns) {
                     names += std::string(names.empty() ? "" : ",") + name;
                     marks += std::string(marks.empty() ? "" : ",") + "?";
                     values.push_back(value);
                   }
                   Form().QueryPacket("insert into " + table + " (" + names + ") values (" + marks + ")",
                                      values);
                 })),
            "");
  const std::string oneByOne = snapshot();
  ASSERT_NE(oneByOne.find("batch_item=11,0/batch_note=7,0"), std::string::npos) << oneByOne;
  EXPECT_EQ(Target("select name from batch_item where seq = 3"), Tis("บ้านหนอง") + "3");

  // Arrays: the rows of a table that does not number its rows go as arrays of values where the
  // server takes them; without, as statements of many rows.
  struct Case {
    size_t MaxRows, RowsPerStatement;
    bool Arrays;
  } cases[] = {{1000, 100, true}, {1000, 100, false}, {3, 2, true},
               {3, 2, false},     {5, 4, true},       {1, 100, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("max rows " + std::to_string(c.MaxRows) + ", rows a statement " +
                 std::to_string(c.RowsPerStatement) + (c.Arrays ? ", arrays" : ""));
    CreateTables("InnoDB");
    Form().ZConnection1.ArrayWrites = c.Arrays;
    ASSERT_EQ(Step(TErrorForm::Unguarded, c.MaxRows, c.RowsPerStatement,
                   [&](TRowBatch& batch, int n) {
                     work([&](const std::string& table, const auto& columns) {
                       batch.Insert(table, columns, TRowBatch::Unguarded);
                     })(batch, n);
                   }),
              "");
    EXPECT_EQ(snapshot(), oneByOne);
  }
}

TEST_F(RowBatchTest, AGuardedRowTheTargetRefusesFailsAsItsOwnRowOnly) {
  AddVillages(6);
  // A table whose storage keeps the rows of a refused statement is written one by one.
  for (const char* engine : {"InnoDB", "MyISAM"}) {
    SCOPED_TRACE(engine);
    CreateTables(engine);
    const size_t failuresBefore = Form().RowFailures().size();
    EXPECT_EQ(Step(TErrorForm::Unguarded, 4, 2,
                   [&](TRowBatch& batch, int n) {
                     // Row 4's item is refused after row 3's went in the same statement.
                     batch.Insert("batch_note", {{"note", TValue(std::to_string(n))}}, TRowBatch::Unguarded);
                     batch.Insert("batch_item", {{"seq", TValue(n)}, {"code", TValue(n == 4 ? "BAD" : "ok")}},
                                  TRowBatch::Guarded);
                   }),
              "");
    EXPECT_EQ(Items(), "1,2,3,5,6");
    EXPECT_EQ(Notes(), "1,2,3,4,5,6");
    EXPECT_EQ(Inserted("batch_item"), 5);
    EXPECT_EQ(Inserted("batch_note"), 6);
    EXPECT_EQ(Form().RunStats().back().Failed, 1);
    ASSERT_EQ(Form().RowFailures().size(), failuresBefore + 1);
    EXPECT_EQ(Form().RowFailures().back().Row, "4");
    EXPECT_NE(Form().RowFailures().back().Message.find("batch_item_code"), std::string::npos);
  }
}

TEST_F(RowBatchTest, ARowRefusedAmongRowsSentAsArraysFailsAsItsOwnRowOnly) {
  AddVillages(6);
  // batch_note numbers no rows: where the server takes arrays, its rows go as arrays of values.
  for (bool arrays : {true, false}) {
    SCOPED_TRACE(arrays ? "arrays" : "statements of many rows");
    CreateTables("InnoDB");
    Form().ZConnection1.ArrayWrites = arrays;
    const size_t failuresBefore = Form().RowFailures().size();
    EXPECT_EQ(Step(TErrorForm::Unguarded, 4, 2,
                   [&](TRowBatch& batch, int n) {
                     batch.Insert("batch_note", {{"note", TValue(n == 3 ? "BAD" : std::to_string(n))}},
                                  TRowBatch::Guarded);
                   }),
              "");
    EXPECT_EQ(Notes(), "1,2,4,5,6");
    EXPECT_EQ(Inserted("batch_note"), 5);
    ASSERT_EQ(Form().RowFailures().size(), failuresBefore + 1);
    EXPECT_EQ(Form().RowFailures().back().Row, "3");
    EXPECT_NE(Form().RowFailures().back().Message.find("batch_note_note"), std::string::npos);
  }
}

TEST_F(RowBatchTest, AnUnguardedRefusalEndsTheLoopOrOnlyItsRowUnderARowGuard) {
  AddVillages(6);
  // Each row: a note, an item (refused on row 4), optionally a look-up of the items, a second note.
  struct Case {
    const char* Name;
    TErrorForm Errors;
    bool LookUp;
    const char* Error;  // how the step's error begins
    const char* Items;
    const char* Notes;
    const char* FailedRow;
  } cases[] = {
      {"loop ends", TErrorForm::Unguarded, false, "Villages: village 07712004 of unit 07712: ", "1,2,3",
       "1a,1b,2a,2b,3a,3b,4a", ""},
      {"row guard", TErrorForm::RowGuard, false, "", "1,2,3,5,6", "1a,1b,2a,2b,3a,3b,4a,5a,5b,6a,6b", "4"},
      {"row guard, refused at a look-up", TErrorForm::RowGuard, true, "", "1,2,3,5,6",
       "1a,1b,2a,2b,3a,3b,4a,5a,5b,6a,6b", "4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    CreateTables("InnoDB");
    const size_t failuresBefore = Form().RowFailures().size();
    const std::string error = Step(c.Errors, 3, 2, [&](TRowBatch& batch, int n) {
      const std::string row = std::to_string(n);
      batch.Insert("batch_note", {{"note", TValue(row + "a")}}, TRowBatch::Unguarded);
      batch.Insert("batch_item", {{"seq", TValue(n)}, {"code", TValue(n == 4 ? "BAD" : "ok")}},
                   TRowBatch::Unguarded);
      if (c.LookUp) Form().QueryValue("select count(*) from batch_item");
      batch.Insert("batch_note", {{"note", TValue(row + "b")}}, TRowBatch::Unguarded);
    });
    if (*c.Error) {
      EXPECT_EQ(error.rfind(c.Error, 0), 0u) << error;
      EXPECT_NE(error.find("batch_item_code"), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, "");
    }
    EXPECT_EQ(Items(), c.Items);
    EXPECT_EQ(Notes(), c.Notes);
    if (*c.FailedRow) {
      ASSERT_EQ(Form().RowFailures().size(), failuresBefore + 1);
      EXPECT_EQ(Form().RowFailures().back().Row, c.FailedRow);
      EXPECT_TRUE(F.View.Logged(Form().RowFailures().back().Message));
    } else {
      EXPECT_EQ(Form().RowFailures().size(), failuresBefore);
    }
  }
}

TEST_F(RowBatchTest, AShortenedTextIsToldWithTheKeyOfItsOwnRow) {
  AddVillages(6);
  std::string longName;
  for (int i = 0; i < 5; ++i) longName += Tis("สมชาย");  // 25 bytes, the column holds 20
  ASSERT_EQ(Step(TErrorForm::Unguarded, 3, 2,
                 [&](TRowBatch& batch, int n) {
                   batch.Insert("batch_item",
                                {{"seq", TValue(n)}, {"name", TValue(n == 2 || n == 5 ? longName : "short")}},
                                TRowBatch::Unguarded);
                 }),
            "");
  EXPECT_EQ(Items(), "1,2,3,4,5,6");
  EXPECT_EQ(Target("select name from batch_item where seq = 5"), longName.substr(0, 20));
  std::vector<std::string> keys;
  for (const TRowEvent& e : Form().RowEvents())
    if (e.Outcome == TRowOutcome::Transformed && e.TargetTable == "batch_item") keys.push_back(e.Key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"pcucode=07712 villcode=07712002", "pcucode=07712 villcode=07712005"}));
  EXPECT_EQ(Form().RunStats().back().Transformed, 2);
  EXPECT_EQ(Inserted("batch_item"), 6);
}

TEST_F(RowBatchTest, ALookUpOfABatchedTableSeesItsRowsAndOneOfAnotherTableWritesNone) {
  AddVillages(3);
  std::vector<std::string> statements;
  auto hook = Form().ZConnection1.BeforeStatement;
  Form().ZConnection1.BeforeStatement = [&, hook](const std::string& sql) {
    statements.push_back(sql);
    hook(sql);
  };
  auto inserts = [&] {
    int count = 0;
    for (const std::string& s : statements) count += s.rfind("insert into batch_item ", 0) == 0;
    return count;
  };
  std::vector<std::string> seen;
  ASSERT_EQ(
      Step(TErrorForm::Unguarded, 1000, 100,
           [&](TRowBatch& batch, int n) {
             batch.Insert("batch_item", {{"seq", TValue(n)}}, TRowBatch::Unguarded);
             if (n == 2) {
               // A table whose name only begins with the batched table's.
               Form().QueryValue("select count(*) from batch_item_log");
               seen.push_back("other table: " + std::to_string(inserts()) + " inserts");
             }
             if (n == 3) {
               seen.push_back("items: " + Form().QueryValue("SELECT COUNT(*) FROM `batch_item`").AsText());
               // The three rows went in fewer statements than one each.
               seen.push_back(inserts() < 3 ? "written together" : "written one by one");
             }
           }),
      "");
  EXPECT_EQ(seen, (std::vector<std::string>{"other table: 0 inserts", "items: 3", "written together"}));
  EXPECT_EQ(Items(), "1,2,3");
}

TEST_F(RowBatchTest, SerialBlocksHandOutTheNumbersOfOneCallEach) {
  auto counter = [&](const std::string& name) {
    return Form().QueryValue("select serial_no from serial where name = ?", {TValue(name)}).AsText();
  };
  struct Case {
    const char* Name;
    int64_t BlockSize;
    int Numbers;
    bool RowExists;  // at 10; else no serial row
  } cases[] = {
      {"batch_a", 3, 7, true}, {"batch_b", 3, 6, true}, {"batch_c", 1, 3, true}, {"batch_d", 1000, 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto reset = [&] {
      Form().QueryPacket("delete from serial where name = ?", {TValue(c.Name)});
      if (c.RowExists)
        Form().QueryPacket("insert into serial (name, serial_no) values (?, 10)", {TValue(c.Name)});
    };
    reset();
    // One get_serialnumber call a number; the counter after the first numbers and after one more.
    std::vector<int64_t> oneCallEach;
    for (int i = 0; i < c.Numbers; ++i) oneCallEach.push_back(Form().NextSerial(c.Name));
    const std::string afterNumbers = counter(c.Name);
    oneCallEach.push_back(Form().NextSerial(c.Name));
    const std::string afterOneMore = counter(c.Name);
    reset();

    const TWriteCounts before = Form().ZConnection1.Counts;
    std::vector<int64_t> fromBlocks;
    {
      TSerialBlock block(Form(), c.Name, c.BlockSize);
      for (int i = 0; i < c.Numbers; ++i) fromBlocks.push_back(block.Next());
      block.Release();
      EXPECT_EQ(counter(c.Name), afterNumbers);
      // After a release the block goes on where the counter stands; its end gives the rest back.
      fromBlocks.push_back(block.Next());
    }
    EXPECT_EQ(counter(c.Name), afterOneMore);
    EXPECT_EQ(fromBlocks, oneCallEach);
    EXPECT_EQ(oneCallEach.front(), c.RowExists ? 11 : 1);
    // The counter's bookkeeping is no written row.
    EXPECT_EQ(Form().ZConnection1.Counts.Updated, before.Updated);
    EXPECT_EQ(Form().ZConnection1.Counts.Inserted, before.Inserted);
  }
}

}  // namespace
}  // namespace jz
