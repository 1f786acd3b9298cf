/*
 * Builds the MariaDB source and target databases that the migration tests work on, plus small
 * helpers those tests share. TTestDatabases creates two uniquely named tis620 databases through an
 * admin login, opens Source and Target on them, loads the jhcis and zarvo_pcu fixture scripts, and
 * drops both in its destructor; its Settings methods give the same login as ConnectionSettings.
 * TMigrationFixture feeds those settings into a TTestView and a TJHCISConvertForm. Prepare must
 * run before importer steps, since it connects the form and sets the run-wide values.
 */
#include "support/TestDatabase.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "gateway/SqlScript.h"
#include "gateway/Thai.h"

namespace jz::test {

namespace {

std::string Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// pid plus an atomic counter. For example, the second TTestDatabases built in pid 900 uses
// jzt_src_900_2 and jzt_tgt_900_2.
std::string UniqueSuffix() {
  static std::atomic<int> counter{0};
  return std::to_string(getpid()) + "_" + std::to_string(++counter);
}

}  // namespace

// The default empty database name is what the admin connections use, because the databases they
// create don't exist yet.
TConnectionParams ServerParams(const std::string& database) {
  TConnectionParams p;
  p.Protocol = "mysql-4.1";
  p.Host = "127.0.0.1";
  p.Port = std::atoi(Env("JZ_DB_PORT", "33306").c_str());
  p.User = Env("JZ_DB_USER", "jz");
  p.Password = Env("JZ_DB_PASSWORD", "jz");
  p.Database = database;
  // Matches the DEFAULT CHARACTER SET the databases are created with below.
  p.Charset = "tis620";
  return p;
}

TTestDatabases::TTestDatabases() {
  const std::string suffix = UniqueSuffix();
  SourceName = "jzt_src_" + suffix;
  TargetName = "jzt_tgt_" + suffix;
  TConnection admin("test-admin");
  admin.Params = ServerParams();
  admin.Open();
  // Each database is dropped before it is created, so a leftover of the same name from an aborted
  // run can't make CREATE fail.
  for (const auto& name : {SourceName, TargetName}) {
    admin.Execute("DROP DATABASE IF EXISTS " + name);
    admin.Execute("CREATE DATABASE " + name + " DEFAULT CHARACTER SET tis620");
  }
  // The admin login is closed before the fixtures load. Source and Target each open their own
  // connection on their own database.
  admin.Close();
  Source.Params = ServerParams(SourceName);
  Source.Open();
  RunSqlScriptFile(Source, std::string(JZ_FIXTURES_DIR) + "/jhcis.sql");
  Target.Params = ServerParams(TargetName);
  Target.Open();
  RunSqlScriptFile(Target, std::string(JZ_FIXTURES_DIR) + "/zarvo_pcu.sql");
}

// Errors are swallowed because a destructor must not throw; a failed drop only leaves a database
// behind.
TTestDatabases::~TTestDatabases() {
  try {
    Source.Close();
    Target.Close();
    TConnection admin("test-admin");
    admin.Params = ServerParams();
    admin.Open();
    admin.Execute("DROP DATABASE IF EXISTS " + SourceName);
    admin.Execute("DROP DATABASE IF EXISTS " + TargetName);
  } catch (...) {
  }
}

// Copies ServerParams into ConnectionSettings field by field; the charset is not set here.
static ConnectionSettings SettingsFor(const std::string& database) {
  const TConnectionParams p = ServerParams(database);
  ConnectionSettings s;
  s.Host = p.Host;
  s.Port = p.Port;
  s.Database = database;
  s.User = p.User;
  s.Password = p.Password;
  s.Protocol = "mysql-4.1";
  return s;
}

ConnectionSettings TTestDatabases::SourceSettings() const { return SettingsFor(SourceName); }
ConnectionSettings TTestDatabases::TargetSettings() const { return SettingsFor(TargetName); }

// Takes the first column of the first row. An empty result gives a default TValue rather than an
// error.
TValue TTestDatabases::SourceValue(const std::string& sql, const std::vector<TValue>& params) {
  TDataPacket p = Source.Query(sql, params);
  return p.Rows.empty() ? TValue() : p.Rows[0][0];
}

TValue TTestDatabases::TargetValue(const std::string& sql, const std::vector<TValue>& params) {
  TDataPacket p = Target.Query(sql, params);
  return p.Rows.empty() ? TValue() : p.Rows[0][0];
}

bool TTestView::Logged(const std::string& line) const {
  return std::find(LogLines.begin(), LogLines.end(), line) != LogLines.end();
}

TMigrationFixture::TMigrationFixture(const std::string& unit) : UnitCode(unit) {
  View.Source = Db.SourceSettings();
  View.Target = Db.TargetSettings();
  View.Unit = unit + ":test unit";
  Form = std::make_unique<TJHCISConvertForm>(View);
}

// The form is connected before any setting is read through it.
void TMigrationFixture::Prepare() {
  Form->ConnectDatabases();
  Form->PcuCodes = {UnitCode};
  // Quoted SQL list text, e.g. '07712' for the default unit.
  Form->PcuCodeList = "'" + UnitCode + "'";
  int64_t digits = 7;
  const std::string setting = Form->ReadSystemSetting("hn_digit");
  // A hn_digit value that doesn't parse as an integer falls back to 7. For example, 'x' gives 7
  // and '9' gives 9.
  Form->HnDigits = TryTextToInteger(setting, digits) ? static_cast<int>(digits) : 7;
  Form->HospitalCode = Form->QueryValue("select hospitalcode from opdconfig").AsText();
}

std::string Tis(const std::string& utf8) { return Utf8ToTis620(utf8); }

// Digit i (from 0) is weighted 13 - i, from 13 down to 2, and the check digit is the last
// character of 11 - sum mod 11. A remainder of 0 gives 11, written as 1; a remainder of 1 gives
// 10, written as 0. The input needs at least twelve digit characters.
std::string CitizenId(const std::string& twelve) {
  int sum = 0;
  for (int i = 0; i < 12; ++i) sum += (twelve[i] - '0') * (13 - i);
  return twelve + std::to_string(11 - sum % 11).back();
}

// Only base tables of the connection's current database, sorted by name; views are left out.
std::vector<std::string> BaseTables(TConnection& c) {
  std::vector<std::string> out;
  for (const auto& r :
       c.Query("select table_name from information_schema.tables where table_schema = database() "
               "and table_type = 'BASE TABLE' order by table_name")
           .Rows)
    out.push_back(r[0].AsText());
  return out;
}

}  // namespace jz::test
