// A measurement, run by hand (--gtest_also_run_disabled_tests): a unit of 10,000 persons
// in 2,500 houses and 20 villages imported with batched commits as a run makes them:
// villages, houses, persons with the person-patient synchronisation, families.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include "support/TestDatabase.h"

namespace jz {
namespace {

using test::CitizenId;
using test::Tis;

// Builds a twelve-character stem of "3100" followed by the pid zero-padded to eight digits (pid 7
// gives "310000000007") and passes it to CitizenId. The 16-byte buffer holds the twelve characters
// and the terminator, and pids up to 99,999,999 keep the stem at twelve.
std::string PersonCitizenId(int pid) {
  char twelve[16];
  std::snprintf(twelve, sizeof twelve, "3100%08d", pid);
  return CitizenId(twelve);
}

// Rows of one multi-row insert, sent in chunks.
void InsertRows(TConnection& conn, const std::string& head, int columns, int rows,
                const std::function<void(int row, std::vector<TValue>& params)>& fill) {
  // At most 500 rows go into each statement. For persons that is 17 × 500 = 8,500 parameters per
  // statement, so 10,000 persons take 20 statements, while the 20 villages fit in one.
  const int chunk = 500;
  for (int from = 0; from < rows; from += chunk) {
    std::string sql = head + " values ";
    std::vector<TValue> params;
    // Stops at the chunk end or at the last row, so the final chunk may be short. A count of zero
    // rows sends no statement at all.
    for (int r = from; r < rows && r < from + chunk; ++r) {
      // Builds one "(?,…,?)" group per row, with a comma before every group but the first of the
      // chunk.
      sql += r == from ? "(" : ",(";
      for (int c = 0; c < columns; ++c) sql += c ? ",?" : "?";
      sql += ")";
      // fill must append exactly `columns` values in column order, or placeholders and parameters
      // go out of step.
      fill(r, params);
    }
    conn.Execute(sql, params);
  }
}

TEST(RegistryTimingTest, DISABLED_TenThousandPersonsInTwentyFiveHundredHouses) {
  test::TMigrationFixture F;
  F.Prepare();
  // Each house holds four persons. House h gets pids (h-1)*4+1 through h*4.
  const int villages = 20, houses = 2500, persons = 10000;
  // Every counter the run uses starts at 0 in the target's serial table.
  F.Db.Target.Execute(
      "insert into serial (name, serial_no) values ('village_id', 0), ('house_id', 0), "
      "('person_id', 0), ('PCU-HN', 0), ('family_id', 0)");
  InsertRows(F.Db.Source, "insert into village (pcucode, villcode, villno, villname)", 4, villages,
             [&](int r, std::vector<TValue>& p) {
               char code[24];
               // Village codes run "34010501" to "34010520", from the two-digit r+1.
               std::snprintf(code, sizeof code, "340105%02d", r + 1);
               p.insert(p.end(), {TValue("07712"), TValue(code), TValue(r + 1), TValue(Tis("บ้านทดสอบ"))});
             });
  InsertRows(F.Db.Source, "insert into house (pcucode, hcode, villcode, hno, hid, area, pcucodeperson, pid)",
             8, houses, [&](int r, std::vector<TValue>& p) {
               char code[16];
               // Houses are spread round-robin over the villages. House r goes to village r % 20 +
               // 1, so r = 21 lands in "34010502".
               std::snprintf(code, sizeof code, "340105%02d", r % villages + 1);
               const int hcode = r + 1;
               p.insert(p.end(), {TValue("07712"), TValue(hcode), TValue(code),
                                  TValue("0" + std::to_string(hcode)), TValue("H" + std::to_string(hcode)),
                                  TValue(1), TValue("07712"), TValue((hcode - 1) * 4 + 1)});
             });
  InsertRows(
      F.Db.Source,
      "insert into person (pcucodeperson, pid, familyno, hcode, prename, fname, lname, idcard, birth, sex, "
      "marystatus, religion, hnomoi, typelive, fatherid, motherid, mateid)",
      17, persons, [&](int r, std::vector<TValue>& p) {
        // Example: r = 9 gives pid 10, hcode 3 and first 9. Since 10 < 11, this person is a
        // parent.
        const int pid = r + 1, hcode = r / 4 + 1, first = (hcode - 1) * 4 + 1;
        // The first two persons of each house are parents in family 1 and married to each other.
        // The other two are children in family 2, with the first person as father and the second
        // as mother. This gives two families per house and persons/2 children with a father.
        const bool parent = pid < first + 2;
        p.insert(
            p.end(),
            {TValue("07712"), TValue(pid), TValue(parent ? 1 : 2), TValue(hcode), TValue(Tis("นาย")),
             TValue(Tis("สมชาย")), TValue(Tis("ใจดี")), TValue(PersonCitizenId(pid)), TValue("1980-01-01"),
             TValue(pid % 2 ? "1" : "2"), TValue("2"), TValue("1"), TValue("0" + std::to_string(hcode)),
             TValue("1"), parent ? TValue::Null() : TValue(PersonCitizenId(first)),
             parent ? TValue::Null() : TValue(PersonCitizenId(first + 1)),
             parent ? TValue(PersonCitizenId(pid == first ? first + 1 : first)) : TValue::Null()});
      });

  // With batching on, writes on the three connections are held until CommitAll inside timed.
  for (TConnection* c : {&F.Form->ZConnection1, &F.Form->ZJHCISConnection, &F.Form->MyConnection2})
    c->SetBatching(true);
  double total = 0;
  // Commits right after the work, so each printed time includes the step's commit, and adds it to
  // the total.
  auto timed = [&](const char* name, const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    F.Form->CommitAll();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    total += seconds;
    std::printf("%-18s %6.2f s\n", name, seconds);
  };
  // Steps follow a run's order: villages before houses, persons before families.
  timed("ImportVillages", [&] { F.Form->ImportVillages(); });
  timed("ImportHouses", [&] { F.Form->ImportHouses(); });
  timed("ImportPersons", [&] { F.Form->ImportPersons(); });
  timed("SyncFamilies", [&] { F.Form->SyncFamilies(); });
  std::printf("%-18s %6.2f s\n", "total", total);

  EXPECT_EQ(F.Db.TargetValue("select count(*) from house").AsInteger(), houses);
  EXPECT_EQ(F.Db.TargetValue("select count(*) from person").AsInteger(), persons);
  EXPECT_EQ(F.Db.TargetValue("select count(*) from patient").AsInteger(), persons);
  EXPECT_EQ(F.Db.TargetValue("select count(*) from ptcardno").AsInteger(), persons);
  EXPECT_EQ(F.Db.TargetValue("select count(*) from family").AsInteger(), houses * 2);
  EXPECT_EQ(F.Db.TargetValue("select count(*) from person where family_id > 0").AsInteger(), persons);
  // Exactly one person per house has house position 1.
  EXPECT_EQ(F.Db.TargetValue("select count(*) from person where person_house_position_id = 1").AsInteger(),
            houses);
  EXPECT_EQ(F.Db.TargetValue("select count(*) from house where head_person_id is not null").AsInteger(),
            houses);
  // Only the 5,000 children carry a father.
  EXPECT_EQ(F.Db.TargetValue("select count(*) from person where father_person_id is not null").AsInteger(),
            persons / 2);
  // The four steps together must finish within 60 s.
  EXPECT_LT(total, 60.0);

  // A rerun without clearing, for comparison.
  F.View.Tick("ClearOldDataCheck", false);
  // Reset so the rerun's times are summed apart from the first run.
  total = 0;
  timed("ImportPersons (rerun, no clearing)", [&] { F.Form->ImportPersons(); });
  timed("SyncFamilies (rerun, no clearing)", [&] { F.Form->SyncFamilies(); });
  // The rerun without clearing leaves exactly one patient per person.
  EXPECT_EQ(F.Db.TargetValue("select count(*) from patient").AsInteger(), persons);
}

}  // namespace
}  // namespace jz
