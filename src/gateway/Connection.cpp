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
  if (word == "INSERT" || word == "REPLACE") Counts.Inserted += std::max<int64_t>(affected, 0);
  else if (word == "UPDATE") Counts.Updated += std::max<int64_t>(affected, 0);
  else if (word == "DELETE") Counts.Deleted += std::max<int64_t>(affected, 0);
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
