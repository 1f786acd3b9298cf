// New target rows of an importer loop, written many rows a statement instead of one by one.
//
// An importer adds the inserts of the source row its loop (ForEachRow) is at; they are written
// when the batch is full (between two rows), before any other statement reaches the target
// connection (so every look-up sees them), when the loop ends, when a stop is asked for and when
// an error ends the loop. Written together, inserts of the same text go as one statement of up to
// RowsPerStatement rows ("insert into t (a,b) values (?,?),(?,?),…"), after the pending rows
// of the tables before them, in the order the rows were added. Where the server takes arrays of
// values (MariaDB 10.2 and later) and the table does not number its rows itself, the single-row
// statement goes once with each column's values of all the rows instead.
//
// The outcome is the one the rows would have had one by one. When a statement of the batch is
// refused, or a text of it had to be shortened, the batch's statements are rolled back and its
// rows written once more one by one, in the order they were added, each as the loop's row it came
// from: a refused guarded row is counted as a failed row of that source row and the others go
// on; a refused unguarded row fails as its statement would have there — in a loop with a row
// guard the rest of that source row's inserts are left out and the loop goes on, otherwise the
// error ends the import naming that source row, and the rows after it are not written.
// A connection without batched commits (no transaction to roll back) writes every row one by one.
//
// Usage, inside ForEachRow:
//
//   TRowBatch batch(*this);
//   ForEachRow(source, …, [&](int) {
//     batch.Insert("opdscreen", {{"vn", vn}, {"hn", hn}}, TRowBatch::Unguarded);
//     batch.Feed(fcds, TRowBatch::Unguarded);  // a live cursor's appended rows too
//   });
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gateway/Value.h"

namespace jz {

class TJHCISConvertForm;
class TConnection;
struct TShortenedText;
class TDataSet;
class TQuery;
enum class TErrorForm;

// True when the statement text holds the word (lower case), in any case, not as part of a longer
// name ("serial" is in "update serial set …", not in "get_serialnumber(…)").
bool NamesWord(const std::string& sql, const std::string& word);

// Statements written together in a transaction of their own, so that taking them back takes back
// nothing else: the connection commits what it holds first and marks its counts. While this
// lives, the connection commits nothing by itself, and a text cut to fit (which must be told for
// its own row, written alone) is only noted: Failed() is true then, or after Fail(). TakeBack()
// rolls the statements back and rewinds the counts.
class TWrittenTogether {
 public:
  explicit TWrittenTogether(TConnection& conn);
  ~TWrittenTogether();
  TWrittenTogether(const TWrittenTogether&) = delete;
  TWrittenTogether& operator=(const TWrittenTogether&) = delete;
  bool Failed() const { return FailedFlag; }
  void Fail() { FailedFlag = true; }
  void TakeBack();

 private:
  TConnection& Conn;
  const int BatchSize;
  std::function<void(const TShortenedText&)> OnShortened;
  bool FailedFlag = false;
  struct TMark;
  std::unique_ptr<TMark> Counts;
};

class TRowBatch {
 public:
  // Guarded: a refused row is counted as a failed row of its source row; Logged: the same, and its
  // message is logged (as a post in a guard does); Unguarded: see above.
  enum TRefusal { Unguarded, Guarded, Logged };

  explicit TRowBatch(TJHCISConvertForm& form, size_t maxRows = 1000, size_t rowsPerStatement = 100);
  ~TRowBatch();
  TRowBatch(const TRowBatch&) = delete;
  TRowBatch& operator=(const TRowBatch&) = delete;

  // "insert into <table> (<columns>) values (?, …)" with the values bound.
  void Insert(const std::string& table, std::vector<std::pair<const char*, TValue>> columns,
              TRefusal refusal);
  // A single-row "insert into … values (…)" statement text with its values.
  void Add(const std::string& sql, std::vector<TValue> params, TRefusal refusal);
  // A single-row insert of a writer with its own way of writing the row alone: written together
  // with the others, and by oneByOne (instead of the statement) whenever the batch's rows go one by
  // one (a refusal, a shortened text, a connection without batched commits). oneByOne handles its
  // own failures.
  void Add(const std::string& sql, std::vector<TValue> params, std::function<void()> oneByOne);
  // What a live cursor's InsertSink calls: the statement of an appended row goes into the batch.
  std::function<void(const std::string&, const std::vector<TValue>&)> Sink(TRefusal refusal);
  // Sends the rows the cursor appends into the batch until the batch ends.
  void Feed(TQuery& cursor, TRefusal refusal);
  // The same, each row with a writer of its own (see Add above), made by writerFor from the row's
  // statement when the row is added: an importer that catches a failing post of the cursor
  // catches the refusal of the row written alone the same way.
  using TWriterFor =
      std::function<std::function<void()>(const std::string& sql, const std::vector<TValue>& params)>;
  void Feed(TQuery& cursor, TWriterFor writerFor);

  bool Empty() const { return Rows.empty(); }
  // True when rows are pending and the statement text names a table they go to (as a word, in
  // any case): the statement may read them.
  bool Names(const std::string& sql) const;
  bool Full() const { return Rows.size() >= MaxRows; }
  // Whether a refused statement of the table can be taken back (its storage keeps transactions).
  bool RollsBack(const std::string& table);
  // Writes the pending rows (see above). Errors are those of the row that failed.
  void Flush();

 private:
  struct TPendingRow {
    size_t Statement;  // index into Texts
    std::vector<TValue> Params;
    TRefusal Refusal;
    TDataSet* Source;  // the loop's source and its row when the row was added
    int RecNo;
    std::string LoopRow;
    TErrorForm Errors;
    std::function<void()> OneByOne;  // empty: the statement itself
  };
  struct TStatementText {
    std::string Single;  // the single-row text
    std::string Head;    // up to and including "values "
    std::string Tuple;   // "(?,?,…)"
    std::string Table;   // lower case
  };
  size_t TextIndex(const std::string& sql);
  void Add(size_t text, std::vector<TValue> params, TRefusal refusal);
  // The texts Insert made, by table and column list.
  struct TInsertList {
    std::string Table;
    std::vector<const char*> Names;
    size_t Text;
  };
  std::vector<TInsertList> InsertLists;
  // Whether the table numbers its new rows itself (an auto-increment column).
  bool NumbersRows(const std::string& table);
  bool WriteTogether(const std::vector<TPendingRow>& rows);
  void WriteOneByOne(const std::vector<TPendingRow>& rows);

  TJHCISConvertForm& Form;
  const size_t MaxRows, RowsPerStatement;
  std::vector<TStatementText> Texts;
  std::vector<TPendingRow> Rows;
  std::vector<TQuery*> Fed;  // cursors whose appended rows come here
  std::vector<std::pair<std::string, bool>> TablesRollingBack;
  std::vector<std::pair<std::string, bool>> TablesNumberingRows;
};

}  // namespace jz
