// Multi-row inserts with bound values, and the script runner that loads the schemas.
#include <fstream>
#include <sstream>

#include "sample/SampleUnit.h"

namespace jz {

// A rowsPerStatement of zero or less is raised to one, so every statement carries at least one
// row; Pending is reserved for one full statement, RowsPer times the column count.
TBulkInsert::TBulkInsert(TConnection& conn, std::string table, std::vector<std::string> columns,
                         int rowsPerStatement)
    : Conn(conn),
      Name(std::move(table)),
      Columns(std::move(columns)),
      RowsPer(static_cast<size_t>(rowsPerStatement > 0 ? rowsPerStatement : 1)) {
  Pending.reserve(RowsPer * Columns.size());
}

// Builds "insert into T (c1,c2) values (?,?),(?,?),…" with the connection quoting the table and
// column names; for two columns and three rows the tail is "(?,?),(?,?),(?,?)".
std::string TBulkInsert::StatementFor(size_t rows) {
  std::string sql = "insert into " + Conn.QuoteIdentifier(Name) + " (";
  for (size_t i = 0; i < Columns.size(); ++i) {
    if (i) sql += ",";
    sql += Conn.QuoteIdentifier(Columns[i]);
  }
  sql += ") values ";
  std::string one = "(";
  for (size_t i = 0; i < Columns.size(); ++i) one += i ? ",?" : "?";
  one += ")";
  sql.reserve(sql.size() + rows * (one.size() + 1));
  for (size_t r = 0; r < rows; ++r) {
    if (r) sql += ",";
    sql += one;
  }
  return sql;
}

void TBulkInsert::Add(std::vector<TValue> row) {
  if (row.size() != Columns.size())
    throw EDatabaseError("sample row for " + Name + " has " + std::to_string(row.size()) + " values, " +
                         std::to_string(Columns.size()) + " columns");
  for (auto& v : row) Pending.push_back(std::move(v));
  // A statement goes out as soon as RowsPer rows are pending, so at most RowsPer rows are ever
  // held in memory.
  if (++PendingRows == RowsPer) Flush();
}

void TBulkInsert::Flush() {
  if (PendingRows == 0) return;
  // Full batches reuse one cached statement text; only the final, shorter batch builds a text
  // sized for its own row count.
  if (PendingRows == RowsPer) {
    if (FullStatement.empty()) FullStatement = StatementFor(RowsPer);
    Conn.Execute(FullStatement, Pending);
  } else {
    Conn.Execute(StatementFor(PendingRows), Pending);
  }
  Written += static_cast<int64_t>(PendingRows);
  Pending.clear();
  PendingRows = 0;
}

// Drops the named database with all its tables and creates it empty again.
void RecreateDatabase(TConnection& server, const std::string& database) {
  if (database.empty()) throw EDatabaseError("no database name given");
  const std::string name = server.QuoteIdentifier(database);
  server.Execute("DROP DATABASE IF EXISTS " + name);
  server.Execute("CREATE DATABASE " + name + " DEFAULT CHARACTER SET tis620");
}

}  // namespace jz
