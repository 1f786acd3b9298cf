// Not built yet: the run skips this step with a log line.
#include "console/JHCISConvertU.h"

namespace jz {

void TJHCISConvertForm::ImportDrugItems() { throw ENotBuilt("ImportDrugItems"); }
void TJHCISConvertForm::RebuildItemSearchTable() { throw ENotBuilt("RebuildItemSearchTable"); }

std::string TJHCISConvertForm::NextFreeCode(const std::string&, const std::string&, int, const std::string&,
                                            const std::string&) {
  throw ENotBuilt("NextFreeCode");
}

}  // namespace jz
