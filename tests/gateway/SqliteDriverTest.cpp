// The "sqlite-3" protocol: the same connection, query and live-cursor operations as on
// MySQL, on a database file of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "gateway/DataSet.h"

namespace jz {
namespace {

// Each process gets its own database file in the test folder, named by its pid. Any file left by
// an earlier run is removed before opening, so the table is always created fresh.
class SqliteDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Path = ::testing::TempDir() + "jz_sqlite_" + std::to_string(getpid()) + ".db";
    std::remove(Path.c_str());
    Conn.Params.Protocol = "sqlite-3";
    Conn.Params.Database = Path;
    Conn.Open();
    Conn.Execute(
        "create table item (id integer primary key, name varchar(40), born date, flag char(1) default 'N')");
  }
  // The connection is closed before its file is removed.
  void TearDown() override {
    Conn.Close();
    std::remove(Path.c_str());
  }
  std::string Path;
  TConnection Conn{"sqlite"};
};

TEST_F(SqliteDriverTest, BoundValuesLiveCursorAndCatalogue) {
  // The quotes and backslash check that bound text reaches the file byte for byte, with no
  // escaping or cutting.
  const std::string thai = "\xCA\xC1\xAA\xD2\xC2 'x' \\";  // TIS-620 bytes with quotes and a backslash
  Conn.Execute("insert into item (id, name, born) values (?, ?, ?)",
               {TValue(1), TValue(thai), TValue(TDateTime::Encode(2012, 5, 3))});
  TDataPacket p = Conn.Query("select name, born from item where id = ?", {TValue(1)});
  ASSERT_EQ(p.Rows.size(), 1u);
  EXPECT_EQ(p.Rows[0][0].AsText(), thai);
  EXPECT_EQ(p.Rows[0][1].AsDateTime(), TDateTime::Encode(2012, 5, 3));

  EXPECT_EQ(Conn.TableInfo("item").PrimaryKey(), std::vector<std::string>{"id"});
  TQuery q("q");
  q.SetConnection(&Conn);
  // No row has id 2, so Append starts from an empty result. The flag already shows the column
  // default 'N' before Post inserts the row.
  q.Open("select * from item where id = ?", {TValue(2)});
  q.Append();
  EXPECT_EQ(q["flag"].AsString(), "N");
  q["id"] = TValue(2);
  q["name"] = TValue("two");
  q.Post();
  // Edit and Post change the existing row; the group_concat read confirms both this update and the
  // earlier insert.
  q.Open("select * from item where id = ?", {TValue(1)});
  q.Edit();
  q["name"] = TValue("one");
  q.Post();
  EXPECT_EQ(Conn.Query("select group_concat(name, ',') from item order by id").Rows[0][0].AsText(),
            "one,two");
}

TEST_F(SqliteDriverTest, UnknownProtocolIsRefusedByName) {
  // One the dialect rewrite knows but no driver opens, and one nobody knows.
  for (const std::string protocol : {"oracle-9i", "informix-9"}) {
    TConnection other("other");
    other.Params.Protocol = protocol;
    try {
      other.Open();
      ADD_FAILURE() << "opened a protocol without a driver: " << protocol;
    } catch (const EDatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find(protocol), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace jz
