// The visit-row rules on their own: hospital numbers, visit numbers, free times of a date (asked
// of the target once, then kept up to date in memory) and the visit clock of the visit import.
#include <gtest/gtest.h>

#include "importers/services/VisitRows.h"
#include "support/TestDatabase.h"

namespace jz {
namespace {

TDateTime Day(int y, int m, int d) { return TDateTime::Encode(y, m, d); }
TDateTime At(int h, int n, int s) { return TDateTime::Encode(1899, 12, 30, h, n, s); }

class VisitRowsTest : public ::testing::Test {
 protected:
  void SetUp() override { F.Prepare(); }
  void AddTargetVisit(const std::string& vn, const std::string& date, const std::string& time) {
    F.Db.Target.Execute("insert into ovst (vn, hn, vstdate, vsttime) values (?, '0000999', ?, ?)",
                        {TValue(vn), TValue(date), TValue(time)});
  }
  test::TMigrationFixture F;
};

TEST(VisitRowsRules, HospitalNumberAndVisitNumber) {
  EXPECT_EQ(TVisitRows::Hn(TValue(int64_t{123}), 7), "0000123");
  EXPECT_EQ(TVisitRows::Hn(TValue("12345678"), 7), "12345678");
  EXPECT_EQ(TVisitRows::Hn(TValue::Null(), 7), "");
  EXPECT_EQ(TVisitRows::Hn(TValue("  "), 7), "");
  EXPECT_EQ(TVisitRows::Hn(TValue(), 7), "");

  // 3 May 2012 is 2555 in the Buddhist era; only the time of day of the time argument counts.
  EXPECT_EQ(TVisitRows::VisitNumber(Day(2012, 5, 3), At(8, 0, 1)), "550503080001");
  EXPECT_EQ(TVisitRows::VisitNumber(TDateTime::Encode(2023, 3, 15, 6, 7, 8),
                                    TDateTime::Encode(2001, 1, 1, 13, 45, 1)),
            "660315134501");
  EXPECT_EQ(TVisitRows::FindParams("0000001", TDateTime::Encode(2012, 5, 3, 9, 30, 0))[1].AsText(),
            "2012-05-03");
}

TEST_F(VisitRowsTest, FreeTimeSkipsTargetTimesAndTimesHandedOut) {
  AddTargetVisit("550503080001", "2012-05-03", "08:00:01");
  AddTargetVisit("550503080003", "2012-05-03", "08:00:03");
  AddTargetVisit("550504080001", "2012-05-04", "08:00:01");
  TVisitRows rows(*F.Form);
  const TDateTime may3 = Day(2012, 5, 3), may4 = Day(2012, 5, 4), may5 = Day(2012, 5, 5);
  EXPECT_EQ(rows.FreeTime(may3, At(8, 0, 1)).SqlTime(), "08:00:02");
  EXPECT_EQ(rows.FreeTime(may3, At(8, 0, 1)).SqlTime(), "08:00:04");  // 08:00:02 is taken now, 08:00:03 was
  EXPECT_EQ(rows.FreeTime(may3, At(9, 30, 0)).SqlTime(), "09:30:00");
  EXPECT_EQ(rows.FreeTime(may4, At(8, 0, 1)).SqlTime(), "08:00:02");
  EXPECT_EQ(rows.FreeTime(may5, At(8, 0, 1)).SqlTime(), "08:00:01");
  // A target visit added after the date was first asked about is not seen again: the importer
  // owns the table while it runs, and its own times are kept in memory.
  AddTargetVisit("550505080002", "2012-05-05", "08:00:02");
  EXPECT_EQ(rows.FreeTime(may5, At(8, 0, 1)).SqlTime(), "08:00:02");
  // The end of the day goes on at midnight.
  AddTargetVisit("550506235959", "2012-05-06", "23:59:59");
  EXPECT_EQ(rows.FreeTime(Day(2012, 5, 6), At(23, 59, 59)).SqlTime(), "00:00:00");
  // A fresh set of rules asks the target again.
  TVisitRows again(*F.Form);
  EXPECT_EQ(again.FreeTime(may5, At(8, 0, 1)).SqlTime(), "08:00:01");
  EXPECT_EQ(again.FreeTime(may5, At(8, 0, 1)).SqlTime(), "08:00:03");
}

TEST_F(VisitRowsTest, ClockStartsAfterEightAndWrapsAfterNoon) {
  TVisitRows rows(*F.Form);
  TVisitClock clock;
  EXPECT_EQ(clock.Time().SqlTime(), "08:00:00");
  const TDateTime may3 = Day(2012, 5, 3);
  AddTargetVisit("550503080003", "2012-05-03", "08:00:03");
  EXPECT_EQ(clock.Next(rows, may3).SqlTime(), "08:00:01");
  EXPECT_EQ(clock.Next(rows, may3).SqlTime(), "08:00:02");
  EXPECT_EQ(clock.Next(rows, may3).SqlTime(), "08:00:04");  // used on that date
  // The clock is shared by all dates: another date goes on from where it stands.
  EXPECT_EQ(clock.Next(rows, Day(2012, 6, 1)).SqlTime(), "08:00:05");
  // Run the clock up to noon on a date of its own.
  const TDateTime jul1 = Day(2012, 7, 1);
  std::string last;
  while (clock.Time().SqlTime() != "12:00:00") last = clock.Next(rows, jul1).SqlTime();
  EXPECT_EQ(last, "12:00:00");
  EXPECT_EQ(clock.Next(rows, jul1).SqlTime(), "12:00:01");
  EXPECT_EQ(clock.Next(rows, Day(2012, 7, 2)).SqlTime(), "08:00:01");  // back from the start
  EXPECT_EQ(clock.Next(rows, Day(2012, 7, 2)).SqlTime(), "08:00:02");
  // July 1 has 08:00:06 to 12:00:01 in use: the clock skips them and goes past noon once.
  for (const char* expected : {"08:00:03", "08:00:04", "08:00:05", "12:00:02", "08:00:01", "08:00:02"})
    EXPECT_EQ(clock.Next(rows, jul1).SqlTime(), expected);
}

}  // namespace
}  // namespace jz
