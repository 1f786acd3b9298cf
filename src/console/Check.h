// The check before writing: what a run of the chosen unit and steps would meet, found
// without writing anything on either side. It reads the settings, connects to each side on
// its own, compares the schemas with what the steps read and write, reads the logins'
// rights from the servers' grants, looks for source values that would end the run or be
// stored differently (set-based queries), and counts what the run would read and delete.
// The command line's check and run, and the window's check and start buttons, all use it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/ConsoleView.h"

namespace jz {

enum class TFindingLevel { Blocking, Warning, Info };

// What a run does with the rows a finding counts.
enum class TRunAction { None, EndRun, StoreEmpty, Shorten, Skip, Delete, AddAgain, ShareRow, Add };

struct TCheckFinding {
  TFindingLevel Level = TFindingLevel::Info;
  std::string Section;  // "connections", "schema", "rights", "source data", "plan"
  std::string Kind;     // a stable key, e.g. "missing_column" (listed in the README)
  std::string Side;     // "source", "target" or ""
  std::string Step;     // the step's command-line name ("" : the whole run)
  std::string Table, Column;
  std::string Right;  // for a missing right: SELECT, INSERT, ALTER, EXECUTE, ...
  TRunAction Action = TRunAction::None;
  int64_t Rows = -1;              // rows concerned (-1: not a count)
  int64_t OtherUnitRows = -1;     // of those, rows of other units (-1: not known)
  std::vector<std::string> Keys;  // the keys of the first rows (20 at most)
  std::string Message;            // plain words, UTF-8
};

// One resolved setting and where its value came from ("option", "config file", "default", ...).
struct TSettingOrigin {
  std::string Side;  // "source" / "target" / "" (a setting of the check itself)
  std::string Key;
  std::string Value;
  std::string Origin;
};

struct TCheckRequest {
  ConnectionSettings Source, Target;
  std::vector<TSettingOrigin> Settings;  // shown under Settings; the passwords never are
  std::string UnitText;                  // the chooser text; its first five characters are the code
  std::vector<std::string> Steps;        // command-line step names, in any order
  bool ClearOldData = true;
  bool HnFromPid = true;
  int ConnectTimeoutSeconds = 10;
};

struct TCheckReport {
  std::vector<TSettingOrigin> Settings;
  std::vector<TCheckFinding> Findings;
  std::vector<std::string> Steps;  // the steps checked, in the run's order
  std::string UnitCode;
  bool UnitFound = false;
  bool Connected = false;  // both sides answered
  double Seconds = 0;

  int Count(TFindingLevel level) const;
  bool Blocked() const { return Count(TFindingLevel::Blocking) > 0; }
  // Target rows the clearing statements would delete (0 without clearing).
  int64_t RowsToDelete() const;
  // The clearing counts, one line per table, for a confirmation question.
  std::vector<std::string> DeletionLines() const;
  // The report as shown to a person, one line per entry, UTF-8.
  std::vector<std::string> TextLines() const;
  // The same findings as one JSON object with stable keys.
  std::string Json() const;
};

// The request a front end with option boxes makes: the ticked steps, clearing and hospital numbers.
TCheckRequest CheckRequestFromView(const ConsoleView& view);

// Runs the check. Never writes; never raises for what it finds (a failure is a finding).
TCheckReport RunCheck(const TCheckRequest& request);

const char* LevelName(TFindingLevel level);
const char* ActionName(TRunAction action);

}  // namespace jz
