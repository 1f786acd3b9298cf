// Family planning: every woman of the chosen unit who has family-planning visits becomes a
// family-planning member (fp_member), keyed by her hospital number. The woman is found
// through the target person that carries her source pid (jhcis_pid) and the patient row
// with the same citizen number.
#include <set>
#include <unordered_map>
#include <utility>

#include "console/JHCISConvertU.h"
#include "console/RowBatch.h"
#include "importers/shared/OtherUnits.h"

namespace jz {

namespace {

std::string TrimRight(const std::string& text) {
  const size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

bool IsDigits(const std::string& text) {
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

void TJHCISConvertForm::ImportFamilyPlanning() {
  Log("Importing... Fp data");
  ClearOldData({"delete from fp_member", "update serial set serial_no = 0 where name = \"fp_number\""});

  // One visit represents each woman: her first dated family-planning visit (the lowest
  // visit number among visits of the same day; an undated visit only when she has no
  // dated one). Its date is her registration date.
  // The visit number breaks ties in memory, as a source table may lack that column.
  // Only the chosen units' women: another unit's person number names somebody else.
  std::vector<TValue> params = UnitParams();
  for (const TValue& unit : UnitParams()) params.push_back(unit);
  RecordOtherUnitRows(
      *this, "visitfp", "fp_member", {"pcucode", "visitno", "pcucodeperson", "pid"},
      "from visitfp where pcucode in (" + UnitIn() + ") and " + NotInUnits(*this, "pcucodeperson"), params);
  JHCISQuery1.Open("select * from visitfp where pcucode in (" + UnitIn() + ") and pcucodeperson in (" +
                       UnitIn() + ") order by pid, datefp is null, datefp",
                   params);
  TDataPacket firstVisits;
  firstVisits.Fields = JHCISQuery1.Data().Fields;
  {
    const int pidColumn = JHCISQuery1.Data().FieldIndex("pid");
    const int dateColumn = JHCISQuery1.Data().FieldIndex("datefp");
    const int visitColumn = JHCISQuery1.Data().FieldIndex("visitno");
    auto lowerVisit = [&](const TRow& a, const TRow& b) {
      if (visitColumn < 0 || a[visitColumn].IsNullOrEmpty()) return false;
      if (b[visitColumn].IsNullOrEmpty()) return true;
      int64_t x = 0, y = 0;
      if (!TryTextToInteger(a[visitColumn].AsText(), x) || !TryTextToInteger(b[visitColumn].AsText(), y))
        return false;
      return x < y;
    };
    for (const TRow& row : JHCISQuery1.Data().Rows) {
      if (firstVisits.Rows.empty() || !(firstVisits.Rows.back()[pidColumn] == row[pidColumn]))
        firstVisits.Rows.push_back(row);
      else if (firstVisits.Rows.back()[dateColumn] == row[dateColumn] &&
               lowerVisit(row, firstVisits.Rows.back()))
        firstVisits.Rows.back() = row;
    }
  }
  JHCISQuery1.Close();
  TMemTable src(std::move(firstVisits));
  const int total = src.RecordCount();
  View.SetProgressMax(total);
  CountSourceRows(total);

  // Hospital numbers by source pid, read once (this import writes neither person nor
  // patient). A person without a citizen number has no patient: an empty number would
  // match every patient that has none.
  std::unordered_map<int64_t, std::string> hnOfPid;
  {
    TDataPacket hns = ZConnection1.Query(
        "select p.jhcis_pid, pt.hn from person p  left outer join patient pt on (p.cid=pt.cid and p.cid <> "
        "'')  "
        "where p.jhcis_pid is not null");
    for (const auto& row : hns.Rows) {
      std::string& hn = hnOfPid[row[0].AsInteger()];
      if (hn.empty()) hn = row[1].AsText();
    }
  }
  // Members present before the import, by hospital number; the loop adds what it writes.
  std::set<std::string> members;
  {
    TDataPacket present = ZConnection1.Query("select hn from fp_member where hn is not null");
    for (const auto& row : present.Rows) members.insert(TrimRight(row[0].AsText()));
  }

  View.SetProgressPosition(0);
  int position = 0;
  // New members are written many a statement.
  TRowBatch batch(*this);
  batch.Feed(fcds, TRowBatch::Unguarded);
  RunCommitted([&] {
    for (src.First(); !src.Eof(); src.Next()) {
      if (batch.Full()) batch.Flush();
      View.SetProgressPosition(++position);
      View.SetStatusText("Processing ... " + std::to_string(src.RecNo()) + "/" + std::to_string(total));
      const TValue pid = src["pid"].Value();
      if (pid.IsNullOrEmpty()) continue;
      const auto found = hnOfPid.find(pid.AsInteger());
      if (found == hnOfPid.end() || found->second.empty()) continue;
      const std::string& hn = found->second;

      // A member already present is left as she is. Numbers made of digits are known
      // exactly; any other number is looked up as the server compares it.
      const std::string key = TrimRight(hn);
      if (IsDigits(key) && members.count(key)) continue;
      bool appended = false;
      if (IsDigits(key) && fcds.Active() && TableOfSelect(fcds.SQL) == "fp_member") {
        fcds.Append();
        appended = true;
      } else {
        appended = FindOrAppend(fcds, "select * from fp_member where hn = ?", {TValue(hn)});
      }
      members.insert(key);
      if (!appended) {
        fcds.Cancel();
        continue;
      }
      fcds["fp_number"] = TValue(NextSerial("fp_number"));
      fcds["hn"] = TValue(hn);
      fcds["register_date"] = TValue(src["datefp"].AsDateTime());
      fcds["fptype"] = TValue(src["typefp"].AsString());
      fcds.Post();
    }
    batch.Flush();
  });
  fcds.Close();
}

}  // namespace jz
