// The check before writing, against the private MariaDB: each kind of finding from the
// smallest database pair that shows it, and the proof that a check changes nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "console/Check.h"
#include "console/CheckCatalogue.h"
#include "console/RunSteps.h"
#include "support/TestDatabase.h"

namespace jz {
namespace {

using test::Tis;

// A database pair holding one small unit "07712" (a village and two persons).
class TCheckUnit {
 public:
  // Seeds the smallest unit both sides need: one village and two persons in the source, and the
  // unit's hospcode and opdconfig rows in the target. hosptype is bound as a value passed through
  // Tis.
  TCheckUnit() {
    Db.Source.Execute(
        "insert into village (pcucode, villcode, villno, villname) values ('07712', '12345601', 1, 'a')");
    Db.Source.Execute(
        "insert into person (pcucodeperson, pid, fname, lname, idcard, birth) values "
        "('07712', 1, 'a', 'b', '1100000000001', '1980-01-01'), "
        "('07712', 2, 'c', 'd', '1100000000002', '1981-01-01')");
    Db.Target.Execute("insert into hospcode (hospcode, name, hosptype) values ('07712', 'x', ?)",
                      {TValue(Tis("สถานีอนามัย"))});
    Db.Target.Execute("insert into opdconfig (hospitalcode) values ('07712')");
  }
  // Drops every login RestrictedLogin made. Errors are ignored so that a login already gone does
  // not stop the remaining drops.
  ~TCheckUnit() {
    for (const auto& user : Users) {
      try {
        Db.Source.Execute("drop user '" + user + "'@'127.0.0.1'");
      } catch (...) {
      }
    }
  }

  // Returns a request for unit 07712 over the fixture's source and target settings with the given
  // steps. Cases then change credentials, UnitText or ClearOldData.
  TCheckRequest Request(const std::vector<std::string>& steps) {
    TCheckRequest r;
    r.Source = Db.SourceSettings();
    r.Target = Db.TargetSettings();
    r.UnitText = "07712:test unit";
    r.Steps = steps;
    return r;
  }

  // A login of the private server with only these rights on one database (password "ro").
  std::string RestrictedLogin(const std::string& database, const std::string& rights) {
    static int made = 0;
    // The process id and a static counter shared by all fixtures keep names unique within one run
    // and between test processes on the same server.
    const std::string user = "jzck_" + std::to_string(getpid()) + "_" + std::to_string(++made);
    Users.push_back(user);
    Db.Source.Execute("create user '" + user + "'@'127.0.0.1' identified by 'ro'");
    Db.Source.Execute("grant " + rights + " on `" + database + "`.* to '" + user + "'@'127.0.0.1'");
    return user;
  }

  test::TTestDatabases Db;

 private:
  std::vector<std::string> Users;
};

// Every run step needs a catalogue entry. A check of all steps on the untouched fixture must find
// the unit, connect and report nothing blocking. A blocking finding here means the fixture schemas
// lack something a step uses.
TEST(CheckTest, TheFixtureSchemasHoldEverythingEveryStepNeeds) {
  TCheckUnit u;
  std::vector<std::string> all;
  for (const TRunStep& s : RunSteps()) {
    all.push_back(s.StepName);
    EXPECT_NE(FindStepCatalogue(s.StepName), nullptr) << "no catalogue entry for the step " << s.StepName;
  }
  const TCheckReport report = RunCheck(u.Request(all));
  for (const auto& f : report.Findings)
    EXPECT_NE(f.Level, TFindingLevel::Blocking) << f.Kind << ": " << f.Message;
  EXPECT_TRUE(report.UnitFound);
  EXPECT_TRUE(report.Connected);
}

// Each case starts from a fresh fixture and applies one change. It expects a finding with the
// given kind, table, column and right, then checks level, side, step, row counts and, when set, a
// key.
TEST(CheckTest, EachFindingFromTheSmallestFixtureThatShowsIt) {
  struct Case {
    const char* Name;
    std::vector<std::string> Steps;
    std::function<void(TCheckUnit&, TCheckRequest&)> Setup;
    std::string Kind, Side, Step, Table, Column, Right;
    TFindingLevel Level;
    int64_t Rows;           // -1: not a count
    int64_t OtherUnitRows;  // -1: not known or not a count
    std::string Key;        // one of the keys named ("" : none)
  } cases[] = {
      {"missing target column",
       {"death"},
       [](TCheckUnit& t, TCheckRequest&) {
         t.Db.Target.Execute("alter table person_death drop column death_place");
       },
       "missing_column",
       "target",
       "death",
       "person_death",
       "death_place",
       "",
       TFindingLevel::Blocking,
       -1,
       -1,
       ""},
      {"missing target table",
       {"village"},
       [](TCheckUnit& t, TCheckRequest&) { t.Db.Target.Execute("drop table person_death"); },
       "missing_table",
       "target",
       "",
       "person_death",
       "",
       "",
       TFindingLevel::Blocking,
       -1,
       -1,
       ""},
      {"missing right of a read-only source login",
       {"village"},
       [](TCheckUnit& t, TCheckRequest& r) {
         // A select-only source login lacks ALTER on village, which blocks the village step.
         r.Source.User = t.RestrictedLogin(t.Db.SourceName, "select");
         r.Source.Password = "ro";
       },
       "missing_right",
       "source",
       "village",
       "village",
       "",
       "ALTER",
       TFindingLevel::Blocking,
       -1,
       -1,
       ""},
      {"a target login that may not add the person columns",
       {"person"},
       [](TCheckUnit& t, TCheckRequest& r) {
         r.Target.User = t.RestrictedLogin(t.Db.TargetName, "select, insert, update, delete, execute");
         r.Target.Password = "ro";
       },
       "missing_right",
       "target",
       "person",
       "person",
       "",
       "ALTER",
       TFindingLevel::Blocking,
       -1,
       -1,
       ""},
      {"a target login that may not number new rows",
       {"duty"},
       [](TCheckUnit& t, TCheckRequest& r) {
         // Without EXECUTE, the finding names get_serialnumber with an empty step.
         r.Target.User = t.RestrictedLogin(t.Db.TargetName, "select, insert, update, delete");
         r.Target.Password = "ro";
       },
       "missing_right",
       "target",
       "",
       "get_serialnumber",
       "",
       "EXECUTE",
       TFindingLevel::Blocking,
       -1,
       -1,
       ""},
      {"a date that is no calendar date",
       {"person"},
       [](TCheckUnit& t, TCheckRequest&) {
         // A strict server refuses 2023-02-30; a permissive session stores it, as old servers did.
         t.Db.Source.Execute("set session sql_mode = 'ALLOW_INVALID_DATES'");
         // Only pid 2 gets the impossible date, so one row is counted and the key names
         // pcucodeperson=07712 pid=2.
         t.Db.Source.Execute("update person set datestart = '2023-02-30' where pid = 2");
       },
       "bad_date",
       "source",
       "person",
       "person",
       "datestart",
       "",
       TFindingLevel::Warning,
       1,
       -1,
       "pcucodeperson=07712 pid=2"},
      {"a surname longer than the target column",
       {"person"},
       [](TCheckUnit& t, TCheckRequest&) {
         // Widening the source column lets a 10000-character surname be stored. That is longer
         // than the target column, so one row is reported.
         t.Db.Source.Execute("alter table person modify lname varchar(20000)");
         t.Db.Source.Execute("update person set lname = repeat('x', 10000) where pid = 1");
       },
       "too_long",
       "source",
       "person",
       "person",
       "lname",
       "",
       TFindingLevel::Warning,
       1,
       -1,
       "pcucodeperson=07712 pid=1"},
      {"text where a whole number is needed",
       {"duty"},
       [](TCheckUnit& t, TCheckRequest&) {
         // typecode 'x1' is no whole number, which blocks the duty step. The key names pid=1.
         t.Db.Source.Execute(
             "insert into persontype (pcucodeperson, pid, typecode) values ('07712', 1, 'x1')");
       },
       "not_a_number",
       "source",
       "duty",
       "persontype",
       "typecode",
       "",
       TFindingLevel::Blocking,
       1,
       -1,
       "pid=1"},
      {"a citizen id shared by two persons",
       {"person"},
       [](TCheckUnit& t, TCheckRequest&) {
         // Both persons now share one id, so the finding counts 2 rows and names both pids.
         t.Db.Source.Execute("update person set idcard = '1100000000001'");
       },
       "shared_citizen_id",
       "source",
       "person",
       "person",
       "idcard",
       "",
       TFindingLevel::Warning,
       2,
       -1,
       "idcard=1100000000001 pid=1,2"},
      {"a visit of another unit's person",
       {"visit"},
       [](TCheckUnit& t, TCheckRequest&) {
         // Visit 50 is of this unit's person 1, and visit 51 of person 9 of unit 07713. Only visit
         // 51 is reported.
         t.Db.Source.Execute("insert into person (pcucodeperson, pid, fname) values ('07713', 9, 'e')");
         t.Db.Source.Execute(
             "insert into visit (pcucode, visitno, pcucodeperson, pid, visitdate) values "
             "('07712', 50, '07712', 1, '2024-01-01'), ('07712', 51, '07713', 9, '2024-01-02')");
       },
       "person_not_in_unit",
       "source",
       "visit",
       "visit",
       "pid",
       "",
       TFindingLevel::Warning,
       1,
       -1,
       "visitno=51"},
      {"clearing deletes another unit's persons",
       {"person"},
       [](TCheckUnit& t, TCheckRequest&) {
         // Two target persons of this unit and one of 07713 give Rows 3 and OtherUnitRows 1.
         t.Db.Target.Execute("alter table person add jhcis_pcucodeperson varchar(9) null");
         t.Db.Target.Execute(
             "insert into person (person_id, jhcis_pcucodeperson) values "
             "(1, '07712'), (2, '07712'), (3, '07713')");
       },
       "clearing_deletes",
       "target",
       "person",
       "person",
       "",
       "",
       TFindingLevel::Warning,
       3,
       1,
       ""},
      {"a rerun without clearing adds drug items again",
       {"visit"},
       [](TCheckUnit& t, TCheckRequest& r) {
         // Without clearing, the drug item already in the target counts as one row a rerun would
         // add again.
         r.ClearOldData = false;
         t.Db.Target.Execute("insert into drugitems (icode, name) values ('1000001', 'x')");
       },
       "rerun_adds",
       "target",
       "visit",
       "drugitems",
       "",
       "",
       TFindingLevel::Warning,
       1,
       -1,
       ""},
      {"an unknown unit",
       {"village"},
       [](TCheckUnit&, TCheckRequest& r) { r.UnitText = "55555"; },
       "unknown_unit",
       "source",
       "",
       "village",
       "pcucode",
       "",
       TFindingLevel::Blocking,
       -1,
       -1,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TCheckUnit u;  // each case starts from its own database pair
    TCheckRequest request = u.Request(c.Steps);
    c.Setup(u, request);
    const TCheckReport report = RunCheck(request);
    const TCheckFinding* found = nullptr;
    for (const auto& f : report.Findings)
      if (f.Kind == c.Kind && f.Table == c.Table && f.Column == c.Column && f.Right == c.Right) found = &f;
    // On no match, the failure lists every finding so the report shows in the test output.
    ASSERT_NE(found, nullptr) << [&] {
      std::string all;
      for (const auto& f : report.Findings)
        all += "\n  " + f.Kind + " " + f.Table + "." + f.Column + ": " + f.Message;
      return all;
    }();
    EXPECT_EQ(found->Level, c.Level) << found->Message;
    EXPECT_EQ(found->Side, c.Side);
    EXPECT_EQ(found->Step, c.Step);
    EXPECT_EQ(found->Rows, c.Rows) << found->Message;
    EXPECT_EQ(found->OtherUnitRows, c.OtherUnitRows) << found->Message;
    if (!c.Key.empty()) {
      bool named = false;
      for (const auto& k : found->Keys) named = named || k.find(c.Key) != std::string::npos;
      EXPECT_TRUE(named) << "keys do not name " << c.Key;
    }
    // The report blocks only when the expected finding does, so a case must raise no other
    // blocking finding.
    EXPECT_EQ(report.Blocked(), c.Level == TFindingLevel::Blocking);
    // The JSON names the same finding with its stable keys.
    const std::string json = report.Json();
    EXPECT_NE(json.find("\"kind\":\"" + c.Kind + "\""), std::string::npos);
    EXPECT_NE(json.find(std::string("\"exit_code\":") + (report.Blocked() ? "4" : "0")), std::string::npos);
  }
}

// Each case breaks one side's settings. The report must block, stay unconnected and hold exactly
// one connection failure naming that side and the expected text. The wrong password must never
// appear in it.
TEST(CheckTest, ConnectionFailuresNameTheSideAndNeverThePassword) {
  TCheckUnit u;
  struct Case {
    const char* Name;
    std::function<void(TCheckRequest&)> Break;
    std::string Kind, Side, Text;
  } cases[] = {
      {"wrong target password", [](TCheckRequest& r) { r.Target.Password = "not-the-password"; },
       "login_failed", "target", "wrong password"},
      {"no such source database", [](TCheckRequest& r) { r.Source.Database = "jz_no_such_db"; },
       "login_failed", "source", "no database of that name"},
      {"closed source port", [](TCheckRequest& r) { r.Source.Port = 1; }, "unreachable", "source",
       "127.0.0.1:1"},
      {"target port out of range", [](TCheckRequest& r) { r.Target.Port = 70000; }, "unreachable", "target",
       "out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TCheckRequest request = u.Request({"village"});
    c.Break(request);
    const TCheckReport report = RunCheck(request);
    EXPECT_TRUE(report.Blocked());
    EXPECT_FALSE(report.Connected);
    int failures = 0;
    for (const auto& f : report.Findings) {
      if (f.Kind != "login_failed" && f.Kind != "unreachable") continue;
      ++failures;
      EXPECT_EQ(f.Kind, c.Kind);
      EXPECT_EQ(f.Side, c.Side);
      EXPECT_NE(f.Message.find(c.Side), std::string::npos) << f.Message;
      EXPECT_NE(f.Message.find(c.Text), std::string::npos) << f.Message;
      EXPECT_EQ(f.Message.find("not-the-password"), std::string::npos);
    }
    EXPECT_EQ(failures, 1) << "only the broken side fails";
  }
}

// CHECKSUM TABLE of every table, and the columns and indexes, of one database.
std::map<std::string, std::string> Fingerprint(TConnection& c) {
  // Keys are "checksum T", "column T.C" and "index T.I.C". Two equal maps mean no table's rows,
  // column types or index columns changed.
  std::map<std::string, std::string> f;
  for (const TRow& r :
       c.Query("select table_name from information_schema.tables where table_schema = database() "
               "and table_type = 'BASE TABLE'")
           .Rows) {
    const std::string table = r[0].AsText();
    // CHECKSUM TABLE returns the table name and the checksum, so column 1 holds the checksum.
    f["checksum " + table] = c.Query("checksum table `" + table + "`").Rows.at(0)[1].AsText();
  }
  for (const TRow& r : c.Query("select table_name, column_name, column_type from information_schema.columns "
                               "where table_schema = database()")
                           .Rows)
    f["column " + r[0].AsText() + "." + r[1].AsText()] = r[2].AsText();
  for (const TRow& r :
       c.Query("select table_name, index_name, column_name from information_schema.statistics "
               "where table_schema = database()")
           .Rows)
    f["index " + r[0].AsText() + "." + r[1].AsText() + "." + r[2].AsText()] = "";
  return f;
}

// Seeds a visit in the source and a village in the target and fingerprints both. It then runs the
// full check with and without clearing. Both fingerprints must match afterwards.
TEST(CheckTest, ACheckChangesNeitherDatabase) {
  TCheckUnit u;
  u.Db.Source.Execute(
      "insert into visit (pcucode, visitno, pcucodeperson, pid, visitdate) values "
      "('07712', 1, '07712', 1, '2024-01-01')");
  u.Db.Target.Execute("insert into village (village_id, village_name) values (1, 'a')");
  const auto source = Fingerprint(u.Db.Source), target = Fingerprint(u.Db.Target);
  std::vector<std::string> all;
  for (const TRunStep& s : RunSteps()) all.push_back(s.StepName);
  // Both clearing modes run because they reach different findings, such as clearing_deletes and
  // rerun_adds.
  for (bool clear : {true, false}) {
    TCheckRequest request = u.Request(all);
    request.ClearOldData = clear;
    const TCheckReport report = RunCheck(request);
    EXPECT_FALSE(report.Blocked());
    EXPECT_GT(report.Findings.size(), 10u);
  }
  EXPECT_EQ(Fingerprint(u.Db.Source), source);
  EXPECT_EQ(Fingerprint(u.Db.Target), target);
  EXPECT_EQ(u.Db.TargetValue("select count(*) from sys_var").AsInteger(), 0)
      << "hn_digit is read, never created";
}

}  // namespace
}  // namespace jz
