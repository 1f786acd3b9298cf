/*
 * Checks, before a conversion run, whether the chosen steps can run between a source and a target
 * database, and records what it finds as findings; its queries are only select and show
 * statements. RunCheck builds a TChecker, which connects both sides (TSide) and reads each MySQL
 * side's schema and rights from information_schema. It then compares them with each chosen step's
 * catalogue entry: missing tables, columns, functions and rights; doubtful source rows; and how
 * many rows the run will read, delete or add again. Every finding goes through Add into one
 * TCheckReport, and Guard turns a failing part into a blocking finding so the later parts still
 * run. The report can be rendered as text lines or as JSON, and CheckRequestFromView fills a
 * request from the console's boxes.
 */
#include "console/Check.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "console/CheckCatalogue.h"
#include "console/RunSteps.h"
#include "gateway/AdaptSql.h"
#include "gateway/Connection.h"
#include "gateway/Protocols.h"
#include "gateway/RowHelpers.h"
#include "gateway/Thai.h"
#include "platform/Platform.h"

namespace jz {

namespace {

// Short name used by the messages below; the digit grouping itself is done by GroupedNumber.
std::string Count(int64_t n) { return GroupedNumber(n); }

// Falls back to the raw step name when the run-step table has no entry for it, so a message never
// shows an empty step title.
std::string StepTitle(const std::string& step) {
  const TRunStep* s = FindRunStep(step);
  return s ? s->Title : step;
}

// ---- one side's connection, schema and rights ------------------------------------------------

struct TColumnFacts {
  // Lower-cased information_schema data_type, e.g. "varchar" or "int".
  std::string Type;
  // ReadSchema forces this to 0 for every type but char and varchar, even when the server reports
  // a length, so the number and too-long checks look only at those two types.
  int64_t Length = 0;  // character length of a text column (0 : not a text)
  bool Key = false;    // part of the primary key
};

// One database side of the check: its settings, its connection, and what ReadSchema and ReadRights
// learned. Table and column lookups lower-case the names they are given, so catalogue names match
// in any case.
struct TSide {
  std::string Name;  // "source" / "target"
  ConnectionSettings Settings;
  std::string Host;
  // Replaced in Connect by the settings' port, or a port in the host text, or the protocol's
  // default when both are 0.
  int Port = 3306;
  TConnection Conn{"check"};
  // Set only after Conn.Open succeeded; Run skips every later part for a side that is not open.
  bool Open = false;
  // True only for the protocol "mysql-4.1"; any other protocol gets a not_checked finding and no
  // schema or rights reading.
  bool Mysql = false;
  std::map<std::string, std::map<std::string, TColumnFacts>> Tables;  // lower-case names
  // Keyed by lower-case table name; the column names keep their case and come in the order the
  // column query returned them. KeySelect reads them.
  std::map<std::string, std::vector<std::string>> KeyColumns;         // as the table has them
  // Both parts lower-cased, e.g. "visit.ix_pid"; an index on several columns is stored once.
  std::set<std::string> Indexes;                                      // "table.index"
  // Rights: global, on the database, per table; "ALL" never appears (the server lists each).
  std::set<std::string> GlobalRights, DatabaseRights;
  // Table names lower-case, right names upper-case, matching how HasRight looks them up.
  std::map<std::string, std::set<std::string>> TableRights;
  // Consulted only to find an EXECUTE grant on get_serialnumber.
  std::vector<std::string> Grants;  // SHOW GRANTS lines
  // Stays false when the grantee is unknown or a rights query throws; MissingRights then gives one
  // warning instead of checking each right.
  bool RightsKnown = false;

  // Location text for messages, e.g. "dbhost:3306, database x, user y".
  std::string Where() const {
    return Host + ":" + std::to_string(Port) + ", database " + Settings.Database + ", user " + Settings.User;
  }
  bool HasTable(const std::string& t) const { return Tables.count(Lower(t)) > 0; }
  const TColumnFacts* Column(const std::string& t, const std::string& c) const {
    auto table = Tables.find(Lower(t));
    if (table == Tables.end()) return nullptr;
    auto column = table->second.find(Lower(c));
    return column == table->second.end() ? nullptr : &column->second;
  }
  // A global or database-level grant covers every table, so a call with an empty table name, as
  // for EXECUTE, is answered only by those two sets.
  bool HasRight(const std::string& right, const std::string& table) const {
    if (GlobalRights.count(right) || DatabaseRights.count(right)) return true;
    auto t = TableRights.find(Lower(table));
    return t != TableRights.end() && t->second.count(right) > 0;
  }
  // The SQL is written in MySQL form and passed through AdaptSql for this connection's protocol
  // before it runs.
  TDataPacket Query(const std::string& sql, const std::vector<TValue>& params = {}) {
    return Conn.Query(AdaptSql(sql, Conn.Protocol()), params);
  }
  // First column of the first row, or an empty TValue when there is no row or no field; callers
  // read it through AsInteger or AsText.
  TValue Value(const std::string& sql, const std::vector<TValue>& params = {}) {
    TDataPacket p = Query(sql, params);
    return p.Rows.empty() || p.Fields.empty() ? TValue() : p.Rows[0][0];
  }
};

// Matches the lower-cased server error text against known phrases, the first match winning; e.g.
// "Access denied for user ..." gets the refused-login hint, and unknown texts get the general
// hint.
std::string LoginHint(const std::string& error) {
  const std::string e = Lower(error);
  if (e.find("access denied") != std::string::npos)
    return "the server refused this user name and password (wrong password, or the user may not log in from "
           "here)";
  if (e.find("unknown database") != std::string::npos)
    return "there is no database of that name on this server";
  if (e.find("can't connect") != std::string::npos || e.find("lost connection") != std::string::npos)
    return "nothing answers as a database server there";
  return "check the host, port, database and user";
}

// Two queries over the current database: every column with its type, length and key flag, then
// every index name. E.g. a varchar(13) column gives Type "varchar", Length 13; an int column gives
// Length 0.
void ReadSchema(TSide& side) {
  TDataPacket cols = side.Query(
      "select table_name, column_name, data_type, character_maximum_length, column_key "
      "from information_schema.columns where table_schema = database()");
  for (const TRow& r : cols.Rows) {
    TColumnFacts f;
    f.Type = Lower(r[2].AsText());
    // A null or empty length, as for numeric types, reads as 0.
    f.Length = r[3].IsNullOrEmpty() ? 0 : r[3].AsInteger();
    f.Key = r[4].AsText() == "PRI";
    if (f.Type != "char" && f.Type != "varchar") f.Length = 0;
    side.Tables[Lower(r[0].AsText())][Lower(r[1].AsText())] = f;
    // Key columns are appended in the order the rows arrive, which is the order KeySelect
    // concatenates them.
    if (f.Key) side.KeyColumns[Lower(r[0].AsText())].push_back(r[1].AsText());
  }
  TDataPacket idx = side.Query(
      "select distinct table_name, index_name from information_schema.statistics where table_schema = "
      "database()");
  // distinct folds the one row per indexed column into a single entry per index.
  for (const TRow& r : idx.Rows) side.Indexes.insert(Lower(r[0].AsText()) + "." + Lower(r[1].AsText()));
}

// Reads the login's rights at three levels for the grantee the connection reports. An empty
// grantee returns early with RightsKnown still false; a throwing query escapes to Guard and also
// leaves it false.
void ReadRights(TSide& side) {
  const std::string grantee = side.Conn.CurrentGrantee();
  if (grantee.empty()) return;
  for (const TRow& r :
       side.Query("select privilege_type from information_schema.user_privileges where grantee = ?",
                  {TValue(grantee)})
           .Rows)
    side.GlobalRights.insert(Upper(r[0].AsText()));
  // Schema privilege rows may hold a pattern in table_schema, so the current database name is
  // matched against it with like rather than compared for equality.
  for (const TRow& r : side.Query("select privilege_type from information_schema.schema_privileges "
                                  "where grantee = ? and database() like table_schema",
                                  {TValue(grantee)})
                           .Rows)
    side.DatabaseRights.insert(Upper(r[0].AsText()));
  for (const TRow& r :
       side.Query("select table_name, privilege_type from information_schema.table_privileges "
                  "where grantee = ? and table_schema = database()",
                  {TValue(grantee)})
           .Rows)
    side.TableRights[Lower(r[0].AsText())].insert(Upper(r[1].AsText()));
  // A server that refuses SHOW GRANTS leaves Grants empty; only the EXECUTE fallback in
  // CheckRights loses its data, so the rights still count as known.
  try {
    for (const TRow& r : side.Query("show grants").Rows) side.Grants.push_back(r[0].AsText());
  } catch (const std::exception&) {
  }
  side.RightsKnown = true;
}

// ---- the check ---------------------------------------------------------------------------------

class TChecker {
 public:
  // Request is kept by reference and must outlive the checker; RunCheck keeps both within one
  // expression.
  explicit TChecker(const TCheckRequest& r) : Request(r) {
    Source.Name = "source";
    Source.Settings = r.Source;
    Target.Name = "target";
    Target.Settings = r.Target;
  }

  // Order matters: connect both sides, find the unit on the source, read each MySQL side's schema
  // and rights, then run the cross checks that need both sides, and the data and plan checks that
  // also need the unit.
  TCheckReport Run() {
    const auto start = std::chrono::steady_clock::now();
    Report.Settings = Request.Settings;
    // Steps are taken in RunSteps order, not in the request's order, so each "first step that
    // needs it" below means first in run order.
    for (const TRunStep& s : RunSteps())
      if (std::find(Request.Steps.begin(), Request.Steps.end(), s.StepName) != Request.Steps.end())
        Steps.push_back(FindStepCatalogue(s.StepName));
    // Steps without a catalogue entry are dropped rather than checked.
    Steps.erase(std::remove(Steps.begin(), Steps.end(), nullptr), Steps.end());
    for (const TStepCatalogue* s : Steps) Report.Steps.push_back(s->StepName);
    // The unit code is the first five characters of the chosen unit text, e.g. "07712 name" gives
    // "07712"; a shorter text is kept whole.
    Report.UnitCode = Request.UnitText.substr(0, 5);

    Connect(Source);
    Connect(Target);
    Report.Connected = Source.Open && Target.Open;
    // The unit is looked up on the source only; the target's unit comes from its own opdconfig in
    // HospitalTest.
    if (Source.Open) FindUnit();
    for (TSide* side : {&Source, &Target}) {
      if (!side->Open) continue;
      if (!side->Mysql) {
        Add(TFindingLevel::Info, "schema", "not_checked", side->Name, "", "", "",
            "the " + side->Name + " uses the protocol " + side->Settings.Protocol +
                ": its schema, rights and data are not checked");
        continue;
      }
      // Guarded per side, so a failed schema read on one side still lets the other side and the
      // rights reading go on.
      Guard("schema", side->Name, [&] { ReadSchema(*side); });
      Guard("rights", side->Name, [&] { ReadRights(*side); });
    }
    // Schema and rights comparisons need both sides' information_schema, so a side on another
    // protocol or not open skips them all.
    if (Source.Open && Source.Mysql && Target.Open && Target.Mysql) {
      Guard("schema", "", [&] { CheckSchema(); });
      Guard("rights", "", [&] { CheckRights(); });
      // The data and plan checks bind the unit code in their queries; with no such unit they would
      // only report empty counts.
      if (Report.UnitFound) {
        Guard("source data", "source", [&] { CheckSourceData(); });
        Guard("plan", "", [&] { CheckPlan(); });
      }
    }
    // Closes both connections, including one that never opened.
    for (TSide* side : {&Source, &Target}) side->Conn.Close();
    Report.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return Report;
  }

 private:
  const TCheckRequest& Request;
  TCheckReport Report;
  TSide Source, Target;
  std::vector<const TStepCatalogue*> Steps;

  // Returns a reference to the stored finding so the caller can fill Action, Rows, Keys or Right;
  // it stays valid only until the next Add, since push_back may move the vector's elements.
  TCheckFinding& Add(TFindingLevel level, const std::string& section, const std::string& kind,
                     const std::string& side, const std::string& step, const std::string& table,
                     const std::string& column, const std::string& message) {
    TCheckFinding f;
    f.Level = level;
    f.Section = section;
    f.Kind = kind;
    f.Side = side;
    f.Step = step;
    f.Table = table;
    f.Column = column;
    f.Message = message;
    Report.Findings.push_back(std::move(f));
    return Report.Findings.back();
  }

  // A part of the check that fails (a lost connection, a refused read) becomes a finding.
  void Guard(const std::string& section, const std::string& side, const std::function<void()>& work) {
    // The section and side given here label the blocking finding; the step, table and column of
    // that finding stay empty.
    try {
      work();
    } catch (const std::exception& e) {
      Add(TFindingLevel::Blocking, section, "check_failed", side, "", "", "",
          "this part of the check could not be done: " + DisplayText(e.what()));
    }
  }

  // Resolves host and port, probes the TCP port before logging in so an unreachable server fails
  // within the timeout, then opens the connection and records one connections finding either way.
  void Connect(TSide& side) {
    const ConnectionSettings& s = side.Settings;
    side.Port = s.Port;
    // SplitHostPort splits the host text into side.Host and side.Port.
    SplitHostPort(s.Host, side.Host, side.Port);
    if (side.Port == 0) side.Port = DefaultPortOf(s.Protocol);
    // Only this protocol gets the schema, rights and data checks later.
    side.Mysql = s.Protocol == "mysql-4.1";
    // "localhost" is the server's local socket for the MySQL client, not a TCP port.
    if ((s.Protocol == "mysql-4.1" || s.Protocol == "postgresql-7.2") && side.Host != "localhost") {
      const int port = side.Port;
      // The timeout is at least one second even when the request holds 0 or a negative value.
      const std::string reason = ProbeTcpPort(side.Host, port, std::max(1, Request.ConnectTimeoutSeconds));
      if (!reason.empty()) {
        Add(TFindingLevel::Blocking, "connections", "unreachable", side.Name, "", "", "",
            "the " + side.Name + " server " + side.Host + ":" + std::to_string(port) + " (database " +
                s.Database + ", user " + s.User + ") cannot be reached: " + reason);
        return;
      }
    }
    // The connection gets the resolved host and port, not the raw host text from the settings.
    side.Conn.Params.Protocol = s.Protocol;
    side.Conn.Params.Host = side.Host;
    side.Conn.Params.Port = side.Port;
    side.Conn.Params.Database = s.Database;
    side.Conn.Params.User = s.User;
    side.Conn.Params.Password = s.Password;
    side.Conn.Params.Charset = s.Charset;
    try {
      side.Conn.Open();
      side.Open = true;
    } catch (const std::exception& e) {
      // The server's error text can echo the password; each occurrence is replaced by "***" before
      // it goes into the report.
      std::string text = DisplayText(e.what());
      if (!s.Password.empty())
        for (size_t at = text.find(s.Password); at != std::string::npos; at = text.find(s.Password, at))
          text.replace(at, s.Password.size(), "***");
      Add(TFindingLevel::Blocking, "connections", "login_failed", side.Name, "", "", "",
          "the " + side.Name + " database (" + side.Where() + ") refused the connection: " + text + " — " +
              LoginHint(text));
      return;
    }
    // The server version is only added for MySQL; a failed version query just leaves the suffix
    // empty.
    std::string version;
    if (side.Mysql) {
      try {
        version = " (server " + side.Value("select version()").AsText() + ")";
      } catch (const std::exception&) {
      }
    }
    Add(TFindingLevel::Info, "connections", "connected", side.Name, "", "", "",
        "the " + side.Name + " database answers: " + side.Where() + version);
  }

  // UnitFound becomes true when at least one village row carries the unit code. A failed read
  // gives a blocking finding and returns before the unknown_unit finding, so only one of the two
  // is reported.
  void FindUnit() {
    const std::string code = Report.UnitCode;
    try {
      Report.UnitFound =
          !Source.Query("select pcucode from village where pcucode = ? limit 1", {TValue(code)}).Rows.empty();
    } catch (const std::exception& e) {
      Add(TFindingLevel::Blocking, "source data", "check_failed", "source", "", "village", "",
          "the source's units could not be read: " + DisplayText(e.what()));
      return;
    }
    if (!Report.UnitFound)
      Add(TFindingLevel::Blocking, "source data", "unknown_unit", "source", "", "village", "pcucode",
          "the unit code \"" + DisplayText(code) + "\" is not in the source's village table");
  }

  // ---- schema ----

  void CheckSchema() {
    // Each key is reported once over all steps, so a table needed by two steps gives one finding,
    // attributed to the first step in run order.
    std::set<std::string> said;
    auto once = [&](const std::string& key) { return said.insert(key).second; };
    for (const TStepCatalogue* s : Steps) {
      for (const auto& t : s->Reads) MissingColumns(Source, *s, t.Table, t.Columns, once);
      for (const auto& t : s->Writes) MissingColumns(Target, *s, t.Table, t.Columns, once);
      for (const auto& a : s->SourceAdds) WillAdd(Source, *s, a, once);
      for (const auto& a : s->TargetAdds) WillAdd(Target, *s, a, once);
      // The four indexes are fixed; one is reported only when its table exists on the source and
      // the index name is not among the source's indexes.
      if (s->SourceIndexes)
        for (const auto& [table, index] :
             std::vector<std::pair<std::string, std::string>>{{"visitepi", "ix_visitno"},
                                                              {"visit", "ix_visitno"},
                                                              {"visit", "ix_pid"},
                                                              {"person", "ix_pid"}})
          if (Source.HasTable(table) && !Source.Indexes.count(table + "." + index) &&
              once("index " + table + index))
            Add(TFindingLevel::Info, "schema", "will_add_index", "source", s->StepName, table, "",
                "will add: the index " + index + " on the source table " + table);
    }
    // The serial counters and the function that hands them out.
    std::vector<std::pair<std::string, std::string>> counters;  // counter, step
    for (const TStepCatalogue* s : Steps)
      for (const auto& c : s->Counters) counters.emplace_back(c, s->StepName);
    // The function is checked only when a chosen step uses counters; the finding names the first
    // such step.
    if (!counters.empty()) {
      const bool function = Target
                                .Value(
                                    "select count(*) from information_schema.routines where "
                                    "routine_schema = database() and routine_name = \"get_serialnumber\"")
                                .AsInteger() > 0;
      if (!function)
        Add(TFindingLevel::Blocking, "schema", "missing_function", "target", counters.front().second, "", "",
            "the target has no function get_serialnumber; the steps that number new rows need it");
    }
    // The serial table is checked on every run, counters or not; counter names are compared with
    // the stored names exactly, case included.
    if (!Target.HasTable("serial")) {
      Add(TFindingLevel::Blocking, "schema", "missing_table", "target", "", "serial", "",
          "the target table serial (the counters) is missing");
    } else {
      std::set<std::string> present;
      for (const TRow& r : Target.Query("select name from serial").Rows) present.insert(r[0].AsText());
      for (const auto& [counter, step] : counters)
        if (!present.count(counter) && once("counter " + counter))
          Add(TFindingLevel::Info, "schema", "missing_counter", "target", step, "serial", "name",
              "the counter \"" + counter + "\" is not in serial yet; the run starts it at 1");
    }
    // Tables every run reads or updates whatever steps are chosen, so their absence blocks the
    // run.
    for (const char* table : {"sys_var", "opdconfig", "hospcode", "person_death", "person_anc",
                              "person_chronic", "person_epi", "person_wbc", "person_women"})
      if (!Target.HasTable(table) && once(std::string("target ") + table))
        Add(TFindingLevel::Blocking, "schema", "missing_table", "target", "", table, "",
            std::string("the target table ") + table + " is missing; every run reads or updates it");
  }

  // A missing table gives one finding and its columns are not listed; a missing column is not
  // reported when some chosen step adds it (Added).
  template <typename Once>
  void MissingColumns(TSide& side, const TStepCatalogue& step, const std::string& table,
                      const std::vector<std::string>& columns, Once& once) {
    if (!side.HasTable(table)) {
      if (once(side.Name + " " + table))
        Add(TFindingLevel::Blocking, "schema", "missing_table", side.Name, step.StepName, table, "",
            "the " + side.Name + " table " + table + " is missing; the step \"" + StepTitle(step.StepName) +
                "\" needs it");
      return;
    }
    for (const std::string& c : columns)
      if (!side.Column(table, c) && !Added(side, table, c) && once(side.Name + " " + table + "." + c))
        Add(TFindingLevel::Blocking, "schema", "missing_column", side.Name, step.StepName, table, c,
            "the " + side.Name + " column " + table + "." + c + " is missing; the step \"" +
                StepTitle(step.StepName) + "\" needs it");
  }

  // A column that a chosen step adds itself is not missing.
  bool Added(const TSide& side, const std::string& table, const std::string& column) const {
    // Any chosen step's additions count, not only this step's; the side is told apart by comparing
    // its address with Source.
    for (const TStepCatalogue* s : Steps)
      for (const auto& a : (&side == &Source ? s->SourceAdds : s->TargetAdds))
        if (a.Table == table && a.Column == column) return true;
    return false;
  }

  // Reported only when the table exists and lacks the column; a missing table is left to
  // MissingColumns. The finding is Info, marked with the Add action.
  template <typename Once>
  void WillAdd(TSide& side, const TStepCatalogue& step, const TCatalogueColumn& a, Once& once) {
    if (!side.HasTable(a.Table) || side.Column(a.Table, a.Column) || !once("add " + a.Table + "." + a.Column))
      return;
    TCheckFinding& f =
        Add(TFindingLevel::Info, "schema", "will_add_column", side.Name, step.StepName, a.Table, a.Column,
            "will add: the column " + a.Column + " to the " + side.Name + " table " + a.Table);
    f.Action = TRunAction::Add;
  }

  // ---- rights ----

  void CheckRights() {
    // right -> tables, per side, with the first step that needs it
    std::map<std::pair<std::string, std::string>, std::string> source, target;
    // emplace keeps the first step recorded for a (right, table) pair, so with Steps in run order
    // the message names the earliest step, and the later entries with an empty step never replace
    // a step's name.
    auto need = [](auto& m, const std::string& right, const std::string& table, const std::string& step) {
      m.emplace(std::make_pair(right, table), step);
    };
    for (const TStepCatalogue* s : Steps) {
      for (const auto& t : s->Reads) need(source, "SELECT", t.Table, s->StepName);
      for (const auto& a : s->SourceAdds) {
        need(source, "ALTER", a.Table, s->StepName);
        need(source, "UPDATE", a.Table, s->StepName);
      }
      if (s->SourceIndexes)
        for (const char* t : {"visitepi", "visit", "person"}) need(source, "INDEX", t, s->StepName);
      for (const auto& t : s->Writes)
        for (const char* r : {"SELECT", "INSERT", "UPDATE"})
          if (!t.ReadOnly || r == std::string("SELECT")) need(target, r, t.Table, s->StepName);
      for (const auto& a : s->TargetAdds) need(target, "ALTER", a.Table, s->StepName);
      // DELETE is needed only when the request clears old data; the table name is taken from each
      // clearing statement.
      if (Request.ClearOldData)
        for (const auto& c : s->Clearing) need(target, "DELETE", ClearedTable(c), s->StepName);
      // A step with counters needs to read, insert and update serial rows.
      if (!s->Counters.empty())
        for (const char* r : {"SELECT", "INSERT", "UPDATE"}) need(target, r, "serial", s->StepName);
    }
    // Every run reads its settings and ends with the closing updates.
    for (const char* t : {"sys_var", "opdconfig", "hospcode", "person_death"}) need(target, "SELECT", t, "");
    for (const char* t : {"person_anc", "person_chronic", "person_epi", "person_wbc", "person_women"}) {
      need(target, "SELECT", t, "");
      need(target, "UPDATE", t, "");
    }
    // Without counters, every run still needs to read serial and insert into it.
    for (const char* r : {"SELECT", "INSERT"}) need(target, r, "serial", "");
    MissingRights(Source, source);
    MissingRights(Target, target);
    bool counters = false;
    for (const TStepCatalogue* s : Steps) counters = counters || !s->Counters.empty();
    // EXECUTE is checked only when rights are known and no global or database grant covers it;
    // then the SHOW GRANTS lines are scanned for a grant on the function itself.
    if (counters && Target.RightsKnown && !Target.HasRight("EXECUTE", "")) {
      bool routine = false;
      for (const auto& g : Target.Grants)
        if (Upper(g).find("EXECUTE ON FUNCTION") != std::string::npos &&
            Lower(g).find("get_serialnumber") != std::string::npos)
          routine = true;
      if (!routine) {
        TCheckFinding& f =
            Add(TFindingLevel::Blocking, "rights", "missing_right", "target", "", "get_serialnumber", "",
                "the target login may not execute the function get_serialnumber");
        f.Right = "EXECUTE";
      }
    }
  }

  // A table the side lacks is skipped, since the schema check already reports it. The map is
  // ordered, so findings come sorted by right, then table.
  void MissingRights(TSide& side, const std::map<std::pair<std::string, std::string>, std::string>& needed) {
    if (!side.RightsKnown) {
      Add(TFindingLevel::Warning, "rights", "rights_unknown", side.Name, "", "", "",
          "the " + side.Name + " login's rights could not be read; the run may still be refused");
      return;
    }
    for (const auto& [key, step] : needed) {
      const auto& [right, table] = key;
      if (!side.HasTable(table) || side.HasRight(right, table)) continue;
      TCheckFinding& f =
          Add(TFindingLevel::Blocking, "rights", "missing_right", side.Name, step, table, "",
              "the " + side.Name + " login (" + side.Settings.User + ") lacks the right " + right + " on " +
                  table + (step.empty() ? "" : " (step \"" + StepTitle(step) + "\")"));
      f.Right = right;
    }
  }

  // The statement must begin with exactly "delete from "; e.g. "delete from visit where ..." gives
  // "visit", and a statement with no space after the table name gives the whole rest. A shorter
  // statement makes substr throw std::out_of_range, which Guard reports.
  static std::string ClearedTable(const std::string& statement) {
    // "delete from <table> [where …]"
    const std::string rest = statement.substr(std::string("delete from ").size());
    return rest.substr(0, rest.find(' '));
  }

  // ---- source data ----

  std::vector<TValue> UnitParams() const { return {TValue(Report.UnitCode)}; }

  // A table read for all units gets "1=1" so the where clause stays valid; UnitBinding must be
  // used with it so the number of bound values matches the placeholders.
  std::string UnitCondition(const TCatalogueSourceTable& t, const std::string& alias = "") const {
    return t.UnitColumn.empty() ? std::string("1=1") : alias + t.UnitColumn + " = ?";
  }
  std::vector<TValue> UnitBinding(const TCatalogueSourceTable& t) const {
    return t.UnitColumn.empty() ? std::vector<TValue>{} : UnitParams();
  }
  // Null when the step does not read that table; every caller then skips the check.
  const TCatalogueSourceTable* ReadOf(const TStepCatalogue& s, const std::string& table) const {
    for (const auto& t : s.Reads)
      if (t.Table == table) return &t;
    return nullptr;
  }

  // The key text of a row: the table's primary-key columns and values, e.g. "pcucode=07712 pid=5".
  std::string KeySelect(const std::string& table, const std::string& alias = "") const {
    auto k = Source.KeyColumns.find(Lower(table));
    std::vector<std::string> cols = k != Source.KeyColumns.end() ? k->second : std::vector<std::string>{};
    if (cols.empty())
      for (const char* c : {"pcucode", "pid", "visitno"})
        if (Source.Column(table, c)) cols.push_back(c);
    if (cols.empty()) return "''";
    std::string s = "concat_ws(\" \"";
    for (const auto& c : cols) s += ", concat(\"" + c + "=\", ifnull(" + alias + c + ", \"null\"))";
    return s + ")";
  }

  // Counts the rows of a source table matching a condition and adds a finding with the first keys.
  void CountRows(const TStepCatalogue& step, const TCatalogueSourceTable& t, const std::string& condition,
                 const std::vector<TValue>& params, TFindingLevel level, const std::string& kind,
                 const std::string& column, TRunAction action, const std::string& what) {
    // The same from and where text serves the count and the key sample, so both see the same rows;
    // the unit value is bound first because its placeholder comes first.
    const std::string where =
        " from " + t.Table + " t where " + UnitCondition(t, "t.") + " and (" + condition + ")";
    std::vector<TValue> all = UnitBinding(t);
    all.insert(all.end(), params.begin(), params.end());
    const int64_t n = Source.Value("select count(*)" + where, all).AsInteger();
    // A condition no row meets adds no finding.
    if (n == 0) return;
    TCheckFinding& f = Add(level, "source data", kind, "source", step.StepName, t.Table, column,
                           Count(n) + " row(s) of " + t.Table + (column.empty() ? "" : "." + column) + " " +
                               what + "; the run will " + ActionName(action));
    f.Action = action;
    f.Rows = n;
    // The keys are the first 20 matching rows in the server's order; there is no order by.
    for (const TRow& r : Source.Query("select " + KeySelect(t.Table, "t.") + where + " limit 20", all).Rows)
      f.Keys.push_back(DisplayText(r[0].AsText()));
  }

  void CheckSourceData() {
    std::set<std::string> done;
    auto once = [&](const std::string& key) { return done.insert(key).second; };
    for (const TStepCatalogue* s : Steps) {
      for (const auto& d : s->Dates) {
        const TCatalogueSourceTable* t = ReadOf(*s, d.Table);
        // The once key includes the unit condition, so the same table and column seen by another
        // step that filters the same way is counted once.
        if (!t || !Source.Column(d.Table, d.Column) ||
            !once("date " + d.Table + d.Column + UnitCondition(*t)))
          continue;
        // A date the server cannot do arithmetic on is no calendar date (or zero).
        CountRows(*s, *t,
                  "t." + d.Column + " is not null and date_add(t." + d.Column + ", interval 0 day) is null",
                  {}, d.Action == TRunAction::EndRun ? TFindingLevel::Blocking : TFindingLevel::Warning,
                  "bad_date", d.Column, d.Action, "hold a date that is no calendar date or is zero");
      }
      for (const auto& v : s->Numbers) {
        const TCatalogueSourceTable* t = ReadOf(*s, v.Table);
        const TColumnFacts* c = Source.Column(v.Table, v.Column);
        // Only char and varchar columns are checked, since a numeric column cannot hold text.
        // Blanks are skipped, the rest must be digits with an optional sign: " 12 " passes after
        // trim, while "12.5" or "1,200" is counted.
        if (!t || !c || c->Length == 0 || !once("number " + v.Table + v.Column + UnitCondition(*t))) continue;
        CountRows(
            *s, *t,
            "trim(t." + v.Column + ") <> \"\" and trim(t." + v.Column + ") not regexp \"^[-+]?[0-9]+$\"", {},
            v.Action == TRunAction::EndRun ? TFindingLevel::Blocking : TFindingLevel::Warning, "not_a_number",
            v.Column, v.Action, "hold text where the step needs a whole number");
      }
      for (const auto& x : s->Texts) {
        const TCatalogueSourceTable* t = ReadOf(*s, x.Table);
        const TColumnFacts* src = Source.Column(x.Table, x.Column);
        const TColumnFacts* dst = Target.Column(x.TargetTable, x.TargetColumn);
        // Only checked when the target column is char or varchar, the only types with a known
        // length.
        if (!t || !src || !dst || dst->Length == 0) continue;
        if (!once("text " + x.Table + x.Column + x.TargetTable + x.TargetColumn + UnitCondition(*t)))
          continue;
        // The run cuts such a text to fit the column, on a strict server as on a lenient one.
        CountRows(*s, *t, "char_length(t." + x.Column + ") > ?", {TValue(dst->Length)},
                  TFindingLevel::Warning, "too_long", x.Column, TRunAction::Shorten,
                  "are longer than the " + std::to_string(dst->Length) + " characters of the target column " +
                      x.TargetTable + "." + x.TargetColumn);
      }
      for (const auto& t : s->Reads) {
        for (const char* key : {"pid", "visitno"}) {
          if (!Source.Column(t.Table, key) || !once(std::string("empty ") + t.Table + key + UnitCondition(t)))
            continue;
          const TColumnFacts* c = Source.Column(t.Table, key);
          const std::string col = std::string("t.") + key;
          // For a text key column an empty or blank value also counts as missing; for a numeric
          // one only null does.
          CountRows(*s, t, c->Length ? col + " is null or trim(" + col + ") = \"\"" : col + " is null", {},
                    TFindingLevel::Warning, "empty_key", key, TRunAction::Skip,
                    "have no " + std::string(key));
        }
        // Visits and register rows whose person is not one of the unit's persons.
        if (t.Table != "person" && t.Table != "house" && t.Table != "village" &&
            Source.Column(t.Table, "pid") && Source.HasTable("person") &&
            once("orphan " + t.Table + UnitCondition(t)))
          CountRows(*s, t,
                    "t.pid is not null and not exists (select 1 from person p where p.pcucodeperson = ? "
                    "and p.pid = t.pid)",
                    UnitParams(), TFindingLevel::Warning, "person_not_in_unit", "pid", TRunAction::Skip,
                    "belong to a person who is not a person of the unit (left out as another unit's)");
      }
      // groups counts citizen ids held by more than one of the unit's persons, persons counts the
      // persons in those groups. E.g. id A on pids 3 and 7 and id B on pids 4, 5 and 9 give 2
      // groups and 5 persons, with keys like "idcard=A pid=3,7".
      if (s->StepName == "person" && Source.Column("person", "idcard")) {
        const std::string where =
            " from person where pcucodeperson = ? and idcard is not null and trim(idcard) <> \"\" "
            "group by idcard having count(*) > 1";
        const int64_t groups =
            Source.Value("select count(*) from (select idcard" + where + ") g", UnitParams()).AsInteger();
        if (groups > 0) {
          const int64_t persons =
              Source.Value("select sum(n) from (select count(*) as n" + where + ") g", UnitParams())
                  .AsInteger();
          TCheckFinding& f = Add(TFindingLevel::Warning, "source data", "shared_citizen_id", "source",
                                 "person", "person", "idcard",
                                 Count(persons) + " persons share " + Count(groups) +
                                     " citizen id(s); the run will keep one patient row for each id");
          f.Action = TRunAction::ShareRow;
          f.Rows = persons;
          for (const TRow& r :
               Source
                   .Query("select concat(\"idcard=\", idcard, \" pid=\", group_concat(pid order by pid))" +
                              where + " order by idcard limit 20",
                          UnitParams())
                   .Rows)
            f.Keys.push_back(DisplayText(r[0].AsText()));
        }
      }
    }
  }

  // ---- plan ----

  std::string OtherUnitCondition(const std::string& table) const {
    // Empty when the target's person table has no jhcis_pcucodeperson, i.e. the unit of a row is
    // not recorded; the caller then reports other as unknown (-1). For person itself a null unit
    // counts as another unit's.
    if (!Target.Column("person", "jhcis_pcucodeperson")) return {};
    if (table == "person") return "jhcis_pcucodeperson is null or jhcis_pcucodeperson <> ?";
    if (Target.Column(table, "person_id"))
      return "person_id not in (select person_id from person where jhcis_pcucodeperson = ? and person_id is "
             "not null)";
    if (Target.Column(table, "hn"))
      return "hn is null or hn not in (select patient_hn from person where jhcis_pcucodeperson = ? and "
             "patient_hn is not null)";
    return {};
  }

  // Selects this unit's rows through person_id, or through hn against the person table's
  // patient_hn; empty when neither link nor the unit column exists.
  std::string UnitRowsCondition(const std::string& table) const {
    if (!Target.Column("person", "jhcis_pcucodeperson")) return {};
    if (Target.Column(table, "person_id"))
      return "person_id in (select person_id from person where jhcis_pcucodeperson = ?)";
    if (Target.Column(table, "hn"))
      return "hn in (select patient_hn from person where jhcis_pcucodeperson = ?)";
    return {};
  }

  // Reports the rows each step's driving table will read, then either the rows clearing will
  // delete or, without clearing, the rows a rerun adds again, then the target's other connections
  // and the hn_digit setting.
  void CheckPlan() {
    for (const TStepCatalogue* s : Steps) {
      const TCatalogueSourceTable* t = ReadOf(*s, s->DrivingTable);
      if (!t || !Source.HasTable(t->Table)) continue;
      const int64_t n = Source
                            .Value("select count(*) from " + t->Table + " t where " + UnitCondition(*t, "t."),
                                   UnitBinding(*t))
                            .AsInteger();
      TCheckFinding& f =
          Add(TFindingLevel::Info, "plan", "rows_to_read", "source", s->StepName, t->Table, "",
              "the step \"" + StepTitle(s->StepName) + "\" will read " + Count(n) + " row(s) of " + t->Table +
                  (t->UnitColumn.empty() ? " (every row: this step reads all units)" : ""));
      f.Rows = n;
    }
    // Called before clearing is counted because a hospital's patient rows are not cleared; it also
    // adds its own finding on every run with a plan.
    const bool hospital = HospitalTest();
    if (Request.ClearOldData) {
      std::set<std::string> counted;
      for (const TStepCatalogue* s : Steps)
        for (const std::string& statement : s->Clearing) {
          const std::string table = ClearedTable(statement);
          // Counted once per statement text: two steps with the same statement give one finding,
          // two different statements on one table give two.
          if (!counted.insert(statement).second || !Target.HasTable(table)) continue;
          if (table == "patient" && hospital) continue;  // a hospital's patients are left alone
          // The rest keeps the statement's own filter, e.g. " where pcucode = 1", so the count
          // matches what the delete removes.
          const std::string rest = statement.substr(std::string("delete from ").size() + table.size());
          const int64_t n = Target.Value("select count(*) from " + table + rest).AsInteger();
          if (n == 0) continue;
          int64_t other = -1;
          const std::string cond = OtherUnitCondition(table);
          if (!cond.empty()) {
            // The other-unit condition is joined to an existing where with and, or becomes the
            // where clause itself.
            const std::string where =
                rest.find("where") != std::string::npos ? rest + " and (" + cond + ")" : " where " + cond;
            other = Target.Value("select count(*) from " + table + where, UnitParams()).AsInteger();
          }
          TCheckFinding& f =
              Add(TFindingLevel::Warning, "plan", "clearing_deletes", "target", s->StepName, table, "",
                  "clearing will delete " + Count(n) + " row(s) of " + table +
                      (other > 0   ? ", " + Count(other) + " of them of other units"
                       : other < 0 ? " (which unit they belong to is not recorded)"
                                   : ""));
          f.Action = TRunAction::Delete;
          f.Rows = n;
          f.OtherUnitRows = other;
        }
    } else {
      for (const TStepCatalogue* s : Steps)
        for (const std::string& table : s->AppendsAgain) {
          if (!Target.HasTable(table)) continue;
          // This unit's rows where the target records whose they are; else every row.
          const std::string cond = UnitRowsCondition(table);
          const int64_t n =
              Target
                  .Value("select count(*) from " + table + (cond.empty() ? "" : " where " + cond),
                         cond.empty() ? std::vector<TValue>{} : UnitParams())
                  .AsInteger();
          if (n == 0) continue;
          TCheckFinding& f =
              Add(TFindingLevel::Warning, "plan", "rerun_adds", "target", s->StepName, table, "",
                  table + " already holds " + Count(n) + (cond.empty() ? "" : " of this unit's") +
                      " row(s); without clearing the run adds its rows again");
          f.Action = TRunAction::AddAgain;
          f.Rows = n;
        }
    }
    // The run hands out serial numbers a block at a time and visit times from what it read: it
    // should be the target's only writer while it runs. Connections the login can see.
    if (Target.Mysql) {
      // EServerWaitError goes on to Guard and becomes a failed-check finding; any other error
      // means no process list and nothing is reported.
      try {
        const int64_t others =
            Target
                .Value(
                    "select count(*) from information_schema.processlist where db = database() and id <> "
                    "connection_id()")
                .AsInteger();
        if (others > 0) {
          TCheckFinding& f =
              Add(TFindingLevel::Warning, "plan", "target_in_use", "target", "", "", "",
                  Count(others) +
                      " other connection(s) use the target database now; nothing else should write to it "
                      "while the run does (serial numbers and visit times are handed out by the run)");
          f.Rows = others;
        }
      } catch (const EServerWaitError&) {
        throw;
      } catch (const std::exception&) {
        // A server without the process list: nothing to tell.
      }
    }
    // hn_digit is read here without creating it (the run creates it, empty, when it is missing).
    const TValue digits = Target.Value("select sys_value from sys_var where sys_name = \"hn_digit\"");
    Add(TFindingLevel::Info, "plan", "hn_digits", "target", "", "sys_var", "sys_value",
        digits.IsEmpty()
            ? std::string("the setting hn_digit is missing: hospital numbers get 7 digits and the run "
                          "adds the setting, empty")
            : "hospital numbers get the hn_digit setting's length (\"" + DisplayText(digits.AsText()) +
                  "\"; 7 when it is no number)");
  }

  // Reads the hospitalcode of the first opdconfig row the server returns and that code's hosptype,
  // then compares the first two or three bytes of the hosptype with three TIS-620 prefixes; the
  // finding always states the code, the type and the outcome.
  bool HospitalTest() {
    const std::string code = Target.Value("select hospitalcode from opdconfig").AsText();
    const std::string type =
        Target.Value("select hosptype from hospcode where hospcode = ?", {TValue(code)}).AsText();
    static const std::string hospital = Utf8ToTis620("รพ"), hospitalDotted = Utf8ToTis620("ร.พ"),
                             hospitalWord = Utf8ToTis620("โรง");
    const bool isHospital = type.compare(0, 2, hospital) == 0 || type.compare(0, 3, hospitalDotted) == 0 ||
                            type.compare(0, 3, hospitalWord) == 0;
    Add(TFindingLevel::Info, "plan", "hospital_unit", "target", "", "hospcode", "hosptype",
        "the target unit \"" + DisplayText(code) + "\" has the hosptype \"" + DisplayText(type) + "\": " +
            (isHospital ? "it is a hospital, so the run leaves patient rows and the drug lists alone"
                        : "it is not a hospital, so the run writes patient rows and the drug lists"));
    return isHospital;
  }
};

std::string JsonText(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

// Out-of-range values fall through to "info".
const char* LevelName(TFindingLevel level) {
  switch (level) {
    case TFindingLevel::Blocking: return "blocking";
    case TFindingLevel::Warning: return "warning";
    case TFindingLevel::Info: return "info";
  }
  return "info";
}

// None maps to "", which is what the JSON shows for findings without an action.
const char* ActionName(TRunAction action) {
  switch (action) {
    case TRunAction::None: return "";
    case TRunAction::EndRun: return "end the run";
    case TRunAction::StoreEmpty: return "store empty";
    case TRunAction::Shorten: return "shorten";
    case TRunAction::Skip: return "skip";
    case TRunAction::Delete: return "delete";
    case TRunAction::AddAgain: return "add again";
    case TRunAction::ShareRow: return "share one row";
    case TRunAction::Add: return "add";
  }
  return "";
}

int TCheckReport::Count(TFindingLevel level) const {
  return static_cast<int>(std::count_if(Findings.begin(), Findings.end(),
                                        [&](const TCheckFinding& f) { return f.Level == level; }));
}

// Sums Rows over clearing_deletes findings only; each statement's count was already taken once in
// CheckPlan.
int64_t TCheckReport::RowsToDelete() const {
  int64_t n = 0;
  for (const auto& f : Findings)
    if (f.Kind == "clearing_deletes") n += f.Rows;
  return n;
}

// The same findings' messages, in the order they were added.
std::vector<std::string> TCheckReport::DeletionLines() const {
  std::vector<std::string> lines;
  for (const auto& f : Findings)
    if (f.Kind == "clearing_deletes") lines.push_back(f.Message);
  return lines;
}

// A header line, the settings, then the five sections in a fixed order, each listing its findings
// blocking first, then warnings, then info, with a "first rows" line under findings that carry
// keys.
std::vector<std::string> TCheckReport::TextLines() const {
  std::vector<std::string> lines;
  lines.push_back("Check of unit " + DisplayText(UnitCode) +
                  ", steps: " + (Steps.empty() ? std::string("none") : [&] {
                    std::string s;
                    for (const auto& step : Steps) s += (s.empty() ? "" : " ") + step;
                    return s;
                  }()));
  lines.push_back("Settings");
  for (const auto& s : Settings)
    lines.push_back("  " + (s.Side.empty() ? std::string() : s.Side + " ") + s.Key + " = " + s.Value + "  (" +
                    s.Origin + ")");
  for (const char* section : {"connections", "schema", "rights", "source data", "plan"}) {
    std::string title = section;
    // Capitalises the first letter of the section name for its title, e.g. "Source data".
    title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));
    lines.push_back(title);
    bool any = false;
    for (TFindingLevel level : {TFindingLevel::Blocking, TFindingLevel::Warning, TFindingLevel::Info})
      for (const auto& f : Findings) {
        if (f.Section != section || f.Level != level) continue;
        any = true;
        lines.push_back("  [" + std::string(LevelName(f.Level)) + "] " + f.Message);
        if (!f.Keys.empty()) {
          std::string keys;
          for (const auto& k : f.Keys) keys += (keys.empty() ? "" : "; ") + k;
          lines.push_back("      first rows: " + keys);
        }
      }
    if (!any) lines.push_back("  nothing to report");
  }
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f", Seconds);
  // Blocked() decides whether the closing line says the run cannot start.
  lines.push_back("Result: " + std::to_string(Count(TFindingLevel::Blocking)) + " blocking, " +
                  std::to_string(Count(TFindingLevel::Warning)) + " warning(s), " +
                  std::to_string(Count(TFindingLevel::Info)) + " info; checked in " + seconds + " s" +
                  (Blocked() ? " — the run cannot start" : ""));
  return lines;
}

// Builds the JSON by hand with every string escaped by JsonText; the exit code is 4 when Blocked()
// holds, else 0.
std::string TCheckReport::Json() const {
  // A negative count, such as OtherUnitRows at -1 when the unit is unknown, is written as null.
  auto number = [](int64_t n) { return n < 0 ? std::string("null") : std::to_string(n); };
  std::string j = "{\"unit\":" + JsonText(DisplayText(UnitCode)) +
                  ",\"unit_found\":" + (UnitFound ? "true" : "false") + ",\"steps\":[";
  for (size_t i = 0; i < Steps.size(); ++i) j += (i ? "," : "") + JsonText(Steps[i]);
  j += "],\"blocking\":" + std::to_string(Count(TFindingLevel::Blocking)) +
       ",\"warnings\":" + std::to_string(Count(TFindingLevel::Warning)) +
       ",\"infos\":" + std::to_string(Count(TFindingLevel::Info)) +
       ",\"rows_to_delete\":" + std::to_string(RowsToDelete());
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", Seconds);
  j += ",\"seconds\":" + std::string(seconds) + ",\"exit_code\":" + (Blocked() ? "4" : "0") +
       ",\"settings\":[";
  for (size_t i = 0; i < Settings.size(); ++i) {
    const auto& s = Settings[i];
    j += std::string(i ? "," : "") + "{\"side\":" + JsonText(s.Side) + ",\"key\":" + JsonText(s.Key) +
         ",\"value\":" + JsonText(s.Value) + ",\"origin\":" + JsonText(s.Origin) + "}";
  }
  j += "],\"findings\":[";
  for (size_t i = 0; i < Findings.size(); ++i) {
    const auto& f = Findings[i];
    j += std::string(i ? "," : "") + "{\"level\":" + JsonText(LevelName(f.Level)) +
         ",\"section\":" + JsonText(f.Section) + ",\"kind\":" + JsonText(f.Kind) +
         ",\"side\":" + JsonText(f.Side) + ",\"step\":" + JsonText(f.Step) +
         ",\"table\":" + JsonText(f.Table) + ",\"column\":" + JsonText(f.Column) +
         ",\"right\":" + JsonText(f.Right) + ",\"action\":" + JsonText(ActionName(f.Action)) +
         ",\"rows\":" + number(f.Rows) + ",\"other_unit_rows\":" + number(f.OtherUnitRows) + ",\"keys\":[";
    for (size_t k = 0; k < f.Keys.size(); ++k) j += (k ? "," : "") + JsonText(f.Keys[k]);
    j += "],\"message\":" + JsonText(f.Message) + "}";
  }
  return j + "]}";
}

// Steps are taken in RunSteps order from the checked boxes. The settings list records the password
// only as empty or set, never its text, and a port of 0 is left out of it.
TCheckRequest CheckRequestFromView(const ConsoleView& view) {
  TCheckRequest r;
  r.Source = view.SourceSettings();
  r.Target = view.TargetSettings();
  r.UnitText = view.ChosenUnitText();
  for (const TRunStep& s : RunSteps())
    if (view.IsOptionChecked(s.BoxName)) r.Steps.push_back(s.StepName);
  r.ClearOldData = view.IsOptionChecked("ClearOldDataCheck");
  r.HnFromPid = view.IsOptionChecked("HNFromPidCheckBox");
  // What the boxes hold; a front end with other origins (options, a file) replaces these.
  for (const auto& [side, s] :
       {std::pair<std::string, const ConnectionSettings&>{"source", r.Source}, {"target", r.Target}}) {
    r.Settings.push_back({side, "host", s.Host, "typed in"});
    if (s.Port) r.Settings.push_back({side, "port", std::to_string(s.Port), "typed in"});
    r.Settings.push_back({side, "database", s.Database, "typed in"});
    r.Settings.push_back({side, "user", s.User, "typed in"});
    r.Settings.push_back({side, "password", s.Password.empty() ? "(empty)" : "(set, not shown)", "typed in"});
    r.Settings.push_back({side, "protocol", s.Protocol, "typed in"});
  }
  r.Settings.push_back({"", "clear old data", r.ClearOldData ? "yes" : "no", "option box"});
  return r;
}

// The checker is a temporary that lives only through Run, and the request it references outlives
// it; the report is returned by value.
TCheckReport RunCheck(const TCheckRequest& request) { return TChecker(request).Run(); }

}  // namespace jz
