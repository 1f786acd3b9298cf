// Not built yet: the run skips this step with a log line.
#include "console/JHCISConvertU.h"

namespace jz {

void TJHCISConvertForm::ImportHouses() { throw ENotBuilt("ImportHouses"); }

}  // namespace jz
