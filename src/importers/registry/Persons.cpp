// The population register of the chosen unit: source person to target person (person_id
// is the source pid), and for every person a patient row with the hospital number,
// citizen identification number and GUID. Ends with the person-patient synchronisation
// when the target unit is not a hospital.
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "console/JHCISConvertU.h"
#include "console/Registers.h"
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

// A source house found for a person's registered address.
struct TSourceHouse {
  bool Found = false;
  TValue HouseId;
  std::string VillCode;
};

}  // namespace

void TJHCISConvertForm::ImportPersons() {
  ExecIgnoringErrors(fcds, "alter table person add jhcis_pid integer null");
  ExecIgnoringErrors(fcds, "alter table person add jhcis_pcucodeperson varchar(9) null");

  std::string select = "select * from person  where pcucodeperson in(" + UnitIn() + ")";
  if (IsOptionChecked("Limit500PersonCheck")) select += "\norder by rand() limit 100";
  JHCISQuery1.Open(select, UnitParams());
  View.SetProgressMax(JHCISQuery1.RecordCount());
  Log("Importing... person data");
  if (IsOptionChecked("ClearOldDataCheck")) {
    RunIgnoringErrors("delete from person");
    Guarded([&] {
      if (!IsHospitalUnit()) QueryPacket("delete from patient");
    });
  }

  // The source does not change while persons are imported, so its lookups are answered
  // from memory: the owners of houses (pid and hcode pairs, compared as numbers) are read
  // once; the other lookups are asked once per distinct value and remembered.
  // A target house table without a head-person column keeps no head.
  const bool headColumn = ZConnection1.TableInfo("house").Column("head_person_id") != nullptr;
  // Bound values followed by the chosen units' codes.
  auto withUnits = [&](std::vector<TValue> values) {
    for (const TValue& unit : UnitParams()) values.push_back(unit);
    return values;
  };
  std::set<std::pair<int64_t, int64_t>> houseOwners;
  {
    // Houses and persons are numbered by each unit on its own: only the chosen units' are read.
    TDataPacket owners =
        ZJHCISConnection.Query("select pid, hcode from house where pid is not null and pcucode in (" +
                                   UnitIn() + ") and pcucodeperson in (" + UnitIn() + ")",
                               withUnits(UnitParams()));
    for (const auto& row : owners.Rows) houseOwners.emplace(row[0].AsInteger(), row[1].AsInteger());
  }
  std::map<std::tuple<std::string, std::string, std::string>, TSourceHouse> registeredHouses;
  std::unordered_map<std::string, TValue> villageOfCode;
  std::unordered_map<std::string, TValue> pidOfCitizenId;

  // Target rows that cannot exist need no look-up: the persons and the citizen numbers of
  // the patients present before the loop are read once, and the loop adds what it writes.
  std::set<int64_t> knownPersons;
  std::set<std::string> knownPatientKeys;
  TDataPacket patientShape;
  {
    TDataPacket ids = ZConnection1.Query("select person_id from person");
    for (const auto& row : ids.Rows) knownPersons.insert(row[0].AsInteger());
    TDataPacket cids = ZConnection1.Query("select cid from patient");
    for (const auto& row : cids.Rows) knownPatientKeys.insert(TrimRight(row[0].AsText()));
    patientShape = *QueryPacket("select * from patient where cid=? and 1=0", {TValue("")});
  }

  // The citizen numbers this run gave a patient row, with the person that got it: a second person
  // with the same number finds that row and writes over it.
  std::unordered_map<std::string, int64_t> patientOfKey;
  const bool hnFromPid = IsOptionChecked("HNFromPidCheckBox");
  ForEachRow(JHCISQuery1, TProgressForm::Counted, TErrorForm::Unguarded, [&](int) {
    TDataSet& src = JHCISQuery1;
    const int64_t pid = src["pid"].AsInteger();
    if (!knownPersons.count(pid) && fcds.Active() && TableOfSelect(fcds.SQL) == "person") {
      fcds.Append();  // the select would find nothing
    } else {
      FindOrAppend(fcds, "select * from person where person_id = ?", {TValue(pid)});
    }
    knownPersons.insert(pid);

    if (fcds["hos_guid"].AsString().empty()) fcds["hos_guid"] = TValue(NewGuidText());
    fcds["person_id"] = TValue(pid);
    fcds["pname"] = src["prename"].Value();
    fcds["fname"] = src["fname"].Value();
    fcds["lname"] = src["lname"].Value();
    if (hnFromPid) fcds["patient_hn"] = TValue(PadLeftZeros(std::to_string(pid), HnDigits));
    fcds["jhcis_pid"] = TValue(pid);
    fcds["jhcis_pcucodeperson"] = src["pcucodeperson"].Value();

    // The patient row, keyed by the citizen number as the source has it. A person without
    // one is left out: an empty key would match every patient that has no number.
    const std::string idcard = src["idcard"].AsString();
    if (!IsBlank(idcard)) {
      const std::string patientSelect = "select * from patient where cid=?";
      const std::string key = TrimRight(idcard);
      const bool absent = IsDigitsKey(key) && !knownPatientKeys.count(key);
      TMemTable patient(absent ? patientShape : *QueryPacket(patientSelect, {TValue(idcard)}));
      knownPatientKeys.insert(key);
      if (auto [first, added] = patientOfKey.try_emplace(key, pid); !added) {
        TRowEvent event;
        event.SourceTable = "person";
        event.Key =
            SourceKey({{"pcucodeperson", src["pcucodeperson"].AsString()}, {"pid", std::to_string(pid)}});
        event.TargetTable = "patient";
        event.What = "shared citizen id";
        event.Message =
            "person " + std::to_string(first->second) + " has the same citizen id; one patient row";
        RecordRow(std::move(event));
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
      if (patient.ChangeCount() > 0) ApplyPacketChanges(patient, patientSelect, {TValue(idcard)});
    }

    Guarded([&] { fcds["birthdate"] = TValue(src["birth"].AsDateTime()); });
    Guarded([&] { fcds["movein_date"] = TValue(src["datein"].AsDateTime()); });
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

    // Head of house: the source house lists this person as its owner.
    const TValue hcode = src["hcode"].Value();
    const bool head = !hcode.IsNullOrEmpty() && houseOwners.count({pid, hcode.AsInteger()}) > 0;
    fcds["person_house_position_id"] = TValue(head ? 1 : 2);

    fcds["drug_allergy"] = src["allergic"].Value();
    fcds["blood_group"] = src["bloodgroup"].Value();
    Guarded([&] { fcds["house_regist_type_id"] = TValue(WholeNumber(src["typelive"].Value())); });
    fcds["cid"] = TValue(IsValidCitizenId(idcard) ? idcard : std::string());

    // The registered house (house code and the house number of the address) and its village.
    // A house of the person's own unit (every unit numbers its houses on its own).
    const std::string unit = src["pcucodeperson"].AsString();
    const std::string hcodeText = src["hcode"].AsString();
    const std::string hnomoi = src["hnomoi"].AsString();
    auto house = registeredHouses.find({unit, hcodeText, hnomoi});
    if (house == registeredHouses.end()) {
      TSourceHouse found;
      JHCISQuery2.Open("select house_id,villcode from house where hcode = ?  and hno=? and pcucode = ?",
                       {TValue(hcodeText), TValue(hnomoi), TValue(unit)});
      if (!JHCISQuery2.IsEmpty()) {
        found.Found = true;
        found.HouseId = JHCISQuery2["house_id"].Value();
        found.VillCode = JHCISQuery2["villcode"].AsString();
      }
      JHCISQuery2.Close();
      house = registeredHouses.emplace(std::make_tuple(unit, hcodeText, hnomoi), found).first;
    }
    if (house->second.Found) {
      fcds["house_id"] = house->second.HouseId;
      auto village = villageOfCode.find(house->second.VillCode);
      if (village == villageOfCode.end()) {
        JHCISQuery3.Open(
            "select village_id from village where villcode = ? and pcucode in (" + UnitIn() + ")",
            withUnits({TValue(house->second.VillCode)}));
        TValue villageId;  // empty: no such village
        if (!JHCISQuery3.IsEmpty()) villageId = JHCISQuery3["village_id"].Value();
        JHCISQuery3.Close();
        village = villageOfCode.emplace(house->second.VillCode, villageId).first;
      }
      if (!village->second.IsEmpty()) fcds["village_id"] = village->second;
    }

    // Father, mother and spouse, by their citizen numbers.
    auto personOf = [&](const std::string& citizenId) {
      auto it = pidOfCitizenId.find(citizenId);
      if (it == pidOfCitizenId.end()) {
        // A relative is one of the chosen units' persons: another unit's number names somebody else.
        JHCISQuery2.Open("select pid from person where idcard = ? and pcucodeperson in (" + UnitIn() + ")",
                         withUnits({TValue(citizenId)}));
        TValue found;  // empty: nobody has this number
        if (!JHCISQuery2.IsEmpty()) found = JHCISQuery2["pid"].Value();
        JHCISQuery2.Close();
        it = pidOfCitizenId.emplace(citizenId, found).first;
      }
      return it->second;
    };
    struct TRelative {
      const char* SourceColumn;
      const char* CidColumn;
      const char* PersonColumn;
    };
    for (const TRelative& r : {TRelative{"fatherid", "father_cid", "father_person_id"},
                               TRelative{"motherid", "mother_cid", "mother_person_id"},
                               TRelative{"mateid", nullptr, "couple_person_id"}}) {
      const std::string number = src[r.SourceColumn].AsString();
      if (!IsValidCitizenId(number)) continue;
      if (r.CidColumn) fcds[r.CidColumn] = TValue(number);
      Guarded([&] {
        const TValue relative = personOf(number);
        if (!relative.IsEmpty()) fcds[r.PersonColumn] = relative;
      });
    }

    fcds["death"] = TValue("N");
    Guarded([&] { fcds["marrystatus"] = TValue(WholeNumber(src["marystatus"].Value())); });
    fcds.Post();

    // The person who owns the house is recorded as the head of their registered house.
    if (head && headColumn && house->second.Found && !house->second.HouseId.IsNullOrEmpty())
      QueryPacket("update house set head_person_id = ? where house_id = ?",
                  {TValue(pid), house->second.HouseId});
  });
  fcds.Close();
  JHCISQuery1.Close();

  QueryPacket("delete from person where person_id = 0");
  SerialFix("person_id", "person", "person_id");
  SerialFix("patient_hn", "person", "PCU-HN");
  if (!IsHospitalUnit()) SyncPersonPatient();
}

}  // namespace jz
