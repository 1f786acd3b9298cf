// The ODBC driver (unixODBC): "mssql" connects through FreeTDS's ODBC driver ("FreeTDS",
// Debian package tdsodbc); "odbc" takes a whole ODBC connection string as its database
// setting. Values are bound parameters; text travels as bytes (SQL_C_CHAR / SQL_C_BINARY),
// so Thai text passes unchanged when the connection's character set is the data's.
#include <sql.h>
#include <sqlext.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "gateway/Driver.h"
#include "gateway/RowHelpers.h"

namespace jz {

namespace {

// The diagnostic messages of a handle, joined.
std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  // Reads diagnostic records from 1 upward until SQLGetDiagRec fails and joins their messages with
  // "; ", leaving out SQLSTATE and native codes. With no record, it returns a fixed fallback text.
  std::string text;
  for (SQLSMALLINT i = 1;; ++i) {
    SQLCHAR state[6] = {0}, message[1024] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, i, state, &native, message, sizeof message, &length)))
      break;
    if (!text.empty()) text += "; ";
    text += reinterpret_cast<char*>(message);
  }
  return text.empty() ? "ODBC call failed" : text;
}

// SQL_BIT becomes SmallInt. Narrow and wide long text both become Memo, while other wide types
// such as SQL_WVARCHAR fall to String.
TFieldType MapType(SQLSMALLINT type) {
  switch (type) {
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_BIT: return TFieldType::SmallInt;
    case SQL_INTEGER: return TFieldType::Integer;
    case SQL_BIGINT: return TFieldType::LargeInt;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE: return TFieldType::Float;
    case SQL_DECIMAL:
    case SQL_NUMERIC: return TFieldType::Decimal;
    case SQL_TYPE_DATE: return TFieldType::Date;
    case SQL_TYPE_TIME: return TFieldType::Time;
    case SQL_TYPE_TIMESTAMP: return TFieldType::DateTime;
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR: return TFieldType::Memo;
    case SQL_LONGVARBINARY:
    case SQL_VARBINARY:
    case SQL_BINARY: return TFieldType::Blob;
    default: return TFieldType::String;
  }
}

// Owns one statement handle and frees it on destruction. Copying is deleted, because two copies
// would free the same handle twice.
class TStatement {
 public:
  explicit TStatement(SQLHDBC dbc) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &H)))
      throw EDatabaseError(Diagnostics(SQL_HANDLE_DBC, dbc));
  }
  ~TStatement() { SQLFreeHandle(SQL_HANDLE_STMT, H); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;
  void Check(SQLRETURN rc) const {
    // SQL_NO_DATA passes, since executing an UPDATE or DELETE that matches no rows returns it.
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) throw EDatabaseError(Diagnostics(SQL_HANDLE_STMT, H));
  }
  SQLHSTMT H = SQL_NULL_HSTMT;
};

class TOdbcDriver final : public TDriver {
 public:
  // An empty name selects the generic mode, where Database holds a whole connection string.
  explicit TOdbcDriver(std::string odbcDriver) : OdbcDriverName(std::move(odbcDriver)) {}
  ~TOdbcDriver() override { Close(); }

  void Open(const TConnectionParams& p) override {
    Close();
    std::string dsn;
    if (OdbcDriverName.empty()) {
      // Database "DSN=sales" with user reader gives "DSN=sales;UID=reader".
      dsn = p.Database;  // a connection string of its own
      if (!p.User.empty()) dsn += ";UID=" + Braced(p.User);
      if (!p.Password.empty()) dsn += ";PWD=" + Braced(p.Password);
    } else {
      // The port defaults to 1433 and the client character set to CP874.
      dsn = "DRIVER={" + OdbcDriverName + "};SERVER=" + p.Host +
            ";PORT=" + std::to_string(p.Port > 0 ? p.Port : 1433) + ";DATABASE=" + Braced(p.Database) +
            ";UID=" + Braced(p.User) + ";PWD=" + Braced(p.Password) +
            ";ClientCharset=" + (p.Charset.empty() ? "CP874" : p.Charset);
    }
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &Env);
    SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, Env, &Dbc);
    // Login waits at most 15 seconds.
    SQLSetConnectAttr(Dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(15), 0);
    SQLRETURN rc =
        SQLDriverConnect(Dbc, nullptr, reinterpret_cast<SQLCHAR*>(dsn.data()),
                         static_cast<SQLSMALLINT>(dsn.size()), nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    std::fill(dsn.begin(), dsn.end(), '\0');  // the password goes no further than the driver
    if (!SQL_SUCCEEDED(rc)) {
      std::string err = Diagnostics(SQL_HANDLE_DBC, Dbc);
      // When the named driver is not found, the message says which package to install.
      if (!OdbcDriverName.empty() && err.find("not found") != std::string::npos)
        err = "mssql needs the " + OdbcDriverName + " ODBC driver: install tdsodbc (" + err + ")";
      // Connected_ is still false here, so Close frees the handles without a disconnect.
      Close();
      throw EDatabaseError(err);
    }
    Connected_ = true;
    SQLCHAR text[64] = {0};
    SQLSMALLINT len = 0;
    SQLGetInfo(Dbc, SQL_IDENTIFIER_QUOTE_CHAR, text, sizeof text, &len);
    // A space, or nothing, means the source has no identifier quote, and the double quote is used.
    Quote = text[0] && text[0] != ' ' ? static_cast<char>(text[0]) : '"';
    std::memset(text, 0, sizeof text);
    SQLGetInfo(Dbc, SQL_DBMS_NAME, text, sizeof text, &len);
    // The lower-cased DBMS name chooses the query in LastInsertId.
    Dbms = Lower(reinterpret_cast<char*>(text));
  }

  void Close() override {
    if (Dbc) {
      if (Connected_) SQLDisconnect(Dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, Dbc);
    }
    if (Env) SQLFreeHandle(SQL_HANDLE_ENV, Env);
    Dbc = SQL_NULL_HDBC;
    Env = SQL_NULL_HENV;
    Connected_ = false;
  }

  bool Connected() const override { return Connected_; }

  TDataPacket Query(const std::string& sql, const std::vector<TValue>& params) override {
    // Every call allocates a fresh statement handle, freed when st leaves scope; nothing is cached
    // between calls.
    TStatement st(Dbc);
    Run(st, sql, params);
    return ReadPacket(st);
  }

  int64_t Execute(const std::string& sql, const std::vector<TValue>& params) override {
    TStatement st(Dbc);
    Run(st, sql, params);
    SQLLEN rows = 0;
    SQLRowCount(st.H, &rows);
    // A row count of -1, meaning unknown, is reported as 0.
    return rows < 0 ? 0 : static_cast<int64_t>(rows);
  }

  int64_t LastInsertId() override {
    // A name containing "sql server" gives select @@identity; any name matching neither choice
    // gives last_insert_id().
    const char* sql = Dbms.find("postgres") != std::string::npos     ? "select lastval()"
                      : Dbms.find("sql server") != std::string::npos ? "select @@identity"
                                                                     : "select last_insert_id()";
    try {
      TDataPacket p = Query(sql, {});
      // A failure, no row or a null value all read as 0.
      return p.Rows.empty() || p.Rows[0][0].IsNullOrEmpty() ? 0 : p.Rows[0][0].AsInteger();
    } catch (const EDatabaseError&) {
      return 0;
    }
  }

  void Begin() override {
    // Turning autocommit off begins the transaction implicitly; it stays off until End.
    SQLSetConnectAttr(Dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
  }
  void Commit() override { End(SQL_COMMIT); }
  void Rollback() override { End(SQL_ROLLBACK); }

  TTableInfo ReadTableInfo(const std::string& table) override {
    TTableInfo info;
    info.Name = table;
    // Copied because SQLColumns takes a non-const pointer.
    std::string name = table;
    {
      TStatement st(Dbc);
      st.Check(SQLColumns(st.H, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(name.data()),
                          static_cast<SQLSMALLINT>(name.size()), nullptr, 0));
      TDataPacket p = ReadPacket(st);
      for (const auto& r : p.Rows) {
        // COLUMN_DEF is the 13th column of the SQLColumns result, so a shorter row ends the loop.
        if (r.size() < 13) break;
        TColumnInfo c;
        // Positions are those of SQLColumns: 3 COLUMN_NAME, 5 TYPE_NAME, 12 COLUMN_DEF.
        c.Name = r[3].AsText();
        const std::string type = Lower(r[5].AsText());
        c.LargeObject = type.find("text") != std::string::npos || type.find("blob") != std::string::npos ||
                        type == "bytea" || type == "image";
        const std::string dflt = r[12].AsText();
        c.HasDefault = !r[12].IsNull() && !dflt.empty() && Lower(dflt) != "null";
        c.DefaultValue = c.HasDefault ? LiteralDefault(dflt) : TValue::Null();
        info.Columns.push_back(std::move(c));
      }
    }
    if (info.Columns.empty()) throw EDatabaseError("Table '" + table + "' doesn't exist");
    {
      TStatement st(Dbc);
      st.Check(SQLPrimaryKeys(st.H, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(name.data()),
                              static_cast<SQLSMALLINT>(name.size())));
      for (const auto& r : ReadPacket(st).Rows)
        for (auto& c : info.Columns)
          if (r.size() > 3 && Lower(c.Name) == Lower(r[3].AsText())) c.PrimaryKey = true;
    }
    {
      // Which columns the server numbers itself: asked of an empty result of the table.
      TStatement st(Dbc);
      // The condition returns no rows but still gives each column's metadata.
      Run(st, "select * from " + QuoteIdentifier(table) + " where 1=0", {});
      SQLSMALLINT n = 0;
      SQLNumResultCols(st.H, &n);
      for (SQLSMALLINT i = 1; i <= n; ++i) {
        SQLLEN autoUnique = SQL_FALSE;
        SQLColAttribute(st.H, static_cast<SQLUSMALLINT>(i), SQL_DESC_AUTO_UNIQUE_VALUE, nullptr, 0, nullptr,
                        &autoUnique);
        // Columns are matched by position, which relies on select * listing them in SQLColumns
        // order.
        if (autoUnique == SQL_TRUE && static_cast<size_t>(i) <= info.Columns.size()) {
          info.Columns[i - 1].AutoIncrement = true;
          // A server-numbered column has no default to send.
          info.Columns[i - 1].HasDefault = false;
        }
      }
    }
    return info;
  }

  std::string QuoteIdentifier(const std::string& name) const override {
    std::string q(1, Quote);
    for (char c : name) {
      if (c == Quote) q += Quote;
      q += c;
    }
    return q + Quote;
  }

 private:
  static std::string Braced(const std::string& v) {
    // A value containing ; { } = or a space is wrapped in braces with } doubled, so "p;w}d"
    // becomes "{p;w}}d}". Other values pass unchanged.
    if (v.find_first_of(";{}= ") == std::string::npos) return v;
    std::string b = "{";
    for (char c : v) {
      if (c == '}') b += '}';
      b += c;
    }
    return b + "}";
  }

  void End(SQLSMALLINT how) {
    const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, Dbc, how);
    // Autocommit is restored before the result is checked, so a failed commit still leaves the
    // connection in autocommit.
    SQLSetConnectAttr(Dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    if (!SQL_SUCCEEDED(rc)) throw EDatabaseError(Diagnostics(SQL_HANDLE_DBC, Dbc));
  }

  void Run(TStatement& st, const std::string& sql, const std::vector<TValue>& params) {
    // Copied because the ODBC calls take a non-const pointer.
    std::string text = sql;
    if (params.empty()) {
      st.Check(
          SQLExecDirect(st.H, reinterpret_cast<SQLCHAR*>(text.data()), static_cast<SQLINTEGER>(text.size())));
      return;
    }
    st.Check(SQLPrepare(st.H, reinterpret_cast<SQLCHAR*>(text.data()), static_cast<SQLINTEGER>(text.size())));
    const size_t n = params.size();
    // The vectors are sized once before any binding, so the pointers bound below stay valid until
    // SQLExecute.
    Texts.assign(n, std::string());
    Ints.assign(n, 0);
    Floats.assign(n, 0);
    Indicators.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
      const TValue& v = params[i];
      const auto at = static_cast<SQLUSMALLINT>(i + 1);
      SQLRETURN rc;
      if (v.IsNullOrEmpty()) {
        Indicators[i] = SQL_NULL_DATA;
        // A null goes as a one-character VARCHAR whose indicator is SQL_NULL_DATA.
        rc = SQLBindParameter(st.H, at, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0, nullptr, 0,
                              &Indicators[i]);
      } else if (const int64_t* iv = v.IntPtr()) {
        Ints[i] = *iv;
        rc = SQLBindParameter(st.H, at, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &Ints[i], 0,
                              nullptr);
      } else if (const double* fv = v.FloatPtr()) {
        Floats[i] = *fv;
        rc = SQLBindParameter(st.H, at, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &Floats[i], 0,
                              nullptr);
      } else {
        // Dates go as SqlDateTime text, and any other kind goes as its AsText.
        Texts[i] = v.DatePtr() ? v.DatePtr()->SqlDateTime() : v.AsText();
        Indicators[i] = static_cast<SQLLEN>(Texts[i].size());
        // The size is at least 1, so an empty text still declares a nonzero column size.
        rc = SQLBindParameter(st.H, at, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                              std::max<SQLULEN>(Texts[i].size(), 1), 0, Texts[i].data(),
                              static_cast<SQLLEN>(Texts[i].size()), &Indicators[i]);
      }
      st.Check(rc);
    }
    st.Check(SQLExecute(st.H));
  }

  TDataPacket ReadPacket(TStatement& st) {
    TDataPacket packet;
    SQLSMALLINT n = 0;
    SQLNumResultCols(st.H, &n);
    // A statement with no result set, such as an UPDATE, gives an empty packet.
    if (n <= 0) return packet;
    std::vector<SQLSMALLINT> types(static_cast<size_t>(n));
    for (SQLSMALLINT i = 1; i <= n; ++i) {
      SQLCHAR name[256] = {0};
      SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      st.Check(SQLDescribeCol(st.H, static_cast<SQLUSMALLINT>(i), name, sizeof name, &nameLen, &type, &size,
                              &digits, &nullable));
      TFieldDef f;
      f.Name = reinterpret_cast<char*>(name);
      f.Type = MapType(type);
      f.IsLargeObject = f.Type == TFieldType::Memo || f.Type == TFieldType::Blob;
      f.Size = static_cast<int>(size);
      f.OrgName = Attribute(st, i, SQL_DESC_BASE_COLUMN_NAME);
      f.Table = Attribute(st, i, SQL_DESC_BASE_TABLE_NAME);
      // A computed column has no base table, so it gets no original name either.
      if (f.Table.empty()) f.OrgName.clear();
      types[static_cast<size_t>(i - 1)] = type;
      packet.Fields.push_back(std::move(f));
    }
    while (true) {
      const SQLRETURN rc = SQLFetch(st.H);
      if (rc == SQL_NO_DATA) break;
      st.Check(rc);
      TRow row;
      row.reserve(static_cast<size_t>(n));
      // Columns are read in ascending order, which SQLGetData requires of many drivers.
      for (SQLSMALLINT i = 1; i <= n; ++i) row.push_back(Cell(st, i, types[static_cast<size_t>(i - 1)]));
      packet.Rows.push_back(std::move(row));
    }
    return packet;
  }

  // Returns an empty text when the driver cannot give the attribute; longer names are cut to fit
  // 256 bytes.
  static std::string Attribute(TStatement& st, SQLSMALLINT column, SQLUSMALLINT field) {
    SQLCHAR text[256] = {0};
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(SQLColAttribute(st.H, static_cast<SQLUSMALLINT>(column), field, text, sizeof text,
                                       &len, nullptr)))
      return {};
    return reinterpret_cast<char*>(text);
  }

  // One value, read as its bytes (text columns) and then typed as the column is.
  TValue Cell(TStatement& st, SQLSMALLINT column, SQLSMALLINT type) {
    std::string bytes;
    char buffer[4096];
    const bool binary = type == SQL_LONGVARBINARY || type == SQL_VARBINARY || type == SQL_BINARY;
    const SQLSMALLINT target = binary ? SQL_C_BINARY : SQL_C_CHAR;
    while (true) {
      SQLLEN got = 0;
      const SQLRETURN rc =
          SQLGetData(st.H, static_cast<SQLUSMALLINT>(column), target, buffer, sizeof buffer, &got);
      if (rc == SQL_NO_DATA) break;
      st.Check(rc);
      if (got == SQL_NULL_DATA) return TValue::Null();
      const size_t room = binary ? sizeof buffer : sizeof buffer - 1;  // text ends with a terminating zero
      // A 10000-byte text reads 4095 bytes (got 10000), then 4095 (got 5905), then 1810 with
      // SQL_SUCCESS, for 10000 in all.
      const size_t piece =
          got == SQL_NO_TOTAL || static_cast<size_t>(got) > room ? room : static_cast<size_t>(got);
      bytes.append(buffer, piece);
      // SQL_SUCCESS_WITH_INFO means the value was cut and more remains to read.
      if (rc == SQL_SUCCESS) break;
    }
    switch (MapType(type)) {
      case TFieldType::SmallInt:
      case TFieldType::Integer:
      case TFieldType::LargeInt: {
        int64_t v = 0;
        if (TryTextToInteger(bytes, v)) return TValue(v);
        // The text t or f reads as 1 or 0.
        if (bytes == "t" || bytes == "f") return TValue(static_cast<int64_t>(bytes == "t"));
        return TValue(std::move(bytes));
      }
      case TFieldType::Float:
      case TFieldType::Decimal: {
        double v = 0;
        if (TryTextToFloat(bytes, v)) return TValue(v);
        return TValue(std::move(bytes));
      }
      case TFieldType::Date:
      case TFieldType::Time:
      case TFieldType::DateTime: {
        std::string plain = bytes;
        // A fraction such as .123 after the seconds is cut before parsing. The search starts at
        // the 11th character so that a dot inside the date part is left alone.
        const size_t dot = plain.find('.', 10);
        if (dot != std::string::npos) plain.erase(dot);
        TDateTime d;
        if (TDateTime::TryParse(plain, d)) return TValue(d);
        return TValue(std::move(bytes));
      }
      default:
        if (type == SQL_CHAR || type == SQL_WCHAR) {
          // Fixed-width text is read without its padding, as MySQL reads CHAR columns.
          const size_t end = bytes.find_last_not_of(' ');
          // An all-space value becomes empty.
          bytes.erase(end == std::string::npos ? 0 : end + 1);
        }
        return TValue(std::move(bytes));
    }
  }

  std::string OdbcDriverName;
  SQLHENV Env = SQL_NULL_HENV;
  SQLHDBC Dbc = SQL_NULL_HDBC;
  bool Connected_ = false;
  char Quote = '"';
  std::string Dbms;
  std::vector<std::string> Texts;
  std::vector<int64_t> Ints;
  std::vector<double> Floats;
  std::vector<SQLLEN> Indicators;
};

}  // namespace

// Connects through the driver registered as FreeTDS, building the connection string from host,
// port and credentials.
std::unique_ptr<TDriver> CreateMssqlDriver() { return std::make_unique<TOdbcDriver>("FreeTDS"); }
// The empty name makes Open take Database as the connection string.
std::unique_ptr<TDriver> CreateOdbcDriver() { return std::make_unique<TOdbcDriver>(""); }

// Whether unixODBC knows an ODBC driver of that name (odbcinst.ini).
bool OdbcDriverInstalled(const std::string& name) {
  // Uses an environment of its own, so it works without an open connection.
  SQLHENV env = SQL_NULL_HENV;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return false;
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  bool found = false;
  SQLCHAR description[256], attributes[1024];
  SQLSMALLINT dlen = 0, alen = 0;
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  while (!found && SQL_SUCCEEDED(SQLDrivers(env, direction, description, sizeof description, &dlen,
                                            attributes, sizeof attributes, &alen))) {
    // The description must equal the name exactly, case included. The loop stops at the first
    // match or when the list ends.
    found = name == reinterpret_cast<char*>(description);
    direction = SQL_FETCH_NEXT;
  }
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return found;
}

}  // namespace jz
