// The well-baby import: a register row (person_wbc) for each young child, with its birth record
// (person_labour), its post-natal baby-care visits (person_wbc_post_care) and its immunisations
// (person_wbc_service, one per child and day, and person_wbc_vaccine_detail, one per vaccine);
// then, for the immunisation visits not handled that way, the target visit (ovst, made by the
// visit-row rules when the patient has none that day) and its vaccine line (ovst_vaccine).
//
// Three passes over the source, each over the children of the chosen units only (another unit's
// child number names somebody else; a visit is joined by its unit and number):
//  1. children with a delivery record (visitancdeliverchild);
//  2. infants born within the last 356 days whose immunisations pass 1 did not handle;
//  3. every immunisation visit that passes 1 and 2 did not handle.
// Only children without a register row are worked on in passes 1 and 2; the immunisation visits of
// a child registered already are still counted as handled by the pass that would take them, so a
// second run without clearing does not give them vaccine lines in pass 3.
//
// The visits handled by passes 1 and 2 are kept as a set of visit numbers and left out of the later
// passes' rows in memory (a list bound into the statement could outgrow what the server takes).
// The vaccine catalogues (wbc_vaccine, person_vaccine) are asked once per code. The children and
// birth records the target holds, and the children that have service or baby-care rows, are read
// once after the clearing: a row that cannot be there is added without a look-up, and a child's
// service days and care days written in this run are kept in memory. The target visits are read
// once for passes 1 and 2 (only pass 3 writes visits). A child's
// immunisations and baby-care visits are read from the source once for every child and
// served per child (a per-child query scans the source's immunisations, which are not
// indexed by person).
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "console/JHCISConvertU.h"
#include "console/RowBatch.h"
#include "gateway/RowHelpers.h"
#include "importers/services/VisitRows.h"
#include "importers/shared/OtherUnits.h"
#include "importers/shared/TargetVisits.h"

namespace jz {

namespace {

// The twelve immunisation codes of the well-baby register (pass 2 takes seven of them per child).
#define JZ_WBC_CODES "'BCG','HBV1','HBV2','HBV3','DTP1','DTP2','DTP3','OPV1','OPV2','OPV3','MEAS','MMR'"

const std::string WbcSelect = "select * from person_wbc where person_id = ?";
const std::string LabourSelect = "select * from person_labour where person_id = ?";
// A child's baby-care visits by date, read for every child at once (the child's number as jz_child);
// the units' condition and the order follow.
const std::string AllBabyCareSelect =
    "select b.*,v.*,v.pid as jz_child  from visitbabycare b ,visit v  where v.visitno = b.visitno and "
    "v.pcucode = b.pcucode ";
const std::string AllBabyCareOrder = " order by v.pid, v.visitdate ";
const std::string PostCareSelect =
    "select * from person_wbc_post_care where person_wbc_id = ? and care_date = ?";
const std::string EarlierCareCount =
    "select count(*) as cc from person_wbc_post_care where person_wbc_id = ? and care_date < ?";
// A child's immunisations of the twelve codes (pass 1) or of the seven (pass 2), read for every
// child at once (the child's number as jz_child). Each of these selects is followed by the units'
// condition on the visit's person.
const std::string AllChildVaccinesSelect =
    "select e.*,v.*,e.visitno as visitno,e.pid as jz_child  from visitepi e ,visit v   where e.visitno = "
    "v.visitno   "
    "and e.pcucode = v.pcucode and e.vaccinecode in (" JZ_WBC_CODES ") and ";
const std::string InfantsSelect =
    "select e.*,v.*  from visitepi e ,visit v ,person p  where e.visitno = v.visitno   "
    "and e.pcucode = v.pcucode and e.vaccinecode in (" JZ_WBC_CODES
    ")  and p.pid = v.pid and "
    "p.pcucodeperson = v.pcucodeperson and p.birth>=?  and ";
const std::string VaccineVisitsSelect =
    "select e.*,v.*,e.visitno as visitno  from visitepi e ,visit v   where e.visitno = v.visitno   "
    "and e.pcucode = v.pcucode and e.vaccinecode in (" JZ_WBC_CODES ") and ";
const std::string ServiceSelect =
    "select * from person_wbc_service where person_wbc_id = ? and  service_date = ?";
const std::string DetailSelect = "select * from person_wbc_vaccine_detail limit 0 ";
const std::string WbcVaccineLookup = "select wbc_vaccine_id from wbc_vaccine  where  wbc_vaccine_code = ?";
const std::string VisitVn = "select vn from ovst where o_refer_number=?";
const std::string PersonVaccineLookup = "select person_vaccine_id from person_vaccine where vaccine_code = ?";
const std::string OvstVaccineSelect = "select * from ovst_vaccine where vn = ? and person_vaccine_id = ?";

#undef JZ_WBC_CODES

// A new immunisation visit's time starts at the source visit's start time; a visit without one
// starts at the beginning of the working day.
const TDateTime WorkingDayStart = TDateTime::Encode(1899, 12, 30, 8, 0, 0);

class TWellBabyImport {
 public:
  explicit TWellBabyImport(TJHCISConvertForm& form) : F(form), VisitRows(form) {}

  void Run();

 private:
  void Prepare();
  void DeliveredChildren();
  void Infants();
  void VaccineVisits();
  void CloseWithCounts();

  // The rows of a source select, read once, by child (the column named "jz_child").
  class TRowsByChild {
   public:
    void Load(TDataPacket packet, const std::function<bool(const TRow&, const TRow&)>& before);
    bool Loaded() const { return Done; }
    TMemTable Of(int64_t pid, const std::function<bool(const TRow&)>& keep = {}) const;
    int Column(const std::string& name) const { return All.FieldIndex(name); }

   private:
    bool Done = false;
    TDataPacket All;
    std::unordered_map<int64_t, std::vector<size_t>> RowsOf;
  };
  TMemTable ChildVaccines(int64_t pid, bool infantCodesOnly);

  void Immunisation(TDataSet& epi, int64_t wbcId);
  void VaccineGiven(TDataSet& epi, const TValue& serviceId);
  void BabyCare(int64_t pid, int64_t wbcId);
  void BirthRecord(TDataSet& child, int64_t pid);
  std::optional<std::string> EnsureVisit(TDataSet& epi);
  // A row's visit number is one that pass 1 or 2 handled.
  bool Covered(TDataSet& row) { return CoveredVisits.count(row["visitno"].AsInteger()) > 0; }
  void CoverNothingYet() {
    // Without a handled visit the exclusion still names visit number 0, as it always has.
    if (CoveredVisits.empty()) CoveredVisits.insert(0);
  }

  // wbc_vaccine_id of a code, or the message of the failed lookup.
  struct TWbcVaccine {
    int64_t Id = 0;
    std::string Error;
  };
  const TWbcVaccine& WbcVaccine(const std::string& code);
  int64_t PersonVaccine(const std::string& code);

  TJHCISConvertForm& F;
  TVisitRows VisitRows;
  std::unordered_set<int64_t> CoveredVisits;
  std::unordered_map<std::string, TWbcVaccine> WbcVaccines;
  std::unordered_map<std::string, int64_t> PersonVaccines;
  std::optional<TDataPacket> DetailShape;
  TRowsByChild Vaccinations, BabyCareVisits;

  // What the target holds, read once where first needed (passes 1 and 2).
  void ReadChildrenWithRows(bool& read, const char* select, std::unordered_set<int64_t>& into);
  bool ServicesRead = false, CareRead = false;
  TMemTable Registered(int64_t pid);
  TMemTable BirthRecordOf(int64_t pid);
  std::optional<TKnownRows> HeldChildren, HeldBirthRecords;
  // The batch of the children's passes (none outside them).
  TRowBatch* Batch = nullptr;
  std::optional<TDataPacket> WbcShape, LabourShape, ServiceShape;
  std::optional<TTargetVisits> TargetVisits;
  // A day a child's rows are kept under, when the day is exact (a date without a time of day, in a
  // date column); "" when it is not.
  static std::string ExactDay(const TDateTime& day, TFieldType column);
  // The children whose service or care rows must be looked up: rows held before this run, or a row
  // written under a day that is not exact. For any other child, the rows of this run are known.
  std::unordered_set<int64_t> AskServices, AskCare;
  std::map<std::pair<int64_t, std::string>, TValue> ServicesWritten;  // service id by child and day
  std::unordered_map<int64_t, std::vector<std::string>> CareDaysWritten;
};

void TWellBabyImport::TRowsByChild::Load(TDataPacket packet,
                                         const std::function<bool(const TRow&, const TRow&)>& before) {
  All = std::move(packet);
  const int child = All.FieldIndex("jz_child");
  for (size_t i = 0; i < All.Rows.size(); ++i)
    if (!All.Rows[i][child].IsNullOrEmpty()) RowsOf[All.Rows[i][child].AsInteger()].push_back(i);
  if (before)
    for (auto& [pid, rows] : RowsOf)
      std::stable_sort(rows.begin(), rows.end(),
                       [&](size_t a, size_t b) { return before(All.Rows[a], All.Rows[b]); });
  Done = true;
}

TMemTable TWellBabyImport::TRowsByChild::Of(int64_t pid, const std::function<bool(const TRow&)>& keep) const {
  TDataPacket p;
  p.Fields = All.Fields;
  if (auto it = RowsOf.find(pid); it != RowsOf.end())
    for (size_t i : it->second)
      if (!keep || keep(All.Rows[i])) p.Rows.push_back(All.Rows[i]);
  return TMemTable(std::move(p));
}

// Loads a select's result into an in-memory table, and writes the table's changes back to the
// table the select reads.
TMemTable LoadTable(TJHCISConvertForm& f, const std::string& sql, const std::vector<TValue>& params) {
  return TMemTable(*f.QueryPacket(sql, params));
}
// With a batch, new rows are kept back in it.
void WriteBack(TJHCISConvertForm& f, const TMemTable& t, const std::string& sql, const std::vector<TValue>& params,
               TRowBatch* batch = nullptr) {
  if (t.ChangeCount() == 0) return;
  if (batch) f.ApplyPacketChanges(t, sql, params, *batch);
  else
    f.ApplyPacketChanges(t, sql, params);
}

// The children that have rows in a table (service or care days), read where first needed.
void TWellBabyImport::ReadChildrenWithRows(bool& read, const char* select,
                                           std::unordered_set<int64_t>& into) {
  if (read) return;
  if (auto p = F.QueryPacket(select))
    for (const TRow& r : p->Rows)
      if (!r[0].IsNull()) into.insert(r[0].AsInteger());
  read = true;
}

// The child's register row: empty without asking when the target cannot hold it.
TMemTable TWellBabyImport::Registered(int64_t pid) {
  if (!HeldChildren) HeldChildren.emplace(F, "select person_id from person_wbc");
  if (HeldChildren->MayHold({TValue(pid)})) return LoadTable(F, WbcSelect, {TValue(pid)});
  if (!WbcShape)
    WbcShape = F.QueryPacket("select * from person_wbc where person_id = ? and 1=0", {TValue(0)});
  return TMemTable(*WbcShape);
}

TMemTable TWellBabyImport::BirthRecordOf(int64_t pid) {
  if (!HeldBirthRecords) HeldBirthRecords.emplace(F, "select person_id from person_labour");
  if (HeldBirthRecords->MayHold({TValue(pid)})) return LoadTable(F, LabourSelect, {TValue(pid)});
  if (!LabourShape)
    LabourShape = F.QueryPacket("select * from person_labour where person_id = ? and 1=0", {TValue(0)});
  return TMemTable(*LabourShape);
}

std::string TWellBabyImport::ExactDay(const TDateTime& day, TFieldType column) {
  if (column != TFieldType::Date && column != TFieldType::DateTime) return {};
  if (day.Milliseconds() != day.DateOnly().Milliseconds()) return {};
  return day.SqlDate();
}

void TWellBabyImport::Run() {
  Prepare();
  {
    // The new rows of the children's passes are written many a statement.
    TRowBatch batch(F);
    Batch = &batch;
    struct TForget {
      TRowBatch*& Batch;
      ~TForget() { Batch = nullptr; }
    } forget{Batch};
    DeliveredChildren();
    Infants();
    batch.Flush();
  }
  VaccineVisits();
  CloseWithCounts();
}

void TWellBabyImport::Prepare() {
  F.JHCISQuery1.Close();
  if (F.IsOptionChecked("ClearOldDataCheck")) {
    F.RunIgnoringErrors("delete from person_wbc");
    for (const char* sql :
         {"delete from person_wbc_service", "delete from person_labour", "delete from person_wbc_post_care"})
      F.QueryPacket(sql);
    // The rows that only point into the cleared tables go with them: a vaccine given at a service,
    // a screen value of a baby-care visit.
    for (const char* sql : {"delete from person_wbc_vaccine_detail where person_wbc_service_id not in "
                            "(select person_wbc_service_id from person_wbc_service)",
                            "delete from person_wbc_post_care_screen where person_wbc_post_care_id not in "
                            "(select person_wbc_post_care_id from person_wbc_post_care)"})
      F.QueryPacket(sql);
  }
  // The rows of other units' children are left out; they are counted once here.
  RecordOtherUnitRows(
      F, "visitancdeliverchild", "person_wbc", {"pcucodeperson", "pid", "pregno", "childno"},
      "from visitancdeliverchild where " + NotInUnits(F, "coalesce(pcucodechild, pcucodeperson)"),
      F.UnitParams());
  RecordOtherUnitRows(
      F, "visitbabycare", "person_wbc_post_care", {"b.pcucode", "b.visitno"},
      "from visitbabycare b, visit v where v.visitno = b.visitno and v.pcucode = b.pcucode and " +
          NotInUnits(F, "v.pcucodeperson"),
      F.UnitParams());
  RecordOtherUnitRows(
      F, "visitepi", "person_wbc_service", {"e.pcucode", "e.visitno", "e.vaccinecode"},
      VaccineVisitsSelect.substr(VaccineVisitsSelect.find("from ")) + NotInUnits(F, "v.pcucodeperson"),
      F.UnitParams());
  // The per-child queries look visits up by number and person, and infants by person.
  F.CreateSourceVisitIndexes();
}

void TWellBabyImport::BirthRecord(TDataSet& child, int64_t pid) {
  TMemTable labour = BirthRecordOf(pid);
  if (!labour.IsEmpty()) return;  // an existing birth record is left as it is
  labour.Append();
  labour["person_id"] = TValue(pid);
  labour["gravida"] = TValue(child["pregno"].Value().AsInteger());
  // A value that is null or cannot be read leaves its column empty.
  F.Guarded([&] { labour["has_vitk"] = TValue(YesNo(child["vitamink"].Value().AsInteger() == 1)); });
  for (const auto& [from, to] : {std::pair{"tall", "body_length"}, std::pair{"weight", "birth_weight"},
                                 std::pair{"headcycle", "head_length"}, std::pair{"a1", "apgar_score_1"},
                                 std::pair{"a5", "apgar_score_5"}})
    F.Guarded([&, from = from, to = to] { labour[to] = TValue(child[from].Value().AsInteger()); });
  labour.Post();
  WriteBack(F, labour, LabourSelect, {TValue(pid)}, Batch);
  HeldBirthRecords->Add({TValue(pid)});
}

void TWellBabyImport::BabyCare(int64_t pid, int64_t wbcId) {
  if (!BabyCareVisits.Loaded())
    BabyCareVisits.Load(
        F.ZJHCISConnection.Query(
            AllBabyCareSelect + " and " + InUnits(F, "v.pcucodeperson") + AllBabyCareOrder, F.UnitParams()),
        {});
  TMemTable care = BabyCareVisits.Of(pid);
  TQuery& fcds4 = F.fcds4;
  for (care.First(); !care.Eof(); care.Next()) {
    const TDateTime visitDate = care["visitdate"].AsDateTime();
    const std::string day = visitDate.SqlDate();
    const std::vector<TValue> key{TValue(wbcId), TValue(day)};
    // The child's care days of this run are known, unless the target held some before.
    ReadChildrenWithRows(CareRead, "select distinct person_wbc_id from person_wbc_post_care", AskCare);
    std::vector<std::string>* written = nullptr;
    if (!AskCare.count(wbcId)) {
      written = &CareDaysWritten[wbcId];
      if (std::find(written->begin(), written->end(), day) != written->end()) written = nullptr;
    }
    // Without a row of that day written, the target cannot hold one.
    const bool added = written ? F.FindOrAppendKnownAbsent(fcds4, PostCareSelect, key)
                               : F.FindOrAppend(fcds4, PostCareSelect, key);
    if (added) fcds4["person_wbc_post_care_id"] = TValue(F.NextSerial("person_wbc_post_care_id"));
    fcds4["person_wbc_id"] = TValue(wbcId);
    fcds4["care_date"] = TValue(visitDate);
    fcds4["anc_preg_care_location_id"] = TValue(care["locatecare"].AsString() == "1" ? 1 : 2);
    const std::string exact = ExactDay(visitDate, fcds4["care_date"].DataType());
    if (written && !exact.empty()) {
      int64_t earlier = 0;
      for (const std::string& d : *written)
        if (d < day) ++earlier;
      fcds4["care_number"] = TValue(1 + earlier);
    } else {
      fcds4["care_number"] = TValue(1 + F.QueryValue(EarlierCareCount, key).AsInteger());
    }
    fcds4.Post();
    if (exact.empty()) AskCare.insert(wbcId);
    else if (added && !AskCare.count(wbcId))
      CareDaysWritten[wbcId].push_back(day);
  }
}

TMemTable TWellBabyImport::ChildVaccines(int64_t pid, bool infantCodesOnly) {
  if (!Vaccinations.Loaded()) {
    // A child's rows in the order of the source's key: visit number, then vaccine code.
    TDataPacket all =
        F.ZJHCISConnection.Query(AllChildVaccinesSelect + InUnits(F, "v.pcucodeperson"), F.UnitParams());
    const int visitNo = all.FieldIndex("visitno"), code = all.FieldIndex("vaccinecode");
    Vaccinations.Load(std::move(all), [visitNo, code](const TRow& a, const TRow& b) {
      const int64_t x = a[visitNo].IsNullOrEmpty() ? 0 : a[visitNo].AsInteger();
      const int64_t y = b[visitNo].IsNullOrEmpty() ? 0 : b[visitNo].AsInteger();
      return x != y ? x < y : a[code].AsText() < b[code].AsText();
    });
  }
  if (!infantCodesOnly) return Vaccinations.Of(pid);
  static const std::unordered_set<std::string> infantCodes{"DTP1", "DTP2", "DTP3", "OPV1",
                                                           "OPV2", "OPV3", "MEAS"};
  const int code = Vaccinations.Column("vaccinecode");
  return Vaccinations.Of(pid, [code](const TRow& r) { return infantCodes.count(r[code].AsText()) > 0; });
}

const TWellBabyImport::TWbcVaccine& TWellBabyImport::WbcVaccine(const std::string& code) {
  auto it = WbcVaccines.find(code);
  if (it != WbcVaccines.end()) return it->second;
  TWbcVaccine v;
  try {
    const TValue id = F.QueryValue(WbcVaccineLookup, {TValue(code)});
    // No such code: the empty lookup fails as a null read as an integer does.
    v.Id = (id.IsEmpty() ? TValue::Null() : id).AsInteger();
  } catch (const std::exception& e) {
    v.Error = e.what();
  }
  return WbcVaccines.emplace(code, v).first->second;
}

int64_t TWellBabyImport::PersonVaccine(const std::string& code) {
  auto it = PersonVaccines.find(code);
  if (it != PersonVaccines.end()) return it->second;
  int64_t id = 0;
  F.Guarded([&] { id = F.QueryValue(PersonVaccineLookup, {TValue(code)}).AsInteger(); });
  return PersonVaccines.emplace(code, id).first->second;
}

void TWellBabyImport::Immunisation(TDataSet& epi, int64_t wbcId) {
  CoveredVisits.insert(epi["visitno"].AsInteger());

  // The service row of the child's day: vaccines of the same day share it. A vaccine without its
  // own date was given on the day of its visit.
  const TValue dateepi = epi["dateepi"].Value();
  const TDateTime serviceDate =
      dateepi.IsNullOrEmpty() ? epi["visitdate"].AsDateTime() : epi["dateepi"].AsDateTime();
  const std::vector<TValue> serviceKey = {TValue(wbcId), TValue(serviceDate.SqlDate())};
  // The child's service days of this run are known, unless the target held some before.
  ReadChildrenWithRows(ServicesRead, "select distinct person_wbc_id from person_wbc_service", AskServices);
  const bool known = !AskServices.count(wbcId);
  if (known) {
    auto written = ServicesWritten.find({wbcId, serviceDate.SqlDate()});
    if (written != ServicesWritten.end()) return VaccineGiven(epi, written->second);
    if (!ServiceShape)
      ServiceShape =
          F.QueryPacket("select * from person_wbc_service where person_wbc_id = ? and 1=0", {TValue(0)});
  }
  TMemTable service = known ? TMemTable(*ServiceShape) : LoadTable(F, ServiceSelect, serviceKey);
  if (service.IsEmpty()) {
    service.Append();
    service["person_wbc_service_id"] = TValue(F.NextSerial("person_wbc_service_id"));
    service["person_wbc_id"] = TValue(wbcId);
    service["service_date"] = TValue(serviceDate);
    const TValue visitNo = epi["visitno"].Value();
    F.Guarded([&] {
      if (!TargetVisits) TargetVisits.emplace(F);  // read before pass 3 writes visits
      const TTargetVisit* visit = visitNo.IsNull() ? nullptr : TargetVisits->Find(visitNo.AsInteger());
      service["vn"] = TValue(visit ? visit->Vn.AsText() : std::string());
    });
    service.Post();
    WriteBack(F, service, ServiceSelect, serviceKey, Batch);
    const std::string exact = ExactDay(serviceDate, service["service_date"].DataType());
    if (exact.empty()) AskServices.insert(wbcId);
    else if (known)
      ServicesWritten.emplace(std::make_pair(wbcId, exact), service["person_wbc_service_id"].Value());
  } else {
    service.First();
  }
  VaccineGiven(epi, service["person_wbc_service_id"].Value());
}

void TWellBabyImport::VaccineGiven(TDataSet& epi, const TValue& serviceId) {
  // The vaccine given: always a row of its own, stored even when the vaccine is not known.
  if (!DetailShape) DetailShape = F.QueryPacket(DetailSelect);
  TMemTable detail(*DetailShape);
  detail.Append();
  detail["person_wbc_vaccine_detail_id"] = TValue(F.NextSerial("person_wbc_vaccine_detail_id"));
  detail["person_wbc_service_id"] = serviceId;
  const std::string code = epi["vaccinecode"].AsString();
  const TWbcVaccine& vaccine = WbcVaccine(code);
  if (vaccine.Error.empty()) detail["wbc_vaccine_id"] = TValue(vaccine.Id);
  else
    F.Log("JHCIS Vaccine not found : " + code + " " + vaccine.Error);
  detail.Post();
  WriteBack(F, detail, DetailSelect, {}, Batch);
}

void TWellBabyImport::DeliveredChildren() {
  TQuery& child = F.JHCISQuery1;
  child.Open(
      "select * from visitancdeliverchild where " + InUnits(F, "coalesce(pcucodechild, pcucodeperson)"),
      F.UnitParams());
  const int total = child.RecordCount();
  F.CountSourceRows(total);
  F.View.SetProgressMax(total);
  F.View.SetProgressPosition(0);
  F.Log("Importing... person_wbc data");
  int n = 0;
  for (child.First(); !child.Eof(); child.Next()) {
    F.View.SetProgressPosition(++n);
    if (Batch && Batch->Full()) Batch->Flush();
    F.View.ProcessPendingEvents();
    // A delivery record without the child's number has no child to register.
    if (child["pidchild"].IsNull()) continue;
    const int64_t pid = child["pidchild"].AsInteger();
    TMemTable wbc = Registered(pid);
    if (!wbc.IsEmpty()) {
      // Registered already: nothing changes, not even the birth record; the child's immunisations
      // count as handled here, as when the register row was made.
      TMemTable epi = ChildVaccines(pid, false);
      for (epi.First(); !epi.Eof(); epi.Next()) CoveredVisits.insert(epi["visitno"].AsInteger());
      continue;
    }

    wbc.Append();
    const int64_t wbcId = F.NextSerial("person_wbc_id");
    wbc["person_wbc_id"] = TValue(wbcId);
    wbc["person_id"] = TValue(pid);
    wbc["discharge"] = TValue("N");
    // An unknown birth weight stays unknown (not 0 grams).
    if (!child["weight"].IsNull()) wbc["birth_weight"] = TValue(child["weight"].Value().AsInteger());
    BirthRecord(child, pid);
    wbc.Post();
    WriteBack(F, wbc, WbcSelect, {TValue(pid)}, Batch);
    HeldChildren->Add({TValue(pid)});

    BabyCare(pid, wbcId);

    TMemTable epi = ChildVaccines(pid, false);
    for (epi.First(); !epi.Eof(); epi.Next()) Immunisation(epi, wbcId);
  }
  child.Close();
  CoverNothingYet();
}

void TWellBabyImport::Infants() {
  TQuery& row = F.JHCISQuery1;
  const TDateTime bornSince =
      TDateTime::FromMilliseconds(TDateTime::Now().DateOnly().Milliseconds() - int64_t{356} * 86400000);
  std::vector<TValue> params = {TValue(bornSince.SqlDate())};
  for (const TValue& unit : F.UnitParams()) params.push_back(unit);
  row.Open(InfantsSelect + InUnits(F, "v.pcucodeperson"), params);
  // The rows are chosen before the pass begins: the visits it handles itself are left out only
  // from the next pass on.
  std::vector<bool> taken;
  for (row.First(); !row.Eof(); row.Next()) taken.push_back(!Covered(row));
  const int total = static_cast<int>(std::count(taken.begin(), taken.end(), true));
  F.CountSourceRows(total);
  F.Log("wbc vaccine list <=1 year = " + std::to_string(total) + " Records");
  F.View.SetProgressMax(total);
  F.Log("Importing... person_wbc data");
  int n = 0;
  for (row.First(); !row.Eof(); row.Next()) {
    if (!taken[row.RecNo() - 1]) continue;
    if (Batch && Batch->Full()) Batch->Flush();
    F.View.SetProgressPosition(++n);
    F.View.ProcessPendingEvents();
    // An immunisation without the child's number belongs to no child.
    if (row["pid"].IsNull()) continue;
    const int64_t pid = row["pid"].AsInteger();
    TMemTable wbc = Registered(pid);
    if (!wbc.IsEmpty()) {
      // As in pass 1: a registered infant's immunisations of the seven codes count as handled.
      TMemTable epi = ChildVaccines(pid, true);
      for (epi.First(); !epi.Eof(); epi.Next()) CoveredVisits.insert(epi["visitno"].AsInteger());
      continue;
    }

    wbc.Append();
    const int64_t wbcId = F.NextSerial("person_wbc_id");
    wbc["person_wbc_id"] = TValue(wbcId);
    wbc["person_id"] = TValue(pid);
    wbc["discharge"] = TValue("N");
    wbc.Post();
    WriteBack(F, wbc, WbcSelect, {TValue(pid)}, Batch);
    HeldChildren->Add({TValue(pid)});

    TMemTable epi = ChildVaccines(pid, true);
    for (epi.First(); !epi.Eof(); epi.Next()) Immunisation(epi, wbcId);
  }
  row.Close();
  CoverNothingYet();
}

std::optional<std::string> TWellBabyImport::EnsureVisit(TDataSet& epi) {
  // Without the child's number there is no hospital number to file a visit under.
  const std::string hn = TVisitRows::Hn(epi["pid"].Value(), F.HnDigits);
  if (hn.empty()) return std::nullopt;
  const TDateTime visitDate = epi["visitdate"].AsDateTime();
  const std::vector<TValue> key = TVisitRows::FindParams(hn, visitDate);
  TMemTable ovst = LoadTable(F, TVisitRows::FindSql, key);
  if (!ovst.IsEmpty()) {
    // The patient's visit of that day is reused and takes this visit's values.
    ovst.First();
    ovst.Edit();
  } else {
    ovst.Append();
    const TDateTime start = epi["timestart"].IsNull() ? WorkingDayStart : epi["timestart"].AsDateTime();
    VisitRows.FillNewVisit(ovst, hn, visitDate, VisitRows.FreeTime(visitDate, start));
  }
  VisitRows.FillVisitColumns(ovst, epi);
  ovst.Post();
  WriteBack(F, ovst, TVisitRows::FindSql, key, Batch);
  return ovst["vn"].AsString();
}

void TWellBabyImport::VaccineVisits() {
  F.Log("Importing vaccine visit");
  F.View.SetProgressPosition(0);
  TQuery& epi = F.JHCISQuery1;
  epi.Open(VaccineVisitsSelect + InUnits(F, "v.pcucodeperson"), F.UnitParams());
  int total = 0;
  for (epi.First(); !epi.Eof(); epi.Next())
    if (!Covered(epi)) ++total;
  F.CountSourceRows(total);
  F.View.SetProgressMax(total);
  int n = 0;
  for (epi.First(); !epi.Eof(); epi.Next()) {
    if (Covered(epi)) continue;
    F.View.SetProgressPosition(++n);
    F.View.ProcessPendingEvents();
    std::string vn = F.QueryValue(VisitVn, {epi["visitno"].Value()}).AsText();
    const int64_t vaccineId = PersonVaccine(epi["vaccinecode"].AsString());
    if (vn.empty()) {
      if (auto made = EnsureVisit(epi)) vn = *made;
    }
    if (vn.empty() || vaccineId <= 0) continue;
    const std::vector<TValue> key = {TValue(vn), TValue(vaccineId)};
    TMemTable line = LoadTable(F, OvstVaccineSelect, key);
    if (!line.IsEmpty()) continue;  // an existing line is left as it is
    line.Append();
    line["ovst_vaccine_id"] = TValue(F.NextSerial("ovst_vaccine_id"));
    line["vn"] = TValue(vn);
    line["person_vaccine_id"] = TValue(vaccineId);
    line["vaccine_lot_no"] = TValue(epi["lotno"].AsString());
    line["expire_date"] = TValue(epi["datevacineexpire"].AsDateTime());
    line.Post();
    WriteBack(F, line, OvstVaccineSelect, key, Batch);
  }
  epi.Close();
}

void TWellBabyImport::CloseWithCounts() {
  for (const char* table : {"person_wbc", "person_labour", "person_wbc_post_care", "person_wbc_service",
                            "person_wbc_vaccine_detail", "ovst_vaccine"})
    F.Log(std::string("Migrate ") + table + " : " +
          std::to_string(F.QueryValue(std::string("select count(*) as cc from ") + table).AsInteger()));
}

}  // namespace

void TJHCISConvertForm::ImportWellBabyCare() { TWellBabyImport(*this).Run(); }

}  // namespace jz
