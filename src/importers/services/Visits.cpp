// The visit import: every source visit becomes the target visit (ovst) of its patient and day,
// with its first diagnosis (ovstdiag), its dispensed items (opitemrece) and its vital signs
// (opdscreen); afterwards the visit statistics (vn_stat) are rebuilt from the whole target.
//
// Costs per visit: the visit lookup and its write; for a visit found again, the diagnosis and
// screening lookups and writes; for a new visit, only the serial number and the inserts of its
// diagnosis and screening rows (the child rows left under its new number, if any, are asked for
// once per date); one insert for all its dispensed items. The visits are read a page at a time
// in the order of their unit and number (20,000 visits a page), and with each page the diagnoses
// and items of its visits, grouped by visit number: one statement a page instead of one a visit,
// and a unit of any size in bounded memory. Item codes are asked of the target once per source
// code, and the times in use on a date once per date (TVisitRows).
#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "console/JHCISConvertU.h"
#include "console/Registers.h"
#include "console/RowBatch.h"
#include "gateway/RowHelpers.h"
#include "importers/services/VisitRows.h"
#include "importers/shared/OtherUnits.h"

namespace jz {

namespace {

// The representative ICD-10 code of each diagnosis group code ("01" .. "21") of the source.
std::string DiagnosisCode(const std::string& source) {
  static const std::unordered_map<std::string, std::string> Groups = {
      {"01", "A00"}, {"02", "C00"}, {"03", "D50"}, {"04", "E00"}, {"05", "F00"}, {"06", "G00"},
      {"07", "H00"}, {"08", "H60"}, {"09", "I00"}, {"10", "J00"}, {"11", "K00"}, {"12", "L00"},
      {"13", "M00"}, {"14", "N00"}, {"15", "O00"}, {"16", "P00"}, {"17", "Q00"}, {"18", "R00"},
      {"19", "X40"}, {"20", "V01"}, {"21", "W00"}};
  std::string code = source;
  if (code.size() >= 2) {
    auto it = Groups.find(code.substr(0, 2));
    if (it != Groups.end()) code = it->second;
  }
  return ReplaceAllText(code, ".", "");
}

// Date and time values of a row as bound parameters of a plain statement.
TValue DateParam(const TValue& v) { return v.DatePtr() ? TValue(v.DatePtr()->SqlDate()) : v; }
TValue TimeParam(const TValue& v) { return v.DatePtr() ? TValue(v.DatePtr()->SqlTime()) : v; }

struct TSourceDiagnosis {
  std::string Code;
  TValue DxType;
};

struct TSourceItem {
  std::string DrugCode;
  TValue Unit;
  TValue RealPrice;
};

// The statements that rebuild vn_stat from ovst and its children, in their order. Those that
// name the unit's own hospital code take it as bound values.
struct TResyncStatement {
  std::string Sql;
  int HospitalCodes = 0;  // how many "?" take the unit's hospital code
};

// heldBefore: whether vn_stat held any row before the rebuild.
std::vector<TResyncStatement> ResyncStatements(bool heldBefore) {
  std::vector<TResyncStatement> s;
  if (heldBefore) {
    s.push_back(
        {"insert ignore into vn_stat (vn,hn,vstdate,pttype,spclty) select vn,hn,vstdate,pttype,spclty "
         "from ovst "});
    // The columns the visit row gives, in one pass (its vn is its key: one row or none, as the
    // column-by-column form "set hn = (select hn from ovst where ovst.vn = vn_stat.vn)" reads it).
    s.push_back(
        {"update ignore vn_stat left join ovst on ovst.vn = vn_stat.vn set vn_stat.hn = ovst.hn, "
         "vn_stat.vstdate = ovst.vstdate, vn_stat.spclty = ovst.spclty, vn_stat.dx_doctor = ovst.doctor, "
         "vn_stat.pttype = ovst.pttype, vn_stat.hospmain = ovst.hospmain, vn_stat.hospsub = ovst.hospsub "});
  } else {
    // Every row is made from its visit here: the columns the pass above would set on it are
    // written as it is made, with the values that pass would give it.
    s.push_back(
        {"insert ignore into vn_stat (vn,hn,vstdate,pttype,spclty,dx_doctor,hospmain,hospsub) select "
         "vn,hn,vstdate,pttype,spclty,doctor,hospmain,hospsub from ovst "});
  }
  const std::vector<TResyncStatement> rest = {
      // Every other column in one pass: none of its look-ups reads a column the pass sets, so the
      // values are those of one statement a column ("set pdx = (select …)", "set pttype_in_region =
      // \"Y\" where …", then \"N\" where …: the two conditions never hold together). A look-up
      // that finds two rows (two main diagnoses, two citizen cards) leaves that column empty and
      // the row's others filled, as it did alone.
      {"update ignore vn_stat set pttype_in_region = case when (hospmain=? or hospsub=?) and pttype in "
       "(select pttype from pttype where region_type = 1 or region_type is null) then \"Y\" when "
       "(hospmain<>? "
       "and hospsub<>?) and pttype in (select pttype from pttype where region_type = 1 or region_type is "
       "null) then \"N\" else pttype_in_region end, pdx = (select icd10 from ovstdiag where ovstdiag.vn = "
       "vn_stat.vn and ovstdiag.diagtype=\"1\" ), main_pdx = (select substring(icd10,1,3) from ovstdiag "
       "where "
       "ovstdiag.vn = vn_stat.vn and ovstdiag.diagtype=\"1\" ), sex = (select sex from patient where "
       "patient.hn = vn_stat.hn  ), cid = (select replace(cardno,\"-\",\"\") from ptcardno where ptcardno.hn "
       "= "
       "vn_stat.hn and ptcardno.cardtype=\"01\" ), pcode = (select pcode from pttype where pttype.pttype = "
       "vn_stat.pttype), aid = (select concat(chwpart,amppart,tmbpart) from patient where patient.hn = "
       "vn_stat.hn), count_in_year = 0, count_in_month = 0, count_in_day = 0 ",
       4},
      // The patient's visits before this one (their VNs sort as their dates and times do) in the
      // same year, month and day: counted for all three in one pass over each patient's visits,
      // and set where there are any (0 above otherwise), the values of one count a column
      // ("set count_in_year = (select count(vn) from ovst where ovst.hn = vn_stat.hn and
      // substring(ovst.vn,1,2) = substring(vn_stat.vn,1,2) and ovst.vn < vn_stat.vn)", the month
      // with 4 characters, the day with 6).
      {"update ignore vn_stat join (select a.vn, sum(if(substring(b.vn,1,2) = substring(a.vn,1,2), 1, 0)) as "
       "y, sum(if(substring(b.vn,1,4) = substring(a.vn,1,4), 1, 0)) as m, sum(if(substring(b.vn,1,6) = "
       "substring(a.vn,1,6), 1, 0)) as d from ovst a join ovst b on b.hn = a.hn and b.vn < a.vn group by "
       "a.vn) "
       "c on c.vn = vn_stat.vn set vn_stat.count_in_year = c.y, vn_stat.count_in_month = c.m, "
       "vn_stat.count_in_day = c.d "},
  };
  s.insert(s.end(), rest.begin(), rest.end());
  // The visit's income and its income per group (inc01 .. inc17): the sum of its items'
  // prices, in all and for each group of the income catalogue; null where it has none.
  // One pass over the items for all eighteen columns: the same values as one correlated
  // sum a column, at an eighteenth of the work. A visit without items is set to null first;
  // the sums then reach the visits that have items by an inner join, which a server can run
  // from the sums to each visit by its key (a server without keys on a derived table would
  // compare every visit with every sum in an outer join).
  std::string sums = "select opitemrece.vn, sum(sum_price) as income";
  std::string sets = "vn_stat.income = g.income";
  std::string nulls = "income = null";
  for (int group = 1; group <= 17; ++group) {
    const std::string nn = PadLeftZeros(std::to_string(group), 2);
    sums += ", sum(if(income.income_group=\"" + nn + "\", sum_price, null)) as inc" + nn;
    sets += ", vn_stat.inc" + nn + " = g.inc" + nn;
    nulls += ", inc" + nn + " = null";
  }
  s.push_back({"update ignore vn_stat set " + nulls +
               " where not exists (select vn from opitemrece where opitemrece.vn = vn_stat.vn) "});
  s.push_back(
      {"update ignore vn_stat join (" + sums +
       " from opitemrece left join income on opitemrece.income = income.income group by opitemrece.vn) g "
       "on g.vn = vn_stat.vn set " +
       sets + " "});
  return s;
}

// The visit import as named passes: clear, read the source's diagnoses and items, note the
// other units' rows, import each visit, rebuild the statistics.
class TVisitImport {
 public:
  explicit TVisitImport(TJHCISConvertForm& form)
      : F(form), Visit(form.JHCISQuery1), VisitRows(form), Batch(form) {}
  void Run();

 private:
  // A visit's unit and number: every unit numbers its visits on its own.
  using TVisitKey = std::pair<std::string, int64_t>;

  // Visits of one unit whose numbers lie between First and Last: a page of the visit loop.
  struct TPage {
    std::string Unit;
    int64_t First = 0, Last = 0;
    bool Whole = false;  // every visit of the chosen units
  };

  void ClearOldData();
  void NoteOtherUnits();
  int PlanPages();
  bool OpenPage(size_t page);
  void ReadDiagnosesAndItems(const TPage& page);
  void ImportEachVisit();
  void ResyncStatistics();

  // One source visit (the row Visit is at).
  void VisitWithoutPerson();
  void VisitRow(const std::string& hn, bool& newVisit);
  void Diagnosis(const TVisitKey& key, bool newVisit);
  void Items(const TVisitKey& key);
  void Screening(bool newVisit);

  const std::string& ItemCode(const std::string& drugCode);
  // A source row of the visit that is not written as a row of its own.
  void Skipped(const char* sourceTable, const char* targetTable, std::string key, const std::string& what,
               const std::string& message, int64_t rows);

  TJHCISConvertForm& F;
  TQuery& Visit;
  // The visits are read a page at a time, in the order of their unit and number: a unit's
  // visits and their items together are too many to hold in memory at once.
  std::vector<TPage> Pages;
  // Each visit's first diagnosis row and all its dispensed items, in the order the source gives
  // them: those of the visits of the page the loop is on.
  std::map<TVisitKey, TSourceDiagnosis> Diagnoses;
  std::map<TVisitKey, std::vector<TSourceItem>> SourceItems;
  TVisitRows VisitRows;
  TVisitClock Clock;
  // New rows of the target, written many a statement.
  TRowBatch Batch;
  // Item codes by source code: the item lists do not change while the visits are imported.
  std::unordered_map<std::string, std::string> ItemCodes;
  // The visit numbers that already had a row in ovstdiag and opdscreen before the import (rows
  // left over from visits deleted earlier): a new visit number without one needs no look-up.
  std::unordered_set<std::string> DiagnosisRowsBefore, ScreeningRowsBefore;
  // The item codes of the dispensed items a visit row held before this import met it, not yet
  // matched to a source item: an item found there again is not added once more (a run without
  // clearing would double them). Read once per visit row found; a new visit row holds none.
  std::unordered_map<std::string, std::unordered_multiset<std::string>> ItemsBefore;
  // The visit numbers written in this run, true for a row this run made: a second visit of a
  // patient on one day finds the first one's row and is merged into it.
  std::unordered_map<std::string, bool> VisitsWritten;
  // The visit row as it stands in the target: the child rows take its vn, hn, vstdate, vsttime, staff.
  TValue Vn, VstDate, VstTime, VisitHn, Staff;
  std::string VnText;
  bool VisitMade = false;  // the visit row was made by this run
};

void TVisitImport::Run() {
  F.Log("Importing... visit data");
  ClearOldData();
  NoteOtherUnits();
  ImportEachVisit();
  Visit.Close();
  F.fcds.Close();
  F.fcds2.Close();
  ResyncStatistics();
  F.Log("Importing... visit data done.");
}

void TVisitImport::ClearOldData() {
  if (F.IsOptionChecked("ClearOldDataCheck"))
    for (const char* sql : {"delete from ovst", "delete from ovst_vaccine", "delete from vn_stat",
                            "delete from ovstdiag", "delete from opdscreen", "delete from opitemrece"})
      F.QueryPacket(sql);
}

int TVisitImport::PlanPages() {
  // The numbers of the visits to import, read once, cut into pages of up to PageVisits visits
  // of one unit each; a number is never split between two pages.
  constexpr size_t PageVisits = 20000;
  TQuery& keys = F.JHCISQuery2;
  keys.Open("select pcucode, visitno from visit where pcucodeperson in (" + F.UnitIn() +
                ") order by pcucode, visitno",
            F.UnitParams());
  const int visits = keys.RecordCount();
  // Visits that no range of whole numbers can hold (a unit or number that is null, or numbers
  // that are no whole numbers) are read as one page: every visit at once.
  const TFieldType numberType = keys.Fields().size() > 1 ? keys.Fields()[1].Type : TFieldType::Unknown;
  bool ranged = IsIntegerType(numberType) || numberType == TFieldType::LargeInt;
  size_t inPage = 0;
  for (const TRow& r : keys.Data().Rows) {
    if (!ranged) break;
    if (r[0].IsNull() || r[1].IsNull()) {
      ranged = false;
      break;
    }
    const std::string unit = r[0].AsText();
    const int64_t number = r[1].AsInteger();
    if (Pages.empty() || Pages.back().Unit != unit || (inPage >= PageVisits && number != Pages.back().Last)) {
      Pages.push_back({unit, number, number});
      inPage = 0;
    }
    Pages.back().Last = number;
    ++inPage;
  }
  keys.Close();
  if (!ranged) {
    Pages.clear();
    Pages.push_back({});
    Pages.back().Whole = true;
  }
  return visits;
}

bool TVisitImport::OpenPage(size_t page) {
  Diagnoses.clear();
  SourceItems.clear();
  if (page >= Pages.size()) return false;
  const TPage& p = Pages[page];
  ReadDiagnosesAndItems(p);
  // The columns the import takes, not every column.
  const std::string select =
      "select pcucode, visitno, pcucodeperson, pid, visitdate, rightcode, rightno, hosmain, hossub, "
      "symptoms, pressure, temperature, pulse, weight, height, username from visit where pcucodeperson in (" +
      F.UnitIn() + ") ";
  std::vector<TValue> params = F.UnitParams();
  if (p.Whole) {
    Visit.Open(select, params);
  } else {
    params.insert(params.end(), {TValue(p.Unit), TValue(p.First), TValue(p.Last)});
    Visit.Open(select + "and pcucode = ? and visitno between ? and ? order by visitno", params);
  }
  return true;
}

void TVisitImport::ReadDiagnosesAndItems(const TPage& page) {
  // Read once for the page's visits, grouped by visit: one statement a table instead of one a visit.
  const std::string range = page.Whole ? "" : " where pcucode = ? and visitno between ? and ?";
  std::vector<TValue> params;
  if (!page.Whole) params = {TValue(page.Unit), TValue(page.First), TValue(page.Last)};
  F.JHCISQuery2.Open("select visitno, diagcode, dxtype, pcucode from visitdiag" + range, params);
  // A row without a visit number belongs to no visit.
  for (const TRow& r : F.JHCISQuery2.Data().Rows)
    if (!r[0].IsNullOrEmpty())
      Diagnoses.try_emplace(TVisitKey{r[3].AsText(), r[0].AsInteger()},
                            TSourceDiagnosis{r[1].AsText(), r[2]});
  F.JHCISQuery2.Open("select visitno, drugcode, unit, realprice, pcucode from visitdrug" + range, params);
  for (const TRow& r : F.JHCISQuery2.Data().Rows)
    if (!r[0].IsNullOrEmpty())
      SourceItems[TVisitKey{r[4].AsText(), r[0].AsInteger()}].push_back({r[1].AsText(), r[2], r[3]});
  F.JHCISQuery2.Close();
}

void TVisitImport::NoteOtherUnits() {
  // Only the visits of the chosen units' persons: another unit's person number names somebody else.
  const std::string otherVisits = "from visit v where " + NotInUnits(F, "v.pcucodeperson");
  RecordOtherUnitRows(F, "visit", "ovst", {"v.pcucode", "v.visitno", "v.pcucodeperson", "v.pid"}, otherVisits,
                      F.UnitParams());
  for (const char* child : {"visitdiag", "visitdrug"})
    RecordOtherUnitRows(F, child, child == std::string("visitdiag") ? "ovstdiag" : "opitemrece",
                        {"c.pcucode", "c.visitno"},
                        std::string("from ") + child +
                            " c, visit v where v.pcucode = c.pcucode and v.visitno = "
                            "c.visitno and " +
                            NotInUnits(F, "v.pcucodeperson"),
                        F.UnitParams());
}

void TVisitImport::ImportEachVisit() {
  // What the target holds before the import, read once: the visits of every date, and which
  // visit numbers have child rows.
  VisitRows.ReadAllDays();
  for (auto [table, vns] :
       {std::pair{"ovstdiag", &DiagnosisRowsBefore}, std::pair{"opdscreen", &ScreeningRowsBefore}})
    if (auto p = F.QueryPacket(std::string("select vn from ") + table))
      for (const TRow& r : p->Rows) vns->insert(r[0].AsText());
  // A new visit row goes into the batch when posted; a found one is written at once.
  Batch.Feed(F.fcds, TRowBatch::Unguarded);

  TSourcePages pages;
  pages.Total = PlanPages();
  size_t page = 0;
  pages.Next = [&] { return OpenPage(++page); };
  if (!OpenPage(0)) Visit.Open("select pcucode, visitno from visit where 1 = 0");
  F.View.ProcessPendingEvents();
  F.ForEachRow(Visit, pages, TProgressForm::Cursor, TErrorForm::Unguarded, [&](int) {
    F.View.ProcessPendingEvents();
    const std::string hn = TVisitRows::Hn(Visit["pid"].Value(), F.HnDigits);
    if (hn.empty()) return VisitWithoutPerson();
    bool newVisit = false;
    VisitRow(hn, newVisit);
    const TVisitKey key{Visit["pcucode"].AsString(), Visit["visitno"].AsInteger()};
    const auto [written, first] = VisitsWritten.try_emplace(VnText, newVisit);
    VisitMade = written->second;
    if (!first)
      Skipped("visit", "ovst", SourceKey({{"pcucode", key.first}, {"visitno", std::to_string(key.second)}}),
              "merged into the same-day visit",
              "the patient's visit " + VnText +
                  " of that day takes its values; its diagnosis replaces the "
                  "earlier one",
              1);
    Diagnosis(key, newVisit);
    Items(key);
    Screening(newVisit);
  });
}

void TVisitImport::VisitWithoutPerson() {
  // No person: neither the visit nor its diagnosis, items and screening values are written.
  const std::string pcucode = Visit["pcucode"].AsString(), visitNo = Visit["visitno"].AsString();
  const std::string key = SourceKey({{"pcucode", pcucode}, {"visitno", visitNo}});
  Skipped("visit", "ovst", key, "no person", "the visit has no pid", 1);
  Skipped("visit", "opdscreen", key, "no person", "the visit has no pid", 1);
  if (Visit["visitno"].IsNull()) return;
  const TVisitKey visitKey{pcucode, Visit["visitno"].AsInteger()};
  if (auto d = Diagnoses.find(visitKey); d != Diagnoses.end())
    Skipped("visitdiag", "ovstdiag",
            SourceKey({{"pcucode", pcucode}, {"visitno", visitNo}, {"diagcode", d->second.Code}}),
            "no person", "the visit has no pid", 1);
  if (auto i = SourceItems.find(visitKey); i != SourceItems.end())
    Skipped("visitdrug", "opitemrece", key, "no person", "the visit has no pid",
            static_cast<int64_t>(i->second.size()));
}

void TVisitImport::VisitRow(const std::string& hn, bool& newVisit) {
  TQuery& ovst = F.fcds;
  const TDateTime visitDate = Visit["visitdate"].AsDateTime();
  // A patient without a visit that day in the target needs no look-up.
  if (!VisitRows.MayHave(hn, visitDate) &&
      ovst.OpenKnownEmpty(TVisitRows::FindSql, TVisitRows::FindParams(hn, visitDate))) {
    ovst.Append();
    newVisit = true;
  } else {
    newVisit = F.FindOrAppend(ovst, TVisitRows::FindSql, TVisitRows::FindParams(hn, visitDate));
  }
  if (newVisit) VisitRows.FillNewVisit(ovst, hn, visitDate, Clock.Next(VisitRows, visitDate));
  VisitRows.FillVisitColumns(ovst, Visit);
  ovst.Post();
  Vn = ovst["vn"].Value();
  VstDate = ovst["vstdate"].Value();
  VstTime = ovst["vsttime"].Value();
  VisitHn = ovst["hn"].Value();
  Staff = ovst["staff"].Value();
  VnText = Vn.AsText();
}

void TVisitImport::Diagnosis(const TVisitKey& key, bool newVisit) {
  // The first diagnosis: found by the visit number and edited, or added.
  auto diagnosis = Diagnoses.find(key);
  if (diagnosis == Diagnoses.end()) return;
  const std::string icd10 = DiagnosisCode(diagnosis->second.Code);
  TValue diagType;
  try {
    const std::string dxType = diagnosis->second.DxType.AsText();
    diagType = TValue(dxType.size() >= 2 ? dxType.substr(1, 1) : std::string());
  } catch (const std::exception&) {
    diagType = TValue("1");
  }
  if (newVisit && !DiagnosisRowsBefore.count(VnText)) {
    Batch.Insert("ovstdiag",
                 {{"ovst_diag_id", TValue(F.NextSerial("ovst_diag_id"))},
                  {"hos_guid", TValue(NewGuidText())},
                  {"vn", Vn},
                  {"hn", VisitHn},
                  {"vstdate", DateParam(VstDate)},
                  {"vsttime", TimeParam(VstTime)},
                  {"icd10", TValue(icd10)},
                  {"staff", Staff},
                  {"diagtype", diagType}},
                 TRowBatch::Guarded);
    return;
  }
  TQuery& ovstdiag = F.fcds2;
  if (F.FindOrAppend(ovstdiag, "select * from ovstdiag where vn = ?", {Vn}))
    ovstdiag["ovst_diag_id"] = TValue(F.NextSerial("ovst_diag_id"));
  ovstdiag["hos_guid"] = TValue(NewGuidText());
  ovstdiag["vn"] = Vn;
  ovstdiag["hn"] = VisitHn;
  ovstdiag["vstdate"] = VstDate;
  ovstdiag["vsttime"] = VstTime;
  ovstdiag["icd10"] = TValue(icd10);
  F.Guarded([&] { ovstdiag["staff"] = Staff; });
  if (!F.Guarded([&] { ovstdiag["diagtype"] = diagType; })) ovstdiag["diagtype"] = TValue("1");
  try {
    ovstdiag.Post();
  } catch (const std::exception& e) {
    ovstdiag.Cancel();
    F.RecordFailure(e.what());
  }
}

const std::string& TVisitImport::ItemCode(const std::string& drugCode) {
  auto it = ItemCodes.find(drugCode);
  if (it != ItemCodes.end()) return it->second;
  std::string icode =
      F.QueryValue("select icode from drugitems where oldcode=?", {TValue(drugCode)}).AsText();
  if (icode.empty())
    icode = F.QueryValue("select icode from nondrugitems where oldcode=?", {TValue(drugCode)}).AsText();
  return ItemCodes.emplace(drugCode, std::move(icode)).first->second;
}

void TVisitImport::Items(const TVisitKey& key) {
  // The dispensed items, except those the visit row held already; an item neither list knows is
  // dropped. A row the target refuses is counted and the other items are written; an error ends
  // the import after the items of the visit taken before it.
  auto dispensed = SourceItems.find(key);
  if (dispensed == SourceItems.end()) return;
  // A row this run made holds only the items this run wrote: none from before.
  std::unordered_multiset<std::string>* before = nullptr;
  if (auto held = ItemsBefore.find(VnText); held != ItemsBefore.end()) {
    before = &held->second;
  } else if (!VisitMade) {
    before = &ItemsBefore[VnText];
    if (auto p = F.QueryPacket("select icode from opitemrece where vn = ?", {Vn}))
      for (const TRow& r : p->Rows) before->insert(r[0].AsText());
  }
  for (const TSourceItem& item : dispensed->second) {
    const int64_t qty = item.Unit.IsNullOrEmpty() ? 0 : item.Unit.AsInteger();
    const double unitPrice = item.RealPrice.IsNullOrEmpty() ? 0 : item.RealPrice.AsFloat();
    const std::string& icode = ItemCode(item.DrugCode);
    if (icode.empty())
      Skipped(
          "visitdrug", "opitemrece",
          SourceKey(
              {{"pcucode", key.first}, {"visitno", std::to_string(key.second)}, {"drugcode", item.DrugCode}}),
          "unknown code", "neither drugitems nor nondrugitems has the drug code", 1);
    bool heldBefore = false;
    if (before && !icode.empty())
      if (auto found = before->find(icode); found != before->end()) {
        before->erase(found);
        heldBefore = true;
      }
    if (!heldBefore && !icode.empty())
      Batch.Insert("opitemrece",
                   {{"hos_guid", TValue(NewGuidText())},
                    {"qty", TValue(qty)},
                    {"unitprice", TValue(unitPrice)},
                    {"vn", Vn},
                    {"hn", VisitHn},
                    {"vstdate", DateParam(VstDate)},
                    {"vsttime", TimeParam(VstTime)},
                    {"icode", TValue(icode)}},
                   TRowBatch::Guarded);
    F.View.ProcessPendingEvents();
  }
}

void TVisitImport::Screening(bool newVisit) {
  // The screening values: found by the visit number and edited, or added.
  std::vector<std::pair<const char*, TValue>> values;
  F.Guarded([&] {
    const std::string pressure = Visit["pressure"].AsString();
    if (pressure.empty()) return;
    const size_t slash = pressure.find('/');
    if (slash == std::string::npos) throw EConvertError("'" + pressure + "' has no '/'");
    values.emplace_back("bps", TValue(WholeNumber(TValue(pressure.substr(0, slash)))));
    values.emplace_back("bpd", TValue(WholeNumber(TValue(pressure.substr(slash + 1)))));
  });
  for (const auto& [from, to] : {std::pair{"temperature", "temperature"}, std::pair{"pulse", "pulse"},
                                 std::pair{"weight", "bw"}, std::pair{"height", "height"}})
    F.Guarded([&, from = from, to = to] {
      if (Visit[from].AsInteger() > 0) values.emplace_back(to, TValue(Visit[from].AsFloat()));
    });
  if (newVisit && !ScreeningRowsBefore.count(VnText)) {
    std::vector<std::pair<const char*, TValue>> columns = {{"hos_guid", TValue(NewGuidText())},
                                                           {"vn", Vn},
                                                           {"hn", VisitHn},
                                                           {"vstdate", DateParam(VstDate)},
                                                           {"vsttime", TimeParam(VstTime)},
                                                           {"cc", TValue(Visit["symptoms"].AsString())}};
    columns.insert(columns.end(), values.begin(), values.end());
    Batch.Insert("opdscreen", std::move(columns), TRowBatch::Unguarded);
    return;
  }
  TQuery& opdscreen = F.fcds2;
  if (F.FindOrAppend(opdscreen, "select * from opdscreen where vn = ?", {Vn}))
    opdscreen["hos_guid"] = TValue(NewGuidText());
  opdscreen["vn"] = Vn;
  opdscreen["hn"] = VisitHn;
  opdscreen["vstdate"] = VstDate;
  opdscreen["vsttime"] = VstTime;
  opdscreen["cc"] = TValue(Visit["symptoms"].AsString());
  for (const auto& [column, value] : values)
    F.Guarded([&, column = column, &value = value] { opdscreen[column] = value; });
  opdscreen.Post();
}

void TVisitImport::Skipped(const char* sourceTable, const char* targetTable, std::string key,
                           const std::string& what, const std::string& message, int64_t rows) {
  TRowEvent event;
  event.SourceTable = sourceTable;
  event.Key = std::move(key);
  event.TargetTable = targetTable;
  event.What = what;
  event.Message = message;
  F.RecordRow(std::move(event), rows);
}

void TVisitImport::ResyncStatistics() {
  F.Log("Resync vn ... " + F.HospitalCode);
  // The statistics are rebuilt, not brought across: their rows count once, as they are added,
  // and not again for every column filled in afterwards.
  bool first = true;
  struct TCountAgain {
    TConnection& Conn;
    ~TCountAgain() { Conn.CountWrites = true; }
  } countAgain{F.ZConnection1};
  // A statistics table cleared before (or never filled) is filled in fewer passes.
  const bool heldBefore = !F.QueryValue("select min(vn) from vn_stat").IsNull();
  for (const TResyncStatement& s : ResyncStatements(heldBefore)) {
    F.ZConnection1.CountWrites = first;
    first = false;
    F.QueryPacket(s.Sql, std::vector<TValue>(s.HospitalCodes, TValue(F.HospitalCode)));
  }
}

}  // namespace

void TJHCISConvertForm::ImportVisits() { TVisitImport(*this).Run(); }

}  // namespace jz
