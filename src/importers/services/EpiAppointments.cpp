// Immunisation appointments (visitepiappoint) of the chosen units' persons become appointments (oapp) of the
// target visit that carries the source visit number in o_refer_number: one appointment a visit,
// the later source row winning. An appointment whose visit the target does not hold is left out.
//
// The visit of a source visit number is asked of the target once (ovst is not written here).
#include <optional>
#include <unordered_map>

#include "console/JHCISConvertU.h"
#include "importers/shared/OtherUnits.h"

namespace jz {

namespace {

struct TTargetVisit {
  TValue Vn, Hn, VstDate;
};

}  // namespace

void TJHCISConvertForm::ImportEpiAppointments() {
  Log("Importing... EPI Appoint data");
  ClearOldData({"delete from oapp", "update serial set serial_no = 0 where name = \"oapp_id\""});

  std::unordered_map<int64_t, std::optional<TTargetVisit>> visits;
  auto visitOf = [&](int64_t visitNo) -> const std::optional<TTargetVisit>& {
    auto it = visits.find(visitNo);
    if (it != visits.end()) return it->second;
    std::optional<TTargetVisit> visit;
    const std::optional<TDataPacket> p =
        QueryPacket("select vn, hn, vstdate from ovst where o_refer_number=?", {TValue(visitNo)});
    if (p && !p->Rows.empty()) visit = TTargetVisit{p->Rows[0][0], p->Rows[0][1], p->Rows[0][2]};
    return visits.emplace(visitNo, std::move(visit)).first->second;
  };

  TQuery& q = JHCISQuery1;
  // Another unit's appointments are left out: its visit numbers name other visits.
  RecordOtherUnitRows(*this, "visitepiappoint", "oapp",
                      {"pcucode", "visitno", "vaccinecode", "pcucodeperson", "pid"});
  q.Open("select * from visitepiappoint where " + InUnits(*this, "pcucodeperson"), UnitParams());
  ForEachRow(q, TProgressForm::Cursor, TErrorForm::Unguarded, [&](int) {
    const std::optional<TTargetVisit>& visit = visitOf(q["visitno"].AsInteger());
    if (!visit) return;
    if (FindOrAppend(fcds, "select * from oapp where vn = ?", {visit->Vn}))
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
