#include "gateway/DataSet.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

namespace jz {

namespace {

// Values bound for a column: times travel as "hh:nn:ss" so a TIME column takes them as they are.
TValue ParamFor(const TFieldDef& f, const TValue& v) {
  if (f.Type == TFieldType::Time && v.DatePtr()) return TValue(v.DatePtr()->SqlTime());
  if (f.Type == TFieldType::Date && v.DatePtr()) return TValue(v.DatePtr()->SqlDate());
  return v;
}

bool SameValue(const TValue& a, const TValue& b) {
  if (a.IsNullOrEmpty() || b.IsNullOrEmpty()) return a.IsNullOrEmpty() && b.IsNullOrEmpty();
  return a == b;
}

}  // namespace

// ---- TField ------------------------------------------------------------------------------

const std::string& TField::FieldName() const { return Owner->Packet.Fields[Index].Name; }
TFieldType TField::DataType() const { return Owner->Packet.Fields[Index].Type; }

const TValue& TField::Value() const {
  if (Owner->State == TDataSetState::Edit || Owner->State == TDataSetState::Insert) return Owner->Buffer[Index];
  if (Owner->Eof()) return Owner->EmptyValue;
  return Owner->Packet.Rows[Owner->Cursor][Index];
}

bool TField::IsNull() const { return Value().IsNullOrEmpty(); }
std::string TField::AsString() const { return Value().AsText(); }
int64_t TField::AsInteger() const { return IsNull() ? 0 : Value().AsInteger(); }
double TField::AsFloat() const { return IsNull() ? 0 : Value().AsFloat(); }
TDateTime TField::AsDateTime() const { return IsNull() ? TDateTime() : Value().AsDateTime(); }

void TField::SetValue(const TValue& v) {
  if (Owner->State != TDataSetState::Edit && Owner->State != TDataSetState::Insert)
    throw EDatabaseError("Dataset not in edit or insert mode");
  Owner->Buffer[Index] = CoerceToFieldType(v, DataType());
}

void TField::Clear() { SetValue(TValue::Null()); }

// ---- TDataSet ----------------------------------------------------------------------------

void TDataSet::Load(TDataPacket packet) {
  Packet = std::move(packet);
  State = TDataSetState::Browse;
  Cursor = 0;
  Buffer.clear();
  OldBuffer.clear();
}

void TDataSet::CheckBrowse() const {
  if (State == TDataSetState::Inactive) throw EDatabaseError("Cannot perform this operation on a closed dataset");
}

TField TDataSet::FieldByName(const std::string& name) {
  const int i = Packet.FieldIndex(name);
  if (i < 0) throw EDatabaseError("Field '" + name + "' not found");
  return TField(this, i);
}

void TDataSet::Edit() {
  CheckBrowse();
  if (State == TDataSetState::Edit || State == TDataSetState::Insert) return;
  if (Eof()) {
    Append();
    return;
  }
  Buffer = Packet.Rows[Cursor];
  OldBuffer = Buffer;
  State = TDataSetState::Edit;
}

void TDataSet::Append() {
  CheckBrowse();
  if (State == TDataSetState::Edit || State == TDataSetState::Insert) Post();
  Buffer.assign(Packet.Fields.size(), TValue::Null());
  OldBuffer.clear();
  BeforeAppend(Buffer);
  State = TDataSetState::Insert;
}

void TDataSet::Post() {
  if (State != TDataSetState::Edit && State != TDataSetState::Insert) return;
  const bool appended = State == TDataSetState::Insert;
  DoPost(OldBuffer, Buffer, appended);
  if (appended) {
    Packet.Rows.push_back(Buffer);
    Cursor = RecordCount() - 1;
  } else {
    Packet.Rows[Cursor] = Buffer;
  }
  State = TDataSetState::Browse;
  Buffer.clear();
  OldBuffer.clear();
}

void TDataSet::Cancel() {
  if (State == TDataSetState::Edit || State == TDataSetState::Insert) State = TDataSetState::Browse;
  Buffer.clear();
  OldBuffer.clear();
}

void TDataSet::Delete() {
  CheckBrowse();
  Cancel();
  if (Eof()) throw EDatabaseError("Cannot perform this operation on an empty dataset");
  DoDelete(Packet.Rows[Cursor]);
  Packet.Rows.erase(Packet.Rows.begin() + Cursor);
}

void TDataSet::Close() {
  State = TDataSetState::Inactive;
  Packet = TDataPacket();
  Cursor = 0;
  Buffer.clear();
  OldBuffer.clear();
}

// ---- TMemTable ---------------------------------------------------------------------------

TMemTable::TMemTable(std::vector<TFieldDef> fields) {
  TDataPacket p;
  p.Fields = std::move(fields);
  Open(std::move(p));
}

void TMemTable::Open(TDataPacket packet) {
  Load(std::move(packet));
  Log.clear();
}

void TMemTable::EmptyDataSet() {
  Cancel();
  Packet.Rows.clear();
  Cursor = 0;
  Log.clear();
}

void TMemTable::DoPost(const TRow& oldRow, TRow& newRow, bool appended) {
  if (appended) {
    Log.push_back({TChangeKind::Insert, {}, newRow});
    return;
  }
  bool changed = false;
  for (size_t i = 0; i < newRow.size() && !changed; ++i) changed = !SameValue(oldRow[i], newRow[i]);
  if (changed) Log.push_back({TChangeKind::Update, oldRow, newRow});
}

void TMemTable::DoDelete(const TRow& oldRow) { Log.push_back({TChangeKind::Delete, oldRow, {}}); }

// ---- TQuery ------------------------------------------------------------------------------

void TQuery::Open() {
  if (!Conn) throw EDatabaseError(Name + ": no connection");
  TDataPacket p = Conn->Query(SQL, Params);
  if (ShapeSql != SQL) {
    ShapeSql = SQL;
    ShapeFields = p.Fields;
  }
  Load(std::move(p));
}

bool TQuery::OpenKnownEmpty(std::string sql, std::vector<TValue> params) {
  if (ShapeSql.empty() || sql != ShapeSql) return false;
  SetSQL(std::move(sql), std::move(params));
  TDataPacket p;
  p.Fields = ShapeFields;
  Load(std::move(p));
  return true;
}

int64_t TQuery::ExecSQL() {
  if (!Conn) throw EDatabaseError(Name + ": no connection");
  TDataSet::Close();
  return Conn->Execute(SQL, Params);
}

void TQuery::Close() { TDataSet::Close(); }

std::string TQuery::WriteTable() const {
  for (const auto& f : Packet.Fields)
    if (!f.Table.empty()) return f.Table;
  const std::string t = TableOfSelect(SQL);
  if (t.empty()) throw EDatabaseError(Name + ": the select names no table to write to");
  return t;
}

std::vector<int> TQuery::TableColumns(const std::string& table) const {
  std::vector<int> cols;
  for (size_t i = 0; i < Packet.Fields.size(); ++i) {
    const auto& f = Packet.Fields[i];
    if ((f.Table.empty() || strcasecmp(f.Table.c_str(), table.c_str()) == 0) && !f.OrgName.empty())
      cols.push_back(static_cast<int>(i));
  }
  if (cols.empty())  // a driver that does not name the columns' table
    for (size_t i = 0; i < Packet.Fields.size(); ++i) cols.push_back(static_cast<int>(i));
  return cols;
}

static const std::string& ColumnName(const TFieldDef& f) { return f.OrgName.empty() ? f.Name : f.OrgName; }

void TQuery::BeforeAppend(TRow& row) {
  if (!Conn) return;
  const std::string table = WriteTable();
  const TTableInfo& info = Conn->TableInfo(table);
  for (int i : TableColumns(table)) {
    const TColumnInfo* c = info.Column(ColumnName(Packet.Fields[i]));
    if (c && c->HasDefault && !c->DefaultValue.IsNull()) {
      try {
        row[i] = CoerceToFieldType(c->DefaultValue, Packet.Fields[i].Type);
      } catch (const std::exception&) {
      }
    }
  }
}

void TQuery::WhereClause(const std::string& table, const TRow& oldRow, bool keyOnly, std::string& sql,
                         std::vector<TValue>& params) {
  const TTableInfo& info = Conn->TableInfo(table);
  const std::vector<int> cols = TableColumns(table);
  std::vector<int> where;
  const std::vector<std::string> pk = info.PrimaryKey();
  if (keyOnly && !pk.empty()) {
    for (const auto& k : pk) {
      auto it = std::find_if(cols.begin(), cols.end(), [&](int i) {
        return strcasecmp(ColumnName(Packet.Fields[i]).c_str(), k.c_str()) == 0;
      });
      if (it == cols.end()) {
        where.clear();
        break;
      }
      where.push_back(*it);
    }
  }
  if (where.empty())
    for (int i : cols) {
      const TColumnInfo* c = info.Column(ColumnName(Packet.Fields[i]));
      if (!Packet.Fields[i].IsLargeObject && !(c && c->LargeObject)) where.push_back(i);
    }
  sql += " WHERE ";
  bool first = true;
  for (int i : where) {
    if (!first) sql += " AND ";
    first = false;
    sql += Conn->QuoteIdentifier(ColumnName(Packet.Fields[i]));
    if (oldRow[i].IsNullOrEmpty()) {
      sql += " IS NULL ";
    } else {
      sql += "=?";
      params.push_back(ParamFor(Packet.Fields[i], oldRow[i]));
    }
  }
}

void TQuery::DoPost(const TRow& oldRow, TRow& newRow, bool appended) {
  if (!Conn) throw EDatabaseError(Name + ": no connection");
  const std::string table = WriteTable();
  const TTableInfo& info = Conn->TableInfo(table);
  const std::vector<int> cols = TableColumns(table);
  std::vector<TValue> params;
  if (appended) {
    std::string names, marks;
    int autoInc = -1;
    for (int i : cols) {
      const TColumnInfo* c = info.Column(ColumnName(Packet.Fields[i]));
      if (c && c->AutoIncrement && newRow[i].IsNullOrEmpty()) autoInc = i;
      // A null column with a server-side default is left to the server.
      if (newRow[i].IsNullOrEmpty() && c && (c->HasDefault || c->AutoIncrement)) continue;
      if (!names.empty()) {
        names += ",";
        marks += ",";
      }
      names += Conn->QuoteIdentifier(ColumnName(Packet.Fields[i]));
      marks += "?";
      params.push_back(ParamFor(Packet.Fields[i], newRow[i]));
    }
    Conn->Execute("INSERT INTO " + Conn->QuoteIdentifier(table) + " (" + names + ") VALUES (" + marks + ")", params);
    if (autoInc >= 0) newRow[autoInc] = TValue(Conn->LastInsertId());
    return;
  }
  std::string set;
  for (int i : cols) {
    if (Mode == TWriteMode::ChangedOnly && SameValue(oldRow[i], newRow[i])) continue;
    if (!set.empty()) set += ",";
    set += Conn->QuoteIdentifier(ColumnName(Packet.Fields[i])) + "=?";
    params.push_back(ParamFor(Packet.Fields[i], newRow[i]));
  }
  if (set.empty()) return;
  std::string sql = "UPDATE " + Conn->QuoteIdentifier(table) + " SET " + set;
  // Both modes find the row by its primary key when the select covers it; without one,
  // by every value read (large objects excepted).
  WhereClause(table, oldRow, true, sql, params);
  if (Conn->Execute(sql, params) == 0) throw EDatabaseError("Record not found or changed by another user");
}

void TQuery::DoDelete(const TRow& oldRow) {
  if (!Conn) throw EDatabaseError(Name + ": no connection");
  const std::string table = WriteTable();
  std::string sql = "DELETE FROM " + Conn->QuoteIdentifier(table);
  std::vector<TValue> params;
  WhereClause(table, oldRow, true, sql, params);
  if (Conn->Execute(sql, params) == 0) throw EDatabaseError("Record not found or changed by another user");
}

void CopyMatchingFields(TDataSet& source, TDataSet& destination) {
  const TDataSetState state = destination.GetState();
  if (state != TDataSetState::Edit && state != TDataSetState::Insert) throw EDatabaseError("SNotEditing");
  for (const auto& f : source.Fields()) {
    if (!destination.HasField(f.Name)) continue;
    try {
      destination[f.Name] = source[f.Name].Value().IsEmpty() ? TValue::Null() : source[f.Name].Value();
    } catch (const std::exception&) {
    }
  }
}

// ---- change log write-back ---------------------------------------------------------------

std::string TableOfSelect(const std::string& sql) {
  std::string lower = sql;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  size_t at = std::string::npos;
  for (size_t i = lower.find("from"); i != std::string::npos; i = lower.find("from", i + 1)) {
    const bool before = i == 0 || std::isspace(static_cast<unsigned char>(lower[i - 1]));
    const bool after = i + 4 < lower.size() && std::isspace(static_cast<unsigned char>(lower[i + 4]));
    if (before && after) {
      at = i + 4;
      break;
    }
  }
  if (at == std::string::npos) return {};
  while (at < sql.size() && std::isspace(static_cast<unsigned char>(sql[at]))) ++at;
  std::string name;
  while (at < sql.size() && !std::isspace(static_cast<unsigned char>(sql[at])) && sql[at] != ';' && sql[at] != ')' &&
         sql[at] != ',')
    name += sql[at++];
  name.erase(std::remove(name.begin(), name.end(), '`'), name.end());
  return name;
}

namespace {

// A live query over a fixed packet: the second pass of a write-back applies changes
// through it, finding rows by their logged old values.
class TReplayQuery : public TQuery {
 public:
  using TQuery::TQuery;
  bool Locate(const TRow& values) {
    for (int r = 0; r < RecordCount(); ++r) {
      bool same = true;
      for (size_t c = 0; c < values.size() && same; ++c) same = SameValue(Packet.Rows[r][c], values[c]);
      if (same) {
        Cursor = r;
        return true;
      }
    }
    return false;
  }
  void SetRow(const TRow& row) {
    for (size_t c = 0; c < row.size() && c < Buffer.size(); ++c) Buffer[c] = row[c];
  }
};

}  // namespace

int WriteChangeLog(TConnection& conn, const std::vector<TFieldDef>& fields, const std::vector<TChange>& log,
                   const std::string& selectText, const std::vector<TValue>& params) {
  const std::string table = TableOfSelect(selectText);
  if (table.empty()) throw EDatabaseError("No table to apply changes to: " + selectText);
  const TTableInfo& info = conn.TableInfo(table);
  std::vector<int> cols;
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string& n = fields[i].OrgName.empty() ? fields[i].Name : fields[i].OrgName;
    if (info.Column(n) && (fields[i].Table.empty() || strcasecmp(fields[i].Table.c_str(), table.c_str()) == 0))
      cols.push_back(static_cast<int>(i));
  }
  auto name = [&](int i) { return conn.QuoteIdentifier(fields[i].OrgName.empty() ? fields[i].Name : fields[i].OrgName); };
  std::vector<int> keys;
  for (const auto& k : info.PrimaryKey()) {
    auto it = std::find_if(cols.begin(), cols.end(), [&](int i) {
      const std::string& n = fields[i].OrgName.empty() ? fields[i].Name : fields[i].OrgName;
      return strcasecmp(n.c_str(), k.c_str()) == 0;
    });
    if (it == cols.end()) {
      keys.clear();
      break;
    }
    keys.push_back(*it);
  }
  if (keys.empty())
    for (int i : cols)
      if (!fields[i].IsLargeObject && !info.Column(fields[i].OrgName.empty() ? fields[i].Name : fields[i].OrgName)->LargeObject)
        keys.push_back(i);
  auto where = [&](const TRow& old, std::string& sql, std::vector<TValue>& p) {
    sql += " where ";
    bool first = true;
    for (int i : keys) {
      if (!first) sql += " and ";
      first = false;
      if (old[i].IsNullOrEmpty()) {
        sql += name(i) + " is null";
      } else {
        sql += name(i) + " = ?";
        p.push_back(ParamFor(fields[i], old[i]));
      }
    }
  };

  std::vector<size_t> failed;
  for (size_t n = 0; n < log.size(); ++n) {
    const TChange& ch = log[n];
    std::string sql;
    std::vector<TValue> p;
    try {
      if (ch.Kind == TChangeKind::Insert) {
        std::string names, marks;
        for (int i : cols) {
          const TColumnInfo* c = info.Column(fields[i].OrgName.empty() ? fields[i].Name : fields[i].OrgName);
          if (ch.NewRow[i].IsNullOrEmpty() && c && (c->HasDefault || c->AutoIncrement)) continue;
          if (!names.empty()) {
            names += ",";
            marks += ",";
          }
          names += name(i);
          marks += "?";
          p.push_back(ParamFor(fields[i], ch.NewRow[i]));
        }
        conn.Execute("insert into " + conn.QuoteIdentifier(table) + " (" + names + ") values (" + marks + ")", p);
      } else if (ch.Kind == TChangeKind::Update) {
        std::string set;
        for (int i : cols) {
          if (SameValue(ch.OldRow[i], ch.NewRow[i])) continue;
          if (!set.empty()) set += ", ";
          set += name(i) + " = ?";
          p.push_back(ParamFor(fields[i], ch.NewRow[i]));
        }
        if (set.empty()) continue;
        sql = "update " + conn.QuoteIdentifier(table) + " set " + set;
        where(ch.OldRow, sql, p);
        if (conn.Execute(sql, p) == 0) throw EDatabaseError("Record not found or changed by another user");
      } else {
        sql = "delete from " + conn.QuoteIdentifier(table);
        where(ch.OldRow, sql, p);
        if (conn.Execute(sql, p) == 0) throw EDatabaseError("Record not found or changed by another user");
      }
    } catch (const std::exception&) {
      failed.push_back(n);
    }
  }
  if (failed.empty()) return 0;

  // Second pass, only for the changes that failed: through a live query on the select,
  // finding each edited or deleted row by its logged old values.
  TReplayQuery live("ApplyUpdates");
  live.SetConnection(&conn);
  try {
    live.Open(selectText, params);
  } catch (const std::exception&) {
    return static_cast<int>(failed.size());
  }
  int stillFailed = 0;
  for (size_t n : failed) {
    const TChange& ch = log[n];
    try {
      if (ch.Kind == TChangeKind::Insert) {
        live.Append();
        live.SetRow(ch.NewRow);
        live.Post();
      } else {
        if (!live.Locate(ch.OldRow)) throw EDatabaseError("Record not found or changed by another user");
        if (ch.Kind == TChangeKind::Update) {
          live.Edit();
          live.SetRow(ch.NewRow);
          live.Post();
        } else {
          live.Delete();
        }
      }
    } catch (const std::exception&) {
      live.Cancel();
      ++stillFailed;
    }
  }
  return stillFailed;
}

}  // namespace jz
