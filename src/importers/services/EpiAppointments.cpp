// Immunisation appointments (visitepiappoint) of the chosen units' persons become appointments (oapp) of the
// target visit that carries the source visit number in o_refer_number: one appointment a visit,
// the later source row winning. An appointment whose visit the target does not hold is left out.
//
// The target visits are read once (ovst is not written here), and the appointments held before.
#include "console/JHCISConvertU.h"
#include "console/RowBatch.h"
#include "importers/shared/OtherUnits.h"
#include "importers/shared/TargetVisits.h"

namespace jz {

void TJHCISConvertForm::ImportEpiAppointments() {
  Log("Importing... EPI Appoint data");
  ClearOldData({"delete from oapp", "update serial set serial_no = 0 where name = \"oapp_id\""});

  const TTargetVisits visits(*this);
  TKnownRows appointments(*this, "select vn from oapp");

  TQuery& q = JHCISQuery1;
  // Another unit's appointments are left out: its visit numbers name other visits.
  RecordOtherUnitRows(*this, "visitepiappoint", "oapp",
                      {"pcucode", "visitno", "vaccinecode", "pcucodeperson", "pid"});
  q.Open("select * from visitepiappoint where " + InUnits(*this, "pcucodeperson"), UnitParams());
  // New appointments are written many a statement; a found one at once.
  TRowBatch batch(*this);
  batch.Feed(fcds, TRowBatch::Unguarded);
  ForEachRow(q, TProgressForm::Cursor, TErrorForm::Unguarded, [&](int) {
    const TTargetVisit* visit = visits.Find(q["visitno"].AsInteger());
    if (!visit) return;
    if (FindOrAppend(fcds, "select * from oapp where vn = ?", {visit->Vn}, appointments))
      fcds["oapp_id"] = TValue(NextSerial("oapp_id"));
    fcds["vn"] = visit->Vn;
    fcds["hn"] = visit->Hn;
    fcds["clinic"] = TValue("000");
    fcds["nextdate"] = q["dateappoint"].Value();
    fcds["vstdate"] = visit->VstDate;
    fcds.Post();
    fcds.Close();
  });
  q.Close();
  fcds.Close();
  fcds2.Close();
}

}  // namespace jz
