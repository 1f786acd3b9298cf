// The MySQL/MariaDB driver over libmariadb. Values are bound to server-side
// prepared statements (reused per statement text); results are read as raw bytes
// (character_set_results = binary), so single-byte Thai text passes unchanged
// whatever the connection's character set is.
#include <mysql.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "gateway/Driver.h"

namespace jz {

namespace {

// Only an auto-increment flag on LONG, INT24, LONGLONG or BIT columns yields AutoInc. YEAR and the
// small integers become SmallInt, and any type not listed, such as VARCHAR, falls to String.
TFieldType MapFieldType(const MYSQL_FIELD& f) {
  switch (f.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_YEAR: return TFieldType::SmallInt;
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24: return (f.flags & AUTO_INCREMENT_FLAG) ? TFieldType::AutoInc : TFieldType::Integer;
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_BIT: return (f.flags & AUTO_INCREMENT_FLAG) ? TFieldType::AutoInc : TFieldType::LargeInt;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE: return TFieldType::Float;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL: return TFieldType::Decimal;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE: return TFieldType::Date;
    case MYSQL_TYPE_TIME: return TFieldType::Time;
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP: return TFieldType::DateTime;
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
      // A blob-family column counts as Blob only when it has BINARY_FLAG and charset number 63
      // together. TEXT columns arrive with the same blob types and become Memo.
      return (f.flags & BINARY_FLAG) && f.charsetnr == 63 ? TFieldType::Blob : TFieldType::Memo;
    default: return TFieldType::String;
  }
}

// Builds the driver-neutral column description. The original column and table names are copied
// only when the client supplied them, and Size takes the field's reported length.
TFieldDef MakeFieldDef(const MYSQL_FIELD& f) {
  TFieldDef d;
  d.Name.assign(f.name, f.name_length);
  if (f.org_name) d.OrgName.assign(f.org_name, f.org_name_length);
  if (f.org_table) d.Table.assign(f.org_table, f.org_table_length);
  d.Type = MapFieldType(f);
  d.IsLargeObject = d.Type == TFieldType::Memo || d.Type == TFieldType::Blob;
  d.Size = static_cast<int>(f.length);
  return d;
}

// A date column's value that is no calendar date (a lenient server stores 2023-02-30 and
// 2023-00-10) reads as null; impossible is set so the caller can tell.
TValue ParseCell(const char* data, unsigned long len, TFieldType type, enum_field_types raw,
                 bool& impossible) {
  // The flag is reset first, so the caller can pass one variable for every cell.
  impossible = false;
  // A null pointer is SQL NULL. An empty but present value still goes through the type cases
  // below.
  if (!data) return TValue::Null();
  std::string text(data, len);
  switch (type) {
    case TFieldType::SmallInt:
    case TFieldType::Integer:
    case TFieldType::LargeInt:
    case TFieldType::AutoInc: {
      // BIT values arrive as raw big-endian bytes, not digits: the two bytes 0x01 0x02 fold to (1
      // << 8) | 2 = 258.
      if (raw == MYSQL_TYPE_BIT) {
        int64_t v = 0;
        for (unsigned char c : text) v = (v << 8) | c;
        return TValue(v);
      }
      int64_t v = 0;
      // Text that does not read as an integer is kept as text rather than lost.
      if (TryTextToInteger(text, v)) return TValue(v);
      return TValue(std::move(text));
    }
    case TFieldType::Float:
    case TFieldType::Decimal: {
      double v = 0;
      if (TryTextToFloat(text, v)) return TValue(v);
      return TValue(std::move(text));
    }
    case TFieldType::Date:
    case TFieldType::Time:
    case TFieldType::DateTime: {
      TDateTime d;
      if (TDateTime::TryParse(text, d)) return TValue(d);
      // Only Date and DateTime columns flag a value that fails to parse. A Time column keeps its
      // unparsed text and sets no flag.
      if (type != TFieldType::Time) {
        impossible = true;
        return TValue::Null();
      }
      return TValue(std::move(text));
    }
    default: return TValue(std::move(text));
  }
}

// Owns one server-side prepared statement handle for the life of the object and closes it on
// destruction. The driver's cache holds these, keyed by statement text.
class TMysqlStatement {
 public:
  explicit TMysqlStatement(MYSQL* db, const std::string& sql) : Stmt(mysql_stmt_init(db)) {
    if (!Stmt) throw EDatabaseError("Out of memory preparing a statement");
    // The error text is copied before the handle it belongs to is closed.
    if (mysql_stmt_prepare(Stmt, sql.data(), sql.size()) != 0) {
      std::string err = mysql_stmt_error(Stmt);
      mysql_stmt_close(Stmt);
      Stmt = nullptr;
      throw EDatabaseError(err);
    }
    // ParamCount is the number of ? markers the server found in the text.
    ParamCount = mysql_stmt_param_count(Stmt);
  }
  ~TMysqlStatement() {
    if (Stmt) mysql_stmt_close(Stmt);
  }
  MYSQL_STMT* Stmt = nullptr;
  unsigned long ParamCount = 0;
};

// Keeps one connection handle and a cache of prepared statements. Calls without values go through
// mysql_real_query, and calls with values go through cached statements. Bind and ExecuteMany both
// fill the bind vectors below, which must stay untouched until that call's execute.
class TMysqlDriver final : public TDriver {
 public:
  ~TMysqlDriver() override { Close(); }

  void Open(const TConnectionParams& p) override {
    // Opening an open driver first drops the previous connection and its statements.
    Close();
    Db = mysql_init(nullptr);
    if (!Db) throw EDatabaseError("Out of memory opening a connection");
    // An empty charset setting means tis620.
    const std::string charset = p.Charset.empty() ? "tis620" : p.Charset;
    mysql_options(Db, MYSQL_SET_CHARSET_NAME, charset.c_str());
    // Connecting gives up after 15 seconds. Read and write timeouts are set only when
    // ReadWriteSeconds is positive; otherwise the library's defaults stay.
    unsigned int timeout = 15;
    mysql_options(Db, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    if (p.ReadWriteSeconds > 0) {
      const unsigned int readWrite = static_cast<unsigned int>(p.ReadWriteSeconds);
      mysql_options(Db, MYSQL_OPT_READ_TIMEOUT, &readWrite);
      mysql_options(Db, MYSQL_OPT_WRITE_TIMEOUT, &readWrite);
    }
    const unsigned int port = p.Port > 0 ? static_cast<unsigned int>(p.Port) : 3306;
    // CLIENT_FOUND_ROWS makes affected-row counts report rows matched, not rows changed, so
    // changed rows are read separately from mysql_info. CLIENT_MULTI_RESULTS lets a call return
    // several result sets, which DrainResults consumes. An empty Database opens with no default
    // schema.
    if (!mysql_real_connect(Db, p.Host.c_str(), p.User.c_str(), p.Password.c_str(),
                            p.Database.empty() ? nullptr : p.Database.c_str(), port, nullptr,
                            CLIENT_FOUND_ROWS | CLIENT_MULTI_RESULTS)) {
      std::string err = mysql_error(Db);
      mysql_close(Db);
      Db = nullptr;
      throw EDatabaseError(err);
    }
    // MariaDB 10.2 and later take a statement's values as arrays, many rows in one request.
    unsigned long extended = 0;
    // The bulk flag is a 64-bit capability whose high half is what the extended capabilities
    // report, hence the shift by 32. If the info call fails, Arrays stays false.
    Arrays = mariadb_get_infov(Db, MARIADB_CONNECTION_EXTENDED_SERVER_CAPABILITIES, &extended) == 0 &&
             (extended & (MARIADB_CLIENT_STMT_BULK_OPERATIONS >> 32)) != 0;
    RunPlain("SET character_set_results = binary");
    // The session reads committed data whatever the server's default isolation level is.
    RunPlain("SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED");
    if (p.LockWaitSeconds > 0) SetLockWait(p.LockWaitSeconds);
  }

  // Limits the waits for row locks (innodb_lock_wait_timeout) and for table and metadata locks
  // (lock_wait_timeout) of this session, where the server has the setting: MySQL 5.1 knows
  // neither as a session value, 5.5 and MariaDB know both.
  void SetLockWait(int seconds) {
    // Only variables the server lists are set, so an older server is never sent one it does not
    // know.
    const TDataPacket known = QueryPlain(
        "SHOW SESSION VARIABLES WHERE Variable_name IN ('innodb_lock_wait_timeout', 'lock_wait_timeout')");
    for (const TRow& row : known.Rows) {
      const std::string name = row[0].AsText();
      if (name != "innodb_lock_wait_timeout" && name != "lock_wait_timeout") continue;
      // A server whose InnoDB takes the setting only globally refuses it for the session.
      try {
        // A refusal is swallowed per variable, so the other one can still be set.
        RunPlain("SET SESSION " + name + " = " + std::to_string(seconds));
      } catch (const EDatabaseError&) {
      }
    }
  }

  // Destroying cached statements closes each handle, so pointers handed out earlier by Prepared
  // stop being valid.
  void ForgetPrepared() override { Statements.clear(); }

  void Close() override {
    // Statements are closed before the connection they were prepared on.
    Statements.clear();
    if (Db) mysql_close(Db);
    Db = nullptr;
  }

  bool Connected() const override { return Db != nullptr; }

  TDataPacket Query(const std::string& sql, const std::vector<TValue>& params) override {
    // Without values, the text goes straight to the server. With any value, it is prepared and
    // cached, and the marker count must match in Bind.
    if (params.empty()) return QueryPlain(sql);
    return QueryPrepared(sql, params);
  }

  int64_t Execute(const std::string& sql, const std::vector<TValue>& params) override {
    if (params.empty()) {
      RunPlain(sql);
      // The counts are read before DrainResults, because moving on to later result sets replaces
      // them.
      int64_t affected = static_cast<int64_t>(mysql_affected_rows(Db));
      LastId = static_cast<int64_t>(mysql_insert_id(Db));
      LastChanged = ChangedOf(mysql_info(Db));
      DrainResults();
      return affected;
    }
    MYSQL_STMT* stmt = Bind(sql, params);
    if (mysql_stmt_execute(stmt) != 0) ThrowStmt(stmt);
    const int64_t affected = static_cast<int64_t>(mysql_stmt_affected_rows(stmt));
    LastId = static_cast<int64_t>(mysql_stmt_insert_id(stmt));
    LastChanged = ChangedOf(mysql_info(Db));
    // Freeing any result leaves the cached statement ready for its next run.
    mysql_stmt_free_result(stmt);
    return affected;
  }

  bool TakesArrays() const override { return Db && Arrays; }

  bool ExecuteMany(const std::string& sql, const std::vector<const std::vector<TValue>*>& rows,
                   int64_t& affected) override {
    // Returns false without sending anything when arrays are not supported, when there are no
    // rows, or when the statement has no markers.
    if (!TakesArrays() || rows.empty()) return false;
    MYSQL_STMT* stmt = Prepared(sql);
    const size_t count = mysql_stmt_param_count(stmt), n = rows.size();
    if (count == 0) return false;
    // Each column goes as one type, the one its values are bound as alone.
    std::vector<TValue::TKind> kinds(count, TValue::TKind::Null);
    for (const std::vector<TValue>* row : rows) {
      if (row->size() != count)
        throw EDatabaseError("Statement expects " + std::to_string(count) + " values, " +
                             std::to_string(row->size()) + " given");
      for (size_t i = 0; i < count; ++i) {
        const TValue::TKind kind = (*row)[i].Kind();
        if (kind == TValue::TKind::Null || kind == TValue::TKind::Empty) continue;
        if (kinds[i] == TValue::TKind::Null) kinds[i] = kind;
        else if (kinds[i] != kind)
          return false;
      }
    }
    // Storage is column-major: row r of column i sits at i * n + r. With 2 columns and 3 rows,
    // column 1 uses slots 3 to 5, and each bind points at its column's first slot.
    Binds.assign(count, MYSQL_BIND{});
    // Every slot starts as STMT_INDICATOR_NONE, meaning a value is present; nulls are marked per
    // row below.
    Indicators.assign(count * n, STMT_INDICATOR_NONE);
    Ints.assign(count * n, 0);
    Floats.assign(count * n, 0);
    Times.assign(count * n, MYSQL_TIME{});
    TextAt.assign(count * n, nullptr);
    TimeAt.assign(count * n, nullptr);
    Lengths.assign(count * n, 0);
    for (size_t i = 0; i < count; ++i) {
      MYSQL_BIND& b = Binds[i];
      const size_t at = i * n;
      b.u.indicator = &Indicators[at];
      switch (kinds[i]) {
        case TValue::TKind::Integer:
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &Ints[at];
          break;
        case TValue::TKind::Float:
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          b.buffer = &Floats[at];
          break;
        case TValue::TKind::DateTime:
          // A date's size on the wire varies: the client reads each row's through a pointer.
          b.buffer_type = MYSQL_TYPE_DATETIME;
          b.buffer = &TimeAt[at];
          break;
        default:  // texts, and a column of nulls only
          b.buffer_type = MYSQL_TYPE_STRING;
          b.buffer = &TextAt[at];
          b.length = &Lengths[at];
          break;
      }
      for (size_t r = 0; r < n; ++r) {
        const TValue& v = (*rows[r])[i];
        switch (v.Kind()) {
          case TValue::TKind::Empty:
          case TValue::TKind::Null: Indicators[at + r] = STMT_INDICATOR_NULL; break;
          case TValue::TKind::Integer: Ints[at + r] = *v.IntPtr(); break;
          case TValue::TKind::Float: Floats[at + r] = *v.FloatPtr(); break;
          case TValue::TKind::DateTime:
            SetTime(Times[at + r], *v.DatePtr());
            TimeAt[at + r] = &Times[at + r];
            break;
          case TValue::TKind::Text:
            // Texts are sent from the caller's strings without copying, so the rows must stay
            // alive until execute returns.
            TextAt[at + r] = const_cast<char*>(v.TextPtr()->data());
            Lengths[at + r] = v.TextPtr()->size();
            break;
        }
      }
    }
    // The statement is kept for single rows too: it goes back to one row whatever happens.
    struct TArraySize {
      MYSQL_STMT* Stmt;
      TArraySize(MYSQL_STMT* stmt, unsigned int size) : Stmt(stmt) {
        mysql_stmt_attr_set(Stmt, STMT_ATTR_ARRAY_SIZE, &size);
      }
      ~TArraySize() {
        unsigned int one = 0;
        mysql_stmt_attr_set(Stmt, STMT_ATTR_ARRAY_SIZE, &one);
      }
    } arraySize(stmt, static_cast<unsigned int>(n));
    // The array size is set before binding and executing, and the guard resets it when this scope
    // ends, also when ThrowStmt throws.
    if (mysql_stmt_bind_param(stmt, Binds.data()) != 0) ThrowStmt(stmt);
    if (mysql_stmt_execute(stmt) != 0) ThrowStmt(stmt);
    affected = static_cast<int64_t>(mysql_stmt_affected_rows(stmt));
    LastId = static_cast<int64_t>(mysql_stmt_insert_id(stmt));
    // One call covers many rows and no change count is read, so LastChanged is -1, meaning
    // unknown.
    LastChanged = -1;
    mysql_stmt_free_result(stmt);
    return true;
  }

  int64_t LastInsertId() override { return LastId; }
  // -1 means the last call gave no change count, as for an INSERT, whose info text has no
  // "Changed:".
  int64_t LastChangedRows() override { return LastChanged; }

  // Begin sends START TRANSACTION. Commit and rollback use the client calls, and their failures
  // raise through Throw.
  void Begin() override { RunPlain("START TRANSACTION"); }
  void Commit() override {
    if (mysql_commit(Db) != 0) Throw();
  }
  void Rollback() override {
    if (mysql_rollback(Db) != 0) Throw();
  }

  // Decided from the server version string each time it is called.
  bool IsMariaDb() {
    const char* info = mysql_get_server_info(Db);
    return info && std::string(info).find("MariaDB") != std::string::npos;
  }
  // Only s is lowered, so the prefix must be given in lower case: "CURRENT_TIMESTAMP(6)" matches
  // "current_timestamp".
  static bool StartsWithNoCase(const std::string& s, const std::string& prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
  }

  TTableInfo ReadTableInfo(const std::string& table) override {
    // Looks only in the current default schema, so a table elsewhere or a missing table yields no
    // rows and the error below.
    TDataPacket p = QueryPrepared(
        "select COLUMN_NAME, COLUMN_KEY, COLUMN_DEFAULT, EXTRA, DATA_TYPE, IS_NULLABLE, "
        "CHARACTER_MAXIMUM_LENGTH, CHARACTER_OCTET_LENGTH, CHARACTER_SET_NAME "
        "from information_schema.COLUMNS where TABLE_SCHEMA = database() and TABLE_NAME = ? "
        "order by ORDINAL_POSITION",
        {TValue(table)});
    if (p.Rows.empty()) throw EDatabaseError("Table '" + table + "' doesn't exist");
    TTableInfo info;
    info.Name = table;
    for (const auto& r : p.Rows) {
      TColumnInfo c;
      // Positions follow the select list: 0 name, 1 key, 2 default, 3 extra, 4 data type, 6 and 7
      // the character and byte limits, 8 the character set.
      c.Name = r[0].AsText();
      c.PrimaryKey = r[1].AsText() == "PRI";
      c.AutoIncrement = r[3].AsText().find("auto_increment") != std::string::npos;
      const std::string type = r[4].AsText();
      // Any type name containing text or blob counts, for example mediumtext or longblob.
      c.LargeObject = type.find("text") != std::string::npos || type.find("blob") != std::string::npos;
      // The lengths of texts; an enum or set holds its members, not a length of text.
      int64_t chars = 0, bytes = 0;
      const bool members = type == "enum" || type == "set";
      if (!members && !r[6].IsNull() && TryTextToInteger(r[6].AsText(), chars)) c.MaxChars = chars;
      if (!members && !r[7].IsNull() && TryTextToInteger(r[7].AsText(), bytes)) c.MaxBytes = bytes;
      if (!r[8].IsNull()) c.Charset = r[8].AsText();
      // A default reported as SQL null or as the text NULL leaves HasDefault false.
      if (!r[2].IsNull() && r[2].AsText() != "NULL") {
        const std::string d = r[2].AsText();
        c.HasDefault = true;
        // HasDefault with a null DefaultValue stands for a default the server works out itself,
        // such as an expression.
        c.DefaultValue = TValue::Null();
        if (d.size() >= 2 && d.front() == '\'' && d.back() == '\'') {
          std::string lit;
          // Doubled quotes inside are undone: for 'it''s', i runs from 1 to 5, at i=3 the pair
          // steps i to 4 and one quote is added, giving it's.
          for (size_t i = 1; i + 1 < d.size(); ++i) {
            if (d[i] == '\'' && i + 2 < d.size() && d[i + 1] == '\'') ++i;
            lit += d[i];
          }
          c.DefaultValue = TValue(lit);
        } else {
          double num = 0;
          if (TryTextToFloat(d, num)) {
            // A numeric default keeps the server's own text, so 0.00 stays "0.00" rather than
            // becoming a float.
            c.DefaultValue = TValue(d);
          } else if (!IsMariaDb() && r[3].AsText().find("DEFAULT_GENERATED") == std::string::npos &&
                     !StartsWithNoCase(d, "current_timestamp")) {
            // MySQL reports a literal default without quotes (MariaDB quotes it and leaves
            // expressions bare).
            c.DefaultValue = TValue(d);
          }
        }
      }
      info.Columns.push_back(std::move(c));
    }
    return info;
  }

  std::string QuoteIdentifier(const std::string& name) const override {
    // A backtick inside is doubled: a`b becomes `a``b`.
    std::string q = "`";
    for (char c : name) {
      if (c == '`') q += '`';
      q += c;
    }
    return q + "`";
  }

 private:
  // Lock waits past the limit and a server that stopped answering end the run: they carry
  // their own error class.
  static bool IsServerWait(unsigned int code) {
    return code == 1205 /* lock wait timeout */ || code == 2013 /* lost during a query */ ||
           code == 2006 /* server gone away */ || code == 1969 /* statement time limit (MariaDB) */ ||
           code == 3024 /* statement time limit (MySQL) */;
  }
  // Reads the connection's last error, so it must run straight after the failing call.
  [[noreturn]] void Throw() {
    if (IsServerWait(mysql_errno(Db))) throw EServerWaitError(mysql_error(Db));
    throw EDatabaseError(mysql_error(Db));
  }
  [[noreturn]] static void ThrowStmt(MYSQL_STMT* s) {
    if (IsServerWait(mysql_stmt_errno(s))) throw EServerWaitError(mysql_stmt_error(s));
    throw EDatabaseError(mysql_stmt_error(s));
  }

  void RunPlain(const std::string& sql) {
    if (mysql_real_query(Db, sql.data(), sql.size()) != 0) Throw();
  }

  // Reads and frees every pending result set until mysql_next_result reports no more. With
  // CLIENT_MULTI_RESULTS on, skipping this would leave the connection out of sync for the next
  // command.
  void DrainResults() {
    do {
      MYSQL_RES* r = mysql_store_result(Db);
      if (r) mysql_free_result(r);
    } while (mysql_next_result(Db) == 0);
  }

  TDataPacket QueryPlain(const std::string& sql) {
    RunPlain(sql);
    TDataPacket packet;
    MYSQL_RES* res = mysql_store_result(Db);
    if (!res) {
      // A null result with a nonzero field count means rows were due but could not be stored. Zero
      // means the statement returns no rows, as an UPDATE does.
      if (mysql_field_count(Db) != 0) Throw();
      DrainResults();
      return packet;
    }
    const unsigned int n = mysql_num_fields(res);
    MYSQL_FIELD* fields = mysql_fetch_fields(res);
    std::vector<enum_field_types> raw(n);
    for (unsigned int i = 0; i < n; ++i) {
      packet.Fields.push_back(MakeFieldDef(fields[i]));
      raw[i] = fields[i].type;
    }
    // mysql_store_result has already fetched every row, so this count is exact.
    packet.Rows.reserve(mysql_num_rows(res));
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
      unsigned long* lengths = mysql_fetch_lengths(res);
      TRow r;
      r.reserve(n);
      for (unsigned int i = 0; i < n; ++i) {
        bool impossible = false;
        r.push_back(ParseCell(row[i], lengths[i], packet.Fields[i].Type, raw[i], impossible));
        if (impossible)
          packet.ImpossibleDates.push_back({packet.Rows.size(), i, std::string(row[i], lengths[i])});
      }
      packet.Rows.push_back(std::move(r));
    }
    mysql_free_result(res);
    DrainResults();
    return packet;
  }

  // The returned handle stays valid only until the cache is next cleared, so it is used at once.
  MYSQL_STMT* Prepared(const std::string& sql) {
    auto it = Statements.find(sql);
    if (it != Statements.end()) return it->second->Stmt;
    // Importers use a few dozen statement texts; a run that somehow makes more
    // starts the cache afresh rather than holding statements without bound.
    if (Statements.size() >= 512) Statements.clear();
    auto stmt = std::make_unique<TMysqlStatement>(Db, sql);
    MYSQL_STMT* s = stmt->Stmt;
    Statements.emplace(sql, std::move(stmt));
    return s;
  }

  // Fractions of a second are dropped, and every value goes as a full datetime, even one holding
  // only a date.
  static void SetTime(MYSQL_TIME& t, const TDateTime& value) {
    const TDateParts p = value.Decode();
    t.year = p.Year;
    t.month = p.Month;
    t.day = p.Day;
    t.hour = p.Hour;
    t.minute = p.Minute;
    t.second = p.Second;
    t.second_part = 0;
    t.time_type = MYSQL_TIMESTAMP_DATETIME;
  }

  // Binds from this driver's member vectors, so nothing else may bind between this call and
  // mysql_stmt_execute.
  MYSQL_STMT* Bind(const std::string& sql, const std::vector<TValue>& params) {
    MYSQL_STMT* stmt = Prepared(sql);
    const unsigned long count = mysql_stmt_param_count(stmt);
    // Two markers and three values throw "Statement expects 2 values, 3 given" before anything is
    // bound.
    if (count != params.size())
      throw EDatabaseError("Statement expects " + std::to_string(count) + " values, " +
                           std::to_string(params.size()) + " given");
    Binds.assign(count, MYSQL_BIND{});
    Ints.assign(count, 0);
    Floats.assign(count, 0);
    Times.assign(count, MYSQL_TIME{});
    Lengths.assign(count, 0);
    for (unsigned long i = 0; i < count; ++i) {
      MYSQL_BIND& b = Binds[i];
      const TValue& v = params[i];
      switch (v.Kind()) {
        case TValue::TKind::Empty:
        // Empty counts as null.
        case TValue::TKind::Null: b.buffer_type = MYSQL_TYPE_NULL; break;
        case TValue::TKind::Integer:
          Ints[i] = *v.IntPtr();
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &Ints[i];
          break;
        case TValue::TKind::Float:
          Floats[i] = *v.FloatPtr();
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          b.buffer = &Floats[i];
          break;
        case TValue::TKind::DateTime: {
          SetTime(Times[i], *v.DatePtr());
          b.buffer_type = MYSQL_TYPE_DATETIME;
          b.buffer = &Times[i];
          break;
        }
        case TValue::TKind::Text:
          // The values outlive the statement's run: their texts are sent from where they are.
          Lengths[i] = v.TextPtr()->size();
          b.buffer_type = MYSQL_TYPE_STRING;
          b.buffer = const_cast<char*>(v.TextPtr()->data());
          b.buffer_length = Lengths[i];
          b.length = &Lengths[i];
          break;
      }
    }
    // A statement without markers skips binding.
    if (count > 0 && mysql_stmt_bind_param(stmt, Binds.data()) != 0) ThrowStmt(stmt);
    return stmt;
  }

  TDataPacket QueryPrepared(const std::string& sql, const std::vector<TValue>& params) {
    MYSQL_STMT* stmt = Bind(sql, params);
    if (mysql_stmt_execute(stmt) != 0) ThrowStmt(stmt);
    TDataPacket packet;
    MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
    if (!meta) {
      mysql_stmt_free_result(stmt);
      return packet;
    }
    const unsigned int n = mysql_num_fields(meta);
    MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    std::vector<enum_field_types> raw(n);
    for (unsigned int i = 0; i < n; ++i) {
      packet.Fields.push_back(MakeFieldDef(fields[i]));
      raw[i] = fields[i].type;
    }
    mysql_free_result(meta);
    // Storing the whole result on the client gives the row count and allows a column to be fetched
    // again below.
    if (mysql_stmt_store_result(stmt) != 0) ThrowStmt(stmt);
    std::vector<MYSQL_BIND> out(n);
    // Every column is fetched as text into a 256-byte buffer, so numbers and dates come back in
    // the same textual form the plain path parses.
    std::vector<std::string> buffers(n, std::string(256, '\0'));
    std::vector<unsigned long> lengths(n);
    std::vector<my_bool> nulls(n), errors(n);
    for (unsigned int i = 0; i < n; ++i) {
      out[i].buffer_type = MYSQL_TYPE_STRING;
      out[i].buffer = buffers[i].data();
      out[i].buffer_length = buffers[i].size();
      out[i].length = &lengths[i];
      out[i].is_null = &nulls[i];
      out[i].error = &errors[i];
    }
    if (n > 0 && mysql_stmt_bind_result(stmt, out.data()) != 0) ThrowStmt(stmt);
    packet.Rows.reserve(mysql_stmt_num_rows(stmt));
    while (true) {
      const int rc = mysql_stmt_fetch(stmt);
      if (rc == MYSQL_NO_DATA) break;
      // MYSQL_DATA_TRUNCATED is not 1, so a row with a value wider than its buffer is kept, and
      // that column is read again below.
      if (rc == 1) ThrowStmt(stmt);
      TRow r;
      r.reserve(n);
      for (unsigned int i = 0; i < n; ++i) {
        if (nulls[i]) {
          r.push_back(TValue::Null());
          continue;
        }
        // For a 1000-byte text, lengths holds 1000 while only the first 256 bytes are in the
        // buffer, so the whole value is read again from offset 0 into a 1000-byte string.
        if (lengths[i] > buffers[i].size()) {
          std::string big(lengths[i], '\0');
          MYSQL_BIND b{};
          b.buffer_type = MYSQL_TYPE_STRING;
          b.buffer = big.data();
          b.buffer_length = big.size();
          unsigned long len = 0;
          b.length = &len;
          if (mysql_stmt_fetch_column(stmt, &b, i, 0) != 0) ThrowStmt(stmt);
          bool impossible = false;
          r.push_back(ParseCell(big.data(), len, packet.Fields[i].Type, raw[i], impossible));
          if (impossible) packet.ImpossibleDates.push_back({packet.Rows.size(), i, big.substr(0, len)});
        } else {
          bool impossible = false;
          r.push_back(ParseCell(buffers[i].data(), lengths[i], packet.Fields[i].Type, raw[i], impossible));
          if (impossible)
            packet.ImpossibleDates.push_back(
                {packet.Rows.size(), i, std::string(buffers[i].data(), lengths[i])});
        }
      }
      packet.Rows.push_back(std::move(r));
    }
    mysql_stmt_free_result(stmt);
    return packet;
  }

  // Null while closed; Connected and TakesArrays test it.
  MYSQL* Db = nullptr;
  int64_t LastId = 0;
  int64_t LastChanged = -1;
  // The server's reply to an update, "Rows matched: 3  Changed: 1  Warnings: 0": the changed rows.
  static int64_t ChangedOf(const char* info) {
    if (!info) return -1;
    // The pointer skips the 9 characters of "Changed: ": "Rows matched: 3  Changed: 1" gives 1.
    const char* changed = std::strstr(info, "Changed: ");
    return changed ? std::strtoll(changed + 9, nullptr, 10) : -1;
  }
  // Keyed by exact statement text, so different spacing prepares another statement.
  std::map<std::string, std::unique_ptr<TMysqlStatement>> Statements;
  // Shared by Bind and ExecuteMany; each call reassigns them to its own sizes.
  std::vector<MYSQL_BIND> Binds;
  std::vector<long long> Ints;
  std::vector<double> Floats;
  std::vector<MYSQL_TIME> Times;
  std::vector<unsigned long> Lengths;
  // Arrays of values (ExecuteMany): per column, each row's indicator and text.
  std::vector<char> Indicators;
  std::vector<char*> TextAt;
  std::vector<MYSQL_TIME*> TimeAt;
  // Worked out once per connection in Open.
  bool Arrays = false;
};

}  // namespace

// Each call creates an unconnected driver; Open must run before any query.
std::unique_ptr<TDriver> CreateMysqlDriver() { return std::make_unique<TMysqlDriver>(); }

}  // namespace jz
