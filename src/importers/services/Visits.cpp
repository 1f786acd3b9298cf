// The visit import: every source visit becomes the target visit (ovst) of its patient and day,
// with its first diagnosis (ovstdiag), its dispensed items (opitemrece) and its vital signs
// (opdscreen); afterwards the visit statistics (vn_stat) are rebuilt from the whole target.
//
// Costs per visit: the visit lookup and its write; for a visit found again, the diagnosis and
// screening lookups and writes; for a new visit, only the serial number and the inserts of its
// diagnosis and screening rows (the child rows left under its new number, if any, are asked for
// once per date); one insert for all its dispensed items. The diagnoses and items of all visits
// are read from the source once, grouped by visit number (the source has no index on a visit's
// number in those tables, so a query per visit would scan them whole each time). Item codes are
// asked of the target once per source code, and the times in use on a date once per date
// (TVisitRows).
#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "console/JHCISConvertU.h"
#include "console/Registers.h"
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

// Runs "insert into <table> (<columns>) values (?, …)" with the values bound: a new row with only
// the columns named, the others left to the table's defaults.
void InsertRow(TJHCISConvertForm& form, const std::string& table,
               const std::vector<std::pair<const char*, TValue>>& columns) {
  std::string names, marks;
  std::vector<TValue> values;
  for (const auto& [name, value] : columns) {
    if (!names.empty()) {
      names += ',';
      marks += ',';
    }
    names += name;
    marks += '?';
    values.push_back(value);
  }
  form.QueryPacket("insert into " + table + " (" + names + ") values (" + marks + ")", values);
}

// Which visit numbers made by this import already have a row in a child table (ovstdiag,
// opdscreen): a new visit number begins with its date ("eemmdd"), so the child rows of all visit
// numbers of a date are asked for once, by that prefix. Such rows can only be left over from
// visits deleted earlier; a visit number without one needs no lookup.
class TChildRows {
 public:
  TChildRows(TJHCISConvertForm& form, std::string table) : Form(form), Table(std::move(table)) {}
  bool Has(const std::string& vn) {
    const std::string prefix = vn.substr(0, 6);
    auto it = ByPrefix.find(prefix);
    if (it == ByPrefix.end()) {
      std::unordered_set<std::string> vns;
      if (auto p = Form.QueryPacket("select vn from " + Table + " where vn like ?", {TValue(prefix + "%")}))
        for (const TRow& r : p->Rows) vns.insert(r[0].AsText());
      it = ByPrefix.emplace(prefix, std::move(vns)).first;
    }
    return it->second.count(vn) > 0;
  }

 private:
  TJHCISConvertForm& Form;
  const std::string Table;
  std::unordered_map<std::string, std::unordered_set<std::string>> ByPrefix;
};

struct TSourceDiagnosis {
  std::string Code;
  TValue DxType;
};

struct TSourceItem {
  std::string DrugCode;
  TValue Unit;
  TValue RealPrice;
};

// Adds dispensed items to opitemrece, each given as its hos_guid, qty, unitprice, vn, hn, vstdate,
// vsttime and icode: many rows a statement; when a statement fails, its rows one by one, so that
// only the rows the target refuses are left out (each counted as a failed row).
void InsertItems(TJHCISConvertForm& form, const std::vector<std::vector<TValue>>& rows) {
  static const std::string Head =
      "insert into opitemrece (hos_guid,qty,unitprice,vn,hn,vstdate,vsttime,icode) values ";
  static const std::string Marks = "(?,?,?,?,?,?,?,?)";
  constexpr size_t PerStatement = 50;
  for (size_t first = 0; first < rows.size(); first += PerStatement) {
    const size_t last = std::min(rows.size(), first + PerStatement);
    std::string sql = Head;
    std::vector<TValue> values;
    for (size_t r = first; r < last; ++r) {
      if (r > first) sql += ',';
      sql += Marks;
      values.insert(values.end(), rows[r].begin(), rows[r].end());
    }
    try {
      form.QueryPacket(sql, values);
    } catch (const std::exception&) {
      for (size_t r = first; r < last; ++r) {
        try {
          form.QueryPacket(Head + Marks, rows[r]);
        } catch (const std::exception& e) {
          form.RecordFailure(e.what());
        }
      }
    }
  }
}

// The statements that rebuild vn_stat from ovst and its children, in their order. Those that
// name the unit's own hospital code take it twice as bound values.
struct TResyncStatement {
  std::string Sql;
  bool NeedsHospitalCode = false;
};

std::vector<TResyncStatement> ResyncStatements() {
  std::vector<TResyncStatement> s = {
      {"insert ignore into vn_stat (vn,hn,vstdate,pttype,spclty) select vn,hn,vstdate,pttype,spclty from "
       "ovst "},
      {"update ignore vn_stat set hn = (select hn from ovst where ovst.vn = vn_stat.vn) "},
      {"update ignore vn_stat set vstdate = (select vstdate from ovst where ovst.vn = vn_stat.vn) "},
      {"update ignore vn_stat set spclty = (select spclty from ovst where ovst.vn = vn_stat.vn) "},
      {"update ignore vn_stat set dx_doctor = (select doctor from ovst where ovst.vn = vn_stat.vn) "},
      {"update ignore vn_stat set pttype = (select pttype from ovst where ovst.vn = vn_stat.vn) "},
      {"update ignore vn_stat set hospmain = (select hospmain from ovst where ovst.vn = vn_stat.vn) "},
      {"update ignore vn_stat set hospsub = (select hospsub from ovst where ovst.vn = vn_stat.vn) "},
      {"update ignore vn_stat set pttype_in_region = \"Y\" where (hospmain=? or hospsub=?) and pttype in "
       "(select pttype from pttype where region_type = 1 or region_type is null) ",
       true},
      {"update ignore vn_stat set pttype_in_region = \"N\" where (hospmain<>? and hospsub<>?) and pttype in "
       "(select pttype from pttype where region_type = 1 or region_type is null) ",
       true},
      {"update ignore vn_stat set pdx = (select icd10 from ovstdiag where ovstdiag.vn = vn_stat.vn and "
       "ovstdiag.diagtype=\"1\" ) "},
      {"update ignore vn_stat set main_pdx = (select substring(icd10,1,3) from ovstdiag where ovstdiag.vn = "
       "vn_stat.vn and ovstdiag.diagtype=\"1\" ) "},
      {"update ignore vn_stat set sex = (select sex from patient where patient.hn = vn_stat.hn  ) "},
      {"update ignore vn_stat set cid = (select replace(cardno,\"-\",\"\") from ptcardno where ptcardno.hn = "
       "vn_stat.hn and ptcardno.cardtype=\"01\" ) "},
      {"update ignore vn_stat set pcode = (select pcode from pttype where pttype.pttype = vn_stat.pttype) "},
      {"update ignore vn_stat set aid = (select concat(chwpart,amppart,tmbpart) from patient where "
       "patient.hn = "
       "vn_stat.hn) "},
  };
  // The visit's income and its income per group (inc01 .. inc17): the sum of its items'
  // prices, in all and for each group of the income catalogue; null where it has none.
  // One pass over the items for all eighteen columns: the same values as one correlated
  // sum a column, at an eighteenth of the work.
  std::string sums = "select opitemrece.vn, sum(sum_price) as income";
  std::string sets = "vn_stat.income = g.income";
  for (int group = 1; group <= 17; ++group) {
    const std::string nn = PadLeftZeros(std::to_string(group), 2);
    sums += ", sum(if(income.income_group=\"" + nn + "\", sum_price, null)) as inc" + nn;
    sets += ", vn_stat.inc" + nn + " = g.inc" + nn;
  }
  s.push_back(
      {"update ignore vn_stat left join (" + sums +
       " from opitemrece left join income on opitemrece.income = income.income group by opitemrece.vn) g "
       "on g.vn = vn_stat.vn set " +
       sets + " "});
  s.push_back(
      {"update ignore vn_stat set count_in_year = (select count(vn) from ovst where ovst.hn = vn_stat.hn and "
       "substring(ovst.vn,1,2) = substring(vn_stat.vn,1,2) and ovst.vn < vn_stat.vn) "});
  s.push_back(
      {"update ignore vn_stat set count_in_month = (select count(vn) from ovst where ovst.hn = vn_stat.hn "
       "and substring(ovst.vn,1,4) = substring(vn_stat.vn,1,4) and ovst.vn < vn_stat.vn) "});
  s.push_back(
      {"update ignore vn_stat set count_in_day = (select count(vn) from ovst where ovst.hn = vn_stat.hn and "
       "substring(ovst.vn,1,6) = substring(vn_stat.vn,1,6) and ovst.vn < vn_stat.vn) "});
  return s;
}

}  // namespace

void TJHCISConvertForm::ImportVisits() {
  Log("Importing... visit data");
  if (IsOptionChecked("ClearOldDataCheck"))
    for (const char* sql : {"delete from ovst", "delete from ovst_vaccine", "delete from vn_stat",
                            "delete from ovstdiag", "delete from opdscreen", "delete from opitemrece"})
      QueryPacket(sql);

  // Each visit's first diagnosis row and all its dispensed items, in the order the source gives them,
  // by the visit's key: its unit and number (every unit numbers its visits on its own).
  using TVisitKey = std::pair<std::string, int64_t>;
  std::map<TVisitKey, TSourceDiagnosis> diagnoses;
  JHCISQuery2.Open("select visitno, diagcode, dxtype, pcucode from visitdiag");
  // A row without a visit number belongs to no visit.
  for (const TRow& r : JHCISQuery2.Data().Rows)
    if (!r[0].IsNullOrEmpty())
      diagnoses.try_emplace(TVisitKey{r[3].AsText(), r[0].AsInteger()},
                            TSourceDiagnosis{r[1].AsText(), r[2]});
  std::map<TVisitKey, std::vector<TSourceItem>> items;
  JHCISQuery2.Open("select visitno, drugcode, unit, realprice, pcucode from visitdrug");
  for (const TRow& r : JHCISQuery2.Data().Rows)
    if (!r[0].IsNullOrEmpty())
      items[TVisitKey{r[4].AsText(), r[0].AsInteger()}].push_back({r[1].AsText(), r[2], r[3]});
  JHCISQuery2.Close();

  // Only the visits of the chosen units' persons: another unit's person number names somebody else.
  const std::string otherVisits = "from visit v where " + NotInUnits(*this, "v.pcucodeperson");
  RecordOtherUnitRows(*this, "visit", "ovst", {"v.pcucode", "v.visitno", "v.pcucodeperson", "v.pid"},
                      otherVisits, UnitParams());
  for (const char* child : {"visitdiag", "visitdrug"})
    RecordOtherUnitRows(*this, child, child == std::string("visitdiag") ? "ovstdiag" : "opitemrece",
                        {"c.pcucode", "c.visitno"},
                        std::string("from ") + child +
                            " c, visit v where v.pcucode = c.pcucode and v.visitno = "
                            "c.visitno and " +
                            NotInUnits(*this, "v.pcucodeperson"),
                        UnitParams());
  JHCISQuery1.Open("select * from visit where pcucodeperson in (" + UnitIn() + ") ", UnitParams());
  View.ProcessPendingEvents();

  TVisitRows visitRows(*this);
  TVisitClock clock;
  // Item codes by source code: the item lists do not change while the visits are imported.
  std::unordered_map<std::string, std::string> itemCodes;
  auto itemCode = [&](const std::string& drugCode) -> const std::string& {
    auto it = itemCodes.find(drugCode);
    if (it != itemCodes.end()) return it->second;
    std::string icode =
        QueryValue("select icode from drugitems where oldcode=?", {TValue(drugCode)}).AsText();
    if (icode.empty())
      icode = QueryValue("select icode from nondrugitems where oldcode=?", {TValue(drugCode)}).AsText();
    return itemCodes.emplace(drugCode, std::move(icode)).first->second;
  };

  TQuery& visit = JHCISQuery1;
  // Child rows of the visit numbers this import makes; see TChildRows.
  TChildRows diagnosisRows(*this, "ovstdiag"), screeningRows(*this, "opdscreen");
  // The item codes of the dispensed items a visit row held before this import met it, not yet
  // matched to a source item: an item found there again is not added once more (a run without
  // clearing would double them). Read once per visit row found; a new visit row holds none.
  std::unordered_map<std::string, std::unordered_multiset<std::string>> itemsBefore;

  // The visit numbers written in this run: a second visit of a patient on one day finds the first
  // one's row and is merged into it.
  std::unordered_set<std::string> visitsWritten;
  // A source row of the visit that is not written as a row of its own.
  auto skipped = [&](const char* sourceTable, const char* targetTable, std::string key,
                     const std::string& what, const std::string& message, int64_t rows) {
    TRowEvent event;
    event.SourceTable = sourceTable;
    event.Key = std::move(key);
    event.TargetTable = targetTable;
    event.What = what;
    event.Message = message;
    RecordRow(std::move(event), rows);
  };

  ForEachRow(visit, TProgressForm::Cursor, TErrorForm::Unguarded, [&](int) {
    View.ProcessPendingEvents();
    const std::string hn = TVisitRows::Hn(visit["pid"].Value(), HnDigits);
    if (hn.empty()) {
      // No person: neither the visit nor its diagnosis, items and screening values are written.
      const std::string pcucode = visit["pcucode"].AsString(), visitNo = visit["visitno"].AsString();
      const std::string key = SourceKey({{"pcucode", pcucode}, {"visitno", visitNo}});
      skipped("visit", "ovst", key, "no person", "the visit has no pid", 1);
      skipped("visit", "opdscreen", key, "no person", "the visit has no pid", 1);
      if (!visit["visitno"].IsNull()) {
        const TVisitKey visitKey{pcucode, visit["visitno"].AsInteger()};
        if (auto d = diagnoses.find(visitKey); d != diagnoses.end())
          skipped("visitdiag", "ovstdiag",
                  SourceKey({{"pcucode", pcucode}, {"visitno", visitNo}, {"diagcode", d->second.Code}}),
                  "no person", "the visit has no pid", 1);
        if (auto i = items.find(visitKey); i != items.end())
          skipped("visitdrug", "opitemrece", key, "no person", "the visit has no pid",
                  static_cast<int64_t>(i->second.size()));
      }
      return;
    }
    const TDateTime visitDate = visit["visitdate"].AsDateTime();

    // The visit row.
    // A patient without a visit that day in the target needs no look-up.
    bool newVisit;
    if (!visitRows.MayHave(hn, visitDate) &&
        fcds.OpenKnownEmpty(TVisitRows::FindSql, TVisitRows::FindParams(hn, visitDate))) {
      fcds.Append();
      newVisit = true;
    } else {
      newVisit = FindOrAppend(fcds, TVisitRows::FindSql, TVisitRows::FindParams(hn, visitDate));
    }
    if (newVisit) visitRows.FillNewVisit(fcds, hn, visitDate, clock.Next(visitRows, visitDate));
    visitRows.FillVisitColumns(fcds, visit);
    fcds.Post();
    // The child rows take vn, hn, vstdate and vsttime from the visit row as it stands in the target.
    const TValue vn = fcds["vn"].Value(), vstdate = fcds["vstdate"].Value(),
                 vsttime = fcds["vsttime"].Value();
    const TValue visitHn = fcds["hn"].Value(), staff = fcds["staff"].Value();
    const std::string vnText = vn.AsText();
    const int64_t visitNo = visit["visitno"].AsInteger();
    const TVisitKey visitKey{visit["pcucode"].AsString(), visitNo};
    if (newVisit) itemsBefore.try_emplace(vnText);
    if (!visitsWritten.insert(vnText).second)
      skipped("visit", "ovst", SourceKey({{"pcucode", visitKey.first}, {"visitno", std::to_string(visitNo)}}),
              "merged into the same-day visit",
              "the patient's visit " + vnText +
                  " of that day takes its values; its diagnosis replaces the "
                  "earlier one",
              1);

    // The first diagnosis: found by the visit number and edited, or added.
    auto diagnosis = diagnoses.find(visitKey);
    if (diagnosis != diagnoses.end()) {
      const std::string icd10 = DiagnosisCode(diagnosis->second.Code);
      TValue diagType;
      try {
        const std::string dxType = diagnosis->second.DxType.AsText();
        diagType = TValue(dxType.size() >= 2 ? dxType.substr(1, 1) : std::string());
      } catch (const std::exception&) {
        diagType = TValue("1");
      }
      if (newVisit && !diagnosisRows.Has(vnText)) {
        const TValue id(NextSerial("ovst_diag_id"));
        try {
          InsertRow(*this, "ovstdiag",
                    {{"ovst_diag_id", id},
                     {"hos_guid", TValue(NewGuidText())},
                     {"vn", vn},
                     {"hn", visitHn},
                     {"vstdate", DateParam(vstdate)},
                     {"vsttime", TimeParam(vsttime)},
                     {"icd10", TValue(icd10)},
                     {"staff", staff},
                     {"diagtype", diagType}});
        } catch (const std::exception& e) {
          RecordFailure(e.what());
        }
      } else {
        if (FindOrAppend(fcds2, "select * from ovstdiag where vn = ?", {vn}))
          fcds2["ovst_diag_id"] = TValue(NextSerial("ovst_diag_id"));
        fcds2["hos_guid"] = TValue(NewGuidText());
        fcds2["vn"] = vn;
        fcds2["hn"] = visitHn;
        fcds2["vstdate"] = vstdate;
        fcds2["vsttime"] = vsttime;
        fcds2["icd10"] = TValue(icd10);
        Guarded([&] { fcds2["staff"] = staff; });
        if (!Guarded([&] { fcds2["diagtype"] = diagType; })) fcds2["diagtype"] = TValue("1");
        try {
          fcds2.Post();
        } catch (const std::exception& e) {
          fcds2.Cancel();
          RecordFailure(e.what());
        }
      }
    }

    // The dispensed items: added in one statement a visit, except those the visit row held already;
    // an item neither list knows is dropped.
    auto dispensed = items.find(visitKey);
    if (dispensed != items.end()) {
      auto before = itemsBefore.find(vnText);
      if (before == itemsBefore.end()) {
        before = itemsBefore.try_emplace(vnText).first;
        if (auto p = QueryPacket("select icode from opitemrece where vn = ?", {vn}))
          for (const TRow& r : p->Rows) before->second.insert(r[0].AsText());
      }
      std::vector<std::vector<TValue>> rows;
      try {
        for (const TSourceItem& item : dispensed->second) {
          const int64_t qty = item.Unit.IsNullOrEmpty() ? 0 : item.Unit.AsInteger();
          const double unitPrice = item.RealPrice.IsNullOrEmpty() ? 0 : item.RealPrice.AsFloat();
          const std::string& icode = itemCode(item.DrugCode);
          if (icode.empty())
            skipped("visitdrug", "opitemrece",
                    SourceKey({{"pcucode", visitKey.first},
                               {"visitno", std::to_string(visitNo)},
                               {"drugcode", item.DrugCode}}),
                    "unknown code", "neither drugitems nor nondrugitems has the drug code", 1);
          auto found = icode.empty() ? before->second.end() : before->second.find(icode);
          if (found != before->second.end()) before->second.erase(found);
          else if (!icode.empty())
            rows.push_back({TValue(NewGuidText()), TValue(qty), TValue(unitPrice), vn, visitHn,
                            DateParam(vstdate), TimeParam(vsttime), TValue(icode)});
          View.ProcessPendingEvents();
        }
      } catch (...) {
        // The error ends the import; the items of the visit taken before it are written all the same.
        InsertItems(*this, rows);
        throw;
      }
      InsertItems(*this, rows);
    }

    // The screening values: found by the visit number and edited, or added.
    std::vector<std::pair<const char*, TValue>> values;
    Guarded([&] {
      const std::string pressure = visit["pressure"].AsString();
      if (pressure.empty()) return;
      const size_t slash = pressure.find('/');
      if (slash == std::string::npos) throw EConvertError("'" + pressure + "' has no '/'");
      values.emplace_back("bps", TValue(WholeNumber(TValue(pressure.substr(0, slash)))));
      values.emplace_back("bpd", TValue(WholeNumber(TValue(pressure.substr(slash + 1)))));
    });
    for (const auto& [from, to] : {std::pair{"temperature", "temperature"}, std::pair{"pulse", "pulse"},
                                   std::pair{"weight", "bw"}, std::pair{"height", "height"}})
      Guarded([&, from = from, to = to] {
        if (visit[from].AsInteger() > 0) values.emplace_back(to, TValue(visit[from].AsFloat()));
      });
    if (newVisit && !screeningRows.Has(vnText)) {
      std::vector<std::pair<const char*, TValue>> columns = {{"hos_guid", TValue(NewGuidText())},
                                                             {"vn", vn},
                                                             {"hn", visitHn},
                                                             {"vstdate", DateParam(vstdate)},
                                                             {"vsttime", TimeParam(vsttime)},
                                                             {"cc", TValue(visit["symptoms"].AsString())}};
      columns.insert(columns.end(), values.begin(), values.end());
      InsertRow(*this, "opdscreen", columns);
    } else {
      if (FindOrAppend(fcds2, "select * from opdscreen where vn = ?", {vn}))
        fcds2["hos_guid"] = TValue(NewGuidText());
      fcds2["vn"] = vn;
      fcds2["hn"] = visitHn;
      fcds2["vstdate"] = vstdate;
      fcds2["vsttime"] = vsttime;
      fcds2["cc"] = TValue(visit["symptoms"].AsString());
      for (const auto& [column, value] : values) Guarded([&, column = column] { fcds2[column] = value; });
      fcds2.Post();
    }
  });

  JHCISQuery1.Close();
  fcds.Close();
  fcds2.Close();
  Log("Resync vn ... " + HospitalCode);
  // The statistics are rebuilt, not brought across: their rows count once, as they are added,
  // and not again for every column filled in afterwards.
  bool first = true;
  struct TCountAgain {
    TConnection& Conn;
    ~TCountAgain() { Conn.CountWrites = true; }
  } countAgain{ZConnection1};
  for (const TResyncStatement& s : ResyncStatements()) {
    ZConnection1.CountWrites = first;
    first = false;
    QueryPacket(s.Sql, s.NeedsHospitalCode ? std::vector<TValue>{TValue(HospitalCode), TValue(HospitalCode)}
                                           : std::vector<TValue>{});
  }
  Log("Importing... visit data done.");
}

}  // namespace jz
