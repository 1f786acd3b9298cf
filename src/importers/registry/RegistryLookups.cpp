/*
 * Writes numbers into one column of an open source query's rows, batched into grouped UPDATE
 * statements on MySQL tables with a usable primary key and otherwise one edit per row. Set()
 * collects rows and Write() sends them. Separately, it caches village ids per code and numbers
 * every row by its position.
 */
#include "importers/registry/RegistryLookups.h"

#include <map>

#include "gateway/Connection.h"

namespace jz {

// Batching is switched on only when the protocol starts with "mysql" and the table name parsed
// from the SQL has no quote, space, semicolon, parenthesis or comma. A server-wait error
// propagates; any other failure to read the primary key leaves Key empty.
TSourceNumbering::TSourceNumbering(TQuery& query, std::string column)
    : Query(query), Column(std::move(column)) {
  TConnection* conn = Query.Connection();
  if (!conn) return;
  const std::string& protocol = conn->ForcedProtocol.empty() ? conn->Protocol() : conn->ForcedProtocol;
  if (protocol.rfind("mysql", 0) != 0) return;
  Table = TableOfSelect(Query.SQL);
  if (Table.empty() || Table.find_first_of("`'\" ;(),") != std::string::npos) return;
  try {
    Key = conn->TableInfo(Table).PrimaryKey();
  } catch (const EServerWaitError&) {
    throw;
  } catch (const std::exception&) {
    Key.clear();
  }
  // Every key column must be a field of the query, or batching is off.
  for (const std::string& k : Key)
    if (!Query.HasField(k)) Key.clear();
}

void TSourceNumbering::WriteAlone(int recNo, int64_t number) {
  Query.MoveTo(recNo);
  Query.Edit();
  Query[Column] = TValue(number);
  Query.Post();
}

void TSourceNumbering::Set(int64_t number) {
  std::vector<TValue> key;
  for (const std::string& k : Key) {
    key.push_back(Query[k].Value());
    if (key.back().IsNull()) break;
  }
  // A key part that is null makes the row unfindable by key. Earlier pending rows are flushed
  // first so writes stay in pass order, and the position is saved because Write() may move the
  // query.
  if (Key.empty() || key.size() < Key.size() || key.back().IsNull()) {
    const int at = Query.RecNo();
    Write();
    WriteAlone(at, number);
    return;
  }
  Pending.push_back({Query.RecNo(), std::move(key), number});
  if (Pending.size() >= 500) Write();
}

void TSourceNumbering::Write() {
  if (Pending.empty()) return;
  std::vector<TPending> rows = std::move(Pending);
  Pending.clear();
  const int at = Query.Eof() ? 0 : Query.RecNo();
  TConnection& conn = *Query.Connection();
  // The rows of one value of the key's leading columns, found by the last column:
  // "update t set c = case k2 when ? then ? … else c end where k1 = ? and k2 in (?, …)".
  std::vector<std::vector<const TPending*>> groups;
  // Rows are grouped by their leading key values, joined with '\x1f'. For key (a,b), rows (1,5),
  // (1,6) and (2,5) give two statements: a=1 with b in (5,6), and a=2 with b in (5).
  std::map<std::string, size_t> groupOf;
  for (const TPending& row : rows) {
    std::string prefix;
    for (size_t k = 0; k + 1 < Key.size(); ++k) prefix += row.Key[k].AsText() + '\x1f';
    auto [it, added] = groupOf.emplace(prefix, groups.size());
    if (added) groups.emplace_back();
    groups[it->second].push_back(&row);
  }
  const std::string column = conn.QuoteIdentifier(Column);
  const std::string last = conn.QuoteIdentifier(Key.back());
  std::vector<std::pair<std::string, std::vector<TValue>>> statements;
  for (const std::vector<const TPending*>& group : groups) {
    std::string cases, in, where;
    std::vector<TValue> params;
    for (const TPending* row : group) {
      cases += " when ? then ?";
      params.push_back(row->Key.back());
      params.push_back(TValue(row->Number));
    }
    // Parameters are pushed in placeholder order: the when/then pairs, then the leading-key
    // equalities, then the in-list.
    for (size_t k = 0; k + 1 < Key.size(); ++k) {
      where += conn.QuoteIdentifier(Key[k]) + " = ? and ";
      params.push_back(group.front()->Key[k]);
    }
    for (const TPending* row : group) {
      in += in.empty() ? "?" : ",?";
      params.push_back(row->Key.back());
    }
    statements.emplace_back("update " + conn.QuoteIdentifier(Table) + " set " + column + " = case " + last +
                                cases + " else " + column + " end where " + where + last + " in (" + in + ")",
                            std::move(params));
  }
  try {
    for (const auto& [sql, params] : statements) conn.Execute(sql, params);
    return;
  } catch (const EServerWaitError&) {
    throw;
  } catch (const std::exception&) {
    // Row by row: the row the server refuses gives the error, as a pass of single edits would.
  }
  // After a refused statement, every collected row is rewritten alone, including rows of
  // statements that succeeded.
  for (const TPending& row : rows) WriteAlone(row.RecNo, row.Number);
  if (at > 0) Query.MoveTo(at);
}

const TValue& TTargetVillages::IdOf(const std::string& villageCode) {
  auto found = ByCode.find(villageCode);
  // Results are cached, empty ones included. The returned reference stays valid because
  // unordered_map never moves its elements.
  if (found == ByCode.end())
    found = ByCode
                .emplace(villageCode, Form.QueryValue("select village_id from village where village_code = ?",
                                                      {TValue(villageCode)}))
                .first;
  return found->second;
}

void NumberRowsByPosition(TJHCISConvertForm& form, TQuery& query, const std::string& column) {
  TSourceNumbering numbers(query, column);
  // A row already holding its position as text (for example "3" on record 3) is not rewritten.
  for (query.First(); !query.Eof(); query.Next())
    if (query[column].IsNull() || query[column].Value().AsText() != std::to_string(query.RecNo()))
      numbers.Set(query.RecNo());
  // The flush must come before Close, since pending rows are written through the query.
  numbers.Write();
  query.Close();
  form.CommitAll();
}

}  // namespace jz
