// jhcis2zarvo-cli: the headless front end of the migration.
//   jhcis2zarvo-cli [CONNECTION OPTIONS] units
//   jhcis2zarvo-cli [CONNECTION OPTIONS] run --unit CODE [--steps LIST] [--keep-old-data] [--hn-not-from-pid]
//   jhcis2zarvo-cli --version
// Run-log lines and message texts go to standard output, status and progress to
// standard error. Passwords come from JZ_SOURCE_PASSWORD / JZ_TARGET_PASSWORD or the
// config file, never from an option.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <toml++/toml.h>

#include "console/JHCISConvertU.h"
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

struct TSideOptions {
  std::optional<std::string> Host, Database, User, Protocol;
  std::optional<int> Port;
};

void AddSideOptions(CLI::App& app, const std::string& side, TSideOptions& o, const ConnectionSettings& d) {
  app.add_option("--" + side + "-host", o.Host, side + " database host (default " + d.Host + ")");
  app.add_option("--" + side + "-port", o.Port, side + " database port (default 3306)");
  app.add_option("--" + side + "-db", o.Database, side + " database name (default " + d.Database + ")");
  app.add_option("--" + side + "-user", o.User, side + " login (default " + d.User + ")");
  app.add_option("--" + side + "-protocol", o.Protocol, side + " protocol (default " + d.Protocol + ")")
      ->check(CLI::IsMember({"mysql-4.1", "postgresql-7.2", "mssql", "sqlite-3"}));
}

ConnectionSettings Resolve(const std::string& side, ConnectionSettings s, const toml::table* file,
                           const TSideOptions& o) {
  s.Port = 3306;
  if (file) {
    if (const toml::table* t = (*file)[side].as_table()) {
      if (auto v = (*t)["host"].value<std::string>()) s.Host = *v;
      if (auto v = (*t)["port"].value<int64_t>()) s.Port = static_cast<int>(*v);
      if (auto v = (*t)["database"].value<std::string>()) s.Database = *v;
      if (auto v = (*t)["user"].value<std::string>()) s.User = *v;
      if (auto v = (*t)["password"].value<std::string>()) s.Password = *v;
      if (auto v = (*t)["protocol"].value<std::string>()) s.Protocol = *v;
      if (auto v = (*t)["charset"].value<std::string>()) s.Charset = *v;
    }
  }
  const std::string env = side == "source" ? "JZ_SOURCE_PASSWORD" : "JZ_TARGET_PASSWORD";
  if (const char* p = std::getenv(env.c_str())) s.Password = p;
  if (o.Host) s.Host = *o.Host;
  if (o.Port) s.Port = *o.Port;
  if (o.Database) s.Database = *o.Database;
  if (o.User) s.User = *o.User;
  if (o.Protocol) s.Protocol = *o.Protocol;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"jhcis2zarvo-cli: migrates a JHCIS unit into a Zarvo PCU database"};
  app.require_subcommand(1);
  std::string version = jz::VersionText("jhcis2zarvo-cli");
  version.pop_back();  // the flag's printer ends the text with its own newline
  app.set_version_flag("--version", version, "print the version, the protocols and the settings file");
  TSideOptions sourceOpts, targetOpts;
  std::string configPath;
  AddSideOptions(app, "source", sourceOpts, jz::DefaultSourceSettings());
  AddSideOptions(app, "target", targetOpts, jz::DefaultTargetSettings());
  app.add_option("--config", configPath, "TOML file with [source] and [target] tables")->check(CLI::ExistingFile);

  CLI::App* units = app.add_subcommand("units", "list the units found in the source");
  CLI::App* run = app.add_subcommand("run", "migrate the chosen unit");
  std::string unit, steps;
  bool keepOldData = false, hnNotFromPid = false;
  run->add_option("--unit", unit, "the unit's chooser text (its first five characters are the code)")->required();
  std::string stepNames;
  for (const auto& s : jz::RunSteps()) stepNames += std::string(stepNames.empty() ? "" : " ") + s.StepName;
  run->add_option("--steps", steps, "comma-separated steps or 'all': " + stepNames);
  run->add_flag("--keep-old-data", keepOldData, "do not clear old target rows first");
  run->add_flag("--hn-not-from-pid", hnNotFromPid, "do not form hospital numbers from the person number");

  CLI11_PARSE(app, argc, argv);

  std::optional<toml::table> file;
  if (!configPath.empty()) {
    try {
      file = toml::parse_file(configPath);
    } catch (const toml::parse_error& e) {
      std::cerr << "jhcis2zarvo-cli: cannot read " << configPath << ": " << e.description() << '\n';
      return 2;
    }
  }

  TCliView view;
  view.Source = Resolve("source", jz::DefaultSourceSettings(), file ? &*file : nullptr, sourceOpts);
  view.Target = Resolve("target", jz::DefaultTargetSettings(), file ? &*file : nullptr, targetOpts);

  if (*run) {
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
        return 2;
      }
    }
    if (keepOldData) view.Checked.erase("ClearOldDataCheck");
    if (hnNotFromPid) view.Checked.erase("HNFromPidCheckBox");
    view.Unit = unit;
  }

  jz::TJHCISConvertForm form(view);
  try {
    if (*units) {
      form.ListUnits();
      if (view.Units.empty()) return 1;  // the view has printed "เลือกหน่วยงาน"
      for (const auto& u : view.Units) std::cout << u << '\n';
      return 0;
    }
    form.RunImport();
  } catch (const std::exception& e) {
    std::cout << std::flush;
    std::cerr << "\n" << jz::DisplayText(e.what()) << '\n';
    return 1;
  }
  if (view.Messages.empty() || view.Messages.back() != "Done.") {
    std::cerr << (view.Messages.empty() ? std::string("the run did not finish") : view.Messages.back()) << '\n';
    return 1;
  }
  return 0;
}
