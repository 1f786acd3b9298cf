/*
 * Builds the table of connection protocols once, on first use, and answers every question about a
 * protocol name by scanning it for an exact match. Each entry pairs a name with the dialect its
 * statements are rewritten into, a default port, what the Database setting holds, whether the
 * connection lists offer it, and a factory that makes its driver. An entry with no factory stays
 * in the table so its dialect and port can still be looked up, but CreateDriver refuses it with
 * the entry's reason.
 */
#include "gateway/Protocols.h"

#include "gateway/Driver.h"

namespace jz {

// Each factory is defined in its own driver's file; only their addresses are stored in the table.
std::unique_ptr<TDriver> CreateMysqlDriver();
std::unique_ptr<TDriver> CreateSqliteDriver();
std::unique_ptr<TDriver> CreatePostgresDriver();
std::unique_ptr<TDriver> CreateMssqlDriver();
std::unique_ptr<TDriver> CreateOdbcDriver();
bool OdbcDriverInstalled(const std::string& name);

namespace {

std::vector<TProtocolInfo> MakeTable() {
  std::vector<TProtocolInfo> t;
  // The reason text is kept only for an entry without a factory, so any entry that can be opened
  // has an empty MissingReason.
  auto add = [&](std::string name, TDialect dialect, int port, TDatabaseMeaning meaning, bool offered,
                 std::unique_ptr<TDriver> (*factory)(), std::string missing) {
    TProtocolInfo p;
    p.Name = std::move(name);
    p.Dialect = dialect;
    p.DefaultPort = port;
    p.Database = meaning;
    p.Offered = offered;
    p.Factory = factory;
    p.MissingReason = factory ? std::string() : std::move(missing);
    t.push_back(std::move(p));
  };
  const auto name = TDatabaseMeaning::DatabaseName;
  add("mysql-4.1", TDialect::MySql, 3306, name, true, CreateMysqlDriver, "");
  add("postgresql-7.2", TDialect::PostgreSql, 5432, name, true, CreatePostgresDriver, "");
  // SQL Server through unixODBC and FreeTDS's ODBC driver, when that driver is installed.
  add("mssql", TDialect::MsSql, 1433, name, true,
      OdbcDriverInstalled("FreeTDS") ? CreateMssqlDriver : nullptr,
      "mssql needs the FreeTDS ODBC driver: install tdsodbc");
  // Port 0 marks a protocol with no network port: the Database setting is a file path.
  add("sqlite-3", TDialect::Sqlite, 0, TDatabaseMeaning::FilePath, true, CreateSqliteDriver, "");
  // Any server through an ODBC connection string of its own ("DRIVER={...};SERVER=...;...");
  // the statements are sent as the program writes them.
  add("odbc", TDialect::MySql, 0, TDatabaseMeaning::ConnectionString, false, CreateOdbcDriver, "");
  // Names the dialect rewrite knows from older settings; no driver opens them.
  const std::string none = "this program has no driver for ";
  add("postgresql-7.4", TDialect::PostgreSql74, 5432, name, false, nullptr, none + "postgresql-7.4");
  add("ado", TDialect::MsSql, 1433, name, false, nullptr, none + "ado");
  add("oracle-9i", TDialect::Oracle, 1521, name, false, nullptr, none + "oracle-9i");
  add("interbase-6", TDialect::InterBase, 3050, name, false, nullptr, none + "interbase-6");
  add("firebird-1.5", TDialect::InterBase, 3050, name, false, nullptr, none + "firebird-1.5");
  return t;
}

}  // namespace

const std::vector<TProtocolInfo>& Protocols() {
  // A function-local static is built once, and its first initialisation is thread-safe, so every
  // caller gets the same table and pointers into it stay valid.
  static const std::vector<TProtocolInfo> table = MakeTable();
  return table;
}

const TProtocolInfo* FindProtocol(const std::string& name) {
  for (const auto& p : Protocols())
    if (p.Name == name) return &p;
  return nullptr;
}

std::vector<std::string> OfferedProtocols() {
  std::vector<std::string> names;
  for (const auto& p : Protocols())
    if (p.Offered) names.push_back(p.Name);
  return names;
}

TDialect DialectOf(const std::string& protocol) {
  const TProtocolInfo* p = FindProtocol(protocol);
  return p ? p->Dialect : TDialect::MySql;
}

int DefaultPortOf(const std::string& protocol) {
  const TProtocolInfo* p = FindProtocol(protocol);
  // An unknown name falls back to MySQL's port, matching DialectOf's fallback to the MySql
  // dialect.
  return p ? p->DefaultPort : 3306;
}

std::unique_ptr<TDriver> CreateDriver(const std::string& protocol) {
  const TProtocolInfo* p = FindProtocol(protocol);
  if (!p) throw EDatabaseError("Requested database driver was not found: " + protocol);
  // A known name without a factory reports the entry's reason, for example that tdsodbc must be
  // installed.
  if (!p->Factory) throw EDatabaseError("Requested database driver was not found: " + p->MissingReason);
  return p->Factory();
}

std::vector<std::string> BuiltProtocols() {
  std::vector<std::string> names;
  for (const auto& p : Protocols())
    if (p.Offered && p.Factory) names.push_back(p.Name);
  return names;
}

}  // namespace jz
