// Test support: the database servers and files a gateway test can run on, each giving a
// fresh empty database that is dropped again when the object goes.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "gateway/Connection.h"

namespace jz::test {

// The private PostgreSQL server's login (JZ_PG_PORT, JZ_DB_USER, JZ_DB_PASSWORD; defaults 35432, jz, jz).
TConnectionParams PgServerParams(const std::string& database = "");

struct TBackend {
  std::string Name;      // as the test names show it
  std::string Protocol;  // the connection protocol
  std::string Encoding;  // PostgreSQL: the database's encoding; ODBC: the ODBC driver's name
  // DDL of a table whose integer key the server numbers.
  std::string AutoIncrementKey;
  // The target fixture schema written for this server ("" : none).
  std::string TargetFixture;
};

// Test names show the backend's name.
inline void PrintTo(const TBackend& b, std::ostream* out) { *out << b.Name; }

// MariaDB, PostgreSQL (SQL_ASCII, WIN874, UTF8), ODBC to MariaDB and to PostgreSQL, and SQLite.
std::vector<TBackend> Backends();

class TScratchDatabase {
 public:
  explicit TScratchDatabase(const TBackend& backend);
  ~TScratchDatabase();
  TScratchDatabase(const TScratchDatabase&) = delete;
  TScratchDatabase& operator=(const TScratchDatabase&) = delete;
  const TBackend Backend;
  std::string Name;  // database name, or file path for SQLite
  TConnectionParams Params;
  TConnection Conn{"scratch"};

 private:
  std::unique_ptr<TScratchDatabase> Native;  // ODBC: the database as its server's driver made it
};

}  // namespace jz::test
