// The immunisation coverage summary against the private MariaDB, on a hand-made target: the
// percentage of due check codes received at the person's age, the date columns per check code
// (a combined vaccine filling several), the appointment date and the service-area flag.
#include <gtest/gtest.h>

#include <optional>

#include "gateway/RowHelpers.h"
#include "support/TestDatabase.h"

namespace jz {
namespace {

class CoverageSummaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    F.Prepare();
    // Catalogue: code, check code, age window in months, in use, combined.
    F.Db.Target.Execute(
        "insert into epi_vaccine (epi_vaccine_id, vaccine_code, check_code, age_min, age_max, "
        "vaccine_in_use, "
        "combine_vaccine) values "
        "(1, 'BCG', 'BCG', 0, 1, 'Y', 'N'), (2, 'HBV1', 'HBV1', 0, 1, null, 'N'), (3, 'DTP1', 'DTP1', 2, 2, "
        "'Y', 'N'), "
        "(4, 'OPV1', 'OPV1', 2, 2, 'Y', 'N'), (5, 'DTPHB', 'DTPHB', 2, 2, 'Y', 'Y'), "
        "(6, 'JE1', 'JE1', 18, 30, 'Y', 'N'), "
        "(7, 'OLD', 'OLD', null, null, 'N', 'N'), (8, 'MMR', 'MMR', null, null, 'Y', 'N'), "
        "(9, 'XYZ', 'XYZ', 0, 12, 'Y', 'N')");
    F.Db.Target.Execute(
        "insert into vaccine_combination (vaccine_code, vaccine_combine_code) values "
        "('BCG', 'BCG'), ('HBV1', 'HBV1'), ('DTP1', 'DTP1'), ('OPV1', 'OPV1'), ('JE1', 'JE1'), "
        "('MMR', 'MMR'), ('XYZ', 'XYZ'), ('DTPHB', 'DTP1'), ('DTPHB', 'HBV1')");
    F.Db.Target.Execute("insert into village (village_id, village_moo) values (1, '0'), (2, '1')");
    F.Db.Target.Execute("insert into house (house_id, village_id) values (10, 1), (20, 2)");
  }

  // A person born the given number of months before today (none: no birth date).
  void AddPerson(int id, std::optional<int> months, const TValue& house) {
    const TValue birth =
        months ? TValue(AddMonthsClamped(TDateTime::Now(), -*months).SqlDate()) : TValue::Null();
    F.Db.Target.Execute("insert into person (person_id, birthdate, house_id) values (?, ?, ?)",
                        {TValue(id), birth, house});
    F.Db.Target.Execute(
        "insert into person_epi (person_epi_id, person_id, vaccine_percent) values (?, ?, 77)",
        {TValue(id), TValue(id)});
  }
  // A vaccination visit of the person with the vaccines given there.
  void Give(int visitId, int person, const std::string& vn, const TValue& date,
            const std::vector<int>& vaccines) {
    F.Db.Target.Execute(
        "insert into person_epi_vaccine (person_epi_vaccine_id, person_epi_id, vn, vaccine_date) "
        "values (?, ?, ?, ?)",
        {TValue(visitId), TValue(person), TValue(vn), date});
    for (int v : vaccines)
      F.Db.Target.Execute(
          "insert into person_epi_vaccine_list (person_epi_vaccine_list_id, person_epi_vaccine_id, "
          "epi_vaccine_id) values (?, ?, ?)",
          {TValue(visitId * 10 + v), TValue(visitId), TValue(v)});
  }
  TValue Epi(int person, const std::string& column) {
    return F.Db.TargetValue("select " + column + " from person_epi where person_id = ?", {TValue(person)});
  }
  std::string Date(int person, const std::string& column) {
    return Epi(person, "cast(" + column + " as char)").AsText();
  }

  test::TMigrationFixture F;
};

TEST_F(CoverageSummaryTest, PercentDatesAppointmentAndAreaPerPerson) {
  AddPerson(1, 0, TValue::Null());  // due: MMR only (no age_min)
  AddPerson(2, 5, TValue(10));      // due: BCG HBV1 DTP1 OPV1 MMR; lives in village "0"
  AddPerson(3, std::nullopt, TValue(20));
  AddPerson(4, 36, TValue(20));  // due: BCG HBV1 DTP1 OPV1 JE1 MMR XYZ
  Give(11, 1, "V11", TValue("2024-01-01"), {8});
  Give(21, 2, "V21", TValue("2024-02-01"), {1});
  Give(22, 2, "V22", TValue("2024-04-02"), {5});  // the combined vaccine covers DTP1 and HBV1
  Give(23, 2, "V23", TValue::Null(), {4});        // no date: the stored one stays
  Give(31, 3, "V31", TValue("2024-03-03"), {6});
  Give(41, 4, "V41", TValue("2024-05-05"), {9});  // XYZ has no date column
  F.Db.Target.Execute("update person_epi set vaccine_opv1_date = '2001-01-01' where person_id = 2");
  F.Db.Target.Execute("insert into oapp (oapp_id, vn, nextdate) values (1, 'V22', '2024-06-02')");

  F.Form->cxButton2Click();

  struct Expected {
    int Person;
    TValue Percent;
    const char* OutRegion;
  } cases[] = {{1, TValue(100), "N"},
               {2, TValue(60), "Y"},   // 3 vaccines (BCG, DTPHB, OPV1) of 5 due codes
               {3, TValue(77), "N"},   // no birth date: the stored percentage stays
               {4, TValue(14), "N"}};  // 1 of 7, truncated
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Person);
    EXPECT_EQ(Epi(c.Person, "vaccine_percent"), c.Percent);
    EXPECT_EQ(Epi(c.Person, "out_region").AsText(), c.OutRegion);
  }
  EXPECT_EQ(Date(1, "vaccine_mmr_date"), "2024-01-01");
  EXPECT_EQ(Date(2, "vaccine_bcg_date"), "2024-02-01");
  EXPECT_EQ(Date(2, "vaccine_dtp1_date"), "2024-04-02");
  EXPECT_EQ(Date(2, "vaccine_hbv1_date"), "2024-04-02");
  EXPECT_EQ(Date(2, "vaccine_opv1_date"), "2001-01-01");
  EXPECT_EQ(Date(2, "app_date"), "2024-06-02");
  EXPECT_TRUE(Epi(1, "app_date").IsNull());  // no appointment: nothing written
  EXPECT_TRUE(Epi(4, "vaccine_bcg_date").IsNull());
  EXPECT_EQ(Date(3, "vaccine_je1_date"), "2024-03-03");

  // Nothing depends on earlier summary values.
  const std::string all =
      "select group_concat(concat_ws(':', person_epi_id, vaccine_percent, out_region, app_date, "
      "vaccine_bcg_date, vaccine_dtp1_date, vaccine_hbv1_date, vaccine_mmr_date, vaccine_je1_date) "
      "order by person_epi_id) from person_epi";
  const std::string first = F.Db.TargetValue(all).AsText();
  F.Form->cxButton2Click();
  EXPECT_EQ(F.Db.TargetValue(all).AsText(), first);
  EXPECT_TRUE(F.View.LogLines.empty());
}

TEST_F(CoverageSummaryTest, ACheckCodeGivenOnTwoDatesTakesTheFirstTheTargetGivesForThePerson) {
  AddPerson(5, 36, TValue(20));
  AddPerson(6, 36, TValue(20));
  Give(51, 5, "V51", TValue("2024-02-02"), {1});
  Give(52, 5, "V52", TValue("2024-01-01"), {1, 3});
  Give(61, 6, "V61", TValue("2024-03-03"), {1});
  F.Form->cxButton2Click();
  // Person 5's date is the one the person's own look-up gives first, whatever the server's order.
  const TDataPacket own = F.Db.Target.Query(
      "select wv2.check_code, e2.vaccine_date from person_epi_vaccine e2,person_epi e1, "
      "person_epi_vaccine_list d "
      ",epi_vaccine wv,vaccine_combination vc,epi_vaccine wv2  where e1.person_id = ?  and e1.person_epi_id "
      "= "
      "e2.person_epi_id and  e2.person_epi_vaccine_id = d.person_epi_vaccine_id  and d.epi_vaccine_id =  "
      "wv.epi_vaccine_id and wv.vaccine_code = vc.vaccine_code and  wv2.vaccine_code = "
      "vc.vaccine_combine_code ",
      {TValue(5)});
  std::string first;
  for (const TRow& r : own.Rows)
    if (r[0].AsText() == "BCG") {
      first = r[1].AsDateTime().SqlDate();
      break;
    }
  EXPECT_EQ(Date(5, "vaccine_bcg_date"), first);
  EXPECT_EQ(Date(5, "vaccine_dtp1_date"), "2024-01-01");
  EXPECT_EQ(Epi(5, "vaccine_percent").AsInteger(), 28);  // BCG and DTP1 of 7 due codes
  EXPECT_EQ(Date(6, "vaccine_bcg_date"), "2024-03-03");
  EXPECT_EQ(Epi(6, "vaccine_percent").AsInteger(), 14);
}

TEST_F(CoverageSummaryTest, NoDueCheckCodeGivesZero) {
  F.Db.Target.Execute("delete from epi_vaccine where check_code = 'MMR'");
  AddPerson(1, 0, TValue::Null());
  Give(11, 1, "V11", TValue("2024-01-01"), {1});
  F.Form->cxButton2Click();
  EXPECT_EQ(Epi(1, "vaccine_percent").AsInteger(), 0);
  EXPECT_EQ(Date(1, "vaccine_bcg_date"), "2024-01-01");
}

TEST_F(CoverageSummaryTest, AMissingPercentColumnEndsTheSummary) {
  AddPerson(1, 5, TValue::Null());
  F.Db.Target.Execute("alter table person_epi drop column vaccine_percent");
  EXPECT_ANY_THROW(F.Form->cxButton2Click());
}

}  // namespace
}  // namespace jz
