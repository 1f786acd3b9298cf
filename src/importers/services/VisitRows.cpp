/*
 * Implements the target visit rows: the find statement and its parameters, hospital and visit
 * numbers, and a per-date record of the seconds and patient keys already in ovst. That record is
 * filled lazily one date at a time by Day, or for every date at once by ReadAllDays. FreeTime
 * reserves seconds in it and FillNewVisit adds the patient, so later answers include visits made
 * in this run. TVisitClock draws its times through FreeTime.
 */
#include "importers/services/VisitRows.h"

#include <cctype>

#include "gateway/RowHelpers.h"
#include "gateway/ThaiDate.h"

namespace jz {

namespace {

constexpr int SecondsPerDay = 86400;

// The date part in milliseconds divided by milliseconds per day, so two times on one date give the
// same key.
int64_t DayNumber(TDateTime date) { return date.DateOnly().Milliseconds() / 86400000; }

TDateTime TimeOfDay(int second) { return TDateTime::FromMilliseconds(static_cast<int64_t>(second) * 1000); }

bool IsBlank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

const std::string TVisitRows::FindSql = "select * from ovst where hn = ? and vstdate = ?   ";

std::vector<TValue> TVisitRows::FindParams(const std::string& hn, TDateTime visitDate) {
  return {TValue(hn), TValue(visitDate.SqlDate())};
}

std::string TVisitRows::Hn(const TValue& pid, int digits) {
  const std::string text = pid.AsText();
  // Checked before padding, so a whitespace-only number gives "" rather than a run of zeros.
  if (IsBlank(text)) return {};
  return PadLeftZeros(text, digits);
}

std::string TVisitRows::VisitNumber(TDateTime visitDate, TDateTime timeOfDay) {
  // Only the date part of visitDate is used, plus timeOfDay's time, so a time carried by visitDate
  // never shifts the number.
  return FormatThaiDate("eemmddhhnnss", TDateTime::FromMilliseconds(visitDate.DateOnly().Milliseconds() +
                                                                    timeOfDay.TimeOfDayMs()));
}

std::string TVisitRows::HnKey(const std::string& hn) {
  // For an all-blank hn, find_last_not_of gives npos and npos + 1 wraps to 0, so the key is "".
  std::string key = hn.substr(0, hn.find_last_not_of(' ') + 1);
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

void TVisitRows::AddVisit(TDay& day, const TRow& row, size_t timeColumn, size_t hnColumn) {
  // The patient is recorded even when the time is null or unparsable; only a readable time
  // reserves a second, truncated to whole seconds.
  if (!row[hnColumn].IsNull()) day.Hns.insert(HnKey(row[hnColumn].AsText()));
  if (row[timeColumn].IsNullOrEmpty()) return;
  TDateTime t;
  if (const TDateTime* d = row[timeColumn].DatePtr()) t = *d;
  else if (!TDateTime::TryParse(row[timeColumn].AsText(), t))
    return;
  day.Seconds.insert(static_cast<int>(t.TimeOfDayMs() / 1000));
}

TVisitRows::TDay& TVisitRows::Day(TDateTime visitDate) {
  const int64_t number = DayNumber(visitDate);
  auto it = Days.find(number);
  if (it != Days.end()) return it->second;
  // After ReadAllDays, a date missing from Days has no visits, so an empty entry is made without
  // asking the target.
  if (AllDaysRead) return Days[number];
  // First visit of this date: the target's visits of it; from now on this importer is the only
  // one to add any, and every visit it makes is added here.
  TDay day;
  const std::optional<TDataPacket> p =
      Form.QueryPacket("select vsttime, hn from ovst where vstdate = ?", {TValue(visitDate.SqlDate())});
  // No packet leaves the day empty; rows with fewer than two columns are passed over.
  if (p)
    for (const TRow& row : p->Rows)
      if (row.size() >= 2) AddVisit(day, row, 0, 1);
  return Days.emplace(number, std::move(day)).first->second;
}

void TVisitRows::ReadAllDays() {
  const std::optional<TDataPacket> p = Form.QueryPacket("select vsttime, hn, vstdate from ovst");
  // Entries made earlier by Day, and the visits recorded in them, are dropped, so this must run
  // before any visit is made.
  Days.clear();
  if (p)
    for (const TRow& row : p->Rows) {
      if (row.size() < 3) continue;
      // A visit without a date is on no date a visit is looked for on.
      TDateTime date;
      if (const TDateTime* d = row[2].DatePtr()) date = *d;
      else if (row[2].IsNullOrEmpty() || !TDateTime::TryParse(row[2].AsText(), date))
        continue;
      AddVisit(Days[DayNumber(date)], row, 0, 1);
    }
  AllDaysRead = true;
}

bool TVisitRows::MayHave(const std::string& hn, TDateTime visitDate) {
  return Day(visitDate).Hns.count(HnKey(hn)) > 0;
}

TDateTime TVisitRows::FreeTime(TDateTime visitDate, TDateTime from) {
  std::unordered_set<int>& used = Day(visitDate).Seconds;
  int second = static_cast<int>(from.TimeOfDayMs() / 1000);
  // Bounded by the seconds of a day, so a full date throws instead of looping forever; a search
  // starting at 86399 wraps to 0.
  for (int tries = 0; tries < SecondsPerDay; ++tries) {
    if (used.insert(second).second) return TimeOfDay(second);
    second = (second + 1) % SecondsPerDay;
  }
  throw EDatabaseError("No free visit time left on " + visitDate.SqlDate());
}

void TVisitRows::FillNewVisit(TDataSet& ovst, const std::string& hn, TDateTime visitDate,
                              TDateTime timeOfDay) {
  ovst["hos_guid"] = TValue(NewGuidText());
  ovst["vn"] = TValue(VisitNumber(visitDate, timeOfDay));
  ovst["vstdate"] = TValue(visitDate.DateOnly());
  ovst["vsttime"] = TValue(TDateTime::FromMilliseconds(timeOfDay.TimeOfDayMs()));
  ovst["hn"] = TValue(hn);
  // Lets MayHave answer true for this patient's later visits of the same date.
  Day(visitDate).Hns.insert(HnKey(hn));
}

void TVisitRows::FillVisitColumns(TDataSet& ovst, TDataSet& visit) {
  Form.Guarded([&] { ovst["o_refer_number"] = TValue(visit["visitno"].AsInteger()); });
  ovst["spclty"] = TValue("01");
  ovst["cur_dep"] = TValue("999");
  ovst["pt_subtype"] = TValue(1);
  ovst["pttype"] = TValue(visit["rightcode"].AsString());
  ovst["pttypeno"] = TValue(visit["rightno"].AsString());
  ovst["hospmain"] = TValue(visit["hosmain"].AsString());
  ovst["hospsub"] = TValue(visit["hossub"].AsString());
  ovst["staff"] = TValue(visit["username"].AsString());
  ovst["doctor"] = TValue(visit["username"].AsString());
}

TDateTime TVisitClock::Next(TVisitRows& rows, TDateTime visitDate) {
  static const int64_t Noon = 12 * 3600 * 1000, Eight = 8 * 3600 * 1000;
  // A clock at 12:00:01 goes back to 08:00:00 and the search starts at 08:00:01; a clock at
  // 12:00:00 is not past noon, so the next time is 12:00:01.
  if (Clock.TimeOfDayMs() > Noon) Clock = TDateTime::FromMilliseconds(Eight);
  Clock = rows.FreeTime(visitDate, TDateTime::FromMilliseconds(Clock.TimeOfDayMs() + 1000));
  return Clock;
}

}  // namespace jz
