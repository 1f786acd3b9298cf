/*
 * Holds the one-to-one registers and the key columns of JHCIS tables, and after a run counts each
 * register's rows on both sides. RegisterDefs and SourceKeyColumns are fixed tables.
 * CountRegisters joins the definitions with the form's import stats and row events into
 * RegisterCounts. For each register whose importer ran, it expands the "@" in both count texts
 * into the unit's codes, counts source rows on the JHCIS connection and target rows on the target,
 * then adds the skipped and rejected rows logged between the same two tables.
 */
#include "console/Registers.h"

#include <utility>

#include "console/JHCISConvertU.h"

namespace jz {

// The table is a function-local static built on the first call, so the reference and the pointers
// RegisterOf hands out stay valid for the rest of the program.
const std::vector<TRegisterDef>& RegisterDefs() {
  static const std::vector<TRegisterDef> Defs = {
      {"ImportVisits", "Visits", "visit", "ovst", "select count(*) from visit where pcucodeperson in (@)",
       "select count(*) from ovst"},
      {"ImportVillages", "Villages", "village", "village",
       "select count(*) from village where pcucode in (@)", "select count(*) from village"},
      {"ImportHouses", "Houses", "house", "house", "select count(*) from house where pcucode in (@)",
       "select count(*) from house"},
      {"ImportPersons", "Persons", "person", "person",
       "select count(*) from person where pcucodeperson in (@)",
       "select count(*) from person where jhcis_pcucodeperson in (@)"},
      {"ImportStores", "Stores", "villagebusiness", "village_store",
       "select count(*) from villagebusiness where pcucode in (@)", "select count(*) from village_store"},
      {"ImportDeaths", "Deaths", "persondeath", "person_death",
       "select count(*) from persondeath where pcucodeperson in (@)", "select count(*) from person_death"},
  };
  return Defs;
}

// Exact, case-sensitive match on the importer name; the first definition that matches is returned.
const TRegisterDef* RegisterOf(const std::string& importer) {
  for (const TRegisterDef& d : RegisterDefs())
    if (importer == d.Importer) return &d;
  return nullptr;
}

// Linear search by exact table name. A table not listed gets the fallback list: "cdrug" gives
// {"drugcode"}, while an unlisted table gives the four fallback columns.
std::vector<std::string> SourceKeyColumns(const std::string& table) {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> Keys = {
      {"visit", {"pcucode", "visitno"}},
      {"visitdiag", {"pcucode", "visitno", "diagcode"}},
      {"visitdrug", {"pcucode", "visitno", "drugcode"}},
      {"person", {"pcucodeperson", "pid"}},
      {"persondeath", {"pcucodeperson", "pid"}},
      {"house", {"pcucode", "hcode"}},
      {"village", {"pcucode", "villcode"}},
      {"villagebusiness", {"pcucode", "villcode", "businessno"}},
      {"villagetemple", {"pcucode", "villcode", "templeno"}},
      {"cdrug", {"drugcode"}},
  };
  for (const auto& [name, columns] : Keys)
    if (name == table) return columns;
  // Most JHCIS tables hold their unit and a person or a visit number.
  return {"pcucode", "pcucodeperson", "visitno", "pid"};
}

// Joins the pairs in order with one space between them, with no quoting:
// {{"pcucode","07712"},{"visitno","5"}} gives "pcucode=07712 visitno=5", and an empty list gives
// "".
std::string SourceKey(const std::vector<std::pair<std::string, std::string>>& columns) {
  std::string key;
  for (const auto& [column, value] : columns) key += (key.empty() ? "" : " ") + column + "=" + value;
  return key;
}

// Clearing first means a second call replaces the counts instead of appending to them.
void TJHCISConvertForm::CountRegisters() {
  RegisterCounts.clear();
  // Each "@" becomes UnitIn() and appends UnitParams() to params, so the parameters follow the
  // placeholders in text order. A text with two "@" binds the unit's codes twice, and a text
  // without "@" is returned unchanged with no parameters.
  auto withUnits = [&](const std::string& text, std::vector<TValue>& params) {
    std::string sql;
    for (char c : text) {
      if (c != '@') {
        sql += c;
        continue;
      }
      sql += UnitIn();
      for (const TValue& v : UnitParams()) params.push_back(v);
    }
    return sql;
  };
  for (const TRegisterDef& def : RegisterDefs()) {
    const TImportStats* stats = nullptr;
    // The loop does not stop at a match, so the last stats entry for the importer is used. A
    // register whose importer has no stats did not run and gets no count.
    for (const TImportStats& s : Stats)
      if (s.Importer == def.Importer) stats = &s;
    if (!stats) continue;
    // A trial run of a hundred persons chosen at random brings only those across.
    if (def.Importer == std::string("ImportPersons") && IsOptionChecked("Limit500PersonCheck")) continue;
    TRegisterCount r;
    r.Step = stats->Step;
    r.Title = def.Title;
    r.SourceTable = def.SourceTable;
    r.TargetTable = def.TargetTable;
    // Every register built here is marked one-to-one, so the report shows its unexplained figure.
    r.OneToOne = true;
    try {
      std::vector<TValue> sourceParams, targetParams;
      const std::string sourceSql = withUnits(def.SourceCount, sourceParams);
      const std::string targetSql = withUnits(def.TargetCount, targetParams);
      const TDataPacket source = ZJHCISConnection.Query(sourceSql, sourceParams);
      // An empty result counts as zero source rows instead of reading past the end.
      r.SourceRows = source.Rows.empty() ? 0 : source.Rows[0][0].AsInteger();
      r.TargetRows = QueryValue(targetSql, targetParams).AsInteger();
    } catch (const std::exception& e) {
      Log("The register " + r.Title + " could not be counted: " + e.what());
      continue;
    }
    // Rows of another unit's persons are not among the unit's source rows: they are counted
    // in the step's figures, not here.
    for (const TRowEvent& e : Events) {
      // An event counts only when both its source and its target table match this register. Events
      // with the Transformed outcome add to neither figure.
      if (e.SourceTable != def.SourceTable || e.TargetTable != def.TargetTable || e.What == "another unit")
        continue;
      if (e.Outcome == TRowOutcome::Skipped) r.Skipped += e.Rows;
      if (e.Outcome == TRowOutcome::Rejected) r.Rejected += e.Rows;
    }
    RegisterCounts.push_back(r);
  }
}

}  // namespace jz
