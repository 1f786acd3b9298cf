// The auto-update thread end to end against the reference update service
// (jhcis2zarvo-update-service) on 127.0.0.1, with databases of its own on the private server.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <thread>

#include "gateway/Connection.h"
#include "support/TestDatabase.h"
#include "update/UpdateFiles.h"
#include "update/UpdateSupport.h"
#include "update/ZarvoNewVersionAutoUpdateThreadUnit.h"

// The inherited environment, which SpawnService copies into the service's environment.
extern char** environ;

namespace jz {
namespace {

namespace fs = std::filesystem;
using test::TScratchFolder;

// Polls every 20 ms until the condition holds or the time runs out, then checks once more, so a
// condition that turns true during the last sleep still counts. The default limit is 15 s.
bool WaitUntil(const std::function<bool()>& done, int milliseconds = 15000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// Counts non-overlapping matches, because each search resumes past the previous match: "aa" in
// "aaaa" counts 2.
int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// A port on 127.0.0.1 where nothing listens.
int ClosedPort() {
  // Binding to port 0 makes the kernel choose a free loopback port, and getsockname reads it back.
  // The socket never listens and is closed, so connections to that port are refused.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// Starts the reference service with the arguments (after the program) and its two secrets in
// its environment; `out` is the read end of its standard output.
pid_t SpawnService(const std::vector<std::string>& arguments, const std::string& signingKey, int& out) {
  const TConnectionParams server = test::ServerParams();
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe's write end. The read end is closed in the child
  // so that only the parent holds it.
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  std::vector<std::string> args{std::string(JZ_BIN_DIR) + "/jhcis2zarvo-update-service"};
  args.insert(args.end(), arguments.begin(), arguments.end());
  // The two secrets come first, and any inherited JZ_UPDATE_SERVICE_ variable is left out, so the
  // outer environment can't override the values this test sets.
  std::vector<std::string> env{"JZ_UPDATE_SERVICE_DB_PASSWORD=" + server.Password,
                               "JZ_UPDATE_SERVICE_SIGNING_KEY=" + signingKey};
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("JZ_UPDATE_SERVICE_", 0) != 0) env.push_back(*e);
  std::vector<char*> argv, envp;
  // argv and envp point into args and env, which stay alive until posix_spawn returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  // A failed spawn returns -1. The pipe's read end is still handed back to the caller.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  // Closing the parent's copy of the write end lets reads on `out` see end of file once the child
  // exits.
  close(pipeEnds[1]);
  out = pipeEnds[0];
  return pid;
}

// Reads a child's standard output until `until` is in it, the output ends or 30 s pass.
std::string ReadOutput(int out, const std::string& until = "\n") {
  std::string text;
  pollfd p{out, POLLIN, 0};
  // An empty `until` reads to end of output. The 30 s limit applies to each wait for more data,
  // not to the whole read.
  while ((until.empty() || text.find(until) == std::string::npos) && poll(&p, 1, 30000) > 0) {
    char buf[256];
    const ssize_t n = read(out, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

// One service process, one status database, one office database and one served-files folder are
// shared by every test of the suite. Each test gets its own home folder, program file and record
// of end codes.
class AutoUpdateServiceTest : public ::testing::Test {
 protected:
  static inline pid_t ServicePid = 0;
  static inline int ServicePort = 0;
  static inline std::string StatusDb, OfficeDb;
  static inline std::unique_ptr<TScratchFolder> Files;
  static inline std::unique_ptr<TConnection> Db;
  static inline test::TSigningKey ServiceKey;  // the service's signing key

  // The service's database arguments. The password is passed in its environment, not on the
  // command line.
  static std::vector<std::string> DatabaseArguments() {
    const TConnectionParams server = test::ServerParams();
    return {"--db-host",         server.Host, "--db-port",  std::to_string(server.Port),
            "--db-user",         server.User, "--database", StatusDb,
            "--office-database", OfficeDb,    "--files",    Files->Path};
  }

  static void SetUpTestSuite() {
    // The thread and the service talk over loopback, so any proxy set in the environment must be
    // bypassed for these hosts.
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    const std::string suffix = std::to_string(getpid());
    // Suite database names carry the pid, so parallel test binaries on one server don't share
    // them.
    StatusDb = "jzt_vek_" + suffix;
    OfficeDb = "jzt_vekoff_" + suffix;
    Files = std::make_unique<TScratchFolder>();
    ServiceKey = test::NewSigningKey();

    std::vector<std::string> args{"--port", "0"};
    for (const auto& a : DatabaseArguments()) args.push_back(a);
    int out = -1;
    ServicePid = SpawnService(args, ServiceKey.SecretHex, out);
    ASSERT_GT(ServicePid, 0);
    const std::string line = ReadOutput(out);
    close(out);
    const std::smatch m = [&] {
      std::smatch r;
      std::regex_search(line, r, std::regex("listening on 127\\.0\\.0\\.1:(\\d+)"));
      return r;
    }();
    ASSERT_FALSE(m.empty()) << "service did not start: " << line;
    ServicePort = std::stoi(m[1]);

    // Db is logged into the status database and reaches the office database by qualified table
    // names.
    Db = std::make_unique<TConnection>("update-test");
    Db->Params = test::ServerParams(StatusDb);
    Db->Open();
    // The thread reads the unit's hospital code from the target; a tiny one will do.
    Db->Execute("create table if not exists opdconfig (hospitalcode varchar(5))");
    Db->Execute("insert into opdconfig (hospitalcode) values (?)", {TValue("07712")});
  }

  // The service is stopped and reaped before its databases are dropped.
  static void TearDownTestSuite() {
    if (ServicePid > 0) {
      kill(ServicePid, SIGTERM);
      waitpid(ServicePid, nullptr, 0);
    }
    try {
      Db->Execute("DROP DATABASE IF EXISTS " + StatusDb);
      Db->Execute("DROP DATABASE IF EXISTS " + OfficeDb);
      Db->Close();
    } catch (...) {
    }
    Db.reset();
    Files.reset();
  }

  void SetUp() override {
    // If suite setup failed, ServicePort is still 0 and every test stops here.
    ASSERT_GT(ServicePort, 0);
    // Each test starts with empty status and version tables, and the program file is rewritten to
    // its "old" script.
    Db->Execute("delete from vek_application_status");
    Db->Execute("delete from " + OfficeDb + ".vek_application_version");
    ProgramFile = Home.File("prog");
    test::WriteFile(ProgramFile, Script("old"), true);
  }

  // A program that writes its word into the marker file when run.
  std::string Script(const std::string& word) const {
    // Running the script shows that a program ran, and the marker's content shows which one, e.g.
    // "installer" followed by a newline.
    return "#!/bin/sh\necho " + word + " > '" + Home.File("marker") + "'\n";
  }

  // Cycle, retry and poll times of a few milliseconds keep each test short. EndProcess records
  // exit codes instead of ending the test process.
  TAutoUpdateSettings Settings() {
    TAutoUpdateSettings s;
    s.Target.Host = "127.0.0.1";
    const TConnectionParams server = test::ServerParams(StatusDb);
    s.Target.Port = server.Port;
    s.Target.Database = StatusDb;
    s.Target.User = server.User;
    s.Target.Password = server.Password;
    s.ServiceHost = "127.0.0.1";
    s.ServicePort = std::to_string(ServicePort);
    s.ProgramFile = ProgramFile;
    s.DocumentsFolder = Home.File("docs");
    s.CurrentVersion = "3.54.4.5";
    s.ComputerName = "PC-TEST-1";
    // The thread trusts the suite's key, so manifests signed with ServiceKey verify.
    s.PublicKeyHex = ServiceKey.PublicHex;
    s.CycleMilliseconds = 30;
    s.RetryWaitMilliseconds = 1;
    s.InstallPollMilliseconds = 1;
    s.EndProcess = [this](int code) { EndCodes.push_back(code); };
    return s;
  }

  std::unique_ptr<TZarvoNewVersionAutoUpdateThread> Thread(TAutoUpdateSettings s) {
    auto t = std::make_unique<TZarvoNewVersionAutoUpdateThread>(std::move(s));
    // The update folder is created up front so a test can place an existing download in it before
    // the thread looks.
    fs::create_directories(t->UpdateFolder);
    return t;
  }
  std::unique_ptr<TZarvoNewVersionAutoUpdateThread> Thread() { return Thread(Settings()); }

  // Runs the thread body until `cycles` cycles have ended, then tells it to stop.
  void RunCycles(TZarvoNewVersionAutoUpdateThread& t, int cycles) {
    // Execute runs on its own thread. Each "Sleep 0 Min." line in the log marks a finished cycle,
    // and Terminate followed by join stops the body.
    std::thread body([&] { t.Execute(); });
    const bool done =
        WaitUntil([&] { return CountOf(test::ReadFileBytes(t.LogFile), "Sleep 0 Min.") >= cycles; });
    t.Terminate();
    body.join();
    // This is asserted only after join, so a timed-out wait still stops the thread before the test
    // fails.
    ASSERT_TRUE(done) << test::ReadFileBytes(t.LogFile);
  }

  // A version row as the service offers it, with the update manifest and its signature.
  void PublishRow(const std::string& version, const std::string& ext, const std::string& file,
                  const std::string& md5, int type, const std::string& manifest,
                  const std::string& signature) {
    // Any earlier row is deleted first, so the office table holds one row for the program and each
    // publish replaces the last.
    Db->Execute("delete from " + OfficeDb + ".vek_application_version");
    Db->Execute(
        "insert into " + OfficeDb +
            ".vek_application_version (vek_application_exe_name, current_application_version, download_ext,"
            " download_url, download_md5, update_type_id, download_manifest, download_manifest_signature)"
            " values (?, ?, ?, ?, ?, ?, ?, ?)",
        {TValue("prog"), TValue(version), TValue(ext), TValue(Url(file)), TValue(md5), TValue(type),
         manifest.empty() ? TValue::Null() : TValue(manifest),
         signature.empty() ? TValue::Null() : TValue(signature)});
  }
  // The row with a manifest that matches it, signed with the service's key; the SHA-256 is that of
  // the served file (of `bytes` when given).
  void Publish(const std::string& version, const std::string& ext, const std::string& file,
               const std::string& md5, int type, const std::optional<std::string>& bytes = std::nullopt) {
    // The manifest is built over the served file's SHA-256 unless `bytes` is given, which lets a
    // test sign bytes other than those served.
    const std::string manifest =
        test::ManifestLines("prog", version, type, file, Sha256Of(bytes ? *bytes : ServedBytes(file)));
    PublishRow(version, ext, file, md5, type, manifest, SignHex(ServiceKey, manifest));
  }
  static std::string SignHex(const test::TSigningKey& key, const std::string& text) {
    return BytesToHex(test::Sign(key, text), false);
  }
  std::string ServedBytes(const std::string& file) const { return test::ReadFileBytes(Files->File(file)); }
  std::string Url(const std::string& file) const {
    return "http://127.0.0.1:" + std::to_string(ServicePort) + "/files/" + file;
  }
  // Serves a file under a name of its own.
  std::string Serve(const std::string& bytes) {
    // A per-fixture counter plus the fixture's address keeps names distinct within the shared
    // folder, e.g. f1_<address>, then f2_<address>.
    const std::string name =
        "f" + std::to_string(++Served) + "_" + std::to_string(reinterpret_cast<uintptr_t>(this));
    test::WriteFile(Files->File(name), bytes);
    return name;
  }
  std::string Md5Of(const std::string& bytes) {
    // The bytes go through a scratch file because FileMd5 and FileSha256 take a path.
    test::WriteFile(Home.File("md5tmp"), bytes);
    return FileMd5(Home.File("md5tmp"));
  }
  std::string Sha256Of(const std::string& bytes) {
    test::WriteFile(Home.File("shatmp"), bytes);
    return FileSha256(Home.File("shatmp"));
  }

  TScratchFolder Home;
  std::string ProgramFile;
  std::vector<int> EndCodes;
  int Served = 0;
};

// The first thread inserts the status row; a second thread with a newer current version updates
// that same row and removes the first thread's log.
TEST_F(AutoUpdateServiceTest, StatusRowInsertedThenUpdatedAndEarlierLogsDeleted) {
  auto first = Thread();
  RunCycles(*first, 1);
  const std::string log = test::ReadFileBytes(first->LogFile);
  // The log lives under the documents folder, in VEK/<program name>.
  EXPECT_EQ(fs::path(first->LogFile).parent_path().string(), Home.File("docs") + "/VEK/prog");
  EXPECT_TRUE(std::regex_search(
      log, std::regex("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} Appdata = " + Home.File("docs") +
                      "/VEK/prog\r\n")))
      << log;
  for (const char* line :
       {"Application auto update thread start", "Current EXE : ", "Current version : 3.54.4.5",
        "Begin check new version", "Begin update online version status", "Update online version status done.",
        "Application database not found", "Application auto update thread finish"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  // The first cycle runs with nothing published, so the log ends with "Application database not
  // found".
  auto row = Db->Query(
      "select vek_application_status_id, hospcode, vek_application_exe_name, computer_name,"
      " current_version, last_update from vek_application_status");
  ASSERT_EQ(row.Rows.size(), 1u);
  EXPECT_EQ(row.Rows[0][0].AsInteger(), 1);  // from get_serialnumber
  EXPECT_EQ(row.Rows[0][1].AsText(), "07712");
  EXPECT_EQ(row.Rows[0][2].AsText(), "prog");
  EXPECT_EQ(row.Rows[0][3].AsText(), "PC-TEST-1");
  EXPECT_EQ(row.Rows[0][4].AsText(), "3.54.4.5");
  EXPECT_FALSE(row.Rows[0][5].IsNullOrEmpty());

  std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a log name of its own
  auto settings = Settings();
  settings.CurrentVersion = "3.54.4.6";
  auto second = Thread(settings);
  RunCycles(*second, 1);
  row = Db->Query("select vek_application_status_id, current_version from vek_application_status");
  ASSERT_EQ(row.Rows.size(), 1u);
  EXPECT_EQ(row.Rows[0][0].AsInteger(), 1);
  EXPECT_EQ(row.Rows[0][1].AsText(), "3.54.4.6");
  EXPECT_FALSE(fs::exists(first->LogFile));
  EXPECT_TRUE(fs::exists(second->LogFile));
}

// The messages of a log file in order, each line checked for its time prefix and CR LF.
std::vector<std::string> LogMessages(const std::string& log) {
  static const std::regex line("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} (.*)$");
  std::vector<std::string> out;
  size_t at = 0;
  while (at < log.size()) {
    const size_t end = log.find("\r\n", at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "line without CR LF: " << log.substr(at);
      break;
    }
    const std::string text = log.substr(at, end - at);
    std::smatch m;
    if (std::regex_match(text, m, line)) out.push_back(m[1]);
    else
      ADD_FAILURE() << "line without time prefix: " << text;
    at = end + 2;
  }
  return out;
}

TEST_F(AutoUpdateServiceTest, CycleWritesItsLinesInOrder) {
  // Each case fixes the exact sequence of messages of one cycle, between a head and a tail shared
  // by all cases.
  const std::string bytes = "version 3.55 bytes";
  const std::string wrong = "0123456789ABCDEF0123456789ABCDEF";
  struct TCase {
    const char* Name;
    const char* Published;          // nothing: no row for the program
    bool Existing;                  // the download is there already
    const char* Md5;                // nothing: the right one
    std::vector<std::string> Tail;  // after "Begin update online version status"
  };
  // Eleven rounds of a bad checksum and a delete: every download fails the published wrong MD5 and
  // is removed.
  std::vector<std::string> eleven;
  for (int i = 0; i < 11; ++i) {
    eleven.push_back("Download file has bad checksum  local = " + Md5Of(bytes) + " remote = " + wrong +
                     "  redownload");
    eleven.push_back("Delete file ok");
  }
  const std::string file = Serve(bytes);
  // The run of lines every case shares once a newer version with a valid, signed manifest has been
  // found.
  const std::vector<std::string> found{
      "Update online version status done.",
      "Found application database",
      "New version : 3.55.0.0",
      "Begin check update manifest",
      "Update manifest ok : version 3.55.0.0 type 2 file " + file + " sha256 " + Sha256Of(bytes),
      "Start download new version : " + Url(file)};
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const TCase cases[] = {
      {"not published",
       nullptr,
       false,
       nullptr,
       {"Update online version status done.", "Application database not found"}},
      {"same version",
       "3.54.4.5",
       false,
       nullptr,
       {"Update online version status done.", "Found application database", "New version : 3.54.4.5",
        "No newer version found"}},
      {"download there already", "3.55.0.0", true, nullptr,
       join(found, {"Download exists md5 : " + Md5Of(bytes), "Exist file checksum match no download",
                    "Download file sha256 match update manifest"})},
      {"download there but changed", "3.55.0.0", true, wrong.c_str(),
       join(
           join(found, {"Download exists md5 : " + Md5Of(bytes), "Exist file checksum not match redownload"}),
           eleven)},
      {"fresh download", "3.55.0.0", false, nullptr,
       join(found, {"Download file seem to be ok", "Download file sha256 match update manifest"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Db->Execute("delete from " + OfficeDb + ".vek_application_version");
    fs::remove_all(Home.File("docs"));
    // Without a case MD5, the right checksum of the served bytes is published. The "changed" case
    // publishes the wrong one, so even the existing file fails.
    if (c.Published) Publish(c.Published, "bin", file, c.Md5 ? c.Md5 : Md5Of(bytes), 2);
    auto t = Thread();
    // The existing download holds exactly the served bytes, under the name built from program,
    // version and extension.
    if (c.Existing) test::WriteFile(t->UpdateFolder + "/prog.newversion.3.55.0.0.bin", bytes);
    RunCycles(*t, 1);
    const std::regex logName("prog-\\d{4}-\\d\\d-\\d\\d \\d\\d\\.\\d\\d\\.\\d\\d\\.\\d{3}-log\\.txt");
    EXPECT_TRUE(std::regex_match(fs::path(t->LogFile).filename().string(), logName)) << t->LogFile;
    std::vector<std::string> expected{"Appdata = " + Home.File("docs") + "/VEK/prog",
                                      "Application auto update thread start",
                                      "Current EXE : " + ProgramFile,
                                      "Current version : 3.54.4.5",
                                      "Begin check new version",
                                      "Begin update online version status"};
    expected = join(join(expected, c.Tail), {"Application auto update thread finish", "Sleep 0 Min."});
    std::vector<std::string> seen;
    for (const auto& m : LogMessages(test::ReadFileBytes(t->LogFile)))
      if (m.rfind("Download status : ", 0) != 0 && m != "Download done.") seen.push_back(m);
    ASSERT_GE(seen.size(), expected.size()) << test::ReadFileBytes(t->LogFile);
    seen.resize(expected.size());  // a second cycle may have begun
    EXPECT_EQ(seen, expected) << test::ReadFileBytes(t->LogFile);
  }
}

TEST_F(AutoUpdateServiceTest, ServiceRunsOnlyTheProgramsStatementsWithBoundValues) {
  // The status select only finds a row when all three bound values match; a quoted injection
  // attempt is bound as plain text and finds none. Other SQL, missing parameters and a second
  // stacked statement are refused.
  auto t = Thread();
  Db->Execute(
      "insert into vek_application_status (vek_application_status_id, hospcode, vek_application_exe_name,"
      " computer_name) values (5, '07712', 'prog', 'PC-TEST-1')");
  const auto hit = t->RemoteQuery(TZarvoNewVersionAutoUpdateThread::StatusSelect(),
                                  {TValue("07712"), TValue("prog"), TValue("PC-TEST-1")});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->Rows.size(), 1u);
  const auto injected = t->RemoteQuery(TZarvoNewVersionAutoUpdateThread::StatusSelect(),
                                       {TValue("x\" or \"1\"=\"1"), TValue("prog"), TValue("PC-TEST-1")});
  ASSERT_TRUE(injected);
  EXPECT_TRUE(injected->Rows.empty());
  // Any statement other than the thread's own is refused with an empty result.
  EXPECT_FALSE(t->RemoteQuery("select * from mysql.user"));
  EXPECT_FALSE(t->RemoteQuery("select * from vek_application_status"));
  EXPECT_FALSE(t->RemoteQuery(TZarvoNewVersionAutoUpdateThread::StatusSelect(), {TValue("07712")}));
  // A stacked second statement makes RemoteValue throw instead of running.
  EXPECT_THROW(t->RemoteValue("select now() as cc; drop table vek_application_status"), EDatabaseError);

  TMemTable table(*hit);
  table.Edit();
  table["current_version"] = TValue("9.9.9.9");
  table.Post();
  // Write-back is accepted only together with the status select; naming another table throws with
  // this message.
  try {
    t->RemoteApplyChanges(
        table, "select * from vek_office.vek_application_version  where vek_application_exe_name = ?",
        {TValue("prog")});
    ADD_FAILURE() << "write-back to another table accepted";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Too many error : operation abort");
  }
  // With the matching select, the edited row is written back and the call returns 0.
  EXPECT_EQ(t->RemoteApplyChanges(table, TZarvoNewVersionAutoUpdateThread::StatusSelect(),
                                  {TValue("07712"), TValue("prog"), TValue("PC-TEST-1")}),
            0);
  EXPECT_EQ(Db->Query("select current_version from vek_application_status").Rows.at(0).at(0).AsText(),
            "9.9.9.9");
}

// Each failure is logged and the thread goes on. Over two cycles, the count of starts equals the
// count of sleeps, and the message appears at least twice.
TEST_F(AutoUpdateServiceTest, UnreachableServiceOrShortVersionIsLoggedAndTriedAgainNextCycle) {
  struct TCase {
    const char* Name;
    bool Reachable;
    const char* Published;
    const char* Logged;
  };
  const TCase cases[] = {
      {"unreachable", false, nullptr, "Invalid data packet"},
      {"three parts", true, "3.55.0", "is not a valid integer value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Db->Execute("delete from " + OfficeDb + ".vek_application_version");
    if (c.Published) Publish(c.Published, "sh", "none", "X", 2);
    auto s = Settings();
    if (!c.Reachable) s.ServicePort = std::to_string(ClosedPort());
    auto t = Thread(s);
    RunCycles(*t, 2);
    const std::string log = test::ReadFileBytes(t->LogFile);
    EXPECT_EQ(CountOf(log, "Application auto update thread start"), CountOf(log, "Sleep 0 Min."));
    EXPECT_GE(CountOf(log, c.Logged), 2) << log;
  }
}

// An existing file with the published MD5 is kept as it is: no progress line appears and its bytes
// stay the same. The name "not-there" is never served, and the manifest is signed over `bytes`.
TEST_F(AutoUpdateServiceTest, ExistingDownloadWithRightChecksumIsNotFetchedAgain) {
  const std::string bytes = "version 3.55 bytes";
  Publish("3.55.0.0", "bin", "not-there", Md5Of(bytes), 2, bytes);
  auto t = Thread();
  const std::string path = t->UpdateFolder + "/prog.newversion.3.55.0.0.bin";
  test::WriteFile(path, bytes);
  t->CheckForNewVersion();
  const std::string log = test::ReadFileBytes(t->LogFile);
  EXPECT_NE(log.find("Download exists md5 : " + Md5Of(bytes)), std::string::npos) << log;
  EXPECT_NE(log.find("Exist file checksum match no download"), std::string::npos) << log;
  EXPECT_EQ(log.find("Download status"), std::string::npos) << log;
  EXPECT_EQ(test::ReadFileBytes(path), bytes);
}

// The stale file fails the check, and then each of eleven downloads fails the wrong MD5 and is
// deleted, so no file remains and nothing ends the process.
TEST_F(AutoUpdateServiceTest, BadChecksumIsDownloadedElevenTimesAndLeavesNoFile) {
  const std::string bytes = "served bytes";
  const std::string wrong = "0123456789ABCDEF0123456789ABCDEF";
  Publish("3.55.0.0", "bin", Serve(bytes), wrong, 2);
  auto t = Thread();
  const std::string path = t->UpdateFolder + "/prog.newversion.3.55.0.0.bin";
  test::WriteFile(path, "stale");
  t->CheckForNewVersion();
  const std::string log = test::ReadFileBytes(t->LogFile);
  EXPECT_NE(log.find("Exist file checksum not match redownload"), std::string::npos);
  EXPECT_EQ(CountOf(log, "Download file has bad checksum  local = " + Md5Of(bytes) + " remote = " + wrong +
                             "  redownload"),
            11)
      << log;
  EXPECT_EQ(CountOf(log, "Delete file ok"), 11);
  EXPECT_EQ(CountOf(log, "Download file seem to be ok"), 0);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(EndCodes.empty());
}

TEST_F(AutoUpdateServiceTest, TypeTwoDownloadsOnlyAndLowerCaseChecksumMatches) {
  // 300,000 bytes, so the final progress line reads "100.000% 300,000/300,000".
  const std::string bytes(300000, 'z');
  std::string md5 = Md5Of(bytes);
  for (auto& ch : md5) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // A lowercase MD5 still matches. Type 2 only downloads: the program file keeps its old script
  // and EndProcess is not called.
  Publish("3.55.0.0", "bin", Serve(bytes), md5, 2);
  auto s = Settings();
  // A negative interval makes every progress report write its own line.
  s.ProgressIntervalMilliseconds = -1;  // every progress report gets its line
  auto t = Thread(s);
  t->CheckForNewVersion();
  const std::string path = t->UpdateFolder + "/prog.newversion.3.55.0.0.bin";
  std::string log = test::ReadFileBytes(t->LogFile);
  EXPECT_NE(log.find("New version : 3.55.0.0"), std::string::npos);
  EXPECT_EQ(CountOf(log, "Download file seem to be ok"), 1) << log;
  for (const char* status : {"Download status : Connecting to server", "Download status : Sending Request",
                             "Download status : Response received", "Download status : Request complete",
                             "Download status : 100.000% 300,000/300,000", "Download done."})
    EXPECT_NE(log.find(status), std::string::npos) << status << "\n" << log;
  EXPECT_EQ(test::ReadFileBytes(path), bytes);
  EXPECT_TRUE(EndCodes.empty());
  EXPECT_EQ(test::ReadFileBytes(ProgramFile), Script("old"));

  t->CheckForNewVersion();  // the next cycle: nothing to fetch
  log = test::ReadFileBytes(t->LogFile);
  EXPECT_EQ(CountOf(log, "Exist file checksum match no download"), 1);
  EXPECT_EQ(CountOf(log, "Download file seem to be ok"), 1);
}

// Each case publishes a type-0 installer whose manifest, signature or key fails one check. The
// thread must log the reason and neither download nor run anything.
TEST_F(AutoUpdateServiceTest, NothingIsDownloadedOrRunWithoutAManifestSignedWithTheKey) {
  const auto other = test::NewSigningKey();
  const std::string installer = Script("installer");
  const std::string file = Serve(installer);
  const std::string manifest = test::ManifestLines("prog", "3.55.0.0", 0, file, Sha256Of(installer));
  std::string tampered = manifest;
  // Turns "type 0" into "type 1" in the signed text, so the signature over the original no longer
  // covers it.
  tampered.replace(tampered.find("type 0"), 6, "type 1");
  struct TCase {
    const char* Name;
    std::string Manifest, Signature, PublicKey;
    const char* Logged;
  };
  const TCase cases[] = {
      {"no key configured", manifest, SignHex(ServiceKey, manifest), "",
       "No update public key configured, new version not installed"},
      {"no manifest", "", "", ServiceKey.PublicHex, "Update manifest not found, new version not installed"},
      {"no signature", manifest, "", ServiceKey.PublicHex,
       "Update manifest not found, new version not installed"},
      {"signed with another key", manifest, SignHex(other, manifest), ServiceKey.PublicHex,
       "Update manifest signature check failed (Bad signature), new version not installed"},
      {"changed after signing", tampered, SignHex(ServiceKey, manifest), ServiceKey.PublicHex,
       "Update manifest signature check failed (Bad signature), new version not installed"},
      {"signature of no form", manifest, "12ab", ServiceKey.PublicHex,
       "Update manifest signature check failed (Invalid signature), new version not installed"},
      {"signed text that is no manifest", "version 3.55.0.0\n", SignHex(ServiceKey, "version 3.55.0.0\n"),
       ServiceKey.PublicHex,
       "Invalid update manifest: not a manifest of this program, new version not installed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(Home.File("docs"));
    fs::remove(Home.File("marker"));
    EndCodes.clear();
    PublishRow("3.55.0.0", "sh", file, Md5Of(installer), 0, c.Manifest, c.Signature);
    auto s = Settings();
    s.PublicKeyHex = c.PublicKey;
    auto t = Thread(s);
    t->CheckForNewVersion();
    const std::string log = test::ReadFileBytes(t->LogFile);
    EXPECT_NE(log.find(c.Logged), std::string::npos) << log;
    EXPECT_EQ(log.find("Start download new version"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(t->UpdateFolder + "/prog.newversion.3.55.0.0.sh"));
    EXPECT_TRUE(EndCodes.empty());
    EXPECT_FALSE(fs::exists(Home.File("marker")));
  }
}

TEST_F(AutoUpdateServiceTest, ManifestBindsProgramVersionTypeAndFile) {
  // Every manifest here is genuinely signed; only the good one belongs to what the service announces.
  const std::string installer = Script("installer");
  const std::string file = Serve(installer), otherFile = Serve(installer);
  const std::string sha = Sha256Of(installer);
  struct TCase {
    const char* Name;
    const char* Announced;  // the version row's version and type
    int Type;
    std::string Manifest;
    std::string Logged;
  };
  // Every manifest here is validly signed, so only the fields it carries can reject it.
  const TCase cases[] = {
      {"replayed manifest of a lower version", "3.56.0.0", 0,
       test::ManifestLines("prog", "3.54.0.0", 0, file, sha),
       "Update manifest version 3.54.0.0 not newer than current version 3.54.4.5, new version not installed"},
      {"replayed manifest of the running version", "3.56.0.0", 0,
       test::ManifestLines("prog", "3.54.4.5", 0, file, sha),
       "Update manifest version 3.54.4.5 not newer than current version 3.54.4.5, new version not installed"},
      {"manifest of another newer version", "3.56.0.0", 0,
       test::ManifestLines("prog", "3.55.0.0", 0, file, sha),
       "Update manifest version 3.55.0.0 not match service version 3.56.0.0, new version not installed"},
      {"type changed", "3.55.0.0", 1, test::ManifestLines("prog", "3.55.0.0", 0, file, sha),
       "Update manifest type 0 not match service type 1, new version not installed"},
      {"another file", "3.55.0.0", 0, test::ManifestLines("prog", "3.55.0.0", 0, otherFile, sha),
       "Update manifest file " + otherFile + " not match service file " + file +
           ", new version not installed"},
      {"another program", "3.55.0.0", 0, test::ManifestLines("other.exe", "3.55.0.0", 0, file, sha),
       "Update manifest program other.exe not match service program prog, new version not installed"},
      {"matching manifest", "3.55.0.0", 0, test::ManifestLines("prog", "3.55.0.0", 0, file, sha),
       "Update manifest ok : version 3.55.0.0 type 0 file " + file + " sha256 " + sha},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(Home.File("docs"));
    fs::remove(Home.File("marker"));
    EndCodes.clear();
    PublishRow(c.Announced, "sh", file, Md5Of(installer), c.Type, c.Manifest,
               SignHex(ServiceKey, c.Manifest));
    auto t = Thread();
    t->CheckForNewVersion();
    const std::string log = test::ReadFileBytes(t->LogFile);
    EXPECT_NE(log.find(c.Logged), std::string::npos) << log;
    const std::string path = t->UpdateFolder + "/prog.newversion." + c.Announced + ".sh";
    // Only the matching case installs: the download is executed, EndProcess gets 0, and the
    // installer writes its marker.
    if (std::string(c.Name) == "matching manifest") {
      EXPECT_NE(log.find("Execute new version upgrade : " + path), std::string::npos) << log;
      EXPECT_EQ(EndCodes, std::vector<int>{0});
      // The marker is polled because it appears only once the installer has run.
      EXPECT_TRUE(WaitUntil([&] { return test::ReadFileBytes(Home.File("marker")) == "installer\n"; }));
    } else {
      EXPECT_EQ(log.find("Start download new version"), std::string::npos) << log;
      EXPECT_FALSE(fs::exists(path));
      EXPECT_TRUE(EndCodes.empty());
      EXPECT_FALSE(fs::exists(Home.File("marker")));
    }
  }
}

TEST_F(AutoUpdateServiceTest, FileWhoseSha256DiffersFromTheManifestIsDeletedNotInstalled) {
  // The service's MD5 checksum is of the swapped file, so only the signed SHA-256 can tell.
  const std::string signedBytes = Script("installer"), swapped = Script("swapped");
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "download there already" : "fresh download");
    fs::remove_all(Home.File("docs"));
    fs::remove(Home.File("marker"));
    EndCodes.clear();
    const std::string file = Serve(swapped);
    // The manifest is signed over signedBytes, while the served file and its published MD5 are
    // those of the swapped script.
    Publish("3.55.0.0", "sh", file, Md5Of(swapped), 0, signedBytes);
    auto t = Thread();
    const std::string path = t->UpdateFolder + "/prog.newversion.3.55.0.0.sh";
    // In the existing case the swapped bytes are already in place, so the MD5 matches and only the
    // SHA-256 check can reject them.
    if (existing) test::WriteFile(path, swapped, true);
    t->CheckForNewVersion();
    const std::string log = test::ReadFileBytes(t->LogFile);
    EXPECT_NE(log.find(existing ? "Exist file checksum match no download" : "Download file seem to be ok"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Download file sha256 not match update manifest  local = " + Sha256Of(swapped) +
                       " manifest = " + Sha256Of(signedBytes) + ", new version not installed\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Delete file ok"), std::string::npos) << log;
    EXPECT_EQ(log.find("Execute new version upgrade"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(EndCodes.empty());
    EXPECT_FALSE(fs::exists(Home.File("marker")));
  }
}

// In --publish mode the service copies the installer into the served folder, writes the version
// row with its MD5 and a manifest signed with its key, and exits 0.
TEST_F(AutoUpdateServiceTest, ServicePublishesAVersionSignedWithItsOwnKey) {
  const std::string installer = Script("published");
  test::WriteFile(Home.File("setup.sh"), installer);
  const std::string url = Url("prog-3.55.0.0.sh");
  std::vector<std::string> args{"--publish", Home.File("setup.sh"),
                                "--program", "prog",
                                "--version", "3.55.0.0",
                                "--type",    "0",
                                "--url",     url};
  for (const auto& a : DatabaseArguments()) args.push_back(a);
  int out = -1;
  pid_t pid = SpawnService(args, ServiceKey.SecretHex, out);
  ASSERT_GT(pid, 0);
  // An empty `until` reads until the service's output ends.
  const std::string printed = ReadOutput(out, "");
  close(out);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << printed;
  EXPECT_NE(
      printed.find("published prog 3.55.0.0 type 0 file prog-3.55.0.0.sh sha256 " + Sha256Of(installer)),
      std::string::npos)
      << printed;
  EXPECT_EQ(ServedBytes("prog-3.55.0.0.sh"), installer);
  const TDataPacket row = Db->Query("select download_md5, download_ext, download_manifest from " + OfficeDb +
                                    ".vek_application_version where vek_application_exe_name = 'prog'");
  ASSERT_EQ(row.Rows.size(), 1u);
  EXPECT_EQ(row.Rows[0][0].AsText(), Md5Of(installer));
  EXPECT_EQ(row.Rows[0][1].AsText(), "sh");
  EXPECT_EQ(row.Rows[0][2].AsText(),
            test::ManifestLines("prog", "3.55.0.0", 0, "prog-3.55.0.0.sh", Sha256Of(installer)));

  // The program trusts the service's public key, and installs what it published.
  pid = SpawnService({"--public-key"}, ServiceKey.SecretHex, out);
  ASSERT_GT(pid, 0);
  const std::string publicKey = ReadOutput(out, "");
  close(out);
  waitpid(pid, &status, 0);
  // Compared as bytes, so hex letter case doesn't matter; the key is the first line of output.
  EXPECT_EQ(HexToBytes(publicKey.substr(0, publicKey.find('\n'))), HexToBytes(ServiceKey.PublicHex));
  auto t = Thread();
  t->CheckForNewVersion();
  const std::string log = test::ReadFileBytes(t->LogFile);
  EXPECT_NE(log.find("Update manifest ok : version 3.55.0.0 type 0"), std::string::npos) << log;
  EXPECT_EQ(EndCodes, std::vector<int>{0});
  EXPECT_TRUE(WaitUntil([&] { return test::ReadFileBytes(Home.File("marker")) == "published\n"; }));

  // Without a signing key of its own the service publishes nothing.
  pid = SpawnService(args, "", out);
  ASSERT_GT(pid, 0);
  ReadOutput(out, "");
  close(out);
  waitpid(pid, &status, 0);
  // With no signing key the service exits 1.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
}

// Type 1 with a zip: the program file is replaced by the archive's entry of the same name, and the
// old program is kept as .old. Without that entry the program is restored, keeps its owner-execute
// bit, and the stale .old is gone.
TEST_F(AutoUpdateServiceTest, ZipReplacesProgramFileKeepsOldAndRestoresItWhenNothingToCopy) {
  struct TCase {
    const char* Name;
    const char* Entry;  // the archive's file
    bool Installed;
  };
  const TCase cases[] = {
      {"archive without the program file", "other", false},
      {"archive with the program file", "prog", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Db->Execute("delete from " + OfficeDb + ".vek_application_version");
    fs::remove_all(Home.File("docs"));
    fs::remove(Home.File("marker"));
    test::WriteFile(ProgramFile, Script("old"), true);
    // A stale .old copy is seeded to show that it is either replaced by the old program or
    // removed.
    test::WriteFile(ProgramFile + ".old", "stale old copy");
    EndCodes.clear();
    test::WriteZip(Home.File("new.zip"), {{c.Entry, Script("new")}});
    const std::string zip = test::ReadFileBytes(Home.File("new.zip"));
    Publish("3.55.0.0", "zip", Serve(zip), Md5Of(zip), 1);
    auto t = Thread();
    t->CheckForNewVersion();
    const std::string log = test::ReadFileBytes(t->LogFile);
    if (c.Installed) {
      EXPECT_EQ(test::ReadFileBytes(ProgramFile), Script("new"));
      EXPECT_EQ(test::ReadFileBytes(ProgramFile + ".old"), Script("old"));
      EXPECT_EQ(EndCodes, std::vector<int>{0});
      EXPECT_TRUE(WaitUntil([&] { return test::ReadFileBytes(Home.File("marker")) == "new\n"; })) << log;
    } else {
      EXPECT_EQ(test::ReadFileBytes(ProgramFile), Script("old"));
      EXPECT_TRUE((fs::status(ProgramFile).permissions() & fs::perms::owner_exec) != fs::perms::none);
      EXPECT_FALSE(fs::exists(ProgramFile + ".old"));
      EXPECT_TRUE(EndCodes.empty());
      EXPECT_NE(log.find("program file restored"), std::string::npos) << log;
    }
  }
}

// RunInProgress answers true for the first three looks. The install must log the wait once, then
// go ahead on the fourth look.
TEST_F(AutoUpdateServiceTest, InstallWaitsWhileAnImportRunIsInProgress) {
  const std::string installer = Script("installer");
  Publish("3.55.0.0", "sh", Serve(installer), Md5Of(installer), 0);
  std::atomic<int> looks{0};
  std::vector<int> endedAfterLooks;
  auto s = Settings();
  s.RunInProgress = [&] { return ++looks <= 3; };  // a run that ends after three looks
  // Records how many looks had been made when the process was told to end; 4 means the first false
  // answer released it.
  s.EndProcess = [&](int code) { endedAfterLooks.push_back(looks.load()); };
  auto t = Thread(s);
  t->CheckForNewVersion();
  const std::string log = test::ReadFileBytes(t->LogFile);
  EXPECT_EQ(endedAfterLooks, std::vector<int>{4});
  const size_t waiting = log.find("Import run in progress, install waits until it ends");
  const size_t started = log.find("Execute new version upgrade");
  ASSERT_NE(waiting, std::string::npos) << log;
  ASSERT_NE(started, std::string::npos) << log;
  // The wait is logged before the upgrade starts.
  EXPECT_LT(waiting, started);
  EXPECT_EQ(CountOf(log, "Import run in progress"), 1);
  EXPECT_TRUE(WaitUntil([&] { return test::ReadFileBytes(Home.File("marker")) == "installer\n"; }));
}

}  // namespace
}  // namespace jz
