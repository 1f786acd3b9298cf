/*
 * Runs a self-updating background thread. Each cycle, Execute calls CheckForNewVersion, which
 * reports this program's version to the update service through RemoteQuery and RemoteApplyChanges,
 * then reads the published version. Only when that version is newer and its signed manifest passes
 * CheckManifest is it downloaded with libcurl, checked by MD5 and SHA-256, and handed to Install.
 * Install waits on Settings.RunInProgress, re-checks the SHA-256, then either runs an installer or
 * swaps the program file in ReplaceProgramFile and ends the process through Settings.EndProcess.
 * Stop, StopLock and StopSignal let Terminate cut any wait short, and progress is appended to
 * LogFile under LogLock; the object is made with new, started once with Start, and deletes itself
 * after Execute.
 */
#include "update/ZarvoNewVersionAutoUpdateThreadUnit.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "gateway/Connection.h"
#include "gateway/RowHelpers.h"
#include "gateway/Settings.h"
#include "update/UpdateFiles.h"
#include "update/UpdateProtocol.h"

namespace jz {

namespace fs = std::filesystem;

namespace {

// Both counts are upper bounds: remote calls stop at the first success, and download attempts stop
// at the first file whose MD5 matches.
const int RemoteTries = 11;
const int DownloadAttempts = 11;

// Formats the current local time as "yyyy-mm-dd hh?nn?ss.zzz", with the given separator between
// hours, minutes and seconds: "." keeps the text usable in a file name, and ":" is used inside log
// lines.
std::string TimeText(const char* timeSeparator) {
  const TDateParts p = TDateTime::Now().Decode();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d%s%02d%s%02d.%03d", p.Year, p.Month, p.Day, p.Hour,
                timeSeparator, p.Minute, timeSeparator, p.Second, p.Millisecond);
  return buf;
}

// "host" or "host:port" as typed into a host box.
void SplitTypedHost(const std::string& typed, std::string& host, int& port) {
  // Host starts as the whole text and port stays as given, so any text that fails the tests below
  // is kept unchanged.
  host = typed;
  const size_t colon = typed.rfind(':');
  // Only a single colon splits: "db:3307" gives host "db" and port 3307, while "::1" has two
  // colons and stays whole.
  if (colon == std::string::npos || typed.find(':') != colon) return;
  int64_t p = 0;
  // A port outside 1..65535, or one that is not a number, leaves host as the full typed text.
  if (TryTextToInteger(typed.substr(colon + 1), p) && p > 0 && p < 65536) {
    host = typed.substr(0, colon);
    port = static_cast<int>(p);
  }
}

// The version number of IsNewerVersion: parts 1 and 2 two digits, parts 3 and 4 four.
int64_t VersionNumber(const std::string& version) {
  std::string text = version;
  for (auto& c : text)
    if (c == '.') c = ':';
  // Separators are counted on the full text, before a leading ':' is dropped from body.
  const size_t separators = static_cast<size_t>(std::count(text.begin(), text.end(), ':'));
  std::string body = text;
  if (!body.empty() && body.front() == ':') body.erase(0, 1);
  std::vector<std::string> pieces;
  std::string cur;
  for (char c : body) {
    if (c == ':') {
      pieces.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  pieces.push_back(cur);
  std::string joined;
  for (size_t k = 1; k <= 4; ++k) {
    // A missing part stays " " and pads to "000 ", which fails the digit test below, so "1.2.3"
    // raises EConvertError.
    std::string part = " ";
    if (separators >= k - 1 && k < text.size() && k - 1 < pieces.size()) part = pieces[k - 1];
    // The width is only a minimum: a longer part is joined whole.
    const size_t width = k <= 2 ? 2 : 4;
    if (part.size() < width) part = std::string(width - part.size(), '0') + part;
    joined += part;
  }
  // Digits only, and within the 64-bit range.
  int64_t number = 0;
  bool digits = !joined.empty();
  for (char c : joined) digits = digits && c >= '0' && c <= '9';
  // from_chars fails on a value beyond the int64_t range, and that also raises.
  const auto [end, rc] = std::from_chars(joined.data(), joined.data() + joined.size(), number);
  if (!digits || rc != std::errc() || end != joined.data() + joined.size())
    throw EConvertError("'" + joined + "' is not a valid integer value");
  return number;
}

// Status texts of a transfer, as the download log shows them.
struct TDownloadContext {
  // The thread whose log receives every status line; it must outlive the transfer.
  TZarvoNewVersionAutoUpdateThread* Thread;
  // The least time between two progress lines, taken from Settings.ProgressIntervalMilliseconds.
  int64_t IntervalMs;
  // The time of the last progress line; it is empty until the first line, so the first progress
  // report is always logged.
  std::optional<std::chrono::steady_clock::time_point> LastProgress;
  // Set after "Download done." is written, so that line appears at most once per transfer.
  bool DoneLogged = false;
  // True from the first header line of a response to its blank closing line; each response in a
  // redirect chain passes through this once.
  bool InResponse = false;
  // Needed by HeaderLine to ask libcurl for the response code.
  CURL* Handle = nullptr;
  void Status(const std::string& text) { Thread->WriteUpdateLog("Download status : " + text); }
};

// Called by libcurl before each name lookup; returning 0 lets the lookup go on.
int ResolverStart(void*, void*, void* user) {
  static_cast<TDownloadContext*>(user)->Status("Resolving name");
  return 0;
}

// Takes over libcurl's socket creation so the log shows the connect phase; the returned handle is
// the one libcurl uses for the connection.
curl_socket_t OpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* ctx = static_cast<TDownloadContext*>(user);
  ctx->Status("Name resolved");
  ctx->Status("Connecting to server");
  return static_cast<curl_socket_t>(OpenSocketHandle(address->family, address->socktype, address->protocol));
}

// Returning CloseSocketHandle's result passes its outcome on to libcurl.
int CloseSocket(void* user, curl_socket_t s) {
  auto* ctx = static_cast<TDownloadContext*>(user);
  ctx->Status("Closing connection");
  const int rc = CloseSocketHandle(static_cast<std::intptr_t>(s));
  ctx->Status("Connection closed");
  return rc;
}

// Called once the connection is ready, just before the request is sent; CURL_PREREQFUNC_OK lets
// the request proceed.
int PreRequest(void* user, char*, char*, int, int) {
  auto* ctx = static_cast<TDownloadContext*>(user);
  ctx->Status("Connected");
  ctx->Status("Sending Request");
  return CURL_PREREQFUNC_OK;
}

size_t HeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* ctx = static_cast<TDownloadContext*>(user);
  // libcurl passes one header line per call, including its line ending.
  const std::string line(data, size * count);
  if (!ctx->InResponse) {
    ctx->InResponse = true;
    ctx->Status("Request sent");
    ctx->Status("Receiving response");
  }
  // The empty line ends a header block. 1xx and 3xx blocks are followed by another response, so
  // only other codes mean the final response has arrived.
  if (line == "\r\n" || line == "\n") {
    ctx->InResponse = false;
    long code = 0;
    curl_easy_getinfo(ctx->Handle, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 100 && code < 200) ctx->Status("Intermediate response");
    else if (code >= 300 && code < 400)
      ctx->Status("Redirect");
    else
      ctx->Status("Response received");
  }
  // Returning fewer bytes than were given would make libcurl abort the transfer.
  return size * count;
}

size_t WriteToFile(char* data, size_t size, size_t count, void* user) {
  // fwrite counts whole items, so multiplying by size gives bytes; a short write returns less than
  // size*count, which libcurl takes as an error and ends the transfer.
  return std::fwrite(data, size, count, static_cast<FILE*>(user)) * size;
}

int Progress(void* user, curl_off_t total, curl_off_t read, curl_off_t, curl_off_t) {
  auto* ctx = static_cast<TDownloadContext*>(user);
  // Without a known total no percentage can be computed, so nothing is logged.
  if (total <= 0) return 0;
  const auto now = std::chrono::steady_clock::now();
  if (!ctx->LastProgress ||
      std::chrono::duration_cast<std::chrono::milliseconds>(now - *ctx->LastProgress).count() >
          ctx->IntervalMs) {
    char pct[32];
    // Example: 512000 read of 2048000 gives "25.000% ", followed by the two grouped counts.
    std::snprintf(pct, sizeof pct, "%.3f", static_cast<double>(read) * 100.0 / static_cast<double>(total));
    ctx->Thread->WriteUpdateLog(std::string("Download status : ") + pct + "% " + GroupedNumber(read) + "/" +
                                GroupedNumber(total));
    ctx->LastProgress = now;
  }
  // read reaches total once the body is complete; DoneLogged keeps later calls from repeating the
  // line.
  if (read == total && !ctx->DoneLogged) {
    ctx->DoneLogged = true;
    ctx->Thread->WriteUpdateLog("Download done.");
  }
  return 0;
}

}  // namespace

// ---- settings -------------------------------------------------------------------------------

void UpdateServiceEndpoint(const std::vector<std::string>& args, std::string& host, std::string& port) {
  // args[0] is the program, so the host is args[1] and the port is args[2].
  host = args.size() > 1 ? args[1] : ProgramSetting("update", "host", "127.0.0.1");
  port = args.size() > 2 ? args[2] : ProgramSetting("update", "port", "8099");
  // An empty port, whether from the setting or the argument, falls back to 8099.
  if (port.empty()) port = "8099";
}

TAutoUpdateSettings DefaultAutoUpdateSettings(const ConnectionSettings& target,
                                              const std::vector<std::string>& args) {
  TAutoUpdateSettings s;
  s.Target = target;
  UpdateServiceEndpoint(args, s.ServiceHost, s.ServicePort);
  s.PublicKeyHex = ProgramSetting("update", "public_key");
  int64_t minutes = 60;
  // A non-numeric or non-positive setting falls back to 60 minutes; for example, 15 gives 900000
  // ms.
  if (!TryTextToInteger(ProgramSetting("update", "cycle_minutes", "60"), minutes) || minutes <= 0)
    minutes = 60;
  s.CycleMilliseconds = minutes * 60000;
  return s;
}

// ---- the thread -----------------------------------------------------------------------------

TZarvoNewVersionAutoUpdateThread::TZarvoNewVersionAutoUpdateThread(TAutoUpdateSettings settings)
    : Settings(std::move(settings)) {
  // Host and port start from the target; a "host:port" text in Host overrides the port.
  Host = Settings.Target.Host;
  Port = Settings.Target.Port;
  SplitTypedHost(Settings.Target.Host, Host, Port);
  // A missing or zero port means the MySQL default, 3306.
  if (Port <= 0) Port = 3306;
  Database = Settings.Target.Database;
  User = Settings.Target.User;
  Password = Settings.Target.Password;
  // std::_Exit ends the process at once, without running destructors or atexit handlers.
  if (!Settings.EndProcess) Settings.EndProcess = [](int code) { std::_Exit(code); };
  ServiceUrl = "http://" + Settings.ServiceHost + ":" + Settings.ServicePort;
  // If any helper below fails, the fields after it stay empty; the constructor itself does not
  // raise.
  try {
    ProgramFile = Settings.ProgramFile.empty() ? RunningProgramFile() : Settings.ProgramFile;
    ProgramFileName = fs::path(ProgramFile).filename().string();
    const std::string documents =
        Settings.DocumentsFolder.empty() ? DocumentsFolder() : Settings.DocumentsFolder;
    // Example: a program "app" gives the folder <documents>/VEK/app and a log file app-<date>
    // hh.nn.ss.zzz-log.txt, new for each thread.
    UpdateFolder = documents + "/VEK/" + ProgramFileName;
    LogFile = UpdateFolder + "/" + ProgramFileName + "-" + TimeText(".") + "-log.txt";
    ComputerNameText = Settings.ComputerName.empty() ? ComputerName() : Settings.ComputerName;
  } catch (const std::exception&) {
  }
}

void TZarvoNewVersionAutoUpdateThread::Start() {
  // The lambda owns the object and deletes it after Execute, so the object must come from new and
  // its pointer must not be used once the thread ends.
  std::thread([this] {
    Execute();
    delete this;
  }).detach();
}

void TZarvoNewVersionAutoUpdateThread::Terminate() {
  {
    // Setting Stop under StopLock means a WaitFor that has just tested the predicate cannot miss
    // the notify that follows.
    std::lock_guard<std::mutex> lock(StopLock);
    Stop = true;
  }
  StopSignal.notify_all();
}

bool TZarvoNewVersionAutoUpdateThread::WaitFor(int64_t milliseconds) {
  std::unique_lock<std::mutex> lock(StopLock);
  // Returns early on Terminate; a spurious wake is rechecked by the predicate.
  StopSignal.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return Stop.load(); });
  // True when the full time passed without a stop request.
  return !Stop.load();
}

void TZarvoNewVersionAutoUpdateThread::WriteUpdateLog(const std::string& message) {
  // LogLock keeps lines from interleaving when the log is written from more than one thread.
  std::lock_guard<std::mutex> lock(LogLock);
  try {
    // The file is opened for each line in append mode, so no handle stays open between lines;
    // write failures are ignored.
    std::ofstream out(LogFile, std::ios::binary | std::ios::app);
    out << TimeText(":") << ' ' << message << "\r\n";
  } catch (...) {
  }
}

void TZarvoNewVersionAutoUpdateThread::ReadHospitalCode() {
  // Opens its own short-lived connection to the target database with the thread's host, port and
  // credentials.
  TConnection conn("UpdateConnection");
  try {
    conn.ForcedProtocol = "mysql-4.1";
    conn.Params.Protocol = "mysql-4.1";
    conn.Params.Host = Host;
    conn.Params.Port = Port;
    conn.Params.Database = Database;
    conn.Params.User = User;
    conn.Params.Password = Password;
    conn.Params.Charset = "tis620";
    conn.Open();
    const TDataPacket p = conn.Query("select hospitalcode from opdconfig");
    // Only the first column of the first row counts. On any failure HospitalCode stays empty, and
    // CheckForNewVersion then uses "00000".
    if (!p.Rows.empty() && !p.Rows[0].empty()) HospitalCode = p.Rows[0][0].AsText();
  } catch (const std::exception&) {
  }
  // Closing has its own try, so it runs even when Open or Query raised.
  try {
    conn.Close();
  } catch (const std::exception&) {
  }
}

void TZarvoNewVersionAutoUpdateThread::DeleteEarlierLogs() {
  // Matches the names the constructor gives log files: ProgramFileName, then "-", the time, and
  // "-log.txt".
  const std::string prefix = ProgramFileName + "-";
  const std::string suffix = "-log.txt";
  std::error_code ec;
  // The error_code forms never raise; the first iteration error ends the loop.
  for (fs::directory_iterator it(UpdateFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The current LogFile is never removed.
    if (!it->is_regular_file() || it->path().string() == LogFile) continue;
    // The size test keeps prefix and suffix from overlapping in a short name.
    if (name.size() < prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    std::error_code rc;
    // A file that refuses removal gets owner write permission added and is tried once more;
    // failures are ignored.
    if (!fs::remove(it->path(), rc)) {
      fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, rc);
      fs::remove(it->path(), rc);
    }
  }
}

void TZarvoNewVersionAutoUpdateThread::Execute() {
  std::error_code ec;
  // The folder must exist before the first log line can be written.
  fs::create_directories(UpdateFolder, ec);
  // The hospital code is read once per thread, not once per cycle.
  ReadHospitalCode();
  // Runs after the constructor has set LogFile, so only older logs are removed.
  DeleteEarlierLogs();
  WriteUpdateLog("Appdata = " + UpdateFolder);
  // Each cycle runs CheckForNewVersion and then sleeps; an install that starts a new program calls
  // Settings.EndProcess from inside that call.
  while (!Terminated()) {
    try {
      WriteUpdateLog("Application auto update thread start");
      CheckForNewVersion();
    } catch (const std::exception& e) {
      // An unreachable service or a malformed version: try again in the next cycle.
      WriteUpdateLog(e.what());
    }
    WriteUpdateLog("Application auto update thread finish");
    // This is integer division: 90000 ms is logged as 1 Min.
    WriteUpdateLog("Sleep " + std::to_string(Settings.CycleMilliseconds / 60000) + " Min.");
    // WaitFor returns false on Terminate, which ends the loop without another cycle.
    if (!WaitFor(Settings.CycleMilliseconds)) break;
  }
}

// ---- the update service ---------------------------------------------------------------------

std::string TZarvoNewVersionAutoUpdateThread::StatusSelect() {
  // Three placeholders, bound in the order hospcode, exe name, computer name; the keys in
  // CheckForNewVersion follow that order.
  return "select * from vek_application_status  where hospcode=? and vek_application_exe_name=?  and "
         "computer_name=?";
}

std::string TZarvoNewVersionAutoUpdateThread::VersionSelect() {
  // One placeholder: the program file name.
  return "select * from vek_office.vek_application_version  where vek_application_exe_name = ?";
}

std::optional<TDataPacket> TZarvoNewVersionAutoUpdateThread::RemoteQuery(const std::string& sql,
                                                                         const std::vector<TValue>& params) {
  // BytesToJsonText carries the SQL bytes unchanged as code points U+0000..U+00FF.
  const nlohmann::json call{{"sql", BytesToJsonText(sql)}, {"values", RowToJson(params)}};
  TRemoteResult r;
  // Up to RemoteTries calls with no pause between them; the loop stops at the first Ok result.
  for (int i = 0; i < RemoteTries && !r.Ok; ++i) r = CallRemote(ServiceUrl, "GetCDS", call);
  if (!r.Ok) return std::nullopt;
  try {
    // A result that is not a valid packet gives nothing instead of raising.
    return PacketFromJson(r.Result);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

TValue TZarvoNewVersionAutoUpdateThread::RemoteValue(const std::string& sql,
                                                     const std::vector<TValue>& params) {
  const std::optional<TDataPacket> p = RemoteQuery(sql, params);
  // Getting nothing back and getting no row differ: the first raises, the second gives an empty
  // value.
  if (!p) throw EDatabaseError("Invalid data packet");
  if (p->Rows.empty() || p->Rows[0].empty()) return TValue();
  return p->Rows[0][0];
}

int TZarvoNewVersionAutoUpdateThread::RemoteApplyChanges(const TMemTable& table, const std::string& sql,
                                                         const std::vector<TValue>& params) {
  // The packet carries only the field list; the rows travel as the change log under "changes".
  TDataPacket shape;
  shape.Fields = table.Fields();
  // The service receives the original select and its values together with the change log.
  const nlohmann::json call{{"sql", BytesToJsonText(sql)},
                            {"values", RowToJson(params)},
                            {"mydata", PacketToJson(shape, &table.ChangeLog())}};
  TRemoteResult r;
  for (int i = 0; i < RemoteTries && !r.Ok; ++i) r = CallRemote(ServiceUrl, "UpdateCDS", call);
  // Raises only after every call has failed.
  if (!r.Ok) throw EDatabaseError("Too many error : operation abort");
  // A result that is not an integer gives 0.
  return r.Result.is_number_integer() ? r.Result.get<int>() : 0;
}

// ---- versions, download, install ------------------------------------------------------------

bool TZarvoNewVersionAutoUpdateThread::IsNewerVersion(const std::string& current,
                                                      const std::string& newVersion) {
  // Either text may raise EConvertError from VersionNumber, and that reaches the caller.
  const int64_t a = VersionNumber(current);
  const int64_t b = VersionNumber(newVersion);
  return b > a;
}

bool TZarvoNewVersionAutoUpdateThread::SameChecksum(const std::string& local,
                                                    const std::string& remote) const {
  // The comparison ignores case. An empty local checksum, as left by a failed read, never matches,
  // so the file is fetched again.
  return !local.empty() && Upper(local) == Upper(remote);
}

void TZarvoNewVersionAutoUpdateThread::DownloadFile(const std::string& url, const std::string& path) {
  // ctx lives on this stack frame for the whole transfer, and every callback gets its address.
  TDownloadContext ctx{this, Settings.ProgressIntervalMilliseconds, std::nullopt};
  InitCurl();
  // "wb" truncates any earlier partial file. If the open fails this returns silently, and the
  // caller's checksum test then finds no match.
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  CURL* curl = curl_easy_init();
  if (!curl) {
    std::fclose(f);
    return;
  }
  ctx.Handle = curl;
  ctx.Status("Handle created");
  // The no-cache headers ask any cache along the way for a fresh copy.
  curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
  headers = curl_slist_append(headers, "Pragma: no-cache");
  headers = curl_slist_append(headers, "Connection: keep-alive");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Only http and https are allowed, for the first request and for redirects; at most 10 redirects
  // are followed.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // An HTTP status of 400 or more makes the transfer fail.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  // Keeps libcurl's timeouts from using signals, as a multi-threaded program requires.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  // The transfer is aborted when it stays under 1 byte/s for 120 seconds, so a stalled server
  // cannot hold the thread forever.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 120L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFile);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, f);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, HeaderLine);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ctx);
  // Setting NOPROGRESS to 0 enables the XFERINFO callback.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &ctx);
  curl_easy_setopt(curl, CURLOPT_RESOLVER_START_FUNCTION, ResolverStart);
  curl_easy_setopt(curl, CURLOPT_RESOLVER_START_DATA, &ctx);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &ctx);
  curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, CloseSocket);
  curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, &ctx);
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, PreRequest);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &ctx);
  const CURLcode rc = curl_easy_perform(curl);  // errors are left to the checksum test
  if (rc == CURLE_OK) ctx.Status("Request complete");
  ctx.Status("Handle closing");
  // The handle is cleaned up before the header list it points to is freed, and the file is closed
  // last, after no more writes can come.
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  std::fclose(f);
}

bool TZarvoNewVersionAutoUpdateThread::StartProgram(const std::string& path) { return SpawnProgram(path); }

bool TZarvoNewVersionAutoUpdateThread::WaitUntilNoRunInProgress() {
  // Without a RunInProgress callback there is nothing to wait for; only a stop request refuses the
  // install.
  if (!Settings.RunInProgress) return !Terminated();
  bool logged = false;
  while (Settings.RunInProgress()) {
    // Logged once when the wait begins and once when it ends.
    if (!logged) WriteUpdateLog("Import run in progress, install waits until it ends");
    logged = true;
    // Polls every InstallPollMilliseconds; a stop request during a poll refuses the install.
    if (!WaitFor(Settings.InstallPollMilliseconds)) return false;
  }
  if (logged) WriteUpdateLog("Import run ended, install goes on");
  return !Terminated();
}

void TZarvoNewVersionAutoUpdateThread::CheckForNewVersion() {
  WriteUpdateLog("Current EXE : " + ProgramFile);
  CurrentVersion = Settings.CurrentVersion.empty() ? ProgramFileVersion() : Settings.CurrentVersion;
  WriteUpdateLog("Current version : " + CurrentVersion);
  WriteUpdateLog("Begin check new version");
  // A target without a hospital code reports as "00000".
  if (HospitalCode.empty()) HospitalCode = "00000";

  // Reporting status is best effort: its errors are logged, and the version check below still
  // runs.
  try {
    WriteUpdateLog("Begin update online version status");
    const std::vector<TValue> keys{HospitalCode, ProgramFileName, ComputerNameText};
    const std::optional<TDataPacket> packet = RemoteQuery(StatusSelect(), keys);
    if (!packet) throw EDatabaseError("Invalid data packet");
    TMemTable status(*packet);
    // There is one status row per hospital, program and computer: an existing row is edited,
    // otherwise a new one is appended with an id from the service's serial number function.
    if (!status.IsEmpty()) {
      status.Edit();
    } else {
      status.Append();
      status["vek_application_status_id"] = TValue(
          RemoteValue("select vek_office.get_serialnumber(\"vek_application_status_id\") as cc").AsInteger());
    }
    status["hospcode"] = TValue(HospitalCode);
    status["vek_application_exe_name"] = TValue(ProgramFileName);
    status["computer_name"] = TValue(ComputerNameText);
    status["current_version"] = TValue(CurrentVersion);
    // The time comes from the service's database clock, not from this computer.
    status["last_update"] = RemoteValue("select now() as cc");
    status.Post();
    // Sends the edit or insert with the same select and keys the row was read with.
    RemoteApplyChanges(status, StatusSelect(), keys);
    WriteUpdateLog("Update online version status done.");
  } catch (const std::exception& e) {
    WriteUpdateLog(e.what());
  }

  const std::optional<TDataPacket> found = RemoteQuery(VersionSelect(), {ProgramFileName});
  // Raises to Execute, which logs it and tries again in the next cycle.
  if (!found) throw EDatabaseError("Invalid data packet");
  TMemTable version(*found);
  if (version.IsEmpty()) {
    WriteUpdateLog("Application database not found");
    return;
  }
  WriteUpdateLog("Found application database");
  NewVersion = version["current_application_version"].AsString();
  WriteUpdateLog("New version : " + NewVersion);
  const std::string path = UpdateFolder + "/" + ProgramFileName + ".newversion." + NewVersion + "." +
                           version["download_ext"].AsString();
  // A malformed version raises EConvertError here, which ends this cycle.
  if (!IsNewerVersion(CurrentVersion, NewVersion)) {
    WriteUpdateLog("No newer version found");
    return;
  }
  TUpdateManifest manifest;
  // The manifest is checked before any download, so a version that fails the check is never
  // fetched.
  if (!CheckManifest(version, manifest)) return;

  const std::string url = version["download_url"].AsString();
  const std::string remoteMd5 = version["download_md5"].AsString();
  WriteUpdateLog("Start download new version : " + url);
  bool download = true;
  std::error_code ec;
  // A file left from an earlier cycle is reused when its MD5 matches.
  if (fs::exists(path, ec)) {
    std::string md5;
    try {
      md5 = FileMd5(path);
    } catch (const std::exception& e) {
      WriteUpdateLog(e.what());
    }
    WriteUpdateLog("Download exists md5 : " + md5);
    if (!SameChecksum(md5, remoteMd5)) {
      WriteUpdateLog("Exist file checksum not match redownload");
    } else {
      WriteUpdateLog("Exist file checksum match no download");
      download = false;
    }
  }
  // At most DownloadAttempts tries. A bad file is deleted, and RetryWaitMilliseconds passes before
  // the next try, except after the last one.
  for (int attempt = 1; download && attempt <= DownloadAttempts && !Terminated(); ++attempt) {
    DownloadFile(url, path);
    std::string md5;
    try {
      md5 = FileMd5(path);
    } catch (const std::exception& e) {
      WriteUpdateLog(e.what());
    }
    if (SameChecksum(md5, remoteMd5)) {
      WriteUpdateLog("Download file seem to be ok");
      break;
    }
    WriteUpdateLog("Download file has bad checksum  local = " + md5 + " remote = " + remoteMd5 +
                   "  redownload");
    std::error_code rc;
    WriteUpdateLog(fs::remove(path, rc) ? "Delete file ok" : "Failed to delete file");
    // A stop request during the pause ends the check without installing.
    if (attempt < DownloadAttempts && !WaitFor(Settings.RetryWaitMilliseconds)) return;
  }
  // Any remaining file must also match the manifest's SHA-256, whatever its MD5 test said; on a
  // mismatch it is deleted and nothing is installed.
  if (fs::exists(path, ec)) {
    if (!MatchesManifest(path, manifest)) {
      std::error_code rc;
      WriteUpdateLog(fs::remove(path, rc) ? "Delete file ok" : "Failed to delete file");
      return;
    }
    WriteUpdateLog("Download file sha256 match update manifest");
  }

  try {
    // Install's errors are logged here and do not reach Execute.
    Install(version, manifest, path);
  } catch (const std::exception& e) {
    WriteUpdateLog(e.what());
  }
}

bool TZarvoNewVersionAutoUpdateThread::CheckManifest(TMemTable& version, TUpdateManifest& manifest) {
  // Every refusal is logged with this ending and returns false.
  const char* const refused = ", new version not installed";
  WriteUpdateLog("Begin check update manifest");
  // Without a configured key, no version is ever installed.
  if (Settings.PublicKeyHex.empty()) {
    WriteUpdateLog(std::string("No update public key configured") + refused);
    return false;
  }
  // An absent column reads as empty, so a service without the manifest columns leads to a refusal
  // rather than an exception.
  auto column = [&](const char* name) {
    return version.HasField(name) ? version[name].AsString() : std::string();
  };
  const std::string text = column("download_manifest");
  const std::string signature = column("download_manifest_signature");
  if (text.empty() || signature.empty()) {
    WriteUpdateLog(std::string("Update manifest not found") + refused);
    return false;
  }
  std::string why;
  // The manifest text itself is verified, before it is parsed.
  if (!VerifySignature(text, signature, Settings.PublicKeyHex, why)) {
    WriteUpdateLog("Update manifest signature check failed (" + why + ")" + refused);
    return false;
  }
  try {
    manifest = ParseManifest(text);
  } catch (const std::exception& e) {
    WriteUpdateLog(e.what() + std::string(refused));
    return false;
  }
  // A signed manifest of an older version, replayed, never takes the program back.
  if (!IsNewerVersion(CurrentVersion, manifest.Version)) {
    WriteUpdateLog("Update manifest version " + manifest.Version + " not newer than current version " +
                   CurrentVersion + refused);
    return false;
  }
  // Each pair must be equal: the signed value against what this program and the service's row
  // announce, so a valid manifest for another program, version, type or file is refused.
  struct TBinding {
    const char* What;
    std::string Signed, Announced;
  };
  const TBinding bindings[] = {
      {"program", manifest.Program, ProgramFileName},
      {"version", manifest.Version, NewVersion},
      {"type", std::to_string(manifest.Type), std::to_string(version["update_type_id"].AsInteger())},
      {"file", manifest.File, DownloadFileName(version["download_url"].AsString())},
  };
  for (const auto& b : bindings) {
    if (b.Signed == b.Announced) continue;
    WriteUpdateLog(std::string("Update manifest ") + b.What + " " + b.Signed + " not match service " +
                   b.What + " " + b.Announced + refused);
    return false;
  }
  WriteUpdateLog("Update manifest ok : version " + manifest.Version + " type " +
                 std::to_string(manifest.Type) + " file " + manifest.File + " sha256 " + manifest.Sha256);
  return true;
}

bool TZarvoNewVersionAutoUpdateThread::MatchesManifest(const std::string& path,
                                                       const TUpdateManifest& manifest) {
  std::string sha;
  try {
    sha = FileSha256(path);
  } catch (const std::exception& e) {
    WriteUpdateLog(e.what());
  }
  // The comparison is exact and case-sensitive; an empty hash from a failed read never matches.
  if (!sha.empty() && sha == manifest.Sha256) return true;
  WriteUpdateLog("Download file sha256 not match update manifest  local = " + sha +
                 " manifest = " + manifest.Sha256 + ", new version not installed");
  return false;
}

void TZarvoNewVersionAutoUpdateThread::Install(TMemTable& version, const TUpdateManifest& manifest,
                                               const std::string& path) {
  // Type 0 runs the downloaded file as an installer and type 1 replaces the program file; any
  // other type is ignored.
  const int64_t type = version["update_type_id"].AsInteger();
  if (type != 0 && type != 1) return;
  std::error_code ec;
  // Running an installer needs the downloaded file.
  if (type == 0 && !fs::exists(path, ec)) return;
  // Waits for any import run to end; a stop request meanwhile cancels the install.
  if (!WaitUntilNoRunInProgress()) return;
  // The file may have waited for a long import run: what is installed is what was checked.
  if (fs::exists(path, ec) && !MatchesManifest(path, manifest)) return;

  if (type == 0) {
    // The downloaded file gets owner execute permission before it is started.
    fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add, ec);
    WriteUpdateLog("Execute new version upgrade : " + path);
    if (!StartProgram(path)) {
      WriteUpdateLog("Cannot start " + path);
      return;
    }
    // Ends this process with exit code 0 once the installer has started.
    Settings.EndProcess(0);
    return;
  }
  std::string installFile = path;
  // A ZIP is extracted into UpdateFolder and must hold a file named like the program; any other
  // extension means the download is the program file itself.
  if (Upper(version["download_ext"].AsString()) == "ZIP") {
    ExtractZip(path, UpdateFolder);
    installFile = UpdateFolder + "/" + ProgramFileName;
  }
  ReplaceProgramFile(installFile);
}

void TZarvoNewVersionAutoUpdateThread::ReplaceProgramFile(const std::string& installFile) {
  // The running file is moved aside to ProgramFile.old; an earlier .old copy is removed first so
  // the rename can take that name.
  const std::string old = ProgramFile + ".old";
  std::error_code ec;
  if (fs::exists(old, ec)) fs::remove(old, ec);
  // The current permissions are kept so the new copy gets the same mode.
  const fs::perms mode = fs::status(ProgramFile, ec).permissions();
  fs::rename(ProgramFile, old, ec);
  // A failed rename stops here with the program file untouched.
  if (ec) {
    WriteUpdateLog("Cannot rename " + ProgramFile + " : " + ec.message());
    return;
  }
  bool copied = false;
  if (fs::is_regular_file(installFile, ec)) {
    // copy_file with an error_code can return false without raising, so both the result and the
    // code are checked.
    copied = fs::copy_file(installFile, ProgramFile, fs::copy_options::overwrite_existing, ec) && !ec;
    if (copied) fs::permissions(ProgramFile, mode, fs::perm_options::replace, ec);
  }
  if (!copied) {
    // Never leave the program without its file.
    std::error_code rc;
    // Removes any partial copy before moving the old file back.
    fs::remove(ProgramFile, rc);
    fs::rename(old, ProgramFile, rc);
    WriteUpdateLog("Cannot copy " + installFile + " to " + ProgramFile +
                   (rc ? ", restore failed : " + rc.message() : ", program file restored"));
    return;
  }
  // The new program is started before this one ends; if it cannot start, the replaced file stays
  // in place and this process keeps running.
  if (!StartProgram(ProgramFile)) {
    WriteUpdateLog("Cannot start " + ProgramFile);
    return;
  }
  Settings.EndProcess(0);
}

void StartAutoUpdateThread(const ConnectionSettings& target, std::function<bool()> runInProgress) {
  // Settings come from the program settings and this process's command line.
  TAutoUpdateSettings settings = DefaultAutoUpdateSettings(target, ProgramArguments());
  settings.RunInProgress = std::move(runInProgress);
  // The thread object owns itself: Start's thread deletes it when Execute returns, so no pointer
  // is kept.
  auto* thread = new TZarvoNewVersionAutoUpdateThread(std::move(settings));
  thread->Start();
}

}  // namespace jz
