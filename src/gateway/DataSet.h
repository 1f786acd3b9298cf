// Row sets the importers work with:
//  - TMemTable: an in-memory table loaded from a data packet, with an ordered change log;
//  - TQuery: a query object on a connection. It opens a select (every row read), runs a
//    statement, and is live: posting an edited or appended row writes it back at once, in
//    one of two write modes.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gateway/Connection.h"
#include "gateway/DataPacket.h"

namespace jz {

class TDataSet;

// One column of the current row.
class TField {
 public:
  TField(TDataSet* owner, int index) : Owner(owner), Index(index) {}
  const std::string& FieldName() const;
  TFieldType DataType() const;
  const TValue& Value() const;  // null included; empty when there is no current row
  bool IsNull() const;
  std::string AsString() const;    // null: ""
  int64_t AsInteger() const;       // null: 0; a text that is not a number raises
  double AsFloat() const;          // null: 0
  TDateTime AsDateTime() const;    // null: day zero
  void SetValue(const TValue& v);  // converted to the column's type; raises when it cannot be
  void Clear();                    // null
  TField& operator=(const TValue& v) {
    SetValue(v);
    return *this;
  }

 private:
  TDataSet* Owner;
  int Index;
};

enum class TDataSetState { Inactive, Browse, Edit, Insert };

class TDataSet {
 public:
  virtual ~TDataSet() = default;

  bool Active() const { return State != TDataSetState::Inactive; }
  TDataSetState GetState() const { return State; }
  int RecordCount() const { return static_cast<int>(Packet.Rows.size()); }
  bool IsEmpty() const { return Packet.Rows.empty(); }
  bool Eof() const { return Cursor >= RecordCount(); }
  int RecNo() const { return Eof() ? 0 : Cursor + 1; }  // 1 for the first row
  void First() {
    CheckBrowse();
    Cursor = 0;
  }
  void Next() {
    CheckBrowse();
    if (Cursor < RecordCount()) ++Cursor;
  }
  // Moves to row recNo (1 for the first; past the last: Eof).
  void MoveTo(int recNo) {
    CheckBrowse();
    Cursor = recNo < 1 ? 0 : std::min(recNo - 1, RecordCount());
  }

  const std::vector<TFieldDef>& Fields() const { return Packet.Fields; }
  bool HasField(const std::string& name) const { return Packet.FieldIndex(name) >= 0; }
  TField FieldByName(const std::string& name);  // raises "Field 'x' not found"
  TField operator[](const std::string& name) { return FieldByName(name); }
  TValue ValueOf(const std::string& name) { return FieldByName(name).Value(); }

  void Edit();
  void Append();
  void Post();
  void Cancel();
  void Delete();
  virtual void Close();

  const TDataPacket& Data() const { return Packet; }

 protected:
  friend class TField;
  void Load(TDataPacket packet);
  void CheckBrowse() const;
  virtual void BeforeAppend(TRow& row) {}
  // Writes the posted row; Old is empty for an appended row. Raising keeps the
  // data set in its edit or insert state.
  virtual void DoPost(const TRow& oldRow, TRow& newRow, bool appended) = 0;
  virtual void DoDelete(const TRow& oldRow) = 0;

  TDataPacket Packet;
  TDataSetState State = TDataSetState::Inactive;
  int Cursor = 0;
  TRow Buffer;     // the row being edited or appended
  TRow OldBuffer;  // its values when the edit began
  TValue EmptyValue;
};

enum class TChangeKind { Insert, Update, Delete };

struct TChange {
  TChangeKind Kind;
  TRow OldRow;  // update and delete
  TRow NewRow;  // insert and update
};

class TMemTable : public TDataSet {
 public:
  TMemTable() = default;
  explicit TMemTable(TDataPacket packet) { Open(std::move(packet)); }
  // An empty table with the given columns (the error list, working tables).
  explicit TMemTable(std::vector<TFieldDef> fields);
  void Open(TDataPacket packet);
  int ChangeCount() const { return static_cast<int>(Log.size()); }
  const std::vector<TChange>& ChangeLog() const { return Log; }
  void MergeChangeLog() { Log.clear(); }
  void EmptyDataSet();

 protected:
  void DoPost(const TRow& oldRow, TRow& newRow, bool appended) override;
  void DoDelete(const TRow& oldRow) override;

 private:
  std::vector<TChange> Log;
};

// How a live query writes a posted row back.
enum class TWriteMode {
  AllColumns,   // updates every column; finds the row by its key, or by every value read
  ChangedOnly,  // updates changed columns; finds the row by its primary key
};

class TQuery : public TDataSet {
 public:
  TQuery(std::string name, TWriteMode mode = TWriteMode::ChangedOnly) : Name(std::move(name)), Mode(mode) {}
  // When set, an appended row the server does not number is not inserted on Post: its insert
  // statement (text and values) goes here instead, to be written later (TRowBatch).
  std::function<void(const std::string& sql, const std::vector<TValue>& params)> InsertSink;
  const std::string Name;

  void SetConnection(TConnection* c) {
    if (c != Conn) Shapes.clear();
    Conn = c;
  }
  TConnection* Connection() const { return Conn; }

  // The select or statement text with "?" placeholders, and the values bound to them.
  std::string SQL;
  std::vector<TValue> Params;
  void SetSQL(std::string sql, std::vector<TValue> params = {}) {
    Close();
    SQL = std::move(sql);
    Params = std::move(params);
  }

  void Open();
  void Open(std::string sql, std::vector<TValue> params = {}) {
    SetSQL(std::move(sql), std::move(params));
    Open();
  }
  // Opens on a select whose result the caller knows to be empty, without asking the server,
  // when the cursor asked the server with the same text before (so its columns are known) and no
  // table's columns have changed on the connection since.
  // False, and nothing opened, otherwise.
  bool OpenKnownEmpty(std::string sql, std::vector<TValue> params);
  // The same for a select whose rows the caller read before (rows, with the columns the same
  // text gives): opens on them without asking the server. False, and nothing opened, when the
  // columns are not known, or not these.
  bool OpenKnownRows(std::string sql, std::vector<TValue> params, TDataPacket rows);
  int64_t ExecSQL();  // runs SQL as a statement; returns the rows it matched
  int64_t ExecSQL(std::string sql, std::vector<TValue> params = {}) {
    SetSQL(std::move(sql), std::move(params));
    return ExecSQL();
  }
  void Close() override;

 protected:
  void BeforeAppend(TRow& row) override;
  void DoPost(const TRow& oldRow, TRow& newRow, bool appended) override;
  void DoDelete(const TRow& oldRow) override;

 private:
  std::string WriteTable() const;

  TConnection* Conn = nullptr;
  TWriteMode Mode;
  // The columns of the last few texts opened on the server (a loop's cursor takes turns between
  // a handful of look-ups), with the connection's schema generation when they were read.
  struct TShape {
    std::string Sql;
    std::vector<TFieldDef> Fields;
    uint64_t Generation = 0;
  };
  std::vector<TShape> Shapes;
  size_t NextShape = 0;  // the entry a new text replaces once all are taken
  // The statements of the last shape of rows posted (kept by DataSet.cpp).
  std::shared_ptr<void> Written;
};

// The statement and values a write-back of the select's table (as WriteChangeLog writes it) inserts
// the row with.
std::pair<std::string, std::vector<TValue>> WriteBackInsert(TConnection& conn,
                                                            const std::vector<TFieldDef>& fields,
                                                            const TRow& row, const std::string& selectText);

// Update changes of the select's table written together: rows found by the table's whole primary
// key (no part of it empty) that change the same columns go up to mostValues bound values a statement,
// "update t set a = case when k = ? then ? … else a end, … where (k = ?) or …", which matches as
// many rows as it names. The changes that cannot (inserts, deletes, rows found by other values, a
// key met twice) are listed in alone, by their index in changes.
struct TUpdateStatement {
  std::string Sql;
  std::vector<TValue> Params;
  std::vector<size_t> Changes;  // the rows it sets, by their index in changes
};
std::vector<TUpdateStatement> WriteBackUpdates(TConnection& conn, const std::vector<TFieldDef>& fields,
                                               const std::vector<TChange>& changes,
                                               const std::string& selectText, size_t mostValues,
                                               std::vector<size_t>& alone);

// Writes a change log to the table a select text reads (the first table after "from").
// Returns the number of changes that could not be written in the last pass made.
int WriteChangeLog(TConnection& conn, const std::vector<TFieldDef>& fields, const std::vector<TChange>& log,
                   const std::string& selectText, const std::vector<TValue>& params);

// Copies, column by column in the source's order, every value of the source's current
// row into the destination column of the same name (null included); a column whose copy
// fails is skipped. The destination must be being edited or appended: else "SNotEditing".
void CopyMatchingFields(TDataSet& source, TDataSet& destination);

// The table a select text reads: the word after the first "from".
std::string TableOfSelect(const std::string& sql);

}  // namespace jz
