// The person-patient synchronisation against the private MariaDB, on hand-made target
// persons, patients, houses and villages: copied columns, the patient's own GUID, address
// parts, citizen-card rows, persons without a valid number, a missing patient row, a
// second run and the PCU-HN counter.
#include <gtest/gtest.h>

#include "support/TestDatabase.h"

namespace jz {
namespace {

using test::CitizenId;
using test::Tis;

class PersonPatientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    F.Prepare();
    // PCU-HN starts at 321 so the tests can see the synchronisation reset it to 0.
    F.Db.Target.Execute("insert into serial (name, serial_no) values ('PCU-HN', 321)");
    // Village 4 has a six-character address code and moo 2, village 5 a four-character code and
    // moo 7, and village 6 neither. They cover full, partial and missing address parts.
    F.Db.Target.Execute(
        "insert into village (village_id, address_id, village_moo) values (4, '340105', '2'), "
        "(5, '3401', '7'), (6, null, null)");
    // Houses 40 to 42 sit in villages 4 to 6. Only house 40 has a road, a Thai one, to check that
    // non-ASCII text is copied.
    F.Db.Target.Execute(
        "insert into house (house_id, village_id, address, road) values (40, 4, '12/3', ?), "
        "(41, 5, '8', null), (42, 6, null, null)",
        {TValue(Tis("ถนนมิตรภาพ"))});
  }
  TJHCISConvertForm& Form() { return *F.Form; }

  // lname holds a single quote, a backslash and double quotes, and must reach the patient row byte
  // for byte. hos_guid is "{PERSON-id}", so a test can tell whose GUID a patient row took.
  void AddPerson(int id, const std::string& cid, const TValue& houseId, const std::string& hn) {
    F.Db.Target.Execute(
        "insert into person (person_id, hos_guid, pname, fname, lname, cid, patient_hn, sex, birthdate, "
        "religion, "
        "house_id, death) values (?, ?, ?, ?, ?, ?, ?, '2', '1975-01-31', '01', ?, 'N')",
        {TValue(id), TValue("{PERSON-" + std::to_string(id) + "}"), TValue(Tis("นาง")), TValue(Tis("มาลี")),
         TValue("D'Arcy \\ \"q\""), TValue(cid), TValue(hn), houseId});
  }
  // The patient's fname "old name" shows whether the sync touched the row. lname is left unset.
  void AddPatient(const std::string& cid, const std::string& hn, const std::string& guid) {
    F.Db.Target.Execute("insert into patient (hos_guid, hn, cid, fname) values (?, ?, ?, 'old name')",
                        {TValue(guid), TValue(hn), TValue(cid)});
  }
  TValue Patient(const std::string& cid, const std::string& column) {
    return F.Db.TargetValue("select " + column + " from patient where cid = ?", {TValue(cid)});
  }
  TValue Target(const std::string& sql, const std::vector<TValue>& params = {}) {
    return F.Db.TargetValue(sql, params);
  }

  test::TMigrationFixture F;
};

TEST_F(PersonPatientTest, CopiesPersonOntoPatientWithAddressAndCard) {
  struct Case {
    std::string Cid;
    TValue HouseId;
    const char* Chw;
    const char* Amp;
    const char* Tmb;
    const char* Moo;
    std::string Addr;
    std::string Road;
  } cases[] = {
      {CitizenId("310050000001"), 40, "34", "01", "05", "2", "12/3", Tis("ถนนมิตรภาพ")},
      {CitizenId("310050000002"), 41, "34", "01", "", "7", "8", ""},  // a four-character address code
      {CitizenId("310050000003"), 42, "", "", "", "", "", ""},        // village without an address code
      {CitizenId("310050000004"), 99, "", "", "", "", "", ""},        // no such house
      {CitizenId("310050000005"), TValue::Null(), "", "", "", "", "", ""},
  };
  int id = 1;
  for (const auto& c : cases) {
    // Hospital numbers are seven characters here: "0000001" to "0000005".
    const std::string hn = "000000" + std::to_string(id);
    AddPerson(id, c.Cid, c.HouseId, hn);
    AddPatient(c.Cid, hn, "{PATIENT-" + std::to_string(id) + "}");
    ++id;
  }
  Form().SyncPersonPatient();

  id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(id);
    EXPECT_EQ(Patient(c.Cid, "pname").AsText(), Tis("นาง"));
    EXPECT_EQ(Patient(c.Cid, "fname").AsText(), Tis("มาลี"));
    EXPECT_EQ(Patient(c.Cid, "lname").AsText(), "D'Arcy \\ \"q\"");
    EXPECT_EQ(Patient(c.Cid, "sex").AsText(), "2");
    EXPECT_EQ(Patient(c.Cid, "religion").AsText(), "01");
    EXPECT_EQ(Patient(c.Cid, "birthday").AsText(), "1975-01-31");
    EXPECT_EQ(Patient(c.Cid, "hos_guid").AsText(), "{PATIENT-" + std::to_string(id) + "}");  // its own
    EXPECT_EQ(Patient(c.Cid, "chwpart").AsText(), c.Chw);
    EXPECT_EQ(Patient(c.Cid, "amppart").AsText(), c.Amp);
    EXPECT_EQ(Patient(c.Cid, "tmbpart").AsText(), c.Tmb);
    EXPECT_EQ(Patient(c.Cid, "moopart").AsText(), c.Moo);
    EXPECT_EQ(Patient(c.Cid, "addrpart").AsText(), c.Addr);
    EXPECT_EQ(Patient(c.Cid, "road").AsText(), c.Road);
    const std::string hn = "000000" + std::to_string(id);
    // Each hospital number gets a card row of type '01' holding the citizen number.
    EXPECT_EQ(Target("select cardno from ptcardno where hn = ? and cardtype = '01'", {TValue(hn)}).AsText(),
              c.Cid);
    ++id;
  }
  EXPECT_EQ(Target("select count(*) from ptcardno").AsInteger(), 5);
  // The sync leaves PCU-HN at 0, whatever it held before.
  EXPECT_EQ(Target("select serial_no from serial where name = 'PCU-HN'").AsInteger(), 0);
  EXPECT_TRUE(F.View.Logged("Sync.. person<-->patient"));
  EXPECT_TRUE(F.View.StatusTexts.empty());
}

TEST_F(PersonPatientTest, PersonsWithoutValidNumberAreSkippedAndMissingPatientsAppended) {
  const std::string fresh = CitizenId("310050000009");
  // Neither "1234" nor an empty number is a citizen number, so those patients keep "old name".
  AddPerson(1, "1234", 40, "0000001");  // not a citizen number
  AddPatient("1234", "0000001", "{P1}");
  AddPerson(2, "", 40, "0000002");
  AddPatient("", "0000002", "{P2}");
  AddPerson(3, fresh, 40, "0000003");  // no patient row yet

  Form().SyncPersonPatient();
  EXPECT_EQ(Patient("1234", "fname").AsText(), "old name");
  EXPECT_EQ(Patient("", "fname").AsText(), "old name");
  EXPECT_EQ(Patient(fresh, "fname").AsText(), Tis("มาลี"));
  EXPECT_EQ(Patient(fresh, "hn").AsText(), "0000003");
  // An appended patient takes its hospital number and GUID from the person, and its address from
  // the person's house.
  EXPECT_EQ(Patient(fresh, "hos_guid").AsText(), "{PERSON-3}");
  EXPECT_EQ(Patient(fresh, "addrpart").AsText(), "12/3");
  EXPECT_EQ(Target("select count(*) from patient").AsInteger(), 3);
  // Only the appended patient with a valid number gets a card row.
  EXPECT_EQ(Target("select group_concat(hn) from ptcardno").AsText(), "0000003");
}

TEST_F(PersonPatientTest, SecondRunRewritesCardRowsAndSkipsPatientsWithoutNumber) {
  const std::string a = CitizenId("310050000001"), b = CitizenId("310050000002");
  AddPerson(1, a, 40, "0000001");
  AddPatient(a, "0000001", "{P1}");
  AddPerson(2, b, 40, "");
  AddPatient(b, "", "{P2}");  // a patient without a hospital number has no card row to own
  Form().SyncPersonPatient();
  EXPECT_EQ(Target("select count(*) from ptcardno").AsInteger(), 1);

  // The stale card number and the renamed person must both be rewritten by the second run.
  F.Db.Target.Execute("update ptcardno set cardno = 'stale'");
  F.Db.Target.Execute("update person set fname = 'renamed' where person_id = 1");
  Form().SyncPersonPatient();
  // The card row is rewritten in place and not added to: still one row.
  EXPECT_EQ(Target("select count(*) from ptcardno").AsInteger(), 1);
  EXPECT_EQ(Target("select cardno from ptcardno where hn = '0000001'").AsText(), a);
  EXPECT_EQ(Patient(a, "fname").AsText(), "renamed");
  // The second run appends no patient.
  EXPECT_EQ(Target("select count(*) from patient").AsInteger(), 2);
  // The patient without a hospital number is still brought up to date.
  EXPECT_EQ(Patient(b, "fname").AsText(), Tis("มาลี"));
}

TEST_F(PersonPatientTest, FindsWhatAnEarlierPersonWroteAndRowsTheServerMatchesLoosely) {
  const std::string twice = CitizenId("310050000001"), blank = CitizenId("310050000002"),
                    cased = CitizenId("310050000003");
  // Two persons with one citizen number and no patient row yet: the second finds the first's.
  AddPerson(1, twice, 40, "0000001");
  AddPerson(2, twice, 41, "0000002");
  F.Db.Target.Execute("update person set fname = 'second' where person_id = 2");
  // A patient whose number ends in a blank, and a card row whose hospital number differs in
  // case and a trailing blank: the server finds both.
  AddPerson(3, blank, 40, "0000003");
  AddPatient(blank + " ", "0000003", "{P3}");
  AddPerson(4, cased, 40, "H0004");
  AddPatient(cased, "H0004", "{P4}");
  F.Db.Target.Execute("insert into ptcardno (hn, cardno, cardtype) values ('h0004 ', 'stale', '01')");

  Form().SyncPersonPatient();
  EXPECT_EQ(Target("select count(*) from patient where cid = ?", {TValue(twice)}).AsInteger(), 1);
  // The second person updates the row the first appended. Its own fname and its house 41's address
  // ("8") win, while the first's hospital number and GUID stay.
  EXPECT_EQ(Patient(twice, "fname").AsText(), "second");
  EXPECT_EQ(Patient(twice, "hn").AsText(), "0000001");
  EXPECT_EQ(Patient(twice, "hos_guid").AsText(), "{PERSON-1}");
  EXPECT_EQ(Patient(twice, "addrpart").AsText(), "8");
  // Three patient rows: the shared number once, plus the blank-ended and the cased patients, which
  // are found rather than appended.
  EXPECT_EQ(Target("select count(*) from patient").AsInteger(), 3);
  EXPECT_EQ(Patient(blank, "hos_guid").AsText(), "{P3}");
  EXPECT_EQ(Patient(blank, "fname").AsText(), Tis("มาลี"));
  // The loosely matched card row is rewritten, so no fourth row appears.
  EXPECT_EQ(Target("select count(*) from ptcardno").AsInteger(), 3);
  EXPECT_EQ(Target("select cardno from ptcardno where hn = 'H0004'").AsText(), cased);
}

// Patients found and changed are written many a statement in a run (batched commits): a change the
// target refuses fails for its own patient, written back alone, and the others are written whole.
TEST_F(PersonPatientTest, ChangedPatientsAreWrittenTogetherAndARefusedOneFailsAlone) {
  // Batching is switched on for all three connections, so the sync writes its changes many a
  // statement.
  for (TConnection* c : {&Form().ZConnection1, &Form().ZJHCISConnection, &Form().MyConnection2})
    c->SetBatching(true);
  std::vector<std::string> cids;
  for (int id = 1; id <= 6; ++id) {
    cids.push_back(CitizenId("31005000001" + std::to_string(id)));
    AddPerson(id, cids.back(), 40, "000000" + std::to_string(id));
    AddPatient(cids.back(), "000000" + std::to_string(id), "{P" + std::to_string(id) + "}");
  }
  // The trigger refuses any update of the patient with GUID {P4}.
  F.Db.Target.Execute(
      "create trigger refuse_patient before update on patient for each row "
      "begin if old.hos_guid = '{P4}' then signal sqlstate '45000' set message_text = 'patient refused'; end "
      "if; end");
  // Run through RunStep, the refusal is recorded as a row failure and does not escape the test.
  Form().RunStep("SyncPersonPatient", [&] { Form().SyncPersonPatient(); });
  for (int id = 1; id <= 6; ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(Patient(cids[id - 1], "fname").AsText(), id == 4 ? "old name" : Tis("มาลี"));
    // Patient 4 keeps what AddPatient left: "old name" and no last name.
    EXPECT_EQ(Patient(cids[id - 1], "lname").AsText(), id == 4 ? "" : "D'Arcy \\ \"q\"");
    EXPECT_EQ(Patient(cids[id - 1], "hos_guid").AsText(), "{P" + std::to_string(id) + "}");
  }
  ASSERT_EQ(Form().RowFailures().size(), 1u);
  // Exactly one row failure is recorded, with this message.
  EXPECT_EQ(Form().RowFailures()[0].Message, "write-back to patient failed for 1 row(s)");
}

}  // namespace
}  // namespace jz
