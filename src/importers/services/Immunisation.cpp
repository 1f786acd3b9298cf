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
#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "console/HeldRows.h"
#include "console/JHCISConvertU.h"
#include "console/Registers.h"
#include "console/RowBatch.h"
#include "gateway/RowHelpers.h"
#include "importers/shared/OtherUnits.h"
#include "importers/shared/TargetVisits.h"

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

// The screen rows of a post-natal baby-care visit: the source column and the screen's number.
struct TScreen {
  const char* Column;
  int Number;
};
const TScreen Screens[] = {{"navel", 1}, {"skin", 2}, {"urine", 3}, {"feci", 4}, {"babyhealth", 5}};

class TImmunisationImport {
 public:
  explicit TImmunisationImport(TJHCISConvertForm& form) : F(form) {}

  void Run();

 private:
  void ClearOldData();
  void Boosters();
  void BabyCare();

  // The booster vaccines.
  void Booster(TQuery& q);
  void RecordNoPerson(TQuery& q, int64_t visitNo);
  TValue PersonRecord(int64_t pid, const TValue& visitDate);
  void Nutrition(int64_t pid, int64_t personEpiId, const TValue& immunisationDate);
  bool VaccineVisit(int64_t visitNo, const TValue& personEpiId, const TValue& visitDate,
                    TValue& vaccineVisitId);
  void VaccineGiven(const std::string& code, const TValue& vaccineVisitId);
  const std::string& VisitNumber(int64_t visitNo);
  const std::vector<TMeasurement>& MeasurementsOf(int64_t pid);
  const TValue& CatalogueId(const std::string& code);
  // Post-natal baby care.
  void BabyCareVisit(TQuery& q);
  TValue RegisterOf(const TValue& pid);

  TJHCISConvertForm& F;
  // The visit number of a source visit: "" when the target holds no visit for it.
  std::unordered_map<int64_t, std::string> VisitNumbers;
  // The nutrition measurements of every person with immunisations, by person number; a measurement
  // taken at a visit with several vaccines is listed once per vaccine (only the first one makes a row).
  std::unordered_map<int64_t, std::vector<TMeasurement>> Measurements;
  bool MeasurementsRead = false;
  // The catalogue id of a vaccine code (empty when the catalogue has no such code).
  std::unordered_map<std::string, TValue> CatalogueIds;
  std::unordered_map<int64_t, TValue> PersonEpiIds;  // person number -> person_epi_id of a written record
  std::unordered_map<int64_t, TVaccineVisit> VaccineVisits;  // source visit number -> its last write
  // The well-baby register of a person ("" when the person has none).
  std::unordered_map<int64_t, TValue> Registers;
  // The target's visits and the rows its tables hold, read once after clearing.
  std::optional<TTargetVisits> Visits;
  // The visit numbers of the measurements this import wrote (exactly as written).
  std::unordered_set<std::string> NutritionWritten;
  std::optional<TKnownRows> PersonRows, NutritionRows, VaccineVisitRows, VaccineRows;
  // The well-baby registers, post-natal visits and screen rows the target holds, read once when
  // the baby-care pass starts; and the days of each register's visits, when all are known exactly.
  std::optional<THeldRows> HeldRegisters, HeldCare, HeldScreens;
  std::unordered_map<int64_t, std::vector<std::string>> CareDays;
  // New measurement and vaccine rows of the booster pass, written many a statement.
  TRowBatch* Batch = nullptr;
};

void TImmunisationImport::Run() {
  F.Log("Importing... person_epi data");
  if (F.IsOptionChecked("ClearOldDataCheck")) ClearOldData();
  Visits.emplace(F);
  PersonRows.emplace(F, "select person_id from person_epi");
  NutritionRows.emplace(F, "select vn from person_epi_nutrition");
  VaccineVisitRows.emplace(F, "select old_visitno from person_epi_vaccine");
  VaccineRows.emplace(F, "select person_epi_vaccine_id, epi_vaccine_id from person_epi_vaccine_list");
  Boosters();
  BabyCare();
}

void TImmunisationImport::ClearOldData() {
  F.RunIgnoringErrors("delete from person_epi");
  // Not guarded: a failure here ends the run.
  for (const char* sql : {"delete from person_epi_vaccine", "delete from person_epi_vaccine_list",
                          "delete from person_epi_nutrition"})
    F.QueryPacket(sql);
  for (const char* sql : {"update serial set serial_no = 0 where name = \"person_epi_nutrition_id\"",
                          "update serial set serial_no = 0 where name = \"person_epi_id\"",
                          "update serial set serial_no = 0 where name = \"person_epi_vaccine_id\""})
    F.RunIgnoringErrors(sql);
}

const std::string& TImmunisationImport::VisitNumber(int64_t visitNo) {
  auto it = VisitNumbers.find(visitNo);
  if (it == VisitNumbers.end()) {
    const TTargetVisit* visit = Visits->Find(visitNo);
    it = VisitNumbers.emplace(visitNo, visit ? visit->Vn.AsText() : std::string()).first;
  }
  return it->second;
}

const std::vector<TMeasurement>& TImmunisationImport::MeasurementsOf(int64_t pid) {
  if (!MeasurementsRead) {
    F.JHCISQuery2.Open(
        "select v.pid as epi_pid, n.visitno as visitno, n.weight, n.tall, x.visitdate as measured "
        "from visitnutrition n inner join visitepi v on v.visitno = n.visitno and v.pcucode = n.pcucode "
        "left join visit x on x.visitno = n.visitno and x.pcucode = n.pcucode and x.pid = v.pid "
        "where " +
            InUnits(F, "v.pcucodeperson") + " order by v.pid ",
        F.UnitParams());
    for (const TRow& r : F.JHCISQuery2.Data().Rows)
      if (!r[0].IsNullOrEmpty()) Measurements[r[0].AsInteger()].push_back({r[1], r[2], r[3], r[4]});
    F.JHCISQuery2.Close();
    MeasurementsRead = true;
  }
  static const std::vector<TMeasurement> None;
  auto it = Measurements.find(pid);
  return it == Measurements.end() ? None : it->second;
}

// Adds the measurements of a person whose record is being created. The date of a measurement is
// that of its own visit; when that visit is missing from the source, the immunisation's date.
void TImmunisationImport::Nutrition(int64_t pid, int64_t personEpiId, const TValue& immunisationDate) {
  TQuery& fcds2 = F.fcds2;
  for (const TMeasurement& m : MeasurementsOf(pid)) {
    const std::string vn = VisitNumber(m.VisitNo.AsInteger());
    // A measurement of a visit written a moment ago is found again and stays as it is.
    if (NutritionWritten.count(vn)) {
      F.View.ProcessPendingEvents();
      continue;
    }
    if (!F.FindOrAppend(fcds2, "select * from person_epi_nutrition where vn = ?", {TValue(vn)},
                        *NutritionRows)) {
      fcds2.Cancel();  // a measurement already brought across stays as it is
    } else {
      fcds2["person_epi_nutrition_id"] = TValue(F.NextSerial("person_epi_nutrition_id"));
      fcds2["person_epi_id"] = TValue(personEpiId);
      fcds2["person_epi_place_id"] = TValue(1);
      // A value that was not measured stays empty rather than becoming 0.
      fcds2["body_weight"] = m.Weight.IsNullOrEmpty() ? TValue::Null() : TValue(m.Weight.AsFloat());
      fcds2["height"] = m.Tall.IsNullOrEmpty() ? TValue::Null() : TValue(m.Tall.AsInteger());
      fcds2["nutrition_date"] = m.Measured.IsNullOrEmpty() ? immunisationDate : m.Measured;
      F.Guarded([&] { fcds2["vn"] = TValue(vn); });
      if (Batch) Batch->Feed(fcds2, TRowBatch::Unguarded);
      fcds2.Post();
      if (fcds2["vn"].AsString() == vn) NutritionWritten.insert(vn);
    }
    F.View.ProcessPendingEvents();
  }
}

const TValue& TImmunisationImport::CatalogueId(const std::string& code) {
  auto it = CatalogueIds.find(code);
  if (it == CatalogueIds.end()) {
    TValue id = F.QueryValue("select epi_vaccine_id from epi_vaccine where vaccine_code = ?", {TValue(code)});
    it = CatalogueIds.emplace(code, std::move(id)).first;
  }
  return it->second;
}

// ---- The booster vaccines given at the chosen units' visits ----

void TImmunisationImport::Boosters() {
  TQuery& q = F.JHCISQuery1;
  const std::string boosters =
      "from visitepi e ,visit v   where e.visitno = v.visitno and e.pcucode = v.pcucode and "
      "e.vaccinecode in ('DTP4','OPV4','JE1','JE2','JE3','DTP5','OPV5')  and v.pcucode in (" +
      F.UnitIn() + ") ";
  std::vector<TValue> params = F.UnitParams();
  for (const TValue& unit : F.UnitParams()) params.push_back(unit);
  RecordOtherUnitRows(F, "visitepi", "person_epi_vaccine", {"e.pcucode", "e.visitno", "e.vaccinecode"},
                      boosters + "and " + NotInUnits(F, "v.pcucodeperson"), params);
  q.Open("select e.*,v.*,e.visitno as visitno  " + boosters + "and " + InUnits(F, "v.pcucodeperson"), params);
  TRowBatch batch(F);
  Batch = &batch;
  F.ForEachRow(q, TProgressForm::Cursor, TErrorForm::Unguarded, [&](int) { Booster(q); });
  Batch = nullptr;
  q.Close();
  F.fcds.Close();
  F.fcds2.Close();
}

void TImmunisationImport::Booster(TQuery& q) {
  const TValue pidValue = q["pid"].Value();
  const int64_t visitNo = q["visitno"].AsInteger();
  // A row without a person number cannot be given to anybody.
  if (pidValue.IsNullOrEmpty()) {
    RecordNoPerson(q, visitNo);
    return;
  }
  const int64_t pid = pidValue.AsInteger();
  const TValue visitDate = q["visitdate"].Value();
  const TValue personEpiId = PersonRecord(pid, visitDate);
  TValue vaccineVisitId;
  const bool visitWritten = VaccineVisit(visitNo, personEpiId, visitDate, vaccineVisitId);
  // A visit row that could not be written gives no entry (the entry would point at nothing).
  const std::string code = q["vaccinecode"].AsString();
  if (!visitWritten) return;
  VaccineGiven(code, vaccineVisitId);
}

void TImmunisationImport::RecordNoPerson(TQuery& q, int64_t visitNo) {
  TRowEvent event;
  event.SourceTable = "visitepi";
  event.Key = SourceKey({{"pcucode", q["pcucode"].AsString()},
                         {"visitno", std::to_string(visitNo)},
                         {"vaccinecode", q["vaccinecode"].AsString()}});
  event.TargetTable = "person_epi_vaccine";
  event.What = "no person";
  event.Message = "the visit has no pid";
  F.RecordRow(std::move(event));
}

// The person's record: found, or made together with the person's nutrition measurements. Its id,
// or null when neither writing nor finding it worked.
TValue TImmunisationImport::PersonRecord(int64_t pid, const TValue& visitDate) {
  TQuery& fcds = F.fcds;
  TValue personEpiId;
  if (auto known = PersonEpiIds.find(pid); known != PersonEpiIds.end()) return known->second;
  bool written = true;
  if (F.FindOrAppend(fcds, "select * from person_epi where person_id = ?", {TValue(pid)}, *PersonRows)) {
    const int64_t id = F.NextSerial("person_epi_id");
    fcds["person_epi_id"] = TValue(id);
    fcds["person_id"] = TValue(pid);
    Nutrition(pid, id, visitDate);
    try {
      fcds.Post();
    } catch (const std::exception& e) {
      fcds.Cancel();
      F.RecordFailure(e.what());
      written = false;
    }
  } else {
    fcds.Cancel();  // an existing record stays unchanged
  }
  if (written) {
    personEpiId = fcds["person_epi_id"].Value();
    PersonEpiIds.emplace(pid, personEpiId);
  } else {
    // No row found reads as 0; a lookup that fails leaves the visit's link unset.
    if (!F.Guarded([&] {
          const TValue found =
              F.QueryValue("select person_epi_id from person_epi where person_id = ?", {TValue(pid)});
          personEpiId = TValue(found.IsEmpty() ? 0 : found.AsInteger());
        }))
      personEpiId = TValue::Null();
  }
  return personEpiId;
}

// The vaccination visit: one row per source visit, shared by the vaccines given at it. Sets its
// id; false when the row could not be written.
bool TImmunisationImport::VaccineVisit(int64_t visitNo, const TValue& personEpiId, const TValue& visitDate,
                                       TValue& vaccineVisitId) {
  TQuery& fcds = F.fcds;
  auto last = VaccineVisits.find(visitNo);
  if (last != VaccineVisits.end() && last->second.PersonEpiId == personEpiId &&
      last->second.VaccineDate == visitDate) {
    vaccineVisitId = last->second.Id;
    return true;
  }
  if (F.FindOrAppend(fcds, "select * from person_epi_vaccine where old_visitno = ?", {TValue(visitNo)},
                     *VaccineVisitRows)) {
    fcds["person_epi_vaccine_id"] = TValue(F.NextSerial("person_epi_vaccine_id"));
    fcds["old_visitno"] = TValue(visitNo);
    F.Guarded([&] { fcds["vn"] = TValue(VisitNumber(visitNo)); });
  }
  if (!personEpiId.IsNullOrEmpty()) fcds["person_epi_id"] = personEpiId;
  fcds["vaccine_time"] = TValue(VaccineTime);
  fcds["vaccine_date"] = visitDate;
  fcds["person_epi_place_id"] = TValue(1);
  vaccineVisitId = fcds["person_epi_vaccine_id"].Value();
  try {
    fcds.Post();
    VaccineVisits[visitNo] = {vaccineVisitId, personEpiId, visitDate};
  } catch (const std::exception& e) {
    fcds.Cancel();
    F.RecordFailure(e.what());
    VaccineVisits.erase(visitNo);
    return false;
  }
  return true;
}

// The vaccine given: a list entry under the visit's row. A code the catalogue does not know gives
// no entry.
void TImmunisationImport::VaccineGiven(const std::string& code, const TValue& vaccineVisitId) {
  TQuery& fcds2 = F.fcds2;
  try {
    const TValue vaccineId = CatalogueId(code);
    if (vaccineId.IsNullOrEmpty()) throw EDatabaseError("vaccine code " + code + " is not in epi_vaccine");
    if (F.FindOrAppend(fcds2,
                       "select * from person_epi_vaccine_list where person_epi_vaccine_id = ? and "
                       "epi_vaccine_id = ?",
                       {vaccineVisitId, vaccineId}, *VaccineRows))
      fcds2["person_epi_vaccine_list_id"] = TValue(F.NextSerial("person_epi_vaccine_list_id"));
    fcds2["person_epi_vaccine_id"] = vaccineVisitId;
    fcds2["epi_vaccine_id"] = TValue(vaccineId.AsInteger());
    // A refused new entry is a failed row, as below, when its batch is written.
    if (Batch) Batch->Feed(fcds2, TRowBatch::Guarded);
    fcds2.Post();
  } catch (const std::exception& e) {
    if (fcds2.Active()) fcds2.Cancel();
    F.RecordFailure(e.what());
  }
  fcds2.Close();
}

// ---- Post-natal baby care, every unit ----

void TImmunisationImport::BabyCare() {
  TQuery& q = F.JHCISQuery1;
  F.Log("Import Baby care ....");
  RecordOtherUnitRows(
      F, "visitbabycare", "person_wbc_post_care", {"a.pcucode", "a.visitno"},
      "from visitbabycare a,visit v  where a.visitno=v.visitno and a.pcucode = v.pcucode and " +
          NotInUnits(F, "v.pcucodeperson"),
      F.UnitParams());
  q.Open(
      "select a.*,v.*  from visitbabycare a,visit v  where a.visitno=v.visitno and a.pcucode = v.pcucode "
      "and " +
          InUnits(F, "v.pcucodeperson") + " order by v.visitdate",
      F.UnitParams());
  HeldRegisters.emplace(F, "person_wbc", std::vector<std::string>{"person_id"});
  HeldCare.emplace(F, "person_wbc_post_care", std::vector<std::string>{"person_wbc_id", "care_date"});
  HeldScreens.emplace(F, "person_wbc_post_care_screen",
                      std::vector<std::string>{"person_wbc_post_care_id", "post_care_screen_id"});
  if (HeldCare->Usable()) {
    const TDataPacket& care = HeldCare->Rows();
    const int wbc = care.FieldIndex("person_wbc_id"), date = care.FieldIndex("care_date");
    for (const TRow& r : care.Rows) {
      int64_t id = 0;
      // A visit without a day is never earlier than another.
      if (r[wbc].IsNull() || !TryTextToInteger(r[wbc].AsText(), id) || r[date].IsNull()) continue;
      CareDays[id].push_back(r[date].DatePtr()->SqlDate());
    }
  }
  // New screen rows are written many a statement.
  TRowBatch batch(F);
  batch.Feed(F.fcds2, TRowBatch::Unguarded);
  F.ForEachRow(q, TProgressForm::Silent, TErrorForm::Unguarded, [&](int) { BabyCareVisit(q); });
  q.Close();
  F.fcds.Close();
  F.fcds2.Close();
  F.CommitAll();
}

TValue TImmunisationImport::RegisterOf(const TValue& pid) {
  if (pid.IsNullOrEmpty()) return TValue();
  auto it = Registers.find(pid.AsInteger());
  if (it != Registers.end()) return it->second;
  TValue id;
  try {
    TDataPacket held;
    switch (HeldRegisters->Find({pid}, held)) {
      case THeldRows::TAnswer::None: break;
      case THeldRows::TAnswer::Row: id = held.Rows[0][held.FieldIndex("person_wbc_id")]; break;
      case THeldRows::TAnswer::Ask:
        id = F.QueryValue("select person_wbc_id from person_wbc  where person_id = ?", {pid});
        break;
    }
  } catch (const std::exception& e) {
    F.LogRowError(e.what());
    return TValue();
  }
  return Registers.emplace(pid.AsInteger(), id).first->second;
}

// One baby-care visit of a child with a well-baby register: the visit row, its screen rows and its
// place among the baby's post-natal visits.
void TImmunisationImport::BabyCareVisit(TQuery& q) {
  TQuery& fcds = F.fcds;
  TQuery& fcds2 = F.fcds2;
  const TValue wbcId = RegisterOf(q["pid"].Value());
  if (wbcId.AsText().empty()) return;
  const TDateTime careDate = q["datecare"].AsDateTime();
  const TValue day(careDate.SqlDate());
  const bool added = F.FindOrAppend(
      fcds, "select * from person_wbc_post_care where  person_wbc_id = ? and care_date = ?", {wbcId, day}, *HeldCare);
  if (added) {
    fcds["person_wbc_post_care_id"] = TValue(F.NextSerial("person_wbc_post_care_id"));
    fcds["person_wbc_id"] = TValue(wbcId.AsInteger());
    fcds["care_date"] = TValue(careDate);
  }
  // A visit found that would be written with the values it holds is left as it is.
  const TValue heldLocation = fcds["anc_preg_care_location_id"].Value(), heldNumber = fcds["care_number"].Value();
  F.Guarded([&] { fcds["anc_preg_care_location_id"] = TValue(q["locatecare"].AsInteger()); });
  const TValue careId = fcds["person_wbc_post_care_id"].Value();

  for (const TScreen& s : Screens) {
    const std::string text = q[s.Column].AsString();
    if (text.empty()) continue;
    if (F.FindOrAppend(fcds2,
                       "select * from person_wbc_post_care_screen  where person_wbc_post_care_id = ? and "
                       "post_care_screen_id = ?",
                       {careId, TValue(s.Number)}, *HeldScreens))
      fcds2["person_wbc_post_care_screen_id"] = TValue(F.NextSerial("person_wbc_post_care_screen_id"));
    fcds2["person_wbc_post_care_id"] = careId;
    fcds2["post_care_screen_id"] = TValue(s.Number);
    fcds2["screen_value"] = TValue(text == "1" ? "Y" : "N");
    fcds2.Post();
    fcds2.Close();
  }

  // The visit's place among the baby's post-natal visits, by date: counted in memory when every
  // visit of the register is known by its day.
  int64_t register_ = 0;
  const bool counted = HeldCare->Usable() && TryTextToInteger(wbcId.AsText(), register_) &&
                       fcds["care_date"].DataType() == TFieldType::Date;
  if (counted) {
    const std::vector<std::string>& days = CareDays[register_];
    fcds["care_number"] =
        TValue(1 + static_cast<int64_t>(std::count_if(days.begin(), days.end(),
                                                      [&](const std::string& d) { return d < day.AsText(); })));
  } else {
    const TValue earlier = F.QueryValue(
        "select count(*) as cc from person_wbc_post_care where  person_wbc_id = ? and care_date < ?",
        {wbcId, day});
    fcds["care_number"] = TValue(1 + earlier.AsInteger());
  }
  auto same = [](const TValue& a, const TValue& b) { return a.IsNull() == b.IsNull() && a.AsText() == b.AsText(); };
  if (!added && same(fcds["anc_preg_care_location_id"].Value(), heldLocation) &&
      same(fcds["care_number"].Value(), heldNumber)) {
    fcds.Cancel();
    return;
  }
  fcds.Post();
  if (counted && added) CareDays[register_].push_back(day.AsText());
}

}  // namespace

void TJHCISConvertForm::ImportImmunisation() { TImmunisationImport(*this).Run(); }

}  // namespace jz
