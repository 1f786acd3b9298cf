// Families: JHCIS numbers a family within its house (person.familyno); the target keeps
// families in a table of their own. The first pass builds the target families from the
// chosen unit's distinct house and family-number pairs, the second points every target
// person at their family.
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "console/ColumnUpdates.h"
#include "console/JHCISConvertU.h"
#include "console/Registers.h"
#include "console/RowBatch.h"
#include "gateway/RowHelpers.h"

namespace jz {

void TJHCISConvertForm::SyncFamilies() {
  // A person lives in a house of their own unit: house numbers are the unit's own.
  JHCISQuery1.Open(
      "select p.hcode,p.familyno,h.house_id from  person p,house h  where  p.hcode=h.hcode and "
      "p.pcucodeperson = h.pcucode and h.pcucode in (" +
          UnitIn() + ") " + " group by hcode,familyno  ",
      UnitParams());
  const int pairs = JHCISQuery1.RecordCount();
  CountSourceRows(pairs);
  // A person whose house the unit does not have belongs to no family.
  {
    std::vector<TValue> params = UnitParams();
    const TDataPacket homeless = ZJHCISConnection.Query(
        "select p.pcucodeperson, p.pid, p.hcode from person p where p.pcucodeperson in (" + UnitIn() +
            ") and not exists (select 1 from house h where h.hcode = p.hcode and h.pcucode = "
            "p.pcucodeperson)",
        params);
    for (const TRow& r : homeless.Rows) {
      TRowEvent event;
      event.SourceTable = "person";
      event.Key = SourceKey({{"pcucodeperson", r[0].AsText()}, {"pid", r[1].AsText()}});
      event.TargetTable = "family";
      event.What = "no house";
      event.Message =
          "the unit has no house " + (r[2].IsNull() ? std::string("(none given)") : r[2].AsText());
      RecordRow(std::move(event));
    }
  }
  View.SetProgressMax(pairs);
  Log("Sync Family no ");
  ClearOldData({"delete from family"});

  // Families are numbered by their position in the source result. Families that the
  // target still holds (no clearing) keep their ids: the new ones are numbered above them,
  // and a house and family number the target holds already is found there, not added again.
  const int64_t above = IntegerOrZero(QueryValue("select max(family_id) as cc from family"));
  std::set<std::pair<std::string, std::string>> held;
  if (auto p = QueryPacket("select house_id, family_no from family"))
    for (const TRow& r : p->Rows) held.emplace(r[0].AsText(), r[1].AsText());
  fcds.Open("select * from family ");
  {
    // New families are written many a statement.
    TRowBatch batch(*this);
    batch.Feed(fcds, TRowBatch::Unguarded);
    for (JHCISQuery1.First(); !JHCISQuery1.Eof();) {
      if (batch.Full()) batch.Flush();
      const int position = JHCISQuery1.RecNo();
      View.SetStatusText("Processing ... " + std::to_string(position) + "/" + std::to_string(pairs));
      if (held.count(
              {JHCISQuery1["house_id"].AsString(), std::to_string(JHCISQuery1["familyno"].AsInteger())})) {
        JHCISQuery1.Next();
        View.ProcessPendingEvents();
        continue;
      }
      fcds.Append();
      fcds["house_id"] = JHCISQuery1["house_id"].Value();
      fcds["family_id"] = TValue(above + position);
      fcds["family_no"] = TValue(JHCISQuery1["familyno"].AsInteger());
      JHCISQuery1.Next();
      fcds.Post();
      View.ProcessPendingEvents();
    }
    batch.Flush();
  }
  fcds.Close();
  JHCISQuery1.Close();
  CommitAll();
  SerialFix("family_id", "family", "family_id");

  // The source's family numbers, read once: a person of the source is found by the key
  // (unit, pid). A person the list does not hold exactly is asked for on its own.
  std::map<std::pair<int64_t, std::string>, TValue> familyNoOfPerson;
  {
    TDataPacket all = ZJHCISConnection.Query("select pid, pcucodeperson, familyno from person");
    for (const auto& row : all.Rows)
      familyNoOfPerson.emplace(std::make_pair(row[0].AsInteger(), row[1].AsText()), row[2]);
  }
  // The families do not change in this pass: they are read once, and a house and family number
  // held by exactly one family is answered from memory. Any other is asked for once.
  std::map<std::pair<std::string, std::string>, int64_t> familyIdOf;
  std::map<std::pair<int64_t, int64_t>, std::vector<int64_t>> familiesOfHouse;
  if (auto p = QueryPacket("select house_id, family_no, family_id from family"))
    for (const TRow& r : p->Rows)
      if (!r[0].IsNull() && !r[1].IsNull())
        familiesOfHouse[{r[0].AsInteger(), r[1].AsInteger()}].push_back(r[2].AsInteger());
  auto familyIdFor = [&](const std::pair<std::string, std::string>& key) {
    int64_t house = 0, number = 0;
    if (TryTextToInteger(key.first, house) && TryTextToInteger(key.second, number)) {
      auto held = familiesOfHouse.find({house, number});
      if (held == familiesOfHouse.end()) return int64_t{0};
      if (held->second.size() == 1) return held->second.front();
    }
    return IntegerOrZero(QueryValue("select family_id from family where house_id=? and family_no=?",
                                    {TValue(key.first), TValue(key.second)}));
  };

  fcds.Open("select * from person");
  Log("Sync Family id ");
  const int persons = fcds.RecordCount();
  // On a MySQL or MariaDB target the family ids are set many persons a statement, and a person
  // whose family id stays is not written.
  std::optional<TColumnUpdates> familyIds;
  if (TColumnUpdates::Available(*this)) familyIds.emplace(*this, "person", "person_id", "family_id");
  auto loop = [&] {
    for (fcds.First(); !fcds.Eof(); fcds.Next()) {
      const TValue personId = fcds["person_id"].Value();
      const std::string unit = fcds["jhcis_pcucodeperson"].AsString();
      bool found = false;
      TValue familyNo;
      auto known = familyNoOfPerson.find({personId.AsInteger(), unit});
      if (known != familyNoOfPerson.end()) {
        found = true;
        familyNo = known->second;
      } else {
        JHCISQuery1.Open("select familyno from person  where pid=? and pcucodeperson=?",
                         {personId, TValue(unit)});
        found = !JHCISQuery1.IsEmpty();
        if (found) familyNo = JHCISQuery1["familyno"].Value();
        JHCISQuery1.Close();
      }
      View.SetStatusText("Processing ... " + std::to_string(fcds.RecNo()) + "/" + std::to_string(persons));
      if (found) {
        const std::pair<std::string, std::string> key{fcds["house_id"].AsString(), familyNo.AsText()};
        auto family = familyIdOf.find(key);
        if (family == familyIdOf.end()) family = familyIdOf.emplace(key, familyIdFor(key)).first;
        const TValue held = fcds["family_id"].Value();
        if (!familyIds) {
          fcds.Edit();
          fcds["family_id"] = TValue(family->second);
          fcds.Post();
        } else if (held.IsNull() || held.AsText() != std::to_string(family->second)) {
          familyIds->Set(personId, TValue(family->second));
        }
      }
      View.ProcessPendingEvents();
    }
  };
  // What the persons before an error were given stays.
  if (familyIds) familyIds->Around(loop);
  else
    loop();
  fcds.Close();
  CommitAll();
}

}  // namespace jz
