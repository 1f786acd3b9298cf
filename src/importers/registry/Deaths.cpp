// The death register (persondeath): one person_death row per person, and the person
// marked as dead. Only the chosen units' deaths are read: another unit's person number names
// somebody else.
#include "console/JHCISConvertU.h"
#include "console/KnownRows.h"
#include "importers/shared/OtherUnits.h"

namespace jz {

void TJHCISConvertForm::ImportDeaths() {
  Log("Importing... person_death data");
  ClearOldData({"delete from person_death"});
  RecordOtherUnitRows(*this, "persondeath", "person_death", {"pcucodeperson", "pid"});
  JHCISQuery1.Open("select * from persondeath where pcucodeperson in (" + UnitIn() + ") ", UnitParams());
  CountSourceRows(JHCISQuery1.RecordCount());
  // Only a person the death register may hold is looked up.
  TKnownRows held(*this, "select person_id from person_death");
  for (JHCISQuery1.First(); !JHCISQuery1.Eof(); JHCISQuery1.Next()) {
    const int64_t pid = JHCISQuery1["pid"].AsInteger();
    FindOrAppend(fcds, "select * from person_death where person_id = ?", {TValue(pid)}, held);
    fcds["person_id"] = TValue(pid);

    // The person, when present, is marked as dead (person_id is the key of person); a death
    // date that cannot be read leaves the person's date as it is.
    TValue deathDate;
    if (Guarded([&] { deathDate = TValue(JHCISQuery1["deaddate"].AsDateTime()); }))
      QueryPacket("update person set death = \"Y\", death_date = ? where person_id = ?",
                  {deathDate, TValue(pid)});
    else
      QueryPacket("update person set death = \"Y\" where person_id = ?", {TValue(pid)});

    Guarded([&] { fcds["death_date"] = TValue(JHCISQuery1["deaddate"].AsDateTime()); });
    Guarded([&] { fcds["death_diag_1"] = JHCISQuery1["deadcause"].Value(); });
    Guarded([&] { fcds["death_source"] = JHCISQuery1["source"].Value(); });
    Guarded([&] { fcds["death_cause"] = JHCISQuery1["cdeatha"].Value(); });
    Guarded([&] {
      const std::string place = JHCISQuery1["deadplace"].AsString();
      const char first = place.empty() ? '\0' : place[0];
      if (first == '0' || first == 'X' || first == 'x') fcds["death_place"] = TValue(2);
      else if (first == '1' || first == '2')
        fcds["death_place"] = TValue(1);
    });
    fcds.Post();
  }
  fcds.Close();
  JHCISQuery1.Close();
  CommitAll();
}

}  // namespace jz
