// The visit rows of the target (ovst), as every importer that creates visits makes them.
//
//  - One row per patient and day: a visit is found by hn and vstdate (FindSql with FindParams).
//  - A new row gets a time of day that no other target visit of the same date has, and its visit
//    number (VN) is that date and time written "eemmddhhnnss" with the Buddhist-era year, so a new
//    VN never repeats one in use. Which time an importer starts looking from is its own choice: the
//    visit import hands out times from its visit clock (TVisitClock), the well-baby import starts
//    at the source visit's own start time.
//  - Found and new rows alike take the same columns from the source visit (FillVisitColumns).
//
// Which times of a date are in use, and whose visits the date holds, is asked of the target once
// per date (the first time a visit of that date is looked at) and then kept in memory, together
// with every visit made since, so the answers stay right for the visits written earlier in the
// same import. Keep one
// TVisitRows for the whole of an importer call: the importer must be the only writer of ovst
// while it runs.
//
// Usage, on a live cursor or a data packet holding the lookup's result:
//
//   TVisitRows rows(*this);
//   const std::string hn = TVisitRows::Hn(visit["pid"].Value(), HnDigits);
//   if (hn.empty()) continue;
//   if (FindOrAppend(fcds, TVisitRows::FindSql, TVisitRows::FindParams(hn, date)))
//     rows.FillNewVisit(fcds, hn, date, rows.FreeTime(date, startTime));
//   rows.FillVisitColumns(fcds, visit);
//   fcds.Post();
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "console/JHCISConvertU.h"
#include "gateway/DataSet.h"
#include "gateway/DateTime.h"
#include "gateway/Value.h"

namespace jz {

class TVisitRows {
 public:
  explicit TVisitRows(TJHCISConvertForm& form) : Form(form) {}

  // The visit of a patient on a day: "select * from ovst where hn = ? and vstdate = ?   "
  // (the text a live cursor is opened on) with FindParams bound.
  static const std::string FindSql;
  static std::vector<TValue> FindParams(const std::string& hn, TDateTime visitDate);

  // The hospital number of a source person number: the number left-padded with "0" to
  // digits characters. A person number that is null or blank gives "" (the visit is skipped).
  static std::string Hn(const TValue& pid, int digits);

  // The visit number of a visit date (its time of day is ignored) and a time of day.
  static std::string VisitNumber(TDateTime visitDate, TDateTime timeOfDay);

  // The first time of day at or after from (only its time of day counts) that no target visit
  // of the visit date has, going on second by second (past 23:59:59 to 00:00:00). The time is
  // reserved: later calls for that date do not hand it out again. Raises EDatabaseError when
  // every second of the date is taken. The result is a time of day (on day zero).
  TDateTime FreeTime(TDateTime visitDate, TDateTime from);

  // False when the target has no visit of the patient on that date: neither before the import
  // (asked of the target once per date, with the times in use) nor made by it since. True
  // when it may have one, to be found by FindSql.
  bool MayHave(const std::string& hn, TDateTime visitDate);

  // Reads the visits of every date of the target at once (one statement instead of one a date);
  // a date without visits is then known to have none.
  void ReadAllDays();

  // Fills a row just appended to ovst, in this order: hos_guid (NewGuidText), vn
  // (VisitNumber), vstdate (the date part of the visit date), vsttime (the time of day), hn.
  void FillNewVisit(TDataSet& ovst, const std::string& hn, TDateTime visitDate, TDateTime timeOfDay);

  // The columns every visit row takes from its source visit row (found and new rows alike):
  // o_refer_number = visitno as integer (an error leaves the column as it was), spclty "01",
  // cur_dep "999", pt_subtype 1, pttype = rightcode, pttypeno = rightno, hospmain = hosmain,
  // hospsub = hossub, staff and doctor = username (all as text, Thai bytes untouched).
  void FillVisitColumns(TDataSet& ovst, TDataSet& visit);

 private:
  // A date's visits in the target: the seconds of the day in use and the patients' numbers
  // (trailing blanks dropped, lower case, as the server compares them).
  struct TDay {
    std::unordered_set<int> Seconds;
    std::unordered_set<std::string> Hns;
  };
  TDay& Day(TDateTime visitDate);
  static void AddVisit(TDay& day, const TRow& row, size_t timeColumn, size_t hnColumn);
  static std::string HnKey(const std::string& hn);
  TJHCISConvertForm& Form;
  // By date (days from day zero).
  std::unordered_map<int64_t, TDay> Days;
  bool AllDaysRead = false;
};

// The visit clock of the visit import: a time of day kept for the whole import, starting at
// 08:00:00, that gives every new visit its time. Each new visit first sets the clock back to
// 08:00:00 when it is later than 12:00:00, then moves it on by one second at least, to the
// next second free on the visit's date. The clock hands out 08:00:01 … 12:00:00, 12:00:01 and
// then 08:00:01 again (seconds already used on a date are skipped).
class TVisitClock {
 public:
  TDateTime Time() const { return Clock; }
  // Moves the clock to the time of the next new visit of the date and returns it (reserved in rows).
  TDateTime Next(TVisitRows& rows, TDateTime visitDate);

 private:
  TDateTime Clock = TDateTime::Encode(1899, 12, 30, 8, 0, 0);
};

}  // namespace jz
