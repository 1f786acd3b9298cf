// Serial counters, system settings, the error list and the hospital-unit test.
#include "console/JHCISConvertU.h"

#include "console/SerialBlock.h"

#include <cctype>

#include "gateway/Settings.h"
#include "gateway/Thai.h"

namespace jz {

int64_t TJHCISConvertForm::AskSerial(const std::string& name) {
  TDataPacket p = ZConnection1.Query("select get_serialnumber(?) as cc ", {TValue(name)});
  if (p.Rows.empty()) throw EDatabaseError("get_serialnumber returned no row for " + name);
  return p.Rows[0][0].AsInteger();
}

int64_t TJHCISConvertForm::NextSerial(const std::string& name) {
  // While a step runs, the numbers come from blocks (TSerialBlock): the same numbers, a statement
  // a thousand rows instead of one a row. The blocks end with the step, or as soon as another
  // statement names the serial table.
  if (!Current) return AskSerial(name);
  std::unique_ptr<TSerialBlock>& block = SerialBlocks[name];
  if (!block) block = std::make_unique<TSerialBlock>(*this, name);
  return block->Next();
}

void TJHCISConvertForm::ReleaseSerialBlocks() {
  std::map<std::string, std::unique_ptr<TSerialBlock>> blocks;
  blocks.swap(SerialBlocks);
  for (auto& [name, block] : blocks) block->Release();
}

int64_t TJHCISConvertForm::EnsureSerialCounter(const std::string& name) {
  const std::string select = "select * from serial where name=?";
  TMemTable table(*QueryPacket(select, {TValue(name)}));
  if (!table.IsEmpty()) {
    table.First();
    return table["serial_no"].AsInteger() + 1;
  }
  table.Append();
  table["name"] = TValue(name);
  table["serial_no"] = TValue(0);
  table.Post();
  if (table.ChangeCount() > 0) ApplyPacketChanges(table, select, {TValue(name)});
  return 1;
}

std::string TJHCISConvertForm::ReadSystemSetting(const std::string& name) {
  View.ProcessPendingEvents();
  const TValue count = QueryValue("select count(*) as cc from sys_var where sys_name=?", {TValue(name)});
  if (count.AsInteger() <= 0) {
    const std::string select = "select * from sys_var where sys_name=?";
    TMemTable table(*QueryPacket(select, {TValue(name)}));
    View.ProcessPendingEvents();
    table.Append();
    table["sys_name"] = TValue(name);
    table.Post();
    if (table.ChangeCount() > 0) ApplyPacketChanges(table, select, {TValue(name)});
    return {};
  }
  std::optional<TDataPacket> p =
      QueryPacket("select sys_value from sys_var where sys_name=?", {TValue(name)});
  TMemTable table(*p);
  table.First();
  return table["sys_value"].AsString();
}

void TJHCISConvertForm::LogImportError(const std::string& errorId, const std::string& tableName,
                                       const std::string& fieldName, const std::string& cause) {
  auto cut = [](const std::string& s, size_t width) { return s.size() > width ? s.substr(0, width) : s; };
  ErrorCDS.Append();
  ErrorCDS["ErrorID"] = TValue(cut(errorId, 50));
  ErrorCDS["ErrorTableName"] = TValue(cut(tableName, 20));
  ErrorCDS["ErrorTableField"] = TValue(cut(fieldName, 20));
  ErrorCDS["ErrorCause"] = TValue(cut(cause, 50));
  ErrorCDS.Post();
}

bool TJHCISConvertForm::IsHospitalUnit() {
  // The program setting decides when the user knows better; "auto" (or anything else) leaves it to the
  // unit's type.
  std::string setting = ProgramSetting("import", "target_is_hospital", "auto");
  for (char& c : setting) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (setting == "yes") return true;
  if (setting == "no") return false;
  const std::string type =
      QueryValue("select hosptype from hospcode where hospcode = ?", {TValue(HospitalCode)}).AsText();
  // The stored text is TIS-620: one byte a character. A health-promoting hospital of a subdistrict
  // ("รพ.สต.", "โรงพยาบาลส่งเสริมสุขภาพตำบล") is a health unit, not a hospital, though its type begins
  // like one.
  static const std::string healthUnits[] = {Utf8ToTis620("รพ.สต"), Utf8ToTis620("รพสต"),
                                            Utf8ToTis620("โรงพยาบาลส่งเสริมสุขภาพตำบล")};
  for (const std::string& prefix : healthUnits)
    if (type.compare(0, prefix.size(), prefix) == 0) return false;
  static const std::string hospital = Utf8ToTis620("รพ"), hospitalDotted = Utf8ToTis620("ร.พ"),
                           hospitalWord = Utf8ToTis620("โรง");
  return type.compare(0, 2, hospital) == 0 || type.compare(0, 3, hospitalDotted) == 0 ||
         type.compare(0, 3, hospitalWord) == 0;
}

}  // namespace jz
