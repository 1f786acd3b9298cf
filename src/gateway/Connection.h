// A named database connection as the migration owns it (ZConnection1,
// ZJHCISConnection, MyConnection2): settings, the open driver session, batched
// commits and the table catalogue the live cursors need.
#pragma once

#include <functional>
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

// A text written into a column too short for it, cut to fit.
struct TShortenedText {
  std::string Table, Column;
  size_t FromBytes = 0;  // the value's bytes as sent
  size_t ToBytes = 0;    // the bytes the column holds of it, in the column's character set
};

// The table a statement works on: "insert into t", "update t", "delete from t", "select … from t",
// "alter table t", "create index … on t" ("" when the text names none).
std::string StatementTable(const std::string& sql);

// Cuts a text to what a column holds: at most column.MaxChars characters and column.MaxBytes bytes
// in the column's character set, never inside a character. `connectionCharset` is the character
// set the bytes are sent in ("" : tis620). Returns the bytes kept (the whole text when it fits)
// and sets columnBytes to their size in the column's character set.
size_t FittingLength(const std::string& text, const TColumnInfo& column, const std::string& connectionCharset,
                     size_t& columnBytes);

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
  // The rows of one single-row insert written in one request, where the server takes a statement's
  // values as arrays and ArrayWrites is on; counted as the rows written, batched as one write.
  // false: nothing was written (no such server, a column with values of several kinds, or a text
  // that would be cut to fit): the caller writes the rows another way.
  bool ExecuteMany(const std::string& sql, const std::vector<const std::vector<TValue>*>& rows);
  bool TakesArrays() const { return ArrayWrites && Driver && Driver->TakesArrays(); }
  bool ArrayWrites = true;
  int64_t LastInsertId();

  // Batched commits: while on, writes run in a transaction committed every
  // BatchSize writes and by Commit(). Off: every statement commits by itself.
  void SetBatching(bool on);
  bool Batching() const { return BatchOn; }
  void Commit();    // commits the open batch, if any
  void Rollback();  // abandons the open batch, if any
  int BatchSize = 500;
  // Counts the changes of tables' columns this connection has seen (and its reconnections): the
  // columns of a result read before a change may be out of date.
  uint64_t SchemaGeneration() const { return SchemaChanges; }

  const TTableInfo& TableInfo(const std::string& table);
  // The account the server matched, as information_schema names grantees ("'user'@'host'");
  // "" when the server does not say.
  std::string CurrentGrantee();
  std::string QuoteIdentifier(const std::string& name) const;
  TWriteCounts Counts;
  // The same per table, in the order each table was first written. Counting costs no statement:
  // the table is read from the statement's text and the figures from the server's reply.
  const std::vector<TTableWriteCounts>& TableCounts() const { return PerTable; }
  // While false, writes are not counted (rebuilds of derived tables that are no source rows).
  bool CountWrites = true;

  // When set, a text bound to a column of an "insert into t (…) values (…)" or "update t set c = ?"
  // that is longer than the column is cut to fit before the statement runs (a strict server
  // refuses it whole), and this is told.
  std::function<void(const TShortenedText&)> OnShortened;
  // When set, told of every date read that was no calendar date (the value reads as null).
  std::function<void(const TDataPacket&, const TImpossibleDate&)> OnImpossibleDate;
  // When set, told as each statement starts (true) and ends (false).
  std::function<void(bool running)> OnStatement;
  // When set, called with the text of every statement before Query or Execute runs it (writes
  // kept back to be sent together are sent first, so that the statement sees them).
  std::function<void(const std::string& sql)> BeforeStatement;

  // The write counts as they stand, to be put back when the writes since are rolled back.
  struct TCountsMark {
    TWriteCounts Counts;
    std::vector<TTableWriteCounts> PerTable;
  };
  TCountsMark MarkCounts() const { return {Counts, PerTable}; }
  void RewindCounts(const TCountsMark& mark) {
    Counts = mark.Counts;
    PerTable = mark.PerTable;
    LastTable = 0;
  }

 private:
  void RequireOpen() const;
  // The target column of each "?" of a write statement (nullptr where a value is no plain column value).
  const std::vector<const TColumnInfo*>& ParamColumns(const std::string& sql, std::string& table);
  void FitTexts(const std::string& sql, std::vector<TValue>& params);
  // The texts of a write's values cut to fit their columns (fitted stays empty when none is cut).
  void Cut(const std::string& sql, const std::string& word, const std::vector<TValue>& params,
           std::vector<TValue>& fitted, std::vector<TShortenedText>& cuts);
  // The same for the columns the statement's values go to.
  void Cut(const std::vector<const TColumnInfo*>& columns, const std::string& table,
           const std::vector<TValue>& params, std::vector<TValue>& fitted, std::vector<TShortenedText>& cuts);
  void CountWrite(const std::string& sql, const std::string& word, int64_t affected);
  // Runs a statement's work for the watchdog; a server that did not answer in time gives an
  // error naming the statement's table (`table`, else the one the text names).
  template <typename F>
  auto Watched(const std::string& sql, F&& work, const std::string& table = "") -> decltype(work());
  struct TParamMap {
    std::string Table;
    std::vector<std::string> Columns;  // "" where the value is no plain column value
    std::vector<const TColumnInfo*> Infos;
    bool Resolved = false;
  };
  std::map<std::string, TParamMap> ParamMaps;
  // The error of a statement the server did not answer in time: the connection is given up on.
  std::string StuckError;
  std::unique_ptr<TDriver> Driver;
  bool BatchOn = false;
  bool InTransaction = false;
  int PendingWrites = 0;
  std::map<std::string, TTableInfo> Catalogue;
  uint64_t SchemaChanges = 0;
  std::vector<TTableWriteCounts> PerTable;
  size_t LastTable = 0;  // the entry of the last write: a loop writes the same table again and again
  TWriteCounts& CountsOf(const std::string& table);
};

// The table a writing statement names ("insert into `ovst` ..." gives "ovst"), lower case and
// unquoted; "" for a statement that writes no table or names none.
std::string WrittenTable(const std::string& sql);

}  // namespace jz
