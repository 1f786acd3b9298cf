// Not built yet: the run skips this step with a log line.
#include "console/JHCISConvertU.h"

namespace jz {

void TJHCISConvertForm::ImportPersons() { throw ENotBuilt("ImportPersons"); }

}  // namespace jz
