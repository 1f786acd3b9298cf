// jhcis2zarvo-cli: the headless front end of the migration.
//   jhcis2zarvo-cli [CONNECTION OPTIONS] units
//   jhcis2zarvo-cli [CONNECTION OPTIONS] check --unit CODE [--steps LIST] [--keep-old-data] [--hn-not-from-pid]
//                   [--json FILE]
//   jhcis2zarvo-cli [CONNECTION OPTIONS] run --unit CODE [--steps LIST] [--keep-old-data] [--hn-not-from-pid]
//                   [--no-check] [--yes]
//   jhcis2zarvo-cli --version
// Run-log lines and message texts go to standard output, status and progress to
// standard error. Passwords come from JZ_SOURCE_PASSWORD / JZ_TARGET_PASSWORD or the
// config file, never from an option. Exit codes: 0 done or check passed, 1 the run failed,
// 2 usage or settings error, 4 blocked by the check.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <toml++/toml.h>

#include "console/Check.h"
#include "console/JHCISConvertU.h"
#include "console/cli/Config.h"
#include "gateway/Settings.h"
#include "console/RunSteps.h"
#include "gateway/Thai.h"
#include "gateway/Version.h"
#include "platform/Platform.h"

namespace {

using jz::ConnectionSettings;

class TCliView final : public jz::THeadlessView {
 public:
  std::vector<std::string> Messages;

  TCliView() : Tty(jz::StandardErrorIsTerminal()) {}
  ~TCliView() override { EndProgressLine(); }

  void AppendLogLine(const std::string& text) override {
    EndProgressLine();
    std::cout << text << '\n' << std::flush;
  }
  void SetStatusText(const std::string& text) override {
    Status = text;
    if (Tty) {
      Draw(false);
      return;
    }
    // Not a terminal: a status line at most every two seconds, so a long run stays readable.
    const auto now = std::chrono::steady_clock::now();
    if (now - LastDraw >= std::chrono::seconds(2)) {
      LastDraw = now;
      std::cerr << text << '\n';
    }
  }
  void SetProgressMax(int max) override {
    Max = max;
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
    EndProgressLine();
    Messages.push_back(text);
    std::cout << text << '\n' << std::flush;
  }

 private:
  void Draw(bool force) {
    if (!Tty) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && Position != Max && now - LastDraw < std::chrono::milliseconds(100)) return;
    LastDraw = now;
    const int width = 30;
    const int filled = Max > 0 ? static_cast<int>(static_cast<long long>(Position) * width / Max) : 0;
    std::string bar(static_cast<size_t>(std::clamp(filled, 0, width)), '#');
    bar.resize(width, '.');
    std::fprintf(stderr, "\r[%s] %d/%d %s\033[K", bar.c_str(), Position, Max, Status.c_str());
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
  int Max = 0, Position = 0;
  std::string Status;
  std::chrono::steady_clock::time_point LastDraw{};
};

using jz::TSideOptions;

void AddSideOptions(CLI::App& app, const std::string& side, TSideOptions& o, const ConnectionSettings& d) {
  app.add_option("--" + side + "-host", o.Host, side + " database host (default " + d.Host + ")");
  app.add_option("--" + side + "-port", o.Port, side + " database port (default 3306)");
  app.add_option("--" + side + "-db", o.Database, side + " database name (default " + d.Database + ")");
  app.add_option("--" + side + "-user", o.User, side + " login (default " + d.User + ")");
  app.add_option("--" + side + "-protocol", o.Protocol, side + " protocol (default " + d.Protocol + ")")
      ->check(CLI::IsMember({"mysql-4.1", "postgresql-7.2", "mssql", "sqlite-3"}));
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
  app.add_option("--config", configPath, "TOML file with [source] and [target] tables")->check(CLI::ExistingFile);
  app.add_option("--connect-timeout", connectTimeout, "seconds the check waits for a server to answer (default 10)")
      ->check(CLI::Range(1, 600));

  CLI::App* units = app.add_subcommand("units", "list the units found in the source");
  CLI::App* run = app.add_subcommand("run", "migrate the chosen unit (after the check)");
  CLI::App* check = app.add_subcommand("check", "check everything a run needs, writing nothing");
  std::string unit, steps, jsonPath;
  bool keepOldData = false, hnNotFromPid = false, noCheck = false, yes = false;
  std::string stepNames;
  for (const auto& s : jz::RunSteps()) stepNames += std::string(stepNames.empty() ? "" : " ") + s.StepName;
  for (CLI::App* sub : {run, check}) {
    sub->add_option("--unit", unit, "the unit's chooser text (its first five characters are the code)")->required();
    sub->add_option("--steps", steps, "comma-separated steps or 'all': " + stepNames);
    sub->add_flag("--keep-old-data", keepOldData, "do not clear old target rows first");
    sub->add_flag("--hn-not-from-pid", hnNotFromPid, "do not form hospital numbers from the person number");
  }
  run->add_flag("--no-check", noCheck, "start without the check");
  run->add_flag("--yes", yes, "answer yes to the question before clearing deletes rows");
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
        std::cerr << "jhcis2zarvo-cli: unknown step '" << name << "'; steps are: " << stepNames << " (or all)\n";
        return ExitUsage;
      }
    }
    if (keepOldData) view.Checked.erase("ClearOldDataCheck");
    if (hnNotFromPid) view.Checked.erase("HNFromPidCheckBox");
    view.Unit = unit;
  }

  if (*check || (*run && !noCheck)) {
    jz::TCheckRequest request = jz::CheckRequestFromView(view);
    request.Settings = origins;
    request.Settings.push_back({"", "clear old data", keepOldData ? "no" : "yes",
                                keepOldData ? "option --keep-old-data" : "default"});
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
    request.Settings.push_back({"", "lock_wait_timeout", std::to_string(limits.LockWaitSeconds) + " s",
                                limits.LockWaitSet ? "program settings [connection] lock_wait_timeout" : "default"});
    request.Settings.push_back({"", "read_write_timeout", std::to_string(limits.ReadWriteSeconds) + " s",
                                limits.ReadWriteSet ? "program settings [connection] read_write_timeout" : "default"});
    const jz::TCheckReport report = jz::RunCheck(request);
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
  try {
    if (*units) {
      form.ListUnits();
      if (view.Units.empty()) return ExitRunFailed;  // the view has printed "เลือกหน่วยงาน"
      for (const auto& u : view.Units) std::cout << u << '\n';
      return ExitDone;
    }
    form.RunImport();
  } catch (const std::exception& e) {
    std::cout << std::flush;
    std::cerr << "\n" << jz::DisplayText(e.what()) << '\n';
    return ExitRunFailed;
  }
  if (view.Messages.empty() || view.Messages.back() != "Done.") {
    std::cerr << (view.Messages.empty() ? std::string("the run did not finish") : view.Messages.back()) << '\n';
    return ExitRunFailed;
  }
  return ExitDone;
}
