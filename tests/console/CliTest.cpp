// The command-line front end, run as a program against the private MariaDB.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>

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
  const std::string stem = ::testing::TempDir() + "cli_" + std::to_string(getpid()) + "_" + std::to_string(++calls);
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

// Runs the CLI with the given arguments; passwords travel in the environment only.
TCliResult RunCli(const std::string& args, const std::string& env = "") {
  return RunShell(env + " " + std::string(JZ_BIN_DIR) + "/jhcis2zarvo-cli " + args);
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Db.Source.Execute("insert into village (pcucode, villcode, villno, villname) values ('07712', '12345601', '1', 'a')");
    Db.Target.Execute("insert into hospcode (hospcode, name, hosptype) values ('07712', ?, ?)",
                      {TValue(Tis("สถานีอนามัยบ้านนา")), TValue(Tis("สถานีอนามัย"))});
    const TConnectionParams p = test::ServerParams();
    Connection = "--source-host " + p.Host + " --source-port " + std::to_string(p.Port) + " --source-db " +
                 Db.SourceName + " --source-user " + p.User + " --target-host " + p.Host + " --target-port " +
                 std::to_string(p.Port) + " --target-db " + Db.TargetName + " --target-user " + p.User;
    Env = "JZ_SOURCE_PASSWORD='" + p.Password + "' JZ_TARGET_PASSWORD='" + p.Password + "'";
  }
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
  std::ofstream(config) << "[source]\npassword = \"" << p.Password << "\"\n[target]\npassword = \"" << p.Password
                        << "\"\n";
  const TCliResult r = RunCli(Connection + " --config " + config + " units", "env -u JZ_SOURCE_PASSWORD -u JZ_TARGET_PASSWORD");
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
  for (const char* section : {"\nSettings\n", "\nConnections\n", "\nSchema\n", "\nRights\n", "\nSource data\n",
                              "\nPlan\n", "\nResult: 0 blocking"}) {
    const size_t found = r.Out.find(section, at);
    EXPECT_NE(found, std::string::npos) << section << " in order in\n" << r.Out;
    if (found != std::string::npos) at = found;
  }
  EXPECT_NE(r.Out.find("target database = " + Db.TargetName + "  (option --target-db)"), std::string::npos);
  EXPECT_NE(r.Out.find("source protocol = mysql-4.1  (default)"), std::string::npos);
  EXPECT_NE(r.Out.find("source password = (set, not shown)  (environment JZ_SOURCE_PASSWORD)"), std::string::npos);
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
  EXPECT_NE(blocked.Out.find("[blocking] the target table person_death is missing"), std::string::npos) << blocked.Out;
}

// The run checks first: on a blocking finding it writes nothing on either side and exits 4;
// --no-check goes straight to the run.
TEST_F(CliTest, RunRefusesToStartOnABlockingFinding) {
  Db.Target.Execute("alter table village drop column village_code");
  const TCliResult r = RunCli(Connection + " run --unit 07712 --steps village", Env);
  EXPECT_EQ(r.Exit, 4) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("[blocking] the target column village.village_code is missing"), std::string::npos) << r.Out;
  EXPECT_EQ(r.Out.find("Check connection"), std::string::npos) << "the run never started";
  EXPECT_NE(r.Err.find("nothing was written"), std::string::npos) << r.Err;
  EXPECT_EQ(Db.TargetValue("select count(*) from village").AsInteger(), 0);
  EXPECT_EQ(Db.SourceValue("select count(*) from information_schema.columns where table_schema = database() and "
                           "table_name = 'village' and column_name = 'village_id'").AsInteger(), 0)
      << "the source gained no column";

  const TCliResult unchecked = RunCli(Connection + " run --no-check --unit 07712 --steps village", Env);
  EXPECT_EQ(unchecked.Out.rfind("Check connection\n", 0), 0u) << unchecked.Out;
}

// On a terminal, a run whose clearing deletes rows asks first; "n" writes nothing, --yes
// answers in advance. Without a terminal the run goes on (the other tests).
TEST_F(CliTest, OnATerminalClearingThatDeletesRowsAsksFirst) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) for a terminal";
  Db.Target.Execute("insert into village (village_id, village_name) values (1, 'old'), (2, 'old')");
  const std::string cli = std::string(JZ_BIN_DIR) + "/jhcis2zarvo-cli " + Connection + " run --unit 07712 --steps village";
  // script(1) gives the program a terminal; its output arrives on script's standard output.
  const TCliResult declined = RunShell("echo n | " + Env + " script -qec '" + cli + "' /dev/null");
  EXPECT_NE(declined.Out.find("clearing will delete 2 row(s) of village"), std::string::npos) << declined.Out;
  EXPECT_NE(declined.Out.find("Nothing was written."), std::string::npos) << declined.Out;
  EXPECT_EQ(Db.TargetValue("select count(*) from village where village_name = 'old'").AsInteger(), 2);

  const TCliResult answered = RunShell(Env + " script -qec '" + cli + " --yes' /dev/null </dev/null");
  EXPECT_EQ(answered.Out.find("[y/N]"), std::string::npos) << answered.Out;
  EXPECT_NE(answered.Out.find("Done."), std::string::npos) << answered.Out;
  EXPECT_EQ(Db.TargetValue("select count(*) from village where village_name = 'old'").AsInteger(), 0);
}

}  // namespace
}  // namespace jz
