// jhcis2zarvo-update-service: the reference update service. It answers the calls of the
// remote module "/CDS" (docs/update-protocol.md) over its own MariaDB databases, and serves
// the files of a folder under /files/ for downloads.
//
// It runs only the statements the program sends, recognised by their exact text (blanks
// and letter case aside), with the values bound as parameters; anything else is refused
// with an exception result.
//
//   jhcis2zarvo-update-service [--listen 127.0.0.1] [--port 8099] [--db-host 127.0.0.1]
//       [--db-port 3306] [--db-user vek] [--database vek] [--office-database vek_office] [--files DIR]
//   jhcis2zarvo-update-service --publish FILE --program NAME --version V --type N --url URL [--ext EXT]
//       [database options] [--files DIR]
//   jhcis2zarvo-update-service --public-key
// Publishing writes the version row with its MD5 checksum and its update manifest, signed with
// the service's signing key (update_service.signing_key, or JZ_UPDATE_SERVICE_SIGNING_KEY:
// 64 hex digits, any 32 random bytes), and copies the file into the files folder when one is
// given. --public-key prints the public key of the signing key, for the program's update.public_key.
// The database password comes from the program settings (update_service.db_password), or the
// environment variable JZ_UPDATE_SERVICE_DB_PASSWORD; neither secret is taken from the command line.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>

#include "gateway/Connection.h"
#include "gateway/DataSet.h"
#include "gateway/Settings.h"
#include "update/UpdateFiles.h"
#include "update/UpdateManifest.h"
#include "update/UpdateProtocol.h"
#include "update/ZarvoNewVersionAutoUpdateThreadUnit.h"
#include "update/service/HttpServer.h"

namespace jz::service {

namespace {

namespace fs = std::filesystem;

// Drops leading and trailing whitespace, folds each run of it into one space and lower-cases
// everything, quoted text included. E.g. "SELECT  now()\n as CC" becomes "select now() as cc".
std::string Normalized(const std::string& sql) {
  std::string out;
  bool blank = false;
  for (unsigned char c : sql) {
    if (std::isspace(c)) {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += static_cast<char>(std::tolower(c));
  }
  return out;
}

// Accepts 1 to 64 letters, digits or underscores. main applies it to both database names, which
// are used as identifiers in SQL.
bool PlainName(const std::string& s) {
  if (s.empty() || s.size() > 64) return false;
  for (unsigned char c : s)
    if (!std::isalnum(c) && c != '_') return false;
  return true;
}

enum class TStatement { Status, Serial, Now, Version };

// Holds one connection to the status database shared by all request threads under Lock, the office
// database name and the files folder (empty: no downloads).
class TUpdateService {
 public:
  TUpdateService(TConnectionParams params, std::string office, std::string files)
      : Office(std::move(office)), Files(std::move(files)) {
    Conn.Params = std::move(params);
    Conn.ForcedProtocol = "mysql-4.1";
    // The statements the program sends, by their normalised text.
    Known[Normalized(TZarvoNewVersionAutoUpdateThread::StatusSelect())] = TStatement::Status;
    // This entry is matched with the office database written literally as vek_office, whatever
    // --office-database says. ServiceText runs the function of the configured office database
    // instead.
    Known[Normalized("select vek_office.get_serialnumber(\"vek_application_status_id\") as cc")] =
        TStatement::Serial;
    Known[Normalized("select now() as cc")] = TStatement::Now;
    Known[Normalized(TZarvoNewVersionAutoUpdateThread::VersionSelect())] = TStatement::Version;
  }

  // Creates, when absent, both databases, the status table, the office tables and
  // get_serialnumber. Each statement tolerates existing objects, so this runs at every start and
  // before publishing.
  void CreateSchema() {
    const std::string status = Conn.Params.Database;
    {
      // A separate connection without a default database is needed because Conn's database may not
      // exist yet. The braces end its scope before Conn opens.
      TConnection admin("ServiceAdmin");
      admin.Params = Conn.Params;
      admin.Params.Database.clear();
      admin.Open();
      // Errors are ignored, e.g. a login without CREATE rights on an existing database. A database
      // that is really missing then fails Conn.Open.
      for (const auto& db : {status, Office}) {
        try {
          admin.Execute("CREATE DATABASE IF NOT EXISTS " + admin.QuoteIdentifier(db) +
                        " DEFAULT CHARACTER SET tis620");
        } catch (const std::exception&) {
        }
      }
    }
    Conn.Open();
    const std::string office = Conn.QuoteIdentifier(Office);
    Conn.Execute(
        "CREATE TABLE IF NOT EXISTS vek_application_status ("
        " vek_application_status_id int NOT NULL PRIMARY KEY,"
        " hospcode varchar(10) NULL, vek_application_exe_name varchar(150) NULL,"
        " computer_name varchar(150) NULL, current_version varchar(50) NULL, last_update datetime NULL)");
    Conn.Execute("CREATE TABLE IF NOT EXISTS " + office +
                 ".vek_application_version ("
                 " vek_application_exe_name varchar(150) NOT NULL PRIMARY KEY,"
                 " current_application_version varchar(50) NULL, download_ext varchar(10) NULL,"
                 " download_url varchar(250) NULL, download_md5 varchar(64) NULL, update_type_id int NULL,"
                 " download_manifest text NULL, download_manifest_signature varchar(128) NULL)");
    // A table made before versions carried manifests gains their columns (an error: they are there).
    for (const char* column :
         {"download_manifest text NULL", "download_manifest_signature varchar(128) NULL"}) {
      try {
        Conn.Execute("ALTER TABLE " + office + ".vek_application_version ADD COLUMN " + column);
      } catch (const std::exception&) {
      }
    }
    Conn.Execute("CREATE TABLE IF NOT EXISTS " + office +
                 ".serial (name varchar(150) NOT NULL PRIMARY KEY,"
                 " serial_no int NULL)");
    // Each call for a name inserts its row with 1 or adds 1 to it, then returns the stored value.
    // E.g. three calls for a new name return 1, 2, 3.
    Conn.Execute(
        "CREATE FUNCTION IF NOT EXISTS " + office +
        ".get_serialnumber(serial_name varchar(150)) RETURNS int NOT DETERMINISTIC MODIFIES SQL DATA "
        "BEGIN DECLARE next_no int DEFAULT NULL; "
        "INSERT INTO serial (name, serial_no) VALUES (serial_name, 1) "
        "ON DUPLICATE KEY UPDATE serial_no = IFNULL(serial_no, 0) + 1; "
        "SELECT serial_no INTO next_no FROM serial WHERE name = serial_name; RETURN next_no; END");
  }

  // Writes (or replaces) the version row of a program: the file's MD5 checksum and the update
  // manifest of the version, type, file name and SHA-256, signed with the signing key.
  // Returns the manifest.
  TUpdateManifest Publish(const std::string& file, const std::string& program, const std::string& version,
                          int64_t type, const std::string& url, std::string ext,
                          const std::string& secretHex) {
    if (program.empty() || version.empty() || url.empty())
      throw std::runtime_error("--publish needs --program, --version, --type and --url");
    TZarvoNewVersionAutoUpdateThread::IsNewerVersion(version, version);  // raises on a malformed version
    TUpdateManifest m;
    m.Program = program;
    m.Version = version;
    m.Type = type;
    // The manifest and the copied file both use the name DownloadFileName takes from the URL, not
    // the local file's name.
    m.File = DownloadFileName(url);
    m.Sha256 = FileSha256(file);
    if (!PlainFileName(m.File)) throw std::runtime_error("the download URL must end in a plain file name");
    // Without --ext, the extension is the text after the last dot, e.g. app.zip gives zip. A name
    // with no dot gives an empty extension.
    if (ext.empty()) {
      const size_t dot = m.File.rfind('.');
      ext = dot == std::string::npos ? "" : m.File.substr(dot + 1);
    }
    const std::string text = ManifestText(m);
    const std::string signature = BytesToHex(SignMessage(secretHex, text), false);
    if (!Files.empty()) {
      const fs::path served = fs::path(Files) / m.File;
      std::error_code ec;
      // With no served file yet, equivalent sets ec and returns false, so the file is copied.
      // Publishing the served file itself skips copying a file onto itself.
      if (!fs::equivalent(file, served, ec)) {
        fs::create_directories(Files);
        fs::copy_file(file, served, fs::copy_options::overwrite_existing);
      }
    }
    // REPLACE drops any row with the same program name before inserting, so each program keeps one
    // version row. All values are bound parameters.
    Conn.Execute(
        "REPLACE INTO " + Conn.QuoteIdentifier(Office) +
            ".vek_application_version (vek_application_exe_name, current_application_version, download_ext,"
            " download_url, download_md5, update_type_id, download_manifest, download_manifest_signature)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {TValue(program), TValue(version), TValue(ext), TValue(url), TValue(FileMd5(file)), TValue(type),
         TValue(text), TValue(signature)});
    return m;
  }

  // Sends POST /CDS to Call and GET /files/NAME to a file download. /files/ paths are a 404 when
  // no files folder is set, as is every other path.
  THttpResponse Handle(const THttpRequest& req) {
    if (req.Path == "/CDS") {
      if (req.Method != "POST") return {405, "text/plain", "POST only", ""};
      return {200, "application/json", Call(req.Body).dump(), ""};
    }
    if (req.Path.rfind("/files/", 0) == 0 && !Files.empty()) {
      if (req.Method != "GET") return {405, "text/plain", "GET only", ""};
      // 7 is the length of "/files/". PlainFileName refuses slashes and a leading dot, so the
      // lookup stays inside the folder.
      const std::string name = req.Path.substr(7);
      if (!PlainFileName(name)) return {404, "text/plain", "not found", ""};
      const fs::path p = fs::path(Files) / name;
      std::error_code ec;
      if (!fs::is_regular_file(p, ec)) return {404, "text/plain", "not found", ""};
      return {200, "application/octet-stream", "", p.string()};
    }
    return {404, "text/plain", "not found", ""};
  }

 private:
  // Allows only letters, digits, '.', '_' and '-', with no leading dot, so names such as ../x, a/b
  // or .hidden are refused.
  static bool PlainFileName(const std::string& name) {
    if (name.empty() || name[0] == '.') return false;
    for (unsigned char c : name)
      if (!std::isalnum(c) && c != '.' && c != '_' && c != '-') return false;
    return true;
  }

  // Builds the error result the client reads, naming EDatabaseError. The message goes through
  // BytesToJsonText, the counterpart of the JsonTextToBytes applied to incoming SQL.
  static nlohmann::json Exception(const std::string& message) {
    return {{"exception", {{"class", "EDatabaseError"}, {"message", BytesToJsonText(message)}}}};
  }

  // Gives the text actually run for each kind. The office table and function are qualified with
  // the configured office database.
  std::string ServiceText(TStatement s) const {
    const std::string office = Conn.QuoteIdentifier(Office);
    switch (s) {
      case TStatement::Status:
        return "select * from vek_application_status where hospcode = ? and vek_application_exe_name = ?"
               " and computer_name = ?";
      case TStatement::Serial:
        return "select " + office + ".get_serialnumber('vek_application_status_id') as cc";
      case TStatement::Now: return "select now() as cc";
      case TStatement::Version:
        return "select * from " + office + ".vek_application_version where vek_application_exe_name = ?";
    }
    return {};
  }

  // Gives the number of ? placeholders in ServiceText for each kind. RowFromJson receives this
  // count along with the client's values.
  static size_t ValueCount(TStatement s) {
    return s == TStatement::Status ? 3 : s == TStatement::Version ? 1 : 0;
  }

  // Parses {method, params: {sql, values, mydata}} and uses the client's SQL only to find its kind
  // in Known. The service's own text then runs with the client's values bound. GetCDS returns the
  // query packet. UpdateCDS applies the change log to the status table and returns
  // WriteChangeLog's count.
  nlohmann::json Call(const std::string& body) {
    try {
      const nlohmann::json request = nlohmann::json::parse(body);
      const std::string method = request.at("method").get<std::string>();
      const nlohmann::json& params = request.at("params");
      const std::string sql = JsonTextToBytes(params.at("sql").get<std::string>());
      const auto known = Known.find(Normalized(sql));
      if (known == Known.end()) return Exception("Statement not allowed");
      const nlohmann::json values = params.value("values", nlohmann::json::array());
      const TRow bound = RowFromJson(values, ValueCount(known->second));
      for (const auto& v : bound)
        if (v.IsNullOrEmpty() || v.DatePtr()) return Exception("Invalid parameter value");

      // One connection serves every request thread, so the lock covers connecting, querying and
      // writing.
      std::lock_guard<std::mutex> lock(Lock);
      // A connection closed after an earlier failure is opened again here.
      if (!Conn.Connected()) Conn.Open();
      if (method == "GetCDS") {
        const TDataPacket packet = Conn.Query(ServiceText(known->second), bound);
        return {{"result", PacketToJson(packet)}};
      }
      if (method == "UpdateCDS") {
        if (known->second != TStatement::Status) return Exception("Statement not allowed");
        TDataPacket shape = PacketFromJson(params.at("mydata"));
        for (auto& f : shape.Fields) f.Table.clear();
        const std::vector<TChange> log =
            ChangesFromJson(params.at("mydata").at("changes"), shape.Fields.size());
        const int failed = WriteChangeLog(Conn, shape.Fields, log, ServiceText(TStatement::Status), bound);
        return {{"result", failed}};
      }
      return Exception("Unknown method " + method);
    } catch (const std::exception& e) {
      // After any failure, select 1 tests the connection. If that fails too, the connection is
      // closed so the next call opens a fresh one.
      std::lock_guard<std::mutex> lock(Lock);
      try {
        if (Conn.Connected()) Conn.Query("select 1");
      } catch (const std::exception&) {
        Conn.Close();  // reconnect with the next call
      }
      return Exception(e.what());
    }
  }

  // Conn is used outside Lock only by the constructor, CreateSchema and Publish, which all run
  // before the server starts.
  TConnection Conn{"ServiceConnection"};
  std::string Office, Files;
  std::map<std::string, TStatement> Known;
  std::mutex Lock;
};

}  // namespace

}  // namespace jz::service

// Has three modes: --public-key alone prints the key's public half, --publish writes one version
// row, and otherwise the HTTP service runs until the process ends. Program settings give defaults
// that options override.
int main(int argc, char** argv) {
  using namespace jz;
  const std::string secret = ProgramSetting("update_service", "signing_key");
  // This mode is recognised only when --public-key is the sole argument.
  if (argc == 2 && std::string(argv[1]) == "--public-key") {
    try {
      if (secret.empty()) throw std::runtime_error("no signing key configured (update_service.signing_key)");
      std::printf("%s\n", PublicKeyOfSecret(secret).c_str());
      return 0;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "jhcis2zarvo-update-service: %s\n", e.what());
      return 1;
    }
  }
  std::map<std::string, std::string> opt{
      {"--listen", "127.0.0.1"},
      {"--port", ProgramSetting("update", "port", "8099")},
      {"--db-host", ProgramSetting("update_service", "db_host", "127.0.0.1")},
      {"--db-port", ProgramSetting("update_service", "db_port", "3306")},
      {"--db-user", ProgramSetting("update_service", "db_user", "vek")},
      {"--database", ProgramSetting("update_service", "database", "vek")},
      {"--office-database", ProgramSetting("update_service", "office_database", "vek_office")},
      {"--files", ProgramSetting("update_service", "files", "")},
      {"--publish", ""},
      {"--program", ""},
      {"--version", ""},
      {"--type", ""},
      {"--url", ""},
      {"--ext", ""},
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Every option takes a value. An unknown option, or one in last place, prints the usage and
    // exits with 2.
    if (!opt.count(a) || i + 1 >= argc) {
      std::cerr << "usage: " << argv[0]
                << " [--listen ADDR] [--port N] [--db-host H] [--db-port N] [--db-user U] [--database DB]"
                   " [--office-database DB] [--files DIR]\n"
                   "       [--publish FILE --program NAME --version V --type N --url URL [--ext EXT]]\n"
                   "       "
                << argv[0] << " --public-key\n";
      return 2;
    }
    opt[a] = argv[++i];
  }
  try {
    if (!service::PlainName(opt["--database"]) || !service::PlainName(opt["--office-database"]))
      throw std::runtime_error("database names may hold letters, digits and '_' only");
    TConnectionParams db;
    db.Protocol = "mysql-4.1";
    db.Host = opt["--db-host"];
    db.Port = std::atoi(opt["--db-port"].c_str());
    db.User = opt["--db-user"];
    db.Password = ProgramSetting("update_service", "db_password");
    db.Database = opt["--database"];
    db.Charset = "tis620";
    service::TUpdateService svc(db, opt["--office-database"], opt["--files"]);
    svc.CreateSchema();
    if (!opt["--publish"].empty()) {
      if (secret.empty()) throw std::runtime_error("no signing key configured (update_service.signing_key)");
      int64_t type = -1;
      if (!TryTextToInteger(opt["--type"], type)) throw std::runtime_error("--type needs a whole number");
      const TUpdateManifest m = svc.Publish(opt["--publish"], opt["--program"], opt["--version"], type,
                                            opt["--url"], opt["--ext"], secret);
      std::printf("published %s %s type %lld file %s sha256 %s\n", m.Program.c_str(), m.Version.c_str(),
                  static_cast<long long>(m.Type), m.File.c_str(), m.Sha256.c_str());
      return 0;
    }
    // Port 0 asks for any free port. The printed line gives the real one, and the flush makes it
    // readable at once through a pipe.
    service::THttpServer server(opt["--listen"], std::atoi(opt["--port"].c_str()));
    std::printf("listening on %s:%d\n", opt["--listen"].c_str(), server.Port());
    std::fflush(stdout);
    // The lambda holds svc by reference, which holds because Run never returns while svc is alive.
    server.Run([&svc](const service::THttpRequest& r) { return svc.Handle(r); });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "jhcis2zarvo-update-service: %s\n", e.what());
    return 1;
  }
}
