/*
 * Builds the report of a run and writes it to disk. ReportOfRun copies the form's unit, options,
 * settings, run times, stats, row events, failures and register counts into a TRunReport.
 * SummaryJson, RowsCsv, RunLogText and ReportHtml each render that report, and WriteReportFolder
 * writes all four into a folder that MakeReportFolder creates. StepFigures sums the per-importer
 * stats into one line per run step, and the JSON, HTML and console table all use it.
 * SummaryTableLines and ClassifyLogLine serve the console.
 */
#include "console/Report.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>
#include <tuple>

#include "console/RunSteps.h"
#include "gateway/RowHelpers.h"
#include "gateway/Thai.h"
#include "platform/Platform.h"

namespace jz {

namespace {

using nlohmann::ordered_json;

// A time_point at the epoch is taken to mean "not set" and gives "", so an unset start or end time
// renders blank.
std::string LocalStamp(std::chrono::system_clock::time_point t, const char* format) {
  if (t.time_since_epoch().count() == 0) return {};
  const std::tm tm = LocalTime(std::chrono::system_clock::to_time_t(t));
  char text[64];
  std::strftime(text, sizeof text, format, &tm);
  return text;
}

// Fixed decimals with no grouping: 12.345 gives "12.3". Called with 2 decimals, it also formats
// the bar widths.
std::string Seconds(double s, int decimals = 1) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, s);
  return text;
}

// These names are the keys of the rows_file counts and the outcome column of rows.csv. "" comes
// back only for a value outside the three listed cases.
const char* OutcomeName(TRowOutcome o) {
  switch (o) {
    case TRowOutcome::Skipped: return "skipped";
    case TRowOutcome::Rejected: return "rejected";
    case TRowOutcome::Transformed: return "transformed";
  }
  return "";
}

// Returns the first step in RunSteps that lists the routine. With no match, StepNameOfImporter
// returns "".
const TRunStep* StepOfImporter(const std::string& routine) {
  for (const TRunStep& s : RunSteps())
    for (const TStepImporter& i : s.Importers)
      if (routine == i.Routine) return &s;
  return nullptr;
}

std::string StepNameOfImporter(const std::string& routine) {
  const TRunStep* s = StepOfImporter(routine);
  return s ? s->StepName : std::string();
}

// Every field is quoted and inner quotes are doubled, so a"b becomes "a""b". Commas and line
// breaks then stay inside the field.
std::string CsvField(const std::string& s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

// Escapes the four characters that matter in element text and in double-quoted attribute values;
// every other byte, UTF-8 included, passes through.
std::string Html(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Binary mode writes the CRLF and LF endings exactly as given, and trunc replaces an older file.
// The stream is checked after close, so a failed open, write or final flush all throw.
void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// ordered_json keeps this key order in the output. "written" comes from Written(), not from a
// stored field.
ordered_json CountsJson(const TStepFigures& f) {
  return ordered_json{{"read", f.Read},
                      {"inserted", f.Inserted},
                      {"updated", f.Updated},
                      {"written", f.Written()},
                      {"skipped", f.Skipped},
                      {"rejected", f.Rejected},
                      {"transformed", f.Transformed},
                      {"failed", f.Failed}};
}

// The three known outcomes get a Thai and English caption; any other outcome text is shown as it
// is.
std::string OutcomeCaption(const std::string& outcome) {
  if (outcome == "done") return "เสร็จสมบูรณ์ / Done";
  if (outcome == "stopped by the user") return "ผู้ใช้หยุดการนำเข้า / Stopped by the user";
  if (outcome == "failed") return "ล้มเหลว / Failed";
  return outcome;
}

}  // namespace

// Gives one line per step in RunSteps order, and only for steps that have at least one stats
// entry. An entry's own Step wins over the step found through its importer.
std::vector<TStepFigures> StepFigures(const std::vector<TImportStats>& stats) {
  std::vector<TStepFigures> steps;
  auto add = [](TStepFigures& f, const TImportStats& s) {
    f.Read += s.Read;
    f.Inserted += s.Inserted;
    f.Updated += s.Updated;
    f.Skipped += s.Skipped;
    f.Rejected += s.Rejected;
    f.Transformed += s.Transformed;
    f.Failed += s.Failed;
    f.Seconds += s.Seconds;
  };
  for (const TRunStep& step : RunSteps()) {
    TStepFigures f{step.StepName, step.Title, step.Caption()};
    bool ran = false;
    for (const TImportStats& s : stats) {
      const std::string name = s.Step.empty() ? StepNameOfImporter(s.Importer) : s.Step;
      if (name != step.StepName) continue;
      ran = true;
      add(f, s);
    }
    if (ran) steps.push_back(f);
  }
  // Importers outside the step table (none in a normal run) keep their own line.
  for (const TImportStats& s : stats) {
    const std::string name = s.Step.empty() ? StepNameOfImporter(s.Importer) : s.Step;
    if (FindRunStep(name)) continue;
    TStepFigures f{name, ImporterTitle(s.Importer), ImporterTitle(s.Importer)};
    add(f, s);
    steps.push_back(f);
  }
  return steps;
}

// Works on a copy. Any key that contains "password" in any letter case has its value replaced by
// one of two markers, and a value that already is a marker is left as it is, so masking twice
// gives the same result. For example, Key "DB_Password" with Value "x" gives "(set, not shown)".
std::vector<TSettingOrigin> WithoutPasswords(std::vector<TSettingOrigin> settings) {
  for (TSettingOrigin& s : settings) {
    std::string key = s.Key;
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    if (key.find("password") == std::string::npos) continue;
    if (s.Value != "(empty)" && s.Value != "(set, not shown)")
      s.Value = s.Value.empty() ? "(empty)" : "(set, not shown)";
  }
  return settings;
}

// Lists both sides. The port appears only when it is nonzero, and the password is only ever listed
// as a marker, never as its text. An empty charset is shown as "tis620".
std::vector<TSettingOrigin> ViewSettings(const ConsoleView& view) {
  std::vector<TSettingOrigin> out;
  for (const auto& [side, s] : {std::pair<std::string, ConnectionSettings>{"source", view.SourceSettings()},
                                {"target", view.TargetSettings()}}) {
    out.push_back({side, "host", s.Host, "typed in"});
    if (s.Port) out.push_back({side, "port", std::to_string(s.Port), "typed in"});
    out.push_back({side, "database", s.Database, "typed in"});
    out.push_back({side, "user", s.User, "typed in"});
    out.push_back({side, "password", s.Password.empty() ? "(empty)" : "(set, not shown)", "typed in"});
    out.push_back({side, "protocol", s.Protocol, "typed in"});
    out.push_back({side, "charset", s.Charset.empty() ? "tis620" : s.Charset, "typed in"});
  }
  return out;
}

// Check and LogLines are left at their defaults here.
TRunReport ReportOfRun(const TJHCISConvertForm& form, const std::string& program) {
  TRunReport r;
  r.Program = program;
  r.UnitText = DisplayText(form.View.ChosenUnitText());
  // The unit code is the first five bytes of the unit's display text, or the whole text if it is
  // shorter.
  r.UnitCode = r.UnitText.substr(0, 5);
  for (const TRunStep& s : RunSteps())
    if (form.View.IsOptionChecked(s.BoxName)) r.ChosenSteps.push_back(s.StepName);
  r.ClearOldData = form.View.IsOptionChecked("ClearOldDataCheck");
  r.HnFromPid = form.View.IsOptionChecked("HNFromPidCheckBox");
  r.Settings = ViewSettings(form.View);
  r.Run = form.LastRun();
  r.Stats = form.RunStats();
  r.Events = form.RowEvents();
  r.Failures = form.RowFailures();
  r.Registers = form.Registers();
  return r;
}

// Builds a fixed-width text table. The title column is as wide as the widest step title, and never
// narrower than "Step". Each number is right-aligned in 11 characters after two spaces, so "1,234"
// gets six spaces of padding; a longer value just widens its own row.
std::vector<std::string> SummaryTableLines(const std::vector<TImportStats>& stats) {
  const std::vector<TStepFigures> steps = StepFigures(stats);
  if (steps.empty()) return {};  // no step ran: nothing to sum up
  TStepFigures total{"", "Total", "รวม"};
  for (const TStepFigures& f : steps) {
    total.Read += f.Read;
    total.Inserted += f.Inserted;
    total.Updated += f.Updated;
    total.Skipped += f.Skipped;
    total.Rejected += f.Rejected;
    total.Transformed += f.Transformed;
    total.Failed += f.Failed;
    total.Seconds += f.Seconds;
  }
  // Titles are ASCII: the columns line up by bytes.
  size_t width = std::string("Step").size();
  for (const TStepFigures& f : steps) width = std::max(width, f.Title.size());
  auto line = [&](const std::string& title, const std::vector<std::string>& cells) {
    std::string s = title + std::string(width - std::min(width, title.size()), ' ');
    for (const std::string& c : cells) s += "  " + std::string(c.size() < 11 ? 11 - c.size() : 0, ' ') + c;
    return s;
  };
  auto cells = [](const TStepFigures& f) {
    return std::vector<std::string>{GroupedNumber(f.Read),        GroupedNumber(f.Written()),
                                    GroupedNumber(f.Skipped),     GroupedNumber(f.Rejected),
                                    GroupedNumber(f.Transformed), Seconds(f.Seconds)};
  };
  std::vector<std::string> lines;
  lines.push_back(line("Step", {"read", "written", "skipped", "rejected", "transformed", "seconds"}));
  for (const TStepFigures& f : steps) lines.push_back(line(f.Title, cells(f)));
  lines.push_back(line("Total", cells(total)));
  // The failed count has no column: it gets its own line, and only when it is above zero.
  if (total.Failed > 0)
    lines.push_back("Failed rows: " + GroupedNumber(total.Failed) + " (listed in the report's rows.csv)");
  return lines;
}

// Uses the start time, or the current time when the start is unset. Any unit byte other than a
// letter, digit, "-" or "_" becomes "_", and an empty unit becomes "unit". For example, "077 12"
// becomes "077_12" followed by a stamp in the form YYYYMMDD-HHMMSS.
std::string DefaultReportFolderName(const std::string& unitCode,
                                    std::chrono::system_clock::time_point started) {
  std::string stamp = LocalStamp(started, "%Y%m%d-%H%M%S");
  if (stamp.empty()) stamp = LocalStamp(std::chrono::system_clock::now(), "%Y%m%d-%H%M%S");
  std::string unit;
  for (char c : unitCode)
    unit += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
  return "jhcis2zarvo-report-" + (unit.empty() ? std::string("unit") : unit) + "-" + stamp;
}

// Returns "" when no steps are left. Otherwise the steps are joined with commas, with no spaces:
// {"a","b"} gives "... --steps a,b".
std::string FinishCommand(const std::string& unitCode, const std::vector<std::string>& stepsLeft) {
  if (stepsLeft.empty()) return {};
  std::string steps;
  for (const std::string& s : stepsLeft) steps += (steps.empty() ? "" : ",") + s;
  return "jhcis2zarvo-cli run --unit " + unitCode + " --steps " + steps;
}

std::string SummaryJson(const TRunReport& r) {
  ordered_json j;
  j["format"] = 1;
  j["program"] = r.Program;
  j["unit"] = r.UnitCode;
  j["unit_text"] = r.UnitText;
  j["chosen_steps"] = r.ChosenSteps;
  j["options"] = {{"clear_old_data", r.ClearOldData}, {"hn_from_pid", r.HnFromPid}};
  ordered_json settings = ordered_json::array();
  for (const TSettingOrigin& s : WithoutPasswords(r.Settings))
    settings.push_back(
        {{"side", s.Side}, {"key", s.Key}, {"value", DisplayText(s.Value)}, {"origin", s.Origin}});
  j["settings"] = settings;
  j["started"] = LocalStamp(r.Run.Started, "%Y-%m-%dT%H:%M:%S");
  j["ended"] = LocalStamp(r.Run.Ended, "%Y-%m-%dT%H:%M:%S");
  // The duration is written only when the start is set and the end is not before it, rounded to
  // milliseconds; otherwise it is 0.
  j["seconds"] =
      r.Run.Ended >= r.Run.Started && r.Run.Started.time_since_epoch().count() != 0
          ? std::round(std::chrono::duration<double>(r.Run.Ended - r.Run.Started).count() * 1000) / 1000
          : 0.0;
  j["outcome"] = r.Run.Outcome;
  j["error"] = DisplayText(r.Run.Error);
  j["ended_in_step"] = r.Run.StepName;
  j["steps_left"] = r.Run.StepsLeft;
  j["finish_command"] = FinishCommand(r.UnitCode, r.Run.StepsLeft);

  // Each step line is followed by the stats entries whose resolved step name matches it, with
  // their per-table counts. The totals carry counts only, with no seconds.
  const std::vector<TStepFigures> figures = StepFigures(r.Stats);
  TStepFigures total;
  ordered_json steps = ordered_json::array();
  for (const TStepFigures& f : figures) {
    ordered_json step{{"step", f.StepName}, {"title", f.Title}, {"caption", f.Caption}};
    step.update(CountsJson(f));
    step["seconds"] = std::round(f.Seconds * 1000) / 1000;
    ordered_json importers = ordered_json::array();
    for (const TImportStats& s : r.Stats) {
      const std::string name = s.Step.empty() ? StepNameOfImporter(s.Importer) : s.Step;
      if (name != f.StepName) continue;
      TStepFigures one{name, ImporterTitle(s.Importer), ""};
      one.Read = s.Read, one.Inserted = s.Inserted, one.Updated = s.Updated, one.Skipped = s.Skipped;
      one.Rejected = s.Rejected, one.Transformed = s.Transformed, one.Failed = s.Failed;
      ordered_json imp{{"importer", s.Importer}, {"title", ImporterTitle(s.Importer)}};
      imp.update(CountsJson(one));
      imp["seconds"] = std::round(s.Seconds * 1000) / 1000;
      ordered_json tables = ordered_json::array();
      for (const TTableCounts& t : s.Tables)
        tables.push_back({{"table", t.Table},
                          {"inserted", t.Inserted},
                          {"updated", t.Updated},
                          {"unchanged", t.Unchanged}});
      imp["tables"] = tables;
      importers.push_back(imp);
    }
    step["importers"] = importers;
    steps.push_back(step);
    total.Read += f.Read, total.Inserted += f.Inserted, total.Updated += f.Updated,
        total.Skipped += f.Skipped;
    total.Rejected += f.Rejected, total.Transformed += f.Transformed, total.Failed += f.Failed;
  }
  j["totals"] = CountsJson(total);
  j["steps"] = steps;

  ordered_json registers = ordered_json::array();
  for (const TRegisterCount& g : r.Registers) {
    ordered_json reg{{"step", g.Step},
                     {"title", g.Title},
                     {"source_table", g.SourceTable},
                     {"target_table", g.TargetTable},
                     {"source_rows", g.SourceRows},
                     {"target_rows", g.TargetRows},
                     {"skipped", g.Skipped},
                     {"rejected", g.Rejected},
                     {"one_to_one", g.OneToOne}};
    // A register that is not one-to-one gets null here instead of a number.
    reg["unexplained"] = g.OneToOne ? ordered_json(g.Unexplained()) : ordered_json(nullptr);
    registers.push_back(reg);
  }
  j["registers"] = registers;

  // Counts the lines rows.csv holds for each outcome: one per event and one per failure. The four
  // keys are set up front, so each of them appears even when its count is zero.
  std::map<std::string, int64_t> rowCounts{
      {"skipped", 0}, {"rejected", 0}, {"transformed", 0}, {"failed", 0}};
  for (const TRowEvent& e : r.Events) ++rowCounts[OutcomeName(e.Outcome)];
  rowCounts["failed"] += static_cast<int64_t>(r.Failures.size());
  j["rows_file"] = {{"skipped", rowCounts["skipped"]},
                    {"rejected", rowCounts["rejected"]},
                    {"transformed", rowCounts["transformed"]},
                    {"failed", rowCounts["failed"]}};
  // The check's JSON text is parsed so it is embedded as an object, not as a quoted string.
  j["check"] = r.Check ? ordered_json::parse(r.Check->Json()) : ordered_json(nullptr);
  // Indent of 2. With the replace handler, invalid UTF-8 in any string is substituted instead of
  // making dump throw.
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// The events come first, in run order, then the failures; every line ends in CRLF. Each field
// passes through DisplayText before it is quoted.
std::string RowsCsv(const TRunReport& r) {
  std::string text = "\xEF\xBB\xBF";  // the byte-order mark: spreadsheet programs then read UTF-8
  text += "step,part,source_table,jhcis_key,target_table,target_column,outcome,reason,message\r\n";
  auto line = [&](const std::vector<std::string>& fields) {
    for (size_t i = 0; i < fields.size(); ++i) text += (i ? "," : "") + CsvField(DisplayText(fields[i]));
    text += "\r\n";
  };
  for (const TRowEvent& e : r.Events)
    line({StepNameOfImporter(e.Importer), e.Importer.empty() ? "" : ImporterTitle(e.Importer), e.SourceTable,
          e.Key, e.TargetTable, e.TargetColumn, OutcomeName(e.Outcome), e.What, e.Message});
  for (const TRowFailure& f : r.Failures)
    line({StepNameOfImporter(f.Importer), ImporterTitle(f.Importer), "", "", "", "", "failed",
          f.Row.empty() ? "the row's work failed" : "the work of source row " + f.Row + " failed",
          f.Message});
  return text;
}

std::string RunLogText(const TRunReport& r) {
  std::string text;
  for (const std::string& l : r.LogLines) text += l + "\n";
  return text;
}

// Builds a single page with its styles inline, so report.html needs no other file. Its sections
// are the run, the steps, the registers, the row kinds, the settings and the check.
std::string ReportHtml(const TRunReport& r) {
  std::string h;
  h.reserve(64 * 1024);
  h += "<!DOCTYPE html>\n<html lang=\"th\">\n<head>\n<meta charset=\"utf-8\">\n";
  h += "<title>jhcis2zarvo " + Html(r.UnitCode) + " " + Html(LocalStamp(r.Run.Started, "%Y-%m-%d %H:%M")) +
       "</title>\n";
  h += R"(<style>
body{font-family:Tahoma,"Noto Sans Thai","TH Sarabun New",Garuda,Loma,sans-serif;margin:24px;color:#222;background:#fff}
h1{font-size:22px;margin:0 0 8px}h2{font-size:17px;margin:22px 0 8px;border-bottom:1px solid #bbb}
table{border-collapse:collapse;font-size:13px}th,td{border:1px solid #ccc;padding:3px 7px}
th{background:#eef1f5;text-align:left}td.n{text-align:right;font-variant-numeric:tabular-nums}
tr.total td{font-weight:bold;background:#f6f6f6}
.outcome{display:inline-block;padding:4px 10px;border-radius:4px;font-weight:bold;color:#fff}
.done{background:#2e7d32}.failed{background:#c62828}.stopped{background:#ef6c00}
.reg{margin:6px 0 12px;page-break-inside:avoid}.reg .name{font-size:13px;margin-bottom:2px}
.bar{display:flex;height:14px;margin:2px 0;background:#f2f2f2;width:100%;max-width:640px}
.bar span{display:block;height:14px}.src{background:#5c7cfa}.tgt{background:#40a060}
.skp{background:#f0b400}.rej{background:#d9480f}
.legend span{display:inline-block;width:12px;height:12px;margin:0 4px 0 12px;vertical-align:middle}
.small{font-size:12px;color:#555}
@media print{body{margin:8mm}h2{page-break-after:avoid}.bar span{-webkit-print-color-adjust:exact;print-color-adjust:exact}}
</style>
</head>
<body>
)";
  // "done" and "failed" keep their own style; any other outcome, stopped included, uses the orange
  // "stopped" style.
  const std::string cls = r.Run.Outcome == "done" ? "done" : r.Run.Outcome == "failed" ? "failed" : "stopped";
  h += "<h1>รายงานการนำเข้าข้อมูล JHCIS → Zarvo / Migration report</h1>\n";
  h += "<p><span id=\"outcome\" class=\"outcome " + cls + "\">" + Html(OutcomeCaption(r.Run.Outcome)) +
       "</span></p>\n";
  h += "<table id=\"run\">\n";
  // th and td go in as they are, so each caller must escape td itself. The finish command is
  // escaped before it is wrapped in <code>.
  auto row = [&](const std::string& th, const std::string& td) {
    h += "<tr><th>" + th + "</th><td>" + td + "</td></tr>\n";
  };
  row("หน่วยงาน / Unit", Html(r.UnitText));
  row("เริ่ม / Started", Html(LocalStamp(r.Run.Started, "%Y-%m-%d %H:%M:%S")));
  row("สิ้นสุด / Ended", Html(LocalStamp(r.Run.Ended, "%Y-%m-%d %H:%M:%S")));
  if (!r.Run.Error.empty()) row("ข้อผิดพลาด / Error", Html(DisplayText(r.Run.Error)));
  if (!r.Run.StepName.empty()) {
    const TRunStep* s = FindRunStep(r.Run.StepName);
    row("หยุดที่ขั้นตอน / Ended in step", Html(s ? s->Caption() + " / " + s->Title : r.Run.StepName));
  }
  if (!r.Run.StepsLeft.empty()) {
    std::string left;
    for (const std::string& n : r.Run.StepsLeft) {
      const TRunStep* s = FindRunStep(n);
      left += (left.empty() ? "" : ", ") + (s ? s->Caption() + " / " + s->Title : n);
    }
    row("ขั้นตอนที่ยังไม่ได้ทำ / Steps left", Html(left));
    row("คำสั่งทำต่อ / To finish", "<code>" + Html(FinishCommand(r.UnitCode, r.Run.StepsLeft)) + "</code>");
  }
  row("โปรแกรม / Program", Html(r.Program));
  h += "</table>\n";

  h += "<h2>ขั้นตอน / Steps</h2>\n<table id=\"steps\">\n<tr><th>ขั้นตอน / Step</th><th>อ่าน / Read</th>"
       "<th>เขียน / Written</th><th>เพิ่ม / Inserted</th><th>แก้ไข / Updated</th><th>ข้าม / Skipped</th>"
       "<th>ถูกปฏิเสธ / Rejected</th><th>ปรับค่า / Transformed</th><th>ล้มเหลว / Failed</th>"
       "<th>วินาที / Seconds</th></tr>\n";
  const std::vector<TStepFigures> figures = StepFigures(r.Stats);
  TStepFigures total;
  // The cells follow the header's column order, and their data-key attributes name each value.
  auto numbers = [&](const TStepFigures& f) {
    const std::pair<const char*, int64_t> cells[] = {{"read", f.Read},
                                                     {"written", f.Written()},
                                                     {"inserted", f.Inserted},
                                                     {"updated", f.Updated},
                                                     {"skipped", f.Skipped},
                                                     {"rejected", f.Rejected},
                                                     {"transformed", f.Transformed},
                                                     {"failed", f.Failed}};
    for (const auto& [key, n] : cells)
      h += std::string("<td class=\"n\" data-key=\"") + key + "\">" + GroupedNumber(n) + "</td>";
    h += "<td class=\"n\" data-key=\"seconds\">" + Seconds(f.Seconds) + "</td>";
  };
  for (const TStepFigures& f : figures) {
    h +=
        "<tr data-step=\"" + Html(f.StepName) + "\"><td>" + Html(f.Caption) + " / " + Html(f.Title) + "</td>";
    numbers(f);
    h += "</tr>\n";
    total.Read += f.Read, total.Inserted += f.Inserted, total.Updated += f.Updated,
        total.Skipped += f.Skipped;
    total.Rejected += f.Rejected, total.Transformed += f.Transformed, total.Failed += f.Failed;
    total.Seconds += f.Seconds;
  }
  // The total row's data-step is empty, which sets it apart from the step rows.
  h += "<tr class=\"total\" data-step=\"\"><td>รวม / Total</td>";
  numbers(total);
  h += "</tr>\n</table>\n";

  if (!r.Registers.empty()) {
    h += "<h2>ทะเบียน: แถวต้นทางและปลายทาง / Registers: source and target rows</h2>\n";
    h += "<p class=\"legend small\"><span class=\"src\"></span>ต้นทาง / source<span class=\"tgt\"></span>"
         "ปลายทาง / target<span class=\"skp\"></span>ข้าม / skipped<span class=\"rej\"></span>ถูกปฏิเสธ / "
         "rejected</p>\n";
    for (const TRegisterCount& g : r.Registers) {
      // Both bars share one scale: the largest of 1, the source rows, and target plus skipped plus
      // rejected. The floor of 1 keeps an empty register from dividing by zero. For example,
      // source 200, target 180, skipped 10 and rejected 5 give widths "100.00", "90.00", "5.00"
      // and "2.50". A negative figure is drawn as 0.
      const double most =
          static_cast<double>(std::max<int64_t>({1, g.SourceRows, g.TargetRows + g.Skipped + g.Rejected}));
      auto pct = [&](int64_t n) {
        return Seconds(100.0 * static_cast<double>(std::max<int64_t>(n, 0)) / most, 2);
      };
      h += "<div class=\"reg\" data-register=\"" + Html(g.TargetTable) + "\"><div class=\"name\">" +
           Html(g.Title) + " <span class=\"small\">" + Html(g.SourceTable) + " → " + Html(g.TargetTable) +
           ": ต้นทาง / source " + GroupedNumber(g.SourceRows) + ", ปลายทาง / target " +
           GroupedNumber(g.TargetRows) + ", ข้าม / skipped " + GroupedNumber(g.Skipped) +
           ", ถูกปฏิเสธ / rejected " + GroupedNumber(g.Rejected);
      if (g.OneToOne) h += ", ไม่ทราบสาเหตุ / unexplained " + GroupedNumber(g.Unexplained());
      h += "</span></div>\n<div class=\"bar\"><span class=\"src\" style=\"width:" + pct(g.SourceRows) +
           "%\"></span></div>\n<div class=\"bar\"><span class=\"tgt\" style=\"width:" + pct(g.TargetRows) +
           "%\"></span><span class=\"skp\" style=\"width:" + pct(g.Skipped) +
           "%\"></span><span class=\"rej\" style=\"width:" + pct(g.Rejected) + "%\"></span></div></div>\n";
    }
  }

  // The rows left out or changed, by step and reason; each row is in rows.csv.
  std::map<std::tuple<std::string, std::string, std::string, std::string>, int64_t> kinds;
  // The key is step, outcome, source table and reason. std::map orders the table by that key, not
  // by run order, and each step's failures fold into a single line.
  for (const TRowEvent& e : r.Events)
    ++kinds[{StepNameOfImporter(e.Importer), OutcomeName(e.Outcome), DisplayText(e.SourceTable),
             DisplayText(e.What)}];
  for (const TRowFailure& f : r.Failures) ++kinds[{StepNameOfImporter(f.Importer), "failed", "", ""}];
  h += "<h2>แถวที่ข้าม ถูกปฏิเสธ หรือปรับค่า / Rows skipped, rejected or transformed</h2>\n";
  if (kinds.empty()) {
    h += "<p>ไม่มี / None.</p>\n";
  } else {
    h += "<p class=\"small\">ทุกแถวอยู่ใน rows.csv พร้อมคีย์ของ JHCIS / every row is listed in rows.csv with its "
         "JHCIS "
         "key.</p>\n<table id=\"rows\">\n<tr><th>ขั้นตอน / Step</th><th>ผล / Outcome</th><th>ตาราง JHCIS / "
         "Source "
         "table</th><th>เหตุ / Reason</th><th>บรรทัดใน rows.csv / Lines in rows.csv</th></tr>\n";
    for (const auto& [k, n] : kinds)
      h += "<tr><td>" + Html(std::get<0>(k)) + "</td><td>" + Html(std::get<1>(k)) + "</td><td>" +
           Html(std::get<2>(k)) + "</td><td>" + Html(std::get<3>(k)) + "</td><td class=\"n\">" +
           GroupedNumber(n) + "</td></tr>\n";
    h += "</table>\n";
  }

  h += "<h2>การตั้งค่า / Settings</h2>\n<table id=\"settings\">\n";
  h += "<tr><th>ฝั่ง / Side</th><th>ค่า / Setting</th><th>ค่าที่ใช้ / Value</th><th>ที่มา / From</th></tr>\n";
  for (const TSettingOrigin& s : WithoutPasswords(r.Settings))
    h += "<tr><td>" + Html(s.Side) + "</td><td>" + Html(s.Key) + "</td><td>" + Html(DisplayText(s.Value)) +
         "</td><td>" + Html(s.Origin) + "</td></tr>\n";
  std::string chosen;
  for (const std::string& n : r.ChosenSteps) chosen += (chosen.empty() ? "" : ", ") + n;
  h += "<tr><td></td><td>steps</td><td>" + Html(chosen) + "</td><td></td></tr>\n";
  // A clear-old-data setting listed under that exact key is already shown in the loop above, so
  // the option row is added only when it is absent.
  const bool clearingListed = std::any_of(r.Settings.begin(), r.Settings.end(),
                                          [](const TSettingOrigin& s) { return s.Key == "clear old data"; });
  if (!clearingListed)
    h += std::string("<tr><td></td><td>clear old data</td><td>") + (r.ClearOldData ? "yes" : "no") +
         "</td><td></td></tr>\n";
  h += std::string("<tr><td></td><td>HN from PID</td><td>") + (r.HnFromPid ? "yes" : "no") +
       "</td><td></td></tr>\n";
  h += "</table>\n";

  // The three counts cover every finding, but the table lists only the blocking findings and
  // warnings. Its header is written only when at least one of them exists.
  if (r.Check) {
    h += "<h2>การตรวจสอบก่อนนำเข้า / Check before the run</h2>\n<p>blocking " +
         std::to_string(r.Check->Count(TFindingLevel::Blocking)) + ", warnings " +
         std::to_string(r.Check->Count(TFindingLevel::Warning)) + ", info " +
         std::to_string(r.Check->Count(TFindingLevel::Info)) + "</p>\n";
    bool any = false;
    for (const TCheckFinding& f : r.Check->Findings) {
      if (f.Level == TFindingLevel::Info) continue;
      if (!any) h += "<table id=\"check\">\n<tr><th>Level</th><th>Step</th><th>Message</th></tr>\n";
      any = true;
      h += std::string("<tr><td>") + LevelName(f.Level) + "</td><td>" + Html(f.Step) + "</td><td>" +
           Html(DisplayText(f.Message)) + "</td></tr>\n";
    }
    if (any) h += "</table>\n";
  }
  h += "<p class=\"small\">summary.json · rows.csv · run.log</p>\n</body>\n</html>\n";
  return h;
}

// create_directories does not fail when the folder already exists. If any WriteFile throws, the
// files after it are not written.
void WriteReportFolder(const TRunReport& report, const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw std::runtime_error("cannot make the report folder " + folder + ": " + ec.message());
  const fs::path dir(folder);
  WriteFile(dir / "summary.json", SummaryJson(report));
  WriteFile(dir / "rows.csv", RowsCsv(report));
  WriteFile(dir / "run.log", RunLogText(report));
  WriteFile(dir / "report.html", ReportHtml(report));
}

// A given folder is used as it is, even if it already exists, and its files are then overwritten.
// Otherwise the base name is tried first, then "-2", "-3" and so on up to "-999".
std::string MakeReportFolder(const std::string& folder, const std::string& parent,
                             const std::string& unitCode, std::chrono::system_clock::time_point started) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!folder.empty()) {
    fs::create_directories(folder, ec);
    if (ec) throw std::runtime_error("cannot make the report folder " + folder + ": " + ec.message());
    return folder;
  }
  const fs::path base = fs::path(parent.empty() ? "." : parent) / DefaultReportFolderName(unitCode, started);
  for (int n = 1; n < 1000; ++n) {
    const fs::path path = n == 1 ? base : fs::path(base.string() + "-" + std::to_string(n));
    // create_directory says false when the name is taken: two runs never share a folder.
    if (fs::create_directory(path, ec)) return path.string();
    if (ec) throw std::runtime_error("cannot make the report folder " + path.string() + ": " + ec.message());
  }
  throw std::runtime_error("cannot make the report folder " + base.string());
}

// rfind(p, 0) == 0 tests whether the line starts with p. The warning prefixes are checked first,
// so a line that starts with one of them is a warning even if it would also match a heading.
TLogKind ClassifyLogLine(const std::string& line) {
  static const char* const headings[] = {"Check connection", "Importing", "Import", "Sync", "Resync"};
  static const char* const warnings[] = {"JHCIS Vaccine not found", "clinic.cds was not loaded", "Skipped "};
  for (const char* p : warnings)
    if (line.rfind(p, 0) == 0) return TLogKind::Warning;
  for (const char* p : headings)
    if (line.rfind(p, 0) == 0) return TLogKind::Heading;
  return TLogKind::Detail;
}

}  // namespace jz
