// The population register of the chosen unit: source person to target person (person_id
// is the source pid), and for every person a patient row with the hospital number,
// citizen identification number and GUID. Ends with the person-patient synchronisation
// when the target unit is not a hospital.
//
// The passes: the two tracking columns are added to the target; the chosen units' persons are
// opened and the old register cleared; the lookups that need no per-person question are read
// once; each person is written with their patient row, house, village and relatives; the
// register is closed with the serial fixes and the synchronisation.
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "console/ColumnUpdates.h"
#include "console/JHCISConvertU.h"
#include "console/Registers.h"
#include "console/RowBatch.h"
#include "gateway/RowHelpers.h"

namespace jz {

namespace {

std::string TargetReligion(const std::string& source) {
  if (source == "1") return "01";
  if (source == "2") return "03";
  if (source == "3") return "02";
  if (source == "4") return "04";
  if (source == "5") return "06";
  return "00";
}

bool IsBlank(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

// A citizen number made of digits only (trailing blanks aside), and its key: the server
// compares such a text equal to exactly the texts that have the same digits and any
// number of trailing blanks.
std::string TrimRight(const std::string& text) {
  const size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}
bool IsDigitsKey(const std::string& key) {
  if (key.empty()) return false;
  for (unsigned char c : key)
    if (c < '0' || c > '9') return false;
  return true;
}

// A text of plain ASCII bytes: the server's Thai collation compares such texts as ASCII does
// (without case, trailing blanks aside).
bool IsAscii(const std::string& text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}
bool IsAscii(const TValue& v) { return v.IsNull() || IsAscii(v.AsText()); }
bool SameAsciiText(const std::string& a, const std::string& b) {
  const std::string x = TrimRight(a), y = TrimRight(b);
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(x[i])) != std::tolower(static_cast<unsigned char>(y[i])))
      return false;
  return true;
}
// A unit code of digits (trailing blanks aside), compared exactly.
bool IsPlainKey(const std::string& text) { return IsDigitsKey(TrimRight(text)); }

// A source house found for a person's registered address.
struct TSourceHouse {
  bool Found = false;
  TValue HouseId;
  std::string VillCode;
};

// A house of the chosen units as the address look-up needs it.
struct TUnitHouse {
  TValue Hno, HouseId;
  std::string VillCode;
};

class TPersonImport {
 public:
  explicit TPersonImport(TJHCISConvertForm& form) : F(form) {}

  void Run();

 private:
  void AddTrackingColumns();
  void OpenPersonsAndClear();
  void ReadKnownRows();
  void Persons();
  void CloseRegister();

  // One person.
  void Person(TDataSet& src);
  void PersonRow(TDataSet& src, int64_t pid);
  void Patient(TDataSet& src, int64_t pid, const std::string& idcard);
  void Particulars(TDataSet& src);
  bool HeadOfHouse(TDataSet& src, int64_t pid);
  const TSourceHouse& RegisteredHouse(TDataSet& src);
  bool HouseOfAddress(const std::string& unit, const std::string& hcodeText, const std::string& hnomoi,
                      TSourceHouse& found);
  const TValue& VillageOf(const std::string& villCode);
  void Relatives(TDataSet& src);
  const TValue& PersonOfCitizenId(const std::string& citizenId);

  // Bound values followed by the chosen units' codes.
  std::vector<TValue> WithUnits(std::vector<TValue> values) const;

  TJHCISConvertForm& F;
  // A target house table without a head-person column keeps no head.
  bool HeadColumn = false;
  bool HnFromPid = false;
  // The source does not change while persons are imported, so its lookups are answered
  // from memory: the owners of houses (pid and hcode pairs, compared as numbers) are read
  // once; the other lookups are asked once per distinct value and remembered.
  std::set<std::pair<int64_t, int64_t>> HouseOwners;
  std::map<std::tuple<std::string, std::string, std::string>, TSourceHouse> RegisteredHouses;
  std::unordered_map<std::string, TValue> VillageOfCode;
  std::unordered_map<std::string, TValue> PidOfCitizenId;
  // The chosen units' houses by unit and house code (the key of the table: one row each), and
  // the first person (in the order of the person table's key) of each citizen number made of
  // digits; read once. Citizen numbers the server might compare otherwise leave the look-up to it.
  std::map<std::pair<std::string, int64_t>, std::vector<TUnitHouse>> HousesByCode;
  std::unordered_map<std::string, TValue> FirstPidOfCitizenId;
  bool HousesRead = false, CitizenIdsTried = false, CitizenIdsRead = false;
  // Target rows that cannot exist need no look-up: the persons and the citizen numbers of
  // the patients present before the loop are read once, and the loop adds what it writes.
  std::set<int64_t> KnownPersons;
  std::set<std::string> KnownPatientKeys;
  TDataPacket PatientShape;
  // The citizen numbers this run gave a patient row, with the person that got it: a second person
  // with the same number finds that row and writes over it.
  std::unordered_map<std::string, int64_t> PatientOfKey;
  // The batch of the person loop: new person and patient rows.
  TRowBatch* Batch = nullptr;
  // The heads of houses, set many a statement (MySQL and MariaDB targets).
  std::optional<TColumnUpdates> Heads;
};

std::vector<TValue> TPersonImport::WithUnits(std::vector<TValue> values) const {
  for (const TValue& unit : F.UnitParams()) values.push_back(unit);
  return values;
}

void TPersonImport::Run() {
  AddTrackingColumns();
  OpenPersonsAndClear();
  ReadKnownRows();
  Persons();
  CloseRegister();
}

// The target person keeps the source person number and unit code.
void TPersonImport::AddTrackingColumns() {
  F.ExecIgnoringErrors(F.fcds, "alter table person add jhcis_pid integer null");
  F.ExecIgnoringErrors(F.fcds, "alter table person add jhcis_pcucodeperson varchar(9) null");
}

void TPersonImport::OpenPersonsAndClear() {
  std::string select = "select * from person  where pcucodeperson in(" + F.UnitIn() + ")";
  if (F.IsOptionChecked("Limit500PersonCheck")) select += "\norder by rand() limit 100";
  F.JHCISQuery1.Open(select, F.UnitParams());
  F.View.SetProgressMax(F.JHCISQuery1.RecordCount());
  F.Log("Importing... person data");
  if (F.IsOptionChecked("ClearOldDataCheck")) {
    F.RunIgnoringErrors("delete from person");
    F.Guarded([&] {
      if (!F.IsHospitalUnit()) F.QueryPacket("delete from patient");
    });
  }
}

void TPersonImport::ReadKnownRows() {
  HeadColumn = F.ZConnection1.TableInfo("house").Column("head_person_id") != nullptr;
  {
    // Houses and persons are numbered by each unit on its own: only the chosen units' are read.
    TDataPacket owners =
        F.ZJHCISConnection.Query("select pid, hcode from house where pid is not null and pcucode in (" +
                                     F.UnitIn() + ") and pcucodeperson in (" + F.UnitIn() + ")",
                                 WithUnits(F.UnitParams()));
    for (const auto& row : owners.Rows) HouseOwners.emplace(row[0].AsInteger(), row[1].AsInteger());
  }
  TDataPacket ids = F.ZConnection1.Query("select person_id from person");
  for (const auto& row : ids.Rows) KnownPersons.insert(row[0].AsInteger());
  TDataPacket cids = F.ZConnection1.Query("select cid from patient");
  for (const auto& row : cids.Rows) KnownPatientKeys.insert(TrimRight(row[0].AsText()));
  PatientShape = *F.QueryPacket("select * from patient where cid=? and 1=0", {TValue("")});
}

void TPersonImport::Persons() {
  HnFromPid = F.IsOptionChecked("HNFromPidCheckBox");
  // New person rows are written many a statement; a found one at once.
  TRowBatch batch(F);
  Batch = &batch;
  batch.Feed(F.fcds, TRowBatch::Unguarded);
  // On a MySQL or MariaDB target the heads of the houses are set many houses a statement (nothing
  // in this import reads them back).
  if (HeadColumn && TColumnUpdates::Available(F)) Heads.emplace(F, "house", "house_id", "head_person_id");
  auto loop = [&] {
    F.ForEachRow(F.JHCISQuery1, TProgressForm::Counted, TErrorForm::Unguarded,
                 [&](int) { Person(F.JHCISQuery1); });
  };
  // The heads the persons before an error made stay.
  if (Heads) Heads->Around(loop);
  else
    loop();
  Heads.reset();
  F.fcds.Close();
  F.JHCISQuery1.Close();
}

void TPersonImport::Person(TDataSet& src) {
  TQuery& fcds = F.fcds;
  const int64_t pid = src["pid"].AsInteger();
  PersonRow(src, pid);

  // The patient row, keyed by the citizen number as the source has it. A person without
  // one is left out: an empty key would match every patient that has no number.
  const std::string idcard = src["idcard"].AsString();
  if (!IsBlank(idcard)) Patient(src, pid, idcard);

  Particulars(src);
  const bool head = HeadOfHouse(src, pid);
  fcds["drug_allergy"] = src["allergic"].Value();
  fcds["blood_group"] = src["bloodgroup"].Value();
  F.Guarded([&] { fcds["house_regist_type_id"] = TValue(WholeNumber(src["typelive"].Value())); });
  fcds["cid"] = TValue(IsValidCitizenId(idcard) ? idcard : std::string());

  const TSourceHouse& house = RegisteredHouse(src);
  Relatives(src);

  fcds["death"] = TValue("N");
  F.Guarded([&] { fcds["marrystatus"] = TValue(WholeNumber(src["marystatus"].Value())); });
  fcds.Post();

  // The person who owns the house is recorded as the head of their registered house.
  if (head && HeadColumn && house.Found && !house.HouseId.IsNullOrEmpty()) {
    if (Heads) Heads->Set(house.HouseId, TValue(pid));
    else
      F.QueryPacket("update house set head_person_id = ? where house_id = ?", {TValue(pid), house.HouseId});
  }
}

// The target person, found by the person number, and the columns that name them.
void TPersonImport::PersonRow(TDataSet& src, int64_t pid) {
  TQuery& fcds = F.fcds;
  if (!KnownPersons.count(pid) && fcds.Active() && TableOfSelect(fcds.SQL) == "person") {
    fcds.Append();  // the select would find nothing
  } else {
    F.FindOrAppend(fcds, "select * from person where person_id = ?", {TValue(pid)});
  }
  KnownPersons.insert(pid);

  if (fcds["hos_guid"].AsString().empty()) fcds["hos_guid"] = TValue(NewGuidText());
  fcds["person_id"] = TValue(pid);
  fcds["pname"] = src["prename"].Value();
  fcds["fname"] = src["fname"].Value();
  fcds["lname"] = src["lname"].Value();
  if (HnFromPid) fcds["patient_hn"] = TValue(PadLeftZeros(std::to_string(pid), F.HnDigits));
  fcds["jhcis_pid"] = TValue(pid);
  fcds["jhcis_pcucodeperson"] = src["pcucodeperson"].Value();
}

// The person's patient row, found by the citizen number, takes the person's GUID and hospital
// number.
void TPersonImport::Patient(TDataSet& src, int64_t pid, const std::string& idcard) {
  TQuery& fcds = F.fcds;
  const std::string patientSelect = "select * from patient where cid=?";
  const std::string key = TrimRight(idcard);
  const bool absent = IsDigitsKey(key) && !KnownPatientKeys.count(key);
  TMemTable patient(absent ? PatientShape : *F.QueryPacket(patientSelect, {TValue(idcard)}));
  KnownPatientKeys.insert(key);
  if (auto [first, added] = PatientOfKey.try_emplace(key, pid); !added) {
    TRowEvent event;
    event.SourceTable = "person";
    event.Key = SourceKey({{"pcucodeperson", src["pcucodeperson"].AsString()}, {"pid", std::to_string(pid)}});
    event.TargetTable = "patient";
    event.What = "shared citizen id";
    event.Message = "person " + std::to_string(first->second) + " has the same citizen id; one patient row";
    F.RecordRow(std::move(event));
  }
  if (!patient.IsEmpty()) {
    patient.First();
    patient.Edit();
  } else {
    patient.Append();
  }
  patient["hos_guid"] = fcds["hos_guid"].Value();
  // A person without a hospital number gives the patient an empty one.
  patient["hn"] = TValue(fcds["patient_hn"].AsString());
  patient["cid"] = TValue(idcard);
  patient.Post();
  // A new patient row is kept back with the new person rows.
  if (patient.ChangeCount() > 0) F.ApplyPacketChanges(patient, patientSelect, {TValue(idcard)}, *Batch);
}

// Birth, move-in, insurance right, sex, marriage, house code, education, work, income,
// nationality and religion.
void TPersonImport::Particulars(TDataSet& src) {
  TQuery& fcds = F.fcds;
  F.Guarded([&] { fcds["birthdate"] = TValue(src["birth"].AsDateTime()); });
  F.Guarded([&] { fcds["movein_date"] = TValue(src["datein"].AsDateTime()); });
  fcds["pttype"] = src["rightcode"].Value();
  fcds["pttype_begin_date"] = TValue(src["datestart"].AsDateTime());
  fcds["pttype_expire_date"] = TValue(src["dateexpire"].AsDateTime());
  fcds["pttype_no"] = src["rightno"].Value();
  fcds["pttype_hospmain"] = src["hosmain"].Value();
  fcds["pttype_hospsub"] = src["hossub"].Value();
  fcds["sex"] = src["sex"].Value();
  fcds["marrystatus"] = TValue(src["marystatus"].AsString());
  fcds["house_id"] = TValue(src["hcode"].AsInteger());
  fcds["education"] = src["educate"].Value();
  fcds["occupation"] = src["occupa"].Value();
  fcds["income_per_year"] = TValue(src["income"].AsInteger());
  fcds["nationality"] = src["nation"].Value();
  fcds["citizenship"] = src["nation"].Value();
  fcds["religion"] = TValue(TargetReligion(src["religion"].AsString()));
}

// Head of house: the source house lists this person as its owner.
bool TPersonImport::HeadOfHouse(TDataSet& src, int64_t pid) {
  const TValue hcode = src["hcode"].Value();
  const bool head = !hcode.IsNullOrEmpty() && HouseOwners.count({pid, hcode.AsInteger()}) > 0;
  F.fcds["person_house_position_id"] = TValue(head ? 1 : 2);
  return head;
}

// The registered house (house code and the house number of the address) and its village.
// A house of the person's own unit (every unit numbers its houses on its own).
const TSourceHouse& TPersonImport::RegisteredHouse(TDataSet& src) {
  TQuery& fcds = F.fcds;
  const std::string unit = src["pcucodeperson"].AsString();
  const std::string hcodeText = src["hcode"].AsString();
  const std::string hnomoi = src["hnomoi"].AsString();
  auto house = RegisteredHouses.find({unit, hcodeText, hnomoi});
  if (house == RegisteredHouses.end()) {
    TSourceHouse found;
    if (!HouseOfAddress(unit, hcodeText, hnomoi, found)) {
      F.JHCISQuery2.Open("select house_id,villcode from house where hcode = ?  and hno=? and pcucode = ?",
                         {TValue(hcodeText), TValue(hnomoi), TValue(unit)});
      if (!F.JHCISQuery2.IsEmpty()) {
        found.Found = true;
        found.HouseId = F.JHCISQuery2["house_id"].Value();
        found.VillCode = F.JHCISQuery2["villcode"].AsString();
      }
      F.JHCISQuery2.Close();
    }
    house = RegisteredHouses.emplace(std::make_tuple(unit, hcodeText, hnomoi), found).first;
  }
  if (house->second.Found) {
    fcds["house_id"] = house->second.HouseId;
    const TValue& village = VillageOf(house->second.VillCode);
    if (!village.IsEmpty()) fcds["village_id"] = village;
  }
  return house->second;
}

// The house of a unit, house code and house number from the chosen units' houses read once.
// False when memory cannot tell what the server would answer (a house code that is no whole
// number, a house number the server might compare otherwise): the server is asked.
bool TPersonImport::HouseOfAddress(const std::string& unit, const std::string& hcodeText,
                                   const std::string& hnomoi, TSourceHouse& found) {
  if (!HousesRead) {
    {
      TDataPacket houses = F.ZJHCISConnection.Query(
          "select pcucode, hcode, hno, house_id, villcode from house where pcucode in (" + F.UnitIn() + ")",
          F.UnitParams());
      for (const auto& row : houses.Rows) {
        if (row[1].IsNull()) continue;
        HousesByCode[{TrimRight(row[0].AsText()), row[1].AsInteger()}].push_back(
            TUnitHouse{row[2], row[3], row[4].AsText()});
      }
    }
    HousesRead = true;
  }
  int64_t hcode = 0;
  if (!TryTextToInteger(hcodeText, hcode) || !IsPlainKey(unit) || !IsAscii(hnomoi)) return false;
  auto rows = HousesByCode.find({TrimRight(unit), hcode});
  if (rows == HousesByCode.end()) return true;  // the unit has no such house
  for (const TUnitHouse& h : rows->second) {
    if (!IsAscii(h.Hno)) return false;
    if (h.Hno.IsNull() || !SameAsciiText(h.Hno.AsText(), hnomoi)) continue;
    found.Found = true;
    found.HouseId = h.HouseId;
    found.VillCode = h.VillCode;
    return true;
  }
  return true;
}

// The village of a village code among the chosen units' villages; empty when there is none.
const TValue& TPersonImport::VillageOf(const std::string& villCode) {
  auto village = VillageOfCode.find(villCode);
  if (village == VillageOfCode.end()) {
    F.JHCISQuery3.Open(
        "select village_id from village where villcode = ? and pcucode in (" + F.UnitIn() + ")",
        WithUnits({TValue(villCode)}));
    TValue villageId;  // empty: no such village
    if (!F.JHCISQuery3.IsEmpty()) villageId = F.JHCISQuery3["village_id"].Value();
    F.JHCISQuery3.Close();
    village = VillageOfCode.emplace(villCode, villageId).first;
  }
  return village->second;
}

// Father, mother and spouse, by their citizen numbers.
void TPersonImport::Relatives(TDataSet& src) {
  struct TRelative {
    const char* SourceColumn;
    const char* CidColumn;
    const char* PersonColumn;
  };
  TQuery& fcds = F.fcds;
  for (const TRelative& r : {TRelative{"fatherid", "father_cid", "father_person_id"},
                             TRelative{"motherid", "mother_cid", "mother_person_id"},
                             TRelative{"mateid", nullptr, "couple_person_id"}}) {
    const std::string number = src[r.SourceColumn].AsString();
    if (!IsValidCitizenId(number)) continue;
    if (r.CidColumn) fcds[r.CidColumn] = TValue(number);
    F.Guarded([&] {
      const TValue& relative = PersonOfCitizenId(number);
      if (!relative.IsEmpty()) fcds[r.PersonColumn] = relative;
    });
  }
}

// The person number of a citizen number; empty when nobody has it.
const TValue& TPersonImport::PersonOfCitizenId(const std::string& citizenId) {
  auto it = PidOfCitizenId.find(citizenId);
  if (it == PidOfCitizenId.end()) {
    TValue found;  // empty: nobody has this number
    if (!CitizenIdsTried) {
      CitizenIdsTried = true;
      {
        TDataPacket cids = F.ZJHCISConnection.Query(
            "select pid, idcard from person where idcard is not null and pcucodeperson in (" + F.UnitIn() +
                ") order by pcucodeperson, pid",
            F.UnitParams());
        CitizenIdsRead = true;
        for (const auto& row : cids.Rows) {
          const std::string idcard = row[1].AsText();
          if (!IsAscii(idcard)) {
            CitizenIdsRead = false;
            FirstPidOfCitizenId.clear();
            break;
          }
          FirstPidOfCitizenId.try_emplace(TrimRight(idcard), row[0]);
        }
      }
    }
    if (CitizenIdsRead && IsDigitsKey(citizenId)) {
      if (auto first = FirstPidOfCitizenId.find(citizenId); first != FirstPidOfCitizenId.end())
        found = first->second;
    } else {
      // A relative is one of the chosen units' persons: another unit's number names somebody else.
      F.JHCISQuery2.Open("select pid from person where idcard = ? and pcucodeperson in (" + F.UnitIn() + ")",
                         WithUnits({TValue(citizenId)}));
      if (!F.JHCISQuery2.IsEmpty()) found = F.JHCISQuery2["pid"].Value();
      F.JHCISQuery2.Close();
    }
    it = PidOfCitizenId.emplace(citizenId, found).first;
  }
  return it->second;
}

// Person number 0 is no person; the counters follow the largest numbers written.
void TPersonImport::CloseRegister() {
  F.QueryPacket("delete from person where person_id = 0");
  F.SerialFix("person_id", "person", "person_id");
  F.SerialFix("patient_hn", "person", "PCU-HN");
  if (!F.IsHospitalUnit()) F.SyncPersonPatient();
}

}  // namespace

void TJHCISConvertForm::ImportPersons() { TPersonImport(*this).Run(); }

}  // namespace jz
