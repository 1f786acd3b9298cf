// Immunisation: the booster vaccines given at the visits of the chosen unit become the target's
// immunisation record, a tree of one person_epi row per person, one person_epi_vaccine row per
// source visit and one person_epi_vaccine_list row per vaccine given at that visit; a person's
// nutrition measurements (person_epi_nutrition) come along when the person's record is created.
// A second pass brings the post-natal baby-care visits across, for children that already have a
// well-baby register row (person_wbc_post_care with its screen rows).
//
// Both passes read only the rows of the chosen units' persons (another unit's person number names
// somebody else) and join a visit by its unit and number; the rows left out are counted.
//
// No visits are made here: a target visit is found by its o_refer_number (the source visit number)
// and a source visit without one leaves the visit number empty.
//
// Lookups that cannot change while the importer runs are asked once: the visit number of a source
// visit (ovst is not written here), the catalogue id of a vaccine code, the well-baby register of a
// person; the nutrition measurements of all persons are read from the source in one query.
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "console/JHCISConvertU.h"
#include "console/Registers.h"
#include "gateway/RowHelpers.h"
#include "importers/shared/OtherUnits.h"

namespace jz {

namespace {

// One nutrition measurement of a person, as the source holds it.
struct TMeasurement {
  TValue VisitNo;
  TValue Weight;
  TValue Tall;
  TValue Measured;  // date of the measurement's own visit (null when the visit is missing)
};

// What the last write of a vaccination-visit row set, so that the next vaccine of the same visit
// (which would write the same values again) costs nothing.
struct TVaccineVisit {
  TValue Id;
  TValue PersonEpiId;
  TValue VaccineDate;
};

const TDateTime VaccineTime = TDateTime::Encode(1899, 12, 30, 8, 0, 0);

}  // namespace

void TJHCISConvertForm::ImportImmunisation() {
  Log("Importing... person_epi data");
  if (IsOptionChecked("ClearOldDataCheck")) {
    RunIgnoringErrors("delete from person_epi");
    // Not guarded: a failure here ends the run.
    for (const char* sql : {"delete from person_epi_vaccine", "delete from person_epi_vaccine_list",
                            "delete from person_epi_nutrition"})
      QueryPacket(sql);
    for (const char* sql : {"update serial set serial_no = 0 where name = \"person_epi_nutrition_id\"",
                            "update serial set serial_no = 0 where name = \"person_epi_id\"",
                            "update serial set serial_no = 0 where name = \"person_epi_vaccine_id\""})
      RunIgnoringErrors(sql);
  }

  // The visit number of a source visit: "" when the target holds no visit for it.
  std::unordered_map<int64_t, std::string> visitNumbers;
  auto visitNumber = [&](int64_t visitNo) -> const std::string& {
    auto it = visitNumbers.find(visitNo);
    if (it == visitNumbers.end())
      it = visitNumbers
               .emplace(visitNo, QueryValue("select vn from ovst where o_refer_number=?", {TValue(visitNo)}).AsText())
               .first;
    return it->second;
  };

  // The nutrition measurements of every person with immunisations, by person number; a measurement
  // taken at a visit with several vaccines is listed once per vaccine (only the first one makes a row).
  std::unordered_map<int64_t, std::vector<TMeasurement>> measurements;
  bool measurementsRead = false;
  auto measurementsOf = [&](int64_t pid) -> const std::vector<TMeasurement>& {
    if (!measurementsRead) {
      JHCISQuery2.Open(
          "select v.pid as epi_pid, n.visitno as visitno, n.weight, n.tall, x.visitdate as measured "
          "from visitnutrition n inner join visitepi v on v.visitno = n.visitno and v.pcucode = n.pcucode "
          "left join visit x on x.visitno = n.visitno and x.pcucode = n.pcucode and x.pid = v.pid "
          "where " + InUnits(*this, "v.pcucodeperson") + " order by v.pid ", UnitParams());
      for (const TRow& r : JHCISQuery2.Data().Rows)
        if (!r[0].IsNullOrEmpty()) measurements[r[0].AsInteger()].push_back({r[1], r[2], r[3], r[4]});
      JHCISQuery2.Close();
      measurementsRead = true;
    }
    static const std::vector<TMeasurement> None;
    auto it = measurements.find(pid);
    return it == measurements.end() ? None : it->second;
  };

  // Adds the measurements of a person whose record is being created. The date of a measurement is
  // that of its own visit; when that visit is missing from the source, the immunisation's date.
  auto importNutrition = [&](int64_t pid, int64_t personEpiId, const TValue& immunisationDate) {
    for (const TMeasurement& m : measurementsOf(pid)) {
      const std::string vn = visitNumber(m.VisitNo.AsInteger());
      if (!FindOrAppend(fcds2, "select * from person_epi_nutrition where vn = ?", {TValue(vn)})) {
        fcds2.Cancel();  // a measurement already brought across stays as it is
      } else {
        fcds2["person_epi_nutrition_id"] = TValue(NextSerial("person_epi_nutrition_id"));
        fcds2["person_epi_id"] = TValue(personEpiId);
        fcds2["person_epi_place_id"] = TValue(1);
        // A value that was not measured stays empty rather than becoming 0.
        fcds2["body_weight"] = m.Weight.IsNullOrEmpty() ? TValue::Null() : TValue(m.Weight.AsFloat());
        fcds2["height"] = m.Tall.IsNullOrEmpty() ? TValue::Null() : TValue(m.Tall.AsInteger());
        fcds2["nutrition_date"] = m.Measured.IsNullOrEmpty() ? immunisationDate : m.Measured;
        Guarded([&] { fcds2["vn"] = TValue(vn); });
        fcds2.Post();
      }
      View.ProcessPendingEvents();
    }
  };

  // The catalogue id of a vaccine code (empty when the catalogue has no such code).
  std::unordered_map<std::string, TValue> catalogueIds;
  auto catalogueId = [&](const std::string& code) -> const TValue& {
    auto it = catalogueIds.find(code);
    if (it == catalogueIds.end()) {
      TValue id = QueryValue("select epi_vaccine_id from epi_vaccine where vaccine_code = ?", {TValue(code)});
      it = catalogueIds.emplace(code, std::move(id)).first;
    }
    return it->second;
  };

  std::unordered_map<int64_t, TValue> personEpiIds;        // person number -> person_epi_id of a written record
  std::unordered_map<int64_t, TVaccineVisit> vaccineVisits;  // source visit number -> its last write

  TQuery& q = JHCISQuery1;
  const std::string boosters = "from visitepi e ,visit v   where e.visitno = v.visitno and e.pcucode = v.pcucode and "
                               "e.vaccinecode in ('DTP4','OPV4','JE1','JE2','JE3','DTP5','OPV5')  and v.pcucode in (" +
                               UnitIn() + ") ";
  std::vector<TValue> params = UnitParams();
  for (const TValue& unit : UnitParams()) params.push_back(unit);
  RecordOtherUnitRows(*this, "visitepi", "person_epi_vaccine", {"e.pcucode", "e.visitno", "e.vaccinecode"},
                      boosters + "and " + NotInUnits(*this, "v.pcucodeperson"), params);
  q.Open("select e.*,v.*,e.visitno as visitno  " + boosters + "and " + InUnits(*this, "v.pcucodeperson"), params);
  ForEachRow(q, TProgressForm::Cursor, TErrorForm::Unguarded, [&](int) {
    const TValue pidValue = q["pid"].Value();
    const int64_t visitNo = q["visitno"].AsInteger();
    // A row without a person number cannot be given to anybody.
    if (pidValue.IsNullOrEmpty()) {
      TRowEvent event;
      event.SourceTable = "visitepi";
      event.Key = SourceKey({{"pcucode", q["pcucode"].AsString()},
                             {"visitno", std::to_string(visitNo)},
                             {"vaccinecode", q["vaccinecode"].AsString()}});
      event.TargetTable = "person_epi_vaccine";
      event.What = "no person";
      event.Message = "the visit has no pid";
      RecordRow(std::move(event));
      return;
    }
    const int64_t pid = pidValue.AsInteger();
    const TValue visitDate = q["visitdate"].Value();

    // The person's record: found, or made together with the person's nutrition measurements.
    TValue personEpiId;
    if (auto known = personEpiIds.find(pid); known != personEpiIds.end()) {
      personEpiId = known->second;
    } else {
      bool written = true;
      if (FindOrAppend(fcds, "select * from person_epi where person_id = ?", {TValue(pid)})) {
        const int64_t id = NextSerial("person_epi_id");
        fcds["person_epi_id"] = TValue(id);
        fcds["person_id"] = TValue(pid);
        importNutrition(pid, id, visitDate);
        try {
          fcds.Post();
        } catch (const std::exception& e) {
          fcds.Cancel();
          RecordFailure(e.what());
          written = false;
        }
      } else {
        fcds.Cancel();  // an existing record stays unchanged
      }
      if (written) {
        personEpiId = fcds["person_epi_id"].Value();
        personEpiIds.emplace(pid, personEpiId);
      } else {
        // No row found reads as 0; a lookup that fails leaves the visit's link unset.
        if (!Guarded([&] {
              const TValue found = QueryValue("select person_epi_id from person_epi where person_id = ?", {TValue(pid)});
              personEpiId = TValue(found.IsEmpty() ? 0 : found.AsInteger());
            }))
          personEpiId = TValue::Null();
      }
    }

    // The vaccination visit: one row per source visit, shared by the vaccines given at it.
    TValue vaccineVisitId;
    bool visitWritten = true;
    auto last = vaccineVisits.find(visitNo);
    if (last != vaccineVisits.end() && last->second.PersonEpiId == personEpiId &&
        last->second.VaccineDate == visitDate) {
      vaccineVisitId = last->second.Id;
    } else {
      if (FindOrAppend(fcds, "select * from person_epi_vaccine where old_visitno = ?", {TValue(visitNo)})) {
        fcds["person_epi_vaccine_id"] = TValue(NextSerial("person_epi_vaccine_id"));
        fcds["old_visitno"] = TValue(visitNo);
        Guarded([&] { fcds["vn"] = TValue(visitNumber(visitNo)); });
      }
      if (!personEpiId.IsNullOrEmpty()) fcds["person_epi_id"] = personEpiId;
      fcds["vaccine_time"] = TValue(VaccineTime);
      fcds["vaccine_date"] = visitDate;
      fcds["person_epi_place_id"] = TValue(1);
      vaccineVisitId = fcds["person_epi_vaccine_id"].Value();
      try {
        fcds.Post();
        vaccineVisits[visitNo] = {vaccineVisitId, personEpiId, visitDate};
      } catch (const std::exception& e) {
        fcds.Cancel();
        RecordFailure(e.what());
        visitWritten = false;
        vaccineVisits.erase(visitNo);
      }
    }

    // The vaccine given: a list entry under the visit's row. A code the catalogue does not know
    // gives no entry; neither does a visit row that could not be written (the entry would point
    // at nothing).
    const std::string code = q["vaccinecode"].AsString();
    if (!visitWritten) return;
    try {
      const TValue vaccineId = catalogueId(code);
      if (vaccineId.IsNullOrEmpty()) throw EDatabaseError("vaccine code " + code + " is not in epi_vaccine");
      if (FindOrAppend(fcds2, "select * from person_epi_vaccine_list where person_epi_vaccine_id = ? and "
                              "epi_vaccine_id = ?",
                       {vaccineVisitId, vaccineId}))
        fcds2["person_epi_vaccine_list_id"] = TValue(NextSerial("person_epi_vaccine_list_id"));
      fcds2["person_epi_vaccine_id"] = vaccineVisitId;
      fcds2["epi_vaccine_id"] = TValue(vaccineId.AsInteger());
      fcds2.Post();
    } catch (const std::exception& e) {
      if (fcds2.Active()) fcds2.Cancel();
      RecordFailure(e.what());
    }
    fcds2.Close();
  });
  q.Close();
  fcds.Close();
  fcds2.Close();

  // ---- post-natal baby care, every unit ----
  Log("Import Baby care ....");
  RecordOtherUnitRows(*this, "visitbabycare", "person_wbc_post_care", {"a.pcucode", "a.visitno"},
                      "from visitbabycare a,visit v  where a.visitno=v.visitno and a.pcucode = v.pcucode and " +
                          NotInUnits(*this, "v.pcucodeperson"),
                      UnitParams());
  q.Open("select a.*,v.*  from visitbabycare a,visit v  where a.visitno=v.visitno and a.pcucode = v.pcucode and " +
             InUnits(*this, "v.pcucodeperson") + " order by v.visitdate",
         UnitParams());
  const int total = q.RecordCount();
  View.SetProgressMax(total);
  View.SetProgressPosition(0);
  CountSourceRows(total);

  // The well-baby register of a person ("" when the person has none).
  std::unordered_map<int64_t, TValue> registers;
  auto registerOf = [&](const TValue& pid) -> TValue {
    if (pid.IsNullOrEmpty()) return TValue();
    auto it = registers.find(pid.AsInteger());
    if (it != registers.end()) return it->second;
    TValue id;
    try {
      id = QueryValue("select person_wbc_id from person_wbc  where person_id = ?", {pid});
    } catch (const std::exception& e) {
      LogRowError(e.what());
      return TValue();
    }
    return registers.emplace(pid.AsInteger(), id).first->second;
  };

  struct TScreen {
    const char* Column;
    int Number;
  };
  static const TScreen Screens[] = {{"navel", 1}, {"skin", 2}, {"urine", 3}, {"feci", 4}, {"babyhealth", 5}};

  int n = 0;
  for (q.First(); !q.Eof(); q.Next()) {
    View.SetProgressPosition(++n);
    const TValue wbcId = registerOf(q["pid"].Value());
    if (wbcId.AsText().empty()) {
      View.ProcessPendingEvents();
      continue;
    }
    const TDateTime careDate = q["datecare"].AsDateTime();
    const TValue day(careDate.SqlDate());
    if (FindOrAppend(fcds, "select * from person_wbc_post_care where  person_wbc_id = ? and care_date = ?",
                     {wbcId, day})) {
      fcds["person_wbc_post_care_id"] = TValue(NextSerial("person_wbc_post_care_id"));
      fcds["person_wbc_id"] = TValue(wbcId.AsInteger());
      fcds["care_date"] = TValue(careDate);
    }
    Guarded([&] { fcds["anc_preg_care_location_id"] = TValue(q["locatecare"].AsInteger()); });
    const TValue careId = fcds["person_wbc_post_care_id"].Value();

    for (const TScreen& s : Screens) {
      const std::string text = q[s.Column].AsString();
      if (text.empty()) continue;
      if (FindOrAppend(fcds2, "select * from person_wbc_post_care_screen  where person_wbc_post_care_id = ? and "
                              "post_care_screen_id = ?",
                       {careId, TValue(s.Number)}))
        fcds2["person_wbc_post_care_screen_id"] = TValue(NextSerial("person_wbc_post_care_screen_id"));
      fcds2["person_wbc_post_care_id"] = careId;
      fcds2["post_care_screen_id"] = TValue(s.Number);
      fcds2["screen_value"] = TValue(text == "1" ? "Y" : "N");
      fcds2.Post();
      fcds2.Close();
    }

    // The visit's place among the baby's post-natal visits, by date.
    const TValue earlier = QueryValue(
        "select count(*) as cc from person_wbc_post_care where  person_wbc_id = ? and care_date < ?", {wbcId, day});
    fcds["care_number"] = TValue(1 + earlier.AsInteger());
    fcds.Post();
    View.ProcessPendingEvents();
  }
  q.Close();
  fcds.Close();
  fcds2.Close();
  CommitAll();
}

}  // namespace jz
