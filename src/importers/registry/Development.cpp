// Child development milestones (persongrow): one person_development_list row per person
// and milestone. A row that cannot be written is logged and the import goes on.
// The milestones the target holds are read once; only a key it may hold is looked up.
#include <optional>

#include "console/JHCISConvertU.h"
#include "console/RowBatch.h"
#include "importers/shared/OtherUnits.h"

namespace jz {

void TJHCISConvertForm::ImportDevelopment() {
  Log("Importing... development data");
  ClearOldData({"delete from person_development_list",
                "update serial set serial_no = 0 where name = \"person_development_list_id\""});
  // Only the chosen units' persons: another unit's person number names somebody else.
  RecordOtherUnitRows(*this, "persongrow", "person_development_list", {"pcucodeperson", "pid", "growcode"});
  // The milestones held after the clearing, read once when the first row needs them: a new one
  // needs no look-up.
  std::optional<TKnownRows> held;
  // New milestones are written many a statement; a found one at once.
  TRowBatch batch(*this);
  batch.Feed(fcds, TRowBatch::Unguarded);
  JHCISQuery1.Open("select * from persongrow where pcucodeperson in (" + UnitIn() + ") ", UnitParams());
  ForEachRow(JHCISQuery1, TProgressForm::Counted, TErrorForm::RowGuard, [&](int) {
    const int64_t pid = JHCISQuery1["pid"].AsInteger();
    const int64_t growcode = JHCISQuery1["growcode"].AsInteger();
    if (!held) held.emplace(*this, "select person_id, development_id from person_development_list");
    if (FindOrAppend(fcds, "select * from person_development_list where person_id = ? and development_id = ?",
                     {TValue(pid), TValue(growcode)}, *held)) {
      fcds["person_development_list_id"] = TValue(NextSerial("person_development_list_id"));
      fcds["development_id"] = TValue(growcode);
      fcds["person_id"] = TValue(pid);
    }
    fcds["development_status"] = TValue("Y");
    fcds["age_month"] = TValue(JHCISQuery1["agemonthcan"].AsInteger());
    fcds.Post();
  });
  fcds.Close();
  JHCISQuery1.Close();
}

}  // namespace jz
