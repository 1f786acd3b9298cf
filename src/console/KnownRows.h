// The keys of the rows a target table holds, read once, so that a find-or-append asks the target
// only for a key the table may hold: for any other key the answer "no row" is known without a
// look-up (the cursor opens empty and appends, TJHCISConvertForm::FindOrAppend with known rows).
//
// A key is one or more whole numbers or texts. Keys compare as the server compares them by
// default, or more loosely (never more strictly): texts without case and trailing blanks, and a
// text that reads as a whole number as that number. A key the importer writes is added to the
// set (FindOrAppend adds the key of a row it appends). Keep one TKnownRows for the whole of an
// importer call: the importer must be the only writer of the table while it runs.
//
// Usage:
//   TKnownRows oapp(*this, "select vn from oapp");
//   FindOrAppend(fcds, "select * from oapp where vn = ?", {vn}, oapp);
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "gateway/Value.h"

namespace jz {

class TJHCISConvertForm;

class TKnownRows {
 public:
  // select: "select <key columns> from <table>" over every row of the table.
  TKnownRows(TJHCISConvertForm& form, const std::string& select);
  bool MayHold(const std::vector<TValue>& key) const;
  void Add(const std::vector<TValue>& key);

  // The text a key is kept as ("" for a key that cannot be told: it may be held).
  static std::string KeyText(const std::vector<TValue>& key);

 private:
  std::unordered_set<std::string> Keys;
};

}  // namespace jz
