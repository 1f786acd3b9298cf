// Community roles of persons (persontype): one person_village_duty row per person and
// role, the role mapped to the target duty through person_duty.hcis_code.
#include <cstdlib>
#include <optional>
#include <unordered_map>

#include "console/JHCISConvertU.h"
#include "console/KnownRows.h"
#include "console/RowBatch.h"
#include "importers/shared/OtherUnits.h"

namespace jz {

void TJHCISConvertForm::ImportVillageDuties() {
  Log("Importing... Person Village Duty data");
  ClearOldData({"delete from person_village_duty",
                "update serial set serial_no = 0 where name = \"person_village_duty_id\""});
  // Only the chosen units' persons: another unit's person number names somebody else.
  RecordOtherUnitRows(*this, "persontype", "person_village_duty", {"pcucodeperson", "pid", "typecode"});
  JHCISQuery1.Open("select * from persontype where pcucodeperson in (" + UnitIn() + ") order by pid",
                   UnitParams());

  // The duty catalogue does not change during the import: it is read once. A role code is a
  // number and the catalogue's code a text ("01"); they match when the text reads as that
  // number (as MySQL compares a text with a number), whatever server holds the target.
  std::optional<TDataPacket> duties = QueryPacket("select person_duty_id, hcis_code from person_duty");
  auto lookupDuty = [&](int64_t typecode) -> int64_t {
    for (const TRow& r : duties->Rows)
      if (std::strtod(r[1].AsText().c_str(), nullptr) == static_cast<double>(typecode))
        return r[0].IsNullOrEmpty() ? 0 : r[0].AsInteger();
    return 0;
  };
  std::unordered_map<int64_t, int64_t> dutyOfCode;
  // Only a person and duty the table may hold is looked up; new rows are written many a statement.
  TKnownRows held(*this, "select person_id, person_duty_id from person_village_duty");
  TRowBatch batch(*this);
  batch.Feed(fcds, TRowBatch::Logged);
  ForEachRow(JHCISQuery1, TProgressForm::Cursor, TErrorForm::Unguarded, [&](int) {
    const int64_t pid = JHCISQuery1["pid"].AsInteger();
    const int64_t typecode = JHCISQuery1["typecode"].AsInteger();
    auto duty = dutyOfCode.find(typecode);
    if (duty == dutyOfCode.end()) duty = dutyOfCode.emplace(typecode, lookupDuty(typecode)).first;
    // A row is found again by the duty it was written with; a role that matches no duty is
    // stored, and so found again, as duty 0.
    FindOrAppend(fcds, "select * from person_village_duty where person_id=? and person_duty_id=?",
                 {TValue(pid), TValue(duty->second)}, held);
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
