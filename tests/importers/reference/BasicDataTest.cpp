// The basic-data import: clinics into spclty (97 and 99 survive clearing), occupations, user
// accounts with their stored passwords, doctors (an existing doctor keeps its code) and pcu_user.
#include <gtest/gtest.h>

#include "importers/reference/EncryptPassword.h"
#include "support/TestDatabase.h"

namespace jz {
namespace {

using test::Tis;

// Each test gets a prepared source and target through TMigrationFixture. The clear-old-data box is
// unticked, so existing target rows stay unless a test ticks it.
class BasicDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    F.Prepare();
    F.View.Tick("ClearOldDataCheck", false);
  }
  TJHCISConvertForm& Form() { return *F.Form; }

  void AddUser(const std::string& unit, const std::string& login, const TValue& password,
               const std::string& fullName, const std::string& position) {
    // The password is passed as a TValue so that a test can store a null one.
    F.Db.Source.Execute(
        "insert into `user` (pcucode, username, password, fullname, officerposition) values (?,?,?,?,?)",
        {TValue(unit), TValue(login), password, TValue(fullName), TValue(position)});
  }
  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> out;
    // Reads the first column of every row as text, in the order the query returns them.
    for (const auto& row : F.Db.Target.Query(sql).Rows) out.push_back(row[0].AsText());
    return out;
  }
  // Hex and HexOf have the target server hex both the stored bytes and the bytes bound as a
  // parameter, so Thai text is compared byte for byte.
  std::string Hex(const std::string& column, const std::string& from,
                  const std::vector<TValue>& params = {}) {
    return F.Db.TargetValue("select hex(" + column + ") " + from, params).AsText();
  }
  std::string HexOf(const std::string& bytes) {
    return F.Db.TargetValue("select hex(?)", {TValue(bytes)}).AsText();
  }

  test::TMigrationFixture F;
};

TEST_F(BasicDataTest, ImportsClinicsOccupationsAccountsAndDoctorsOfEveryUnit) {
  const std::string general = Tis("คลินิกทั่วไป"), farmer = Tis("เกษตรกร"), somchai = Tis("สมชาย ใจดี"),
                    nurse = Tis("พยาบาลวิชาชีพ"), somsri = Tis("สมศรี มีสุข"), thaiPassword = Tis("รหัสลับ");
  F.Db.Source.Execute("insert into cclinic (cliniccode, clinicdesc) values ('001', ?), ('002', 'Well baby')",
                      {TValue(general)});
  F.Db.Source.Execute(
      "insert into coccupa (occupacode, occupaname, occupacode506) values ('001', ?, '01'), "
      "('002', 'Trader', null)",
      {TValue(farmer)});
  AddUser("07712", "somchai", TValue("pass1234"), somchai, nurse);
  AddUser("07712", "nopass", TValue::Null(), "No Password", "clerk");
  AddUser("07713", "somsri", TValue(thaiPassword), somsri, "doctor");  // a second unit's user
  F.Db.Target.Execute("insert into opduser (loginname, name, pcu_user) values ('legacy', 'kept', 'N')");
  Form().ImportBasicData();

  // Clinics get two-digit codes in source order, while oldcode keeps the source clinic code.
  EXPECT_EQ(Column("select concat(spclty, '=', oldcode) from spclty order by spclty"),
            (std::vector<std::string>{"01=001", "02=002"}));
  EXPECT_EQ(Hex("name", "from spclty where oldcode = '001'"), HexOf(general));
  // "002|" shows that the null source code506 arrives as empty text; concat_ws skips a NULL and
  // would have given "002".
  EXPECT_EQ(Column("select concat_ws('|', occupation, code506) from occupation order by occupation"),
            (std::vector<std::string>{"001|01", "002|"}));
  EXPECT_EQ(Hex("name", "from occupation where occupation = '001'"), HexOf(farmer));

  // Every source account arrives, whatever its unit; all accounts become PCU users.
  EXPECT_EQ(Column("select concat(loginname, '=', pcu_user) from opduser order by loginname"),
            (std::vector<std::string>{"legacy=Y", "nopass=Y", "somchai=Y", "somsri=Y"}));
  struct Account {
    const char* Login;
    std::string Password;
  } accounts[] = {{"somchai", "pass1234"}, {"nopass", ""}, {"somsri", thaiPassword}};
  // A null password is stored as the encryption of empty text, 64 characters long like the others.
  for (const auto& a : accounts)
    EXPECT_EQ(
        F.Db.TargetValue("select password from opduser where loginname = ?", {TValue(a.Login)}).AsText(),
        EncryptPassword(a.Password))
        << a.Login;
  EXPECT_EQ(F.Db.TargetValue("select length(password) from opduser where loginname = 'nopass'").AsInteger(),
            64);
  EXPECT_EQ(Hex("name", "from opduser where loginname = 'somchai'"), HexOf(somchai));

  // The three source users give three distinct doctor codes, and every doctor is marked active.
  EXPECT_EQ(F.Db.TargetValue("select count(distinct code) from doctor where code in ('0001','0002','0003')")
                .AsInteger(),
            3);
  EXPECT_EQ(Hex("jobposition", "from doctor where name = ?", {TValue(somchai)}), HexOf(nurse));
  EXPECT_EQ(Column("select concat(active, count(*)) from doctor group by active"),
            (std::vector<std::string>{"Y3"}));
  for (const char* line : {"Importing... Clinic ", "Importing... Occupation ", "Importing... User + Doctor"})
    EXPECT_TRUE(F.View.Logged(line)) << line;
}

// Only the full name "Administrator", exact in case and with nothing after it, gets the admin
// right; every other account gets "[]".
TEST_F(BasicDataTest, AdminRightOnlyForTheExactNameAdministrator) {
  struct Case {
    const char* Login;
    const char* FullName;
    const char* Right;
  } cases[] = {
      {"u1", "Administrator", "[][ADMIN]"}, {"u2", "administrator", "[]"}, {"u3", "ADMINISTRATOR", "[]"},
      {"u4", "Administrator x", "[]"},      {"u5", "Somchai", "[]"},
  };
  for (const auto& c : cases) AddUser("07712", c.Login, TValue("pw"), c.FullName, "");
  Form().ImportBasicData();
  for (const auto& c : cases)
    EXPECT_EQ(
        F.Db.TargetValue("select accessright from opduser where loginname = ?", {TValue(c.Login)}).AsText(),
        c.Right)
        << c.FullName;
}

TEST_F(BasicDataTest, ClinicCodes97And99SurviveClearingAndNewClinicsTakeFreeCodes) {
  F.Db.Source.Execute("insert into cclinic (cliniccode, clinicdesc) values ('001', 'a'), ('002', 'b')");
  struct Case {
    const char* Name;
    bool Clear;
    std::vector<std::string> Expected;
  } cases[] = {
      {"cleared", true, {"01=001", "02=002", "97=", "99="}},
      {"kept", false, {"01=", "02=001", "03=002", "05=", "97=", "99="}},
  };
  // Both cases start from the same target clinics 97, 99, 01 and 05. When cleared, only 97 and 99
  // survive and the new clinics take 01 and 02. When kept, 01 and 05 stay, the new clinics take
  // the free codes 02 and 03, and the rows already there have no oldcode.
  for (const auto& c : cases) {
    F.Db.Target.Execute("delete from spclty");
    F.Db.Target.Execute(
        "insert into spclty (spclty, name) values ('97', 'x'), ('99', 'y'), ('01', 'z'), ('05', 'w')");
    F.View.Tick("ClearOldDataCheck", c.Clear);
    Form().ImportBasicData();
    EXPECT_EQ(Column("select concat(spclty, '=', ifnull(oldcode, '')) from spclty order by spclty"),
              c.Expected)
        << c.Name;
  }
}

TEST_F(BasicDataTest, ReImportUpdatesByKeyAndExistingDoctorsKeepTheirCodes) {
  const std::string somchai = Tis("สมชาย ใจดี");
  F.Db.Source.Execute("insert into cclinic (cliniccode, clinicdesc) values ('001', 'old name')");
  F.Db.Source.Execute("insert into coccupa (occupacode, occupaname) values ('001', 'old name')");
  AddUser("07712", "somchai", TValue("a"), somchai, "nurse");
  // Both logins share one full name, so they produce only one doctor.
  AddUser("07712", "somchai2", TValue("b"), somchai, "nurse");  // same person, second login
  AddUser("07712", "malee", TValue("c"), "Malee", "clerk");
  F.Db.Target.Execute("insert into doctor (code, name, jobposition) values ('0007', ?, 'old')",
                      {TValue(somchai)});
  Form().ImportBasicData();

  auto doctors = [&] { return Column("select concat(code, '=', jobposition) from doctor order by code"); };
  // The doctor already named like somchai keeps code 0007, and Malee takes 0008, the next code
  // after the highest.
  EXPECT_EQ(doctors(), (std::vector<std::string>{"0007=nurse", "0008=clerk"}));
  EXPECT_EQ(Column("select loginname from opduser order by loginname"),
            (std::vector<std::string>{"malee", "somchai", "somchai2"}));

  F.Db.Source.Execute("update cclinic set clinicdesc = 'new name'");
  F.Db.Source.Execute("update coccupa set occupaname = 'new name'");
  F.Db.Source.Execute("update `user` set officerposition = 'head', password = 'z' where username = 'malee'");
  // The second import updates rows found by their keys instead of adding new ones: one clinic, one
  // occupation and three accounts remain, with malee's new position and password.
  Form().ImportBasicData();
  EXPECT_EQ(Column("select concat(spclty, '=', name) from spclty"),
            (std::vector<std::string>{"01=new name"}));
  EXPECT_EQ(Column("select concat(occupation, '=', name) from occupation"),
            (std::vector<std::string>{"001=new name"}));
  EXPECT_EQ(doctors(), (std::vector<std::string>{"0007=nurse", "0008=head"}));
  EXPECT_EQ(F.Db.TargetValue("select password from opduser where loginname = 'malee'").AsText(),
            EncryptPassword("z"));
  EXPECT_EQ(F.Db.TargetValue("select count(*) from opduser").AsInteger(), 3);
}

TEST_F(BasicDataTest, EachPassShowsTheCursorPositionOnEveryRow) {
  F.Db.Source.Execute("insert into cclinic (cliniccode, clinicdesc) values ('001', 'a'), ('002', 'b')");
  F.Db.Source.Execute("insert into coccupa (occupacode, occupaname) values ('001', 'a')");
  for (const char* login : {"u1", "u2", "u3"}) AddUser("07712", login, TValue("pw"), login, "");
  F.View.LogLines.clear();
  F.View.StatusTexts.clear();
  Form().ImportBasicData();
  // Each pass shows one status line per row: two clinics, then one occupation, then three users.
  // The progress bar ends at the last pass's count.
  EXPECT_EQ(F.View.StatusTexts,
            (std::vector<std::string>{"Processing ... 1/2", "Processing ... 2/2", "Processing ... 1/1",
                                      "Processing ... 1/3", "Processing ... 2/3", "Processing ... 3/3"}));
  EXPECT_EQ(F.View.LogLines, (std::vector<std::string>{"Importing... Clinic ", "Importing... Occupation ",
                                                       "Importing... User + Doctor"}));
  EXPECT_EQ(F.View.Max, 3);
  EXPECT_EQ(F.View.Position, 3);
}

// No row is guarded: the first error ends the importer; what was posted before it stays, and the
// closing pcu_user update does not run.
TEST_F(BasicDataTest, FirstErrorEndsTheImporterAndSkipsThePcuUserUpdate) {
  struct Case {
    const char* Name;
    const char* TargetSetup;
    std::vector<std::string> Occupations, Accounts;
  } cases[] = {
      // The clinic code allocator cannot read "AB" as a number.
      {"clinic code", "insert into spclty (spclty, name) values ('AB', 'odd')", {}, {"legacy=N"}},
      // "ABC" is the highest code, read as 0 by the server: the new doctor's "0001" is taken.
      {"doctor code taken",
       "insert into doctor (code, name) values ('0001', 'x'), ('ABC', 'y')",
       {"001"},
       {"legacy=N", "u1=N"}},
  };
  F.Db.Source.Execute("insert into cclinic (cliniccode, clinicdesc) values ('001', 'a')");
  F.Db.Source.Execute("insert into coccupa (occupacode, occupaname) values ('001', 'a')");
  AddUser("07712", "u1", TValue("pw"), "New doctor", "");
  AddUser("07712", "u2", TValue("pw"), "Other doctor", "");
  for (const auto& c : cases) {
    // The target tables are emptied for each case so that the second case does not see rows left
    // by the first.
    for (const char* table : {"spclty", "occupation", "opduser", "doctor"})
      F.Db.Target.Execute(std::string("delete from ") + table);
    F.Db.Target.Execute("insert into opduser (loginname, name, pcu_user) values ('legacy', 'kept', 'N')");
    F.Db.Target.Execute(c.TargetSetup);
    // Any exception counts; the checks that follow look only at which rows were left behind.
    EXPECT_ANY_THROW(Form().ImportBasicData()) << c.Name;
    EXPECT_EQ(Column("select occupation from occupation order by occupation"), c.Occupations) << c.Name;
    EXPECT_EQ(Column("select concat(loginname, '=', ifnull(pcu_user, '')) from opduser order by loginname"),
              c.Accounts)
        << c.Name;
  }
}

}  // namespace
}  // namespace jz
