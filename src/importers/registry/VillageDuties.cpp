// Community roles of persons (persontype): one person_village_duty row per person and
// role, the role mapped to the target duty through person_duty.hcis_code.
#include <unordered_map>

#include "console/JHCISConvertU.h"
#include "importers/shared/OtherUnits.h"

namespace jz {

void TJHCISConvertForm::ImportVillageDuties() {
  Log("Importing... Person Village Duty data");
  ClearOldData({"delete from person_village_duty",
                "update serial set serial_no = 0 where name = \"person_village_duty_id\""});
  // Only the chosen units' persons: another unit's person number names somebody else.
  RecordOtherUnitRows(*this, "persontype", "person_village_duty", {"pcucodeperson", "pid", "typecode"});
  JHCISQuery1.Open("select * from persontype where pcucodeperson in (" + UnitIn() + ") order by pid", UnitParams());

  // The duty catalogue does not change during the import: each role code is looked up once.
  std::unordered_map<int64_t, int64_t> dutyOfCode;
  ForEachRow(JHCISQuery1, TProgressForm::Cursor, TErrorForm::Unguarded, [&](int) {
    const int64_t pid = JHCISQuery1["pid"].AsInteger();
    const int64_t typecode = JHCISQuery1["typecode"].AsInteger();
    auto duty = dutyOfCode.find(typecode);
    if (duty == dutyOfCode.end())
      duty = dutyOfCode
                 .emplace(typecode, QueryValue("select person_duty_id from person_duty where hcis_code=?",
                                               {TValue(typecode)})
                                        .AsInteger())
                 .first;
    // A row is found again by the duty it was written with; a role that matches no duty is
    // stored, and so found again, as duty 0.
    FindOrAppend(fcds, "select * from person_village_duty where person_id=? and person_duty_id=?",
                 {TValue(pid), TValue(duty->second)});
    fcds["person_id"] = TValue(pid);
    fcds["person_duty_id"] = TValue(duty->second);
    fcds["person_village_duty_id"] = TValue(NextSerial("person_village_duty_id"));
    Guarded([&] { fcds["start_date"] = TValue(JHCISQuery1["dateelect"].AsDateTime()); });
    PostGuarded(fcds);
  });
  fcds.Close();
  JHCISQuery1.Close();
}

}  // namespace jz
