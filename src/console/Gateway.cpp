// The gateway operations of the form: every statement reaches the target through
// ZConnection1, its text rewritten by AdaptSql, its values bound as parameters.
#include <algorithm>
#include <cctype>
#include <climits>
#include <sstream>

#include "console/JHCISConvertU.h"
#include "console/RowBatch.h"
#include "gateway/AdaptSql.h"
#include "gateway/DataSet.h"
#include "gateway/RowHelpers.h"

namespace jz {

namespace {

// Skips leading whitespace, upper-cases the next six characters and tests them as a prefix: "
// delete from t" gives "DELETE" and is a command; "drop t" gives "DROP T" and matches "DROP";
// "select" is not a command.
bool IsCommand(const std::string& sql) {
  size_t i = 0;
  while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
  std::string head = sql.substr(i, 6);
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::toupper(c); });
  for (const char* word : {"UPDATE", "DROP", "CREATE", "ALTER", "DELETE", "INSERT"})
    if (head.rfind(word, 0) == 0) return true;
  return false;
}

}  // namespace

std::string TJHCISConvertForm::AdaptSql(const std::string& sql) const {
  // The rewrite depends on the target connection's protocol.
  return ::jz::AdaptSql(sql, ZConnection1.Protocol());
}

std::optional<TDataPacket> TJHCISConvertForm::QueryPacket(const std::string& sql,
                                                          const std::vector<TValue>& params) {
  const std::string text = AdaptSql(sql);
  // The test runs on the caller's text, not the rewritten one. A command returns nullopt whether
  // it was truncated or executed; anything else returns the query's packet.
  if (IsCommand(sql)) {
    if (EmptyWholeTable(text, params)) return std::nullopt;
    ZConnection1.Execute(text, params);
    return std::nullopt;
  }
  return ZConnection1.Query(text, params);
}

bool TJHCISConvertForm::EmptyWholeTable(const std::string& sql, const std::vector<TValue>& params) {
  const std::string& protocol =
      ZConnection1.ForcedProtocol.empty() ? ZConnection1.Protocol() : ZConnection1.ForcedProtocol;
  // The forced protocol, when set, wins over the connection's. Bound parameters, or a target other
  // than MySQL or MariaDB, always leave the statement to the caller.
  if (!params.empty() || (protocol.rfind("mysql", 0) != 0 && protocol.rfind("mariadb", 0) != 0)) return false;
  // Exactly "delete from" and a plain table name, in any case and spacing.
  std::istringstream words(sql);
  std::string deleteWord, fromWord, table, more;
  words >> deleteWord >> fromWord >> table;
  // A fourth word, as in "delete from t where x=1", means a filtered delete, which is never turned
  // into a truncate.
  if (words >> more) return false;
  if (Lower(deleteWord) != "delete" || Lower(fromWord) != "from" || table.empty() ||
      !std::all_of(table.begin(), table.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; }))
    return false;
  try {
    // A few thousand rows are deleted in a moment: the look-ups below would cost more.
    constexpr int64_t FewRows = 10000;
    // A missing row makes at() throw; the catch below turns that into false, and the caller then
    // runs the plain delete.
    if (ZConnection1.Query("select count(*) from " + table).Rows.at(0).at(0).AsInteger() < FewRows)
      return false;
    // The account sees a table's triggers only with the TRIGGER right: without it, seeing none
    // proves nothing.
    const TValue grantee(ZConnection1.CurrentGrantee());
    if (grantee.AsText().empty()) return false;
    // Adds the global and schema-level TRIGGER grants. The "like" lets a schema grant written as a
    // pattern match the current database.
    if (ZConnection1
            .Query("select (select count(*) from information_schema.user_privileges where grantee = ? and "
                   "privilege_type = 'TRIGGER') + (select count(*) from information_schema.schema_privileges "
                   "where grantee = ? and privilege_type = 'TRIGGER' and database() like table_schema)",
                   {grantee, grantee})
            .Rows.at(0)
            .at(0)
            .AsInteger() == 0)
      return false;
    // MySQL's TRUNCATE resets an auto-increment counter, which DELETE keeps, so such tables are
    // never truncated.
    for (const TColumnInfo& column : ZConnection1.TableInfo(table).Columns)
      if (column.AutoIncrement) return false;
    // TRUNCATE fires no DELETE triggers, so a table with any trigger keeps the plain delete.
    if (ZConnection1
            .Query("select count(*) from information_schema.triggers where event_object_schema = database() "
                   "and event_object_table = ?",
                   {TValue(table)})
            .Rows.at(0)
            .at(0)
            .AsInteger() != 0)
      return false;
    ZConnection1.Execute("truncate table " + table);
    return true;
  } catch (const EServerWaitError&) {
    // A stalled server ends the run. Any other failure returns false, and the caller executes the
    // delete as written.
    throw;
  } catch (const std::exception&) {
    return false;
  }
}

TValue TJHCISConvertForm::QueryValue(const std::string& sql, const std::vector<TValue>& params) {
  std::optional<TDataPacket> p = QueryPacket(sql, params);
  // A command (nullopt), no rows or no columns all give an empty TValue.
  if (!p || p->Rows.empty() || p->Fields.empty()) return TValue();
  return p->Rows[0][0];
}

std::string TJHCISConvertForm::QueryValueList(const std::string& sql, const std::vector<TValue>& params) {
  std::optional<TDataPacket> p = QueryPacket(sql, params);
  std::string list;
  // Is false for a command, so the empty result then becomes "\"\"", not "-999".
  const bool integer = p && !p->Fields.empty() && IsIntegerType(p->Fields[0].Type);
  if (p && !p->Fields.empty()) {
    for (const auto& row : p->Rows) {
      if (!list.empty()) list += ",";
      if (integer) {
        // Integer values go in unquoted, and null or empty ones as -1; rows 3, null, 7 give
        // "3,-1,7".
        list += row[0].IsNullOrEmpty() || row[0].AsText().empty() ? "-1" : row[0].AsText();
      } else {
        // The list is stored as text, never run as SQL: each value stands as it is.
        list += "'" + row[0].AsText() + "'";
      }
    }
  }
  // An empty result still yields a list, so an "in (...)" built from it stays valid SQL.
  if (list.empty()) list = integer ? "-999" : "\"\"";
  View.ProcessPendingEvents();
  const size_t b = list.find_first_not_of(' ');
  const size_t e = list.find_last_not_of(' ');
  return b == std::string::npos ? std::string() : list.substr(b, e - b + 1);
}

TValueList TJHCISConvertForm::QueryValues(const std::string& sql, const std::vector<TValue>& params) {
  std::optional<TDataPacket> p = QueryPacket(sql, params);
  TValueList list;
  if (p && !p->Fields.empty())
    for (const auto& row : p->Rows) {
      list.Placeholders += list.Values.empty() ? "?" : ",?";
      list.Values.push_back(row[0]);
    }
  // An empty result gives the placeholder "null"; "x in (null)" matches no row.
  if (list.Values.empty()) list.Placeholders = "null";
  View.ProcessPendingEvents();
  return list;
}

int TJHCISConvertForm::ApplyPacketChanges(const TMemTable& table, const std::string& selectText,
                                          const std::vector<TValue>& params) {
  return WriteBack(table.Fields(), table.ChangeLog(), selectText, params);
}

int TJHCISConvertForm::WriteBack(const std::vector<TFieldDef>& fields, const std::vector<TChange>& log,
                                 const std::string& selectText, const std::vector<TValue>& params) {
  // The text is quote-swapped here and again by AdaptSql, as the program has always done.
  const std::string text = AdaptSql(SwapQuotes(selectText));
  // WriteChangeLog returns the number of rows it failed to write; any failures are recorded
  // against the select's table.
  const int failed = WriteChangeLog(ZConnection1, fields, log, text, params);
  if (failed > 0)
    RecordFailure(
        "write-back to " + TableOfSelect(text) + " failed for " + std::to_string(failed) + " row(s)", failed);
  return failed;
}

void TJHCISConvertForm::ApplyPacketChanges(const TMemTable& table, const std::string& selectText,
                                           const std::vector<TValue>& params, TRowBatch& batch) {
  const std::vector<TChange>& log = table.ChangeLog();
  if (log.empty()) return;
  // Only a log made entirely of inserts is kept back. Any update or delete sends the whole log
  // through the direct write-back at once.
  if (std::any_of(log.begin(), log.end(), [](const TChange& c) { return c.Kind != TChangeKind::Insert; })) {
    ApplyPacketChanges(table, selectText, params);
    return;
  }
  // The packets of a loop share their columns: one copy serves every row kept back.
  if (!BatchedFields || *BatchedFields != table.Fields())
    BatchedFields = std::make_shared<const std::vector<TFieldDef>>(table.Fields());
  const std::string text = AdaptSql(SwapQuotes(selectText));
  for (const TChange& change : log) {
    auto [sql, values] = WriteBackInsert(ZConnection1, table.Fields(), change.NewRow, text);
    // The batch holds the insert. The callback, which captures the change and texts by value,
    // writes that single change through WriteBack when the batch needs it written alone.
    batch.Add(sql, std::move(values), [this, fields = BatchedFields, change, selectText, params] {
      WriteBack(*fields, {change}, selectText, params);
    });
  }
}

// Writes each change alone unless grouping is possible: at least two changes, MySQL or MariaDB,
// batching on, a known table, and a batch that can roll back that table. params[n] belongs to
// changes[n], so params needs at least as many entries as changes.
void TJHCISConvertForm::WriteBackUpdatesTogether(const std::vector<TFieldDef>& fields,
                                                 const std::vector<TChange>& changes,
                                                 const std::string& selectText,
                                                 const std::vector<std::vector<TValue>>& params,
                                                 TRowBatch& batch) {
  TConnection& conn = ZConnection1;
  auto alone = [&](const std::vector<size_t>& which) {
    for (size_t n : which) WriteBack(fields, {changes[n]}, selectText, params[n]);
  };
  std::vector<size_t> all(changes.size());
  for (size_t n = 0; n < all.size(); ++n) all[n] = n;
  const std::string text = AdaptSql(SwapQuotes(selectText));
  const std::string table = TableOfSelect(text);
  const std::string protocol = conn.Protocol();
  const bool mysql = protocol.rfind("mysql", 0) == 0 || protocol.rfind("mariadb", 0) == 0;
  if (changes.size() < 2 || !mysql || !conn.Batching() || table.empty() || !batch.RollsBack(table)) {
    alone(all);
    return;
  }
  std::vector<size_t> single;
  // At most ~2,000 values a statement (some servers allow no more parameters than that).
  const std::vector<TUpdateStatement> statements =
      WriteBackUpdates(conn, fields, changes, text, 2000, single);
  bool together = true;
  {
    // The statements alone in their transaction, so that taking them back takes back nothing else.
    TWrittenTogether written(conn);
    try {
      for (const TUpdateStatement& st : statements) {
        // Each row named is found (the connection counts the rows a statement matches).
        if (conn.Execute(st.Sql, st.Params) != static_cast<int64_t>(st.Changes.size())) written.Fail();
        if (written.Failed()) break;
      }
    } catch (const EServerWaitError&) {
      throw;
    } catch (const std::exception&) {
      written.Fail();
    }
    together = !written.Failed();
    // Rolling back undoes every grouped statement, so all changes are then written one by one, not
    // just those in single.
    if (!together) written.TakeBack();
  }
  alone(together ? single : all);
}

}  // namespace jz
