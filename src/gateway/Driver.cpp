#include "gateway/Driver.h"

namespace jz {

std::unique_ptr<TDriver> CreateMysqlDriver();
std::unique_ptr<TDriver> CreateSqliteDriver();

std::unique_ptr<TDriver> CreateDriver(const std::string& protocol) {
  if (protocol.rfind("mysql", 0) == 0 || protocol.rfind("mariadb", 0) == 0) return CreateMysqlDriver();
  if (protocol.rfind("sqlite", 0) == 0) return CreateSqliteDriver();
  throw EDatabaseError("Requested database driver was not found: " + protocol);
}

std::vector<size_t> FindPlaceholders(const std::string& sql) {
  std::vector<size_t> at;
  char quote = 0;
  for (size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (quote) {
      if (c == '\\' && quote != '`') ++i;
      else if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"' || c == '`') {
      quote = c;
    } else if (c == '?') {
      at.push_back(i);
    }
  }
  return at;
}

}  // namespace jz
