/*
 * Picks a driver from the start of the protocol name: "mysql" or "mariadb" gets the MySQL driver,
 * "sqlite" gets the SQLite driver, and any other name raises EDatabaseError.
 */
#include "gateway/Driver.h"

namespace jz {

std::unique_ptr<TDriver> CreateMysqlDriver();
std::unique_ptr<TDriver> CreateSqliteDriver();

std::unique_ptr<TDriver> CreateDriver(const std::string& protocol) {
  if (protocol.rfind("mysql", 0) == 0 || protocol.rfind("mariadb", 0) == 0) return CreateMysqlDriver();
  if (protocol.rfind("sqlite", 0) == 0) return CreateSqliteDriver();
  throw EDatabaseError("Requested database driver was not found: " + protocol);
}

std::vector<std::string> BuiltProtocols() { return {"mysql-4.1", "sqlite-3"}; }

}  // namespace jz
