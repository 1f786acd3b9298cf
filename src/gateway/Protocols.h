// The connection protocols the program knows, in one table: for each name the driver
// that opens it, the SQL dialect its texts are rewritten into, the default port and
// what the "Database" setting means. The window's and the command line's lists, the
// driver factory and AdaptSql all read this table.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace jz {

class TDriver;

// How program texts (written in MySQL's dialect) are rewritten for a server.
enum class TDialect {
  MySql,         // as written, quotes swapped
  PostgreSql,    // the program's MySQL-only statements rewritten for PostgreSQL
  PostgreSql74,  // the old concat rewrite only
  MsSql,         // concat with "+", limit-to-top
  Sqlite,        // concat with "||", rtrim and substring rewritten
  Oracle,        // concat with "||", substring, limit-to-rownum
  InterBase,     // concat with "||", limit-to-first, rtrim
};

enum class TDatabaseMeaning { DatabaseName, FilePath, ConnectionString };

struct TProtocolInfo {
  std::string Name;
  TDialect Dialect = TDialect::MySql;
  int DefaultPort = 0;  // 0: no network port (a file)
  TDatabaseMeaning Database = TDatabaseMeaning::DatabaseName;
  bool Offered = false;  // listed in the connection groups
  // Makes the driver; null when this build cannot open the protocol.
  std::unique_ptr<TDriver> (*Factory)() = nullptr;
  // Why this build cannot open it ("" when it can).
  std::string MissingReason;
};

// Every protocol the program knows, the offered ones first in the order the lists show them.
const std::vector<TProtocolInfo>& Protocols();
// The entry of a protocol name (exact, case-sensitive); null for a name the program does not know.
const TProtocolInfo* FindProtocol(const std::string& name);
// The names the connection groups offer ("mysql-4.1", "postgresql-7.2", "mssql", "sqlite-3").
std::vector<std::string> OfferedProtocols();
// The dialect of a protocol name; MySql for a name the table does not know.
TDialect DialectOf(const std::string& protocol);
// The port used when the settings give none (3306 for a name the table does not know).
int DefaultPortOf(const std::string& protocol);

}  // namespace jz
