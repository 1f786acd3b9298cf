#include "console/JHCISConvertU.h"

#include "console/HeldRows.h"

#include "console/RowBatch.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <typeinfo>

#include "console/Registers.h"
#include "console/Report.h"
#include "console/RunSteps.h"
#include "console/ServerWatchdog.h"
#include "gateway/Thai.h"
#include "platform/Platform.h"

namespace jz {

namespace {
std::atomic<int> RunsInProgress{0};

std::vector<TFieldDef> ErrorListFields() {
  auto text = [](const char* name, int size) {
    TFieldDef f;
    f.Name = name;
    f.Type = TFieldType::String;
    f.Size = size;
    return f;
  };
  return {text("ErrorID", 50), text("ErrorTableName", 20), text("ErrorTableField", 20),
          text("ErrorCause", 50)};
}

}  // namespace

bool ImportRunInProgress() { return RunsInProgress.load() > 0; }

TJHCISConvertForm::TJHCISConvertForm(ConsoleView& view) : View(view), ErrorCDS(ErrorListFields()) {}

TJHCISConvertForm::~TJHCISConvertForm() = default;

void TJHCISConvertForm::ApplySettings(TConnection& conn, const ConnectionSettings& s) {
  conn.Close();
  int port = s.Port;
  SplitHostPort(s.Host, conn.Params.Host, port);
  conn.Params.Port = port;
  conn.Params.Database = s.Database;
  conn.Params.User = s.User;
  conn.Params.Password = s.Password;
  conn.Params.Protocol = s.Protocol;
  conn.Params.Charset = s.Charset;
  const TServerLimits limits = ServerLimits();
  conn.Params.LockWaitSeconds = limits.LockWaitSeconds;
  conn.Params.ReadWriteSeconds = limits.ReadWriteSeconds;
}

void TJHCISConvertForm::FormShow() {
  const ConnectionSettings target = View.TargetSettings();
  ApplySettings(ZConnection1, target);
  if (StartAutoUpdate) StartAutoUpdate(target);
}

void TJHCISConvertForm::ConnectDatabases() {
  ApplySettings(ZConnection1, View.TargetSettings());
  ZConnection1.Open();
  const ConnectionSettings source = View.SourceSettings();
  ApplySettings(ZJHCISConnection, source);
  ZJHCISConnection.Open();
  // The second source connection always speaks MySQL's own protocol, in "latin1".
  ApplySettings(MyConnection2, source);
  MyConnection2.ForcedProtocol = "mysql-4.1";
  MyConnection2.Params.Charset = "latin1";
  MyConnection2.Open();
  // A strict target refuses a text longer than its column: it is cut to fit and recorded.
  ZConnection1.OnShortened = [this](const TShortenedText& cut) { RecordShortened(cut); };
  // A statement that names a table with rows kept back in a batch sees them: they are written first.
  // A statement that names the serial table ends the serial blocks first (a reset or a fix of a
  // counter sees the numbers handed out, and nothing is handed out past it).
  ZConnection1.BeforeStatement = [this](const std::string& sql) {
    if (!SerialBlocks.empty() && !InSerialBlock && NamesWord(sql, "serial")) ReleaseSerialBlocks();
    if (FlushingBatches || Batches.empty()) return;
    for (TRowBatch* batch : std::vector<TRowBatch*>(Batches))
      if (batch->Names(sql)) batch->Flush();
  };
  // A date the source holds that is no calendar date reads as none, and is recorded.
  for (TConnection* c : {&ZJHCISConnection, &MyConnection2})
    c->OnImpossibleDate = [this, c](const TDataPacket& p, const TImpossibleDate& d) {
      RecordImpossibleDate(*c, p, d);
    };
  for (TConnection* c : {&ZConnection1, &ZJHCISConnection, &MyConnection2})
    c->OnStatement = [this](bool running) {
      if (!Watchdog) return;
      if (running) Watchdog->StatementStarted();
      else
        Watchdog->StatementEnded();
    };
  for (TQuery* q : {&fcds, &fcds2, &fcds4, &fcds3}) q->SetConnection(&ZConnection1);
  for (TQuery* q : {&JHCISQuery1, &JHCISQuery2, &JHCISQuery3}) q->SetConnection(&ZJHCISConnection);
  adoquery1.SetConnection(&MyConnection2);
}

void TJHCISConvertForm::ListUnits() {
  ConnectDatabases();
  View.SetUnitChoices({});
  JHCISQuery1.Open("select distinct pcucode from village");
  std::vector<std::string> entries;
  try {
    for (JHCISQuery1.First(); !JHCISQuery1.Eof(); JHCISQuery1.Next()) {
      const std::string code = JHCISQuery1["pcucode"].AsString();
      const std::string name =
          QueryValue("select name from hospcode where hospcode = ?", {TValue(code)}).AsText();
      entries.push_back(DisplayText(code) + ":" + DisplayText(name));
    }
  } catch (...) {
    View.SetUnitChoices(entries);  // the units listed before the failure stay in the chooser
    throw;
  }
  JHCISQuery1.Close();
  View.SetUnitChoices(entries);
  if (!View.SelectFirstUnit()) View.ShowInfoMessage("เลือกหน่วยงาน");
}

namespace {
// Bookkeeping tables of the target (counters, settings): their writes are no rows of a register.
bool IsBookkeepingTable(const std::string& table) { return table == "serial" || table == "sys_var"; }

// Raises the error being handled again with another text, as the same kind of error.
[[noreturn]] void RethrowWithText(const std::string& text) {
  try {
    throw;
  } catch (const EDatabaseError&) {
    throw EDatabaseError(text);
  } catch (const EConvertError&) {
    throw EConvertError(text);
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument(text);
  } catch (const std::out_of_range&) {
    throw std::out_of_range(text);
  } catch (const std::exception& e) {
    // Any other error keeps its kind; only a plain runtime error takes the text.
    if (typeid(e) == typeid(std::runtime_error)) throw std::runtime_error(text);
    throw;
  }
}
}  // namespace

void TJHCISConvertForm::RunStep(const std::string& importer, const std::function<void()>& work) {
  Stats.emplace_back();
  Current = &Stats.back();
  Current->Importer = importer;
  Current->Step = ActiveStep;
  ActiveImporter = importer;
  const std::vector<TTableWriteCounts> before = ZConnection1.TableCounts();
  const auto start = std::chrono::steady_clock::now();
  auto finish = [&] {
    // Per target table: what this importer's writes added to the connection's figures. The
    // tables come in the order they were first written in this run's connection.
    for (const TTableWriteCounts& now : ZConnection1.TableCounts()) {
      if (now.Table.empty() || IsBookkeepingTable(now.Table)) continue;
      TWriteCounts was;
      for (const TTableWriteCounts& b : before)
        if (b.Table == now.Table) was = b.Counts;
      TTableCounts t{now.Table, now.Counts.Inserted - was.Inserted, now.Counts.Updated - was.Updated,
                     now.Counts.Unchanged - was.Unchanged};
      if (t.Inserted || t.Updated || t.Unchanged) Current->Tables.push_back(t);
    }
    // The importer's own figures are those of its main table: the register it writes, else the
    // first table it wrote rows into; the other tables it fills stand on their own in Tables.
    const TRegisterDef* reg = RegisterOf(importer);
    const TTableCounts* main = Current->Tables.empty() ? nullptr : &Current->Tables.front();
    for (const TTableCounts& t : Current->Tables)
      if (reg && t.Table == reg->TargetTable) main = &t;
    if (main) {
      Current->Inserted = main->Inserted;
      Current->Updated = main->Updated;
    }
    Current->Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Current = nullptr;
  };
  FailedRow.clear();
  // The serial blocks end with the step: the counters are left at the last number handed out.
  auto releaseSerials = [this] {
    try {
      ReleaseSerialBlocks();
    } catch (...) {
      SerialBlocks.clear();
    }
  };
  try {
    work();
    ReleaseSerialBlocks();
    CommitAll();
  } catch (const EServerWaitError& e) {
    releaseSerials();
    try {
      CommitAll();
    } catch (...) {
    }
    finish();
    // The error names the step it stopped and the table the statement was on.
    const TRunStep* step = FindRunStep(ActiveStep);
    throw EServerWaitError((step ? std::string(step->Title) + ": " : std::string()) + e.what());
  } catch (const ENotBuilt&) {
    releaseSerials();
    Stats.pop_back();
    Current = nullptr;
    ActiveImporter.clear();
    Log("Skipped " + importer + ": not built yet");
    return;
  } catch (const std::exception& e) {
    releaseSerials();
    try {
      CommitAll();
    } catch (...) {
    }
    finish();
    if (StopWanted) throw;
    // The error names the step and, when a loop was on a row, the row: the text users see.
    const TRunStep* step = FindRunStep(ActiveStep);
    const std::string title = step ? step->Title : ImporterTitle(importer);
    const std::string text = title + ": " + (FailedRow.empty() ? std::string(e.what()) : FailedRow);
    FailedRow.clear();
    RethrowWithText(text);
  } catch (...) {
    releaseSerials();
    try {
      CommitAll();
    } catch (...) {
    }
    finish();
    throw;
  }
  finish();
  ActiveImporter.clear();
}

void TJHCISConvertForm::RunImport() {
  struct TRunGuard {
    TJHCISConvertForm& F;
    explicit TRunGuard(TJHCISConvertForm& f) : F(f) {
      F.RunActive = true;
      ++RunsInProgress;
    }
    ~TRunGuard() {
      F.RunActive = false;
      --RunsInProgress;
      for (TConnection* c : {&F.ZConnection1, &F.ZJHCISConnection, &F.MyConnection2}) {
        try {
          c->SetBatching(false);
        } catch (...) {
        }
      }
      F.View.SetBusyCursor(false);
      F.Watchdog.reset();
    }
  } guard(*this);
  // A statement that keeps the run waiting shows on the status line after a while.
  Watchdog = std::make_unique<TServerWatchdog>(
      [this](int seconds) {
        View.SetWaitStatus("waiting for the server (" + std::to_string(seconds) + " s)");
      },
      ServerWaitNotice);

  StopWanted = false;
  ActiveImporter.clear();
  ActiveStep.clear();
  Result = TRunResult{};
  Result.Started = std::chrono::system_clock::now();
  RegisterCounts.clear();
  Stats.clear();
  Failures.clear();
  Events.clear();
  PcuCodeList.clear();
  PcuCodes.clear();
  try {
    Log("Check connection");
    View.ProcessPendingEvents();
    View.SetBusyCursor(true);
    ConnectDatabases();
    try {
      int64_t digits = 0;
      HnDigits = TryTextToInteger(ReadSystemSetting("hn_digit"), digits) ? static_cast<int>(digits) : 7;
    } catch (const std::exception&) {
      HnDigits = 7;
    }
    HospitalCode = QueryValue("select hospitalcode from opdconfig").AsText();

    // The unit code is the first five characters of the chosen entry (unit codes are digits).
    const std::string code = View.ChosenUnitText().substr(0, 5);
    JHCISQuery1.Open("select distinct pcucode from village where pcucode = ?", {TValue(code)});
    for (JHCISQuery1.First(); !JHCISQuery1.Eof(); JHCISQuery1.Next()) {
      const std::string found = JHCISQuery1["pcucode"].AsString();
      std::string quoted = "'";
      for (char c : found) {
        if (c == '\'') quoted += '\'';
        quoted += c;
      }
      quoted += "'";
      PcuCodeList += (PcuCodeList.empty() ? "" : ",") + quoted;
      PcuCodes.push_back(found);
    }
    JHCISQuery1.Close();
    if (PcuCodeList.empty()) {
      Result.Outcome = "failed";
      Result.Error = "หน่วยงานที่เลือกมีรหัสไม่ถูกต้อง";
      Result.Ended = std::chrono::system_clock::now();
      View.ShowInfoMessage("หน่วยงานที่เลือกมีรหัสไม่ถูกต้อง");
      return;
    }

    for (TConnection* c : {&ZConnection1, &ZJHCISConnection, &MyConnection2}) c->SetBatching(true);

    for (const TRunStep& step : RunSteps()) {
      if (!View.IsOptionChecked(step.BoxName)) continue;
      ActiveStep = step.StepName;
      for (const TStepImporter& importer : step.Importers) {
        if (StopWanted) throw std::runtime_error("stopped by the user");
        RunStep(importer.Routine, [&] { (this->*importer.Run)(); });
      }
    }

    ActiveStep.clear();
    for (const char* table : {"person_anc", "person_chronic", "person_epi", "person_wbc", "person_women"})
      QueryPacket(std::string("update ") + table +
                  " set discharge = \"Y\" where person_id in (select person_id from person_death) ");
    CommitAll();
    EnsureSerialCounter("village_school_id");
    EnsureSerialCounter("village_school_id");
    CommitAll();
  } catch (const std::exception& e) {
    EndRun(StopWanted ? "stopped by the user" : "failed", e.what());
    // The error with its context goes into the log as well as to the caller.
    if (!StopWanted) Log(e.what());
    throw;
  } catch (...) {
    EndRun("failed", "unknown error");
    throw;
  }
  EndRun("done", "");
  WriteSummary();
  View.SetBusyCursor(false);
  View.ShowInfoMessage("Done.");
}

void TJHCISConvertForm::EndRun(const std::string& outcome, const std::string& error) {
  // What the run's importers wrote, also when it ended early: the registers count what is there.
  if (!Stats.empty()) {
    try {
      CountRegisters();
    } catch (const std::exception&) {
    }
  }
  Result.Outcome = outcome;
  Result.Error = error;
  Result.StepName = ActiveStep;
  Result.StepsLeft.clear();
  if (outcome != "done") {
    // Ended before its first step: every chosen step is left; after the last: none.
    bool reached = ActiveStep.empty() && Stats.empty();
    for (const TRunStep& step : RunSteps()) {
      reached = reached || step.StepName == ActiveStep;
      if (reached && View.IsOptionChecked(step.BoxName)) Result.StepsLeft.push_back(step.StepName);
    }
  }
  Result.Ended = std::chrono::system_clock::now();
  ActiveStep.clear();
}

void TJHCISConvertForm::WriteSummary() {
  for (const std::string& line : SummaryTableLines(Stats)) View.AppendLogLineOfKind(TLogKind::Summary, line);
}

// ---- the importer loop --------------------------------------------------------------------

void TJHCISConvertForm::Log(const std::string& line) {
  const std::string text = DisplayText(line);
  View.AppendLogLineOfKind(ClassifyLogLine(text), text);
}

std::string TJHCISConvertForm::UnitIn() const {
  if (PcuCodes.empty()) return "null";
  std::string s;
  for (size_t i = 0; i < PcuCodes.size(); ++i) s += i ? ",?" : "?";
  return s;
}

std::vector<TValue> TJHCISConvertForm::UnitParams() const {
  std::vector<TValue> v;
  for (const auto& c : PcuCodes) v.emplace_back(c);
  return v;
}

void TJHCISConvertForm::ClearOldData(const std::vector<std::string>& statements) {
  if (!IsOptionChecked("ClearOldDataCheck")) return;
  for (const auto& s : statements) RunIgnoringErrors(s);
}

void TJHCISConvertForm::RunIgnoringErrors(const std::string& sql, const std::vector<TValue>& params) {
  try {
    QueryPacket(sql, params);
  } catch (const EServerWaitError&) {
    throw;
  } catch (const std::exception&) {
  }
}

void TJHCISConvertForm::ExecIgnoringErrors(TQuery& query, const std::string& sql) {
  try {
    query.ExecSQL(sql);
  } catch (const EServerWaitError&) {
    throw;
  } catch (const std::exception&) {
  }
}

void TJHCISConvertForm::CreateSourceVisitIndexes() {
  JHCISQuery1.Close();
  for (const char* sql :
       {"create index ix_visitno on visitepi (visitno)", "create index ix_visitno on visit (visitno)",
        "create index ix_pid on visit (pid)", "create index ix_pid on person (pid)"})
    ExecIgnoringErrors(JHCISQuery1, sql);
}

bool TJHCISConvertForm::Guarded(const std::function<void()>& work) {
  try {
    work();
    return true;
  } catch (const EServerWaitError&) {
    throw;  // a server that does not answer ends the run, guarded or not
  } catch (const std::exception&) {
    return false;
  }
}

void TJHCISConvertForm::CountedStatus(int n) {
  if (n % 25 == 0)
    View.SetStatusText("Processing ... " + std::to_string(n) + "/" + std::to_string(View.ProgressMax()));
}

void TJHCISConvertForm::LogRowError(const std::string& message) {
  View.AppendLogLineOfKind(TLogKind::Warning, DisplayText(message));
  RecordFailure(message);
}

void TJHCISConvertForm::CountSourceRows(int64_t rows) {
  if (Current) Current->Read += rows;
}

void TJHCISConvertForm::RecordFailure(const std::string& message, int64_t rows) {
  if (!Current) return;
  Current->Failed += rows;
  Failures.push_back({Current->Importer, CurrentRow, message});
}

void TJHCISConvertForm::RecordRow(TRowEvent event, int64_t rows) {
  event.Rows = rows;
  if (Current) {
    event.Importer = Current->Importer;
    event.Step = Current->Step;
    int64_t& counter = event.Outcome == TRowOutcome::Skipped    ? Current->Skipped
                       : event.Outcome == TRowOutcome::Rejected ? Current->Rejected
                                                                : Current->Transformed;
    counter += rows;
  }
  Events.push_back(std::move(event));
}

bool TJHCISConvertForm::PostGuarded(TDataSet& cursor) {
  try {
    cursor.Post();
    return true;
  } catch (const EServerWaitError&) {
    cursor.Cancel();
    throw;
  } catch (const std::exception& e) {
    cursor.Cancel();
    LogRowError(e.what());
    return false;
  }
}

void TJHCISConvertForm::ForEachRow(TDataSet& source, TProgressForm progress, TErrorForm errors,
                                   const std::function<void(int n)>& work) {
  TSourcePages one;
  one.Total = source.RecordCount();
  one.Next = [] { return false; };
  ForEachRow(source, one, progress, errors, work);
}

void TJHCISConvertForm::ForEachRow(TDataSet& source, TSourcePages& pages, TProgressForm progress,
                                   TErrorForm errors, const std::function<void(int n)>& work) {
  const int total = pages.Total;
  View.SetProgressMax(total);
  View.SetProgressPosition(0);
  CountSourceRows(source.RecordCount());
  int n = 0;
  // The rows of the pages before the cursor's.
  int before = 0;
  struct TSourceScope {
    TDataSet*& Slot;
    TDataSet* Outer;
    TErrorForm& Errors;
    TErrorForm OuterErrors;
    TSourceScope(TDataSet*& slot, TDataSet* inner, TErrorForm& errors, TErrorForm innerErrors)
        : Slot(slot), Outer(slot), Errors(errors), OuterErrors(errors) {
      Slot = inner;
      Errors = innerErrors;
    }
    ~TSourceScope() {
      Slot = Outer;
      Errors = OuterErrors;
    }
  } scope(CurrentSource, &source, LoopErrors, errors);
  // Rows kept back in batches are written as the rows they came from: an error that ends the
  // loop while they are written names that row (the batch leaves the cursor on it).
  auto flush = [&](bool onlyFull) {
    try {
      FlushBatches(onlyFull);
    } catch (const EServerWaitError&) {
      throw;
    } catch (const std::exception& e) {
      if (!StopWanted) FailedRow = FailedRowContext(source, e.what());
      throw;
    }
  };
  RunCommitted([&] {
    if (StopWanted) throw std::runtime_error("stopped by the user");
    for (bool more = true; more;) {
      for (source.First(); !source.Eof(); source.Next()) {
        flush(true);
        ++n;
        CurrentRow = std::to_string(n);
        View.SetProgressPosition(n);
        if (progress == TProgressForm::Counted) CountedStatus(n);
        else if (progress == TProgressForm::Cursor)
          View.SetStatusText("Processing ... " + std::to_string(before + source.RecNo()) + "/" +
                             std::to_string(total));
        if (errors == TErrorForm::RowGuard) {
          try {
            work(n);
          } catch (const EServerWaitError&) {
            throw;
          } catch (const std::exception& e) {
            LogRowError(e.what());
          }
        } else {
          try {
            work(n);
          } catch (const std::exception& e) {
            // What the rows before this one (and this one, so far) wrote stays: the batches are
            // written first; an error while they are names its own row instead.
            flush(false);
            // The row is known only here: the error that ends the run names it.
            if (!StopWanted) FailedRow = FailedRowContext(source, e.what());
            throw;
          }
        }
        View.ProcessPendingEvents();
        // A stop asked for ends the loop here, between two rows; RunCommitted commits what was written.
        if (StopWanted) {
          flush(false);
          throw std::runtime_error("stopped by the user");
        }
      }
      // The batches hold rows of this page: they are written while the cursor can still go back to them.
      flush(false);
      before += source.RecordCount();
      more = pages.Next();
      if (more) CountSourceRows(source.RecordCount());
    }
  });
  CurrentRow.clear();
}

void TJHCISConvertForm::FlushBatches(bool onlyFull) {
  for (TRowBatch* batch : std::vector<TRowBatch*>(Batches))
    if (!onlyFull || batch->Full()) batch->Flush();
}

std::string TJHCISConvertForm::FailedRowContext(TDataSet& source, const std::string& message) const {
  if (source.Eof()) return message;
  const auto* query = dynamic_cast<const TQuery*>(&source);
  const std::string table = query ? TableOfSelect(query->SQL) : std::string();
  if (table.empty()) return message;
  // The row in plain words: "person 13 of unit 07712", "villagebusiness villcode=07712001
  // businessno=3 of unit 07712".
  std::string unit;
  std::vector<std::pair<std::string, std::string>> keys;
  for (const std::string& column : SourceKeyColumns(table)) {
    if (!source.HasField(column)) continue;
    const std::string value = source[column].AsString();
    if (column == "pcucode" || column == "pcucodeperson") {
      if (unit.empty()) unit = value;
    } else {
      keys.emplace_back(column, value);
    }
  }
  std::string row = table;
  if (keys.size() == 1) row += " " + keys[0].second;
  else if (!keys.empty())
    row += " " + SourceKey(keys);
  else
    row += " " + CurrentRow;
  if (!unit.empty()) row += " of unit " + unit;
  // A value the message quotes names its column: "'2023-02-30' is not a valid date" becomes
  // "datestart '2023-02-30' is not a valid date".
  std::string text = message;
  if (message.size() > 2 && message[0] == '\'') {
    const size_t close = message.find('\'', 1);
    if (close != std::string::npos) {
      const std::string quoted = message.substr(1, close - 1);
      for (const TFieldDef& f : source.Fields())
        if (source[f.Name].AsString() == quoted) {
          text = f.Name + " " + message;
          break;
        }
    }
  }
  return row + ": " + text;
}

void TJHCISConvertForm::RunCommitted(const std::function<void()>& loop) {
  try {
    loop();
  } catch (...) {
    CurrentRow.clear();
    try {
      CommitAll();
    } catch (...) {
    }
    throw;
  }
  CommitAll();
}

bool TJHCISConvertForm::FindOrAppend(TQuery& cursor, const std::string& select,
                                     const std::vector<TValue>& params) {
  cursor.Close();
  cursor.Open(select, params);
  return EditFirstOrAppend(cursor);
}

bool TJHCISConvertForm::FindOrAppend(TQuery& cursor, const std::string& select,
                                     const std::vector<TValue>& params, TKnownRows& known) {
  const bool appended = known.MayHold(params) ? FindOrAppend(cursor, select, params)
                                              : FindOrAppendKnownAbsent(cursor, select, params);
  if (appended) known.Add(params);
  return appended;
}

bool TJHCISConvertForm::FindOrAppend(TQuery& cursor, const std::string& select,
                                     const std::vector<TValue>& params, THeldRows& held) {
  TDataPacket rows;
  bool appended = false;
  switch (held.Find(params, rows)) {
    case THeldRows::TAnswer::None:
      appended = FindOrAppendKnownAbsent(cursor, select, params);
      break;
    case THeldRows::TAnswer::Row:
      cursor.Close();
      if (!cursor.OpenKnownRows(select, params, std::move(rows))) cursor.Open(select, params);
      appended = EditFirstOrAppend(cursor);
      break;
    case THeldRows::TAnswer::Ask:
      appended = FindOrAppend(cursor, select, params);
      break;
  }
  held.Written(params);
  return appended;
}

bool TJHCISConvertForm::FindOrAppendKnownAbsent(TQuery& cursor, const std::string& select,
                                                const std::vector<TValue>& params) {
  // The cursor opens empty without asking when it asked the same text before (its columns known).
  cursor.Close();
  if (!cursor.OpenKnownEmpty(select, params)) cursor.Open(select, params);
  return EditFirstOrAppend(cursor);
}

bool TJHCISConvertForm::EditFirstOrAppend(TQuery& cursor) {
  if (!cursor.IsEmpty()) {
    cursor.First();
    cursor.Edit();
    return false;
  }
  cursor.Append();
  return true;
}

void TJHCISConvertForm::SerialFix(const std::string& idColumn, const std::string& table,
                                  const std::string& counter) {
  RunIgnoringErrors(
      "update serial set serial_no = (select max(" + idColumn + ") as cc from " + table + ") where name = ?",
      {TValue(counter)});
}

std::string TJHCISConvertForm::RowKey(TConnection& conn, const std::string& table,
                                      const std::vector<TFieldDef>& fields, const TRow& row) {
  if (table.empty() || !conn.Connected()) return {};
  std::vector<std::string> keys;
  try {
    keys = conn.TableInfo(table).PrimaryKey();
  } catch (const EServerWaitError&) {
    throw;
  } catch (const std::exception&) {
    return {};
  }
  std::string text;
  for (const std::string& k : keys) {
    int at = -1;
    for (size_t i = 0; i < fields.size() && at < 0; ++i) {
      const std::string& name = fields[i].OrgName.empty() ? fields[i].Name : fields[i].OrgName;
      const bool sameTable =
          fields[i].Table.empty() || strcasecmp(fields[i].Table.c_str(), table.c_str()) == 0;
      if (sameTable && strcasecmp(name.c_str(), k.c_str()) == 0) at = static_cast<int>(i);
    }
    if (at < 0 || static_cast<size_t>(at) >= row.size()) return {};
    text += (text.empty() ? "" : " ") + k + "=" +
            (row[at].IsNullOrEmpty() ? std::string("null") : row[at].AsText());
  }
  return text;
}

void TJHCISConvertForm::CurrentSourceRow(std::string& table, std::string& key) {
  table.clear();
  key.clear();
  if (!CurrentSource || CurrentSource->Eof()) return;
  for (const TFieldDef& f : CurrentSource->Fields())
    if (!f.Table.empty()) {
      table = f.Table;
      break;
    }
  auto* query = dynamic_cast<TQuery*>(CurrentSource);
  if (table.empty() && query) table = TableOfSelect(query->SQL);
  TConnection& conn = query && query->Connection() ? *query->Connection() : ZJHCISConnection;
  key = RowKey(conn, table, CurrentSource->Fields(), CurrentSource->Data().Rows[CurrentSource->RecNo() - 1]);
  if (key.empty() && !CurrentRow.empty()) key = "row " + CurrentRow;
}

void TJHCISConvertForm::RecordShortened(const TShortenedText& cut) {
  TRowEvent event;
  event.Outcome = TRowOutcome::Transformed;
  CurrentSourceRow(event.SourceTable, event.Key);
  event.TargetTable = cut.Table;
  event.TargetColumn = cut.Column;
  event.What = "shortened to " + std::to_string(cut.ToBytes) + " bytes";
  event.Message = "the text of " + std::to_string(cut.FromBytes) + " bytes is longer than the column holds";
  RecordRow(std::move(event));
}

void TJHCISConvertForm::RecordImpossibleDate(TConnection& conn, const TDataPacket& packet,
                                             const TImpossibleDate& date) {
  const TFieldDef& field = packet.Fields[date.Column];
  TRowEvent event;
  event.Outcome = TRowOutcome::Transformed;
  event.SourceTable = field.Table;
  event.Key = RowKey(conn, field.Table, packet.Fields, packet.Rows[date.Row]);
  const std::string column = field.OrgName.empty() ? field.Name : field.OrgName;
  event.What = column + " " + date.Text + " is no calendar date; read as no date";
  RecordRow(std::move(event));
}

void TJHCISConvertForm::CommitAll() {
  for (TConnection* c : {&ZConnection1, &MyConnection2, &ZJHCISConnection})
    if (c->Connected()) c->Commit();
}

}  // namespace jz
