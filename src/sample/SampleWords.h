// The words a sample unit is made of: Thai names, places, complaints and catalogue
// texts. Every text is held as TIS-620 bytes, as the databases store them.
#pragma once

#include <string>
#include <vector>

namespace jz {

struct TSampleCode {
  std::string Code, Name, Extra;  // Extra: a second column where a catalogue has one
};

struct TSampleWords {
  std::vector<std::string> MaleNames, FemaleNames, LastNames, PlaceNames, Roads, Symptoms, StoreNames;
  std::string Mr, Mrs, Miss, Boy, Girl, Monk;  // prenames
  std::string VillagePrefix, TemplePrefix, SchoolPrefix;  // "บ้าน", "วัด", "โรงเรียนบ้าน"
  std::string Moo, UnitPrefix, HealthStation;  // "หมู่", "สถานีอนามัย" ...
  std::string OutsideArea;                     // the village of persons outside the area
  std::vector<TSampleCode> Occupations;        // code, name, code506
  std::vector<TSampleCode> Clinics;            // source clinics
  std::vector<TSampleCode> SchoolClasses;
  std::vector<TSampleCode> Positions;    // officer positions
  std::vector<TSampleCode> SupplyNames;  // name, unit
  std::vector<std::string> DrugUnits;    // "เม็ด", "ขวด" ...
  // Target catalogues.
  std::vector<TSampleCode> Incomes, Rights, Duties, Behaviours, TargetClinics, AncServices;
  std::vector<std::string> BehaviourValues;
  std::string Hospital, CommunityHospital, HospitalType, CommunityHospitalType, Province, District;
};

const TSampleWords& SampleWords();

}  // namespace jz
