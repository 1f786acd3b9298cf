#include "console/RowBatch.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>

#include "console/JHCISConvertU.h"
#include "gateway/Connection.h"
#include "gateway/DataSet.h"
#include "gateway/Protocols.h"

namespace jz {

namespace {

// Where the value list of a single-row insert begins: the "(" after its last word "values".
size_t ValuesAt(const std::string& sql) {
  std::string lower = sql;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  const size_t word = lower.rfind("values");
  if (word == std::string::npos) return std::string::npos;
  const size_t open = sql.find('(', word + 6);
  if (open == std::string::npos || sql.find_first_not_of(" \t\r\n", word + 6) != open)
    return std::string::npos;
  return open;
}

}  // namespace

struct TWrittenTogether::TMark {
  TConnection::TCountsMark Counts;
};

TWrittenTogether::TWrittenTogether(TConnection& conn)
    : Conn(conn), BatchSize(conn.BatchSize), OnShortened(conn.OnShortened) {
  Conn.Commit();
  Counts = std::make_unique<TMark>(TMark{Conn.MarkCounts()});
  Conn.BatchSize = INT_MAX;
  if (OnShortened) Conn.OnShortened = [this](const TShortenedText&) { FailedFlag = true; };
}

TWrittenTogether::~TWrittenTogether() {
  Conn.BatchSize = BatchSize;
  Conn.OnShortened = std::move(OnShortened);
}

void TWrittenTogether::TakeBack() {
  Conn.Rollback();
  Conn.RewindCounts(Counts->Counts);
}

TRowBatch::TRowBatch(TJHCISConvertForm& form, size_t maxRows, size_t rowsPerStatement)
    : Form(form),
      MaxRows(std::max<size_t>(1, maxRows)),
      RowsPerStatement(std::max<size_t>(1, rowsPerStatement)) {
  Form.Batches.push_back(this);
}

TRowBatch::~TRowBatch() {
  // The loop has written every row; rows left here were added outside a loop.
  try {
    Flush();
  } catch (const std::exception& e) {
    Form.RecordFailure(e.what());
  }
  for (TQuery* cursor : Fed) cursor->InsertSink = nullptr;
  Form.Batches.erase(std::remove(Form.Batches.begin(), Form.Batches.end(), this), Form.Batches.end());
}

void TRowBatch::Feed(TQuery& cursor, TRefusal refusal) {
  cursor.InsertSink = Sink(refusal);
  if (std::find(Fed.begin(), Fed.end(), &cursor) == Fed.end()) Fed.push_back(&cursor);
}

void TRowBatch::Feed(TQuery& cursor, TWriterFor writerFor) {
  cursor.InsertSink = [this, writerFor = std::move(writerFor)](const std::string& sql,
                                                               const std::vector<TValue>& params) {
    Add(sql, params, writerFor(sql, params));
  };
  if (std::find(Fed.begin(), Fed.end(), &cursor) == Fed.end()) Fed.push_back(&cursor);
}

size_t TRowBatch::TextIndex(const std::string& sql) {
  // A loop adds a handful of texts; the last one is the likeliest.
  for (size_t i = Texts.size(); i-- > 0;)
    if (Texts[i].Single == sql) return i;
  TStatementText text;
  text.Single = sql;
  const size_t open = ValuesAt(sql);
  if (open != std::string::npos) {
    text.Head = sql.substr(0, open);
    text.Tuple = sql.substr(open);
  }
  text.Table = WrittenTable(sql);
  Texts.push_back(std::move(text));
  return Texts.size() - 1;
}

void TRowBatch::Add(const std::string& sql, std::vector<TValue> params, TRefusal refusal) {
  Add(TextIndex(sql), std::move(params), refusal);
}

void TRowBatch::Add(size_t text, std::vector<TValue> params, TRefusal refusal) {
  TDataSet* source = Form.CurrentSource;
  TPendingRow row{text,
                  std::move(params),
                  refusal,
                  source,
                  source && !source->Eof() ? source->RecNo() : 0,
                  Form.CurrentRow,
                  Form.LoopErrors,
                  {}};
  Rows.push_back(std::move(row));
}

void TRowBatch::Add(const std::string& sql, std::vector<TValue> params, std::function<void()> oneByOne) {
  Add(sql, std::move(params), Guarded);
  Rows.back().OneByOne = std::move(oneByOne);
}

void TRowBatch::Insert(const std::string& table, std::vector<std::pair<const char*, TValue>> columns,
                       TRefusal refusal) {
  // A loop inserts a few column lists again and again: each list's text is made once.
  auto sameList = [&](const TInsertList& list) {
    if (list.Table != table || list.Names.size() != columns.size()) return false;
    for (size_t i = 0; i < columns.size(); ++i)
      if (list.Names[i] != columns[i].first && std::strcmp(list.Names[i], columns[i].first) != 0)
        return false;
    return true;
  };
  auto list = std::find_if(InsertLists.begin(), InsertLists.end(), sameList);
  if (list == InsertLists.end()) {
    std::string names, marks;
    TInsertList made{table, {}, 0};
    for (const auto& column : columns) {
      if (!names.empty()) {
        names += ',';
        marks += ',';
      }
      names += column.first;
      marks += '?';
      made.Names.push_back(column.first);
    }
    made.Text = TextIndex("insert into " + table + " (" + names + ") values (" + marks + ")");
    InsertLists.push_back(std::move(made));
    list = InsertLists.end() - 1;
  }
  std::vector<TValue> values;
  values.reserve(columns.size());
  for (auto& column : columns) values.push_back(std::move(column.second));
  Add(list->Text, std::move(values), refusal);
}

bool NamesWord(const std::string& sql, const std::string& word) {
  auto part = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; };
  auto same = [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; };
  if (word.empty() || sql.size() < word.size()) return false;
  for (size_t at = 0; at + word.size() <= sql.size(); ++at) {
    if (!same(sql[at], word[0]) || (at > 0 && part(sql[at - 1]))) continue;
    size_t n = 1;
    while (n < word.size() && same(sql[at + n], word[n])) ++n;
    if (n == word.size() && (at + n == sql.size() || !part(sql[at + n]))) return true;
  }
  return false;
}

bool TRowBatch::Names(const std::string& sql) const {
  if (Rows.empty()) return false;
  for (const TStatementText& text : Texts)
    if (text.Table.empty() || NamesWord(sql, text.Table)) return true;
  return false;
}

bool TRowBatch::RollsBack(const std::string& table) {
  for (const auto& [name, rollsBack] : TablesRollingBack)
    if (name == table) return rollsBack;
  bool rollsBack = false;
  const std::string protocol = Form.ZConnection1.Protocol();
  const TDialect dialect = DialectOf(protocol);
  if (protocol.rfind("mysql", 0) == 0 || protocol.rfind("mariadb", 0) == 0) {
    // MyISAM and the like keep the rows of a refused statement written before the refusal.
    try {
      std::string engine = Form.QueryValue(
                                   "select engine from information_schema.tables where table_schema = "
                                   "database() and table_name = ?",
                                   {TValue(table)})
                               .AsText();
      std::transform(engine.begin(), engine.end(), engine.begin(),
                     [](unsigned char c) { return std::tolower(c); });
      rollsBack = engine == "innodb" || engine == "xtradb";
    } catch (const EServerWaitError&) {
      throw;
    } catch (const std::exception&) {
    }
  } else {
    rollsBack = protocol != "odbc" && (dialect == TDialect::PostgreSql || dialect == TDialect::PostgreSql74 ||
                                       dialect == TDialect::Sqlite || dialect == TDialect::MsSql);
  }
  TablesRollingBack.emplace_back(table, rollsBack);
  return rollsBack;
}

bool TRowBatch::NumbersRows(const std::string& table) {
  for (const auto& [name, numbers] : TablesNumberingRows)
    if (name == table) return numbers;
  // Unknown: as if it did (its rows keep their order).
  bool numbers = true;
  try {
    const TTableInfo& info = Form.ZConnection1.TableInfo(table);
    numbers = std::any_of(info.Columns.begin(), info.Columns.end(),
                          [](const TColumnInfo& c) { return c.AutoIncrement; });
  } catch (const EServerWaitError&) {
    throw;
  } catch (const std::exception&) {
  }
  TablesNumberingRows.emplace_back(table, numbers);
  return numbers;
}

std::function<void(const std::string&, const std::vector<TValue>&)> TRowBatch::Sink(TRefusal refusal) {
  return [this, refusal](const std::string& sql, const std::vector<TValue>& params) {
    Add(sql, params, refusal);
  };
}

void TRowBatch::Flush() {
  if (Rows.empty()) return;
  std::vector<TPendingRow> rows = std::move(Rows);
  Rows.clear();
  struct TFlushing {
    bool& Flag;
    const bool Outer;
    explicit TFlushing(bool& flag) : Flag(flag), Outer(flag) { Flag = true; }
    ~TFlushing() { Flag = Outer; }
  } flushing(Form.FlushingBatches);
  if (!WriteTogether(rows)) WriteOneByOne(rows);
}

bool TRowBatch::WriteTogether(const std::vector<TPendingRow>& rows) {
  TConnection& conn = Form.ZConnection1;
  if (rows.size() < 2 || !conn.Batching()) return false;
  for (const TPendingRow& row : rows)
    if (Texts[row.Statement].Head.empty()) return false;
  for (const TStatementText& text : Texts)
    if (text.Table.empty() || !RollsBack(text.Table)) return false;
  // The batch alone in its transaction, so that a refusal takes back only its rows. A text cut
  // to fit is told for its own source row: such a batch is written one by one.
  TWrittenTogether together(conn);

  // The statements in the order their texts first came, each with its rows in their order. The
  // rows of a table that numbers its rows itself (auto-increment) keep their order across its
  // texts, so that each takes the number it would have taken one by one: a row of another text
  // of that table starts a statement of its own.
  std::vector<std::vector<const TPendingRow*>> groups;
  std::vector<size_t> groupOfText(Texts.size(), SIZE_MAX);
  std::vector<std::pair<std::string, size_t>> lastTextOfTable;
  for (const TPendingRow& row : rows) {
    const TStatementText& text = Texts[row.Statement];
    size_t& group = groupOfText[row.Statement];
    if (NumbersRows(text.Table)) {
      auto last = std::find_if(lastTextOfTable.begin(), lastTextOfTable.end(),
                               [&](const auto& l) { return l.first == text.Table; });
      if (last == lastTextOfTable.end()) {
        lastTextOfTable.emplace_back(text.Table, SIZE_MAX);
        last = lastTextOfTable.end() - 1;
      }
      if (last->second != row.Statement) group = SIZE_MAX;
      last->second = row.Statement;
    }
    if (group == SIZE_MAX) {
      group = groups.size();
      groups.emplace_back();
    }
    groups[group].push_back(&row);
  }
  try {
    for (const std::vector<const TPendingRow*>& group : groups) {
      const TStatementText& text = Texts[group.front()->Statement];
      const size_t width = group.front()->Params.size();
      // Where the server takes arrays of values, the rows go as the single-row statement with
      // each column's values in one array: the server parses one short text and runs it for
      // every row. A few hundred kilobytes a request (an old server takes one megabyte). Not for
      // a table that numbers its rows: the server may skip numbers between the rows of arrays.
      size_t sent = 0;
      if (conn.TakesArrays() && !NumbersRows(text.Table)) {
        std::vector<const std::vector<TValue>*> part;
        size_t bytes = 0;
        auto send = [&] {
          if (part.empty() || conn.ExecuteMany(text.Single, part)) {
            sent += part.size();
            part.clear();
            bytes = 0;
            return true;
          }
          return false;
        };
        bool unsent = false;
        for (const TPendingRow* row : group) {
          for (const TValue& v : row->Params) bytes += v.TextPtr() ? v.TextPtr()->size() + 4 : 12;
          part.push_back(&row->Params);
          if ((part.size() >= 2000 || bytes >= 256 * 1024) && !send()) {
            unsent = true;
            break;
          }
        }
        if (!unsent) send();
        if (together.Failed()) break;
      }
      // At most ~2,000 values a statement (some servers allow no more parameters than that).
      const size_t most = std::max<size_t>(1, std::min(RowsPerStatement, 2000 / std::max<size_t>(1, width)));
      for (size_t first = sent; first < group.size();) {
        // Full statements, then the rest in halves (a few texts for the server to prepare).
        size_t n = std::min(most, group.size() - first);
        if (n < most) {
          size_t power = 1;
          while (power * 2 <= n) power *= 2;
          n = power;
        }
        std::string sql = text.Head;
        std::vector<TValue> values;
        values.reserve(n * width);
        for (size_t r = 0; r < n; ++r) {
          if (r > 0) sql += ',';
          sql += text.Tuple;
          const std::vector<TValue>& p = group[first + r]->Params;
          values.insert(values.end(), p.begin(), p.end());
        }
        conn.Execute(sql, values);
        if (together.Failed()) break;
        first += n;
      }
      if (together.Failed()) break;
    }
  } catch (const EServerWaitError&) {
    throw;
  } catch (const std::exception&) {
    together.Fail();  // refused: the rows go one by one
  }
  if (!together.Failed()) return true;
  together.TakeBack();
  return false;
}

void TRowBatch::WriteOneByOne(const std::vector<TPendingRow>& rows) {
  TConnection& conn = Form.ZConnection1;
  // Each row is written as the loop's row it came from: the error forms, the failed rows and
  // the shortened texts name that row.
  TDataSet* const source = Form.CurrentSource;
  const int recNo = source && !source->Eof() ? source->RecNo() : 0;
  const bool atEnd = source && source->Active() && source->Eof();
  const std::string loopRow = Form.CurrentRow;
  auto putBack = [&] {
    if (source && source->Active()) source->MoveTo(atEnd ? source->RecordCount() + 1 : recNo);
    Form.CurrentRow = loopRow;
  };
  const TPendingRow* skipUntilNext = nullptr;  // a row-guarded source row whose insert was refused
  for (const TPendingRow& row : rows) {
    if (skipUntilNext && row.Source == skipUntilNext->Source && row.RecNo == skipUntilNext->RecNo &&
        row.LoopRow == skipUntilNext->LoopRow)
      continue;
    skipUntilNext = nullptr;
    if (row.Source && row.Source == source && row.RecNo > 0) source->MoveTo(row.RecNo);
    Form.CurrentRow = row.LoopRow;
    if (row.OneByOne) {
      row.OneByOne();
      continue;
    }
    try {
      conn.Execute(Texts[row.Statement].Single, row.Params);
    } catch (const EServerWaitError&) {
      throw;
    } catch (const std::exception& e) {
      if (row.Refusal == Guarded) {
        Form.RecordFailure(e.what());
      } else if (row.Refusal == Logged) {
        Form.LogRowError(e.what());
      } else if (row.Errors == TErrorForm::RowGuard) {
        // A row of the loop's own row (written before a look-up of its work): the work stops
        // here, as at its own statement, and the loop's guard tells the error.
        if (row.Source && row.Source == source && row.RecNo == recNo && row.LoopRow == loopRow) throw;
        Form.LogRowError(e.what());
        skipUntilNext = &row;
      } else {
        // The import ends here, at this row (the loop names it); the rows after it are not written.
        Form.CurrentRow = row.LoopRow;
        throw;
      }
    }
  }
  putBack();
}

}  // namespace jz
