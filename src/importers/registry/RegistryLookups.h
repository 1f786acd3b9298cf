// Pieces the registry importers share.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "console/JHCISConvertU.h"

namespace jz {

// The target village_id of a source village code. The target villages do not change while
// an importer runs, so each code is asked once; empty when the target has no such village.
class TTargetVillages {
 public:
  explicit TTargetVillages(TJHCISConvertForm& form) : Form(form) {}
  const TValue& IdOf(const std::string& villageCode);

 private:
  TJHCISConvertForm& Form;
  std::unordered_map<std::string, TValue> ByCode;
};

// The numbers a numbering pass gives rows of an open updatable source query (one table, read on a
// MySQL connection): written many rows a statement, each row found by the table's whole primary
// key ("update t set c = case when k1 = ? and k2 = ? then ? … else c end where (k1 = ? and k2 = ?)
// or …"). Where that cannot be (no primary key, a key part that is null, another server), and for
// the rows of a statement the server refuses, each row is written through the query as one edit,
// in the pass's order: an error is the one that row's own write gives. Write() before the query
// closes; the query's rows keep the values they were read with.
class TSourceNumbering {
 public:
  TSourceNumbering(TQuery& query, std::string column);
  // The query's current row gets the number.
  void Set(int64_t number);
  void Write();

 private:
  void WriteAlone(int recNo, int64_t number);
  TQuery& Query;
  const std::string Column;
  std::string Table;
  std::vector<std::string> Key;  // empty: row by row
  struct TPending {
    int RecNo;
    std::vector<TValue> Key;
    int64_t Number;
  };
  std::vector<TPending> Pending;
};

// Gives every row of the open updatable source query its position (1 for the first row)
// in the column, writes the rows back, closes the query and commits, so that the numbers
// can be read on the other source connection.
void NumberRowsByPosition(TJHCISConvertForm& form, TQuery& query, const std::string& column);

}  // namespace jz
