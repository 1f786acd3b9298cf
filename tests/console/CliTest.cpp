// The command-line front end, run as a program against the private MariaDB.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "support/TestDatabase.h"

namespace jz {
namespace {

using test::Tis;

struct TCliResult {
  int Exit = -1;
  std::string Out, Err;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a shell command line, keeping its standard output and error.
TCliResult RunShell(const std::string& command) {
  // Test programs run side by side: each call writes files of its own.
  static int calls = 0;
  const std::string stem =
      ::testing::TempDir() + "cli_" + std::to_string(getpid()) + "_" + std::to_string(++calls);
  const std::string out = stem + "_out.txt", err = stem + "_err.txt";
  const std::string cmd = "{ " + command + "; } >" + out + " 2>" + err;
  TCliResult r;
  const int status = std::system(cmd.c_str());
  r.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.Out = ReadAll(out);
  r.Err = ReadAll(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  return r;
}

// A folder of this test program's own, the current folder of the CLI's runs (their report
// folders land there unless a test names one).
std::string WorkFolder() {
  const std::string folder = ::testing::TempDir() + "cli_work_" + std::to_string(getpid());
  std::filesystem::create_directories(folder);
  return folder;
}

// Runs the CLI with the given arguments; passwords travel in the environment only.
TCliResult RunCli(const std::string& args, const std::string& env = "") {
  return RunShell("cd '" + WorkFolder() + "' && " + env + " " + std::string(JZ_BIN_DIR) +
                  "/jhcis2zarvo-cli " + args);
}

nlohmann::json ReadJson(const std::string& path) {
  const std::string text = ReadAll(path);
  return text.empty() ? nlohmann::json() : nlohmann::json::parse(text);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Db.Source.Execute(
        "insert into village (pcucode, villcode, villno, villname) values ('07712', '12345601', '1', 'a')");
    Db.Target.Execute("insert into hospcode (hospcode, name, hosptype) values ('07712', ?, ?)",
                      {TValue(Tis("สถานีอนามัยบ้านนา")), TValue(Tis("สถานีอนามัย"))});
    const TConnectionParams p = test::ServerParams();
    Connection = "--source-host " + p.Host + " --source-port " + std::to_string(p.Port) + " --source-db " +
                 Db.SourceName + " --source-user " + p.User + " --target-host " + p.Host + " --target-port " +
                 std::to_string(p.Port) + " --target-db " + Db.TargetName + " --target-user " + p.User;
    Env = "JZ_SOURCE_PASSWORD='" + p.Password + "' JZ_TARGET_PASSWORD='" + p.Password + "'";
  }
  void TearDown() override { std::filesystem::remove_all(WorkFolder()); }
  test::TTestDatabases Db;
  std::string Connection, Env;
};

TEST_F(CliTest, UnitsListsChooserEntries) {
  const TCliResult r = RunCli(Connection + " units", Env);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out, "07712:สถานีอนามัยบ้านนา\n");
}

TEST_F(CliTest, UnitsOfAnEmptySourceExitsOne) {
  Db.Source.Execute("delete from village");
  const TCliResult r = RunCli(Connection + " units", Env);
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Out, "เลือกหน่วยงาน\n");
  EXPECT_EQ(r.Err.find("เลือกหน่วยงาน"), std::string::npos);  // said once
}

TEST_F(CliTest, RunWithoutStepsEndsWithDone) {
  const TCliResult r = RunCli(Connection + " run --unit 07712:whatever", Env);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out.rfind("Check connection\n", 0), 0u) << r.Out;
  EXPECT_EQ(r.Out.substr(r.Out.size() - 6), "Done.\n");
}

TEST_F(CliTest, FailuresExitNonZeroWithTheTextOnStandardError) {
  struct Case {
    std::string Args, Env, ErrorText;
    int Exit;
  } cases[] = {
      {Connection + " run --unit 55555", Env, "หน่วยงานที่เลือกมีรหัสไม่ถูกต้อง", 1},
      // A refused login is found by the check before the run: blocked, nothing written.
      {Connection + " run --unit 07712", "JZ_SOURCE_PASSWORD=x JZ_TARGET_PASSWORD=x", "Access denied", 4},
      {Connection + " run --unit 07712 --steps village,nosuchstep", Env, "unknown step 'nosuchstep'", 2},
      {Connection + " run --steps village", Env, "--unit is required", 2},
      {Connection + " --source-port notaport units", Env, "--source-port", 2},
  };
  for (const auto& c : cases) {
    const TCliResult r = RunCli(c.Args, c.Env);
    EXPECT_EQ(r.Exit, c.Exit) << c.Args;
    EXPECT_NE((r.Out + r.Err).find(c.ErrorText), std::string::npos) << r.Out << r.Err;
    EXPECT_EQ(r.Out.find("Done."), std::string::npos);
  }
}

TEST_F(CliTest, PasswordsAreNeverOptionsAndComeFromTheConfigFile) {
  EXPECT_NE(RunCli(Connection + " --source-password x units", Env).Exit, 0);
  const TConnectionParams p = test::ServerParams();
  const std::string config = ::testing::TempDir() + "jz_cli_" + std::to_string(getpid()) + ".toml";
  std::ofstream(config) << "[source]\npassword = \"" << p.Password << "\"\n[target]\npassword = \""
                        << p.Password << "\"\n";
  const TCliResult r = RunCli(Connection + " --config " + config + " units",
                              "env -u JZ_SOURCE_PASSWORD -u JZ_TARGET_PASSWORD");
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out, "07712:สถานีอนามัยบ้านนา\n");
}

// A config file with a fault names the file, the line and the key, and suggests the valid one.
TEST_F(CliTest, ConfigFileErrorsNameTheLineAndSuggestTheKey) {
  struct Case {
    const char* Text;
    std::string Expected;
  } cases[] = {
      {"[source]\nhost = \"127.0.0.1\"\n[target]\ndatabse = \"zarvo_new\"\n",
       ".toml:4: unknown key 'databse' in [target]; did you mean 'database'?"},
      {"[source]\nport = \"33530\"\n", ".toml:2: [source] port must be a whole number"},
      {"[sourse]\nhost = \"x\"\n", ".toml:1: unknown table [sourse]; did you mean [source]?"},
      {"[source]\nuser = 5\n", ".toml:2: [source] user must be a text in quotes"},
      {"[target]\nprotocol = \"mysql\"\n", ".toml:2: [target] protocol \"mysql\" is not known"},
      {"[source]\nhost = \"127.0.0.1\n", ".toml:2:"},
  };
  const std::string config = ::testing::TempDir() + "jz_cli_bad_" + std::to_string(getpid()) + ".toml";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    std::ofstream(config) << c.Text;
    for (const char* command : {" units", " check --unit 07712"}) {
      const TCliResult r = RunCli(Connection + " --config " + config + command, Env);
      EXPECT_EQ(r.Exit, 2);
      EXPECT_NE(r.Err.find(config + c.Expected.substr(5)), std::string::npos) << r.Err;
      EXPECT_TRUE(r.Out.empty()) << r.Out;
    }
  }
  std::remove(config.c_str());
}

TEST_F(CliTest, CheckPrintsItsSectionsAndWritesJson) {
  const std::string json = ::testing::TempDir() + "jz_cli_check_" + std::to_string(getpid()) + ".json";
  const TCliResult r = RunCli(Connection + " check --unit 07712 --steps village --json " + json, Env);
  EXPECT_EQ(r.Exit, 0) << r.Out << r.Err;
  size_t at = 0;
  for (const char* section : {"\nSettings\n", "\nConnections\n", "\nSchema\n", "\nRights\n",
                              "\nSource data\n", "\nPlan\n", "\nResult: 0 blocking"}) {
    const size_t found = r.Out.find(section, at);
    EXPECT_NE(found, std::string::npos) << section << " in order in\n" << r.Out;
    if (found != std::string::npos) at = found;
  }
  EXPECT_NE(r.Out.find("target database = " + Db.TargetName + "  (option --target-db)"), std::string::npos);
  EXPECT_NE(r.Out.find("source protocol = mysql-4.1  (default)"), std::string::npos);
  EXPECT_NE(r.Out.find("source password = (set, not shown)  (environment JZ_SOURCE_PASSWORD)"),
            std::string::npos);
  EXPECT_EQ(r.Out.find(test::ServerParams().Password + "\n"), std::string::npos);
  const std::string text = ReadAll(json);
  for (const char* key : {"\"exit_code\":0", "\"kind\":\"rows_to_read\"", "\"kind\":\"will_add_column\"",
                          "\"settings\":[", "\"origin\":\"option --target-db\""})
    EXPECT_NE(text.find(key), std::string::npos) << key << " in " << text;
  std::remove(json.c_str());

  // A blocking finding: exit 4.
  Db.Target.Execute("drop table person_death");
  const TCliResult blocked = RunCli(Connection + " check --unit 07712 --steps village", Env);
  EXPECT_EQ(blocked.Exit, 4);
  EXPECT_NE(blocked.Out.find("[blocking] the target table person_death is missing"), std::string::npos)
      << blocked.Out;
}

// The run checks first: on a blocking finding it writes nothing on either side and exits 4;
// --no-check goes straight to the run.
TEST_F(CliTest, RunRefusesToStartOnABlockingFinding) {
  Db.Target.Execute("alter table village drop column village_code");
  const TCliResult r = RunCli(Connection + " run --unit 07712 --steps village", Env);
  EXPECT_EQ(r.Exit, 4) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("[blocking] the target column village.village_code is missing"), std::string::npos)
      << r.Out;
  EXPECT_EQ(r.Out.find("Check connection"), std::string::npos) << "the run never started";
  EXPECT_NE(r.Err.find("nothing was written"), std::string::npos) << r.Err;
  EXPECT_EQ(Db.TargetValue("select count(*) from village").AsInteger(), 0);
  EXPECT_EQ(
      Db.SourceValue("select count(*) from information_schema.columns where table_schema = database() and "
                     "table_name = 'village' and column_name = 'village_id'")
          .AsInteger(),
      0)
      << "the source gained no column";

  const TCliResult unchecked = RunCli(Connection + " run --no-check --unit 07712 --steps village", Env);
  EXPECT_EQ(unchecked.Out.rfind("Check connection\n", 0), 0u) << unchecked.Out;
}

// On a terminal, a run whose clearing deletes rows asks first; "n" writes nothing, --yes
// answers in advance. Without a terminal the run goes on (the other tests).
TEST_F(CliTest, OnATerminalClearingThatDeletesRowsAsksFirst) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) for a terminal";
  Db.Target.Execute("insert into village (village_id, village_name) values (1, 'old'), (2, 'old')");
  const std::string cli =
      std::string(JZ_BIN_DIR) + "/jhcis2zarvo-cli " + Connection + " run --unit 07712 --steps village";
  // script(1) gives the program a terminal; its output arrives on script's standard output.
  const std::string in = "cd '" + WorkFolder() + "' && ";  // the run's report folder lands there
  const TCliResult declined = RunShell(in + "echo n | " + Env + " script -qec '" + cli + "' /dev/null");
  EXPECT_NE(declined.Out.find("clearing will delete 2 row(s) of village"), std::string::npos) << declined.Out;
  EXPECT_NE(declined.Out.find("Nothing was written."), std::string::npos) << declined.Out;
  EXPECT_EQ(Db.TargetValue("select count(*) from village where village_name = 'old'").AsInteger(), 2);

  const TCliResult answered = RunShell(in + Env + " script -qec '" + cli + " --yes' /dev/null </dev/null");
  EXPECT_EQ(answered.Out.find("[y/N]"), std::string::npos) << answered.Out;
  EXPECT_NE(answered.Out.find("Done."), std::string::npos) << answered.Out;
  EXPECT_EQ(Db.TargetValue("select count(*) from village where village_name = 'old'").AsInteger(), 0);
}

// A run writes its report folder: summary.json, rows.csv, run.log and report.html; the summary
// table comes just before "Done.", which stays the last line; --log-file copies the log.
TEST_F(CliTest, RunWritesItsReportFolderAndEndsWithTheSummaryAndDone) {
  Db.Source.Execute(
      "insert into village (pcucode, villcode, villno, villname) values ('07712', '12345602', '2', ?)",
      {TValue(Tis("บ้านนา"))});
  const std::string dir = WorkFolder() + "/report_done", logFile = WorkFolder() + "/copy.log";
  std::filesystem::remove_all(dir);
  const TCliResult r = RunCli(
      Connection + " run --unit 07712 --steps village --report-dir " + dir + " --log-file " + logFile, Env);
  ASSERT_EQ(r.Exit, 0) << r.Out << r.Err;
  const std::vector<std::string> out = Lines(r.Out);
  ASSERT_GE(out.size(), 4u);
  EXPECT_EQ(out.back(), "Done.");
  EXPECT_EQ(out[out.size() - 2].rfind("Total ", 0), 0u) << r.Out;
  EXPECT_EQ(out[out.size() - 3].rfind("Villages ", 0), 0u) << r.Out;
  EXPECT_NE(out[out.size() - 3].find("  2  "), std::string::npos) << out[out.size() - 3];  // read 2
  EXPECT_NE(r.Err.find("Report: " + dir), std::string::npos) << r.Err;

  const nlohmann::json j = ReadJson(dir + "/summary.json");
  ASSERT_TRUE(j.is_object());
  EXPECT_EQ(j["outcome"], "done");
  EXPECT_EQ(j["unit"], "07712");
  EXPECT_EQ(j["chosen_steps"], nlohmann::json({"village"}));
  ASSERT_EQ(j["steps"].size(), 1u);
  EXPECT_EQ(j["steps"][0]["step"], "village");
  EXPECT_EQ(j["steps"][0]["read"], 2);
  EXPECT_EQ(j["steps"][0]["written"], 2);
  EXPECT_TRUE(j["steps_left"].empty());
  EXPECT_EQ(j["check"]["blocking"], 0);  // the check before the run is part of it
  const std::string password = test::ServerParams().Password;
  for (const char* file : {"/summary.json", "/run.log", "/report.html", "/rows.csv"}) {
    const std::string text = ReadAll(dir + file);
    EXPECT_FALSE(text.empty()) << file;
    if (password.size() > 2) EXPECT_EQ(text.find(password), std::string::npos) << file;
  }
  EXPECT_EQ(ReadAll(dir + "/rows.csv").rfind("\xEF\xBB\xBFstep,part,", 0), 0u);
  // run.log has every line of standard output; the copy has the same lines.
  const std::string runLog = ReadAll(dir + "/run.log");
  EXPECT_EQ(runLog.rfind(r.Out, 0), 0u) << runLog;
  EXPECT_EQ(ReadAll(logFile).rfind(r.Out, 0), 0u);
  EXPECT_EQ(Db.TargetValue("select village_name from village where village_moo = '2'").AsText(),
            Tis("บ้านนา"));
}

// --quiet keeps headings, the summary and "Done." on the terminal; run.log keeps every line.
TEST_F(CliTest, QuietShowsHeadingsAndTheSummaryWhileTheLogKeepsEverything) {
  const std::string dir = WorkFolder() + "/report_quiet";
  std::filesystem::remove_all(dir);
  const TCliResult r =
      RunCli(Connection + " run --quiet --unit 07712 --steps village --report-dir " + dir, Env);
  ASSERT_EQ(r.Exit, 0) << r.Out << r.Err;
  const std::vector<std::string> all = Lines(ReadAll(dir + "/run.log"));
  const std::vector<std::string> shown = Lines(r.Out);
  // The village numbering's detail line ("0 1") is in the log only.
  EXPECT_NE(std::find(all.begin(), all.end(), "0 1"), all.end());
  EXPECT_EQ(std::find(shown.begin(), shown.end(), "0 1"), shown.end()) << r.Out;
  for (const char* kept : {"Check connection", "Importing... village data", "Done."})
    EXPECT_NE(std::find(shown.begin(), shown.end(), kept), shown.end()) << kept << " in\n" << r.Out;
  EXPECT_LT(shown.size(), all.size());
}

// A run that ends on an error prints the error, the summary of what was done, the report
// folder and the command that runs the steps still to do; the report says the same.
TEST_F(CliTest, AFailedRunSaysWhatWasDoneAndHowToFinish) {
  Db.Target.Execute("alter table house drop column house_id");  // the person step cannot read houses
  const std::string dir = WorkFolder() + "/report_failed";
  std::filesystem::remove_all(dir);
  const TCliResult r = RunCli(
      Connection + " run --no-check --unit 07712 --steps village,house,person,store --report-dir " + dir,
      Env);
  EXPECT_EQ(r.Exit, 1) << r.Out << r.Err;
  EXPECT_EQ(r.Out.find("Done."), std::string::npos);
  const size_t error = r.Out.find("The run ended with an error in step person (Persons): ");
  const size_t summary = r.Out.find("\nVillages ", error);
  const size_t report = r.Out.find("\nReport: " + dir + "\n", summary);
  const size_t hint =
      r.Out.find("\nTo finish, run: jhcis2zarvo-cli run --unit 07712 --steps person,store\n", report);
  EXPECT_NE(error, std::string::npos) << r.Out;
  EXPECT_NE(summary, std::string::npos) << r.Out;
  EXPECT_NE(report, std::string::npos) << r.Out;
  EXPECT_NE(hint, std::string::npos) << r.Out;
  EXPECT_FALSE(r.Err.empty());
  const nlohmann::json j = ReadJson(dir + "/summary.json");
  ASSERT_TRUE(j.is_object());
  EXPECT_EQ(j["outcome"], "failed");
  EXPECT_EQ(j["ended_in_step"], "person");
  EXPECT_EQ(j["steps_left"], nlohmann::json({"person", "store"}));
  EXPECT_FALSE(j["error"].get<std::string>().empty());
  EXPECT_EQ(j["steps"][0]["step"], "village");
  EXPECT_EQ(j["steps"][0]["written"], 1);
  EXPECT_TRUE(j["check"].is_null());  // --no-check
}

// Ctrl+C: the first ends the run at the next row, keeps what was written and writes the report
// with "stopped by the user"; a second one ends the program at once.
TEST_F(CliTest, CtrlCStopsTheRunAndASecondEndsItAtOnce) {
  Db.Source.Execute("delete from village");
  Db.Source.Execute("create temporary table n (i int)");
  Db.Source.Execute("insert into n values (0),(1),(2),(3),(4),(5),(6),(7),(8),(9)");
  Db.Source.Execute(
      "insert into village (pcucode, villcode, villno, villname) select '07712', "
      "lpad(e.i*10000+a.i*1000+b.i*100+c.i*10+d.i, 8, "
      "'0'), c.i*10+d.i, 'v' from n a, n b, n c, n d, n e where e.i < 3");
  const std::string cli = std::string(JZ_BIN_DIR) + "/jhcis2zarvo-cli " + Connection +
                          " run --no-check --unit 07712 --steps village,house --report-dir ";
  // Started in the background; Ctrl+C once the log shows the line given (after `wait`
  // seconds). Two signals are sent apart: the system merges two that arrive before the first
  // is handled.
  auto interrupted = [&](const std::string& dir, const std::string& line, int signals, const char* wait) {
    std::filesystem::remove_all(dir);
    const std::string log = dir + ".log";
    std::remove(log.c_str());
    std::string script = Env + " " + cli + dir + " --log-file " + log +
                         " & pid=$!; for t in $(seq 3000); do grep -q " + "'^" + line + "' " + log +
                         " 2>/dev/null && break; sleep 0.01; done; ";
    script += std::string("sleep ") + wait + "; ";
    for (int i = 0; i < signals; ++i) script += std::string(i > 0 ? "sleep 0.3; " : "") + "kill -INT $pid; ";
    return RunShell(script + "wait $pid");
  };
  const std::string dir = WorkFolder() + "/report_stopped";
  // At once: the villages are written many a statement, the loop is over in a moment.
  const TCliResult once = interrupted(dir, "Importing... village data", 1, "0");
  EXPECT_EQ(once.Exit, 1) << once.Out << once.Err;
  EXPECT_NE(once.Out.find("Stopped by the user in step village (Villages). What was written stays."),
            std::string::npos)
      << once.Out;
  EXPECT_NE(once.Out.find("To finish, run: jhcis2zarvo-cli run --unit 07712 --steps village,house"),
            std::string::npos);
  const nlohmann::json j = ReadJson(dir + "/summary.json");
  ASSERT_TRUE(j.is_object()) << once.Out << once.Err;
  EXPECT_EQ(j["outcome"], "stopped by the user");
  EXPECT_EQ(j["ended_in_step"], "village");
  EXPECT_EQ(j["steps_left"], nlohmann::json({"village", "house"}));
  const int64_t written = Db.TargetValue("select count(*) from village").AsInteger();
  EXPECT_LT(written, 30000) << "the run stopped before the last village";
  EXPECT_EQ(j["steps"][0]["written"], written) << "what was written is committed and counted";

  // The second: the run waits for a lock on the target's villages, both signals arrive
  // there, and the program ends without waiting.
  Db.Target.Execute("lock tables village write");
  const std::string dir2 = WorkFolder() + "/report_killed";
  const TCliResult twice = interrupted(dir2, "Check connection", 2, "0.3");
  Db.Target.Execute("unlock tables");
  EXPECT_EQ(twice.Exit, 130) << twice.Out << twice.Err;
  EXPECT_FALSE(std::filesystem::exists(dir2 + "/summary.json"));
}

// report.html of a real run, opened in headless Chromium: the page is drawn (not blank) and
// the numbers of its step table are summary.json's.
TEST_F(CliTest, ReportPageShowsSummaryNumbersInABrowser) {
  if (std::system("command -v chromium >/dev/null 2>&1") != 0) GTEST_SKIP() << "chromium is not installed";
  Db.Source.Execute(
      "insert into village (pcucode, villcode, villno, villname) values ('07712', '12345602', '2', 'b')");
  Db.Source.Execute(
      "insert into house (pcucode, hcode, villcode, hno) values ('07712', 1, '12345601', '1/1')");
  const std::string dir = WorkFolder() + "/report_page";
  std::filesystem::remove_all(dir);
  const TCliResult r =
      RunCli(Connection + " run --unit 07712 --steps village,house --report-dir " + dir, Env);
  ASSERT_EQ(r.Exit, 0) << r.Out << r.Err;
  const std::string page = "file://" + std::filesystem::absolute(dir + "/report.html").string();
  const std::string chromium =
      "chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --user-data-dir=" + dir + "/profile ";
  const std::string png = dir + "/screenshot.png";
  const TCliResult shot = RunShell(chromium + "--window-size=1100,900 --screenshot=" + png + " " + page);
  ASSERT_TRUE(std::filesystem::exists(png)) << shot.Err;
  const TCliResult ink = RunShell("python3 " + std::string(JZ_TESTS_DIR) + "/support/PngInk.py " + png);
  ASSERT_EQ(ink.Exit, 0) << ink.Err;
  EXPECT_GT(std::atof(ink.Out.c_str()), 0.01) << "share of pixels that are not background: " << ink.Out;

  const std::string dom = RunShell(chromium + "--dump-dom " + page).Out;
  const nlohmann::json j = ReadJson(dir + "/summary.json");
  ASSERT_EQ(j["steps"].size(), 2u);
  for (const auto& step : j["steps"]) {
    const std::string name = step["step"];
    const size_t row = dom.find("<tr data-step=\"" + name + "\">");
    ASSERT_NE(row, std::string::npos) << name << " in\n" << dom;
    const std::string cells = dom.substr(row, dom.find("</tr>", row) - row);
    const std::regex cell("data-key=\"([a-z]+)\">([0-9,.]+)<");
    int compared = 0;
    for (std::sregex_iterator it(cells.begin(), cells.end(), cell), end; it != end; ++it) {
      const std::string key = (*it)[1], value = std::regex_replace((*it)[2].str(), std::regex(","), "");
      if (key == "seconds") continue;
      EXPECT_EQ(std::stoll(value), step[key].get<int64_t>()) << name << " " << key;
      ++compared;
    }
    EXPECT_EQ(compared, 8) << cells;
  }
  EXPECT_NE(dom.find("เสร็จสมบูรณ์ / Done"), std::string::npos);
}

}  // namespace
}  // namespace jz
