// The PostgreSQL driver ("postgresql-7.2") over libpq. Statement texts keep "?"
// placeholders up to here; they become "$n" and the values travel as untyped text
// parameters, so the server reads them by their context as MySQL does.
//
// Thai text passes byte for byte: the session's client encoding is the database's own
// when that is SQL_ASCII (no conversion at all) and WIN874 otherwise (a WIN874 database
// converts nothing; a UTF8 one converts both ways, giving back the bytes it was given).
//
// Inside a transaction a failed statement does not spoil the statements around it
// (MySQL's behaviour, which the importers' guarded steps rely on): every statement
// runs after a savepoint and a failure rolls back to it.
#include <libpq-fe.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "gateway/Driver.h"
#include "gateway/RowHelpers.h"
#include "gateway/SqlDialect.h"

namespace jz {

namespace {

// Type identifiers of PostgreSQL's built-in types (pg_type.oid, fixed since 7.x).
enum : Oid {
  BoolOid = 16,
  ByteaOid = 17,
  Int8Oid = 20,
  Int2Oid = 21,
  Int4Oid = 23,
  TextOid = 25,
  OidOid = 26,
  Float4Oid = 700,
  Float8Oid = 701,
  BpcharOid = 1042,
  VarcharOid = 1043,
  DateOid = 1082,
  TimeOid = 1083,
  TimestampOid = 1114,
  TimestamptzOid = 1184,
  NumericOid = 1700
};

// Bool maps to SmallInt because ParseCell turns "t" and "f" into 1 and 0. Oid maps to LargeInt
// because it is an unsigned 32-bit number that does not fit a signed 32-bit integer. Varchar,
// bpchar and any type not listed fall to String.
TFieldType MapType(Oid type) {
  switch (type) {
    case BoolOid:
    case Int2Oid: return TFieldType::SmallInt;
    case Int4Oid: return TFieldType::Integer;
    case Int8Oid:
    case OidOid: return TFieldType::LargeInt;
    case Float4Oid:
    case Float8Oid: return TFieldType::Float;
    case NumericOid: return TFieldType::Decimal;
    case DateOid: return TFieldType::Date;
    case TimeOid: return TFieldType::Time;
    case TimestampOid:
    case TimestamptzOid: return TFieldType::DateTime;
    case TextOid: return TFieldType::Memo;
    case ByteaOid: return TFieldType::Blob;
    default: return TFieldType::String;
  }
}

// Turns one cell of libpq's text-format result into a value of the column's type. A text that does
// not parse keeps its original text, so no cell is lost. Numeric is read as a double and can lose
// digits beyond its precision.
TValue ParseCell(const char* data, int len, Oid type) {
  std::string text(data, static_cast<size_t>(len));
  switch (type) {
    case BoolOid: return TValue(static_cast<int64_t>(text == "t" ? 1 : 0));
    case Int2Oid:
    case Int4Oid:
    case Int8Oid:
    case OidOid: {
      int64_t v = 0;
      if (TryTextToInteger(text, v)) return TValue(v);
      return TValue(std::move(text));
    }
    case Float4Oid:
    case Float8Oid:
    case NumericOid: {
      double v = 0;
      if (TryTextToFloat(text, v)) return TValue(v);
      return TValue(std::move(text));
    }
    case DateOid:
    case TimeOid:
    case TimestampOid:
    case TimestamptzOid: {
      // Fractions of a second and a zone offset are not part of the program's dates.
      std::string plain = text;
      if (type != DateOid) {
        const size_t dot = plain.find('.');
        if (dot != std::string::npos) plain.erase(dot);
        // The search starts at index 11 so it skips the dashes of the date part. For a time value
        // shorter than that, find_first_of returns npos and nothing is cut.
        const size_t zone = plain.find_first_of("+-", 11);
        if (type == TimestamptzOid && zone != std::string::npos) plain.erase(zone);
      }
      TDateTime d;
      if (TDateTime::TryParse(plain, d)) return TValue(d);
      return TValue(std::move(text));
    }
    case BpcharOid: {
      // Fixed-width text is read without its padding, as MySQL reads CHAR columns.
      const size_t end = text.find_last_not_of(' ');
      // A cell of only spaces gives npos and becomes an empty text; for "ab  " the last non-space
      // is at 1, so it is cut to "ab".
      text.erase(end == std::string::npos ? 0 : end + 1);
      return TValue(std::move(text));
    }
    default: return TValue(std::move(text));
  }
}

// Owns one PGresult and clears it when it goes out of scope, so a Fail thrown while reading a
// packet cannot leak it. It cannot be copied, so the result is cleared only once.
class TResult {
 public:
  explicit TResult(PGresult* r) : R(r) {}
  ~TResult() {
    if (R) PQclear(R);
  }
  TResult(const TResult&) = delete;
  TResult& operator=(const TResult&) = delete;
  PGresult* R;
};

class TPostgresDriver final : public TDriver {
 public:
  ~TPostgresDriver() override { Close(); }

  void Open(const TConnectionParams& p) override {
    // Closing first lets Open be called again on an open driver without leaking the earlier
    // connection.
    Close();
    const std::string port = std::to_string(p.Port > 0 ? p.Port : 5432);
    const char* keys[] = {"host", "port", "dbname", "user", "password", "connect_timeout", "application_name",
                          nullptr};
    // libpq skips a null value, so an empty database name leaves dbname to libpq's default. The
    // timeout is in seconds.
    const char* values[] = {p.Host.c_str(),
                            port.c_str(),
                            p.Database.empty() ? nullptr : p.Database.c_str(),
                            p.User.c_str(),
                            p.Password.c_str(),
                            "15",
                            "jhcis2zarvo",
                            nullptr};
    Db = PQconnectdbParams(keys, values, 0);
    if (!Db || PQstatus(Db) != CONNECTION_OK) {
      std::string err = Db ? PQerrorMessage(Db) : "Out of memory opening a connection";
      Close();
      throw EDatabaseError(Trimmed(err));
    }
    // Server notices are discarded instead of being printed by libpq's default processor.
    PQsetNoticeProcessor(
        Db, [](void*, const char*) {}, nullptr);
    std::string encoding = Lower(p.Charset);
    // An empty charset, or "tis620" or "latin1", is replaced by the server-derived choice. Any
    // other charset is passed to the server as given.
    if (encoding.empty() || encoding == "tis620" || encoding == "latin1") {
      const char* server = PQparameterStatus(Db, "server_encoding");
      encoding = server && std::string(server) == "SQL_ASCII" ? "SQL_ASCII" : "WIN874";
    }
    if (PQsetClientEncoding(Db, encoding.c_str()) != 0) {
      std::string err = PQerrorMessage(Db);
      Close();
      throw EDatabaseError(Trimmed(err));
    }
    // With ISO output, dates and timestamps come back in the year-month-day text that ParseCell
    // strips and parses.
    Run("set datestyle to iso, ymd");
  }

  void Close() override {
    if (Db) PQfinish(Db);
    Db = nullptr;
    InTransaction = false;
    Names.clear();
  }

  bool Connected() const override { return Db != nullptr; }

  TDataPacket Query(const std::string& sql, const std::vector<TValue>& params) override {
    TResult r(Guarded(sql, params, false));
    return ReadPacket(r.R);
  }

  int64_t Execute(const std::string& sql, const std::vector<TValue>& params) override {
    // The cache of table and column names is dropped before a schema change runs, because a
    // renamed or dropped column would leave stale names.
    if (ChangesSchema(sql)) Names.clear();
    TResult r(Guarded(sql, params, true));
    const char* tuples = PQcmdTuples(r.R);
    int64_t affected = 0;
    // PQcmdTuples gives an empty text for a command that reports no row count, so that case
    // returns 0.
    if (tuples && *tuples) TryTextToInteger(tuples, affected);
    return affected;
  }

  int64_t LastInsertId() override {
    // The value the last insert drew from a sequence in this session (0 when none has).
    try {
      // When no sequence has been used, lastval fails. Inside a transaction Guarded then rolls
      // back to the savepoint, so the transaction stays usable before 0 is returned.
      TResult r(Guarded("select lastval()", {}, false));
      return PQntuples(r.R) > 0 ? std::atoll(PQgetvalue(r.R, 0, 0)) : 0;
    } catch (const EDatabaseError&) {
      return 0;
    }
  }

  void Begin() override {
    Run("begin");
    // The savepoint is taken straight after begin, so the first statement already has one to roll
    // back to.
    Run("savepoint jz_statement");
    InTransaction = true;
  }
  void Commit() override {
    // The flag is cleared before the commit runs, so a failing commit still leaves the driver out
    // of transaction mode.
    InTransaction = false;
    Run("commit");
  }
  void Rollback() override {
    InTransaction = false;
    Run("rollback");
  }

  TTableInfo ReadTableInfo(const std::string& table) override {
    // to_regclass yields null for an unknown table, so the query returns no rows. The identifier
    // is lowered and quoted first, so the name is looked up exactly as lowercase.
    TDataPacket p = Query(
        "select a.attname, "
        "exists (select 1 from pg_index i where i.indrelid = a.attrelid and i.indisprimary "
        "and a.attnum = any (i.indkey)), "
        "pg_get_expr(d.adbin, d.adrelid), format_type(a.atttypid, a.atttypmod), "
        "a.attidentity <> '' "
        "from pg_attribute a left join pg_attrdef d on d.adrelid = a.attrelid and d.adnum = a.attnum "
        "where a.attrelid = to_regclass(?) and a.attnum > 0 and not a.attisdropped order by a.attnum",
        {TValue(QuoteIdentifier(Lower(table)))});
    // A table whose every column is dropped also has no rows and gets the same error.
    if (p.Rows.empty()) throw EDatabaseError("relation \"" + table + "\" does not exist");
    TTableInfo info;
    info.Name = table;
    for (const auto& r : p.Rows) {
      TColumnInfo c;
      c.Name = r[0].AsText();
      c.PrimaryKey = r[1].AsInteger() != 0;
      const std::string dflt = r[2].AsText();
      // A column counts as auto-increment when it is an identity column or its default starts with
      // "nextval(", the form a serial column's default takes.
      c.AutoIncrement = r[4].AsInteger() != 0 || dflt.rfind("nextval(", 0) == 0;
      // An auto-increment column is reported as having no default, so its sequence expression is
      // never turned into a literal.
      c.HasDefault = !r[2].IsNull() && !c.AutoIncrement;
      c.DefaultValue = c.HasDefault ? LiteralDefault(dflt) : TValue::Null();
      const std::string type = r[3].AsText();
      c.LargeObject = type == "text" || type == "bytea";
      info.Columns.push_back(std::move(c));
    }
    return info;
  }

  // Each double quote is doubled inside the quotes: a"b becomes "a""b".
  std::string QuoteIdentifier(const std::string& name) const override {
    std::string q = "\"";
    for (char c : name) {
      if (c == '"') q += '"';
      q += c;
    }
    return q + "\"";
  }

 private:
  // libpq's messages end in a newline, which would otherwise travel into the exception text.
  static std::string Trimmed(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    return s;
  }

  // Only the first six characters after leading whitespace are lowered and checked. For example, "
  // DROP TABLE t" gives "drop t", which starts with "drop".
  static bool ChangesSchema(const std::string& sql) {
    size_t i = 0;
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
    const std::string word = Lower(sql.substr(i, 6));
    return word.rfind("alter", 0) == 0 || word.rfind("create", 0) == 0 || word.rfind("drop", 0) == 0;
  }

  // r is null when libpq could not allocate a result, so the message then comes from the
  // connection. The 8-character "ERROR:  " severity prefix is removed. r is cleared here, before
  // the throw, because a caller that passes it has no wrapper to clear it.
  [[noreturn]] void Fail(PGresult* r) {
    std::string err = Trimmed(r ? PQresultErrorMessage(r) : PQerrorMessage(Db));
    if (err.empty()) err = Trimmed(PQerrorMessage(Db));
    if (err.rfind("ERROR:  ", 0) == 0) err.erase(0, 8);
    const size_t line = err.find('\n');  // the first line is the message; the rest points into the text
    if (line != std::string::npos) err.erase(line);
    if (r) PQclear(r);
    throw EDatabaseError(err);
  }

  // Used for fixed session and transaction commands, which need no parameters and no savepoint
  // handling.
  void Run(const char* sql) {
    PGresult* r = PQexec(Db, sql);
    const ExecStatusType s = PQresultStatus(r);
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) Fail(r);
    PQclear(r);
  }

  PGresult* Send(const std::string& sql, const std::vector<TValue>& params) {
    if (!Db) throw EDatabaseError("Not connected");
    // With no parameters the text goes through PQexec unchanged, so its placeholders are not
    // numbered.
    if (params.empty()) return PQexec(Db, sql.c_str());
    std::vector<std::string> texts(params.size());
    std::vector<const char*> values(params.size());
    std::vector<int> lengths(params.size());
    // Format 0 sends every parameter as text. With a null types array the server infers each type
    // from where the parameter stands.
    std::vector<int> formats(params.size(), 0);
    for (size_t i = 0; i < params.size(); ++i) {
      const TValue& v = params[i];
      if (v.IsNullOrEmpty()) {
        // A null or empty value goes as SQL NULL, with no text or length.
        values[i] = nullptr;
        continue;
      }
      if (const TDateTime* d = v.DatePtr()) texts[i] = d->SqlDateTime();
      else if (const double* f = v.FloatPtr())
        texts[i] = FloatToText(*f);
      else
        texts[i] = v.AsText();
      // Text parameters carry bytes; "\0" cannot travel and ends a text as it would in C.
      values[i] = texts[i].c_str();
      lengths[i] = static_cast<int>(texts[i].size());
    }
    // texts was sized before the loop and never grows, so the c_str pointers held in values stay
    // valid until PQexecParams returns.
    const std::string numbered = NumberPlaceholders(sql);
    return PQexecParams(Db, numbered.c_str(), static_cast<int>(params.size()), nullptr, values.data(),
                        lengths.data(), formats.data(), 0);
  }

  // Runs one statement; inside a transaction a failure rolls back to the savepoint taken
  // before it, and a successful write moves the savepoint past it.
  PGresult* Guarded(const std::string& sql, const std::vector<TValue>& params, bool write) {
    PGresult* r = Send(sql, params);
    const ExecStatusType s = PQresultStatus(r);
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) {
      // The rollback runs only when the server actually left the transaction in its failed state.
      // Rolling back to a savepoint keeps that savepoint, so the next statement is guarded by it
      // too.
      if (InTransaction && PQtransactionStatus(Db) == PQTRANS_INERROR) {
        PGresult* back = PQexec(Db, "rollback to savepoint jz_statement");
        PQclear(back);
      }
      Fail(r);
    }
    // Reads do not move the savepoint, since they change nothing a later rollback could lose. Both
    // commands go in one PQexec text.
    if (InTransaction && write) {
      PGresult* move = PQexec(Db, "release savepoint jz_statement; savepoint jz_statement");
      PQclear(move);
    }
    return r;
  }

  // The table and column names behind a result column, read from the catalogue once per table.
  std::pair<std::string, std::string> Origin(Oid table, int column) {
    // A computed column has no table (InvalidOid) or no column number; it gets empty names and no
    // catalogue query.
    if (table == InvalidOid || column <= 0) return {};
    auto it = Names.find(table);
    if (it == Names.end()) {
      TTableNames names;
      // One query reads every column name of the table, so later result columns from that table
      // are answered from Names.
      TResult r(Guarded(
          "select c.relname, a.attnum, a.attname from pg_class c join pg_attribute a on a.attrelid = c.oid "
          "where c.oid = ? and a.attnum > 0",
          {TValue(static_cast<int64_t>(table))}, false));
      for (int i = 0; i < PQntuples(r.R); ++i) {
        names.Table = PQgetvalue(r.R, i, 0);
        names.Columns[std::atoi(PQgetvalue(r.R, i, 1))] = PQgetvalue(r.R, i, 2);
      }
      // The table is cached even when the query found no rows, so a missing table is not looked up
      // again.
      it = Names.emplace(table, std::move(names)).first;
    }
    auto c = it->second.Columns.find(column);
    if (c == it->second.Columns.end()) return {};
    return {it->second.Table, c->second};
  }

  TDataPacket ReadPacket(PGresult* r) {
    TDataPacket packet;
    // A command that returns no rows gives an empty packet with no fields.
    if (PQresultStatus(r) != PGRES_TUPLES_OK) return packet;
    const int n = PQnfields(r);
    std::vector<Oid> types(n);
    for (int i = 0; i < n; ++i) {
      TFieldDef f;
      f.Name = PQfname(r, i);
      types[i] = PQftype(r, i);
      // This may run a catalogue query through Guarded in the middle of reading a result. That is
      // fine because the result is already fully held in r.
      const auto origin = Origin(PQftable(r, i), PQftablecol(r, i));
      f.Table = origin.first;
      f.OrgName = origin.second;
      f.Type = MapType(types[i]);
      f.IsLargeObject = f.Type == TFieldType::Memo || f.Type == TFieldType::Blob;
      const int mod = PQfmod(r, i);
      // For varchar and bpchar, PQfmod is the declared length plus 4; for example, varchar(20)
      // gives 24 and a size of 20. Without a declared length it is -1 and no size is set.
      if ((types[i] == VarcharOid || types[i] == BpcharOid) && mod > 4) f.Size = mod - 4;
      packet.Fields.push_back(std::move(f));
    }
    const int rows = PQntuples(r);
    packet.Rows.reserve(static_cast<size_t>(rows));
    for (int row = 0; row < rows; ++row) {
      TRow values;
      values.reserve(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) {
        if (PQgetisnull(r, row, i)) values.push_back(TValue::Null());
        else
          values.push_back(ParseCell(PQgetvalue(r, row, i), PQgetlength(r, row, i), types[i]));
      }
      packet.Rows.push_back(std::move(values));
    }
    return packet;
  }

  struct TTableNames {
    std::string Table;
    std::map<int, std::string> Columns;
  };

  // Null while closed; Send checks this before every statement.
  PGconn* Db = nullptr;
  // Set by Begin and cleared by Commit, Rollback and Close; Guarded manages the savepoint only
  // while this is set.
  bool InTransaction = false;
  // Cached catalogue names per table oid, mapping each attribute number to its column name. Close
  // and schema changes clear it.
  std::map<Oid, TTableNames> Names;
};

}  // namespace

// This is the factory the protocol table stores for "postgresql-7.2".
std::unique_ptr<TDriver> CreatePostgresDriver() { return std::make_unique<TPostgresDriver>(); }

}  // namespace jz
