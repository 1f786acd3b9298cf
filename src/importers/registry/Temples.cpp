// Not built yet: the run skips this step with a log line.
#include "console/JHCISConvertU.h"

namespace jz {

void TJHCISConvertForm::ImportTemples() { throw ENotBuilt("ImportTemples"); }

}  // namespace jz
