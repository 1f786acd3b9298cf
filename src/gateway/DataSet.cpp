#include "gateway/DataSet.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <set>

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

// How the statements of one writer are spelled: a live query's, or a write-back's.
struct TSpelling {
  const char* Insert;     // "INSERT INTO "
  const char* Values;     // ") VALUES ("
  const char* Update;     // "UPDATE "
  const char* Set;        // " SET "
  const char* Assign;     // "=?"
  const char* Separator;  // between assignments
  const char* Delete;     // "DELETE FROM "
  const char* Where;      // " WHERE "
  const char* Equals;     // "=?"
  const char* IsNull;     // " IS NULL "
  const char* And;        // " AND "
};

const TSpelling LiveSpelling = {"INSERT INTO ", ") VALUES (", "UPDATE ", " SET ",     "=?",   ",",
                                "DELETE FROM ", " WHERE ",    "=?",      " IS NULL ", " AND "};
const TSpelling WriteBackSpelling = {"insert into ", ") values (", "update ", " set ",    " = ?", ", ",
                                     "delete from ", " where ",    " = ?",    " is null", " and "};

const std::string& ColumnName(const TFieldDef& f) { return f.OrgName.empty() ? f.Name : f.OrgName; }

struct TStatementText {
  std::string Sql;  // empty: nothing to write
  std::vector<TValue> Params;
};

// The one place that writes the insert, update and delete statements of a row of a result
// (a posted row of a live query, a change of a write-back): which of the result's columns
// belong to the table, how a row is found again, the texts and their bound values.
class TRowStatements {
 public:
  TRowStatements(TConnection& conn, const std::string& table, const std::vector<TFieldDef>& fields,
                 const TSpelling& spelling)
      : Fields(fields), Spell(spelling), Table(conn.QuoteIdentifier(table)) {
    // The catalogue is read here only: the statements keep what they need of it.
    const TTableInfo& info = conn.TableInfo(table);
    // A column belongs to the table when the catalogue knows it and the driver does not name
    // another table for it; expressions count only with a driver that names no origins.
    const bool originsKnown =
        std::any_of(fields.begin(), fields.end(), [](const TFieldDef& f) { return !f.OrgName.empty(); });
    ColumnInfos.assign(fields.size(), nullptr);
    Names.resize(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
      const TFieldDef& f = fields[i];
      if (!f.Table.empty() && strcasecmp(f.Table.c_str(), table.c_str()) != 0) continue;
      if (originsKnown && f.OrgName.empty()) continue;
      const TColumnInfo* c = info.Column(ColumnName(f));
      if (!c) continue;
      Columns.push_back(static_cast<int>(i));
      ColumnInfos[i] = c;
      Names[i] = conn.QuoteIdentifier(ColumnName(f));
    }
    // Rows are found by the primary key when the result covers all of it, else by every
    // column read except large objects.
    for (const auto& k : info.PrimaryKey()) {
      auto it = std::find_if(Columns.begin(), Columns.end(), [&](int i) {
        return strcasecmp(ColumnName(fields[i]).c_str(), k.c_str()) == 0;
      });
      if (it == Columns.end()) {
        Keys.clear();
        break;
      }
      Keys.push_back(*it);
    }
    ByPrimaryKey = !Keys.empty();
    if (Keys.empty())
      for (int i : Columns)
        if (!fields[i].IsLargeObject && !ColumnInfos[i]->LargeObject) Keys.push_back(i);
  }

  // The column the server numbers when the row leaves it empty (-1: none).
  int ServerNumbered(const TRow& row) const {
    for (int i : Columns)
      if (ColumnInfos[i]->AutoIncrement && row[i].IsNullOrEmpty()) return i;
    return -1;
  }

  // Every column of the row, except null ones the server fills (defaults, numbering).
  TStatementText Insert(const TRow& row) const {
    TStatementText st;
    std::string names, marks;
    for (int i : Columns) {
      const TColumnInfo* c = ColumnInfos[i];
      if (row[i].IsNullOrEmpty() && (c->HasDefault || c->AutoIncrement)) continue;
      if (!names.empty()) {
        names += ",";
        marks += ",";
      }
      names += Name(i);
      marks += "?";
      st.Params.push_back(ParamFor(Fields[i], row[i]));
    }
    st.Sql = Spell.Insert + Table + " (" + names + Spell.Values + marks + ")";
    return st;
  }

  // The changed columns (or every column), the row found by its old values.
  TStatementText Update(const TRow& oldRow, const TRow& newRow, bool changedOnly) const {
    TStatementText st;
    std::string set;
    for (int i : Columns) {
      if (changedOnly && SameValue(oldRow[i], newRow[i])) continue;
      if (!set.empty()) set += Spell.Separator;
      set += Name(i) + Spell.Assign;
      st.Params.push_back(ParamFor(Fields[i], newRow[i]));
    }
    if (set.empty()) return {};
    st.Sql = Spell.Update + Table + Spell.Set + set;
    Where(oldRow, st);
    return st;
  }

  // The columns an update of the row changes.
  std::vector<int> Changed(const TRow& oldRow, const TRow& newRow) const {
    std::vector<int> changed;
    for (int i : Columns)
      if (!SameValue(oldRow[i], newRow[i])) changed.push_back(i);
    return changed;
  }
  size_t KeyCount() const { return Keys.size(); }
  // The row's primary key as text (one part after another).
  std::string KeyText(const TRow& oldRow) const {
    std::string text;
    for (int k : Keys) text += oldRow[k].AsText() + '\x1f';
    return text;
  }
  // Whether the row is found by the whole primary key, no part of it empty.
  bool FoundByPrimaryKey(const TRow& oldRow) const {
    return ByPrimaryKey &&
           std::none_of(Keys.begin(), Keys.end(), [&](int i) { return oldRow[i].IsNullOrEmpty(); });
  }
  // The updates of several rows found by their primary keys that change the same columns, as one
  // statement: "update t set a = case when k = ? then ? … else a end, … where k = ? or …".
  TStatementText UpdateMany(const std::vector<const TChange*>& rows, const std::vector<int>& changed) const {
    TStatementText st;
    auto keyTest = [&](const TRow& oldRow) {
      std::string test;
      for (int k : Keys) {
        if (!test.empty()) test += Spell.And;
        test += Name(k) + Spell.Equals;
        st.Params.push_back(ParamFor(Fields[k], oldRow[k]));
      }
      return test;
    };
    st.Sql = Spell.Update + Table + Spell.Set;
    for (size_t c = 0; c < changed.size(); ++c) {
      const int i = changed[c];
      if (c > 0) st.Sql += Spell.Separator;
      st.Sql += Name(i) + " = case";
      for (const TChange* row : rows) {
        st.Sql += " when " + keyTest(row->OldRow) + " then ?";
        st.Params.push_back(ParamFor(Fields[i], row->NewRow[i]));
      }
      st.Sql += " else " + Name(i) + " end";
    }
    st.Sql += Spell.Where;
    for (size_t r = 0; r < rows.size(); ++r)
      st.Sql += (r > 0 ? " or (" : "(") + keyTest(rows[r]->OldRow) + ")";
    return st;
  }

  TStatementText Delete(const TRow& oldRow) const {
    TStatementText st;
    st.Sql = Spell.Delete + Table;
    Where(oldRow, st);
    return st;
  }

 private:
  const std::string& Name(int i) const { return Names[i]; }

  void Where(const TRow& oldRow, TStatementText& st) const {
    st.Sql += Spell.Where;
    bool first = true;
    for (int i : Keys) {
      if (!first) st.Sql += Spell.And;
      first = false;
      st.Sql += Name(i);
      if (oldRow[i].IsNullOrEmpty()) {
        st.Sql += Spell.IsNull;
      } else {
        st.Sql += Spell.Equals;
        st.Params.push_back(ParamFor(Fields[i], oldRow[i]));
      }
    }
  }

  const std::vector<TFieldDef>& Fields;
  const TSpelling& Spell;
  const std::string Table;
  std::vector<int> Columns, Keys;
  // By field: the table's column and its quoted name (null and "" for a field not of the table).
  std::vector<const TColumnInfo*> ColumnInfos;
  std::vector<std::string> Names;
  bool ByPrimaryKey = false;
};

// The statements of the last shape a query wrote: its table, its columns and the connection's
// schema generation. A loop posts rows of one shape again and again.
struct TWriteShape {
  TConnection* Conn = nullptr;
  uint64_t Generation = 0;
  std::string Table;
  std::vector<TFieldDef> Fields;
  std::unique_ptr<TRowStatements> Statements;
  // The values an appended row starts with: the columns' literal defaults, by field.
  std::vector<std::pair<int, TValue>> Defaults;
};

// The shape a query's rows are written in, worked out again only when its table, its columns or
// the connection's schema changed.
TWriteShape& WriteShapeOf(std::shared_ptr<void>& written, TConnection& conn, const std::string& table,
                          const std::vector<TFieldDef>& fields) {
  auto shape = std::static_pointer_cast<TWriteShape>(written);
  if (shape && shape->Conn == &conn && shape->Generation == conn.SchemaGeneration() &&
      shape->Table == table && shape->Fields == fields)
    return *shape;
  shape = std::make_shared<TWriteShape>();
  shape->Conn = &conn;
  shape->Table = table;
  shape->Fields = fields;
  // Reading the catalogue may change the generation (a reconnection): it is taken after.
  const TTableInfo& info = conn.TableInfo(table);
  for (size_t i = 0; i < fields.size(); ++i) {
    const TFieldDef& f = fields[i];
    if (!f.Table.empty() && strcasecmp(f.Table.c_str(), table.c_str()) != 0) continue;
    const TColumnInfo* c = info.Column(ColumnName(f));
    if (c && c->HasDefault && !c->DefaultValue.IsNull()) {
      try {
        shape->Defaults.emplace_back(static_cast<int>(i), CoerceToFieldType(c->DefaultValue, f.Type));
      } catch (const std::exception&) {
      }
    }
  }
  shape->Statements = std::make_unique<TRowStatements>(conn, table, shape->Fields, LiveSpelling);
  shape->Generation = conn.SchemaGeneration();
  written = shape;
  return *shape;
}

}  // namespace

// ---- TField ------------------------------------------------------------------------------

const std::string& TField::FieldName() const { return Owner->Packet.Fields[Index].Name; }
TFieldType TField::DataType() const { return Owner->Packet.Fields[Index].Type; }

const TValue& TField::Value() const {
  if (Owner->State == TDataSetState::Edit || Owner->State == TDataSetState::Insert)
    return Owner->Buffer[Index];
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
  if (State == TDataSetState::Inactive)
    throw EDatabaseError("Cannot perform this operation on a closed dataset");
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
  const uint64_t generation = Conn->SchemaGeneration();
  auto shape = std::find_if(Shapes.begin(), Shapes.end(), [&](const TShape& s) { return s.Sql == SQL; });
  if (shape == Shapes.end()) {
    constexpr size_t MostShapes = 8;
    if (Shapes.size() < MostShapes) {
      shape = Shapes.emplace(Shapes.end());
    } else {
      shape = Shapes.begin() + static_cast<std::ptrdiff_t>(NextShape);
      NextShape = (NextShape + 1) % MostShapes;
    }
    shape->Sql = SQL;
    shape->Generation = generation - 1;
  }
  if (shape->Generation != generation) {
    shape->Fields = p.Fields;
    shape->Generation = generation;
  }
  Load(std::move(p));
}

bool TQuery::OpenKnownEmpty(std::string sql, std::vector<TValue> params) {
  if (!Conn) return false;
  auto shape = std::find_if(Shapes.begin(), Shapes.end(), [&](const TShape& s) { return s.Sql == sql; });
  if (shape == Shapes.end() || shape->Generation != Conn->SchemaGeneration()) return false;
  // A loop opens the same text again and again: the columns it holds are kept, not copied anew.
  std::vector<TFieldDef> fields;
  if (Packet.Fields == shape->Fields) fields = std::move(Packet.Fields);
  else
    fields = shape->Fields;
  SetSQL(std::move(sql), std::move(params));
  TDataPacket p;
  p.Fields = std::move(fields);
  Load(std::move(p));
  return true;
}

bool TQuery::OpenKnownRows(std::string sql, std::vector<TValue> params, TDataPacket rows) {
  if (!Conn) return false;
  auto shape = std::find_if(Shapes.begin(), Shapes.end(), [&](const TShape& s) { return s.Sql == sql; });
  if (shape == Shapes.end() || shape->Generation != Conn->SchemaGeneration() || shape->Fields != rows.Fields)
    return false;
  SetSQL(std::move(sql), std::move(params));
  Load(std::move(rows));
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
  std::string t = TableOfSelect(SQL);
  if (t.empty()) throw EDatabaseError(Name + ": the select names no table to write to");
  return t;
}

void TQuery::BeforeAppend(TRow& row) {
  if (!Conn) return;
  for (const auto& [i, value] : WriteShapeOf(Written, *Conn, WriteTable(), Packet.Fields).Defaults)
    row[static_cast<size_t>(i)] = value;
}

void TQuery::DoPost(const TRow& oldRow, TRow& newRow, bool appended) {
  if (!Conn) throw EDatabaseError(Name + ": no connection");
  const TRowStatements& statements = *WriteShapeOf(Written, *Conn, WriteTable(), Packet.Fields).Statements;
  if (appended) {
    const int numbered = statements.ServerNumbered(newRow);
    const TStatementText st = statements.Insert(newRow);
    if (numbered < 0 && InsertSink) {
      InsertSink(st.Sql, st.Params);
      return;
    }
    Conn->Execute(st.Sql, st.Params);
    if (numbered >= 0) newRow[numbered] = TValue(Conn->LastInsertId());
    return;
  }
  // Both modes find the row by its primary key when the select covers it; without one,
  // by every value read (large objects excepted).
  const TStatementText st = statements.Update(oldRow, newRow, Mode == TWriteMode::ChangedOnly);
  if (st.Sql.empty()) return;
  if (Conn->Execute(st.Sql, st.Params) == 0)
    throw EDatabaseError("Record not found or changed by another user");
}

void TQuery::DoDelete(const TRow& oldRow) {
  if (!Conn) throw EDatabaseError(Name + ": no connection");
  const TStatementText st = TRowStatements(*Conn, WriteTable(), Packet.Fields, LiveSpelling).Delete(oldRow);
  if (Conn->Execute(st.Sql, st.Params) == 0)
    throw EDatabaseError("Record not found or changed by another user");
}

void CopyMatchingFields(TDataSet& source, TDataSet& destination) {
  const TDataSetState state = destination.GetState();
  if (state != TDataSetState::Edit && state != TDataSetState::Insert) throw EDatabaseError("SNotEditing");
  // Each name is looked up once a side (the first column of that name, as by name).
  for (const auto& f : source.Fields()) {
    const int to = destination.Data().FieldIndex(f.Name);
    if (to < 0) continue;
    const TValue& value = TField(&source, source.Data().FieldIndex(f.Name)).Value();
    try {
      TField(&destination, to) = value.IsEmpty() ? TValue::Null() : value;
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
  while (at < sql.size() && !std::isspace(static_cast<unsigned char>(sql[at])) && sql[at] != ';' &&
         sql[at] != ')' && sql[at] != ',')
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

std::pair<std::string, std::vector<TValue>> WriteBackInsert(TConnection& conn,
                                                            const std::vector<TFieldDef>& fields,
                                                            const TRow& row, const std::string& selectText) {
  const std::string table = TableOfSelect(selectText);
  if (table.empty()) throw EDatabaseError("No table to apply changes to: " + selectText);
  TStatementText st = TRowStatements(conn, table, fields, WriteBackSpelling).Insert(row);
  return {std::move(st.Sql), std::move(st.Params)};
}

std::vector<TUpdateStatement> WriteBackUpdates(TConnection& conn, const std::vector<TFieldDef>& fields,
                                               const std::vector<TChange>& changes,
                                               const std::string& selectText, size_t mostValues,
                                               std::vector<size_t>& alone) {
  const std::string table = TableOfSelect(selectText);
  if (table.empty()) throw EDatabaseError("No table to apply changes to: " + selectText);
  const TRowStatements statements(conn, table, fields, WriteBackSpelling);
  // Rows changing the same columns, in the order they came; a key met twice goes alone (one
  // statement sets a row once).
  std::map<std::vector<int>, std::vector<size_t>> groups;
  std::vector<const std::vector<int>*> order;
  std::set<std::string> keys;
  for (size_t n = 0; n < changes.size(); ++n) {
    const TChange& ch = changes[n];
    std::vector<int> changed;
    std::string key;
    if (ch.Kind == TChangeKind::Update && statements.FoundByPrimaryKey(ch.OldRow)) {
      changed = statements.Changed(ch.OldRow, ch.NewRow);
      key = statements.KeyText(ch.OldRow);
    }
    if (changed.empty() || !keys.insert(key).second) {
      alone.push_back(n);
      continue;
    }
    auto [group, added] = groups.try_emplace(std::move(changed));
    if (added) order.push_back(&group->first);
    group->second.push_back(n);
  }
  std::vector<TUpdateStatement> result;
  for (const std::vector<int>* changed : order) {
    const std::vector<size_t>& members = groups[*changed];
    const size_t keys = statements.KeyCount();
    const size_t most = std::max<size_t>(1, mostValues / (changed->size() * (keys + 1) + keys));
    for (size_t from = 0; from < members.size(); from += most) {
      std::vector<const TChange*> rows;
      TUpdateStatement statement;
      for (size_t n = from; n < std::min(members.size(), from + most); ++n) {
        rows.push_back(&changes[members[n]]);
        statement.Changes.push_back(members[n]);
      }
      TStatementText st = statements.UpdateMany(rows, *changed);
      statement.Sql = std::move(st.Sql);
      statement.Params = std::move(st.Params);
      result.push_back(std::move(statement));
    }
  }
  return result;
}

int WriteChangeLog(TConnection& conn, const std::vector<TFieldDef>& fields, const std::vector<TChange>& log,
                   const std::string& selectText, const std::vector<TValue>& params) {
  const std::string table = TableOfSelect(selectText);
  if (table.empty()) throw EDatabaseError("No table to apply changes to: " + selectText);
  const TRowStatements statements(conn, table, fields, WriteBackSpelling);

  std::vector<size_t> failed;
  for (size_t n = 0; n < log.size(); ++n) {
    const TChange& ch = log[n];
    try {
      if (ch.Kind == TChangeKind::Insert) {
        const TStatementText st = statements.Insert(ch.NewRow);
        conn.Execute(st.Sql, st.Params);
      } else {
        const TStatementText st = ch.Kind == TChangeKind::Update
                                      ? statements.Update(ch.OldRow, ch.NewRow, true)
                                      : statements.Delete(ch.OldRow);
        if (st.Sql.empty()) continue;
        if (conn.Execute(st.Sql, st.Params) == 0)
          throw EDatabaseError("Record not found or changed by another user");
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
