// The auto-update thread: once a cycle it reports the program's presence and version to
// the update service, asks for the newest published version and, when that is newer and
// its signed update manifest names this program, that version, install type and download,
// downloads it, checks its MD5 checksum and the SHA-256 the manifest gives, waits until no
// import run is in progress, and installs it (runs the installer, or replaces the program
// file and restarts). Everything it does goes to a log file of its own in the update folder.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "console/ConsoleView.h"
#include "gateway/DataPacket.h"
#include "gateway/DataSet.h"
#include "gateway/Value.h"
#include "update/UpdateManifest.h"

namespace jz {

// True while an import run is in progress in this process (defined with the migration).
bool ImportRunInProgress();

struct TAutoUpdateSettings {
  ConnectionSettings Target;  // the target database; the thread reads the hospital code there
  std::string ServiceHost;    // update service endpoint
  std::string ServicePort;
  std::string ProgramFile;      // full path of the program file ("" : the running program)
  std::string DocumentsFolder;  // "" : the user's documents folder
  std::string CurrentVersion;   // "" : the version the program file was built as
  std::string ComputerName;     // "" : the operating system's computer name
  std::string PublicKeyHex;     // Ed25519 key update manifests must be signed with; "" : never install
  int64_t CycleMilliseconds = 3600000;
  int64_t RetryWaitMilliseconds = 5000;    // between two download attempts
  int64_t InstallPollMilliseconds = 5000;  // between two looks at a run in progress
  int64_t ProgressIntervalMilliseconds = 15000;
  // True while an import run is in progress: an install waits until it is false.
  std::function<bool()> RunInProgress;
  // Ends the whole program with an exit code (default: at once, without clean-up).
  std::function<void(int)> EndProcess;
};

// The update service's host and port: the first two command-line arguments when given,
// else the program settings update.host / update.port ("8099" by default).
void UpdateServiceEndpoint(const std::vector<std::string>& args, std::string& host, std::string& port);

// Settings from the program settings and the command line (args[0] is the program).
TAutoUpdateSettings DefaultAutoUpdateSettings(const ConnectionSettings& target,
                                              const std::vector<std::string>& args);

class TZarvoNewVersionAutoUpdateThread {
 public:
  explicit TZarvoNewVersionAutoUpdateThread(TAutoUpdateSettings settings);
  TZarvoNewVersionAutoUpdateThread(const TZarvoNewVersionAutoUpdateThread&) = delete;
  TZarvoNewVersionAutoUpdateThread& operator=(const TZarvoNewVersionAutoUpdateThread&) = delete;

  // Runs Execute on a detached thread; the object (made with new) frees itself when Execute returns.
  void Start();
  void Execute();
  void Terminate();
  bool Terminated() const { return Stop.load(); }

  void WriteUpdateLog(const std::string& message);
  // A select run by the service, values bound to its "?" placeholders. Nothing when no
  // call of 11 succeeded or the result cannot be read.
  std::optional<TDataPacket> RemoteQuery(const std::string& sql, const std::vector<TValue>& params = {});
  // The first field of the first row; empty when there is no row. Raises "Invalid data packet"
  // when nothing came back.
  TValue RemoteValue(const std::string& sql, const std::vector<TValue>& params = {});
  // Sends the table's change log with the select it came from; raises
  // "Too many error : operation abort" when 11 calls failed.
  int RemoteApplyChanges(const TMemTable& table, const std::string& sql,
                         const std::vector<TValue>& params = {});
  // Raises EConvertError for a version text with fewer than four parts.
  static bool IsNewerVersion(const std::string& current, const std::string& newVersion);
  void DownloadFile(const std::string& url, const std::string& path);
  void CheckForNewVersion();
  bool StartProgram(const std::string& path);

  // Thread state.
  std::string Host, Database, User, Password;
  int Port = 3306;
  std::string HospitalCode;
  std::string UpdateFolder;
  std::string LogFile;
  std::string CurrentVersion;
  std::string NewVersion;
  std::string ProgramFile, ProgramFileName;
  std::string ServiceUrl;  // "http://host:port"

  static std::string StatusSelect();
  static std::string VersionSelect();

 private:
  bool WaitFor(int64_t milliseconds);  // false when told to stop meanwhile
  bool WaitUntilNoRunInProgress();
  void ReadHospitalCode();
  void DeleteEarlierLogs();
  // The signed manifest of the announced version, checked against the running program and
  // what the service announced; false (logged) when the version is not to be installed.
  bool CheckManifest(TMemTable& version, TUpdateManifest& manifest);
  // True when the file's SHA-256 is the manifest's; logs a mismatch.
  bool MatchesManifest(const std::string& path, const TUpdateManifest& manifest);
  void Install(TMemTable& version, const TUpdateManifest& manifest, const std::string& path);
  void ReplaceProgramFile(const std::string& installFile);
  bool SameChecksum(const std::string& local, const std::string& remote) const;

  TAutoUpdateSettings Settings;
  std::atomic<bool> Stop{false};
  std::mutex StopLock;
  std::condition_variable StopSignal;
  std::mutex LogLock;
  std::string ComputerNameText;
};

// Starts the auto-update thread for the target settings; it runs detached and frees itself.
// `runInProgress` holds installs back while it returns true.
void StartAutoUpdateThread(const ConnectionSettings& target, std::function<bool()> runInProgress);
// The window's form: installs wait for the import runs of this process.
inline void StartAutoUpdateThread(const ConnectionSettings& target) {
  StartAutoUpdateThread(target, &ImportRunInProgress);
}

}  // namespace jz
