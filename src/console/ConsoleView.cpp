/*
 * Fills the front ends' shared defaults from the program settings: the default password, the
 * server wait limits and the two connections' database names. SplitHostPort reads what is typed
 * into a host box. The headless view starts with the default-ticked boxes and takes the first unit
 * on request. OptionBoxes holds the one fixed table of boxes, found by name.
 */
#include "console/ConsoleView.h"

#include <cstdlib>

#include "gateway/Settings.h"
#include "gateway/Value.h"

namespace jz {

std::string DefaultPassword() { return ProgramSetting("connection", "default_password"); }

TServerLimits ServerLimits() {
  TServerLimits limits;
  int64_t seconds = 0;
  // Each limit is taken only when it reads as a whole number from 1 to 31536000 seconds. Otherwise
  // the default of 60 or 600 stays and its Set flag stays false, so "0" or "abc" leaves
  // lock_wait_timeout at 60.
  if (TryTextToInteger(ProgramSetting("connection", "lock_wait_timeout"), seconds) && seconds > 0 &&
      seconds <= 31536000) {
    limits.LockWaitSeconds = static_cast<int>(seconds);
    limits.LockWaitSet = true;
  }
  if (TryTextToInteger(ProgramSetting("connection", "read_write_timeout"), seconds) && seconds > 0 &&
      seconds <= 31536000) {
    limits.ReadWriteSeconds = static_cast<int>(seconds);
    limits.ReadWriteSet = true;
  }
  return limits;
}

ConnectionSettings DefaultSourceSettings() {
  ConnectionSettings s;
  s.Database = "jhcisdb";
  s.Password = DefaultPassword();
  return s;
}

ConnectionSettings DefaultTargetSettings() {
  ConnectionSettings s;
  s.Database = "zarvo_pcu";
  s.Password = DefaultPassword();
  return s;
}

void SplitHostPort(const std::string& typed, std::string& host, int& port) {
  host = typed;
  const size_t colon = typed.rfind(':');
  // More than one colon means an IPv6 address such as "::1", which is taken whole as the host with
  // the port left unchanged.
  if (colon == std::string::npos || typed.find(':') != colon) return;  // none, or an IPv6 address
  const std::string digits = typed.substr(colon + 1);
  // A port part that is empty, has a non-digit or has more than five digits keeps the whole text
  // as host and the port untouched. So "db:" and "db:x1" stay hosts, while "db:3307" gives host
  // "db" and port 3307.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 5)
    return;
  host = typed.substr(0, colon);
  port = std::atoi(digits.c_str());
}

// Starts with the five boxes whose DefaultChecked is true, including ones that are not enabled,
// such as DrugCheck.
THeadlessView::THeadlessView() {
  for (const auto& b : OptionBoxes())
    if (b.DefaultChecked) Checked.insert(b.Name);
}

bool THeadlessView::SelectFirstUnit() {
  // With no entries, Unit is left as it was.
  if (Units.empty()) return false;
  Unit = Units.front();
  return true;
}

const std::vector<TOptionBox>& OptionBoxes() {
  // Built once on the first call. Each entry is name, caption, default state and enabled, and
  // IsOptionChecked is asked by the name.
  static const std::vector<TOptionBox> boxes = {
      {"BasicDataCheckBox", "ข้อมูลพื้นฐาน", false, true},
      {"VisitCheck", "Visit", false, true},
      {"DrugCheck", "รายการยา Drug", true, false},
      {"DiagCheck", "Diag วินิจฉัยโรค", true, false},
      {"OpitemreceCheck", "ประวัติการใช้ยา", true, false},
      {"VillageCheckBox", "หมู่บ้าน", false, true},
      {"HouseCheckBox", "บ้าน", false, true},
      {"PersonCheckBox", "ประชากร person", false, true},
      {"SchoolCheckBox", "โรงเรียน/นักเรียน", false, true},
      {"TempleCheckBox", "วัด/พระ", false, true},
      {"StoreCheckBox", "ทะเบียนร้านค้า", false, true},
      {"OrganizationCheckBox", "Organization", false, true},
      {"ClubCheckBox", "Club", false, false},
      {"WomenCheck", "แฟ้ม Women", false, true},
      {"Person2PatientCheck", "Person -> Patient", false, false},
      {"PerTypeCheckBox", "Per_type", false, false},
      {"DeathCheckBox", "ทะเบียนเสียชีวิต", false, true},
      {"PersonVillageDutyCheck", "ตำแหน่งในชุมชน", false, true},
      {"PersonBehaviorCheck", "พฤติกรรมสุขภาพ", false, true},
      {"CheckChronic", "โรคเรื้อรัง", false, true},
      {"PersonDeformedCheck", "ความพิการ", false, true},
      {"PersonRiskCheck", "ภาวะเสี่ยง", false, true},
      {"DevelopCheck", "พัฒนาการ", false, true},
      {"FamilyNoCheck", "ลำดับครอบครัว", false, true},
      {"ANCCheck", "ANC ฝากครรภ์-คลอด", false, true},
      {"WBCCheck", "WBC เด็ก", false, true},
      {"NutritionCheckBox", "โภชนาการ", false, true},
      {"R506CheckBox", "R506", false, true},
      {"EPICheck", "EPI วัคซีน", false, true},
      {"Limit500PersonCheck", "Limit 100 person", false, false},
      {"HNFromPidCheckBox", "ใช้ PID เดิม เป็น HN", true, true},
      {"ShowProcessCheckBox", "Show Process", false, false},
      {"ClearOldDataCheck", "ลบข้อมูลเก่าก่อนนำเข้า", true, true},
  };
  return boxes;
}

}  // namespace jz
