// The report of a run: the folder written after every run (summary.json, rows.csv, run.log,
// report.html), the summary table shown before "Done.", the kind of each log line (what
// --quiet keeps) and the command that finishes a run that ended early. No window toolkit
// here: the command line and the window both use it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/Check.h"
#include "console/ConsoleView.h"
#include "console/JHCISConvertU.h"
#include "gateway/RowHelpers.h"

namespace jz {

// What a run's report is made of; ReportOfRun fills it from the form after a run.
struct TRunReport {
  std::string Program;                   // the program and its version
  std::string UnitCode;                  // the chosen unit's code
  std::string UnitText;                  // the chooser entry
  std::vector<std::string> ChosenSteps;  // step names, in the run's order
  bool ClearOldData = true;
  bool HnFromPid = true;
  std::vector<TSettingOrigin> Settings;  // passwords are never kept, only whether one is set
  TRunResult Run;
  std::vector<TImportStats> Stats;
  std::vector<TRowEvent> Events;
  std::vector<TRowFailure> Failures;
  std::vector<TRegisterCount> Registers;
  std::optional<TCheckReport> Check;  // when a check ran before the run
  std::vector<std::string> LogLines;  // the whole run log, UTF-8
};

// One step's figures: the sum of the importers it ran.
struct TStepFigures {
  std::string StepName, Title, Caption;
  int64_t Read = 0, Inserted = 0, Updated = 0, Skipped = 0, Rejected = 0, Transformed = 0, Failed = 0;
  double Seconds = 0;
  int64_t Written() const { return Inserted + Updated; }
};

// The steps that ran, in the run's order, with their figures.
std::vector<TStepFigures> StepFigures(const std::vector<TImportStats>& stats);

// The report of the form's last run: its figures and rows, the unit, the ticked steps and
// options, and the connection settings of the view (passwords left out).
TRunReport ReportOfRun(const TJHCISConvertForm& form, const std::string& program);

// Hides every password among the settings: its value becomes "(set, not shown)" or "(empty)".
std::vector<TSettingOrigin> WithoutPasswords(std::vector<TSettingOrigin> settings);
// The settings of the two connections as a front end with boxes has them (passwords hidden).
std::vector<TSettingOrigin> ViewSettings(const ConsoleView& view);

// The summary table: a heading, one line per step that ran (title, read, written, skipped,
// rejected, transformed, seconds), the totals and the failed rows; none when no step ran.
std::vector<std::string> SummaryTableLines(const std::vector<TImportStats>& stats);

// "jhcis2zarvo-report-<unit>-<yyyymmdd-hhmmss>" for a run started at that moment (local time).
std::string DefaultReportFolderName(const std::string& unitCode,
                                    std::chrono::system_clock::time_point started);

// The command that runs the steps still to do, e.g.
// "jhcis2zarvo-cli run --unit 07712 --steps person,visit"; "" when none are left.
std::string FinishCommand(const std::string& unitCode, const std::vector<std::string>& stepsLeft);

// The report's files as texts.
std::string SummaryJson(const TRunReport& report);
std::string RowsCsv(const TRunReport& report);  // UTF-8 with a byte-order mark
std::string RunLogText(const TRunReport& report);
std::string ReportHtml(const TRunReport& report);

// Writes the four files into folder (made when missing). Raises std::runtime_error naming
// the file that could not be written.
void WriteReportFolder(const TRunReport& report, const std::string& folder);

// Makes a new folder for a report: folder itself when given, else the default name inside
// parent; a name taken already gets "-2", "-3", ... Returns its path. Raises
// std::runtime_error when it cannot be made.
std::string MakeReportFolder(const std::string& folder, const std::string& parent,
                             const std::string& unitCode, std::chrono::system_clock::time_point started);

// What a log line is, for a front end that shows only part of the log (--quiet): the
// headings of the run and its importers, warnings, the summary; everything else is detail.
TLogKind ClassifyLogLine(const std::string& line);

}  // namespace jz
