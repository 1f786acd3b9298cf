// Women's health: every survey row of the chosen unit that names a family-planning type
// gives the woman one register row (person_women, one per woman, person_id = source pid)
// and a service row for the survey's date and time of day (person_women_service).
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>

#include "console/JHCISConvertU.h"
#include "console/RowBatch.h"
#include "importers/shared/OtherUnits.h"

namespace jz {

namespace {

// The reason for not using family planning, as the register's birth-control code;
// 0 for a reason that has no code (the register keeps what it had).
int BirthControlOf(const std::string& reason) {
  if (reason == "1") return 1;
  if (reason == "2") return 2;
  if (reason == "3") return 3;
  if (reason == "4") return 4;
  if (reason == "5") return 3;
  if (reason == "6") return 6;
  if (reason == "7") return 7;
  return 0;
}

}  // namespace

void TJHCISConvertForm::ImportWomen() {
  RecordOtherUnitRows(*this, "women", "person_women", {"pcucodeperson", "pid", "datesurvey"});
  JHCISQuery1.Open("select * from women where pcucodeperson in (" + UnitIn() + ") ", UnitParams());
  const int total = JHCISQuery1.RecordCount();
  View.SetProgressMax(total);
  Log("Importing... women data");
  if (IsOptionChecked("ClearOldDataCheck")) {
    RunIgnoringErrors("delete from person_women");
    // Only the first statement is guarded: a failure of the others ends the import.
    QueryPacket("delete from person_women_service");
    QueryPacket("delete from person_women_vagina_cancer_test");
    QueryPacket("delete from person_women_breast_cancer_test");
    QueryPacket("update serial set serial_no = 0 where name = \"person_women_id\"");
    QueryPacket("update serial set serial_no = 0 where name = \"person_women_service_id\"");
  }
  TDataSet& src = JHCISQuery1;

  // A woman's register row ends with the values of her last survey row: the child count of
  // that row and the last birth-control code a row gives. They are known before the loop, so
  // her register is written once, on her first row, with them.
  struct TRegister {
    int64_t ChildAlive = 0;
    int BirthControl = 0;  // 0: no row gives one, the register keeps what it has
    int64_t Id = 0;        // the register's id once her first row has found or added it
  };
  std::unordered_map<int64_t, TRegister> registers;
  for (src.First(); !src.Eof(); src.Next()) {
    if (src["fptype"].AsString().empty()) continue;
    TRegister& woman = registers[src["pid"].AsInteger()];
    woman.ChildAlive = src["childalive"].AsInteger();
    if (const int code = BirthControlOf(src["reasonnofp"].AsString())) woman.BirthControl = code;
  }

  // Rows that cannot exist need no look-up: the women registered and the registers that have
  // service rows are read once. A service row this import adds is kept by its register, day
  // and time of day; only a register the target held services of before asks the target.
  std::set<int64_t> registeredWomen;
  std::set<int64_t> registersWithServices;
  {
    TDataPacket women = ZConnection1.Query("select person_id from person_women where person_id is not null");
    for (const auto& row : women.Rows) registeredWomen.insert(row[0].AsInteger());
    TDataPacket services = ZConnection1.Query(
        "select distinct person_women_id from person_women_service where person_women_id is not null");
    for (const auto& row : services.Rows) registersWithServices.insert(row[0].AsInteger());
  }
  std::set<std::tuple<int64_t, std::string, std::string>> servicesAdded;
  auto appendTo = [](TQuery& cursor, const char* table) {
    // The cursor already reads the table: a new row is appended without asking again.
    if (!cursor.Active() || TableOfSelect(cursor.SQL) != table) return false;
    cursor.Append();
    return true;
  };

  // New register and service rows are written many a statement.
  TRowBatch batch(*this);
  batch.Feed(fcds, TRowBatch::Unguarded);
  batch.Feed(fcds2, TRowBatch::Unguarded);
  int processed = 0;
  ForEachRow(src, TProgressForm::Silent, TErrorForm::Unguarded, [&](int) {
    if (src["fptype"].AsString().empty()) return;
    const int64_t pid = src["pid"].AsInteger();
    TRegister& woman = registers[pid];
    if (woman.Id == 0) {
      bool appended = false;
      if (!registeredWomen.count(pid) && appendTo(fcds, "person_women")) appended = true;
      else
        appended = FindOrAppend(fcds, "select * from person_women where person_id = ?", {TValue(pid)});
      if (appended) fcds["person_women_id"] = TValue(NextSerial("person_women_id"));
      registeredWomen.insert(pid);
      fcds["person_id"] = TValue(pid);
      fcds["child_alive_count"] = TValue(woman.ChildAlive);
      if (woman.BirthControl != 0) fcds["women_birth_control_id"] = TValue(woman.BirthControl);
      woman.Id = fcds["person_women_id"].AsInteger();
      fcds.Post();
    }
    if (++processed % 25 == 0)
      View.SetStatusText("Processing ... " + std::to_string(src.RecNo()) + "/" + std::to_string(total));

    // One service row per register, survey day and time of day.
    const int64_t registerId = woman.Id;
    const TDateTime surveyed = src["datesurvey"].AsDateTime();
    auto key = std::make_tuple(registerId, surveyed.SqlDate(), surveyed.SqlTime());
    bool appended = false;
    if (!registersWithServices.count(registerId) && !servicesAdded.count(key) &&
        appendTo(fcds2, "person_women_service"))
      appended = true;
    else
      appended = FindOrAppend(fcds2,
                              "select * from person_women_service where person_women_id = ? and  service_date "
                              "= ? and service_time = ?",
                              {TValue(registerId), TValue(std::get<1>(key)), TValue(std::get<2>(key))});
    if (appended) fcds2["person_women_service_id"] = TValue(NextSerial("person_women_service_id"));
    servicesAdded.insert(std::move(key));
    fcds2["person_women_id"] = TValue(registerId);
    fcds2["service_date"] = TValue(surveyed);
    fcds2["service_time"] = TValue(surveyed);
    fcds2["women_service_id"] = TValue(2);
    fcds2.Post();
  });
  fcds.Close();
  fcds2.Close();
  JHCISQuery1.Close();
}

}  // namespace jz
