// The SQLite 3 driver ("sqlite-3"): the database setting is the file path.
// Text is stored and read as raw bytes, so single-byte Thai passes unchanged.
#include <sqlite3.h>

#include <cstring>

#include "gateway/Driver.h"

namespace jz {

namespace {

// Tests run in order, so their order decides the type: "bigint" gives LargeInt and "integer" gives
// Integer, "datetime" is checked before the exact "date" and "time", "decimal(10,2)" gives
// Decimal, and "varchar(50)" matches nothing and gives String. Only an empty declaration, as for
// an expression column, uses the storage class.
TFieldType DeclaredType(const char* decl, int storage) {
  std::string d = decl ? decl : "";
  for (auto& c : d) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (d.find("int") != std::string::npos)
    return d.find("big") != std::string::npos ? TFieldType::LargeInt : TFieldType::Integer;
  if (d.find("datetime") != std::string::npos || d.find("timestamp") != std::string::npos)
    return TFieldType::DateTime;
  if (d == "date") return TFieldType::Date;
  if (d == "time") return TFieldType::Time;
  if (d.find("real") != std::string::npos || d.find("floa") != std::string::npos ||
      d.find("doub") != std::string::npos)
    return TFieldType::Float;
  if (d.find("dec") != std::string::npos || d.find("num") != std::string::npos) return TFieldType::Decimal;
  if (d.find("blob") != std::string::npos) return TFieldType::Blob;
  if (d.find("text") != std::string::npos && d.find("var") == std::string::npos) return TFieldType::Memo;
  if (d.empty()) {
    if (storage == SQLITE_INTEGER) return TFieldType::LargeInt;
    if (storage == SQLITE_FLOAT) return TFieldType::Float;
  }
  return TFieldType::String;
}

class TSqliteDriver final : public TDriver {
 public:
  ~TSqliteDriver() override { Close(); }

  void Open(const TConnectionParams& p) override {
    Close();
    // On failure SQLite may still hand back a handle holding the error text, which is read before
    // Close releases it.
    if (sqlite3_open_v2(p.Database.c_str(), &Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
      std::string err = Db ? sqlite3_errmsg(Db) : "cannot open database";
      Close();
      throw EDatabaseError(err);
    }
  }

  void Close() override {
    if (Db) sqlite3_close_v2(Db);
    // Resetting to null lets Close run again, as Open and the destructor both do.
    Db = nullptr;
  }

  bool Connected() const override { return Db != nullptr; }

  TDataPacket Query(const std::string& sql, const std::vector<TValue>& params) override {
    sqlite3_stmt* st = Prepare(sql, params);
    TDataPacket packet;
    const int n = sqlite3_column_count(st);
    // Field types come from the first row because a column's storage class is only known per row;
    // later rows keep those types.
    bool typed = false;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      if (!typed) {
        for (int i = 0; i < n; ++i) {
          TFieldDef f;
          f.Name = sqlite3_column_name(st, i);
          if (const char* o = sqlite3_column_origin_name(st, i)) f.OrgName = o;
          if (const char* t = sqlite3_column_table_name(st, i)) f.Table = t;
          f.Type = DeclaredType(sqlite3_column_decltype(st, i), sqlite3_column_type(st, i));
          f.IsLargeObject = f.Type == TFieldType::Memo || f.Type == TFieldType::Blob;
          packet.Fields.push_back(f);
        }
        typed = true;
      }
      TRow r;
      for (int i = 0; i < n; ++i) r.push_back(Cell(st, i, packet.Fields[i].Type));
      packet.Rows.push_back(std::move(r));
    }
    // With no rows the fields still get names and declared types, with the storage class taken as
    // null, but no origin name or table.
    if (!typed) {
      for (int i = 0; i < n; ++i) {
        TFieldDef f;
        f.Name = sqlite3_column_name(st, i);
        f.Type = DeclaredType(sqlite3_column_decltype(st, i), SQLITE_NULL);
        packet.Fields.push_back(f);
      }
    }
    // An error during stepping throws here, and the rows already read are dropped.
    Finish(st, rc);
    return packet;
  }

  int64_t Execute(const std::string& sql, const std::vector<TValue>& params) override {
    // Without parameters sqlite3_exec runs the whole text, which may hold several statements; with
    // parameters only the first statement is prepared.
    if (params.empty()) {
      char* err = nullptr;
      if (sqlite3_exec(Db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string e = err ? err : "error";
        sqlite3_free(err);
        throw EDatabaseError(e);
      }
      // This counts the rows changed by the most recent insert, update or delete.
      return sqlite3_changes(Db);
    }
    sqlite3_stmt* st = Prepare(sql, params);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    }
    Finish(st, rc);
    return sqlite3_changes(Db);
  }

  int64_t LastInsertId() override { return sqlite3_last_insert_rowid(Db); }
  // These pass no parameters, so they go through sqlite3_exec.
  void Begin() override { Execute("BEGIN", {}); }
  void Commit() override { Execute("COMMIT", {}); }
  void Rollback() override { Execute("ROLLBACK", {}); }

  TTableInfo ReadTableInfo(const std::string& table) override {
    TDataPacket p = Query("select name, pk, dflt_value, type from pragma_table_info(?)", {TValue(table)});
    if (p.Rows.empty()) throw EDatabaseError("no such table: " + table);
    TTableInfo info;
    info.Name = table;
    for (const auto& r : p.Rows) {
      TColumnInfo c;
      c.Name = r[0].AsText();
      c.PrimaryKey = r[1].AsInteger() > 0;
      c.HasDefault = !r[2].IsNull();
      c.DefaultValue = TValue::Null();
      if (c.HasDefault) {
        std::string d = r[2].AsText();
        double number = 0;
        // A quoted default loses its outer quotes and a numeric default is kept as its text; any
        // other expression leaves HasDefault true with a null DefaultValue.
        if (d.size() >= 2 && d.front() == '\'' && d.back() == '\'')
          c.DefaultValue = TValue(d.substr(1, d.size() - 2));
        else if (TryTextToFloat(d, number))
          c.DefaultValue = TValue(d);
      }
      std::string type = r[3].AsText();
      for (auto& ch : type) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      // A declared type counts as a large object when it contains "blob" or is exactly "text".
      c.LargeObject = type.find("blob") != std::string::npos || type == "text";
      // The one column of an "integer primary key" is the row number: the database gives it
      // to a row inserted without it, as an auto-increment column.
      c.AutoIncrement = c.PrimaryKey && type == "integer";
      info.Columns.push_back(c);
    }
    // A key of two or more columns is not a row-number key. Example: primary key (a, b) with both
    // columns integer gives both false.
    if (info.PrimaryKey().size() > 1)
      for (auto& c : info.Columns) c.AutoIncrement = false;
    return info;
  }

  std::string QuoteIdentifier(const std::string& name) const override {
    std::string q = "\"";
    for (char c : name) {
      // Example: a"b becomes "a""b".
      if (c == '"') q += '"';
      q += c;
    }
    return q + "\"";
  }

 private:
  sqlite3_stmt* Prepare(const std::string& sql, const std::vector<TValue>& params) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(Db, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK)
      throw EDatabaseError(sqlite3_errmsg(Db));
    if (sqlite3_bind_parameter_count(st) != static_cast<int>(params.size())) {
      // The statement is finalized before throwing so it does not stay open.
      sqlite3_finalize(st);
      throw EDatabaseError("Statement expects a different number of values");
    }
    for (size_t i = 0; i < params.size(); ++i) {
      const int at = static_cast<int>(i + 1);
      const TValue& v = params[i];
      switch (v.Kind()) {
        case TValue::TKind::Empty:
        // Empty and Null both bind SQL NULL.
        case TValue::TKind::Null: sqlite3_bind_null(st, at); break;
        case TValue::TKind::Integer: sqlite3_bind_int64(st, at, *v.IntPtr()); break;
        case TValue::TKind::Float: sqlite3_bind_double(st, at, *v.FloatPtr()); break;
        case TValue::TKind::DateTime: {
          std::string t = v.DatePtr()->SqlDateTime();
          // SQLITE_TRANSIENT makes SQLite copy the bytes, needed because t is destroyed when this
          // case ends.
          sqlite3_bind_text(st, at, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
          break;
        }
        case TValue::TKind::Text:
          sqlite3_bind_text(st, at, v.TextPtr()->data(), static_cast<int>(v.TextPtr()->size()),
                            SQLITE_TRANSIENT);
          break;
      }
    }
    return st;
  }

  void Finish(sqlite3_stmt* st, int rc) {
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) throw EDatabaseError(sqlite3_errmsg(Db));
  }

  // The value follows this row's storage class. Text and blobs are read with their byte length, so
  // embedded zero bytes are kept; in a date-typed column, text that TryParse accepts becomes a
  // date and anything else stays text.
  static TValue Cell(sqlite3_stmt* st, int i, TFieldType type) {
    switch (sqlite3_column_type(st, i)) {
      case SQLITE_NULL: return TValue::Null();
      case SQLITE_INTEGER: return TValue(static_cast<int64_t>(sqlite3_column_int64(st, i)));
      case SQLITE_FLOAT: return TValue(sqlite3_column_double(st, i));
      default: {
        const char* p = reinterpret_cast<const char*>(sqlite3_column_blob(st, i));
        std::string text(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st, i)));
        if (IsDateType(type)) {
          TDateTime d;
          if (TDateTime::TryParse(text, d)) return TValue(d);
        }
        return TValue(std::move(text));
      }
    }
  }

  // Null while no database is open; Connected reports this.
  sqlite3* Db = nullptr;
};

}  // namespace

std::unique_ptr<TDriver> CreateSqliteDriver() { return std::make_unique<TSqliteDriver>(); }

}  // namespace jz
