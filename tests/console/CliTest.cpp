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

// Runs the CLI with the given arguments; passwords travel in the environment only.
TCliResult RunCli(const std::string& args, const std::string& env = "") {
  // Test programs run side by side: each call writes files of its own.
  static int calls = 0;
  const std::string stem = ::testing::TempDir() + "cli_" + std::to_string(getpid()) + "_" + std::to_string(++calls);
  const std::string out = stem + "_out.txt", err = stem + "_err.txt";
  const std::string cmd = env + " " + std::string(JZ_BIN_DIR) + "/jhcis2zarvo-cli " + args + " >" + out + " 2>" + err;
  TCliResult r;
  const int status = std::system(cmd.c_str());
  r.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.Out = ReadAll(out);
  r.Err = ReadAll(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  return r;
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
      {Connection + " run --unit 07712", "JZ_SOURCE_PASSWORD=x JZ_TARGET_PASSWORD=x", "Access denied", 1},
      {Connection + " run --unit 07712 --steps village,nosuchstep", Env, "unknown step 'nosuchstep'", 2},
  };
  for (const auto& c : cases) {
    const TCliResult r = RunCli(c.Args, c.Env);
    EXPECT_EQ(r.Exit, c.Exit) << c.Args;
    EXPECT_NE(r.Err.find(c.ErrorText), std::string::npos) << r.Err;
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

}  // namespace
}  // namespace jz
