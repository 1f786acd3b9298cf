// The migration: TJHCISConvertForm holds the three connections, the query objects,
// the run-wide state, the gateway and bookkeeping operations, the importer loop and
// the importers themselves (each importer lives in its own file under src/importers/).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/ConsoleView.h"
#include "console/KnownRows.h"
#include "console/SerialBlock.h"
#include "gateway/Connection.h"
#include "gateway/DataSet.h"

namespace jz {

// Raised by an importer that this build does not have yet; the run skips its step.
class ENotBuilt : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// True while any import run is in progress in this process (the auto-update thread
// holds an install back until it is false).
bool ImportRunInProgress();

// Rows one importer wrote into one target table.
struct TTableCounts {
  std::string Table;
  int64_t Inserted = 0;
  int64_t Updated = 0;
  int64_t Unchanged = 0;  // rows found again and left as they were
};

struct TImportStats {
  std::string Importer;  // the routine's name; users see ImporterTitle(Importer)
  std::string Step;      // the step it runs in (its name for --steps)
  int64_t Read = 0;
  // Rows of its main target table (the register it writes, else the first table it wrote rows
  // into); every table's own figures are in Tables.
  int64_t Inserted = 0;
  int64_t Updated = 0;
  int64_t Failed = 0;       // source rows not written because the target refused them
  int64_t Skipped = 0;      // source rows left out on purpose (another unit, no person, ...)
  int64_t Rejected = 0;     // rows the target refused
  int64_t Transformed = 0;  // rows written with a value changed to fit (shortened, no date, ...)
  double Seconds = 0;
  std::vector<TTableCounts> Tables;  // per target table written, in the order first written
};

// A register after the run: the unit's source rows and the target rows they became.
struct TRegisterCount {
  std::string Step;         // the step that writes it
  std::string Title;        // what users see, e.g. "Persons"
  std::string SourceTable;  // the JHCIS table
  std::string TargetTable;
  int64_t SourceRows = 0;  // the unit's rows in the source
  int64_t TargetRows = 0;  // the target rows they became
  int64_t Skipped = 0;
  int64_t Rejected = 0;
  bool OneToOne = false;  // every source row becomes at most one target row
  // Rows neither written nor accounted for; only meaningful for one-to-one registers.
  int64_t Unexplained() const { return OneToOne ? SourceRows - TargetRows - Skipped - Rejected : 0; }
};

// How the last run ended.
struct TRunResult {
  std::string Outcome;                 // "done", "failed", "stopped by the user"; "" before a run
  std::string Error;                   // the error that ended it, with its context
  std::string StepName;                // the step it ended in ("" when done)
  std::vector<std::string> StepsLeft;  // the chosen steps not finished (the one it ended in first)
  std::chrono::system_clock::time_point Started;
  std::chrono::system_clock::time_point Ended;
};

// What happened to one source row that was not written as it stood.
enum class TRowOutcome { Skipped, Rejected, Transformed };
struct TRowEvent {
  TRowOutcome Outcome = TRowOutcome::Skipped;
  std::string SourceTable;   // the JHCIS table, e.g. "visit"
  std::string Key;           // its key columns and values, e.g. "pcucode=07712 visitno=5"
  std::string TargetTable;   // where it was going ("" when not known)
  std::string TargetColumn;  // the column a transform changed ("" for the whole row)
  std::string What;          // the reason in plain words, e.g. "another unit", "shortened to 50 bytes"
  std::string Message;       // the server's or the program's message, if any
  std::string Importer;      // filled in by RecordRow: the importer running
  std::string Step;          // filled in by RecordRow: the step running
  int64_t Rows = 1;          // filled in by RecordRow: the source rows the event stands for
};

struct TRowFailure {
  std::string Importer;
  std::string Row;
  std::string Message;
};

// Placeholders and values for an "in (...)" list.
struct TValueList {
  std::string Placeholders;  // "?,?,?" ("null" when there are no values)
  std::vector<TValue> Values;
};

class TServerWatchdog;

// Counted: "Processing ... n/max" every 25th row; Cursor: "Processing ... recno/max" every row;
// Silent: the progress position only, no status text.
enum class TProgressForm { Counted, Cursor, Silent };
enum class TErrorForm { Unguarded, RowGuard };

// A source read a page at a time, so that a large table is never held in memory whole: the
// loop over it opens the next page on its cursor when it has passed the last row of one.
struct TSourcePages {
  int Total = 0;  // the rows of all pages: the progress maximum
  // Opens the next page on the loop's cursor; false when none is left.
  std::function<bool()> Next;
};

class TRowBatch;
class THeldRows;

class TJHCISConvertForm {
 public:
  explicit TJHCISConvertForm(ConsoleView& view);
  ~TJHCISConvertForm();
  TJHCISConvertForm(const TJHCISConvertForm&) = delete;
  TJHCISConvertForm& operator=(const TJHCISConvertForm&) = delete;

  ConsoleView& View;

  // ---- connections and query objects ----
  TConnection ZConnection1{"ZConnection1"};          // target
  TConnection ZJHCISConnection{"ZJHCISConnection"};  // source, general reads
  TConnection MyConnection2{"MyConnection2"};        // source, native MySQL, "latin1"
  TQuery JHCISQuery1{"JHCISQuery1"}, JHCISQuery2{"JHCISQuery2"}, JHCISQuery3{"JHCISQuery3"};
  TQuery adoquery1{"adoquery1"};
  TQuery fcds{"fcds", TWriteMode::AllColumns};
  TQuery fcds2{"fcds2"}, fcds3{"fcds3"}, fcds4{"fcds4"};
  TMemTable ErrorCDS;
  TMemTable EPICDs, personepicds, VaccineCDS;

  // ---- run-wide state ----
  std::string PcuCodeList;            // the chosen unit's code in single quotes, e.g. '12345'
  std::vector<std::string> PcuCodes;  // the same codes, bare, for binding
  std::string HospitalCode;
  int HnDigits = 7;

  // ---- start-up and the buttons ----
  // Called by FormShow with the target settings; the window starts the auto-update thread here.
  std::function<void(const ConnectionSettings&)> StartAutoUpdate;
  void FormShow();
  void ConnectDatabases();
  void ListUnits();
  void RunImport();
  bool Running() const { return RunActive; }
  // Asks the run in progress to stop: the importer loop ends at the next row boundary, what
  // was written is committed and the run ends with the error "stopped by the user".
  void RequestStop() { StopWanted = true; }
  bool StopRequested() const { return StopWanted; }
  // The importer running now, or the one an error ended the last run in; "" otherwise.
  const std::string& RunningImporter() const { return ActiveImporter; }

  // ---- gateway (target, ZConnection1) ----
  std::string AdaptSql(const std::string& sql) const;
  std::optional<TDataPacket> QueryPacket(const std::string& sql, const std::vector<TValue>& params = {});
  // "delete from <table>" without a condition, on a MySQL or MariaDB target, of a table of
  // 10,000 rows or more: empties the table with "truncate table" (a moment, where deleting takes
  // seconds per hundred thousand rows) when that leaves the same outcome: the table has no auto-increment counter (truncate sets
  // it back) and no trigger (truncate runs none; an account without the TRIGGER right cannot
  // tell, and deletes). False when the statement is no such delete,
  // the table is not one of those, or the server refuses (no DROP right, a foreign key naming
  // the table): the caller runs the delete itself.
  bool EmptyWholeTable(const std::string& sql, const std::vector<TValue>& params);
  TValue QueryValue(const std::string& sql, const std::vector<TValue>& params = {});
  std::string QueryValueList(const std::string& sql, const std::vector<TValue>& params = {});
  // The first column of every row as bound values, for an "in (...)" list of a later statement.
  TValueList QueryValues(const std::string& sql, const std::vector<TValue>& params = {});
  int ApplyPacketChanges(const TMemTable& table, const std::string& selectText,
                         const std::vector<TValue>& params = {});
  // The same, with the new rows of a packet that only adds rows kept back in the batch (written as
  // above when the batch's rows go one by one).
  void ApplyPacketChanges(const TMemTable& table, const std::string& selectText, const std::vector<TValue>& params,
                          TRowBatch& batch);

  // Update changes of many rows of one select's table (each change with the values of its own
  // select) written many rows a statement where they can go together (WriteBackUpdates), with the
  // outcome each would have had written back alone: when a statement is refused, matches fewer
  // rows than it names, or a text of it had to be shortened, what they wrote is taken back and
  // every change is written back alone, in its order.
  void WriteBackUpdatesTogether(const std::vector<TFieldDef>& fields, const std::vector<TChange>& changes,
                                const std::string& selectText, const std::vector<std::vector<TValue>>& params,
                                TRowBatch& batch);

  // ---- bookkeeping ----
  int64_t NextSerial(const std::string& name);
  int64_t EnsureSerialCounter(const std::string& name);
  std::string ReadSystemSetting(const std::string& name);
  void LogImportError(const std::string& errorId, const std::string& tableName, const std::string& fieldName,
                      const std::string& cause);
  bool IsHospitalUnit();

  // ---- the importer loop, shared by every importer ----
  bool IsOptionChecked(const std::string& boxName) const { return View.IsOptionChecked(boxName); }
  void Log(const std::string& line);  // data bytes (TIS-620) are shown as Thai
  // "in (" UnitIn() ")" with UnitParams() bound: the chosen unit's codes.
  std::string UnitIn() const;
  std::vector<TValue> UnitParams() const;
  // Runs the clearing statements on the target when ClearOldDataCheck is ticked; each
  // in its own guard, errors ignored.
  void ClearOldData(const std::vector<std::string>& statements);
  // Runs a statement through QueryPacket, ignoring any error.
  void RunIgnoringErrors(const std::string& sql, const std::vector<TValue>& params = {});
  // Runs a statement directly on a query object (alter table …), ignoring any error.
  void ExecIgnoringErrors(TQuery& query, const std::string& sql);
  // Indexes the source's visit numbers and person numbers (the well-baby import's index
  // statements, each failing harmlessly when the index exists). Imports that join visits by
  // number alone call it first: without them a join scans every visit once per joined row.
  void CreateSourceVisitIndexes();
  // Runs work; an error is swallowed silently (a guarded column assignment). True when it ran through.
  bool Guarded(const std::function<void()>& work);
  // The loop over the driving query: progress maximum and position, status text in the
  // counted or cursor form, the row's work under the chosen error form, pending events
  // once per row. Work gets the running count (1 for the first row). Batched writes are
  // committed when the loop ends, also when an error leaves it.
  void ForEachRow(TDataSet& source, TProgressForm progress, TErrorForm errors,
                  const std::function<void(int n)>& work);
  // The same loop over a source read page by page (the cursor holds the first page): the rows
  // count on across pages (row numbers, progress, status text), and the rows kept back in
  // batches are written before the cursor moves to the next page.
  void ForEachRow(TDataSet& source, TSourcePages& pages, TProgressForm progress, TErrorForm errors,
                  const std::function<void(int n)>& work);
  // Runs one importer's work as a step of the run: its figures (RunStats), its failed rows and
  // the error that ends it, named with its title and, when a loop was on a row, that row.
  void RunStep(const std::string& importer, const std::function<void()>& work);
  // Runs an importer's loop and commits the batched writes when it ends, also when an error
  // leaves it (what was written before the error stays), then lets the error go on.
  void RunCommitted(const std::function<void()>& loop);
  // The counted-progress status text for row n ("Processing ... n/max" on every 25th row).
  void CountedStatus(int n);
  // Posts a cursor in a guard: on error the pending edit is cancelled and the message logged.
  bool PostGuarded(TDataSet& cursor);
  // Logs a row's error message and counts it as a failed row.
  void LogRowError(const std::string& message);
  // Counts source rows read by a loop that does not go through ForEachRow (run summary).
  void CountSourceRows(int64_t rows);
  // Counts failed rows for the summary and the error list without a log line.
  void RecordFailure(const std::string& message, int64_t rows = 1);
  // Counts a skipped, rejected or transformed source row in the running importer's figures
  // and keeps it for the run's list of rows; rows > 1 counts several rows under one event.
  void RecordRow(TRowEvent event, int64_t rows = 1);
  const std::vector<TRowEvent>& RowEvents() const { return Events; }
  // Find-or-append on a live cursor: opens the select; edits the first row or appends one.
  // True when a row was appended.
  bool FindOrAppend(TQuery& cursor, const std::string& select, const std::vector<TValue>& params);
  // The same, asking the target only when known may hold the row (its key is params); the key
  // of an appended row is added to known.
  bool FindOrAppend(TQuery& cursor, const std::string& select, const std::vector<TValue>& params,
                    TKnownRows& known);
  // The same, the cursor opened on the row held (or on none) without asking the target when the
  // held rows know the key (params); a key looked up is asked from then on.
  bool FindOrAppend(TQuery& cursor, const std::string& select, const std::vector<TValue>& params,
                    THeldRows& held);
  // The same for a row the caller knows the table does not hold: the cursor opens empty without
  // asking when it asked the same text before (a row found after all is edited).
  bool FindOrAppendKnownAbsent(TQuery& cursor, const std::string& select, const std::vector<TValue>& params);
  // "update serial set serial_no = (select max(<id>) as cc from <table>) where name = "<counter>"", errors
  // ignored.
  void SerialFix(const std::string& idColumn, const std::string& table, const std::string& counter);
  // Commits the batched writes of all three connections.
  void CommitAll();

  // ---- shared helpers of the importers ----
  std::string NextFreeCode(const std::string& table, const std::string& column, int width,
                           const std::string& defaultCode, const std::string& prefix);

  // ---- importers, in the order of the run ----
  void ImportBasicData();
  void ImportDrugItems();
  void RebuildItemSearchTable();
  void ImportVisits();
  void ImportVillages();
  void ImportHouses();
  void ImportPersons();
  void SyncPersonPatient();
  void ImportStores();
  void SyncFamilies();
  void ImportChronicDiseases();
  void ImportSchools();
  void ImportVillageDuties();
  void ImportDisabilities();
  void ImportTemples();
  void ImportAntenatalCare();
  void ImportWellBabyCare();
  void ImportWomen();
  void ImportFamilyPlanning();
  void ImportBehaviours();
  void ImportImmunisation();
  void ImportEpiAppointments();
  void cxButton2Click();  // the immunisation coverage summary
  void ImportDeaths();
  void ImportDevelopment();
  void ImportPregnancyRisks();

  // ---- what the last run did ----
  const std::vector<TImportStats>& RunStats() const { return Stats; }
  const std::vector<TRowFailure>& RowFailures() const { return Failures; }
  const std::vector<TRegisterCount>& Registers() const { return RegisterCounts; }
  const TRunResult& LastRun() const { return Result; }
  // How long a statement runs before the status line says the run is waiting for the server.
  std::chrono::milliseconds ServerWaitNotice{std::chrono::seconds(10)};

 private:
  void ApplySettings(TConnection& conn, const ConnectionSettings& s);
  void WriteSummary();
  // Records how the run ended (LastRun) and the chosen steps it did not finish.
  void EndRun(const std::string& outcome, const std::string& error);
  // Counts the registers the run's importers wrote: the unit's source rows and the target rows
  // (Registers()); a register that cannot be counted is left out.
  void CountRegisters();
  // The row a driving loop was on when an error left it, in plain words ("person 13 of unit
  // 07712"), and the error's text with the column it names.
  std::string FailedRowContext(TDataSet& source, const std::string& message) const;
  // The key of a source row, "pcucodeperson=07712 pid=5": the primary-key columns of its table
  // as the connection's catalogue knows them ("" when the row does not hold them all).
  std::string RowKey(TConnection& conn, const std::string& table, const std::vector<TFieldDef>& fields,
                     const TRow& row);
  // The table and key of the row the importer loop is at ("", "" outside a loop).
  void CurrentSourceRow(std::string& table, std::string& key);
  void RecordShortened(const TShortenedText& cut);
  // The open cursor's first row in edit, or a row appended when it has none; true when appended.
  bool EditFirstOrAppend(TQuery& cursor);
  void RecordImpossibleDate(TConnection& conn, const TDataPacket& packet, const TImpossibleDate& date);
  TDataSet* CurrentSource = nullptr;
  // The row batches of the running importer (TRowBatch), written before any other statement.
  friend class TRowBatch;
  std::vector<TRowBatch*> Batches;
  // The columns of the packets whose new rows are kept back in a batch.
  std::shared_ptr<const std::vector<TFieldDef>> BatchedFields;
  int WriteBack(const std::vector<TFieldDef>& fields, const std::vector<TChange>& log,
                const std::string& selectText, const std::vector<TValue>& params);
  bool FlushingBatches = false;
  TErrorForm LoopErrors = TErrorForm::Unguarded;  // the error form of the loop running now
  // Writes the pending rows of every batch (only the full ones when onlyFull).
  void FlushBatches(bool onlyFull = false);
  // The serial blocks of the running step (NextSerial), by counter name.
  friend class TSerialBlock;
  std::map<std::string, std::unique_ptr<TSerialBlock>> SerialBlocks;
  bool InSerialBlock = false;  // a block's own statement is running
  // One get_serialnumber call.
  int64_t AskSerial(const std::string& name);
  // Gives the numbers the blocks did not hand out back to their counters.
  void ReleaseSerialBlocks();
  std::unique_ptr<TServerWatchdog> Watchdog;
  TImportStats* Current = nullptr;
  std::string CurrentRow;
  std::string FailedRow;  // FailedRowContext of the error that left the last loop
  std::vector<TImportStats> Stats;
  std::vector<TRowFailure> Failures;
  std::vector<TRowEvent> Events;
  std::vector<TRegisterCount> RegisterCounts;
  TRunResult Result;
  std::string ActiveStep;
  bool RunActive = false;
  std::atomic<bool> StopWanted{false};
  std::string ActiveImporter;
};

}  // namespace jz
