// Temples and the monks registered at them, of every unit in the source. The source
// tables villagetemple and persontemplemem get the columns temple_id and priest_id,
// numbered by position on every run; the target rows are written under those numbers.
// A priest points at the target temple of his source temple (temple number, and village
// code and unit where the source has them), so priest and temple stay together however
// the temples are numbered.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "console/JHCISConvertU.h"
#include "console/KnownRows.h"
#include "console/RowBatch.h"
#include "importers/registry/RegistryLookups.h"
#include "importers/shared/OtherUnits.h"

namespace jz {

namespace {

// The new number of each source temple, by temple number, with its village code and unit
// where the source table has them (a temple number can recur in other villages and units).
class TTempleNumbers {
 public:
  struct TKey {
    std::optional<std::string> Unit, Villcode;  // absent: the source table has no such column
  };
  void Add(const TKey& key, int64_t templeNo, const TValue& templeId) {
    Of[templeNo].push_back({key, templeId});
  }
  // The temple with the member's number in the member's village; of several there, the one
  // of the member's own unit; else none (null). Columns missing on either side do not count.
  TValue Find(const TKey& member, int64_t templeNo) const {
    auto found = Of.find(templeNo);
    if (found == Of.end()) return TValue::Null();
    std::vector<const TEntry*> inVillage;
    for (const TEntry& e : found->second)
      if (!e.Key.Villcode || !member.Villcode || *e.Key.Villcode == *member.Villcode) inVillage.push_back(&e);
    if (member.Unit)
      for (const TEntry* e : inVillage)
        if (e->Key.Unit && *e->Key.Unit == *member.Unit) return e->Id;
    return inVillage.size() == 1 ? inVillage.front()->Id : TValue::Null();
  }

 private:
  struct TEntry {
    TKey Key;
    TValue Id;
  };
  std::map<int64_t, std::vector<TEntry>> Of;
};

// The unit and village code of a temple or member row, where its table has those columns.
TTempleNumbers::TKey KeyOf(TDataSet& row) {
  TTempleNumbers::TKey key;
  if (row.HasField("pcucode")) key.Unit = row["pcucode"].AsString();
  if (row.HasField("villcode")) key.Villcode = row["villcode"].AsString();
  return key;
}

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
  // Without temple numbers in the source, a priest keeps his own temple number.
  const bool numbered = JHCISQuery1.HasField("templeno");
  // Only a temple number the table may hold is looked up; new temples are written many a statement.
  std::optional<TKnownRows> held(std::in_place, *this, "select village_temple_id from village_temple");
  std::optional<TRowBatch> batch(std::in_place, *this);
  batch->Feed(fcds, TRowBatch::Unguarded);
  ForEachRow(JHCISQuery1, TProgressForm::Cursor, TErrorForm::Unguarded, [&](int) {
    TDataSet& src = JHCISQuery1;
    const TValue templeId = src["temple_id"].Value();
    if (numbered) templeNumbers.Add(KeyOf(src), src["templeno"].AsInteger(), templeId);
    FindOrAppend(fcds, "select * from village_temple where village_temple_id = ?", {templeId}, *held);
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
  batch.reset();
  held.reset();
  fcds.Close();
  JHCISQuery1.Close();

  ExecIgnoringErrors(JHCISQuery1, "alter table persontemplemem add priest_id integer null");
  adoquery1.Open("select * from persontemplemem");
  NumberRowsByPosition(*this, adoquery1, "priest_id");

  // The members' loop shows no status text. Members who are another unit's persons keep their
  // numbers but are not written: their person number names somebody else here.
  RecordOtherUnitRows(*this, "persontemplemem", "village_priest",
                      {"pcucode", "villcode", "templeno", "pcucodeperson", "pid"});
  JHCISQuery1.Open("select * from persontemplemem ");
  // Only a priest number the table may hold is looked up.
  TKnownRows priests(*this, "select village_priest_id from village_priest");
  View.SetProgressPosition(0);
  View.SetProgressMax(JHCISQuery1.RecordCount());
  CountSourceRows(JHCISQuery1.RecordCount());
  int position = 0;
  for (JHCISQuery1.First(); !JHCISQuery1.Eof(); JHCISQuery1.Next()) {
    TDataSet& src = JHCISQuery1;
    View.SetProgressPosition(++position);
    if (std::find(PcuCodes.begin(), PcuCodes.end(), src["pcucodeperson"].AsString()) == PcuCodes.end()) {
      View.ProcessPendingEvents();
      continue;
    }
    const TValue priestId = src["priest_id"].Value();
    FindOrAppend(fcds, "select * from village_priest where village_priest_id = ?", {priestId}, priests);
    fcds["village_temple_id"] = numbered ? templeNumbers.Find(KeyOf(src), src["templeno"].AsInteger())
                                         : TValue(src["templeno"].AsInteger());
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
