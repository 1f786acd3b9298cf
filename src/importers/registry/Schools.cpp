// Schools and their pupils. JHCIS has no integer ids for schools and pupils: the source
// tables villageschool and personstudent get the columns school_id and student_id,
// numbered here by position on every run, and the target rows are written under those
// numbers. Then the school classes, the pupils with the vaccinations given at school,
// and the pupils' weight and height measurements.
#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "console/JHCISConvertU.h"
#include "gateway/RowHelpers.h"
#include "importers/registry/RegistryLookups.h"
#include "importers/shared/OtherUnits.h"

namespace jz {

namespace {

// The school vaccinations of the source, read once: the rows of each person (pid) in the
// order the source returns them.
struct TSchoolVaccinations {
  TDataPacket Rows;
  std::unordered_map<int64_t, std::vector<size_t>> OfPerson;
  int VisitNo = -1, VaccineCode = -1, DateEpi = -1, LotNo = -1;

  explicit TSchoolVaccinations(TDataPacket packet) : Rows(std::move(packet)) {
    const int pid = Rows.FieldIndex("pid");
    VisitNo = Rows.FieldIndex("visitno");
    VaccineCode = Rows.FieldIndex("vaccinecode");
    DateEpi = Rows.FieldIndex("dateepi");
    LotNo = Rows.FieldIndex("lotno");
    if (pid < 0 || VisitNo < 0 || VaccineCode < 0 || DateEpi < 0 || LotNo < 0)
      throw EDatabaseError("visitepi: pid, visitno, vaccinecode, dateepi or lotno missing");
    for (size_t r = 0; r < Rows.Rows.size(); ++r)
      if (!Rows.Rows[r][pid].IsNullOrEmpty()) OfPerson[Rows.Rows[r][pid].AsInteger()].push_back(r);
  }
};

// A source date as the target's date column takes it: null is day zero.
TDateTime DateOf(const TValue& v) { return v.IsNullOrEmpty() ? TDateTime() : v.AsDateTime(); }

}  // namespace

void TJHCISConvertForm::ImportSchools() {
  // ---- number the source schools ----
  ExecIgnoringErrors(JHCISQuery1, "alter table villageschool add school_id integer null");
  adoquery1.Open("select * from villageschool where pcucode in(" + UnitIn() + ")", UnitParams());
  View.SetProgressMax(adoquery1.RecordCount());
  NumberRowsByPosition(*this, adoquery1, "school_id");

  TTargetVillages villages(*this);

  // ---- schools ----
  JHCISQuery1.Open("select * from villageschool  where pcucode in(" + UnitIn() + ")", UnitParams());
  Log("Importing... school data");
  ClearOldData({"delete from village_school"});
  ForEachRow(JHCISQuery1, TProgressForm::Cursor, TErrorForm::Unguarded, [&](int) {
    const TValue schoolId = JHCISQuery1["school_id"].Value();
    FindOrAppend(fcds, "select * from village_school where village_school_id = ?", {schoolId});
    fcds["village_school_id"] = schoolId;
    fcds["school_name"] = JHCISQuery1["schoolname"].Value();
    fcds["school_type_id"] = TValue(2);
    Guarded(
        [&] { fcds["village_id"] = TValue(villages.IdOf(JHCISQuery1["villcode"].AsString()).AsInteger()); });
    fcds.Post();
  });
  fcds.Close();
  JHCISQuery1.Close();
  // New schools made in the target later on are numbered after the imported ones.
  Guarded([&] { EnsureSerialCounter("village_school_id"); });
  SerialFix("village_school_id", "village_school", "village_school_id");

  // ---- number the source pupils ----
  Log("Importing... student data");
  ExecIgnoringErrors(JHCISQuery1, "alter table personstudent add student_id integer null");
  const std::string pupilSelect = "select * from personstudent  where pcucode in (" + UnitIn() + ") ";
  adoquery1.Open(pupilSelect, UnitParams());
  const int pupils = adoquery1.RecordCount();
  View.SetProgressMax(pupils);
  for (adoquery1.First(); !adoquery1.Eof(); adoquery1.Next()) {
    adoquery1.Edit();
    View.SetStatusText("Processing ... " + std::to_string(adoquery1.RecNo()) + "/" + std::to_string(pupils));
    adoquery1["student_id"] = TValue(adoquery1.RecNo());
    adoquery1.Post();
  }
  adoquery1.Close();
  CommitAll();
  ClearOldData({"delete from village_student", "delete from village_student_vaccine",
                "delete from village_student_vaccine_list"});

  // ---- classes (never cleared) ----
  JHCISQuery1.Open("select * from cschoolclass ");
  View.SetProgressMax(JHCISQuery1.RecordCount());
  CountSourceRows(JHCISQuery1.RecordCount());
  for (JHCISQuery1.First(); !JHCISQuery1.Eof(); JHCISQuery1.Next()) {
    const TValue classId(JHCISQuery1["classcode"].AsInteger());
    FindOrAppend(fcds, "select * from village_school_class where village_school_class_id = ?", {classId});
    fcds["village_school_class_id"] = classId;
    fcds["village_school_class_name"] = JHCISQuery1["classname"].Value();
    fcds.Post();
  }
  fcds.Close();
  JHCISQuery1.Close();
  CommitAll();

  // ---- pupils and their school vaccinations ----
  // The source schools are not written again in this import: a school is asked for once
  // per school number and village code.
  std::map<std::pair<std::string, std::string>, int64_t> schoolOf;
  // The school vaccinations, the vaccine catalogue and the shape of a list row do not
  // change during the import either. Their visits are joined by unit and number, and only the
  // chosen units' persons are taken (another unit's person number names somebody else).
  CreateSourceVisitIndexes();
  const std::string schoolVaccinations =
      "from visitepi e ,visit v   where e.visitno = v.visitno and e.pcucode = v.pcucode and "
      "e.vaccinecode in ('DTS1','DTS2','DTS3','DTS4','OPVS1','OPVS2','OPVS3','OPV6') and ";
  RecordOtherUnitRows(*this, "visitepi", "village_student_vaccine_list",
                      {"e.pcucode", "e.visitno", "e.vaccinecode"},
                      schoolVaccinations + NotInUnits(*this, "v.pcucodeperson"), UnitParams());
  TSchoolVaccinations vaccinations(ZJHCISConnection.Query(
      "select e.*,v.*,e.visitno as visitno  " + schoolVaccinations + InUnits(*this, "v.pcucodeperson"),
      UnitParams()));
  // Pupils of the chosen units' schools who are another unit's persons are left out.
  std::vector<TValue> pupilParams = UnitParams();
  for (const TValue& unit : UnitParams()) pupilParams.push_back(unit);
  RecordOtherUnitRows(
      *this, "personstudent", "village_student", {"pcucode", "pcucodeperson", "pid"},
      "from personstudent where pcucode in (" + UnitIn() + ") and " + NotInUnits(*this, "pcucodeperson"),
      pupilParams);
  auto ofTheUnits = [&](const TValue& unit) {
    return std::find(PcuCodes.begin(), PcuCodes.end(), unit.AsText()) != PcuCodes.end();
  };
  // The vaccinations a pupil's vaccination day held before this import met it, by vaccine and lot,
  // not yet matched to a source vaccination: one found there again is not added once more (a run
  // without clearing would double them). A day made by this import holds none.
  std::map<int64_t, std::multiset<std::string>> listedBefore;
  auto listKey = [](const TValue& vaccineId, const std::string& lot) {
    return (vaccineId.IsNullOrEmpty() ? std::string() : vaccineId.AsText()) + "|" + lot;
  };
  std::unordered_map<std::string, TValue> vaccineOfCode;
  const std::string listSelect = "select * from village_student_vaccine_list limit 0 ";
  std::optional<TDataPacket> listShape;
  const std::string daySelect =
      "select * from village_student_vaccine where village_student_id = ? and  vaccine_date = ?";

  JHCISQuery1.Open(pupilSelect, UnitParams());
  ForEachRow(JHCISQuery1, TProgressForm::Cursor, TErrorForm::Unguarded, [&](int) {
    TDataSet& pupil = JHCISQuery1;
    if (!ofTheUnits(pupil["pcucodeperson"].Value())) return;
    const std::string schoolNo = pupil["schoolno"].AsString();
    const std::string villCode = pupil["villcode"].AsString();
    Log("select school_id from villageschool where schoolno = " + schoolNo + " " + " and villcode=\"" +
        villCode + "\"");
    // A pupil without a school number or village code is in no school (nothing equals null).
    int64_t schoolId = 0;
    if (!pupil["schoolno"].IsNull() && !pupil["villcode"].IsNull()) {
      auto school = schoolOf.find({schoolNo, villCode});
      if (school == schoolOf.end()) {
        JHCISQuery2.Open("select school_id from villageschool where schoolno = ?  and villcode=?",
                         {pupil["schoolno"].Value(), pupil["villcode"].Value()});
        const int64_t id = JHCISQuery2.IsEmpty() ? 0 : JHCISQuery2["school_id"].AsInteger();
        JHCISQuery2.Close();
        school = schoolOf.emplace(std::make_pair(schoolNo, villCode), id).first;
      }
      schoolId = school->second;
    }

    const TValue studentId = pupil["student_id"].Value();
    FindOrAppend(fcds, "select * from village_student where village_student_id = ?", {studentId});
    fcds["village_school_id"] = TValue(schoolId);
    fcds["village_student_id"] = studentId;
    fcds["person_id"] = TValue(pupil["pid"].AsInteger());
    fcds["village_school_class_id"] = TValue(pupil["classeducate"].AsInteger());
    fcds["school_room_no"] = TValue(pupil["classroom"].AsInteger());
    fcds.Post();

    auto given = vaccinations.OfPerson.find(pupil["pid"].AsInteger());
    if (given == vaccinations.OfPerson.end()) return;
    for (size_t r : given->second) {
      const TRow& row = vaccinations.Rows.Rows[r];
      // The pupil's vaccination day: found, or made with the visit it was given at.
      const TDateTime day = DateOf(row[vaccinations.DateEpi]);
      const std::vector<TValue> dayParams{studentId, TValue(day.SqlDate())};
      TMemTable w(*QueryPacket(daySelect, dayParams));
      if (w.IsEmpty()) {
        w.Append();
        w["village_student_vaccine_id"] = TValue(NextSerial("village_student_vaccine_id"));
        w["village_student_id"] = studentId;
        w["vaccine_date"] = TValue(day);
        Guarded([&] {
          w["vn"] =
              TValue(QueryValue("select  vn from ovst where o_refer_number = ?", {row[vaccinations.VisitNo]})
                         .AsText());
        });
        w["student_vaccine_place_id"] = TValue(1);
        w.Post();
        if (w.ChangeCount() > 0) ApplyPacketChanges(w, daySelect, dayParams);
        listedBefore.try_emplace(w["village_student_vaccine_id"].AsInteger());
      } else {
        w.First();
        const int64_t dayId = w["village_student_vaccine_id"].AsInteger();
        if (listedBefore.find(dayId) == listedBefore.end()) {
          auto& listed = listedBefore[dayId];
          if (auto p =
                  QueryPacket("select student_vaccine_id, vaccine_lotno from village_student_vaccine_list "
                              "where village_student_vaccine_id = ?",
                              {TValue(dayId)}))
            for (const TRow& r : p->Rows) listed.insert(listKey(r[0], r[1].AsText()));
        }
      }

      // One list row for every vaccination given.
      if (!listShape) listShape = QueryPacket(listSelect);
      TMemTable v(*listShape);
      v.Append();
      v["village_student_vaccine_id"] = w["village_student_vaccine_id"].Value();
      v["vaccine_lotno"] = TValue(row[vaccinations.LotNo].AsText());
      const std::string code = row[vaccinations.VaccineCode].AsText();
      try {
        auto known = vaccineOfCode.find(code);
        if (known == vaccineOfCode.end())
          known = vaccineOfCode
                      .emplace(code, QueryValue("select student_vaccine_id from student_vaccine  where  "
                                                "vaccine_code = ?",
                                                {TValue(code)}))
                      .first;
        v["student_vaccine_id"] = TValue(known->second.AsInteger());
      } catch (const std::exception& e) {
        LogRowError("JHCIS Vaccine not found : " + code + " " + e.what());
      }
      auto& listed = listedBefore[w["village_student_vaccine_id"].AsInteger()];
      auto found = listed.find(listKey(v["student_vaccine_id"].Value(), v["vaccine_lotno"].AsString()));
      if (found != listed.end()) {
        listed.erase(found);
        v.Cancel();
        continue;
      }
      v["village_student_vaccine_list_id"] = TValue(NextSerial("village_student_vaccine_list_id"));
      v.Post();
      if (v.ChangeCount() > 0) ApplyPacketChanges(v, listSelect);
    }
  });
  fcds.Close();
  JHCISQuery1.Close();
  Guarded([&] { EnsureSerialCounter("village_student_id"); });
  SerialFix("village_student_id", "village_student", "village_student_id");

  // ---- health measurements (the chosen units' persons) ----
  ClearOldData({"delete from village_student_screen"});
  // village_student is not written in this pass: a person's pupil is asked for once.
  std::unordered_map<int64_t, int64_t> pupilOfPerson;
  RecordOtherUnitRows(*this, "studenthealthnutrition", "village_student_screen",
                      {"pcucode", "pcucodeperson", "pid", "dateservice"});
  JHCISQuery1.Open("select * from studenthealthnutrition where pcucodeperson in (" + UnitIn() + ") ",
                   UnitParams());
  ForEachRow(JHCISQuery1, TProgressForm::Cursor, TErrorForm::Unguarded, [&](int) {
    TDataSet& src = JHCISQuery1;
    const int64_t pid = src["pid"].AsInteger();
    auto known = pupilOfPerson.find(pid);
    if (known == pupilOfPerson.end()) {
      int64_t s = 0;
      Guarded([&] {
        s = QueryValue("select v.village_student_id from village_student v  where v.person_id = ?",
                       {TValue(pid)})
                .AsInteger();
      });
      known = pupilOfPerson.emplace(pid, s).first;
    }
    const int64_t s = known->second;
    if (s <= 0) return;

    const TDateTime day = src["dateservice"].AsDateTime();
    if (FindOrAppend(fcds,
                     "select * from village_student_screen where village_student_id = ? and screen_date = ?",
                     {TValue(s), TValue(day.SqlDate())})) {
      // The counter may lag behind rows written by other means: draw until the id is free.
      int64_t id = 0;
      do {
        id = NextSerial("village_student_screen_id");
      } while (QueryValue(
                   "select count(*) as cc from  village_student_screen  where village_student_screen_id = ?",
                   {TValue(id)})
                   .AsInteger() != 0);
      fcds["village_student_screen_id"] = TValue(id);
    }
    fcds["village_student_id"] = TValue(s);
    fcds["screen_date"] = TValue(day);
    fcds["body_weight"] = TValue(src["weight"].AsFloat());
    fcds["height"] = TValue(src["hight"].AsFloat());
    fcds.Post();
  });
  fcds.Close();
  JHCISQuery1.Close();
}

}  // namespace jz
