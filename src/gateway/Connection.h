// A named database connection as the migration owns it (ZConnection1,
// ZJHCISConnection, MyConnection2): settings, the open driver session, batched
// commits and the table catalogue the live cursors need.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gateway/Driver.h"

namespace jz {

struct TWriteCounts {
  int64_t Inserted = 0;
  int64_t Updated = 0;
  int64_t Deleted = 0;
};

class TConnection {
 public:
  explicit TConnection(std::string name) : Name(std::move(name)) {}
  ~TConnection();
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  const std::string Name;
  TConnectionParams Params;
  // Protocol whose driver is used whatever Params.Protocol says ("" : Params.Protocol).
  std::string ForcedProtocol;

  void Open();
  void Close();
  bool Connected() const { return Driver && Driver->Connected(); }
  const std::string& Protocol() const { return Params.Protocol; }

  TDataPacket Query(const std::string& sql, const std::vector<TValue>& params = {});
  // A write; counted, and part of the open batch when batching is on.
  int64_t Execute(const std::string& sql, const std::vector<TValue>& params = {});
  int64_t LastInsertId();

  // Batched commits: while on, writes run in a transaction committed every
  // BatchSize writes and by Commit(). Off: every statement commits by itself.
  void SetBatching(bool on);
  bool Batching() const { return BatchOn; }
  void Commit();      // commits the open batch, if any
  void Rollback();    // abandons the open batch, if any
  int BatchSize = 500;

  const TTableInfo& TableInfo(const std::string& table);
  std::string QuoteIdentifier(const std::string& name) const;
  TWriteCounts Counts;

 private:
  void RequireOpen() const;
  std::unique_ptr<TDriver> Driver;
  bool BatchOn = false;
  bool InTransaction = false;
  int PendingWrites = 0;
  std::map<std::string, TTableInfo> Catalogue;
};

}  // namespace jz
