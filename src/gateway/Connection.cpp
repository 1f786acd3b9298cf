#include "gateway/Connection.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

namespace jz {

namespace {

std::string FirstWordUpper(const std::string& sql) {
  size_t i = 0;
  while (i < sql.size() && (std::isspace(static_cast<unsigned char>(sql[i])) || sql[i] == '(')) ++i;
  std::string w;
  while (i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i])))
    w += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i++])));
  return w;
}

bool IsSchemaChange(const std::string& word) {
  return word == "ALTER" || word == "CREATE" || word == "DROP" || word == "TRUNCATE" || word == "RENAME";
}

}  // namespace

std::string WrittenTable(const std::string& sql) {
  size_t i = 0;
  auto skipBlanks = [&] {
    while (i < sql.size() && (std::isspace(static_cast<unsigned char>(sql[i])) || sql[i] == '(')) ++i;
  };
  auto word = [&] {
    skipBlanks();
    std::string w;
    if (i < sql.size() && (sql[i] == '`' || sql[i] == '"' || sql[i] == '[')) {
      const char close = sql[i] == '[' ? ']' : sql[i];
      for (++i; i < sql.size() && sql[i] != close; ++i)
        w += static_cast<char>(std::tolower(static_cast<unsigned char>(sql[i])));
      ++i;
      return w;
    }
    while (i < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[i])) || sql[i] == '_' || sql[i] == '.'))
      w += static_cast<char>(std::tolower(static_cast<unsigned char>(sql[i++])));
    return w;
  };
  std::string w = word();
  const bool insert = w == "insert" || w == "replace";
  if (!insert && w != "update" && w != "delete") return {};
  w = word();
  while (w == "ignore" || w == "low_priority" || w == "delayed" || w == "high_priority" || w == "quick") w = word();
  if (w == "into" || (w == "from" && !insert)) w = word();
  // "db.table": the table.
  const size_t dot = w.rfind('.');
  return dot == std::string::npos ? w : w.substr(dot + 1);
}

TWriteCounts& TConnection::CountsOf(const std::string& table) {
  if (LastTable < PerTable.size() && PerTable[LastTable].Table == table) return PerTable[LastTable].Counts;
  for (size_t n = 0; n < PerTable.size(); ++n)
    if (PerTable[n].Table == table) {
      LastTable = n;
      return PerTable[n].Counts;
    }
  PerTable.push_back({table, {}});
  LastTable = PerTable.size() - 1;
  return PerTable.back().Counts;
}

const TColumnInfo* TTableInfo::Column(const std::string& name) const {
  for (const auto& c : Columns)
    if (strcasecmp(c.Name.c_str(), name.c_str()) == 0) return &c;
  return nullptr;
}

std::vector<std::string> TTableInfo::PrimaryKey() const {
  std::vector<std::string> keys;
  for (const auto& c : Columns)
    if (c.PrimaryKey) keys.push_back(c.Name);
  return keys;
}

TConnection::~TConnection() {
  try {
    Close();
  } catch (...) {
  }
}

void TConnection::Open() {
  Close();
  Driver = CreateDriver(ForcedProtocol.empty() ? Params.Protocol : ForcedProtocol);
  Driver->Open(Params);
}

void TConnection::Close() {
  if (Driver) {
    if (InTransaction && Driver->Connected()) {
      try {
        Driver->Commit();
      } catch (...) {
      }
    }
    Driver->Close();
  }
  Driver.reset();
  InTransaction = false;
  PendingWrites = 0;
  Catalogue.clear();
}

void TConnection::RequireOpen() const {
  if (!Connected()) throw EDatabaseError("Connection " + Name + " is not open");
}

TDataPacket TConnection::Query(const std::string& sql, const std::vector<TValue>& params) {
  RequireOpen();
  return Driver->Query(sql, params);
}

int64_t TConnection::Execute(const std::string& sql, const std::vector<TValue>& params) {
  RequireOpen();
  const std::string word = FirstWordUpper(sql);
  const bool schemaChange = IsSchemaChange(word);
  if (schemaChange) {
    Commit();
    Catalogue.clear();
  } else if (BatchOn && !InTransaction) {
    Driver->Begin();
    InTransaction = true;
    PendingWrites = 0;
  }
  const int64_t affected = Driver->Execute(sql, params);
  if (CountWrites && affected > 0 && !schemaChange) {
    TWriteCounts& table = CountsOf(WrittenTable(sql));
    if (word == "INSERT" || word == "REPLACE") {
      Counts.Inserted += affected;
      table.Inserted += affected;
    } else if (word == "UPDATE") {
      const int64_t changed = Driver->LastChangedRows();
      const int64_t updated = changed < 0 ? affected : std::min(changed, affected);
      Counts.Updated += updated;
      table.Updated += updated;
      Counts.Unchanged += affected - updated;
      table.Unchanged += affected - updated;
    } else if (word == "DELETE") {
      Counts.Deleted += affected;
      table.Deleted += affected;
    }
  }
  if (InTransaction && ++PendingWrites >= BatchSize) Commit();
  return affected;
}

int64_t TConnection::LastInsertId() {
  RequireOpen();
  return Driver->LastInsertId();
}

void TConnection::SetBatching(bool on) {
  if (!on) Commit();
  BatchOn = on;
}

void TConnection::Commit() {
  if (!InTransaction) return;
  InTransaction = false;
  PendingWrites = 0;
  if (Connected()) Driver->Commit();
}

void TConnection::Rollback() {
  if (!InTransaction) return;
  InTransaction = false;
  PendingWrites = 0;
  if (Connected()) Driver->Rollback();
}

const TTableInfo& TConnection::TableInfo(const std::string& table) {
  RequireOpen();
  std::string key = table;
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
  auto it = Catalogue.find(key);
  if (it == Catalogue.end()) it = Catalogue.emplace(key, Driver->ReadTableInfo(table)).first;
  return it->second;
}

std::string TConnection::QuoteIdentifier(const std::string& name) const {
  RequireOpen();
  return Driver->QuoteIdentifier(name);
}

}  // namespace jz
