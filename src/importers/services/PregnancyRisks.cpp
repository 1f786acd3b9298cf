// The risk factors of each pregnancy (person_anc_risk). A risk needs the pregnancy row that the
// antenatal care import wrote (person_anc, found by woman and pregnancy number); risks of
// pregnancies not in the target are passed over. Every unit's risks in the source are taken.
#include <map>
#include <utility>

#include "console/HeldRows.h"
#include "console/JHCISConvertU.h"
#include "console/KnownRows.h"
#include "console/RowBatch.h"
#include "importers/shared/OtherUnits.h"

namespace jz {

void TJHCISConvertForm::ImportPregnancyRisks() {
  Log("Importing... Person Risk data");
  ClearOldData(
      {"delete from person_anc_risk", "update serial set serial_no = 0 where name = \"person_anc_risk_id\""});

  // Pregnancy ids by woman and pregnancy number: this import does not write person_anc.
  std::map<std::pair<std::string, std::string>, int64_t> pregnancyIds;
  // Only the chosen units' women: another unit's person number names somebody else.
  RecordOtherUnitRows(*this, "visitancrisk", "person_anc_risk",
                      {"pcucodeperson", "pid", "pregno", "ancriskcode"});
  JHCISQuery1.Open("select * from visitancrisk where pcucodeperson in (" + UnitIn() + ") ", UnitParams());
  // The pregnancies and the risks the target holds are read once; new risks are written many a
  // statement.
  THeldRows pregnancies(*this, "person_anc", {"person_id", "preg_no"});
  TKnownRows heldRisks(*this, "select person_anc_id, anc_risk_id from person_anc_risk");
  TRowBatch batch(*this);
  batch.Feed(fcds, TRowBatch::Unguarded);
  ForEachRow(JHCISQuery1, TProgressForm::Counted, TErrorForm::Unguarded, [&](int) {
    TDataSet& src = JHCISQuery1;
    const TValue pid = src["pid"].Value(), pregNo = src["pregno"].Value();
    const auto key = std::make_pair(pid.AsText(), pregNo.AsText());
    auto found = pregnancyIds.find(key);
    if (found == pregnancyIds.end()) {
      TDataPacket held;
      TValue ancId;  // no row: the look-up's empty answer
      switch (pregnancies.Find({pid, pregNo}, held)) {
        case THeldRows::TAnswer::None: break;
        case THeldRows::TAnswer::Row: ancId = held.Rows[0][held.FieldIndex("person_anc_id")]; break;
        case THeldRows::TAnswer::Ask:
          ancId = QueryValue("select person_anc_id from person_anc where person_id=? and preg_no=?",
                             {pid, pregNo});
          break;
      }
      found = pregnancyIds.emplace(key, ancId.AsInteger()).first;
    }
    const int64_t ancId = found->second;
    if (ancId <= 0) return;

    // The risk code is a number; any other code is an error that ends the import.
    const std::string code = src["ancriskcode"].AsString();
    int64_t risk = 0;
    if (!TryTextToInteger(code, risk)) throw EConvertError("'" + code + "' is not a valid integer value");
    if (FindOrAppend(fcds, "select * from person_anc_risk where person_anc_id = ? and anc_risk_id =?",
                     {TValue(ancId), TValue(risk)}, heldRisks)) {
      fcds["person_anc_risk_id"] = TValue(NextSerial("person_anc_risk_id"));
      fcds["anc_risk_id"] = TValue(risk);
    }
    fcds["person_anc_id"] = TValue(ancId);
    fcds.Post();
  });
  fcds.Close();
  JHCISQuery1.Close();
}

}  // namespace jz
