// Houses of the chosen unit. As with villages, the source house table gets a column
// house_id, numbered here; the target house is written under that number and linked to
// its target village by the village code.
#include <optional>
#include <unordered_map>

#include "console/JHCISConvertU.h"
#include "console/KnownRows.h"
#include "console/RowBatch.h"
#include "gateway/RowHelpers.h"
#include "importers/registry/RegistryLookups.h"

namespace jz {

namespace {

// The house number as the address shows it: leading zeros dropped ("007/1" is "7/1",
// "000" is empty).
std::string WithoutLeadingZeros(const std::string& text) {
  const size_t first = text.find_first_not_of('0');
  return first == std::string::npos ? std::string() : text.substr(first);
}

}  // namespace

void TJHCISConvertForm::ImportHouses() {
  ExecIgnoringErrors(JHCISQuery1, "alter table house add house_id integer null");
  ClearOldData({"delete from house", "delete from house_survey", "delete from house_survey_detail",
                "delete from house_survey_summary",
                "update serial set serial_no = 0 where name = \"house_id\""});

  // Numbering pass: numbered houses keep their number, the others get their position in
  // the list ordered by village code.
  adoquery1.Open("select *  from house where pcucode in (" + UnitIn() + ") order by villcode", UnitParams());
  View.SetProgressMax(adoquery1.RecordCount());
  int position = 0;
  TSourceNumbering numbers(adoquery1, "house_id");
  for (adoquery1.First(); !adoquery1.Eof(); adoquery1.Next()) {
    ++position;
    if (adoquery1["house_id"].AsInteger() == 0) numbers.Set(position);
  }
  numbers.Write();
  adoquery1.Close();
  CommitAll();

  TTargetVillages villages(*this);
  // The houses held after the clearing, read once when the first row needs them: a new house
  // number needs no look-up. New houses are written many a statement.
  std::optional<TKnownRows> held;
  TRowBatch batch(*this);
  batch.Feed(fcds, TRowBatch::Unguarded);
  JHCISQuery1.Open("select * from house where pcucode in (" + UnitIn() + ") order by pcucode", UnitParams());
  Log("Importing... house data");
  ForEachRow(JHCISQuery1, TProgressForm::Counted, TErrorForm::Unguarded, [&](int) {
    const TValue houseId = JHCISQuery1["house_id"].Value();
    if (!held) held.emplace(*this, "select house_id from house");
    FindOrAppend(fcds, "select * from house where house_id = ?", {houseId}, *held);
    if (fcds["hos_guid"].AsString().empty()) fcds["hos_guid"] = TValue(NewGuidText());
    fcds["house_id"] = houseId;
    Guarded([&] {
      const std::string code = JHCISQuery1["villcode"].AsString();
      // No such village: the column keeps what it had (empty for a new house).
      const TValue& villageId = villages.IdOf(code);
      if (!villageId.IsEmpty()) fcds["village_id"] = TValue(villageId.AsInteger());
    });
    fcds["address"] = TValue(WithoutLeadingZeros(JHCISQuery1["hno"].AsString()));
    fcds["census_id"] = JHCISQuery1["hid"].Value();
    Guarded([&] { fcds["location_area_id"] = TValue(JHCISQuery1["area"].Value().AsInteger()); });
    fcds.Post();
  });
  fcds.Close();
  JHCISQuery1.Close();
  SerialFix("house_id", "house", "house_id");
}

}  // namespace jz
