// Antenatal care: the pregnancies of the source (person_anc, with the labour outcome when the
// woman has a delivery record), every antenatal visit (person_anc_service) with its findings
// (person_anc_screen), blood tests (person_anc_lab) and tetanus vaccinations
// (person_anc_service_detail), and the post-natal mother-care visits (person_anc_preg_care).
// Only the chosen units' women are taken (another unit's person number names somebody else).
//
// A woman is the same number on both sides (person_id = pid); an antenatal visit finds its
// target visit through ovst.o_refer_number, which holds the source visit number.
//
// Costs: the source tables that only feed lookups (delivery records, blood tests, tetanus
// vaccinations, the visits of mother care) are read once and kept in memory; the staff names,
// pregnancy ids and vaccine service ids are asked of the target once per key (the importer
// does not change what they read while it asks). The keys of the rows the target holds after the
// clearing are read once for the pregnancies, visits, findings, blood tests and vaccinations, so a
// row that cannot be there is added without a look-up; the target visits are read once (ovst is
// not written here).
#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "console/JHCISConvertU.h"
#include "console/RowBatch.h"
#include "gateway/RowHelpers.h"
#include "gateway/Thai.h"
#include "importers/shared/OtherUnits.h"
#include "importers/shared/TargetVisits.h"

namespace jz {

namespace {

using TPersonVisit = std::pair<int64_t, int64_t>;  // pid and visit number

// The first delivery record of a woman.
struct TDelivery {
  TValue DateDeliver, DeliverPlace, HosService, DeliverEnd, Operater, DeliverType;
};

// The first blood-test row of a woman's visit.
struct TBloodTest {
  TValue Vdrl, Hiv, Hct;
};

// The visit a mother-care row belongs to.
struct TCareVisit {
  TValue Pid, Pressure, Temperature, Pulse;
};

// The vaccine names of a visit without vaccinations: the empty list of texts.
constexpr const char* NoNames = "\"\"";

const std::string& NormalText() {
  static const std::string Normal = Utf8ToTis620("ปกติ");
  return Normal;
}

// The complaint flags of an antenatal visit and the word each adds to the complaint text.
const std::vector<std::pair<const char*, std::string>>& ComplaintWords() {
  static const std::vector<std::pair<const char*, std::string>> Words = {
      {"headache", Utf8ToTis620("ปวดศรีษะ")},
      {"sickening", Utf8ToTis620("คลืนไส้")},
      {"edima", Utf8ToTis620("บวม")},
      {"dancebaby", Utf8ToTis620("เด็กดิ้น")},
      {"utblood", Utf8ToTis620("เลือดออกทางช่องคลอด")},
      {"cramp", Utf8ToTis620("ตะคริว")},
      {"heartattach", Utf8ToTis620("โรคหัวใจ")},
      {"urinary", Utf8ToTis620("ระบบทางเดินปัสสาวะ")},
      {"utmugo", Utf8ToTis620("ตกขาว")},
      {"tyroid", Utf8ToTis620("ต่อมไทรอยด์โต")}};
  return Words;
}

// The antenatal visit number of a gestational age in weeks (0 when the age is outside 0 to 40).
int AncServiceNumber(int64_t weeks) {
  if (weeks < 0 || weeks > 40) return 0;
  if (weeks <= 25) return 1;
  if (weeks <= 28) return 2;
  if (weeks <= 32) return 3;
  return 4;
}

// The estimated date of confinement: nine calendar months after the last menstrual period
// (the day cut to the end of a shorter month), then seven days more.
TDateTime EstimatedConfinement(TDateTime lmp) {
  return TDateTime::FromMilliseconds(AddMonthsClamped(lmp, 9).Milliseconds() + 7LL * 86400000LL);
}

// Systolic and diastolic pressure of a text such as "120/80": the parts before and after the
// first "/"; a text without one is all systolic.
std::pair<std::string, std::string> SplitPressure(const std::string& pressure) {
  const size_t slash = pressure.find('/');
  if (slash == std::string::npos) return {pressure, std::string()};
  return {pressure.substr(0, slash), pressure.substr(slash + 1)};
}

// Stores one blood-test result of an antenatal visit: the row of the visit and the test is
// found and edited, or added.
void SaveAncLabResult(TJHCISConvertForm& form, int64_t personAncServiceId, int ancLabId, const TValue& result,
                      TKnownRows& held) {
  TQuery& lab = form.fcds4;
  if (form.FindOrAppend(lab,
                        "select * from person_anc_lab where person_anc_service_id = ? and anc_lab_id = ?",
                        {TValue(personAncServiceId), TValue(ancLabId)}, held)) {
    lab["person_anc_lab_id"] = TValue(form.NextSerial("person_anc_lab_id"));
    lab["person_anc_service_id"] = TValue(personAncServiceId);
    lab["anc_lab_id"] = TValue(ancLabId);
  }
  lab["anc_lab_result"] = result.IsEmpty() ? TValue::Null() : result;
  lab.Post();
  lab.Close();
}

class TAntenatalImport {
 public:
  explicit TAntenatalImport(TJHCISConvertForm& form) : F(form) {}

  void Run();

 private:
  void ClearOldData();
  void ChooseUnits();
  void Pregnancies();
  void Services();
  void MotherCare();

  // The pregnancies.
  void LoadDeliveries();
  void Pregnancy(TDataSet& src);
  const std::string& StaffName(const std::string& user);
  // The antenatal visits.
  const TValue& PregnancyId(const TValue& pid, const TValue& pregNo);
  void LoadBloodTests();
  void LoadVaccinations();
  const TValue& ServiceIdOf(const std::string& code);
  std::optional<std::string> NamesOfVaccinations(const TValue& pid, int64_t visitNo);
  void Service(TDataSet& src);
  void ServiceRow(TDataSet& src, const TValue& pid, const TValue& pregNo);
  void Findings(TDataSet& src, int64_t visitId);
  void LabResults(const TValue& pid, int64_t visitId, int64_t oldVisitNo);
  void TetanusVaccinations(const TValue& pid, int64_t visitId, int64_t oldVisitNo);
  void ServiceText(int64_t visitId);
  void ReadHeldDetails();
  // Post-natal mother care.
  void LoadCareVisits();
  const std::string& PregnancyOfWoman(TDataSet& src);
  void CareRow(TDataSet& src);
  void CareRecord(TDataSet& src, const std::string& ancId);

  TJHCISConvertForm& F;
  // The chosen units' women, as a condition on visitanc (alias a).
  std::string InUnitsOfWomen;
  // Each woman's first delivery record, in the source's own order.
  std::unordered_map<int64_t, TDelivery> Deliveries;
  std::unordered_map<std::string, std::string> StaffNames;  // by login name
  // The pregnancy ids by woman and pregnancy number (the pregnancies pass wrote them and keeps the
  // ones it added; the visits pass does not write them).
  std::map<std::pair<std::string, std::string>, TValue> PregnancyIds;
  // What a pregnancy's row ends with, from its last visit row (the LMP and the staff who
  // registered it), and whether the row is written with it already.
  struct TPregnancyEnd {
    TValue Lmp;
    std::string User;
    bool Written = false;
  };
  std::map<std::pair<std::string, std::string>, TPregnancyEnd> PregnancyEnds;
  // Each visit's first blood-test row, by the time of the test.
  std::map<TPersonVisit, TBloodTest> BloodTests;
  // The tetanus vaccinations (TT and DT codes) of each antenatal visit, by the visit's person.
  std::map<TPersonVisit, std::vector<std::string>> Vaccinations;
  std::unordered_map<std::string, TValue> ServiceIds;  // anc_service ids by vaccine code
  // The vaccine names of the anc_service rows (the catalogue, read once; empty when its names
  // are numbers), and how many rows carry each id.
  std::optional<std::unordered_map<int64_t, std::pair<std::string, int>>> ServiceNames;
  // The list of vaccine names the visit row was written with, when it was known then.
  std::optional<std::string> PresetNames;
  // Whether a blood test of the visit failed: the visit's later tests are left out.
  std::shared_ptr<bool> LabFailed = std::make_shared<bool>(false);
  // The visit of each mother-care row: the first visit with its number.
  std::unordered_map<int64_t, TCareVisit> CareVisits;
  // A woman's pregnancy id: the first row the target gives (the pregnancies pass wrote them).
  std::unordered_map<std::string, std::string> PregnanciesOfWomen;
  // The pregnancies whose care rows must be looked up (rows held before this run, or a day not
  // kept exactly), and the care days written in this run for the others.
  struct TCareDays {
    std::vector<std::string> Dated;
    int Undated = 0;
  };
  bool CareHeldRead = false;
  std::unordered_set<int64_t> AskCare;
  std::unordered_map<int64_t, TCareDays> CareDaysWritten;
  // The keys of the rows the target holds, read where the table is first looked up.
  std::optional<TKnownRows> HeldPregnancies, HeldVisits, HeldFindings, HeldLabs, HeldDetails,
      HeldDetailVisits;
  std::optional<TTargetVisits> TargetVisits;
};

void TAntenatalImport::Run() {
  F.Log("Importing... person_anc data");
  if (F.IsOptionChecked("ClearOldDataCheck")) ClearOldData();
  ChooseUnits();
  Pregnancies();
  Services();
  MotherCare();
}

void TAntenatalImport::ClearOldData() {
  // One guard a group: a failing statement skips the rest of its group.
  F.Guarded([&] {
    for (const char* sql :
         {"delete from person_anc", "delete from person_anc_preg_care",
          "delete from person_anc_service_detail", "delete from person_anc_service",
          "delete from person_anc_screen", "delete from person_anc_risk", "delete from person_anc_lab"})
      F.QueryPacket(sql);
  });
  F.Guarded([&] {
    for (const char* counter :
         {"person_anc_id", "person_anc_preg_care_id", "person_anc_service_detail_id", "person_anc_service_id",
          "person_anc_screen_id", "person_anc_risk_id", "person_anc_lab_id"})
      F.QueryPacket(std::string("update serial set serial_no = 0 where name = \"") + counter + "\"");
  });
}

void TAntenatalImport::ChooseUnits() {
  // Every pass joins visits by number.
  F.CreateSourceVisitIndexes();
  // Only the chosen units' women: another unit's person number names somebody else. A visit is
  // joined by its unit and number. The rows left out are counted once here.
  InUnitsOfWomen = InUnits(F, "a.pcucodeperson");
  RecordOtherUnitRows(F, "visitanc", "person_anc_service", {"pcucode", "visitno", "pcucodeperson", "pid"});
  RecordOtherUnitRows(F, "visitancdeliver", "person_anc", {"pcucodeperson", "pid", "pregno"});
  RecordOtherUnitRows(F, "visitlabblood", "person_anc_lab", {"pcucode", "visitno", "pcucodeperson", "pid"});
  RecordOtherUnitRows(
      F, "visitancmothercare", "person_anc_preg_care", {"a.pcucode", "a.visitno"},
      "from visitancmothercare a, visit v where a.visitno = v.visitno and a.pcucode = v.pcucode and " +
          NotInUnits(F, "v.pcucodeperson"),
      F.UnitParams());
}

// ---- The pregnancies, one row per woman and pregnancy number ----

void TAntenatalImport::LoadDeliveries() {
  F.JHCISQuery2.Open("select * from visitancdeliver where pcucodeperson in (" + F.UnitIn() + ") ",
                     F.UnitParams());
  for (F.JHCISQuery2.First(); !F.JHCISQuery2.Eof(); F.JHCISQuery2.Next()) {
    TDataSet& d = F.JHCISQuery2;
    if (d["pid"].IsNull()) continue;
    Deliveries.try_emplace(
        d["pid"].AsInteger(),
        TDelivery{d["datedeliver"].Value(), d["deliverplace"].Value(), d["hosservice"].Value(),
                  d["deliverend"].Value(), d["operater"].Value(), d["delivertype"].Value()});
  }
  F.JHCISQuery2.Close();
}

const std::string& TAntenatalImport::StaffName(const std::string& user) {
  auto staff = StaffNames.find(user);
  if (staff == StaffNames.end())
    staff =
        StaffNames
            .emplace(user,
                     F.QueryValue("select name from opduser  where loginname=? ", {TValue(user)}).AsText())
            .first;
  return staff->second;
}

void TAntenatalImport::Pregnancies() {
  LoadDeliveries();
  F.JHCISQuery1.Open(
      "select v.username,a.pid,v.pcucode,a.pregno,a.pregage,a.ancno,v.visitno ,v.visitdate  , al.lmp  from "
      "visit  v  "
      ",visitanc a ,visitancpregnancy al where a.visitno = v.visitno and a.pcucode = v.pcucode and "
      "a.pregno=al.pregno and a.pid=al.pid and a.pcucodeperson=al.pcucodeperson and " +
          InUnitsOfWomen +
          // The pregnancy and visit numbers after the woman and visit order only break its ties: a
          // woman's two pregnancies with the same visit number otherwise come in the order of the
          // server's plan, and with them which pregnancy is numbered first.
          " order by v.pid,a.ancno,a.pregno,v.visitno ",
      F.UnitParams());
  // A pregnancy's row ends with the LMP and the staff of its last visit row: the row is written
  // once, on its first visit row, with them.
  for (F.JHCISQuery1.First(); !F.JHCISQuery1.Eof(); F.JHCISQuery1.Next()) {
    TDataSet& src = F.JHCISQuery1;
    TPregnancyEnd& end = PregnancyEnds[{src["pid"].Value().AsText(), src["pregno"].Value().AsText()}];
    end.Lmp = src["lmp"].Value();
    end.User = src["username"].AsString();
  }
  {
    // New pregnancy rows are written many a statement.
    TRowBatch batch(F);
    batch.Feed(F.fcds, TRowBatch::Unguarded);
    F.ForEachRow(F.JHCISQuery1, TProgressForm::Counted, TErrorForm::Unguarded,
                 [&](int) { Pregnancy(F.JHCISQuery1); });
  }
  // These rows are antenatal visits, which the visit pass reads again: the step counts each
  // visit once, there.
  F.CountSourceRows(-static_cast<int64_t>(F.JHCISQuery1.RecordCount()));
  F.fcds.Close();
  F.JHCISQuery1.Close();
}

void TAntenatalImport::Pregnancy(TDataSet& src) {
  TQuery& fcds = F.fcds;
  const TValue pid = src["pid"].Value(), pregNo = src["pregno"].Value();
  TPregnancyEnd& end = PregnancyEnds[{pid.AsText(), pregNo.AsText()}];
  if (end.Written) return;
  if (!HeldPregnancies) HeldPregnancies.emplace(F, "select person_id, preg_no from person_anc");
  const bool added = F.FindOrAppend(fcds, "select * from person_anc where person_id = ? and preg_no=?",
                                    {pid, pregNo}, *HeldPregnancies);
  if (added) {
    fcds["person_anc_id"] = TValue(F.NextSerial("person_anc_id"));
    fcds["anc_register_date"] = src["visitdate"].Value();
    F.Guarded([&] { fcds["preg_no"] = TValue(pregNo.AsInteger()); });
  }
  fcds["person_id"] = TValue(src["pid"].AsInteger());
  fcds["lmp"] = end.Lmp;
  // No LMP, no EDC (rather than a date counted from day zero).
  const TValue lmp = fcds["lmp"].Value();
  fcds["edc"] = lmp.IsNullOrEmpty() ? TValue::Null() : TValue(EstimatedConfinement(lmp.AsDateTime()));

  fcds["anc_register_staff"] = TValue(StaffName(end.User));

  // The delivery record is the woman's, whatever the pregnancy.
  auto delivery = pid.IsNullOrEmpty() ? Deliveries.end() : Deliveries.find(pid.AsInteger());
  if (delivery != Deliveries.end()) {
    const TDelivery& d = delivery->second;
    fcds["labor_status_id"] = TValue(2);
    fcds["discharge"] = TValue("Y");
    F.Guarded([&] { fcds["discharge_date"] = d.DateDeliver; });
    F.Guarded([&] { fcds["labor_date"] = d.DateDeliver; });
    F.Guarded([&] { fcds["labor_place_id"] = TValue(d.DeliverPlace.AsInteger()); });
    fcds["labour_hospcode"] = TValue(d.HosService.AsText());
    fcds["labor_icd10"] = TValue(d.DeliverEnd.AsText());
    fcds["labor_doctor_type_id"] = TValue(d.Operater.AsText());
    fcds["labour_type_id"] = TValue(d.DeliverType.AsText());
    fcds["alive_child_count"] = TValue(1);
  }
  fcds.Post();
  // When the row holds the numbers as the look-up gives them, the pregnancy's later visit rows
  // find this row again and write nothing new: they are passed over. A pregnancy added here is
  // then the only row of its woman and number, and the visits pass finds its id without asking.
  int64_t number = 0;
  if (TryTextToInteger(pid.AsText(), number) && TryTextToInteger(pregNo.AsText(), number) &&
      fcds["person_id"].AsString() == pid.AsText() && fcds["preg_no"].AsString() == pregNo.AsText()) {
    end.Written = true;
    if (added)
      PregnancyIds.emplace(std::make_pair(pid.AsText(), pregNo.AsText()), fcds["person_anc_id"].Value());
  }
}

// ---- The antenatal visits ----

const TValue& TAntenatalImport::PregnancyId(const TValue& pid, const TValue& pregNo) {
  const auto key = std::make_pair(pid.AsText(), pregNo.AsText());
  auto it = PregnancyIds.find(key);
  if (it == PregnancyIds.end())
    it = PregnancyIds
             .emplace(key, F.QueryValue(
                               "select person_anc_id from person_anc where person_id = ? and  preg_no = ?",
                               {pid, pregNo}))
             .first;
  return it->second;
}

void TAntenatalImport::LoadBloodTests() {
  F.JHCISQuery2.Open("select l.*  from visitlabblood l where l.pcucodeperson in (" + F.UnitIn() +
                         ") order by l.pid,l.datecheck ",
                     F.UnitParams());
  for (F.JHCISQuery2.First(); !F.JHCISQuery2.Eof(); F.JHCISQuery2.Next()) {
    TDataSet& l = F.JHCISQuery2;
    if (l["pid"].IsNull() || l["visitno"].IsNull()) continue;
    BloodTests.try_emplace({l["pid"].AsInteger(), l["visitno"].AsInteger()},
                           TBloodTest{l["vdrl"].Value(), l["hiv"].Value(), l["hct"].Value()});
  }
}

void TAntenatalImport::LoadVaccinations() {
  F.JHCISQuery2.Open(
      "select v.pid, e.visitno, e.vaccinecode  from visit  v  ,visitanc a   ,visitepi e  where a.visitno = "
      "v.visitno   "
      "and a.pcucode = v.pcucode and e.visitno = a.visitno and e.pcucode = a.pcucode and "
      "(e.vaccinecode like 'TT%' or e.vaccinecode like 'DT%') and " +
          InUnitsOfWomen + " order by v.pid,v.visitdate,a.ancno ",
      F.UnitParams());
  for (F.JHCISQuery2.First(); !F.JHCISQuery2.Eof(); F.JHCISQuery2.Next()) {
    TDataSet& e = F.JHCISQuery2;
    if (e["pid"].IsNull()) continue;
    Vaccinations[{e["pid"].AsInteger(), e["visitno"].AsInteger()}].push_back(e["vaccinecode"].AsString());
  }
  F.JHCISQuery2.Close();
}

void TAntenatalImport::Services() {
  LoadBloodTests();
  LoadVaccinations();
  F.JHCISQuery1.Open(
      "select a.pid,v.pid,a.pregno,a.ancno,v.visitno ,v.visitdate  , a.pregage,a.*  from visit  v  ,visitanc "
      "a  "
      "where a.visitno = v.visitno and a.pcucode = v.pcucode and " +
          InUnitsOfWomen + " order by v.pid,a.ancno ",
      F.UnitParams());
  F.Log("Import person_anc_service...");
  {
    // New rows are written many a statement. Written alone, a refused row is handled as the
    // failing post of its cursor is: a visit row or findings row is logged, a blood test or
    // vaccination counted (and a failed blood test leaves out its visit's later ones).
    TRowBatch batch(F);
    batch.Feed(F.fcds, TRowBatch::Logged);
    batch.Feed(F.fcds3, TRowBatch::Logged);
    batch.Feed(F.fcds2, TRowBatch::Guarded);
    batch.Feed(F.fcds4,
               [this](const std::string& sql, const std::vector<TValue>& params) -> std::function<void()> {
                 return [this, failed = LabFailed, sql, params] {
                   if (*failed) return;
                   try {
                     F.ZConnection1.Execute(sql, params);
                   } catch (const EServerWaitError&) {
                     throw;
                   } catch (const std::exception& e) {
                     F.RecordFailure(e.what());
                     *failed = true;
                   }
                 };
               });
    F.ForEachRow(F.JHCISQuery1, TProgressForm::Silent, TErrorForm::Unguarded,
                 [&](int) { Service(F.JHCISQuery1); });
  }
  F.fcds.Close();
  F.fcds2.Close();
  F.fcds3.Close();
  F.fcds4.Close();
  F.JHCISQuery1.Close();
}

void TAntenatalImport::Service(TDataSet& src) {
  const TValue pid = src["pid"].Value(), pregNo = src["pregno"].Value();
  ServiceRow(src, pid, pregNo);
  const int64_t visitId = F.fcds["person_anc_service_id"].AsInteger();
  const int64_t oldVisitNo = F.fcds["old_visitno"].AsInteger();
  Findings(src, visitId);
  LabResults(pid, visitId, oldVisitNo);
  F.View.ProcessPendingEvents();
  TetanusVaccinations(pid, visitId, oldVisitNo);
  ServiceText(visitId);
}

// The visit row, found by the source visit number.
void TAntenatalImport::ServiceRow(TDataSet& src, const TValue& pid, const TValue& pregNo) {
  TQuery& fcds = F.fcds;
  if (!HeldVisits) HeldVisits.emplace(F, "select old_visitno from person_anc_service");
  const bool added = F.FindOrAppend(fcds, "select * from person_anc_service where old_visitno = ? ",
                                    {src["visitno"].Value()}, *HeldVisits);
  if (added) {
    fcds["person_anc_service_id"] = TValue(F.NextSerial("person_anc_service_id"));
    fcds["old_visitno"] = TValue(src["visitno"].AsInteger());
    F.Guarded([&] {
      const TValue visitNo = src["visitno"].Value();
      if (!TargetVisits) TargetVisits.emplace(F);
      const TTargetVisit* visit = visitNo.IsNull() ? nullptr : TargetVisits->Find(visitNo.AsInteger());
      fcds["vn"] = TValue(visit ? visit->Vn.AsText() : std::string());
    });
  }
  try {
    const TValue& ancId = PregnancyId(pid, pregNo);
    // No pregnancy row: the empty lookup fails as a null read as an integer does.
    fcds["person_anc_id"] = TValue((ancId.IsEmpty() ? TValue::Null() : ancId).AsInteger());
  } catch (const std::exception& e) {
    F.LogRowError(e.what());
  }
  fcds["anc_service_date"] = src["visitdate"].Value();
  fcds["pa_week"] = TValue(src["pregage"].AsInteger());
  if (const int number = AncServiceNumber(fcds["pa_week"].AsInteger())) {
    fcds["anc_service_number"] = TValue(number);
    fcds["anc_service_type_id"] = TValue(1);
  }
  // A new visit row without vaccination rows before takes its list of vaccine names at once,
  // when the list is known before its rows are written: the names pass then finds nothing to
  // change.
  PresetNames.reset();
  if (added) {
    ReadHeldDetails();
    const int64_t visitId = fcds["person_anc_service_id"].AsInteger();
    if (!HeldDetailVisits->MayHold({TValue(visitId)})) {
      PresetNames = NamesOfVaccinations(pid, src["visitno"].AsInteger());
      if (PresetNames) fcds["service_text"] = TValue(*PresetNames);
    }
  }
  // A visit row the target refuses is logged; its findings, tests and vaccinations still follow.
  try {
    fcds.Post();
  } catch (const std::exception& e) {
    F.LogRowError(e.what());
  }
}

// The findings of a visit.
void TAntenatalImport::Findings(TDataSet& src, int64_t visitId) {
  TQuery& fcds3 = F.fcds3;
  if (!HeldFindings) HeldFindings.emplace(F, "select person_anc_service_id from person_anc_screen");
  if (F.FindOrAppend(fcds3, "select * from person_anc_screen where person_anc_service_id = ?",
                     {TValue(visitId)}, *HeldFindings))
    fcds3["person_anc_screen_id"] = TValue(F.NextSerial("person_anc_screen_id"));
  fcds3["person_anc_service_id"] = TValue(visitId);
  fcds3["bw"] = TValue(src["weight"].AsFloat());
  fcds3["height"] = TValue(src["height"].AsFloat());
  if (src["albumin"].AsString() == "0") fcds3["albumin"] = TValue(NormalText());
  if (src["sugar"].AsString() == "0") fcds3["sugar"] = TValue(NormalText());
  F.Guarded([&] {
    const std::string fundus = src["fundus"].AsString();
    if (!fundus.empty()) fcds3["anc_uterus_level_id"] = TValue(TValue(fundus.substr(0, 1)).AsInteger());
  });
  F.Guarded([&] {
    if (!src["positionbaby"].AsString().empty())
      fcds3["anc_baby_position_id"] = TValue(src["positionbaby"].Value().AsInteger());
  });
  F.Guarded([&] {
    if (!src["pilot"].AsString().empty())
      fcds3["anc_baby_lead_id"] = TValue(src["pilot"].Value().AsInteger());
  });
  F.Guarded([&] {
    const int64_t heartbeats = src["heartbabycount"].AsInteger();
    if (heartbeats > 0) fcds3["baby_fetal_heart_sound"] = TValue(heartbeats);
  });
  // The complaint words are added to what the row holds already.
  std::string complaints = fcds3["cc_text"].AsString();
  bool complained = false;
  bool first = true;
  for (const auto& [flag, word] : ComplaintWords()) {
    if (src[flag].AsString() == "1") {
      if (!first && !complaints.empty()) complaints += ",";
      complaints += word;
      complained = true;
    }
    first = false;
  }
  if (complained) fcds3["cc_text"] = TValue(complaints);
  if (src["toothcheck"].AsString() == "1") {
    fcds3["dt_screen1"] = TValue("Y");
    fcds3["dt_screen5"] = TValue("Y");
  }
  const int64_t caries = src["caries"].AsInteger();
  if (caries > 0) {
    fcds3["dt_screen2"] = TValue("Y");
    fcds3["dt_decay_count"] = TValue(caries);
  }
  if (src["gumfail"].AsString() == "1") fcds3["dt_screen3"] = TValue("Y");
  if (src["tartar"].AsString() == "1") fcds3["dt_screen4"] = TValue("Y");
  try {
    fcds3.Post();
  } catch (const std::exception& e) {
    F.LogRowError(e.what());
  }
}

// The blood tests: the first test row of the visit gives the VDRL (1), HIV (3) and haematocrit (6)
// results.
void TAntenatalImport::LabResults(const TValue& pid, int64_t visitId, int64_t oldVisitNo) {
  F.Log("Import person_anc_lab...");
  auto blood = !pid.IsNullOrEmpty() ? BloodTests.find({pid.AsInteger(), oldVisitNo}) : BloodTests.end();
  if (blood != BloodTests.end()) {
    LabFailed = std::make_shared<bool>(false);
    try {
      if (!HeldLabs) HeldLabs.emplace(F, "select person_anc_service_id, anc_lab_id from person_anc_lab");
      SaveAncLabResult(F, visitId, 1, blood->second.Vdrl, *HeldLabs);
      SaveAncLabResult(F, visitId, 3, blood->second.Hiv, *HeldLabs);
      SaveAncLabResult(F, visitId, 6, blood->second.Hct, *HeldLabs);
    } catch (const std::exception& e) {
      F.RecordFailure(e.what());
    }
  }
}

// The tetanus vaccinations given at the visit. A code the target's anc_service does not know is
// passed over.
void TAntenatalImport::TetanusVaccinations(const TValue& pid, int64_t visitId, int64_t oldVisitNo) {
  TQuery& fcds2 = F.fcds2;
  auto given = !pid.IsNullOrEmpty() ? Vaccinations.find({pid.AsInteger(), oldVisitNo}) : Vaccinations.end();
  if (given == Vaccinations.end()) return;
  for (const std::string& code : given->second) {
    fcds2.Close();
    try {
      const TValue& service = ServiceIdOf(code);
      if (!service.IsNullOrEmpty()) {
        const TValue serviceId(service.AsInteger());
        ReadHeldDetails();
        if (F.FindOrAppend(fcds2,
                           "select * from person_anc_service_detail where person_anc_service_id = ? and "
                           "anc_service_id = ?",
                           {TValue(visitId), serviceId}, *HeldDetails))
          fcds2["person_anc_service_detail_id"] = TValue(F.NextSerial("person_anc_service_detail_id"));
        HeldDetailVisits->Add({TValue(visitId)});
        fcds2["person_anc_service_id"] = TValue(visitId);
        fcds2["anc_service_id"] = serviceId;
        fcds2.Post();
      }
    } catch (const std::exception& e) {
      F.RecordFailure(e.what());
    }
    fcds2.Close();
    F.View.ProcessPendingEvents();
  }
}

const TValue& TAntenatalImport::ServiceIdOf(const std::string& code) {
  auto service = ServiceIds.find(code);
  if (service == ServiceIds.end())
    service =
        ServiceIds
            .emplace(code, F.QueryValue("select anc_service_id from anc_service where anc_service_code = ?",
                                        {TValue(code)}))
            .first;
  return service->second;
}

// The list of vaccine names a new visit row ends with, when it is known before the vaccination
// rows are written: "" without vaccination rows, the one name when they all name one service
// (the list of several names comes in the server's order, so it is asked for afterwards).
std::optional<std::string> TAntenatalImport::NamesOfVaccinations(const TValue& pid, int64_t visitNo) {
  auto given = !pid.IsNullOrEmpty() ? Vaccinations.find({pid.AsInteger(), visitNo}) : Vaccinations.end();
  std::set<int64_t> services;
  if (given != Vaccinations.end()) {
    try {
      for (const std::string& code : given->second) {
        const TValue& service = ServiceIdOf(code);
        if (!service.IsNullOrEmpty()) services.insert(service.AsInteger());
      }
    } catch (const EServerWaitError&) {
      throw;
    } catch (const std::exception&) {
      return std::nullopt;  // the vaccinations pass meets the error again and counts it
    }
  }
  if (services.empty()) return std::string(NoNames);
  if (services.size() > 1) return std::nullopt;
  if (!ServiceNames) {
    // Read once; a catalogue that cannot be read, or whose ids are not all whole numbers, names
    // nothing here (the names pass asks the target, as it did).
    ServiceNames.emplace();
    try {
      std::optional<TDataPacket> p =
          F.QueryPacket("select anc_service_id, anc_service_name from anc_service");
      if (p && p->Fields.size() == 2 && !IsIntegerType(p->Fields[1].Type))
        for (const TRow& r : p->Rows) {
          int64_t id = 0;
          if (r[0].IsNull()) continue;  // joins nothing
          if (!TryTextToInteger(r[0].AsText(), id)) {
            ServiceNames->clear();
            break;
          }
          auto& name = (*ServiceNames)[id];
          name.first = r[1].AsText();
          ++name.second;
        }
    } catch (const EServerWaitError&) {
      throw;
    } catch (const std::exception&) {
      ServiceNames->clear();
    }
  }
  const auto name = ServiceNames->find(*services.begin());
  if (name == ServiceNames->end() || name->second.second != 1) return std::nullopt;
  std::string list = "'" + name->second.first + "'";
  return list;
}

void TAntenatalImport::ReadHeldDetails() {
  if (!HeldDetails)
    HeldDetails.emplace(F, "select person_anc_service_id, anc_service_id from person_anc_service_detail");
  if (!HeldDetailVisits)
    HeldDetailVisits.emplace(F, "select person_anc_service_id from person_anc_service_detail");
}

// The names of the visit's vaccines, as a list of quoted names, on the visit row.
void TAntenatalImport::ServiceText(int64_t visitId) {
  TQuery& fcds = F.fcds;
  // A visit without vaccination rows has no names: the empty list of texts, "".
  ReadHeldDetails();
  const std::string names =
      PresetNames ? *PresetNames
      : !HeldDetailVisits->MayHold({TValue(visitId)})
          ? std::string(NoNames)
          : F.QueryValueList(
                "select a.anc_service_name  from anc_service a,person_anc_service_detail d  where "
                "d.person_anc_service_id = ? and a.anc_service_id = d.anc_service_id",
                {TValue(visitId)});
  const bool unchanged = fcds.GetState() == TDataSetState::Browse && !fcds["service_text"].Value().IsNull() &&
                         fcds["service_text"].AsString() == names;
  if (!unchanged) {
    fcds.Edit();
    fcds["service_text"] = TValue(names);
    try {
      fcds.Post();
    } catch (const std::exception& e) {
      F.RecordFailure(e.what());
    }
  }
}

// ---- Post-natal mother care ----

void TAntenatalImport::LoadCareVisits() {
  F.JHCISQuery2.Open(
      "select visitno, pid, pressure, temperature, pulse from visit  where visitno in "
      "(select visitno from visitancmothercare) and pcucodeperson in (" +
          F.UnitIn() + ") order by visitno, pcucode",
      F.UnitParams());
  for (F.JHCISQuery2.First(); !F.JHCISQuery2.Eof(); F.JHCISQuery2.Next()) {
    TDataSet& v = F.JHCISQuery2;
    CareVisits.try_emplace(
        v["visitno"].AsInteger(),
        TCareVisit{v["pid"].Value(), v["pressure"].Value(), v["temperature"].Value(), v["pulse"].Value()});
  }
  F.JHCISQuery2.Close();
}

void TAntenatalImport::MotherCare() {
  F.Log("Import Mather care ....");
  LoadCareVisits();
  F.JHCISQuery1.Open(
      "select a.*,v.*  from visitancmothercare a,visit v  where a.visitno=v.visitno and a.pcucode = "
      "v.pcucode and " +
          InUnits(F, "v.pcucodeperson") + " order by v.visitdate",
      F.UnitParams());
  {
    // New care rows are written many a statement.
    TRowBatch batch(F);
    batch.Feed(F.fcds, TRowBatch::Unguarded);
    F.ForEachRow(F.JHCISQuery1, TProgressForm::Silent, TErrorForm::Unguarded,
                 [&](int) { CareRow(F.JHCISQuery1); });
  }
  F.JHCISQuery1.Close();
  F.fcds.Close();
}

const std::string& TAntenatalImport::PregnancyOfWoman(TDataSet& src) {
  const std::string pid = src["pid"].AsString();
  auto found = PregnanciesOfWomen.find(pid);
  if (found == PregnanciesOfWomen.end())
    found = PregnanciesOfWomen
                .emplace(pid, F.QueryValue("select person_anc_id from person_anc  where person_id = ?",
                                           {src["pid"].Value()})
                                  .AsText())
                .first;
  return found->second;
}

void TAntenatalImport::CareRow(TDataSet& src) {
  std::string ancId;
  try {
    ancId = PregnancyOfWoman(src);
  } catch (const std::exception& e) {
    F.LogRowError(e.what());
    ancId.clear();
  }
  if (!ancId.empty()) CareRecord(src, ancId);
}

// One mother-care row of a woman's pregnancy, found by its date, and its number among her care
// visits.
void TAntenatalImport::CareRecord(TDataSet& src, const std::string& ancId) {
  TQuery& fcds = F.fcds;
  // A care row without a date is kept under no date.
  const bool dated = !src["datecare"].IsNull();
  const TValue careDate = dated ? TValue(src["datecare"].AsDateTime().SqlDate()) : TValue::Null();
  const std::string select =
      dated ? "select * from person_anc_preg_care where  person_anc_id = ? and care_date = ?"
            : "select * from person_anc_preg_care where  person_anc_id = ? and care_date is null";
  const std::vector<TValue> key =
      dated ? std::vector<TValue>{TValue(ancId), careDate} : std::vector<TValue>{TValue(ancId)};
  // The care rows of a pregnancy that had none before this run are known: a day not written yet
  // has no row, and the earlier days are counted in memory.
  if (!CareHeldRead) {
    if (auto p = F.QueryPacket("select distinct person_anc_id from person_anc_preg_care"))
      for (const TRow& r : p->Rows)
        if (!r[0].IsNull()) AskCare.insert(r[0].AsInteger());
    CareHeldRead = true;
  }
  int64_t anc = 0;
  TCareDays* days = nullptr;
  if (TryTextToInteger(ancId, anc) && !AskCare.count(anc)) days = &CareDaysWritten[anc];
  const std::string day = dated ? careDate.AsText() : std::string();
  const bool absent =
      days && (dated ? std::find(days->Dated.begin(), days->Dated.end(), day) == days->Dated.end()
                     : days->Undated == 0);
  bool added = false;
  if (absent) {
    added = F.FindOrAppendKnownAbsent(fcds, select, key);
  } else {
    added = F.FindOrAppend(fcds, select, key);
  }
  if (added) {
    fcds["person_anc_preg_care_id"] = TValue(F.NextSerial("person_anc_preg_care_id"));
    fcds["person_anc_id"] = TValue(ancId);
    fcds["care_date"] = src["datecare"].Value();
    F.Guarded([&] { fcds["anc_preg_care_location_id"] = TValue(src["locatecare"].Value().AsInteger()); });
    const std::string sugar = src["sugar"].AsString();
    fcds["sugar_level"] = TValue(sugar == "0" ? NormalText() : std::string("+").append(sugar));
    // An albumin level that is not a number is no zero: it is stored as a level.
    const TValue alb = src["alb"].Value();
    int64_t albumin = 0;
    const bool normal = alb.IsNullOrEmpty() || alb.AsText().empty() ||
                        (TryTextToInteger(alb.AsText(), albumin) && albumin == 0);
    fcds["albumin_level"] = TValue(normal ? NormalText() : std::string("+").append(alb.AsText()));
    fcds["uterus_level_normal"] = TValue(YesNo(src["funduslevel"].AsString() == "1"));
    fcds["lochia_normal"] = TValue(YesNo(src["wabad"].AsString() == "1"));
    fcds["nipple_normal"] = TValue(YesNo(src["breast"].AsString() == "1"));
    fcds["perineum_normal"] = TValue(YesNo(src["tear"].AsString() == "1"));
    fcds["care_time"] = TValue("08:30:00");
    auto visit = CareVisits.find(src["visitno"].AsInteger());
    if (visit != CareVisits.end()) {
      const TCareVisit& v = visit->second;
      const std::string pressure = v.Pressure.AsText();
      F.Log("Found Preg Care " + v.Pid.AsText() + "  pressure : " + pressure);
      fcds["temperature"] = TValue(v.Temperature.AsText());
      fcds["rr"] = TValue(v.Pulse.AsText());
      const auto [systolic, diastolic] = SplitPressure(pressure);
      F.Guarded([&, &systolic = systolic] { fcds["bps"] = TValue(systolic); });
      F.Guarded([&, &diastolic = diastolic] { fcds["bpd"] = TValue(diastolic); });
    }
  }
  // A day is kept in memory when the row holds it exactly: a date without a time of day in a date
  // column. Any other written day leaves the pregnancy's rows to the server.
  const TValue written = fcds["care_date"].Value();
  const TFieldType column = fcds["care_date"].DataType();
  const bool exact = written.IsNull() ||
                     (written.DatePtr() && (column == TFieldType::Date || column == TFieldType::DateTime) &&
                      written.DatePtr()->Milliseconds() == written.DatePtr()->DateOnly().Milliseconds() &&
                      written.DatePtr()->SqlDate() == day);
  if (days && exact) {
    int64_t earlier = 0;
    if (dated)
      for (const std::string& d : days->Dated)
        if (d < day) ++earlier;
    fcds["preg_care_number"] = TValue(1 + earlier);
  } else {
    const TValue earlier = F.QueryValue(
        "select count(*) as cc from person_anc_preg_care where  person_anc_id = ? and care_date < ?",
        {TValue(ancId), careDate});
    fcds["preg_care_number"] = TValue(1 + earlier.AsInteger());
  }
  fcds.Post();
  if (days && !exact) AskCare.insert(anc);
  else if (days && added) {
    if (dated) days->Dated.push_back(day);
    else
      ++days->Undated;
  }
}

}  // namespace

void TJHCISConvertForm::ImportAntenatalCare() { TAntenatalImport(*this).Run(); }

}  // namespace jz
