// A JHCIS database holding two units that reuse the same person and visit numbers: a run for
// one unit brings nothing of the other unit's persons across (visits and their children,
// immunisations, appointments, registers), and counts what it left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/TestDatabase.h"

namespace jz {
namespace {

using test::Tis;

class OtherUnitsTest : public ::testing::Test {
 protected:
  // Unit 07712 is chosen; 07713 numbers its own persons and visits from 1 as well.
  void SetUp() override {
    auto& src = F.Db.Source;
    auto& dst = F.Db.Target;
    src.Execute(
        "insert into village (pcucode, villcode, villno, villname) values ('07712', '77010401', 1, 'a'), "
        "('07713', '77020101', 1, 'b')");
    dst.Execute("insert into opdconfig (hospitalcode) values ('07712')");
    dst.Execute("insert into hospcode (hospcode, name, hosptype) values ('07712', 'a', ?)",
                {TValue(Tis("สถานีอนามัย"))});
    dst.Execute(
        "insert into person_duty (person_duty_id, person_duty_name, hcis_code) values (10, 'vhv', '01')");
    src.Execute(
        "insert into cdrug (drugcode, drugname, drugtype) values ('D1', 'a', '01'), ('D2', 'b', '01')");

    // Person 5 of each unit. This unit's: one visit (Z99, D1), a role, a milestone.
    for (const auto& [unit, visitNo, date, diag, drug] :
         {std::tuple{"07712", 1, "2012-05-03", "Z99", "D1"},
          std::tuple{"07713", 1, "2012-06-01", "J069", "D2"},
          std::tuple{"07713", 2, "2012-07-01", "J069", "D2"}}) {
      src.Execute(
          "insert into visit (pcucode, visitno, pcucodeperson, pid, visitdate) values (?, ?, ?, 5, ?)",
          {TValue(unit), TValue(visitNo), TValue(unit), TValue(date)});
      src.Execute("insert into visitdiag (pcucode, visitno, diagcode, dxtype) values (?, ?, ?, '01')",
                  {TValue(unit), TValue(visitNo), TValue(diag)});
      src.Execute("insert into visitdrug (pcucode, visitno, drugcode, unit) values (?, ?, ?, 1)",
                  {TValue(unit), TValue(visitNo), TValue(drug)});
    }
    // A visit made at this unit for the other unit's person 6.
    src.Execute(
        "insert into visit (pcucode, visitno, pcucodeperson, pid, visitdate) values "
        "('07712', 3, '07713', 6, '2012-05-04')");
    src.Execute(
        "insert into persontype (pcucodeperson, pid, typecode) values ('07712', 5, '01'), ('07713', 5, "
        "'01'), "
        "('07713', 6, '01')");
    src.Execute(
        "insert into persongrow (pcucodeperson, pid, growcode, agemonthcan) values ('07712', 5, '01', 3), "
        "('07713', 5, '02', 9)");

    // Only the other unit's: a death, a disability, behaviour, a pregnancy risk, a delivered child,
    // an immunisation and its appointment, all under numbers this unit uses.
    src.Execute("insert into persondeath (pcucodeperson, pid, deaddate) values ('07713', 5, '2013-01-01')");
    src.Execute("insert into personunable (pcucodeperson, pid, registerno) values ('07713', 5, 'x')");
    src.Execute("insert into personbehavior (pcucodeperson, pid, ciga) values ('07713', 5, '1')");
    src.Execute(
        "insert into visitancrisk (pcucodeperson, pid, pregno, ancriskcode) values ('07713', 5, 1, '3')");
    dst.Execute("insert into person_anc (person_anc_id, person_id, preg_no) values (1, 5, 1)");
    src.Execute(
        "insert into visitancdeliverchild (pcucodeperson, pid, pregno, childno, pidchild) values "
        "('07713', 6, 1, 1, 5)");
    src.Execute(
        "insert into visitepi (pcucode, visitno, vaccinecode, pcucodeperson, pid, dateepi) values "
        "('07713', 1, 'BCG', '07713', 5, '2012-06-01'), ('07713', 2, 'DTP4', '07713', 5, '2012-07-01')");
    src.Execute(
        "insert into visitepiappoint (pcucode, visitno, vaccinecode, pcucodeperson, pid, dateappoint) "
        "values ('07713', 1, 'DTP4', '07713', 5, '2012-09-01')");
    dst.Execute("insert into person_vaccine (person_vaccine_id, vaccine_code) values (1, 'BCG')");
    dst.Execute("insert into epi_vaccine (epi_vaccine_id, vaccine_code) values (4, 'DTP4')");

    for (const char* box :
         {"VisitCheck", "PersonVillageDutyCheck", "PersonDeformedCheck", "WBCCheck", "PersonBehaviorCheck",
          "EPICheck", "DeathCheckBox", "DevelopCheck", "PersonRiskCheck"})
      F.View.Tick(box);
    F.View.Tick("ClearOldDataCheck", false);
  }
  int64_t Count(const std::string& table) {
    return F.Db.TargetValue("select count(*) from " + table).AsInteger();
  }
  const TImportStats* Stats(const std::string& importer) {
    const auto& all = F.Form->RunStats();
    auto it =
        std::find_if(all.begin(), all.end(), [&](const TImportStats& s) { return s.Importer == importer; });
    return it == all.end() ? nullptr : &*it;
  }
  test::TMigrationFixture F;
};

TEST_F(OtherUnitsTest, NothingOfTheOtherUnitReachesThisUnitsPersons) {
  F.Form->RunImport();
  ASSERT_EQ(F.View.Messages, std::vector<std::string>{"Done."});

  // One visit of person 5: this unit's, with its own diagnosis and item.
  EXPECT_EQ(Count("ovst"), 1);
  EXPECT_EQ(F.Db.TargetValue("select concat(hn, ' ', vstdate, ' ', o_refer_number) from ovst").AsText(),
            "0000005 2012-05-03 1");
  EXPECT_EQ(F.Db.TargetValue("select group_concat(icd10) from ovstdiag").AsText(), "Z99");
  EXPECT_EQ(F.Db.TargetValue(
                    "select group_concat(d.oldcode) from opitemrece o join drugitems d on d.icode = o.icode")
                .AsText(),
            "D1");
  EXPECT_EQ(Count("ovst where hn = '0000006'"), 0);

  // This unit's registers only.
  EXPECT_EQ(
      F.Db.TargetValue("select group_concat(concat(person_id, ':', person_duty_id)) from person_village_duty")
          .AsText(),
      "5:10");
  EXPECT_EQ(
      F.Db.TargetValue("select group_concat(concat(person_id, ':', development_id, ':', age_month)) from "
                       "person_development_list")
          .AsText(),
      "5:1:3");
  for (const char* table :
       {"person_death", "person_deformed", "person_behavior_list", "person_anc_risk", "person_wbc",
        "person_wbc_service", "person_epi", "person_epi_vaccine", "oapp", "ovst_vaccine"})
    EXPECT_EQ(Count(table), 0) << table;
  EXPECT_EQ(Count("person where death = 'Y'"), 0);

  // What was left out is counted under each importer and named by its keys.
  struct Case {
    const char* Importer;
    int64_t Skipped;
  } cases[] = {{"ImportVisits", 7},         {"ImportVillageDuties", 2},  {"ImportDevelopment", 1},
               {"ImportDisabilities", 1},   {"ImportBehaviours", 1},     {"ImportDeaths", 1},
               {"ImportPregnancyRisks", 1}, {"ImportEpiAppointments", 1}};
  for (const auto& c : cases) {
    const TImportStats* s = Stats(c.Importer);
    ASSERT_NE(s, nullptr) << c.Importer;
    EXPECT_EQ(s->Skipped, c.Skipped) << c.Importer;
  }
  const auto& events = F.Form->RowEvents();
  const auto visits = std::find_if(events.begin(), events.end(), [](const TRowEvent& e) {
    return e.Importer == "ImportVisits" && e.SourceTable == "visit";
  });
  ASSERT_NE(visits, events.end());
  EXPECT_EQ(visits->Outcome, TRowOutcome::Skipped);
  EXPECT_EQ(visits->What, "another unit");
  EXPECT_EQ(visits->TargetTable, "ovst");
  EXPECT_NE(visits->Key.find("pcucode=07712 visitno=3 pcucodeperson=07713 pid=6"), std::string::npos)
      << visits->Key;
}

}  // namespace
}  // namespace jz
