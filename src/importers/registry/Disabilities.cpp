// Disabilities (personunable and its types personunable1type): one person_deformed row
// per person, and under it one person_deformed_detail row per disability kind.
#include <map>
#include <vector>

#include "console/JHCISConvertU.h"
#include "console/KnownRows.h"
#include "console/RowBatch.h"
#include "importers/shared/OtherUnits.h"

namespace jz {

namespace {

// A disability type row of the source, as the detail rows need it.
struct TDisabilityType {
  std::string TypeCode;
  TValue DateFound;  // read as a date when its detail row is written
};

// The disability kind: the last character of the type code as a number ("01" and "11" are both 1).
int64_t DeformedKind(const std::string& typecode) {
  int64_t kind = 0;
  if (typecode.empty() || !TryTextToInteger(typecode.substr(typecode.size() - 1), kind))
    throw EConvertError("'" + typecode + "' is not a valid disability type code");
  return kind;
}

}  // namespace

void TJHCISConvertForm::ImportDisabilities() {
  Log("Importing... Person Deformed data");
  ClearOldData({"delete from person_deformed", "delete from person_deformed_detail",
                "update serial set serial_no = 0 where name = \"person_deformed_id\"",
                "update serial set serial_no = 0 where name = \"person_deformed_detail_id\""});
  // Only the chosen units' persons: another unit's person number names somebody else.
  RecordOtherUnitRows(*this, "personunable", "person_deformed", {"pcucodeperson", "pid"});
  RecordOtherUnitRows(*this, "personunable1type", "person_deformed_detail",
                      {"pcucodeperson", "pid", "typecode"});
  JHCISQuery1.Open("select * from personunable where pcucodeperson in (" + UnitIn() + ") ", UnitParams());

  // The source's types do not change during the import: read once, grouped by person in
  // the order the source returns them.
  std::map<int64_t, std::vector<TDisabilityType>> typesOfPerson;
  JHCISQuery2.Open("select * from personunable1type where pcucodeperson in (" + UnitIn() + ") ",
                   UnitParams());
  for (JHCISQuery2.First(); !JHCISQuery2.Eof(); JHCISQuery2.Next())
    typesOfPerson[JHCISQuery2["pid"].AsInteger()].push_back(
        {JHCISQuery2["typecode"].AsString(), JHCISQuery2["datefound"].Value()});
  JHCISQuery2.Close();

  // Only a person or disability kind the target may hold is looked up; new rows are written many
  // a statement.
  TKnownRows heldPersons(*this, "select person_id from person_deformed");
  TKnownRows heldKinds(*this, "select person_deformed_id, deformed_id from person_deformed_detail");
  TRowBatch batch(*this);
  batch.Feed(fcds, TRowBatch::Unguarded);
  batch.Feed(fcds2, TRowBatch::Unguarded);
  ForEachRow(JHCISQuery1, TProgressForm::Counted, TErrorForm::Unguarded, [&](int) {
    const TValue pid = JHCISQuery1["pid"].Value();
    if (FindOrAppend(fcds, "select * from person_deformed where person_id = ?", {pid}, heldPersons)) {
      fcds["person_id"] = pid;
      fcds["person_deformed_id"] = TValue(NextSerial("person_deformed_id"));
      fcds["deformed_no"] = TValue(JHCISQuery1["registerno"].AsString());
    }
    fcds["register_date"] = TValue(JHCISQuery1["dateregister"].AsDateTime());

    const TValue deformedId = fcds["person_deformed_id"].Value();
    auto types = typesOfPerson.find(fcds["person_id"].AsInteger());
    if (types != typesOfPerson.end()) {
      for (const TDisabilityType& type : types->second) {
        const int64_t kind = DeformedKind(type.TypeCode);
        if (FindOrAppend(
                fcds2, "select * from person_deformed_detail where person_deformed_id = ? and deformed_id =?",
                {deformedId, TValue(kind)}, heldKinds)) {
          fcds2["person_deformed_id"] = deformedId;
          fcds2["person_deformed_detail_id"] = TValue(NextSerial("person_deformed_detail_id"));
        }
        if (!Guarded([&] { fcds2["deformed_id"] = TValue(kind); })) fcds2["deformed_id"] = TValue(0);
        fcds2["deformed_date"] = TValue(type.DateFound.IsNull() ? TDateTime() : type.DateFound.AsDateTime());
        fcds2.Post();
        View.ProcessPendingEvents();
      }
    }
    fcds.Post();
  });
  fcds2.Close();
  fcds.Close();
  JHCISQuery1.Close();
}

}  // namespace jz
