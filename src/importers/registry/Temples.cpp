// Temples and the monks registered at them, of every unit in the source. The source
// tables villagetemple and persontemplemem get the columns temple_id and priest_id,
// numbered by position on every run; the target rows are written under those numbers.
// A priest points at the target temple of his source temple (unit, village code and
// temple number), so priest and temple stay together however the temples are numbered.
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>

#include "console/JHCISConvertU.h"
#include "importers/registry/RegistryLookups.h"

namespace jz {

namespace {

// The new number of each source temple, by village code and temple number; a village
// code and temple number can recur in other units, so the unit is kept with it.
class TTempleNumbers {
 public:
  void Add(const std::string& unit, const std::string& villcode, int64_t templeNo, const TValue& templeId) {
    Of[{villcode, templeNo}].emplace(unit, templeId);
  }
  // The temple of the member's own unit; else the only temple of that village code and
  // number; else none (null).
  TValue Find(const std::string& unit, const std::string& villcode, int64_t templeNo) const {
    auto found = Of.find({villcode, templeNo});
    if (found == Of.end()) return TValue::Null();
    auto same = found->second.find(unit);
    if (same != found->second.end()) return same->second;
    return found->second.size() == 1 ? found->second.begin()->second : TValue::Null();
  }

 private:
  std::map<std::pair<std::string, int64_t>, std::map<std::string, TValue>> Of;
};

}  // namespace

void TJHCISConvertForm::ImportTemples() {
  Log("Importing... temple data");
  ExecIgnoringErrors(JHCISQuery1, "alter table villagetemple add temple_id integer null");
  adoquery1.Open("select * from villagetemple");
  NumberRowsByPosition(*this, adoquery1, "temple_id");
  ClearOldData({"delete from village_temple"});

  TTargetVillages villages(*this);
  TTempleNumbers templeNumbers;
  JHCISQuery1.Open("select * from villagetemple ");
  ForEachRow(JHCISQuery1, TProgressForm::Cursor, TErrorForm::Unguarded, [&](int) {
    TDataSet& src = JHCISQuery1;
    const TValue templeId = src["temple_id"].Value();
    templeNumbers.Add(src["pcucode"].AsString(), src["villcode"].AsString(), src["templeno"].AsInteger(), templeId);
    FindOrAppend(fcds, "select * from village_temple where village_temple_id = ?", {templeId});
    fcds["village_temple_id"] = templeId;
    fcds["temple_name"] = src["templename"].Value();
    try {
      const std::string code = src["villcode"].AsString();
      fcds["village_id"] = TValue(villages.IdOf(code).AsInteger());  // no such village: 0
    } catch (const std::exception& e) {
      LogRowError(e.what());
    }
    fcds.Post();
  });
  fcds.Close();
  JHCISQuery1.Close();

  ExecIgnoringErrors(JHCISQuery1, "alter table persontemplemem add priest_id integer null");
  adoquery1.Open("select * from persontemplemem");
  NumberRowsByPosition(*this, adoquery1, "priest_id");

  // The members' loop shows no status text.
  JHCISQuery1.Open("select * from persontemplemem ");
  View.SetProgressPosition(0);
  View.SetProgressMax(JHCISQuery1.RecordCount());
  CountSourceRows(JHCISQuery1.RecordCount());
  int position = 0;
  for (JHCISQuery1.First(); !JHCISQuery1.Eof(); JHCISQuery1.Next()) {
    TDataSet& src = JHCISQuery1;
    View.SetProgressPosition(++position);
    const TValue priestId = src["priest_id"].Value();
    FindOrAppend(fcds, "select * from village_priest where village_priest_id = ?", {priestId});
    fcds["village_temple_id"] =
        templeNumbers.Find(src["pcucode"].AsString(), src["villcode"].AsString(), src["templeno"].AsInteger());
    fcds["village_priest_id"] = priestId;
    fcds["person_id"] = TValue(src["pid"].AsInteger());
    fcds.Post();
    View.ProcessPendingEvents();
  }
  fcds.Close();
  JHCISQuery1.Close();
  CommitAll();
  SerialFix("village_temple_id", "village_temple", "village_temple_id");
}

}  // namespace jz
