// Shops and businesses of the chosen unit. The source table villagebusiness gets a
// column village_store_id, numbered on every run in the order of village code and
// business number; the target store is written under that number. Fields that cannot
// be brought across go into the error list under the table name "villcompany", and into the
// run's list of rows as changed to fit, under the source table's own name.
#include <unordered_map>

#include "console/JHCISConvertU.h"
#include "console/KnownRows.h"
#include "console/Registers.h"
#include "console/RowBatch.h"
#include "gateway/RowHelpers.h"
#include "gateway/Thai.h"
#include "importers/registry/RegistryLookups.h"

namespace jz {

void TJHCISConvertForm::ImportStores() {
  if (IsOptionChecked("ClearOldDataCheck")) QueryPacket("delete from village_store");
  ExecIgnoringErrors(JHCISQuery1, "alter table villagebusiness add village_store_id integer null");

  // Numbering pass: every business gets its position.
  adoquery1.Open(
      "select * from villagebusiness  where pcucode in (" + UnitIn() + ") order by villcode,businessno ",
      UnitParams());
  View.SetProgressMax(adoquery1.RecordCount());
  NumberRowsByPosition(*this, adoquery1, "village_store_id");

  static const std::string noName = Utf8ToTis620(" ไม่มีชื่อร้านใน jhcis");
  static const std::string blank = Utf8ToTis620("ว่าง");
  TTargetVillages villages(*this);

  JHCISQuery1.Open("select * from villagebusiness  where pcucode in (" + UnitIn() + ") order by villcode ",
                   UnitParams());
  Log("Importing... village_store data");
  // Only a store number the table may hold is looked up; new stores are written many a statement.
  TKnownRows held(*this, "select village_store_id from village_store");
  TRowBatch batch(*this);
  batch.Feed(fcds, TRowBatch::Unguarded);
  ForEachRow(JHCISQuery1, TProgressForm::Cursor, TErrorForm::Unguarded, [&](int) {
    TDataSet& src = JHCISQuery1;
    const TValue storeId = src["village_store_id"].Value();
    const std::string errorId = storeId.AsText();
    // A column written otherwise than the source has it: the row is written all the same.
    auto transformed = [&](const char* column, const std::string& what, const std::string& message) {
      TRowEvent event;
      event.Outcome = TRowOutcome::Transformed;
      event.SourceTable = "villagebusiness";
      event.Key = SourceKey({{"pcucode", src["pcucode"].AsString()},
                             {"villcode", src["villcode"].AsString()},
                             {"businessno", src["businessno"].AsString()}});
      event.TargetTable = "village_store";
      event.TargetColumn = column;
      event.What = what;
      event.Message = message;
      RecordRow(std::move(event));
    };
    FindOrAppend(fcds, "select * from village_store where village_store_id = ?", {storeId}, held);
    if (fcds["hos_guid"].AsString().empty()) fcds["hos_guid"] = TValue(NewGuidText());
    fcds["village_store_id"] = storeId;
    try {
      const std::string code = src["villcode"].AsString();
      fcds["village_id"] = TValue(villages.IdOf(code).AsInteger());  // no such village: 0
    } catch (const std::exception& e) {
      LogImportError(errorId, "villcompany", "villcode", e.what());
      transformed("village_id", "village not known, left empty", e.what());
    }
    const std::string name = src["businessname"].AsString();
    fcds["village_store_name"] = TValue(name.empty() ? noName : name);
    try {
      fcds["village_store_type_id"] = TValue(src["businesstype"].AsInteger());
    } catch (const std::exception& e) {
      LogImportError(errorId, "villcompany", "businesstype", e.what());
      transformed("village_store_type_id", "not a number, left empty", e.what());
    }
    fcds["sell_alcohol"] = TValue(src["alchoholpermit"].AsString() == "0" ? "Y" : "N");
    const std::string address = src["address"].AsString();
    if (address.empty()) {
      LogImportError(errorId, "villcompany", "address", blank);
      transformed("village_store_address", "no address, left empty", "");
    } else {
      fcds["village_store_address"] = TValue(address);
    }
    fcds.Post();
  });
  JHCISQuery1.Close();
  fcds.Close();
  Log("Import... village_store data done.");
}

}  // namespace jz
