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
  int64_t Updated = 0;    // rows an update changed
  int64_t Unchanged = 0;  // rows an update matched and left as they were
  int64_t Deleted = 0;
};

// The writes into one table, by the name the statement gives it (lower case, unquoted).
struct TTableWriteCounts {
  std::string Table;
  TWriteCounts Counts;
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
  // The same per table, in the order each table was first written. Counting costs no statement:
  // the table is read from the statement's text and the figures from the server's reply.
  const std::vector<TTableWriteCounts>& TableCounts() const { return PerTable; }
  // While false, writes are not counted (rebuilds of derived tables that are no source rows).
  bool CountWrites = true;

 private:
  void RequireOpen() const;
  std::unique_ptr<TDriver> Driver;
  bool BatchOn = false;
  bool InTransaction = false;
  int PendingWrites = 0;
  std::map<std::string, TTableInfo> Catalogue;
  std::vector<TTableWriteCounts> PerTable;
  size_t LastTable = 0;  // the entry of the last write: a loop writes the same table again and again
  TWriteCounts& CountsOf(const std::string& table);
};

// The table a writing statement names ("insert into `ovst` ..." gives "ovst"), lower case and
// unquoted; "" for a statement that writes no table or names none.
std::string WrittenTable(const std::string& sql);

}  // namespace jz
