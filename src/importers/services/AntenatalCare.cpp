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
// does not change what they read while it asks).
#include <array>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "console/JHCISConvertU.h"
#include "gateway/RowHelpers.h"
#include "gateway/Thai.h"
#include "importers/shared/OtherUnits.h"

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
void SaveAncLabResult(TJHCISConvertForm& form, int64_t personAncServiceId, int ancLabId, const TValue& result) {
  TQuery& lab = form.fcds2;
  if (form.FindOrAppend(lab, "select * from person_anc_lab where person_anc_service_id = ? and anc_lab_id = ?",
                        {TValue(personAncServiceId), TValue(ancLabId)})) {
    lab["person_anc_lab_id"] = TValue(form.NextSerial("person_anc_lab_id"));
    lab["person_anc_service_id"] = TValue(personAncServiceId);
    lab["anc_lab_id"] = TValue(ancLabId);
  }
  lab["anc_lab_result"] = result.IsEmpty() ? TValue::Null() : result;
  lab.Post();
  lab.Close();
}

}  // namespace

void TJHCISConvertForm::ImportAntenatalCare() {
  Log("Importing... person_anc data");
  if (IsOptionChecked("ClearOldDataCheck")) {
    // One guard a group: a failing statement skips the rest of its group.
    Guarded([&] {
      for (const char* sql : {"delete from person_anc", "delete from person_anc_preg_care",
                              "delete from person_anc_service_detail", "delete from person_anc_service",
                              "delete from person_anc_screen", "delete from person_anc_risk",
                              "delete from person_anc_lab"})
        QueryPacket(sql);
    });
    Guarded([&] {
      for (const char* counter : {"person_anc_id", "person_anc_preg_care_id", "person_anc_service_detail_id",
                                  "person_anc_service_id", "person_anc_screen_id", "person_anc_risk_id",
                                  "person_anc_lab_id"})
        QueryPacket(std::string("update serial set serial_no = 0 where name = \"") + counter + "\"");
    });
  }

  // Every pass joins visits by number.
  CreateSourceVisitIndexes();
  // Only the chosen units' women: another unit's person number names somebody else. A visit is
  // joined by its unit and number. The rows left out are counted once here.
  const std::string inUnits = InUnits(*this, "a.pcucodeperson");
  RecordOtherUnitRows(*this, "visitanc", "person_anc_service", {"pcucode", "visitno", "pcucodeperson", "pid"});
  RecordOtherUnitRows(*this, "visitancdeliver", "person_anc", {"pcucodeperson", "pid", "pregno"});
  RecordOtherUnitRows(*this, "visitlabblood", "person_anc_lab", {"pcucode", "visitno", "pcucodeperson", "pid"});
  RecordOtherUnitRows(*this, "visitancmothercare", "person_anc_preg_care", {"a.pcucode", "a.visitno"},
                      "from visitancmothercare a, visit v where a.visitno = v.visitno and a.pcucode = v.pcucode and " +
                          NotInUnits(*this, "v.pcucodeperson"),
                      UnitParams());

  // ---- pass 1: the pregnancies, one row per woman and pregnancy number ----
  // Each woman's first delivery record, in the source's own order.
  std::unordered_map<int64_t, TDelivery> deliveries;
  JHCISQuery2.Open("select * from visitancdeliver where pcucodeperson in (" + UnitIn() + ") ", UnitParams());
  for (JHCISQuery2.First(); !JHCISQuery2.Eof(); JHCISQuery2.Next()) {
    TDataSet& d = JHCISQuery2;
    if (d["pid"].IsNull()) continue;
    deliveries.try_emplace(d["pid"].AsInteger(),
                           TDelivery{d["datedeliver"].Value(), d["deliverplace"].Value(), d["hosservice"].Value(),
                                     d["deliverend"].Value(), d["operater"].Value(), d["delivertype"].Value()});
  }
  JHCISQuery2.Close();

  std::unordered_map<std::string, std::string> staffNames;  // by login name
  JHCISQuery1.Open(
      "select v.username,a.pid,v.pcucode,a.pregno,a.pregage,a.ancno,v.visitno ,v.visitdate  , al.lmp  from visit  v  "
      ",visitanc a ,visitancpregnancy al where a.visitno = v.visitno and a.pcucode = v.pcucode and "
      "a.pregno=al.pregno and a.pid=al.pid and a.pcucodeperson=al.pcucodeperson and " + inUnits +
          // The pregnancy and visit numbers after the woman and visit order only break its ties: a
          // woman's two pregnancies with the same visit number otherwise come in the order of the
          // server's plan, and with them which pregnancy is numbered first.
          " order by v.pid,a.ancno,a.pregno,v.visitno ",
      UnitParams());
  ForEachRow(JHCISQuery1, TProgressForm::Counted, TErrorForm::Unguarded, [&](int) {
    TDataSet& src = JHCISQuery1;
    const TValue pid = src["pid"].Value(), pregNo = src["pregno"].Value();
    if (FindOrAppend(fcds, "select * from person_anc where person_id = ? and preg_no=?", {pid, pregNo})) {
      fcds["person_anc_id"] = TValue(NextSerial("person_anc_id"));
      fcds["anc_register_date"] = src["visitdate"].Value();
      Guarded([&] { fcds["preg_no"] = TValue(pregNo.AsInteger()); });
    }
    fcds["person_id"] = TValue(src["pid"].AsInteger());
    fcds["lmp"] = src["lmp"].Value();
    // No LMP, no EDC (rather than a date counted from day zero).
    const TValue lmp = fcds["lmp"].Value();
    fcds["edc"] = lmp.IsNullOrEmpty() ? TValue::Null() : TValue(EstimatedConfinement(lmp.AsDateTime()));

    const std::string user = src["username"].AsString();
    auto staff = staffNames.find(user);
    if (staff == staffNames.end())
      staff = staffNames.emplace(user, QueryValue("select name from opduser  where loginname=? ", {TValue(user)}).AsText())
                  .first;
    fcds["anc_register_staff"] = TValue(staff->second);

    // The delivery record is the woman's, whatever the pregnancy.
    auto delivery = pid.IsNullOrEmpty() ? deliveries.end() : deliveries.find(pid.AsInteger());
    if (delivery != deliveries.end()) {
      const TDelivery& d = delivery->second;
      fcds["labor_status_id"] = TValue(2);
      fcds["discharge"] = TValue("Y");
      Guarded([&] { fcds["discharge_date"] = d.DateDeliver; });
      Guarded([&] { fcds["labor_date"] = d.DateDeliver; });
      Guarded([&] { fcds["labor_place_id"] = TValue(d.DeliverPlace.AsInteger()); });
      fcds["labour_hospcode"] = TValue(d.HosService.AsText());
      fcds["labor_icd10"] = TValue(d.DeliverEnd.AsText());
      fcds["labor_doctor_type_id"] = TValue(d.Operater.AsText());
      fcds["labour_type_id"] = TValue(d.DeliverType.AsText());
      fcds["alive_child_count"] = TValue(1);
    }
    fcds.Post();
  });
  fcds.Close();
  JHCISQuery1.Close();

  // ---- pass 2: the antenatal visits ----
  // The pregnancy ids by woman and pregnancy number (pass 1 wrote them; this pass does not).
  std::map<std::pair<std::string, std::string>, TValue> pregnancyIds;
  auto pregnancyId = [&](const TValue& pid, const TValue& pregNo) -> const TValue& {
    const auto key = std::make_pair(pid.AsText(), pregNo.AsText());
    auto it = pregnancyIds.find(key);
    if (it == pregnancyIds.end())
      it = pregnancyIds
               .emplace(key, QueryValue("select person_anc_id from person_anc where person_id = ? and  preg_no = ?",
                                        {pid, pregNo}))
               .first;
    return it->second;
  };
  // Each visit's first blood-test row, by the time of the test.
  std::map<TPersonVisit, TBloodTest> bloodTests;
  JHCISQuery2.Open(
      "select l.*  from visitlabblood l where l.pcucodeperson in (" + UnitIn() + ") order by l.pid,l.datecheck ",
      UnitParams());
  for (JHCISQuery2.First(); !JHCISQuery2.Eof(); JHCISQuery2.Next()) {
    TDataSet& l = JHCISQuery2;
    if (l["pid"].IsNull() || l["visitno"].IsNull()) continue;
    bloodTests.try_emplace({l["pid"].AsInteger(), l["visitno"].AsInteger()},
                           TBloodTest{l["vdrl"].Value(), l["hiv"].Value(), l["hct"].Value()});
  }
  // The tetanus vaccinations (TT and DT codes) of each antenatal visit, by the visit's person.
  std::map<TPersonVisit, std::vector<std::string>> vaccinations;
  JHCISQuery2.Open(
      "select v.pid, e.visitno, e.vaccinecode  from visit  v  ,visitanc a   ,visitepi e  where a.visitno = v.visitno   "
      "and a.pcucode = v.pcucode and e.visitno = a.visitno and e.pcucode = a.pcucode and "
      "(e.vaccinecode like 'TT%' or e.vaccinecode like 'DT%') and " + inUnits +
          " order by v.pid,v.visitdate,a.ancno ",
      UnitParams());
  for (JHCISQuery2.First(); !JHCISQuery2.Eof(); JHCISQuery2.Next()) {
    TDataSet& e = JHCISQuery2;
    if (e["pid"].IsNull()) continue;
    vaccinations[{e["pid"].AsInteger(), e["visitno"].AsInteger()}].push_back(e["vaccinecode"].AsString());
  }
  JHCISQuery2.Close();
  std::unordered_map<std::string, TValue> serviceIds;  // anc_service ids by vaccine code

  JHCISQuery1.Open(
      "select a.pid,v.pid,a.pregno,a.ancno,v.visitno ,v.visitdate  , a.pregage,a.*  from visit  v  ,visitanc a  "
      "where a.visitno = v.visitno and a.pcucode = v.pcucode and " + inUnits + " order by v.pid,a.ancno ",
      UnitParams());
  int total = JHCISQuery1.RecordCount();
  View.SetProgressMax(total);
  View.SetProgressPosition(0);
  CountSourceRows(total);
  Log("Import person_anc_service...");
  int n = 0;
  RunCommitted([&] {
    for (JHCISQuery1.First(); !JHCISQuery1.Eof(); JHCISQuery1.Next()) {
      TDataSet& src = JHCISQuery1;
      View.SetProgressPosition(++n);
      const TValue pid = src["pid"].Value(), pregNo = src["pregno"].Value();

      // The visit row, found by the source visit number.
      if (FindOrAppend(fcds, "select * from person_anc_service where old_visitno = ? ", {src["visitno"].Value()})) {
        fcds["person_anc_service_id"] = TValue(NextSerial("person_anc_service_id"));
        fcds["old_visitno"] = TValue(src["visitno"].AsInteger());
        Guarded([&] {
          fcds["vn"] =
              TValue(QueryValue("select vn from ovst where o_refer_number=?", {src["visitno"].Value()}).AsText());
        });
      }
      try {
        const TValue& ancId = pregnancyId(pid, pregNo);
        // No pregnancy row: the empty lookup fails as a null read as an integer does.
        fcds["person_anc_id"] = TValue((ancId.IsEmpty() ? TValue::Null() : ancId).AsInteger());
      } catch (const std::exception& e) {
        LogRowError(e.what());
      }
      fcds["anc_service_date"] = src["visitdate"].Value();
      fcds["pa_week"] = TValue(src["pregage"].AsInteger());
      if (const int number = AncServiceNumber(fcds["pa_week"].AsInteger())) {
        fcds["anc_service_number"] = TValue(number);
        fcds["anc_service_type_id"] = TValue(1);
      }
      // A visit row the target refuses is logged; its findings, tests and vaccinations still follow.
      try {
        fcds.Post();
      } catch (const std::exception& e) {
        LogRowError(e.what());
      }
      const int64_t visitId = fcds["person_anc_service_id"].AsInteger();
      const int64_t oldVisitNo = fcds["old_visitno"].AsInteger();

      // The findings.
      if (FindOrAppend(fcds2, "select * from person_anc_screen where person_anc_service_id = ?", {TValue(visitId)}))
        fcds2["person_anc_screen_id"] = TValue(NextSerial("person_anc_screen_id"));
      fcds2["person_anc_service_id"] = TValue(visitId);
      fcds2["bw"] = TValue(src["weight"].AsFloat());
      fcds2["height"] = TValue(src["height"].AsFloat());
      if (src["albumin"].AsString() == "0") fcds2["albumin"] = TValue(NormalText());
      if (src["sugar"].AsString() == "0") fcds2["sugar"] = TValue(NormalText());
      Guarded([&] {
        const std::string fundus = src["fundus"].AsString();
        if (!fundus.empty()) fcds2["anc_uterus_level_id"] = TValue(TValue(fundus.substr(0, 1)).AsInteger());
      });
      Guarded([&] {
        if (!src["positionbaby"].AsString().empty())
          fcds2["anc_baby_position_id"] = TValue(src["positionbaby"].Value().AsInteger());
      });
      Guarded([&] {
        if (!src["pilot"].AsString().empty()) fcds2["anc_baby_lead_id"] = TValue(src["pilot"].Value().AsInteger());
      });
      Guarded([&] {
        const int64_t heartbeats = src["heartbabycount"].AsInteger();
        if (heartbeats > 0) fcds2["baby_fetal_heart_sound"] = TValue(heartbeats);
      });
      // The complaint words are added to what the row holds already.
      std::string complaints = fcds2["cc_text"].AsString();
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
      if (complained) fcds2["cc_text"] = TValue(complaints);
      if (src["toothcheck"].AsString() == "1") {
        fcds2["dt_screen1"] = TValue("Y");
        fcds2["dt_screen5"] = TValue("Y");
      }
      const int64_t caries = src["caries"].AsInteger();
      if (caries > 0) {
        fcds2["dt_screen2"] = TValue("Y");
        fcds2["dt_decay_count"] = TValue(caries);
      }
      if (src["gumfail"].AsString() == "1") fcds2["dt_screen3"] = TValue("Y");
      if (src["tartar"].AsString() == "1") fcds2["dt_screen4"] = TValue("Y");
      try {
        fcds2.Post();
      } catch (const std::exception& e) {
        LogRowError(e.what());
      }

      // The blood tests: the first test row of the visit gives the VDRL (1), HIV (3) and
      // haematocrit (6) results.
      Log("Import person_anc_lab...");
      const bool hasPerson = !pid.IsNullOrEmpty();
      auto blood = hasPerson ? bloodTests.find({pid.AsInteger(), oldVisitNo}) : bloodTests.end();
      if (blood != bloodTests.end()) {
        try {
          SaveAncLabResult(*this, visitId, 1, blood->second.Vdrl);
          SaveAncLabResult(*this, visitId, 3, blood->second.Hiv);
          SaveAncLabResult(*this, visitId, 6, blood->second.Hct);
        } catch (const std::exception& e) {
          RecordFailure(e.what());
        }
      }
      View.ProcessPendingEvents();

      // The tetanus vaccinations given at the visit. A code the target's anc_service does not
      // know is passed over.
      auto given = hasPerson ? vaccinations.find({pid.AsInteger(), oldVisitNo}) : vaccinations.end();
      if (given != vaccinations.end()) {
        for (const std::string& code : given->second) {
          fcds2.Close();
          try {
            auto service = serviceIds.find(code);
            if (service == serviceIds.end())
              service = serviceIds
                            .emplace(code, QueryValue("select anc_service_id from anc_service where anc_service_code = ?",
                                                      {TValue(code)}))
                            .first;
            if (!service->second.IsNullOrEmpty()) {
              const TValue serviceId(service->second.AsInteger());
              if (FindOrAppend(fcds2,
                               "select * from person_anc_service_detail where person_anc_service_id = ? and "
                               "anc_service_id = ?",
                               {TValue(visitId), serviceId}))
                fcds2["person_anc_service_detail_id"] = TValue(NextSerial("person_anc_service_detail_id"));
              fcds2["person_anc_service_id"] = TValue(visitId);
              fcds2["anc_service_id"] = serviceId;
              fcds2.Post();
            }
          } catch (const std::exception& e) {
            RecordFailure(e.what());
          }
          fcds2.Close();
          View.ProcessPendingEvents();
        }
      }

      // The names of the visit's vaccines, as a list of quoted names.
      const std::string names = QueryValueList(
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
          RecordFailure(e.what());
        }
      }
      View.ProcessPendingEvents();
    }
  });
  fcds.Close();
  fcds2.Close();
  JHCISQuery1.Close();

  // ---- pass 3: post-natal mother care ----
  Log("Import Mather care ....");
  // The visit of each mother-care row: the first visit with its number.
  std::unordered_map<int64_t, TCareVisit> careVisits;
  JHCISQuery2.Open(
      "select visitno, pid, pressure, temperature, pulse from visit  where visitno in "
      "(select visitno from visitancmothercare) and pcucodeperson in (" + UnitIn() + ") order by visitno, pcucode",
      UnitParams());
  for (JHCISQuery2.First(); !JHCISQuery2.Eof(); JHCISQuery2.Next()) {
    TDataSet& v = JHCISQuery2;
    careVisits.try_emplace(v["visitno"].AsInteger(),
                           TCareVisit{v["pid"].Value(), v["pressure"].Value(), v["temperature"].Value(),
                                      v["pulse"].Value()});
  }
  JHCISQuery2.Close();
  // A woman's pregnancy id: the first row the target gives (pass 1 wrote them).
  std::unordered_map<std::string, std::string> pregnancyOfWoman;

  JHCISQuery1.Open(
      "select a.*,v.*  from visitancmothercare a,visit v  where a.visitno=v.visitno and a.pcucode = v.pcucode and " +
          InUnits(*this, "v.pcucodeperson") + " order by v.visitdate",
      UnitParams());
  total = JHCISQuery1.RecordCount();
  View.SetProgressMax(total);
  View.SetProgressPosition(0);
  CountSourceRows(total);
  n = 0;
  RunCommitted([&] {
    for (JHCISQuery1.First(); !JHCISQuery1.Eof(); JHCISQuery1.Next()) {
      TDataSet& src = JHCISQuery1;
      View.SetProgressPosition(++n);
      std::string ancId;
      try {
        const std::string pid = src["pid"].AsString();
        auto found = pregnancyOfWoman.find(pid);
        if (found == pregnancyOfWoman.end())
          found = pregnancyOfWoman
                      .emplace(pid, QueryValue("select person_anc_id from person_anc  where person_id = ?",
                                               {src["pid"].Value()})
                                        .AsText())
                      .first;
        ancId = found->second;
      } catch (const std::exception& e) {
        LogRowError(e.what());
        ancId.clear();
      }
      if (!ancId.empty()) {
        // A care row without a date is kept under no date.
        const bool dated = !src["datecare"].IsNull();
        const TValue careDate = dated ? TValue(src["datecare"].AsDateTime().SqlDate()) : TValue::Null();
        const bool added =
            dated ? FindOrAppend(fcds, "select * from person_anc_preg_care where  person_anc_id = ? and care_date = ?",
                                 {TValue(ancId), careDate})
                  : FindOrAppend(fcds,
                                 "select * from person_anc_preg_care where  person_anc_id = ? and care_date is null",
                                 {TValue(ancId)});
        if (added) {
          fcds["person_anc_preg_care_id"] = TValue(NextSerial("person_anc_preg_care_id"));
          fcds["person_anc_id"] = TValue(ancId);
          fcds["care_date"] = src["datecare"].Value();
          Guarded([&] { fcds["anc_preg_care_location_id"] = TValue(src["locatecare"].Value().AsInteger()); });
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
          auto visit = careVisits.find(src["visitno"].AsInteger());
          if (visit != careVisits.end()) {
            const TCareVisit& v = visit->second;
            const std::string pressure = v.Pressure.AsText();
            Log("Found Preg Care " + v.Pid.AsText() + "  pressure : " + pressure);
            fcds["temperature"] = TValue(v.Temperature.AsText());
            fcds["rr"] = TValue(v.Pulse.AsText());
            const auto [systolic, diastolic] = SplitPressure(pressure);
            Guarded([&] { fcds["bps"] = TValue(systolic); });
            Guarded([&] { fcds["bpd"] = TValue(diastolic); });
          }
        }
        const TValue earlier = QueryValue(
            "select count(*) as cc from person_anc_preg_care where  person_anc_id = ? and care_date < ?",
            {TValue(ancId), careDate});
        fcds["preg_care_number"] = TValue(1 + earlier.AsInteger());
        fcds.Post();
      }
      View.ProcessPendingEvents();
    }
  });
  JHCISQuery1.Close();
  fcds.Close();
}

}  // namespace jz
