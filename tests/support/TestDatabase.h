// Test support: a fresh pair of databases (source and target) on the private MariaDB
// server of scripts/dbserver, built from the fixture schemas, and a console view that
// records everything the migration shows.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "console/ConsoleView.h"
#include "console/JHCISConvertU.h"
#include "gateway/Connection.h"

namespace jz::test {

// The private server's login (JZ_DB_PORT, JZ_DB_USER, JZ_DB_PASSWORD; defaults 33306, jz, jz).
TConnectionParams ServerParams(const std::string& database = "");

// A fresh source and target database, dropped again when the object goes.
class TTestDatabases {
 public:
  // Loads tests/fixtures/jhcis.sql and tests/fixtures/zarvo_pcu.sql.
  TTestDatabases();
  ~TTestDatabases();
  std::string SourceName, TargetName;
  TConnection Source{"test-source"};  // charset tis620
  TConnection Target{"test-target"};
  ConnectionSettings SourceSettings() const;
  ConnectionSettings TargetSettings() const;
  // Single value of a query (empty when no row).
  TValue SourceValue(const std::string& sql, const std::vector<TValue>& params = {});
  TValue TargetValue(const std::string& sql, const std::vector<TValue>& params = {});
};

class TTestView : public THeadlessView {
 public:
  std::vector<std::string> LogLines, StatusTexts, Messages;
  int Max = 0, Position = 0, MaxPositionSeen = 0;

  void Tick(const std::string& box, bool on = true) {
    if (on) Checked.insert(box);
    else
      Checked.erase(box);
  }
  bool Logged(const std::string& line) const;

  void AppendLogLine(const std::string& text) override { LogLines.push_back(text); }
  void SetStatusText(const std::string& text) override { StatusTexts.push_back(text); }
  void SetProgressMax(int max) override { Max = max; }
  int ProgressMax() const override { return Max; }
  void SetProgressPosition(int p) override {
    Position = p;
    if (p > MaxPositionSeen) MaxPositionSeen = p;
  }
  int ProgressPosition() const override { return Position; }
  void ShowInfoMessage(const std::string& text) override { Messages.push_back(text); }
  // The run's watchdog calls this on its own thread.
  void SetWaitStatus(const std::string& text) override {
    std::lock_guard<std::mutex> l(WaitLock);
    Waits.push_back(text);
  }
  std::vector<std::string> WaitStatuses() const {
    std::lock_guard<std::mutex> l(WaitLock);
    return Waits;
  }

 private:
  mutable std::mutex WaitLock;
  std::vector<std::string> Waits;
};

// A form over a fresh database pair, connected, with the unit chosen and the run-wide
// state set as a run would set it (PcuCodeList, HnDigits, HospitalCode). Importer tests
// fill the source, call the importer and look at the target.
class TMigrationFixture {
 public:
  explicit TMigrationFixture(const std::string& unit = "07712");
  TTestDatabases Db;
  TTestView View;
  std::unique_ptr<TJHCISConvertForm> Form;
  // Connects and sets the run-wide state for the unit (as RunImport does before its steps).
  void Prepare();
  std::string UnitCode;
};

// TIS-620 bytes of a UTF-8 text, for Thai test data.
std::string Tis(const std::string& utf8);

// A valid 13-digit citizen number made from its first twelve digits (the check digit added).
std::string CitizenId(const std::string& twelve);

// The base tables of the connection's database, by name.
std::vector<std::string> BaseTables(TConnection& c);

}  // namespace jz::test
