// Not built yet: the run skips this step with a log line.
#include "console/JHCISConvertU.h"

namespace jz {

void TJHCISConvertForm::cxButton2Click() { throw ENotBuilt("cxButton2Click"); }

}  // namespace jz
