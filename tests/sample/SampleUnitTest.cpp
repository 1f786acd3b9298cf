// The sample unit generator: deterministic for a seed, every source table filled, the
// data the importers depend on consistent (citizen numbers, Thai text, codes found in
// the target catalogues), and the refusal to write over existing rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>

#include "gateway/RowHelpers.h"
#include "gateway/Thai.h"
#include "sample/SampleUnit.h"
#include "support/TestDatabase.h"

namespace jz::test {
namespace {

// Sets only the person count and the seed, leaving every other option at its default, so that two
// calls with equal arguments ask the generator for the same unit.
TSampleOptions Options(int persons, uint64_t seed) {
  TSampleOptions o;
  o.Persons = persons;
  o.Seed = seed;
  return o;
}

// Maps each base table to the second column of the server's `checksum table` result, which is the
// checksum; the first column is the table name. Equal maps mean equal table contents. The
// determinism test compares these maps between two databases filled from the same seed.
std::map<std::string, std::string> Checksums(TConnection& c) {
  std::map<std::string, std::string> out;
  for (const auto& t : BaseTables(c))
    out[t] = c.Query("checksum table " + c.QuoteIdentifier(t)).Rows[0][1].AsText();
  return out;
}

// For single-value queries such as `count(*)`. The params fill the `?` placeholders in order, and
// the result is the first column of the first row, read as an integer.
int64_t Count(TConnection& c, const std::string& sql, const std::vector<TValue>& params = {}) {
  return c.Query(sql, params).Rows[0][0].AsInteger();
}

// One generated unit of 200 persons shared by the checks that only read it.
class SampleUnitTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. Every TEST_F below reads the same 200-person
  // unit (seed 11), so none of them may write to it, or later tests would see the change.
  static void SetUpTestSuite() {
    Db = new TTestDatabases();
    Result = GenerateSampleUnit(&Db->Source, &Db->Target, Options(200, 11));
  }
  // Deletes the databases after the last test of the suite and resets the pointer, so nothing can
  // reach the deleted databases through Db.
  static void TearDownTestSuite() {
    delete Db;
    Db = nullptr;
  }
  static TTestDatabases* Db;
  static TSampleResult Result;
};
TTestDatabases* SampleUnitTest::Db = nullptr;
TSampleResult SampleUnitTest::Result;

// Generates three units: a and b from seed 5 and c from seed 6. a and b must match table by table,
// in source and in target. c must differ in the listed tables, which shows the checksum reacts to
// the data and does not just match every time.
TEST(SampleUnitDeterminism, SameSeedGivesTheSameBytesAndAnotherSeedDoesNot) {
  TTestDatabases a, b, c;
  GenerateSampleUnit(&a.Source, &a.Target, Options(60, 5));
  GenerateSampleUnit(&b.Source, &b.Target, Options(60, 5));
  GenerateSampleUnit(&c.Source, &c.Target, Options(60, 6));
  const auto sourceA = Checksums(a.Source), sourceB = Checksums(b.Source), sourceC = Checksums(c.Source);
  // The generated source has exactly 37 base tables. This count must follow any table added to or
  // removed from the source schema.
  ASSERT_EQ(sourceA.size(), 37u);
  for (const auto& [table, sum] : sourceA) EXPECT_EQ(sum, sourceB.at(table)) << table;
  const auto targetA = Checksums(a.Target), targetB = Checksums(b.Target);
  for (const auto& [table, sum] : targetA) EXPECT_EQ(sum, targetB.at(table)) << table;
  // The checksums see the data: another seed changes the registry and the visits.
  for (const char* table : {"person", "house", "visit", "visitdrug"})
    EXPECT_NE(sourceA.at(table), sourceC.at(table)) << table;
}

// The database's base tables and SampleSourceTables() must have the same count. Each table must
// hold rows and have exactly one entry in Result.SourceRows, so the generator's own count and the
// database's count of person agree.
TEST_F(SampleUnitTest, EverySourceTableOfTheSchemaHasRows) {
  const auto tables = BaseTables(Db->Source);
  EXPECT_EQ(tables.size(), SampleSourceTables().size());
  for (const auto& t : tables) {
    EXPECT_GT(Count(Db->Source, "select count(*) from " + Db->Source.QuoteIdentifier(t)), 0) << t;
    EXPECT_EQ(Result.SourceRows.count(t), 1u) << t;
  }
  const int64_t persons = Count(Db->Source, "select count(*) from person");
  const int64_t visits = Count(Db->Source, "select count(*) from visit");
  const int64_t houses = Count(Db->Source, "select count(*) from house");
  EXPECT_EQ(persons, Result.SourceRows.at("person"));
  // About ten visits a person, three items a visit and four persons a house.
  EXPECT_GT(visits, persons * 6);
  EXPECT_LT(visits, persons * 15);
  EXPECT_GT(Count(Db->Source, "select count(*) from visitdrug"), visits * 2);
  EXPECT_GT(persons, houses * 3);
  EXPECT_LT(persons, houses * 6);
  EXPECT_EQ(Count(Db->Source, "select count(*) from cdrug"), 500);
}

// The main unit holds exactly the 200 requested persons. The second unit comes on top of them,
// with persons, villages and visits of its own.
TEST_F(SampleUnitTest, TheSecondUnitIsSmallAndKeyedApart) {
  EXPECT_EQ(Result.SecondUnit, "07713");
  const int64_t main =
      Count(Db->Source, "select count(*) from person where pcucodeperson = ?", {TValue("07712")});
  const int64_t second =
      Count(Db->Source, "select count(*) from person where pcucodeperson = ?", {TValue("07713")});
  EXPECT_EQ(main, 200);
  EXPECT_GT(second, 0);
  EXPECT_GT(Count(Db->Source, "select count(distinct pcucode) from village"), 1);
  EXPECT_GT(Count(Db->Source, "select count(*) from visit where pcucode = ?", {TValue("07713")}), 0);
  // Importers join on pid, visitno and hcode without the unit: they are unique across units.
  EXPECT_EQ(Count(Db->Source, "select count(distinct pid) from person"), main + second);
  EXPECT_EQ(Count(Db->Source, "select count(distinct visitno) from visit"),
            Count(Db->Source, "select count(*) from visit"));
  EXPECT_EQ(Count(Db->Source, "select count(distinct hcode) from house"),
            Count(Db->Source, "select count(*) from house"));
}

// Each query is a left-join anti-join that counts rows whose reference finds no row. A single
// orphan fails its case, and the case's What text names it.
TEST_F(SampleUnitTest, RowsPointAtEachOther) {
  struct TCase {
    const char* What;
    const char* Sql;  // counts the rows that point nowhere
  };
  const TCase cases[] = {
      {"person in no house",
       "select count(*) from person p left join house h on h.hcode = p.hcode where h.hcode is null"},
      {"house in no village",
       "select count(*) from house h left join village v on v.villcode = h.villcode where v.villcode is "
       "null"},
      {"visit of nobody",
       "select count(*) from visit v left join person p on p.pid = v.pid where p.pid is null"},
      {"vaccine without visit",
       "select count(*) from visitepi e left join visit v on v.visitno = e.visitno where v.visitno is null"},
      {"antenatal visit without pregnancy",
       "select count(*) from visitanc a left join visitancpregnancy g on g.pid = a.pid and g.pregno = "
       "a.pregno "
       "where g.pid is null"},
      {"delivered child who is no person",
       "select count(*) from visitancdeliverchild c left join person p on p.pid = c.pidchild where p.pid is "
       "null"},
      {"pupil of no school",
       "select count(*) from personstudent s left join villageschool c on c.villcode = s.villcode and "
       "c.schoolno = s.schoolno where c.villcode is null"},
      {"monk of no temple",
       "select count(*) from persontemplemem m left join villagetemple t on t.villcode = m.villcode and "
       "t.templeno = m.templeno where t.villcode is null"},
      {"father number of nobody",
       "select count(*) from person c left join person f on f.idcard = c.fatherid where c.fatherid is not "
       "null "
       "and f.pid is null"},
  };
  for (const auto& c : cases) EXPECT_EQ(Count(Db->Source, c.Sql), 0) << c.What;
  // Most persons live at the house their address names; a few are registered elsewhere.
  const int64_t atHome = Count(Db->Source,
                               "select count(*) from person p join house h on h.hcode = p.hcode "
                               "and h.hno = p.hnomoi");
  // More than 80% of persons must live at their address, counted with integer division. With 216
  // persons, 216 * 8 / 10 = 172, so more than 172 must match.
  EXPECT_GT(atHome, Count(Db->Source, "select count(*) from person") * 8 / 10);
  // At least one house must name a person in its pid.
  EXPECT_GT(Count(Db->Source, "select count(*) from house where pid is not null"), 0);
}

// Empty numbers are counted apart, and only non-empty ones are checked for length and uniqueness.
// The sample must hold at least two invalid and two empty numbers. The valid ones must exceed 95%
// of all persons, counted with integer division: with 216 persons, 19 * 216 / 20 = 205, so at
// least 206 must be valid.
TEST_F(SampleUnitTest, CitizenNumbersAreValidExceptAFewAndUnique) {
  int valid = 0, invalid = 0, empty = 0;
  std::set<std::string> seen;
  for (const auto& r : Db->Source.Query("select idcard from person").Rows) {
    const std::string id = r[0].AsText();
    if (id.empty()) {
      ++empty;
      continue;
    }
    EXPECT_EQ(id.size(), 13u) << id;
    EXPECT_TRUE(seen.insert(id).second) << "duplicate " << id;
    (IsValidCitizenId(id) ? valid : invalid)++;
  }
  EXPECT_GE(invalid, 2);
  EXPECT_GE(empty, 2);
  EXPECT_GT(valid, 19 * (valid + invalid + empty) / 20);
  // Officers have valid numbers of their own.
  for (const auto& r : Db->Source.Query("select idcard from user").Rows)
    EXPECT_TRUE(IsValidCitizenId(r[0].AsText()));
}

// Each value must contain at least one byte from 0x80 up, and every such byte must lie between
// 0xA1 and 0xFB. In columns marked LettersOnly, any ASCII byte fails, spaces included. Each value
// must also convert to valid UTF-8 that contains no '?', and that UTF-8 must convert back to the
// same bytes.
TEST_F(SampleUnitTest, ThaiTextIsTis620) {
  struct TCase {
    const char* Sql;
    bool LettersOnly;  // names: Thai letters and vowels only
  };
  const TCase cases[] = {{"select fname from person", true},
                         {"select lname from person", true},
                         {"select villname from village where villno > 0", true},
                         {"select prename from person", false},
                         {"select symptoms from visit", false},
                         {"select templename from villagetemple", true},
                         {"select occupaname from coccupa", false}};
  for (const auto& c : cases) {
    const TDataPacket p = Db->Source.Query(c.Sql);
    ASSERT_FALSE(p.Rows.empty()) << c.Sql;
    for (const auto& r : p.Rows) {
      const std::string text = r[0].AsText();
      ASSERT_FALSE(text.empty()) << c.Sql;
      bool thai = false;
      for (unsigned char ch : text) {
        if (ch >= 0x80) {
          EXPECT_TRUE(ch >= 0xA1 && ch <= 0xFB) << c.Sql << ": byte " << static_cast<int>(ch);
          thai = true;
        } else if (c.LettersOnly) {
          ADD_FAILURE() << c.Sql << ": ASCII in " << Tis620ToUtf8(text);
        }
      }
      EXPECT_TRUE(thai) << c.Sql;
      const std::string utf8 = Tis620ToUtf8(text);
      EXPECT_TRUE(IsValidUtf8(utf8));
      EXPECT_EQ(utf8.find('?'), std::string::npos) << utf8;
      EXPECT_EQ(Utf8ToTis620(utf8), text);
    }
  }
}

// The target must hold one opdconfig row for the main unit, an hn_digit of "7", the listed
// hospital type, and a non-empty name for the second unit. Each code the source uses must appear
// in its target catalogue.
TEST_F(SampleUnitTest, TargetCataloguesCoverTheSourceCodes) {
  TConnection& t = Db->Target;
  EXPECT_EQ(Count(t, "select count(*) from opdconfig where hospitalcode = ?", {TValue("07712")}), 1);
  EXPECT_EQ(
      t.Query("select sys_value from sys_var where sys_name = ?", {TValue("hn_digit")}).Rows[0][0].AsText(),
      "7");
  // The unit itself is no hospital, so the hospital-side tables are the program's to fill.
  const std::string hosptype =
      t.Query("select hosptype from hospcode where hospcode = ?", {TValue("07712")}).Rows[0][0].AsText();
  EXPECT_EQ(hosptype, Tis("สถานีอนามัย"));
  EXPECT_FALSE(
      Tis620ToUtf8(Db->Target.Query("select name from hospcode where hospcode = ?", {TValue("07713")})
                       .Rows[0][0]
                       .AsText())
          .empty());
  // Every vaccine, duty and right the source uses has its catalogue row in the target.
  std::set<std::string> catalogue;
  // The vaccine codes of the five catalogues are merged into one set. A source vaccine code passes
  // if any of the five catalogues holds it.
  for (const char* sql :
       {"select vaccine_code from person_vaccine", "select wbc_vaccine_code from wbc_vaccine",
        "select vaccine_code from student_vaccine", "select anc_service_code from anc_service",
        "select vaccine_code from epi_vaccine"})
    for (const auto& r : t.Query(sql).Rows) catalogue.insert(r[0].AsText());
  for (const auto& r : Db->Source.Query("select distinct vaccinecode from visitepi").Rows)
    EXPECT_TRUE(catalogue.count(r[0].AsText())) << r[0].AsText();
  std::set<std::string> duties, rights;
  for (const auto& r : t.Query("select hcis_code from person_duty").Rows) duties.insert(r[0].AsText());
  for (const auto& r : Db->Source.Query("select distinct typecode from persontype").Rows)
    EXPECT_TRUE(duties.count(r[0].AsText())) << r[0].AsText();
  for (const auto& r : t.Query("select pttype from pttype").Rows) rights.insert(r[0].AsText());
  for (const auto& r : Db->Source.Query("select distinct rightcode from person").Rows)
    EXPECT_TRUE(rights.count(r[0].AsText())) << r[0].AsText();
  // The coverage summary writes vaccine_<check code>_date: each check code has its column.
  const TTableInfo& epi = t.TableInfo("person_epi");
  // The check codes are lowercased before the column name is built, so a check code "Bcg" needs a
  // column vaccine_bcg_date in person_epi.
  for (const auto& r : t.Query("select distinct lower(check_code) from epi_vaccine").Rows)
    EXPECT_NE(epi.Column("vaccine_" + r[0].AsText() + "_date"), nullptr) << r[0].AsText();
  // Dispensed items are catalogue items, but for the few that left the catalogue.
  const int64_t items = Count(Db->Source, "select count(*) from visitdrug");
  const int64_t unknown = Count(Db->Source,
                                "select count(*) from visitdrug v left join cdrug d on d.drugcode = "
                                "v.drugcode where d.drugcode is null");
  // The dispensed items whose code cdrug lacks must be under 1% of all dispensed items.
  // Multiplying by 100 keeps the comparison in integers.
  EXPECT_LT(unknown * 100, items);
  EXPECT_GT(Count(t, "select count(*) from serial where name = ?", {TValue("person_anc_id")}), 0);
}

// The primary key columns of every source table, as the fixture schema declares them.
std::map<std::string, std::vector<std::string>> SourcePrimaryKeys() {
  // Scans the schema file line by line. A table name comes from the latest CREATE TABLE line, so
  // each PRIMARY KEY line is credited to the table declared before it. From a line such as
  // ``PRIMARY KEY (`pcucode`,`pid`)`` it collects the backquoted names in order, here {"pcucode",
  // "pid"}.
  std::ifstream in(std::string(JZ_FIXTURES_DIR) + "/jhcis.sql");
  const std::regex create("CREATE TABLE `([^`]+)`"), primary("PRIMARY KEY \\(([^)]*)\\)"),
      column("`([^`]+)`");
  std::map<std::string, std::vector<std::string>> keys;
  std::string line, table;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, create)) table = m[1];
    if (!std::regex_search(line, m, primary)) continue;
    const std::string list = m[1];
    for (std::sregex_iterator it(list.begin(), list.end(), column), end; it != end; ++it)
      keys[table].push_back((*it)[1]);
  }
  return keys;
}

// The generator's rows in memory: per table the rows and the primary keys seen twice.
struct TGeneratedRows {
  // Rows: the number of rows the generator passed to the callback, per table.
  std::map<std::string, int64_t> Rows;
  // Duplicates: per table, the key text of each row whose primary key had already been seen.
  std::map<std::string, std::vector<std::string>> Duplicates;
  std::map<std::string, std::string> BirthOfPerson;                   // "unit|pid" -> birth
  std::vector<std::map<std::string, std::string>> DeliveredChildren;  // rows of visitancdeliverchild
  uint64_t Hash = 1469598103934665603ull;                             // FNV-1a of every table name and value
  TSampleResult Result;
};

// Parses the schema file once per process, through the static. Each row the generator produces
// passes through the callback and is counted, hashed and checked for a repeated key. Person births
// and delivered-child rows are kept for the twin check. Nothing is written to a database.
TGeneratedRows GenerateInMemory(int persons, uint64_t seed) {
  static const auto keys = SourcePrimaryKeys();
  TGeneratedRows out;
  std::map<std::string, std::set<std::string>> seen;
  std::map<std::string, std::vector<size_t>> keyColumns;
  // Mixes each byte in with XOR, then multiplies. After each string it also mixes in 0xFF as a
  // separator, so "ab" then "c" hashes differently from "a" then "bc".
  auto mix = [&](const std::string& s) {
    for (unsigned char c : s) out.Hash = (out.Hash ^ c) * 1099511628211ull;
    out.Hash = (out.Hash ^ 0xFF) * 1099511628211ull;
  };
  auto named = [](const std::vector<std::string>& columns, const std::vector<TValue>& row) {
    std::map<std::string, std::string> m;
    // Turns a row into a column-to-text map, with a null as an empty string.
    for (size_t i = 0; i < columns.size(); ++i) m[columns[i]] = row[i].IsNull() ? "" : row[i].AsText();
    return m;
  };
  out.Result = GenerateSampleRows(
      Options(persons, seed),
      [&](const std::string& table, const std::vector<std::string>& columns, const std::vector<TValue>& row) {
        ++out.Rows[table];
        mix(table);
        // A null is mixed in as a marker text, so a null and a text value hash apart.
        for (const auto& v : row) mix(v.IsNull() ? std::string("\x01null") : v.AsText());
        // Resolves the key column positions on the first row of each table and reuses them for
        // every later row of that table. The ASSERTs fail when the schema file lacks the table or
        // a key column is missing from the generated columns.
        auto [key, fresh] = keyColumns.try_emplace(table);
        if (fresh) {
          ASSERT_EQ(keys.count(table), 1u) << table;
          for (const auto& c : keys.at(table)) {
            const auto at = std::find(columns.begin(), columns.end(), c);
            ASSERT_NE(at, columns.end()) << table << "." << c;
            key->second.push_back(static_cast<size_t>(at - columns.begin()));
          }
        }
        std::string text;
        // Joins the key values, each followed by '|'. The key (pcucode, pid) with the values 07712
        // and 15 gives "07712|15|".
        for (size_t i : key->second) text += row[i].AsText() + "|";
        if (!seen[table].insert(text).second) out.Duplicates[table].push_back(text);
        if (table == "person") {
          auto p = named(columns, row);
          out.BirthOfPerson[p["pcucodeperson"] + "|" + p["pid"]] = p["birth"];
        }
        if (table == "visitancdeliverchild") out.DeliveredChildren.push_back(named(columns, row));
      });
  return out;
}

TEST(SampleUnitSizes, UnitsPastTwentyThousandPersonsKeepEveryPrimaryKeyUnique) {
  // Seed 1 once stopped between 15,000 and 20,000 persons on a pregnancy key, seed 2 at 2,000:
  // siblings born on the same day (twins) each got a pregnancy of the same number.
  struct TCase {
    int Persons;
    uint64_t Seed;
  };
  // Runs a large unit (30,000 persons, seed 1) and a smaller one (2,000, seed 2). SCOPED_TRACE
  // names the case in each failure.
  for (const TCase c : {TCase{30000, 1}, TCase{2000, 2}}) {
    SCOPED_TRACE(std::to_string(c.Persons) + " persons, seed " + std::to_string(c.Seed));
    const TGeneratedRows g = GenerateInMemory(c.Persons, c.Seed);
    EXPECT_EQ(g.Rows.size(), SampleSourceTables().size());
    for (const auto& [table, duplicates] : g.Duplicates)
      ADD_FAILURE() << table << ": " << duplicates.size() << " duplicate keys, first " << duplicates.front();
    // Besides the requested persons, the second unit adds max(16, Persons / 100) persons. That
    // gives 30,000 + 300 = 30,300 rows for the large case and 2,000 + 20 = 2,020 for the smaller
    // one.
    EXPECT_EQ(g.Rows.at("person"), c.Persons + std::max(16, c.Persons / 100));
    EXPECT_EQ(g.Result.SourceRows, g.Rows);
    // Twins are one delivery with two children, born on the same day.
    std::map<std::string, std::vector<std::string>> birthsOfDelivery;
    // Groups the children's births by the mother's unit, pid and pregno. The `.at` lookup throws
    // if a delivered child is not among the generated persons.
    for (const auto& row : g.DeliveredChildren)
      birthsOfDelivery[row.at("pcucodeperson") + "|" + row.at("pid") + "|" + row.at("pregno")].push_back(
          g.BirthOfPerson.at(row.at("pcucodechild") + "|" + row.at("pidchild")));
    int twins = 0;
    for (const auto& [delivery, births] : birthsOfDelivery) {
      if (births.size() < 2) continue;
      ++twins;
      // Within a delivery of two or more children, every birth must equal the first. At least one
      // such delivery must exist.
      for (const auto& b : births) EXPECT_EQ(b, births.front()) << delivery;
    }
    EXPECT_GT(twins, 0);
  }
}

TEST(SampleUnitSizes, RowsInMemoryAreTheRowsWrittenAndFollowTheSeed) {
  TTestDatabases db;
  // A null target makes the generator write only the source. The counts it reports must equal the
  // counts the in-memory run produces for the same seed and the counts the tables hold. The hash
  // must also match for seed 3 and differ for seed 4.
  const TSampleResult written = GenerateSampleUnit(&db.Source, nullptr, Options(120, 3));
  const TGeneratedRows a = GenerateInMemory(120, 3), b = GenerateInMemory(120, 3),
                       c = GenerateInMemory(120, 4);
  EXPECT_EQ(a.Rows, written.SourceRows);
  for (const auto& [table, rows] : a.Rows)
    EXPECT_EQ(db.SourceValue("select count(*) from " + db.Source.QuoteIdentifier(table)).AsInteger(), rows)
        << table;
  EXPECT_EQ(a.Hash, b.Hash);
  EXPECT_NE(a.Hash, c.Hash);
}

TEST(SampleUnitGuard, RefusesTablesThatHoldRows) {
  TTestDatabases db;
  GenerateSampleUnit(&db.Source, nullptr, Options(20, 1));
  // A null target leaves the target untouched, so serial stays empty.
  EXPECT_EQ(db.TargetValue("select count(*) from serial").AsInteger(), 0);  // the target was skipped
  const int64_t persons = db.SourceValue("select count(*) from person").AsInteger();
  // A second run into a source that already holds rows must throw. The person count afterwards
  // shows nothing was added. The same run into a filled target throws too.
  EXPECT_THROW(GenerateSampleUnit(&db.Source, nullptr, Options(20, 1)), EDatabaseError);
  EXPECT_EQ(db.SourceValue("select count(*) from person").AsInteger(), persons);
  GenerateSampleUnit(nullptr, &db.Target, Options(20, 1));
  EXPECT_THROW(GenerateSampleUnit(nullptr, &db.Target, Options(20, 1)), EDatabaseError);
  // A Today value that is no valid date, and a person count one past kMaxSamplePersons, must each
  // throw. The fresh source still holds no persons afterwards.
  TSampleOptions bad = Options(20, 1);
  bad.Today = "2026-13-40";
  TTestDatabases fresh;
  EXPECT_THROW(GenerateSampleUnit(&fresh.Source, nullptr, bad), EDatabaseError);
  EXPECT_THROW(GenerateSampleUnit(&fresh.Source, nullptr, Options(kMaxSamplePersons + 1, 1)), EDatabaseError);
  EXPECT_EQ(fresh.SourceValue("select count(*) from person").AsInteger(), 0);
}

}  // namespace
}  // namespace jz::test
