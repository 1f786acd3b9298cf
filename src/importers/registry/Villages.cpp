// Villages of the chosen unit. The target needs an integer village_id that JHCIS does
// not have: the source village table gets a column village_id, numbered here, and every
// later importer finds a village by that number.
#include "console/JHCISConvertU.h"
#include "console/KnownRows.h"
#include "console/RowBatch.h"
#include "gateway/RowHelpers.h"
#include "importers/registry/RegistryLookups.h"

namespace jz {

void TJHCISConvertForm::ImportVillages() {
  ExecIgnoringErrors(JHCISQuery1, "alter table village add village_id integer null");
  ClearOldData({"delete from village", "update serial set serial_no = 0 where name = \"village_id\""});

  // Numbering pass: a village keeps a number it already has; the others get their
  // position in the list ordered by village number.
  adoquery1.Open("select *  from village where pcucode in (" + UnitIn() + ") order by villno", UnitParams());
  View.SetProgressMax(adoquery1.RecordCount());
  int position = 0;
  TSourceNumbering numbers(adoquery1, "village_id");
  for (adoquery1.First(); !adoquery1.Eof(); adoquery1.Next()) {
    ++position;
    const int64_t number = adoquery1["village_id"].AsInteger();
    Log(std::to_string(number) + " " + std::to_string(position));
    if (number == 0) numbers.Set(position);
  }
  numbers.Write();
  adoquery1.Close();
  // The numbers were written on the second source connection; the import pass reads them on the first.
  CommitAll();

  JHCISQuery1.Open("select * from village where pcucode in (" + UnitIn() + ") order by villno", UnitParams());
  Log("Importing... village data");
  // Only a village number the table may hold is looked up; new villages are written many a statement.
  TKnownRows held(*this, "select village_id from village");
  TRowBatch batch(*this);
  batch.Feed(fcds, TRowBatch::Unguarded);
  ForEachRow(JHCISQuery1, TProgressForm::Counted, TErrorForm::Unguarded, [&](int) {
    const TValue villageId = JHCISQuery1["village_id"].Value();
    FindOrAppend(fcds, "select * from village where village_id = ?", {villageId}, held);
    if (fcds["hos_guid"].AsString().empty()) fcds["hos_guid"] = TValue(NewGuidText());
    fcds["village_id"] = villageId;
    fcds["village_name"] = JHCISQuery1["villname"].Value();
    fcds["address_id"] = TValue(JHCISQuery1["villcode"].AsString().substr(0, 6));
    fcds["village_moo"] = TValue(JHCISQuery1["villno"].AsString());
    fcds["village_code"] = JHCISQuery1["villcode"].Value();
    fcds.Post();
  });
  fcds.Close();
  JHCISQuery1.Close();
  SerialFix("village_id", "village", "village_id");
}

}  // namespace jz
