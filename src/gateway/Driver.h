// The database driver interface: one open session on one server. Statement texts
// carry "?" placeholders; the driver binds the values itself (never pasted as text).
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "gateway/DataPacket.h"

namespace jz {

struct TConnectionParams {
  std::string Protocol = "mysql-4.1";
  std::string Host = "127.0.0.1";
  int Port = 0;  // 0: the driver's default port
  std::string Database;
  std::string User;
  std::string Password;
  std::string Charset;  // "" : the driver's choice
  // Seconds a statement waits for a lock another session holds (rows and tables) before
  // it fails; 0: the server's own limit.
  int LockWaitSeconds = 0;
  // Seconds the client waits for the server to take a request or answer it before it gives
  // the connection up; 0: no limit.
  int ReadWriteSeconds = 0;
};

struct TColumnInfo {
  std::string Name;
  bool PrimaryKey = false;
  bool HasDefault = false;  // the column has a default the server applies
  TValue DefaultValue;      // a literal default, null when it is an expression
  bool AutoIncrement = false;
  bool LargeObject = false;
  // Text and binary columns: the most characters and bytes they hold (0: no limit known) and
  // their character set ("" for binary columns).
  int64_t MaxChars = 0;
  int64_t MaxBytes = 0;
  std::string Charset;
};

struct TTableInfo {
  std::string Name;
  std::vector<TColumnInfo> Columns;
  // The column of that name, in any case of ASCII letters (the first when two differ only so).
  const TColumnInfo* Column(const std::string& name) const;
  std::vector<std::string> PrimaryKey() const;

 private:
  // The columns by lower-case name, made on the first look-up of a wide table (every written row
  // looks up each of its columns).
  mutable std::unordered_map<std::string, size_t> ByName;
  mutable const TColumnInfo* IndexedData = nullptr;
  mutable size_t IndexedSize = 0;
};

class TDriver {
 public:
  virtual ~TDriver() = default;
  virtual void Open(const TConnectionParams& params) = 0;
  virtual void Close() = 0;
  virtual bool Connected() const = 0;
  // A statement that returns rows; every row is read.
  virtual TDataPacket Query(const std::string& sql, const std::vector<TValue>& params) = 0;
  // A statement that returns no rows; the result is the count of rows it matched.
  virtual int64_t Execute(const std::string& sql, const std::vector<TValue>& params) = 0;
  // Whether ExecuteMany can send rows: the server takes a statement's values as arrays.
  virtual bool TakesArrays() const { return false; }
  // The rows of one single-row statement sent to the server at once, each row's values bound
  // as they would be alone; sets affected to the rows they matched. false: nothing was sent
  // (a column holds values of more than one kind), the rows go another way.
  virtual bool ExecuteMany(const std::string& sql, const std::vector<const std::vector<TValue>*>& rows,
                           int64_t& affected) {
    (void)sql;
    (void)rows;
    (void)affected;
    return false;
  }
  virtual int64_t LastInsertId() = 0;
  // Of the rows the last update matched, how many it changed; -1 when the server does not say
  // (then every matched row counts as changed).
  virtual int64_t LastChangedRows() { return -1; }
  virtual void Begin() = 0;
  virtual void Commit() = 0;
  // A table's columns may have changed: statements prepared before are not used again (a "select
  // *" prepared before would give its old columns, or fail).
  virtual void ForgetPrepared() {}
  virtual void Rollback() = 0;
  virtual TTableInfo ReadTableInfo(const std::string& table) = 0;
  virtual std::string QuoteIdentifier(const std::string& name) const = 0;
};

// Makes the driver for a protocol name ("mysql-4.1", "sqlite-3", "postgresql-7.2", …).
// Raises EDatabaseError for a protocol this build has no driver for.
std::unique_ptr<TDriver> CreateDriver(const std::string& protocol);
// The protocol names of the connection groups that this build has a driver for.
std::vector<std::string> BuiltProtocols();

}  // namespace jz
