// Disabilities: one person_deformed row per person, detail rows per disability kind (the
// last digit of the type code), reruns in place, a type code without a digit ending the import,
// and a date found that is no calendar date read as none.
#include <gtest/gtest.h>

#include "support/TestDatabase.h"

namespace jz {
namespace {

using test::Tis;

class DisabilitiesTest : public ::testing::Test {
 protected:
  void SetUp() override { F.Prepare(); }
  void AddPerson(const std::string& unit, int pid, const std::string& no, const char* registered) {
    F.Db.Source.Execute(
        "insert into personunable (pcucodeperson, pid, registerno, dateregister) values (?, ?, ?, ?)",
        {TValue(unit), TValue(pid), TValue(no), TValue(registered)});
  }
  void AddType(int pid, const std::string& typecode, const char* found) {
    F.Db.Source.Execute(
        "insert into personunable1type (pcucodeperson, pid, typecode, datefound) "
        "values ('07712', ?, ?, ?)",
        {TValue(pid), TValue(typecode), TValue(found)});
  }
  void Import(bool clear) {
    F.View.Tick("ClearOldDataCheck", clear);
    F.Form->ImportDisabilities();
  }
  TValue Target(const std::string& sql, const std::vector<TValue>& params = {}) {
    return F.Db.TargetValue(sql, params);
  }
  test::TMigrationFixture F;
};

TEST_F(DisabilitiesTest, OneRowPerPersonAndOneDetailPerKind) {
  const std::string number = Tis("ทะเบียน 12/3");
  AddPerson("07712", 5, number, "2021-01-01");
  AddPerson("99999", 5, "other", "2022-02-02");  // another unit's person 5 is somebody else: left out
  AddPerson("07712", 6, "6", "2021-03-03");
  AddType(5, "01", "2020-01-01");
  AddType(5, "02", "2020-02-02");
  AddType(5, "11", "2020-11-11");  // same kind as 01
  Import(true);

  EXPECT_TRUE(F.View.Logged("Importing... Person Deformed data"));
  EXPECT_EQ(Target("select count(*) from person_deformed").AsInteger(), 2);
  EXPECT_EQ(Target("select hex(deformed_no) from person_deformed where person_id = 5").AsText(),
            Target("select hex(?)", {TValue(number)}).AsText());
  EXPECT_EQ(Target("select register_date from person_deformed where person_id = 5").AsText(), "2021-01-01");
  const int64_t id5 =
      Target("select person_deformed_id from person_deformed where person_id = 5").AsInteger();
  EXPECT_EQ(id5, 1);

  struct Case {
    int Kind;
    const char* Found;
  } cases[] = {{1, "2020-11-11"}, {2, "2020-02-02"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Kind);
    EXPECT_EQ(Target("select deformed_date from person_deformed_detail where person_deformed_id = ? and "
                     "deformed_id = ?",
                     {TValue(id5), TValue(c.Kind)})
                  .AsText(),
              c.Found);
  }
  EXPECT_EQ(Target("select count(*) from person_deformed_detail").AsInteger(), 2);

  // A rerun without clearing edits the same rows and draws no numbers.
  Import(false);
  EXPECT_EQ(Target("select count(*) from person_deformed").AsInteger(), 2);
  EXPECT_EQ(Target("select count(*) from person_deformed_detail").AsInteger(), 2);
  EXPECT_EQ(Target("select serial_no from serial where name = 'person_deformed_detail_id'").AsInteger(), 2);
}

class DisabilitiesFailureTest : public DisabilitiesTest,
                                public ::testing::WithParamInterface<std::pair<const char*, const char*>> {};

// A bad type code ends the import at the person it belongs to.
TEST_P(DisabilitiesFailureTest, EndsTheImportAtThePerson) {
  AddPerson("07712", 1, "1", "2021-01-01");
  AddPerson("07712", 2, "2", "2021-01-01");
  AddType(1, "03", "2020-01-01");
  AddType(2, GetParam().first, GetParam().second);
  F.View.Tick("ClearOldDataCheck", true);
  EXPECT_THROW(F.Form->ImportDisabilities(), std::exception);
  // What was posted before the error stays; the failing person's row was never posted.
  EXPECT_EQ(Target("select deformed_id from person_deformed_detail").AsInteger(), 3);
  EXPECT_EQ(Target("select count(*) from person_deformed").AsInteger(), 1);
}

INSTANTIATE_TEST_SUITE_P(BadTypes, DisabilitiesFailureTest,
                         ::testing::Values(std::make_pair("0A", "2020-01-01")));

// A date found that is no calendar date (zero month and day) reads as none: the detail row is
// written as for a type without a date, and the import goes on.
TEST_F(DisabilitiesTest, AnImpossibleDateFoundIsTakenAsNoDate) {
  AddPerson("07712", 1, "1", "2021-01-01");
  AddPerson("07712", 2, "2", "2021-01-01");
  AddType(1, "02", "2010-00-00");
  F.Db.Source.Execute(
      "insert into personunable1type (pcucodeperson, pid, typecode, datefound) values "
      "('07712', 2, '02', null)");
  Import(true);
  const std::string sql =
      "select ifnull(d.deformed_date, 'none') from person_deformed_detail d join person_deformed p "
      "on p.person_deformed_id = d.person_deformed_id where p.person_id = ?";
  EXPECT_EQ(Target("select count(*) from person_deformed_detail").AsInteger(), 2);
  EXPECT_EQ(Target(sql, {TValue(1)}).AsText(), Target(sql, {TValue(2)}).AsText());
}

}  // namespace
}  // namespace jz
