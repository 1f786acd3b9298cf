// Schools and their pupils. JHCIS has no integer ids for schools and pupils: the source
// tables villageschool and personstudent get the columns school_id and student_id,
// numbered here by position on every run, and the target rows are written under those
// numbers. Then the school classes, the pupils with the vaccinations given at school,
// and the pupils' weight and height measurements.
//
// The passes: number the source schools; the schools; number the source pupils; the classes;
// the pupils with their school vaccinations; the measurements.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "console/JHCISConvertU.h"
#include "console/RowBatch.h"
#include "gateway/RowHelpers.h"
#include "importers/registry/RegistryLookups.h"
#include "importers/shared/OtherUnits.h"
#include "importers/shared/TargetVisits.h"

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

const std::string ListSelect = "select * from village_student_vaccine_list limit 0 ";
const std::string DaySelect =
    "select * from village_student_vaccine where village_student_id = ? and  vaccine_date = ?";

class TSchoolImport {
 public:
  explicit TSchoolImport(TJHCISConvertForm& form) : F(form), Villages(form) {}

  void Run();

 private:
  void NumberSchools();
  void Schools();
  void NumberPupils();
  void Classes();
  void Pupils();
  void Measurements();

  // The pupils.
  void ReadSchoolVaccinations();
  bool OfTheUnits(const TValue& unit) const;
  void Pupil(TDataSet& pupil);
  int64_t SchoolOf(TDataSet& pupil);
  void Vaccination(const TRow& row, const TValue& studentId);
  TValue VaccinationDay(const TRow& row, const TValue& studentId);
  // The measurements.
  void Measurement(TDataSet& src);
  int64_t PupilOfPerson(int64_t pid);

  TJHCISConvertForm& F;
  TTargetVillages Villages;
  std::string PupilSelect;
  // The source schools are not written again in this import: a school is asked for once
  // per school number and village code.
  std::map<std::pair<std::string, std::string>, int64_t> SchoolIds;
  // The school vaccinations, the vaccine catalogue and the shape of a list row do not
  // change during the import either.
  std::optional<TSchoolVaccinations> Vaccinations;
  std::unordered_map<std::string, TValue> VaccineOfCode;
  std::optional<TDataPacket> ListShape;
  // The vaccinations a pupil's vaccination day held before this import met it, by vaccine and lot,
  // not yet matched to a source vaccination: one found there again is not added once more (a run
  // without clearing would double them). A day made by this import holds none.
  std::map<int64_t, std::multiset<std::string>> ListedBefore;
  // village_student is not written in the measurements pass: a person's pupil is asked for once.
  std::unordered_map<int64_t, int64_t> PupilsOfPersons;
  // The pupils' rows, read once in the measurements pass: the pupil of a person who
  // has exactly one needs no question; persons with none, none either.
  std::unordered_map<int64_t, std::vector<int64_t>> PupilRowsOfPersons;
  // The pupils that have vaccination days and the ones that have measurements, and the
  // measurement ids in use: read once where first needed, kept up with what is written.
  std::unordered_set<int64_t> PupilsWithDays, PupilsWithScreens, ScreenIds;
  std::unordered_map<int64_t, std::vector<std::string>> ScreenDaysWritten;
  std::optional<TDataPacket> DayShape;
  std::optional<TTargetVisits> TargetVisits;
  std::optional<TKnownRows> Students;
  bool DaysRead = false, PupilRowsTried = false, PupilRowsRead = false, ScreensRead = false;
};

std::string ListKey(const TValue& vaccineId, const std::string& lot) {
  return (vaccineId.IsNullOrEmpty() ? std::string() : vaccineId.AsText()) + "|" + lot;
}

void TSchoolImport::Run() {
  NumberSchools();
  Schools();
  NumberPupils();
  Classes();
  Pupils();
  Measurements();
}

void TSchoolImport::NumberSchools() {
  F.ExecIgnoringErrors(F.JHCISQuery1, "alter table villageschool add school_id integer null");
  F.adoquery1.Open("select * from villageschool where pcucode in(" + F.UnitIn() + ")", F.UnitParams());
  F.View.SetProgressMax(F.adoquery1.RecordCount());
  NumberRowsByPosition(F, F.adoquery1, "school_id");
}

void TSchoolImport::Schools() {
  TQuery& fcds = F.fcds;
  TDataSet& src = F.JHCISQuery1;
  F.JHCISQuery1.Open("select * from villageschool  where pcucode in(" + F.UnitIn() + ")", F.UnitParams());
  F.Log("Importing... school data");
  F.ClearOldData({"delete from village_school"});
  F.ForEachRow(F.JHCISQuery1, TProgressForm::Cursor, TErrorForm::Unguarded, [&](int) {
    const TValue schoolId = src["school_id"].Value();
    F.FindOrAppend(fcds, "select * from village_school where village_school_id = ?", {schoolId});
    fcds["village_school_id"] = schoolId;
    fcds["school_name"] = src["schoolname"].Value();
    fcds["school_type_id"] = TValue(2);
    F.Guarded([&] { fcds["village_id"] = TValue(Villages.IdOf(src["villcode"].AsString()).AsInteger()); });
    fcds.Post();
  });
  fcds.Close();
  F.JHCISQuery1.Close();
  // New schools made in the target later on are numbered after the imported ones.
  F.Guarded([&] { F.EnsureSerialCounter("village_school_id"); });
  F.SerialFix("village_school_id", "village_school", "village_school_id");
}

void TSchoolImport::NumberPupils() {
  F.Log("Importing... student data");
  F.ExecIgnoringErrors(F.JHCISQuery1, "alter table personstudent add student_id integer null");
  PupilSelect = "select * from personstudent  where pcucode in (" + F.UnitIn() + ") ";
  TQuery& pupils = F.adoquery1;
  pupils.Open(PupilSelect, F.UnitParams());
  const int count = pupils.RecordCount();
  F.View.SetProgressMax(count);
  for (pupils.First(); !pupils.Eof(); pupils.Next()) {
    pupils.Edit();
    F.View.SetStatusText("Processing ... " + std::to_string(pupils.RecNo()) + "/" + std::to_string(count));
    pupils["student_id"] = TValue(pupils.RecNo());
    pupils.Post();
  }
  pupils.Close();
  F.CommitAll();
  F.ClearOldData({"delete from village_student", "delete from village_student_vaccine",
                  "delete from village_student_vaccine_list"});
}

// The school classes, never cleared.
void TSchoolImport::Classes() {
  TQuery& fcds = F.fcds;
  TQuery& classes = F.JHCISQuery1;
  classes.Open("select * from cschoolclass ");
  F.View.SetProgressMax(classes.RecordCount());
  F.CountSourceRows(classes.RecordCount());
  for (classes.First(); !classes.Eof(); classes.Next()) {
    const TValue classId(classes["classcode"].AsInteger());
    F.FindOrAppend(fcds, "select * from village_school_class where village_school_class_id = ?", {classId});
    fcds["village_school_class_id"] = classId;
    fcds["village_school_class_name"] = classes["classname"].Value();
    fcds.Post();
  }
  fcds.Close();
  classes.Close();
  F.CommitAll();
}

// ---- The pupils and their school vaccinations ----

// The school vaccinations' visits are joined by unit and number, and only the chosen units'
// persons are taken (another unit's person number names somebody else).
void TSchoolImport::ReadSchoolVaccinations() {
  F.CreateSourceVisitIndexes();
  const std::string schoolVaccinations =
      "from visitepi e ,visit v   where e.visitno = v.visitno and e.pcucode = v.pcucode and "
      "e.vaccinecode in ('DTS1','DTS2','DTS3','DTS4','OPVS1','OPVS2','OPVS3','OPV6') and ";
  RecordOtherUnitRows(F, "visitepi", "village_student_vaccine_list",
                      {"e.pcucode", "e.visitno", "e.vaccinecode"},
                      schoolVaccinations + NotInUnits(F, "v.pcucodeperson"), F.UnitParams());
  Vaccinations.emplace(F.ZJHCISConnection.Query(
      "select e.*,v.*,e.visitno as visitno  " + schoolVaccinations + InUnits(F, "v.pcucodeperson"),
      F.UnitParams()));
}

bool TSchoolImport::OfTheUnits(const TValue& unit) const {
  return std::find(F.PcuCodes.begin(), F.PcuCodes.end(), unit.AsText()) != F.PcuCodes.end();
}

void TSchoolImport::Pupils() {
  ReadSchoolVaccinations();
  // Pupils of the chosen units' schools who are another unit's persons are left out.
  std::vector<TValue> pupilParams = F.UnitParams();
  for (const TValue& unit : F.UnitParams()) pupilParams.push_back(unit);
  RecordOtherUnitRows(
      F, "personstudent", "village_student", {"pcucode", "pcucodeperson", "pid"},
      "from personstudent where pcucode in (" + F.UnitIn() + ") and " + NotInUnits(F, "pcucodeperson"),
      pupilParams);

  // Neither pupils nor vaccination days are written by anybody else while this runs; the target
  // visits are not written here at all.
  F.JHCISQuery1.Open(PupilSelect, F.UnitParams());
  F.ForEachRow(F.JHCISQuery1, TProgressForm::Cursor, TErrorForm::Unguarded,
               [&](int) { Pupil(F.JHCISQuery1); });
  F.fcds.Close();
  F.JHCISQuery1.Close();
  F.Guarded([&] { F.EnsureSerialCounter("village_student_id"); });
  F.SerialFix("village_student_id", "village_student", "village_student_id");
}

void TSchoolImport::Pupil(TDataSet& pupil) {
  if (!OfTheUnits(pupil["pcucodeperson"].Value())) return;
  const int64_t schoolId = SchoolOf(pupil);

  TQuery& fcds = F.fcds;
  const TValue studentId = pupil["student_id"].Value();
  if (!Students) Students.emplace(F, "select village_student_id from village_student");
  F.FindOrAppend(fcds, "select * from village_student where village_student_id = ?", {studentId}, *Students);
  fcds["village_school_id"] = TValue(schoolId);
  fcds["village_student_id"] = studentId;
  fcds["person_id"] = TValue(pupil["pid"].AsInteger());
  fcds["village_school_class_id"] = TValue(pupil["classeducate"].AsInteger());
  fcds["school_room_no"] = TValue(pupil["classroom"].AsInteger());
  fcds.Post();

  auto given = Vaccinations->OfPerson.find(pupil["pid"].AsInteger());
  if (given == Vaccinations->OfPerson.end()) return;
  for (size_t r : given->second) Vaccination(Vaccinations->Rows.Rows[r], studentId);
}

// The pupil's school by school number and village code (0 when none matches); the question is
// logged for every pupil.
int64_t TSchoolImport::SchoolOf(TDataSet& pupil) {
  const std::string schoolNo = pupil["schoolno"].AsString();
  const std::string villCode = pupil["villcode"].AsString();
  F.Log("select school_id from villageschool where schoolno = " + schoolNo + " " + " and villcode=\"" +
        villCode + "\"");
  // A pupil without a school number or village code is in no school (nothing equals null).
  if (pupil["schoolno"].IsNull() || pupil["villcode"].IsNull()) return 0;
  auto school = SchoolIds.find({schoolNo, villCode});
  if (school == SchoolIds.end()) {
    F.JHCISQuery2.Open("select school_id from villageschool where schoolno = ?  and villcode=?",
                       {pupil["schoolno"].Value(), pupil["villcode"].Value()});
    const int64_t id = F.JHCISQuery2.IsEmpty() ? 0 : F.JHCISQuery2["school_id"].AsInteger();
    F.JHCISQuery2.Close();
    school = SchoolIds.emplace(std::make_pair(schoolNo, villCode), id).first;
  }
  return school->second;
}

// The pupil's vaccination day: found, or made with the visit it was given at. Gives the day's id.
TValue TSchoolImport::VaccinationDay(const TRow& row, const TValue& studentId) {
  const TDateTime day = DateOf(row[Vaccinations->DateEpi]);
  const std::vector<TValue> dayParams{studentId, TValue(day.SqlDate())};
  // A pupil without vaccination days has none of this day either.
  if (!DaysRead) {
    if (auto p = F.QueryPacket("select distinct village_student_id from village_student_vaccine"))
      for (const TRow& r : p->Rows)
        if (!r[0].IsNull()) PupilsWithDays.insert(r[0].AsInteger());
    DaysRead = true;
  }
  const bool none = !studentId.IsNull() && !PupilsWithDays.count(studentId.AsInteger());
  if (none && !DayShape)
    DayShape = F.QueryPacket("select * from village_student_vaccine where village_student_id = ? and 1=0",
                             {TValue(0)});
  TMemTable w(none ? *DayShape : *F.QueryPacket(DaySelect, dayParams));
  if (w.IsEmpty()) {
    w.Append();
    w["village_student_vaccine_id"] = TValue(F.NextSerial("village_student_vaccine_id"));
    w["village_student_id"] = studentId;
    w["vaccine_date"] = TValue(day);
    F.Guarded([&] {
      const TValue& visitNo = row[Vaccinations->VisitNo];
      if (!TargetVisits) TargetVisits.emplace(F);
      const TTargetVisit* visit = visitNo.IsNull() ? nullptr : TargetVisits->Find(visitNo.AsInteger());
      w["vn"] = TValue(visit ? visit->Vn.AsText() : std::string());
    });
    w["student_vaccine_place_id"] = TValue(1);
    w.Post();
    if (w.ChangeCount() > 0) F.ApplyPacketChanges(w, DaySelect, dayParams);
    if (!studentId.IsNull()) PupilsWithDays.insert(studentId.AsInteger());
    ListedBefore.try_emplace(w["village_student_vaccine_id"].AsInteger());
  } else {
    w.First();
    const int64_t dayId = w["village_student_vaccine_id"].AsInteger();
    if (ListedBefore.find(dayId) == ListedBefore.end()) {
      auto& listed = ListedBefore[dayId];
      if (auto p = F.QueryPacket("select student_vaccine_id, vaccine_lotno from village_student_vaccine_list "
                                 "where village_student_vaccine_id = ?",
                                 {TValue(dayId)}))
        for (const TRow& r : p->Rows) listed.insert(ListKey(r[0], r[1].AsText()));
    }
  }
  return w["village_student_vaccine_id"].Value();
}

// One list row for every vaccination given.
void TSchoolImport::Vaccination(const TRow& row, const TValue& studentId) {
  const TValue dayId = VaccinationDay(row, studentId);
  if (!ListShape) ListShape = F.QueryPacket(ListSelect);
  TMemTable v(*ListShape);
  v.Append();
  v["village_student_vaccine_id"] = dayId;
  v["vaccine_lotno"] = TValue(row[Vaccinations->LotNo].AsText());
  const std::string code = row[Vaccinations->VaccineCode].AsText();
  try {
    auto known = VaccineOfCode.find(code);
    if (known == VaccineOfCode.end())
      known =
          VaccineOfCode
              .emplace(code,
                       F.QueryValue("select student_vaccine_id from student_vaccine  where  vaccine_code = ?",
                                    {TValue(code)}))
              .first;
    v["student_vaccine_id"] = TValue(known->second.AsInteger());
  } catch (const std::exception& e) {
    F.LogRowError("JHCIS Vaccine not found : " + code + " " + e.what());
  }
  auto& listed = ListedBefore[dayId.AsInteger()];
  auto found = listed.find(ListKey(v["student_vaccine_id"].Value(), v["vaccine_lotno"].AsString()));
  if (found != listed.end()) {
    listed.erase(found);
    v.Cancel();
    return;
  }
  v["village_student_vaccine_list_id"] = TValue(F.NextSerial("village_student_vaccine_list_id"));
  v.Post();
  if (v.ChangeCount() > 0) F.ApplyPacketChanges(v, ListSelect);
}

// ---- The health measurements (the chosen units' persons) ----

void TSchoolImport::Measurements() {
  F.ClearOldData({"delete from village_student_screen"});
  RecordOtherUnitRows(F, "studenthealthnutrition", "village_student_screen",
                      {"pcucode", "pcucodeperson", "pid", "dateservice"});
  F.JHCISQuery1.Open("select * from studenthealthnutrition where pcucodeperson in (" + F.UnitIn() + ") ",
                     F.UnitParams());
  // New measurements are written many a statement; a found one at once.
  TRowBatch batch(F);
  batch.Feed(F.fcds, TRowBatch::Unguarded);
  F.ForEachRow(F.JHCISQuery1, TProgressForm::Cursor, TErrorForm::Unguarded,
               [&](int) { Measurement(F.JHCISQuery1); });
  F.fcds.Close();
  F.JHCISQuery1.Close();
}

// The pupil of a person (0 when the person is no pupil or the lookup fails).
int64_t TSchoolImport::PupilOfPerson(int64_t pid) {
  auto known = PupilsOfPersons.find(pid);
  if (known == PupilsOfPersons.end()) {
    if (!PupilRowsTried) {
      PupilRowsTried = true;  // one attempt: after a failure each person is asked on their own
      F.Guarded([&] {
        if (auto p = F.QueryPacket("select person_id, village_student_id from village_student"))
          for (const TRow& r : p->Rows)
            if (!r[0].IsNull()) PupilRowsOfPersons[r[0].AsInteger()].push_back(r[1].AsInteger());
        PupilRowsRead = true;
      });
    }
    auto rows = PupilRowsRead ? PupilRowsOfPersons.find(pid) : PupilRowsOfPersons.end();
    if (!PupilRowsRead) {
      // The pupils could not be read: the person is asked for on their own.
    } else if (rows == PupilRowsOfPersons.end()) {
      return PupilsOfPersons.emplace(pid, 0).first->second;
    } else if (rows->second.size() == 1) {
      return PupilsOfPersons.emplace(pid, rows->second.front()).first->second;
    }
    int64_t s = 0;
    F.Guarded([&] {
      s = F.QueryValue("select v.village_student_id from village_student v  where v.person_id = ?",
                       {TValue(pid)})
              .AsInteger();
    });
    known = PupilsOfPersons.emplace(pid, s).first;
  }
  return known->second;
}

// A measurement of a pupil, found by the pupil and day.
void TSchoolImport::Measurement(TDataSet& src) {
  const int64_t s = PupilOfPerson(src["pid"].AsInteger());
  if (s <= 0) return;

  TQuery& fcds = F.fcds;
  const TDateTime day = src["dateservice"].AsDateTime();
  const std::string screenSelect =
      "select * from village_student_screen where village_student_id = ? and screen_date = ?";
  const std::vector<TValue> screenKey{TValue(s), TValue(day.SqlDate())};
  if (!ScreensRead) {
    if (auto p =
            F.QueryPacket("select village_student_screen_id, village_student_id from village_student_screen"))
      for (const TRow& r : p->Rows) {
        if (!r[0].IsNull()) ScreenIds.insert(r[0].AsInteger());
        if (!r[1].IsNull()) PupilsWithScreens.insert(r[1].AsInteger());
      }
    ScreensRead = true;
  }
  // A pupil without measurements before this run has only the days written since.
  std::vector<std::string>* written = nullptr;
  if (!PupilsWithScreens.count(s)) {
    written = &ScreenDaysWritten[s];
    if (std::find(written->begin(), written->end(), day.SqlDate()) != written->end()) written = nullptr;
  }
  bool added = false;
  if (!written) {
    added = F.FindOrAppend(fcds, screenSelect, screenKey);
  } else {
    // No measurement of this day.
    added = F.FindOrAppendKnownAbsent(fcds, screenSelect, screenKey);
  }
  if (added) {
    // The counter may lag behind rows written by other means: draw until the id is free.
    int64_t id = 0;
    do {
      id = F.NextSerial("village_student_screen_id");
    } while (ScreenIds.count(id));
    ScreenIds.insert(id);
    fcds["village_student_screen_id"] = TValue(id);
  }
  fcds["village_student_id"] = TValue(s);
  fcds["screen_date"] = TValue(day);
  fcds["body_weight"] = TValue(src["weight"].AsFloat());
  fcds["height"] = TValue(src["hight"].AsFloat());
  fcds.Post();
  // A day is kept in memory when the row holds it exactly (a date without a time of day in a date
  // column); otherwise the pupil's measurements are looked up from now on.
  const TFieldType column = fcds["screen_date"].DataType();
  const bool exact = (column == TFieldType::Date || column == TFieldType::DateTime) &&
                     day.Milliseconds() == day.DateOnly().Milliseconds();
  if (!exact) PupilsWithScreens.insert(s);
  else if (added && !PupilsWithScreens.count(s))
    ScreenDaysWritten[s].push_back(day.SqlDate());
}

}  // namespace

void TJHCISConvertForm::ImportSchools() { TSchoolImport(*this).Run(); }

}  // namespace jz
