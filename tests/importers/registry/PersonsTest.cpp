// The person import against the private MariaDB: person columns (hospital number, religion
// codes, citizen numbers, relatives, dates, registered house and village, head of house),
// guarded columns, patient rows, reruns with and without clearing, serial counters, the
// unit filter and a hospital target.
#include <gtest/gtest.h>

#include <utility>

#include "support/TestDatabase.h"

namespace jz {
namespace {

using test::CitizenId;
using test::Tis;

class PersonsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    F.Prepare();
    // Villages and houses as their imports leave the source: numbered.
    F.Db.Source.Execute("alter table village add village_id integer null");
    F.Db.Source.Execute("alter table house add house_id integer null");
    F.Db.Target.Execute("insert into serial (name, serial_no) values ('person_id', 500), ('PCU-HN', 500)");
  }
  TJHCISConvertForm& Form() { return *F.Form; }

  using TColumns = std::vector<std::pair<std::string, TValue>>;
  void AddPerson(const std::string& unit, int pid, const TColumns& columns) {
    std::string names = "pcucodeperson, pid", marks = "?, ?";
    std::vector<TValue> params{TValue(unit), TValue(pid)};
    for (const auto& [name, value] : columns) {
      names += ", " + name;
      marks += ", ?";
      params.push_back(value);
    }
    F.Db.Source.Execute("insert into person (" + names + ") values (" + marks + ")", params);
  }
  TValue Person(int personId, const std::string& column) {
    return F.Db.TargetValue("select " + column + " from person where person_id = ?", {TValue(personId)});
  }
  TValue Patient(const std::string& cid, const std::string& column) {
    return F.Db.TargetValue("select " + column + " from patient where cid = ?", {TValue(cid)});
  }
  TValue Target(const std::string& sql, const std::vector<TValue>& params = {}) {
    return F.Db.TargetValue(sql, params);
  }
  std::string Hex(const std::string& bytes) {
    return F.Db.TargetValue("select hex(?)", {TValue(bytes)}).AsText();
  }
  void Import(bool clear) {
    F.View.Tick("ClearOldDataCheck", clear);
    Form().ImportPersons();
  }

  test::TMigrationFixture F;
};

TEST_F(PersonsTest, WritesPersonColumns) {
  const std::string own = CitizenId("310050012345"), father = CitizenId("310050054321"),
                    mother = CitizenId("310050099999"), spouse = CitizenId("310050077777");
  const std::string lname = "O'Brien \"x\" \\ y";
  F.Db.Source.Execute(
      "insert into village (pcucode, villcode, villno, village_id) values ('07712', '34010502', 2, 4)");
  F.Db.Source.Execute(
      "insert into house (pcucode, hcode, villcode, hno, pcucodeperson, pid, house_id) "
      "values ('07712', 5, '34010502', '12', '07712', 123, 40)");
  F.Db.Target.Execute("insert into house (house_id, address) values (40, '12')");
  AddPerson("07712", 123,
            {{"prename", Tis("นาย")},
             {"fname", Tis("สมชาย")},
             {"lname", lname},
             {"idcard", own},
             {"birth", "1980-05-17"},
             {"datein", "2001-02-03"},
             {"rightcode", "UC"},
             {"datestart", TValue::Null()},
             {"dateexpire", "2030-12-31"},
             {"rightno", "R1"},
             {"hosmain", "07712"},
             {"hossub", "10999"},
             {"sex", "1"},
             {"marystatus", "2"},
             {"hcode", 5},
             {"hnomoi", "12"},
             {"educate", "03"},
             {"occupa", "0101"},
             {"income", 50000},
             {"nation", "099"},
             {"religion", "1"},
             {"allergic", Tis("เพนนิซิลลิน")},
             {"bloodgroup", "B"},
             {"typelive", "1"},
             {"fatherid", father},
             {"motherid", mother},
             {"mateid", spouse}});
  // The father is no house owner and his address names no house: house_id stays his hcode.
  AddPerson("07712", 2,
            {{"idcard", father},
             {"hcode", 5},
             {"hnomoi", "99"},
             {"motherid", "1234"},
             {"mateid", "1234"},
             {"income", TValue::Null()}});
  AddPerson("07712", 3, {{"idcard", spouse}, {"hcode", 5}, {"hnomoi", "12"}});
  AddPerson("99999", 7, {{"idcard", CitizenId("110000000001")}, {"hcode", 5}, {"hnomoi", "12"}});
  // The other unit numbers its houses and persons on its own: its house 5 at number "99" owned by
  // its person 2, and its person 8 with the mother's citizen number, are nobody of this unit.
  F.Db.Source.Execute(
      "insert into house (pcucode, hcode, villcode, hno, pcucodeperson, pid, house_id) "
      "values ('99999', 5, '34010502', '99', '99999', 2, 91)");
  AddPerson("99999", 8, {{"idcard", mother}});

  Import(true);

  EXPECT_EQ(Target("select count(*) from person").AsInteger(), 3);
  EXPECT_EQ(Target("select count(*) from person where person_id = 7").AsInteger(), 0);
  struct Case {
    const char* Column;
    TValue Expected;
  } cases[] = {
      {"pname", Tis("นาย")},
      {"fname", Tis("สมชาย")},
      {"lname", lname},
      {"patient_hn", "0000123"},
      {"jhcis_pid", 123},
      {"jhcis_pcucodeperson", "07712"},
      {"birthdate", "1980-05-17"},
      {"movein_date", "2001-02-03"},
      {"pttype", "UC"},
      {"pttype_begin_date", "1899-12-30"},  // null source date
      {"pttype_expire_date", "2030-12-31"},
      {"pttype_no", "R1"},
      {"pttype_hospmain", "07712"},
      {"pttype_hospsub", "10999"},
      {"sex", "1"},
      {"marrystatus", "2"},
      {"education", "03"},
      {"occupation", "0101"},
      {"income_per_year", 50000},
      {"nationality", "099"},
      {"citizenship", "099"},
      {"religion", "01"},
      {"person_house_position_id", 1},
      {"drug_allergy", Tis("เพนนิซิลลิน")},
      {"blood_group", "B"},
      {"house_regist_type_id", 1},
      {"cid", own},
      {"house_id", 40},
      {"village_id", 4},
      {"father_cid", father},
      {"father_person_id", 2},
      {"mother_cid", mother},
      {"mother_person_id", TValue::Null()},  // a valid number that belongs to nobody
      {"couple_person_id", 3},
      {"death", "N"},
  };
  for (const auto& c : cases) {
    const TValue v = Person(123, c.Column);
    if (c.Expected.IsNull()) EXPECT_TRUE(v.IsNull()) << c.Column << " is " << v.AsText();
    else
      EXPECT_EQ(Hex(v.AsText()), Hex(c.Expected.AsText())) << c.Column << " is " << v.AsText();
  }
  // Head of house: recorded on the target house as well.
  EXPECT_EQ(Target("select head_person_id from house where house_id = 40").AsInteger(), 123);

  EXPECT_EQ(Person(2, "house_id").AsInteger(), 5);
  EXPECT_TRUE(Person(2, "village_id").IsNull());
  EXPECT_EQ(Person(2, "person_house_position_id").AsInteger(), 2);
  EXPECT_TRUE(Person(2, "mother_cid").IsNull());  // "1234" is no citizen number
  EXPECT_TRUE(Person(2, "couple_person_id").IsNull());
  EXPECT_EQ(Person(2, "income_per_year").AsInteger(), 0);
  EXPECT_EQ(Person(3, "house_id").AsInteger(), 40);
  EXPECT_EQ(Person(3, "person_house_position_id").AsInteger(), 2);
  EXPECT_TRUE(F.View.Logged("Importing... person data"));
}

// The registered house matches the address as the server compares texts (case and trailing blanks
// aside, Thai numbers byte for byte), and a citizen number two persons share names the first of
// them in the person table's order, whatever order they were written in.
TEST_F(PersonsTest, AddressesAndRelativesMatchAsTheServerCompares) {
  const std::string shared = CitizenId("310050011111");
  F.Db.Source.Execute(
      "insert into house (pcucode, hcode, villcode, hno, house_id) values "
      "('07712', 5, '34010502', 'ab 12', 40), ('07712', 6, '34010502', ?, 41), "
      "('07712', 7, '34010502', null, 42)",
      {TValue(Tis("ก12"))});
  AddPerson("07712", 21, {{"idcard", shared}});
  AddPerson("07712", 20, {{"idcard", shared}});
  struct Case {
    int Pid;
    int Hcode;
    TValue Hnomoi;
    int64_t HouseId;
  } cases[] = {
      {10, 5, "AB 12  ", 40},  // case and trailing blanks aside
      {11, 6, Tis("ก12"), 41},
      {12, 5, "ab12", 5},  // no such address: the house code stays
      {13, 7, "", 7},      // a house without a number matches no address
  };
  for (const Case& c : cases)
    AddPerson("07712", c.Pid, {{"hcode", c.Hcode}, {"hnomoi", c.Hnomoi}, {"fatherid", shared}});

  Import(true);

  for (const Case& c : cases) {
    EXPECT_EQ(Person(c.Pid, "house_id").AsInteger(), c.HouseId) << "person " << c.Pid;
    EXPECT_EQ(Person(c.Pid, "father_person_id").AsInteger(), 20) << "person " << c.Pid;
  }
}

// A target whose house table has no head-person column still takes the house's owner.
TEST_F(PersonsTest, ATargetWithoutAHeadColumnTakesTheOwnerAllTheSame) {
  F.Db.Target.Execute("alter table house drop column head_person_id");
  F.Db.Source.Execute(
      "insert into house (pcucode, hcode, villcode, hno, pcucodeperson, pid, house_id) "
      "values ('07712', 5, '34010502', '12', '07712', 123, 40)");
  F.Db.Target.Execute("insert into house (house_id, address) values (40, '12')");
  AddPerson("07712", 123, {{"hcode", 5}, {"hnomoi", "12"}});
  Import(true);
  EXPECT_EQ(Person(123, "person_house_position_id").AsInteger(), 1);
  EXPECT_EQ(Person(123, "house_id").AsInteger(), 40);
}

TEST_F(PersonsTest, MapsReligionCodes) {
  struct Case {
    TValue Source;
    const char* Target;
  } cases[] = {{"1", "01"}, {"2", "03"}, {"3", "02"},  {"4", "04"},           {"5", "06"},
               {"", "00"},  {"9", "00"}, {"01", "00"}, {TValue::Null(), "00"}};
  int pid = 10;
  for (const auto& c : cases) AddPerson("07712", pid++, {{"religion", c.Source}});
  Import(true);
  pid = 10;
  for (const auto& c : cases) EXPECT_EQ(Person(pid++, "religion").AsText(), c.Target) << c.Source.AsText();
}

TEST_F(PersonsTest, GuardedColumnsKeepTheirValueOnBadInput) {
  struct Case {
    int Pid;
    TValue Typelive;
    TValue Marystatus;
    bool Existing;  // a target row with house_regist_type_id 3 and marrystatus "9"
    TValue RegistType;
    const char* Marry;
  } cases[] = {
      {31, "x", "2", true, 3, "2"},
      {32, "2", "x", true, 2, "x"},
      {33, TValue::Null(), TValue::Null(), true, 3, ""},
      {34, "x", "1", false, TValue::Null(), "1"},
      {35, "", "", true, 3, ""},  // empty text is no number, not 0
  };
  for (const auto& c : cases) {
    AddPerson("07712", c.Pid, {{"typelive", c.Typelive}, {"marystatus", c.Marystatus}});
    if (c.Existing)
      F.Db.Target.Execute(
          "insert into person (person_id, house_regist_type_id, marrystatus) values (?, 3, '9')",
          {TValue(c.Pid)});
  }
  Import(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Pid);
    const TValue type = Person(c.Pid, "house_regist_type_id");
    if (c.RegistType.IsNull()) EXPECT_TRUE(type.IsNull());
    else
      EXPECT_EQ(type.AsInteger(), c.RegistType.AsInteger());
    EXPECT_EQ(Person(c.Pid, "marrystatus").AsText(), c.Marry);
  }
}

TEST_F(PersonsTest, PatientRowsCarryHospitalNumberAndUncleanedCitizenNumber) {
  const std::string valid = CitizenId("310050012345");
  std::string invalid = valid;
  invalid.back() = invalid.back() == '9' ? '0' : static_cast<char>(invalid.back() + 1);
  AddPerson("07712", 123, {{"idcard", valid}});
  AddPerson("07712", 124, {{"idcard", invalid}});
  AddPerson("07712", 125, {{"idcard", ""}});
  AddPerson("07712", 126, {{"idcard", TValue::Null()}});
  AddPerson("07712", 127, {{"idcard", "   "}});
  AddPerson("07712", 128, {{"idcard", valid}});  // the same number twice: one patient row, the later person's
  // Patients of the hospital side without a citizen number: a person without one must not take them over.
  F.Db.Target.Execute(
      "insert into patient (hos_guid, hn, cid) values ('{P1}', 'KEEP1', ''), ('{P2}', 'KEEP2', '')");

  Import(false);
  EXPECT_EQ(Person(123, "patient_hn").AsText(), "0000123");
  EXPECT_EQ(Patient(valid, "hn").AsText(), "0000128");
  EXPECT_EQ(Patient(valid, "hos_guid").AsText(), Person(128, "hos_guid").AsText());
  EXPECT_EQ(Person(124, "cid").AsText(), "");
  EXPECT_EQ(Patient(invalid, "hn").AsText(), "0000124");
  EXPECT_EQ(Patient(invalid, "hos_guid").AsText(), Person(124, "hos_guid").AsText());
  EXPECT_EQ(Target("select group_concat(hn order by hn) from patient where cid = '' or cid is null").AsText(),
            "KEEP1,KEEP2");
  EXPECT_EQ(Target("select count(*) from patient").AsInteger(), 4);

  // The hospital number follows hn_digit.
  struct Case {
    int Digits;
    const char* Hn;
    const char* PatientHn;
  } cases[] = {{5, "00123", "00128"}, {2, "123", "128"}, {9, "000000123", "000000128"}};
  for (const auto& c : cases) {
    Form().HnDigits = c.Digits;
    Import(true);
    EXPECT_EQ(Person(123, "patient_hn").AsText(), c.Hn);
    EXPECT_EQ(Patient(valid, "hn").AsText(), c.PatientHn);
    EXPECT_EQ(Target("select count(*) from patient where cid = ?", {TValue(valid)}).AsInteger(), 1);
  }
}

// New patient rows are written together with the other new rows; one the target refuses (its GUID
// belongs to another patient) is a failed row of its own person, and the others are written.
TEST_F(PersonsTest, ARefusedNewPatientRowFailsForItsPersonAlone) {
  const std::vector<std::string> cids{CitizenId("310050012301"), CitizenId("310050012302"),
                                      CitizenId("310050012303")};
  for (int pid = 1; pid <= 3; ++pid) AddPerson("07712", pid, {{"idcard", cids[pid - 1]}});
  F.Db.Target.Execute("insert into person (person_id, hos_guid) values (2, '{G}')");
  F.Db.Target.Execute("insert into patient (hos_guid, hn, cid) values ('{G}', '9', '999')");
  F.View.Tick("ClearOldDataCheck", false);
  Form().RunStep("ImportPersons", [&] { Form().ImportPersons(); });
  EXPECT_EQ(Patient(cids[0], "hn").AsText(), "0000001");
  EXPECT_TRUE(Patient(cids[1], "hn").IsEmpty() || Patient(cids[1], "hn").IsNull());
  EXPECT_EQ(Patient(cids[2], "hn").AsText(), "0000003");
  EXPECT_EQ(Target("select count(*) from person").AsInteger(), 3);
  // The synchronisation after the loop cannot write it either: a second failure, of no loop row.
  ASSERT_EQ(Form().RowFailures().size(), 2u);
  EXPECT_EQ(Form().RowFailures()[1].Row, "");
  EXPECT_EQ(Form().RowFailures()[0].Row, "2");
  EXPECT_EQ(Form().RowFailures()[0].Message, "write-back to patient failed for 1 row(s)");
}

TEST_F(PersonsTest, WithoutPidAsHospitalNumberNewPersonsGetNone) {
  F.View.Tick("HNFromPidCheckBox", false);
  const std::string known = CitizenId("310050012345"), fresh = CitizenId("310050054321");
  AddPerson("07712", 200, {{"idcard", known}});
  const std::string hospital = CitizenId("310050077777");
  AddPerson("07712", 201, {{"idcard", fresh}});
  AddPerson("07712", 202, {{"idcard", hospital}});  // new person, patient row already there
  F.Db.Target.Execute("insert into person (person_id, patient_hn) values (200, 'OLD200')");
  F.Db.Target.Execute(
      "insert into patient (hos_guid, hn, cid) values ('{P}', 'OLD200', ?), ('{Q}', 'H77', ?)",
      {TValue(known), TValue(hospital)});

  Import(false);
  EXPECT_EQ(Person(200, "patient_hn").AsText(), "OLD200");
  EXPECT_EQ(Patient(known, "hn").AsText(), "OLD200");
  EXPECT_TRUE(Person(201, "patient_hn").IsNull());
  // The patient rows of new persons get an empty hospital number, not a missing one.
  for (const std::string& cid : {fresh, hospital})
    EXPECT_EQ(Target("select count(*) from patient where hn = '' and cid = ?", {TValue(cid)}).AsInteger(), 1)
        << cid;
  EXPECT_EQ(Target("select count(*) from patient").AsInteger(), 3);
}

TEST_F(PersonsTest, RerunWithAndWithoutClearingAndSerialCounters) {
  AddPerson("07712", 5, {{"idcard", CitizenId("310050012345")}, {"fname", "first"}});
  AddPerson("07712", 9, {{"idcard", CitizenId("310050054321")}});
  AddPerson("07712", 0, {{"fname", "pid zero"}});
  F.Db.Target.Execute("insert into person (person_id, fname) values (600, 'from before')");

  Import(true);
  EXPECT_EQ(Target("select group_concat(person_id order by person_id) from person").AsText(), "5,9");
  EXPECT_EQ(Target("select serial_no from serial where name = 'person_id'").AsInteger(), 9);
  // The person import sets PCU-HN to the largest hospital number; the synchronisation then resets it.
  EXPECT_EQ(Target("select serial_no from serial where name = 'PCU-HN'").AsInteger(), 0);
  const std::string guid = Person(5, "hos_guid").AsText();
  ASSERT_EQ(guid.size(), 38u);

  F.Db.Source.Execute("update person set fname = 'second' where pid = 5");
  F.Db.Target.Execute("update person set family_id = 12 where person_id = 5");
  Import(false);
  EXPECT_EQ(Person(5, "hos_guid").AsText(), guid);
  EXPECT_EQ(Person(5, "fname").AsText(), "second");
  EXPECT_EQ(Person(5, "family_id").AsInteger(), 12);
  EXPECT_EQ(Target("select count(*) from person").AsInteger(), 2);
  EXPECT_EQ(Target("select count(*) from patient").AsInteger(), 2);

  Import(true);
  EXPECT_NE(Person(5, "hos_guid").AsText(), guid);
  EXPECT_TRUE(Person(5, "family_id").IsNull());
  EXPECT_EQ(Target("select count(*) from patient").AsInteger(), 2);
  EXPECT_EQ(Patient(CitizenId("310050012345"), "hos_guid").AsText(), Person(5, "hos_guid").AsText());
}

TEST_F(PersonsTest, HospitalTargetKeepsPatientsAndGetsNoSynchronisation) {
  F.Db.Target.Execute("insert into opdconfig (hospitalcode) values ('11111')");
  F.Db.Target.Execute("insert into hospcode (hospcode, hosptype) values ('11111', ?)",
                      {TValue(Tis("รพช.บ้านนา"))});
  Form().HospitalCode = "11111";
  const std::string cid = CitizenId("310050012345");
  AddPerson("07712", 5, {{"idcard", cid}});
  F.Db.Target.Execute("insert into patient (hos_guid, hn, cid) values ('{H}', 'H9', '3100500999990')");

  Import(true);
  EXPECT_EQ(Target("select count(*) from patient where hn = 'H9'").AsInteger(), 1);
  EXPECT_EQ(Patient(cid, "hn").AsText(), "0000005");
  EXPECT_EQ(Target("select serial_no from serial where name = 'PCU-HN'").AsInteger(), 5);
  EXPECT_EQ(Target("select count(*) from ptcardno").AsInteger(), 0);
  EXPECT_FALSE(F.View.Logged("Sync.. person<-->patient"));
}

}  // namespace
}  // namespace jz
