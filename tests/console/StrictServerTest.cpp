// A run on a strict server (the private MariaDB's default) and a run held up by the server:
// over-long texts are cut to fit and impossible dates read as none, each recorded with its
// row's key; a lock held by another session ends the run within the lock wait limit with a
// message naming the step and the table, and the status line says the run is waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "console/ServerWatchdog.h"
#include "support/TestDatabase.h"

namespace jz {
namespace {

using test::Tis;

class StrictServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Villages and houses as their imports leave the source: numbered.
    F.Db.Source.Execute("alter table village add village_id integer null");
    F.Db.Source.Execute("alter table house add house_id integer null");
    F.Db.Source.Execute(
        "insert into village (pcucode, villcode, villno, villname) values ('07712', '12345601', '1', 'a')");
    F.Db.Target.Execute("insert into hospcode (hospcode, name, hosptype) values ('07712', 'x', ?)",
                        {TValue(Tis("สถานีอนามัย"))});
    F.Db.Target.Execute("insert into opdconfig (hospitalcode) values ('07712')");
    F.View.Tick("PersonCheckBox");
  }
  TJHCISConvertForm& Form() { return *F.Form; }
  const TRowEvent* Event(const std::string& key, const std::string& whatPart) {
    for (const TRowEvent& e : Form().RowEvents())
      if (e.Key == key && e.What.find(whatPart) != std::string::npos) return &e;
    return nullptr;
  }
  test::TMigrationFixture F;
};

TEST_F(StrictServerTest, OverLongTextsAreShortenedAndImpossibleDatesReadAsNone) {
  ASSERT_NE(F.Db.TargetValue("select @@session.sql_mode").AsText().find("STRICT_"), std::string::npos);
  // Sixty Thai characters: sixty TIS-620 bytes, ten more than the target's varchar(50) holds.
  std::string thai;
  for (int i = 0; i < 12; ++i) thai += Tis("สมชาย");
  ASSERT_EQ(thai.size(), 60u);
  F.Db.Source.Execute("alter table person modify lname varchar(20000)");
  // An old lenient server stored dates that are none; this session lets the source hold them.
  F.Db.Source.Execute("set session sql_mode = 'ALLOW_INVALID_DATES'");
  F.Db.Source.Execute(
      "insert into person (pcucodeperson, pid, fname, lname, datestart, birth) values "
      "('07712', 1, 'a', repeat('x', 10000), '2020-01-01', '1980-05-01'), ('07712', 2, 'b', ?, null, null), "
      "('07712', 3, 'c', 'short', '2023-02-30', '1990-02-30'), ('07712', 4, 'd', 'e', null, '2023-00-10')",
      {TValue(thai)});

  Form().RunImport();
  EXPECT_EQ(F.View.Messages, std::vector<std::string>{"Done."});

  EXPECT_EQ(F.Db.TargetValue("select lname from person where person_id = 1").AsText(), std::string(50, 'x'));
  EXPECT_EQ(F.Db.TargetValue("select hex(lname) from person where person_id = 2").AsText(),
            F.Db.TargetValue("select hex(?)", {TValue(thai.substr(0, 50))}).AsText());
  EXPECT_EQ(F.Db.TargetValue("select lname from person where person_id = 3").AsText(), "short");
  // The impossible dates are written as the import writes a person without those dates.
  for (const auto& [column, pid] : {std::pair{"pttype_begin_date", 3}, {"birthdate", 3}, {"birthdate", 4}}) {
    SCOPED_TRACE(column + std::string(" ") + std::to_string(pid));
    const std::string sql =
        std::string("select ifnull(") + column + ", 'none') from person where person_id = ?";
    EXPECT_EQ(F.Db.TargetValue(sql, {TValue(pid)}).AsText(), F.Db.TargetValue(sql, {TValue(2)}).AsText());
  }

  const TRowEvent* latin = Event("pcucodeperson=07712 pid=1", "shortened to 50 bytes");
  ASSERT_NE(latin, nullptr);
  EXPECT_EQ(latin->Outcome, TRowOutcome::Transformed);
  EXPECT_EQ(latin->SourceTable, "person");
  EXPECT_EQ(latin->TargetTable, "person");
  EXPECT_EQ(latin->TargetColumn, "lname");
  EXPECT_EQ(latin->Importer, "ImportPersons");
  EXPECT_NE(Event("pcucodeperson=07712 pid=2", "shortened to 50 bytes"), nullptr);
  EXPECT_EQ(Event("pcucodeperson=07712 pid=3", "shortened"), nullptr);
  const TRowEvent* date = Event("pcucodeperson=07712 pid=3", "datestart 2023-02-30");
  ASSERT_NE(date, nullptr);
  EXPECT_EQ(date->Outcome, TRowOutcome::Transformed);
  EXPECT_EQ(date->SourceTable, "person");
  EXPECT_NE(Event("pcucodeperson=07712 pid=3", "birth 1990-02-30"), nullptr);
  EXPECT_NE(Event("pcucodeperson=07712 pid=4", "birth 2023-00-10"), nullptr);

  int64_t transformed = 0;
  for (const TImportStats& s : Form().RunStats()) transformed += s.Transformed;
  EXPECT_EQ(transformed, static_cast<int64_t>(Form().RowEvents().size()));
  EXPECT_EQ(transformed, 5);
}

TEST_F(StrictServerTest, AHeldLockEndsTheRunWithinTheLimitNamingStepAndTable) {
  F.Db.Source.Execute("insert into person (pcucodeperson, pid, fname) values ('07712', 1, 'a')");
  setenv("JZ_CONNECTION_LOCK_WAIT_TIMEOUT", "3", 1);
  Form().ServerWaitNotice = std::chrono::seconds(1);
  TConnection holder("lock-holder");
  holder.Params = test::ServerParams(F.Db.TargetName);
  holder.Open();
  holder.Execute("lock tables person write");
  const auto start = std::chrono::steady_clock::now();
  std::string error;
  try {
    Form().RunImport();
  } catch (const std::exception& e) {
    error = e.what();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  holder.Execute("unlock tables");
  unsetenv("JZ_CONNECTION_LOCK_WAIT_TIMEOUT");

  EXPECT_EQ(error.rfind("Persons: person: Lock wait timeout exceeded", 0), 0u) << error;
  EXPECT_GE(seconds, 3.0);
  EXPECT_LT(seconds, 12.0) << "one wait of the limit, not one a statement";
  EXPECT_EQ(Form().LastRun().Outcome, "failed");
  EXPECT_EQ(Form().LastRun().StepName, "person");
  const std::vector<std::string> waits = F.View.WaitStatuses();
  ASSERT_FALSE(waits.empty());
  EXPECT_EQ(waits.front(), "waiting for the server (1 s)");
}

// The gateway cuts bound texts of inserts and updates to their columns and tells each cut;
// values of the where clause and enum members are left as they are.
TEST_F(StrictServerTest, WritesCutTextsToTheirColumnsAndTellEachCut) {
  TConnection& target = F.Db.Target;
  target.Execute("create table cut_test (k varchar(3) not null, e enum('Y','N') null, v varchar(4) null)");
  std::vector<TShortenedText> cuts;
  target.OnShortened = [&](const TShortenedText& cut) { cuts.push_back(cut); };
  target.Execute("insert into cut_test (k, e, v) values (?, ?, ?), (?, ?, ?)",
                 {TValue("a"), TValue("Y"), TValue("abcdefgh"), TValue("bbbbb"), TValue("N"), TValue("xy")});
  target.Execute("UPDATE `cut_test` SET `v`=? WHERE `k`=?", {TValue("123456"), TValue("a")});
  // A where value is never cut: "bbbbb" finds no row (the row holds "bbb").
  EXPECT_EQ(target.Execute("update cut_test set v = ? where k = ?", {TValue("z"), TValue("bbbbb")}), 0);
  EXPECT_THROW(target.Execute("insert into cut_test (k, e) values (?, ?)", {TValue("c"), TValue("Yes")}),
               EDatabaseError);
  target.OnShortened = nullptr;
  EXPECT_EQ(F.Db.TargetValue("select group_concat(concat(k, ':', v) order by k) from cut_test").AsText(),
            "a:1234,bbb:xy");
  ASSERT_EQ(cuts.size(), 3u);
  EXPECT_EQ(cuts[0].Table, "cut_test");
  EXPECT_EQ(cuts[0].Column, "v");
  EXPECT_EQ(cuts[0].FromBytes, 8u);
  EXPECT_EQ(cuts[0].ToBytes, 4u);
  EXPECT_EQ(cuts[1].Column, "k");
  EXPECT_EQ(cuts[2].Column, "v");
  EXPECT_EQ(cuts[2].FromBytes, 6u);
}

// A server that does not answer within the read limit: the connection gives up, names the
// statement's table, and is not asked again.
TEST(ServerLimitsTest, AReadPastTheLimitEndsWithTheTableAndStopsTheConnection) {
  TConnection conn("slow");
  conn.Params = test::ServerParams();
  conn.Params.ReadWriteSeconds = 1;
  conn.Open();
  const auto start = std::chrono::steady_clock::now();
  std::string first, second;
  try {
    conn.Query("select sleep(4) from dual");
  } catch (const EServerWaitError& e) {
    first = e.what();
  }
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 3.5);
  EXPECT_EQ(first.rfind("dual: ", 0), 0u) << first;
  try {
    conn.Query("select 1");
  } catch (const EServerWaitError& e) {
    second = e.what();
  }
  EXPECT_EQ(second, first);
}

TEST(ServerWatchdogTest, SpeaksOnlyWhileAStatementOutlastsTheThreshold) {
  std::mutex lock;
  std::vector<int> told;
  {
    TServerWatchdog watchdog(
        [&](int seconds) {
          std::lock_guard<std::mutex> l(lock);
          told.push_back(seconds);
        },
        std::chrono::milliseconds(1000));
    // Short statements, even many of them back to back, say nothing.
    for (int i = 0; i < 8; ++i) {
      watchdog.StatementStarted();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      watchdog.StatementEnded();
    }
    {
      std::lock_guard<std::mutex> l(lock);
      EXPECT_TRUE(told.empty());
    }
    // A long one (with a nested statement inside it) is told once a second from the threshold on.
    watchdog.StatementStarted();
    watchdog.StatementStarted();
    watchdog.StatementEnded();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    watchdog.StatementEnded();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }
  EXPECT_EQ(told, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace jz
