// Pieces the registry importers share.
#pragma once

#include <string>
#include <unordered_map>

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

// Gives every row of the open updatable source query its position (1 for the first row)
// in the column, writes the rows back, closes the query and commits, so that the numbers
// can be read on the other source connection.
void NumberRowsByPosition(TJHCISConvertForm& form, TQuery& query, const std::string& column);

}  // namespace jz
