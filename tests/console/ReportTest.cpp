// The run's report built from filled figures: the summary table, summary.json's keys,
// rows.csv, report.html, the folder and the log-line kinds. No database.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "console/Report.h"
#include "gateway/Thai.h"

namespace jz {
namespace {

// Builds figures for one importer within a step; Failed and Tables keep their defaults unless set
// afterwards.
TImportStats Stat(const std::string& importer, const std::string& step, int64_t read, int64_t inserted,
                  int64_t updated, int64_t skipped, int64_t rejected, int64_t transformed, double seconds) {
  TImportStats s;
  s.Importer = importer;
  s.Step = step;
  s.Read = read;
  s.Inserted = inserted;
  s.Updated = updated;
  s.Skipped = skipped;
  s.Rejected = rejected;
  s.Transformed = transformed;
  s.Seconds = seconds;
  return s;
}

// Builds one row event with its outcome, JHCIS key, target column, reason and message.
TRowEvent Event(TRowOutcome outcome, const std::string& importer, const std::string& source,
                const std::string& key, const std::string& target, const std::string& column,
                const std::string& what, const std::string& message) {
  TRowEvent e;
  e.Outcome = outcome;
  e.Importer = importer;
  e.SourceTable = source;
  e.Key = key;
  e.TargetTable = target;
  e.TargetColumn = column;
  e.What = what;
  e.Message = message;
  return e;
}

// A stopped run of three steps with figures, rows, registers and a password among the settings.
TRunReport FilledReport() {
  TRunReport r;
  r.Program = "jhcis2zarvo-cli 9.9";
  r.UnitCode = "07712";
  r.UnitText = "07712:สถานีอนามัยบ้านนา";
  r.ChosenSteps = {"visit", "person", "anc"};
  r.Settings = {{"source", "host", "127.0.0.1", "default"},
                {"source", "password", "s3cr3t-Pa55", "environment JZ_SOURCE_PASSWORD"},
                {"target", "password", "", "default"}};
  // The run stopped in the person step, and person and anc are left, which gives the finish
  // command checked below.
  r.Run.Outcome = "stopped by the user";
  r.Run.Error = "stopped by the user";
  r.Run.StepName = "person";
  r.Run.StepsLeft = {"person", "anc"};
  // Started lies 75 seconds before Ended, so the summary's seconds come to about 75.
  r.Run.Started = std::chrono::system_clock::now() - std::chrono::seconds(75);
  r.Run.Ended = std::chrono::system_clock::now();
  // Two importers share the visit step, so its line adds them up. Read is 120 + 21750 = 21870,
  // written 120 + 21643 = 21763, transformed 3 + 12 = 15, and seconds 1.25 + 40.5 = 41.75, shown
  // as 41.8. No figures exist for anc.
  r.Stats = {Stat("ImportDrugItems", "visit", 120, 120, 0, 0, 0, 3, 1.25),
             Stat("ImportVisits", "visit", 21750, 21643, 0, 107, 0, 12, 40.5),
             Stat("ImportPersons", "person", 1000, 998, 1, 1, 1, 0, 9.75)};
  // One failed person row gives the summary's failed line and totals.failed of 1.
  r.Stats[2].Failed = 1;
  // Each entry is a table with its inserted, updated and unchanged counts, read back by
  // summary.json.
  r.Stats[1].Tables = {{"ovst", 21643, 0, 0}, {"ovstdiag", 30000, 0, 5}};
  // One event of each outcome. The rejected row's message holds TIS-620 bytes and quotes, which
  // rows.csv must turn back into UTF-8 with the quotes doubled.
  r.Events = {Event(TRowOutcome::Skipped, "ImportVisits", "visit", "pcucode=07712 visitno=5", "ovst", "",
                    "merged into the same-day visit", ""),
              Event(TRowOutcome::Rejected, "ImportPersons", "person", "pcucodeperson=07712 pid=13", "person",
                    "birthdate", "the target refused the row", Utf8ToTis620("วันที่ \"ผิด\"")),
              Event(TRowOutcome::Transformed, "ImportDrugItems", "cdrug", "drugcode=A1", "drugitems", "name",
                    "shortened to 50 bytes", "")};
  // The single failure becomes rows.csv's last line, with the source, key, target and column
  // fields left empty.
  r.Failures = {{"ImportPersons", "17", "write-back to patient failed"}};
  // The second register is not one-to-one, so its unexplained figure is null in summary.json,
  // while the first's is 0.
  r.Registers = {{"person", "Persons", "person", "person", 1000, 998, 1, 1, true},
                 {"visit", "Visit diagnoses", "visitdiag", "ovstdiag", 28000, 30000, 0, 0, false}};
  // Each log line is written to run.log followed by a newline.
  r.LogLines = {"Check connection", "Importing... visit data", "Done."};
  return r;
}

// Five lines: a heading, visit, person, a total and the failed-rows line. Every line is padded to
// the same width. Total read is 21870 + 1000 = 22870, and no figures give no table at all.
TEST(ReportTest, SummaryTableHasOneLinePerStepAndTheTotals) {
  const std::vector<std::string> lines = SummaryTableLines(FilledReport().Stats);
  ASSERT_EQ(lines.size(), 5u);  // heading, two steps, total, failed rows
  EXPECT_EQ(lines[0].rfind("Step ", 0), 0u);
  for (const char* column : {"read", "written", "skipped", "rejected", "transformed", "seconds"})
    EXPECT_NE(lines[0].find(column), std::string::npos) << column;
  // The two importers of the visit step add up: read 21,870, written 21,763, skipped 107.
  EXPECT_EQ(lines[1].rfind("Visits ", 0), 0u) << lines[1];
  for (const char* figure : {"21,870", "21,763", "107", "15", "41.8"})
    EXPECT_NE(lines[1].find(figure), std::string::npos) << figure << " in " << lines[1];
  EXPECT_EQ(lines[2].rfind("Persons ", 0), 0u) << lines[2];
  // Persons written is 998 inserted + 1 updated = 999, right-aligned after spaces.
  EXPECT_NE(lines[2].find("  999"), std::string::npos) << lines[2];  // written = inserted + updated
  EXPECT_EQ(lines[3].rfind("Total ", 0), 0u);
  EXPECT_NE(lines[3].find("22,870"), std::string::npos) << lines[3];
  EXPECT_EQ(lines[4], "Failed rows: 1 (listed in the report's rows.csv)");
  // The columns line up.
  EXPECT_EQ(lines[0].size(), lines[1].size());
  EXPECT_EQ(lines[1].size(), lines[3].size());
  // No step ran: no table.
  EXPECT_TRUE(SummaryTableLines({}).empty());
}

// The top-level keys are sorted and compared as a set. steps holds only visit and person, since
// anc has no figures. A password set from the environment is shown as "(set, not shown)", and an
// empty one as "(empty)".
TEST(ReportTest, SummaryJsonKeepsItsDocumentedKeys) {
  const nlohmann::json j = nlohmann::json::parse(SummaryJson(FilledReport()));
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  const std::vector<std::string> documented = {
      "check",   "chosen_steps", "ended",      "ended_in_step", "error",     "finish_command", "format",
      "options", "outcome",      "program",    "registers",     "rows_file", "seconds",        "settings",
      "started", "steps",        "steps_left", "totals",        "unit",      "unit_text"};
  EXPECT_EQ(keys, documented);
  EXPECT_EQ(j["outcome"], "stopped by the user");
  EXPECT_EQ(j["ended_in_step"], "person");
  EXPECT_EQ(j["steps_left"], nlohmann::json({"person", "anc"}));
  EXPECT_EQ(j["finish_command"], "jhcis2zarvo-cli run --unit 07712 --steps person,anc");
  EXPECT_NEAR(j["seconds"].get<double>(), 75, 1);
  EXPECT_TRUE(j["check"].is_null());
  ASSERT_EQ(j["steps"].size(), 2u);
  const auto& visit = j["steps"][0];
  EXPECT_EQ(visit["step"], "visit");
  EXPECT_EQ(visit["title"], "Visits");
  EXPECT_EQ(visit["read"], 21870);
  EXPECT_EQ(visit["written"], 21763);
  EXPECT_EQ(visit["skipped"], 107);
  EXPECT_EQ(visit["transformed"], 15);
  ASSERT_EQ(visit["importers"].size(), 2u);
  EXPECT_EQ(visit["importers"][1]["title"], "Visits, diagnoses, dispensing and screening");
  EXPECT_EQ(visit["importers"][1]["tables"][1],
            nlohmann::json({{"table", "ovstdiag"}, {"inserted", 30000}, {"updated", 0}, {"unchanged", 5}}));
  EXPECT_EQ(j["totals"]["read"], 22870);
  EXPECT_EQ(j["totals"]["failed"], 1);
  EXPECT_EQ(j["registers"][0]["unexplained"], 0);
  EXPECT_TRUE(j["registers"][1]["unexplained"].is_null());  // not one-to-one
  EXPECT_EQ(j["rows_file"],
            nlohmann::json({{"skipped", 1}, {"rejected", 1}, {"transformed", 1}, {"failed", 1}}));
  EXPECT_EQ(j["settings"][1]["value"], "(set, not shown)");
  EXPECT_EQ(j["settings"][2]["value"], "(empty)");
}

TEST(ReportTest, RowsFileListsEveryRowWithItsKeyForASpreadsheet) {
  const std::string csv = RowsCsv(FilledReport());
  // The file starts with the three-byte UTF-8 mark, so the split below begins at offset 3.
  ASSERT_EQ(csv.rfind("\xEF\xBB\xBF", 0), 0u);  // byte-order mark
  std::vector<std::string> lines;
  // Only text ending in CRLF is taken as a line.
  for (size_t at = 3, end; (end = csv.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(csv.substr(at, end - at));
  // A header, three events and one failure; every field is double-quoted, and the part column
  // carries the importer's title.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "step,part,source_table,jhcis_key,target_table,target_column,outcome,reason,message");
  EXPECT_EQ(lines[1],
            "\"visit\",\"Visits, diagnoses, dispensing and screening\",\"visit\",\"pcucode=07712 visitno=5\","
            "\"ovst\",\"\",\"skipped\",\"merged into the same-day visit\",\"\"");
  // TIS-620 bytes become UTF-8 and quotes are doubled.
  EXPECT_EQ(lines[2],
            "\"person\",\"Persons and patients\",\"person\",\"pcucodeperson=07712 "
            "pid=13\",\"person\",\"birthdate\","
            "\"rejected\",\"the target refused the row\",\"วันที่ \"\"ผิด\"\"\"");
  EXPECT_NE(lines[3].find("\"cdrug\",\"drugcode=A1\",\"drugitems\",\"name\",\"transformed\""),
            std::string::npos);
  EXPECT_EQ(lines[4].rfind("\"person\",\"Persons and patients\",\"\",\"\",\"\",\"\",\"failed\",", 0), 0u)
      << lines[4];
}

// The page refers to nothing outside itself: no links, scripts, sources or imports. Even with
// 20000 row events and 40 more registers it stays under 1 MiB. The password appears neither there
// nor in summary.json.
TEST(ReportTest, PageIsSelfContainedAndSmall) {
  TRunReport r = FilledReport();
  const std::string small = ReportHtml(r);
  for (const char* outside : {"http:", "https:", "src=", "<script", "<link", "@import", "url("})
    EXPECT_EQ(small.find(outside), std::string::npos) << outside;
  EXPECT_NE(small.find("data-step=\"visit\""), std::string::npos);
  EXPECT_NE(small.find("ข้าม / Skipped"), std::string::npos);
  EXPECT_NE(small.find("jhcis2zarvo-cli run --unit 07712 --steps person,anc"), std::string::npos);
  // A large run: every step, many registers and a row event for 20,000 visits.
  for (int i = 0; i < 20000; ++i)
    r.Events.push_back(Event(TRowOutcome::Skipped, "ImportVisits", "visit",
                             "pcucode=07712 visitno=" + std::to_string(i), "ovst", "",
                             i % 2 ? "no person" : "another unit", ""));
  for (int i = 0; i < 40; ++i)
    r.Registers.push_back({"visit", "Register " + std::to_string(i), "a", "b", 10000, 9000, 900, 100, true});
  const std::string large = ReportHtml(r);
  EXPECT_LT(large.size(), 1024u * 1024u);
  EXPECT_EQ(large.find("s3cr3t-Pa55"), std::string::npos);
  EXPECT_EQ(SummaryJson(r).find("s3cr3t-Pa55"), std::string::npos);
}

TEST(ReportTest, FolderHoldsTheFourFilesAndNeverReusesOne) {
  // The process id keeps the folder apart from other test processes; it is removed before and
  // after.
  const std::string parent = ::testing::TempDir() + "report_folder_" + std::to_string(::getpid());
  std::filesystem::remove_all(parent);
  std::filesystem::create_directories(parent);
  const auto started = std::chrono::system_clock::now();
  const std::string first = MakeReportFolder("", parent, "07712", started);
  // The same unit and start time asked twice give a new folder, the first name with "-2" appended.
  const std::string second = MakeReportFolder("", parent, "07712", started);
  EXPECT_NE(first, second);
  const std::string name = std::filesystem::path(first).filename().string();
  EXPECT_EQ(name.rfind("jhcis2zarvo-report-07712-", 0), 0u) << name;
  // The name is the fixed prefix and unit code followed by the start time as yyyymmdd-hhmmss.
  EXPECT_EQ(name.size(), std::string("jhcis2zarvo-report-07712-yyyymmdd-hhmmss").size()) << name;
  EXPECT_EQ(second, first + "-2");
  WriteReportFolder(FilledReport(), first);
  for (const char* file : {"summary.json", "rows.csv", "run.log", "report.html"})
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(first) / file)) << file;
  std::ifstream log(std::filesystem::path(first) / "run.log", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(log), {}),
            "Check connection\nImporting... visit data\nDone.\n");
  // A file where the folder should be: the error names it.
  std::ofstream(parent + "/taken") << "x";
  // A regular file already stands at the folder's path, so writing there throws
  // std::runtime_error.
  EXPECT_THROW(WriteReportFolder(FilledReport(), parent + "/taken"), std::runtime_error);
  std::filesystem::remove_all(parent);
}

// Headings are the section lines of the import. Counters, found-records and SQL text are details,
// while not-found and skipped lines are warnings.
TEST(ReportTest, LogLinesAreSortedIntoKinds) {
  const std::pair<const char*, TLogKind> cases[] = {
      {"Check connection", TLogKind::Heading},
      {"Importing... village data", TLogKind::Heading},
      {"Import person_anc_service...", TLogKind::Heading},
      {"Sync.. person<-->patient", TLogKind::Heading},
      {"0 1", TLogKind::Detail},
      {"Found Preg Care 13  pressure : 120/80", TLogKind::Detail},
      {"select school_id from villageschool where schoolno = 1", TLogKind::Detail},
      {"JHCIS Vaccine not found : 999 none", TLogKind::Warning},
      {"Skipped ImportDeaths: not built yet", TLogKind::Warning},
  };
  for (const auto& [line, kind] : cases) EXPECT_EQ(ClassifyLogLine(line), kind) << line;
}

TEST(ReportTest, FinishCommandNamesTheStepsLeft) {
  EXPECT_EQ(FinishCommand("07712", {"person", "visit"}),
            "jhcis2zarvo-cli run --unit 07712 --steps person,visit");
  // No steps left gives no command at all.
  EXPECT_EQ(FinishCommand("07712", {}), "");
  EXPECT_EQ(GroupedNumber(0), "0");
  EXPECT_EQ(GroupedNumber(999), "999");
  EXPECT_EQ(GroupedNumber(1234567), "1,234,567");
  // The minus sign stays in front, and the digits after it are grouped in threes.
  EXPECT_EQ(GroupedNumber(-1000), "-1,000");
}

}  // namespace
}  // namespace jz
