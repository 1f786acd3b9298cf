// One column set on many rows of a target table, each row found by its key, written many rows a
// statement on a MySQL or MariaDB target:
//   "update <table> set <column> = case <key> when ? then ? … else <column> end where <key> in (?, …)"
// The rows' other columns are left as they are, and a key set twice takes its later value, as
// one update a row in the same order would leave them. Pending rows are written when MostRows
// are pending and by Write(); a caller whose loop an error leaves writes them before it lets the
// error go on (what the rows before it set stays).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "gateway/Value.h"

namespace jz {

class TJHCISConvertForm;

// Runs a loop whose writes are kept back, then write: when an error leaves the loop, what the rows
// before it kept back is written (a failure of that is not reported over the loop's error) and
// the error goes on.
void RunThenWrite(const std::function<void()>& loop, const std::function<void()>& write);

class TColumnUpdates {
 public:
  TColumnUpdates(TJHCISConvertForm& form, std::string table, std::string key, std::string column);
  // Whether the target takes them (MySQL and MariaDB): elsewhere the caller writes row by row.
  static bool Available(TJHCISConvertForm& form);
  void Set(const TValue& key, const TValue& value);
  void Write();
  // Runs a loop that sets rows, then writes them; when an error leaves the loop, what the rows
  // before it set is written (a failure of that is not reported over the loop's error) and the
  // error goes on.
  void Around(const std::function<void()>& loop);

 private:
  static constexpr size_t MostRows = 500;
  TJHCISConvertForm& Form;
  const std::string Table, Key, Column;
  std::vector<std::pair<TValue, TValue>> Pending;
  std::unordered_map<std::string, size_t> Index;  // key text -> its entry in Pending
};

}  // namespace jz
