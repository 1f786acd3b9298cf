// Women's health: every survey row of the chosen unit that names a family-planning type
// gives the woman one register row (person_women, one per woman, person_id = source pid)
// and a service row for the survey's date and time of day (person_women_service).
#include <set>

#include "console/JHCISConvertU.h"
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
  CountSourceRows(total);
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

  // Rows that cannot exist need no look-up: the women registered and the registers that
  // have service rows are read once, and the loop adds what it writes.
  std::set<int64_t> registeredWomen;
  std::set<int64_t> registersWithServices;
  {
    TDataPacket women = ZConnection1.Query("select person_id from person_women where person_id is not null");
    for (const auto& row : women.Rows) registeredWomen.insert(row[0].AsInteger());
    TDataPacket services = ZConnection1.Query(
        "select distinct person_women_id from person_women_service where person_women_id is not null");
    for (const auto& row : services.Rows) registersWithServices.insert(row[0].AsInteger());
  }
  auto appendTo = [](TQuery& cursor, const char* table) {
    // The cursor already reads the table: a new row is appended without asking again.
    if (!cursor.Active() || TableOfSelect(cursor.SQL) != table) return false;
    cursor.Append();
    return true;
  };

  TDataSet& src = JHCISQuery1;
  View.SetProgressPosition(0);
  int position = 0;
  int processed = 0;
  RunCommitted([&] {
    for (src.First(); !src.Eof(); src.Next()) {
      View.SetProgressPosition(++position);
      if (!src["fptype"].AsString().empty()) {
        const int64_t pid = src["pid"].AsInteger();
        bool appended = false;
        if (!registeredWomen.count(pid) && appendTo(fcds, "person_women")) appended = true;
        else
          appended = FindOrAppend(fcds, "select * from person_women where person_id = ?", {TValue(pid)});
        if (appended) fcds["person_women_id"] = TValue(NextSerial("person_women_id"));
        registeredWomen.insert(pid);
        if (++processed % 25 == 0)
          View.SetStatusText("Processing ... " + std::to_string(src.RecNo()) + "/" + std::to_string(total));

        fcds["person_id"] = TValue(pid);
        fcds["child_alive_count"] = TValue(src["childalive"].AsInteger());
        const int birthControl = BirthControlOf(src["reasonnofp"].AsString());
        if (birthControl != 0) fcds["women_birth_control_id"] = TValue(birthControl);
        fcds.Post();

        // One service row per register, survey day and time of day.
        const int64_t registerId = fcds["person_women_id"].AsInteger();
        const TDateTime surveyed = src["datesurvey"].AsDateTime();
        if (!registersWithServices.count(registerId) && appendTo(fcds2, "person_women_service"))
          appended = true;
        else
          appended =
              FindOrAppend(fcds2,
                           "select * from person_women_service where person_women_id = ? and  service_date "
                           "= ? and service_time = ?",
                           {TValue(registerId), TValue(surveyed.SqlDate()), TValue(surveyed.SqlTime())});
        if (appended) fcds2["person_women_service_id"] = TValue(NextSerial("person_women_service_id"));
        registersWithServices.insert(registerId);
        fcds2["person_women_id"] = TValue(registerId);
        fcds2["service_date"] = TValue(surveyed);
        fcds2["service_time"] = TValue(surveyed);
        fcds2["women_service_id"] = TValue(2);
        fcds2.Post();
      }
      View.ProcessPendingEvents();
    }
  });
  fcds.Close();
  fcds2.Close();
  JHCISQuery1.Close();
}

}  // namespace jz
