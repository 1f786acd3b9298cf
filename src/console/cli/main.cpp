// jhcis2zarvo-cli: the headless front end of the migration.
//   jhcis2zarvo-cli [CONNECTION OPTIONS] units
//   jhcis2zarvo-cli [CONNECTION OPTIONS] check --unit CODE [--steps LIST] [--keep-old-data]
//   [--hn-not-from-pid]
//                   [--json FILE]
//   jhcis2zarvo-cli [CONNECTION OPTIONS] run --unit CODE [--steps LIST] [--keep-old-data] [--hn-not-from-pid]
//                   [--no-check] [--yes] [--report-dir DIR] [--quiet] [--log-file FILE]
//   jhcis2zarvo-cli --version
// Run-log lines and message texts go to standard output, status and progress to
// standard error. Passwords come from JZ_SOURCE_PASSWORD / JZ_TARGET_PASSWORD or the
// config file, never from an option. Exit codes: 0 done or check passed, 1 the run failed,
// 2 usage or settings error, 4 blocked by the check.
#include <toml++/toml.h>
#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "console/Check.h"
#include "console/JHCISConvertU.h"
#include "console/Report.h"
#include "console/RunSteps.h"
#include "console/cli/Config.h"
#include "gateway/Protocols.h"
#include "gateway/Settings.h"
#include "gateway/Thai.h"
#include "gateway/Version.h"
#include "platform/Platform.h"

namespace {

using jz::ConnectionSettings;

// Ctrl+C: the first asks the run to stop at the next row boundary, the second ends the program
// at once. The handler only stores into lock-free atomics.
std::atomic<int> Interrupts{0};
std::atomic<jz::TJHCISConvertForm*> InterruptedForm{nullptr};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
              std::atomic<jz::TJHCISConvertForm*>::is_always_lock_free);

extern "C" void OnInterrupt(int) {
  if (Interrupts.fetch_add(1) >= 1) std::_Exit(130);
  std::signal(SIGINT, OnInterrupt);  // some systems reset the handler after each signal
  if (jz::TJHCISConvertForm* form = InterruptedForm.load()) form->RequestStop();
}

class TCliView final : public jz::THeadlessView {
 public:
  std::vector<std::string> Messages;
  std::vector<std::string> LogLines;  // every line of the run, for run.log
  bool Quiet = false;
  std::ofstream LogFile;  // --log-file: a copy of the log, line by line
  const jz::TJHCISConvertForm* Form = nullptr;

  TCliView() : Tty(jz::StandardErrorIsTerminal()) {}
  ~TCliView() override { EndProgressLine(); }

  void AppendLogLine(const std::string& text) override { AppendLogLineOfKind(jz::TLogKind::Detail, text); }
  void AppendLogLineOfKind(jz::TLogKind kind, const std::string& text) override {
    Keep(text);
    if (Quiet && kind == jz::TLogKind::Detail) return;
    EndProgressLine();
    std::cout << text << '\n' << std::flush;
  }
  // A line the command line itself adds (error, summary, hint): shown and kept in the log.
  void Say(const std::string& text) {
    Keep(text);
    EndProgressLine();
    std::cout << text << '\n' << std::flush;
  }
  void SetStatusText(const std::string&) override {
    // The progress line names the step and counts its rows; the importers' own status texts
    // ("Processing ... n/max") would only repeat it.
  }
  void SetProgressMax(int max) override {
    Max = max;
    Position = 0;
    Draw(true);
  }
  int ProgressMax() const override { return Max; }
  void SetProgressPosition(int position) override {
    Position = position;
    Draw(false);
  }
  int ProgressPosition() const override { return Position; }
  // From the run's watchdog thread while the run waits: one line, written in one call.
  void SetWaitStatus(const std::string& text) override {
    std::fprintf(stderr, "%s%s\n", Tty ? "\r\033[K" : "", text.c_str());
    std::fflush(stderr);
  }
  void ShowInfoMessage(const std::string& text) override {
    Messages.push_back(text);
    Say(text);
  }
  void ProcessPendingEvents() override {
    if (Interrupts.load() > 0 && !StopAnnounced) {
      StopAnnounced = true;
      EndProgressLine();
      std::cerr << "Stopping after the row in progress (Ctrl+C again ends at once)...\n" << std::flush;
    }
  }

 private:
  void Keep(const std::string& text) {
    LogLines.push_back(text);
    if (LogFile.is_open()) LogFile << text << '\n' << std::flush;
  }
  // "[3/5] ANC ฝากครรภ์-คลอด 1,234/10,375": the step among the chosen ones, its caption and
  // the rows done, never more than the rows there are.
  std::string ProgressText() const {
    std::string step;
    int index = 0, count = 0;
    const std::string running = Form ? Form->RunningImporter() : std::string();
    for (const jz::TRunStep& s : jz::RunSteps()) {
      if (!IsOptionChecked(s.BoxName)) continue;
      ++count;
      for (const jz::TStepImporter& i : s.Importers)
        if (running == i.Routine) {
          index = count;
          step = s.Caption();
        }
    }
    std::string text =
        index > 0 ? "[" + std::to_string(index) + "/" + std::to_string(count) + "] " + step + " " : "";
    const int shown = std::clamp(Position, 0, std::max(Max, 0));
    return text + jz::GroupedNumber(shown) + "/" + jz::GroupedNumber(std::max(Max, 0));
  }
  void Draw(bool force) {
    const auto now = std::chrono::steady_clock::now();
    if (!Tty) {
      // Not a terminal: a progress line at most every two seconds, so a long run stays readable.
      if (now - LastDraw < std::chrono::seconds(2)) return;
      LastDraw = now;
      std::cerr << ProgressText() << '\n';
      return;
    }
    if (!force && Position != Max && now - LastDraw < std::chrono::milliseconds(100)) return;
    LastDraw = now;
    const int width = 30;
    const int filled =
        Max > 0 ? static_cast<int>(static_cast<long long>(std::clamp(Position, 0, Max)) * width / Max) : 0;
    std::string bar(static_cast<size_t>(std::clamp(filled, 0, width)), '#');
    bar.resize(width, '.');
    std::fprintf(stderr, "\r[%s] %s\033[K", bar.c_str(), ProgressText().c_str());
    std::fflush(stderr);
    OnLine = true;
  }
  void EndProgressLine() {
    if (Tty && OnLine) {
      std::fprintf(stderr, "\r\033[K");
      std::fflush(stderr);
      OnLine = false;
    }
  }
  bool Tty;
  bool OnLine = false;
  bool StopAnnounced = false;
  int Max = 0, Position = 0;
  std::chrono::steady_clock::time_point LastDraw{};
};

using jz::TSideOptions;

void AddSideOptions(CLI::App& app, const std::string& side, TSideOptions& o, const ConnectionSettings& d) {
  app.add_option("--" + side + "-host", o.Host, side + " database host (default " + d.Host + ")");
  app.add_option("--" + side + "-port", o.Port, side + " database port (default 3306)");
  app.add_option("--" + side + "-db", o.Database, side + " database name (default " + d.Database + ")");
  app.add_option("--" + side + "-user", o.User, side + " login (default " + d.User + ")");
  app.add_option("--" + side + "-protocol", o.Protocol, side + " protocol (default " + d.Protocol + ")")
      ->check(CLI::IsMember(jz::OfferedProtocols()));
}

// Exit codes of the command line.
constexpr int ExitDone = 0, ExitRunFailed = 1, ExitUsage = 2, ExitBlocked = 4;

void PrintCheck(const jz::TCheckReport& report, std::ostream& out) {
  for (const std::string& line : report.TextLines()) out << line << '\n';
  out << std::flush;
}

// The run goes on when the check found nothing blocking, or when all it found is an unknown
// unit (the run itself says so, as it always has, and writes nothing).
bool OnlyUnknownUnit(const jz::TCheckReport& report) {
  for (const auto& f : report.Findings)
    if (f.Level == jz::TFindingLevel::Blocking && f.Kind != "unknown_unit") return false;
  return true;
}

bool Confirmed(const jz::TCheckReport& report) {
  std::cout << "Clearing the old data will delete:\n";
  for (const std::string& line : report.DeletionLines()) std::cout << "  " << line << '\n';
  std::cout << "Delete these rows and start the run? [y/N] " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes";
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"jhcis2zarvo-cli: migrates a JHCIS unit into a Zarvo PCU database"};
  app.footer(
      "Exit codes: 0 done (or the check passed), 1 the run failed, 2 a usage or settings error,\n"
      "4 blocked by the check (nothing was written).");
  app.require_subcommand(1);
  std::string version = jz::VersionText("jhcis2zarvo-cli");
  version.pop_back();  // the flag's printer ends the text with its own newline
  app.set_version_flag("--version", version, "print the version, the protocols and the settings file");
  TSideOptions sourceOpts, targetOpts;
  std::string configPath;
  std::optional<int> connectTimeout;
  AddSideOptions(app, "source", sourceOpts, jz::DefaultSourceSettings());
  AddSideOptions(app, "target", targetOpts, jz::DefaultTargetSettings());
  app.add_option("--config", configPath, "TOML file with [source] and [target] tables")
      ->check(CLI::ExistingFile);
  app.add_option("--connect-timeout", connectTimeout,
                 "seconds the check waits for a server to answer (default 10)")
      ->check(CLI::Range(1, 600));

  CLI::App* units = app.add_subcommand("units", "list the units found in the source");
  CLI::App* run = app.add_subcommand("run", "migrate the chosen unit (after the check)");
  CLI::App* check = app.add_subcommand("check", "check everything a run needs, writing nothing");
  std::string unit, steps, jsonPath;
  bool keepOldData = false, hnNotFromPid = false, noCheck = false, yes = false;
  std::string stepNames;
  for (const auto& s : jz::RunSteps()) stepNames += std::string(stepNames.empty() ? "" : " ") + s.StepName;
  for (CLI::App* sub : {run, check}) {
    sub->add_option("--unit", unit, "the unit's chooser text (its first five characters are the code)")
        ->required();
    sub->add_option("--steps", steps, "comma-separated steps or 'all': " + stepNames);
    sub->add_flag("--keep-old-data", keepOldData, "do not clear old target rows first");
    sub->add_flag("--hn-not-from-pid", hnNotFromPid, "do not form hospital numbers from the person number");
  }
  run->add_flag("--no-check", noCheck, "start without the check");
  run->add_flag("--yes", yes, "answer yes to the question before clearing deletes rows");
  std::string reportDir, logFilePath;
  bool quiet = false;
  run->add_option("--report-dir", reportDir,
                  "folder for the run's report (default jhcis2zarvo-report-<unit>-<yyyymmdd-hhmmss> here)");
  run->add_flag("--quiet", quiet,
                "show only headings, warnings, the summary and \"Done.\" (run.log has every line)");
  run->add_option("--log-file", logFilePath, "also copy the run log into this file");
  check->add_option("--json", jsonPath, "also write the findings as JSON into this file");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? ExitDone : ExitUsage;
  }

  std::optional<toml::table> file;
  if (!configPath.empty()) {
    try {
      file = jz::ReadConfigFile(configPath);
    } catch (const jz::EConfigError& e) {
      std::cerr << "jhcis2zarvo-cli: " << e.what() << '\n';
      return ExitUsage;
    }
  }

  TCliView view;
  std::vector<jz::TSettingOrigin> origins;
  view.Source = jz::ResolveSide("source", jz::DefaultSourceSettings(), file ? &*file : nullptr, configPath,
                                sourceOpts, origins);
  view.Target = jz::ResolveSide("target", jz::DefaultTargetSettings(), file ? &*file : nullptr, configPath,
                                targetOpts, origins);

  if (*run || *check) {
    std::map<std::string, std::string> byName;
    for (const auto& s : jz::RunSteps()) byName[s.StepName] = s.BoxName;
    std::stringstream list(steps);
    std::string name;
    while (std::getline(list, name, ',')) {
      name.erase(0, name.find_first_not_of(' '));
      name.erase(name.find_last_not_of(' ') + 1);
      if (name.empty()) continue;
      if (name == "all") {
        for (const auto& s : jz::RunSteps()) view.Checked.insert(s.BoxName);
      } else if (byName.count(name)) {
        view.Checked.insert(byName[name]);
      } else {
        std::cerr << "jhcis2zarvo-cli: unknown step '" << name << "'; steps are: " << stepNames
                  << " (or all)\n";
        return ExitUsage;
      }
    }
    if (keepOldData) view.Checked.erase("ClearOldDataCheck");
    if (hnNotFromPid) view.Checked.erase("HNFromPidCheckBox");
    view.Unit = unit;
  }

  std::optional<jz::TCheckReport> checkReport;
  origins.push_back(
      {"", "clear old data", keepOldData ? "no" : "yes", keepOldData ? "option --keep-old-data" : "default"});
  if (*check || (*run && !noCheck)) {
    jz::TCheckRequest request = jz::CheckRequestFromView(view);
    request.Settings = origins;
    if (connectTimeout) {
      request.ConnectTimeoutSeconds = *connectTimeout;
      request.Settings.push_back({"", "connect_timeout", std::to_string(*connectTimeout) + " s", "option"});
    } else {
      const std::string setting = jz::ProgramSetting("connection", "connect_timeout", "");
      int64_t seconds = 0;
      const bool set = jz::TryTextToInteger(setting, seconds) && seconds > 0;
      request.ConnectTimeoutSeconds = set ? static_cast<int>(seconds) : 10;
      request.Settings.push_back({"", "connect_timeout", std::to_string(request.ConnectTimeoutSeconds) + " s",
                                  set ? "program settings [connection] connect_timeout" : "default"});
    }
    const jz::TServerLimits limits = jz::ServerLimits();
    request.Settings.push_back(
        {"", "lock_wait_timeout", std::to_string(limits.LockWaitSeconds) + " s",
         limits.LockWaitSet ? "program settings [connection] lock_wait_timeout" : "default"});
    request.Settings.push_back(
        {"", "read_write_timeout", std::to_string(limits.ReadWriteSeconds) + " s",
         limits.ReadWriteSet ? "program settings [connection] read_write_timeout" : "default"});
    const jz::TCheckReport report = jz::RunCheck(request);
    checkReport = report;
    if (*check) {
      PrintCheck(report, std::cout);
      if (!jsonPath.empty()) {
        std::ofstream json(jsonPath, std::ios::binary);
        json << report.Json() << '\n';
        if (!json) {
          std::cerr << "jhcis2zarvo-cli: cannot write " << jsonPath << '\n';
          return ExitUsage;
        }
      }
      return report.Blocked() ? ExitBlocked : ExitDone;
    }
    if (report.Blocked() && !OnlyUnknownUnit(report)) {
      PrintCheck(report, std::cout);
      std::cerr << "The check found " << report.Count(jz::TFindingLevel::Blocking)
                << " blocking problem(s); nothing was written.\n";
      return ExitBlocked;
    }
    std::cerr << "Check: " << report.Count(jz::TFindingLevel::Warning) << " warning(s), nothing blocking\n";
    if (report.RowsToDelete() > 0 && !yes && jz::InteractiveTerminal() && !Confirmed(report)) {
      std::cout << "Nothing was written.\n";
      return ExitBlocked;
    }
  }

  jz::TJHCISConvertForm form(view);
  view.Form = &form;
  if (*units) {
    try {
      form.ListUnits();
    } catch (const std::exception& e) {
      std::cout << std::flush;
      std::cerr << "\n" << jz::DisplayText(e.what()) << '\n';
      return ExitRunFailed;
    }
    if (view.Units.empty()) return ExitRunFailed;  // the view has printed "เลือกหน่วยงาน"
    for (const auto& u : view.Units) std::cout << u << '\n';
    return ExitDone;
  }

  if (!logFilePath.empty()) {
    view.LogFile.open(logFilePath, std::ios::binary | std::ios::trunc);
    if (!view.LogFile) {
      std::cerr << "jhcis2zarvo-cli: cannot write the log file " << logFilePath << '\n';
      return ExitUsage;
    }
  }
  view.Quiet = quiet;
  InterruptedForm.store(&form);
  std::signal(SIGINT, OnInterrupt);
  std::string error;
  bool threw = false;
  try {
    form.RunImport();
  } catch (const std::exception& e) {
    threw = true;
    error = jz::DisplayText(e.what());
  }
  std::signal(SIGINT, SIG_DFL);
  InterruptedForm.store(nullptr);

  const jz::TRunResult& result = form.LastRun();
  const bool done = !threw && !view.Messages.empty() && view.Messages.back() == "Done.";
  const std::string unitCode = jz::DisplayText(view.Unit.substr(0, 5));
  if (!done) {
    // What ended the run, with the step it ended in; then what was done before it.
    const jz::TRunStep* step = jz::FindRunStep(result.StepName);
    const std::string where =
        step ? " in step " + std::string(step->StepName) + " (" + step->Title + ")" : "";
    std::cout << std::flush;
    if (result.Outcome == "stopped by the user") {
      view.Say("Stopped by the user" + where + ". What was written stays.");
    } else if (threw) {
      std::cerr << "\n" << error << '\n' << std::flush;
      view.Say("The run ended with an error" + where + ": " + error);
    } else if (view.Messages.empty()) {
      std::cerr << "the run did not finish\n";
    }
    for (const std::string& line : jz::SummaryTableLines(form.RunStats()))
      view.AppendLogLineOfKind(jz::TLogKind::Summary, line);
  }

  // The report folder: written after every run, also one that ended early.
  if (!result.Outcome.empty()) {
    try {
      const auto writing = std::chrono::steady_clock::now();
      const std::string folder = jz::MakeReportFolder(reportDir, "", unitCode, result.Started);
      if (done) {
        // The last line of a good run stays "Done.": the folder is named on standard error.
        view.LogLines.push_back("Report: " + folder);
      } else {
        view.Say("Report: " + folder);
        const std::string finish = jz::FinishCommand(unitCode, result.StepsLeft);
        if (!finish.empty()) view.Say("To finish, run: " + finish);
      }
      jz::TRunReport report = jz::ReportOfRun(form, "jhcis2zarvo-cli " + jz::ProgramVersion());
      report.Settings = jz::WithoutPasswords(origins);
      report.Check = checkReport;
      report.LogLines = view.LogLines;
      jz::WriteReportFolder(report, folder);
      if (done) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f",
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - writing).count());
        std::cerr << "Report: " << folder << " (written in " << seconds << " s)\n";
      }
    } catch (const std::exception& e) {
      std::cerr << "jhcis2zarvo-cli: the report was not written: " << e.what() << '\n';
    }
  }
  return done ? ExitDone : ExitRunFailed;
}
