// The item import: medicines and other items get new codes and keep the source code, re-running
// adds the items again unless the lists are cleared, a hospital's lists are never cleared, the
// search table s_drugitems mirrors both lists, and a maximum code that is not a number ends the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>

#include "support/TestDatabase.h"

namespace jz {
namespace {

using test::Tis;

struct TSourceItem {
  std::string Code, Name, Kind, Unit;
  TValue Code24, Cost, Sell;
};

class DrugItemsTest : public ::testing::Test {
 protected:
  // The opdconfig row gives the target the hospital code 07712, which the hospcode rows in
  // HospitalKeepsItsItemListsWhenClearing use. Clearing old data is then unticked, so each test
  // starts with imports that add to the lists, and any test that needs clearing ticks it itself.
  void SetUp() override {
    F.Db.Target.Execute("insert into opdconfig (hospitalcode, hospitalname) values ('07712', 'test unit')");
    F.Prepare();
    F.View.Tick("ClearOldDataCheck", false);
  }
  TJHCISConvertForm& Form() { return *F.Form; }

  // Builds one multi-row insert with seven placeholders per item and binds the fields in column
  // order. An empty vector returns early because an insert with no values list would not be valid
  // SQL.
  void AddSource(const std::vector<TSourceItem>& items) {
    if (items.empty()) return;
    std::string sql =
        "insert into cdrug (drugcode, drugname, drugtype, unitusage, drugcode24, cost, sell) values ";
    std::vector<TValue> params;
    for (size_t i = 0; i < items.size(); ++i) {
      // Only the first tuple has no leading comma, so two items give "values (?,...),(?,...)" with
      // 14 parameters.
      sql += i ? ",(?,?,?,?,?,?,?)" : "(?,?,?,?,?,?,?)";
      const auto& it = items[i];
      for (const TValue& v :
           {TValue(it.Code), TValue(it.Name), TValue(it.Kind), TValue(it.Unit), it.Code24, it.Cost, it.Sell})
        params.push_back(v);
    }
    F.Db.Source.Execute(sql, params);
  }
  // "icode=oldcode" of the rows of a target list that came from the source, in code order.
  std::vector<std::string> Imported(const std::string& table) {
    // Rows that were already in the list have a null oldcode, so only the imported rows are
    // reported.
    std::vector<std::string> out;
    for (const auto& row :
         F.Db.Target
             .Query("select icode, oldcode from " + table + " where oldcode is not null order by icode")
             .Rows)
      out.push_back(row[0].AsText() + "=" + row[1].AsText());
    return out;
  }
  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> out;
    // Each row's first column is taken as text, whatever its type.
    for (const auto& row : F.Db.Target.Query(sql).Rows) out.push_back(row[0].AsText());
    return out;
  }
  std::string Hex(const std::string& column, const std::string& from) {
    // The test compares hex so it checks the bytes stored for Thai text rather than how the client
    // decodes them.
    return F.Db.TargetValue("select hex(" + column + ") " + from).AsText();
  }
  std::string HexOf(const std::string& bytes) {
    // The server computes the expected hex too, so both sides of a comparison go through the same
    // hex().
    return F.Db.TargetValue("select hex(?)", {TValue(bytes)}).AsText();
  }

  // Holds the target and source databases, the form under test and the view whose ticks, log and
  // status texts the tests read.
  test::TMigrationFixture F;
};

// Kind 01 goes to drugitems starting at 1000000, while kinds 02 and 03 go to nondrugitems starting
// at 3000000.
TEST_F(DrugItemsTest, MedicinesAndOtherItemsGetNewCodesAndKeepTheirSourceCode) {
  const std::string para = Tis("พาราเซตามอล 500 มก."), tablet = Tis("เม็ด"), gauze = Tis("ผ้าก๊อซ");
  AddSource({{"D001", para, "01", tablet, TValue("123456789012345678901234"), TValue(0.5), TValue(1.25)},
             {"D002", "Amoxicillin", "01", "cap", TValue::Null(), TValue::Null(), TValue::Null()},
             {"S001", gauze, "02", Tis("ชิ้น"), TValue::Null(), TValue(2.25), TValue::Null()},
             {"S002", "Income service", "03", "time", TValue::Null(), TValue::Null(), TValue(30)}});
  Form().ImportDrugItems();

  EXPECT_EQ(Imported("drugitems"), (std::vector<std::string>{"1000000=D001", "1000001=D002"}));
  EXPECT_EQ(Imported("nondrugitems"), (std::vector<std::string>{"3000000=S001", "3000001=S002"}));
  EXPECT_EQ(Hex("name", "from drugitems where icode = '1000000'"), HexOf(para));
  EXPECT_EQ(Hex("units", "from drugitems where icode = '1000000'"), HexOf(tablet));
  EXPECT_EQ(Hex("name", "from nondrugitems where icode = '3000000'"), HexOf(gauze));
  // The import sets strength to "." and istatus to Y, and drugcode24 goes to did. Cost 0.5 and
  // sell 1.25 are stored with two decimals.
  EXPECT_EQ(Column("select concat_ws('|', strength, istatus, did, unitcost, unitprice) from drugitems "
                   "where icode = '1000000'"),
            (std::vector<std::string>{".|Y|123456789012345678901234|0.50|1.25"}));
  // Empty costs and prices reach the numeric columns as null; the repair then prices items at 0.
  EXPECT_TRUE(F.Db.TargetValue("select unitcost from drugitems where icode = '1000001'").IsNull());
  EXPECT_TRUE(F.Db.TargetValue("select unitprice from drugitems where icode = '1000001'").IsNull());
  // concat_ws drops null fields, so S002 shows only icode, istatus and price 30.00 because its
  // unitcost is null, as the next check shows. S001's missing sell shows as price 0.00, not
  // 'null'.
  EXPECT_EQ(Column("select concat_ws('|', icode, istatus, unitcost, ifnull(price, 'null')) from nondrugitems "
                   "order by icode"),
            (std::vector<std::string>{"3000000|Y|2.25|0.00", "3000001|Y|30.00"}));
  EXPECT_TRUE(F.Db.TargetValue("select unitcost from nondrugitems where icode = '3000001'").IsNull());

  // The search table mirrors both lists; a medicine's search name is name, strength and unit.
  EXPECT_EQ(
      Column("select concat_ws('|', icode, istatus, cost, access_level) from s_drugitems order by icode"),
      (std::vector<std::string>{"1000000|Y|0.5|0", "1000001|Y|0|0", "3000000|Y|2.25|0", "3000001|N|0|0"}));
  // The search name is the name, the strength "." and the units, joined by single spaces.
  EXPECT_EQ(Hex("ename", "from s_drugitems where icode = '1000000'"), HexOf(para + " . " + tablet));
  EXPECT_EQ(F.Db.TargetValue("select ename from s_drugitems where icode = '1000001'").AsText(),
            "Amoxicillin . cap");

  // Both messages show that the import and its update pass both ran.
  EXPECT_TRUE(F.View.Logged("Importing... Drug data ..."));
  EXPECT_TRUE(F.View.Logged("Importing... Update Drug data ..."));
}

// A new code is the highest qualifying drugitems code plus one, where qualifying means seven
// characters beginning with 1. With 1999999 and 2000000 present, 2000000 is taken, so the import
// starts at 2000001. ABC and X1 do not qualify, so they raise no error, unlike 1A00000 in
// MaximumCodeThatIsNotANumberEndsTheRun.
TEST_F(DrugItemsTest, ItemCodesFollowWhatTheListAlreadyHolds) {
  AddSource({{"D001", "a", "01", "u", {}, {}, {}}, {"D002", "b", "01", "u", {}, {}, {}}});
  struct Case {
    const char* Name;
    std::vector<std::string> Existing;
    std::vector<std::string> Expected;
  } cases[] = {
      {"empty list", {}, {"1000000=D001", "1000001=D002"}},
      {"codes of other length or prefix ignored",
       {"100000", "2000001", "12"},
       {"1000000=D001", "1000001=D002"}},
      {"after the highest medicine code", {"1000004", "1000001"}, {"1000005=D001", "1000006=D002"}},
      {"past the prefix range, taken codes skipped",
       {"1999999", "2000000"},
       {"2000001=D001", "2000002=D002"}},
      {"codes that are not numbers elsewhere in the list",
       {"ABC", "1000003", "X1"},
       {"1000004=D001", "1000005=D002"}},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty list plus its own codes. Those rows have no oldcode, so
    // Imported does not report them.
    F.Db.Target.Execute("delete from drugitems");
    for (const auto& code : c.Existing)
      F.Db.Target.Execute("insert into drugitems (icode, name) values (?, 'existing')", {TValue(code)});
    Form().ImportDrugItems();
    EXPECT_EQ(Imported("drugitems"), c.Expected) << c.Name;
  }
}

// Without clearing, the second run allocates codes after the first run's, so each item appears
// twice. With ClearOldDataCheck ticked, both lists and the search table are emptied first and the
// codes start again.
TEST_F(DrugItemsTest, ReImportAddsItemsAgainUnlessTheListsAreCleared) {
  AddSource({{"D001", "a", "01", "u", {}, {}, {}}, {"S001", "b", "02", "u", {}, {}, {}}});
  Form().ImportDrugItems();
  Form().ImportDrugItems();
  EXPECT_EQ(Imported("drugitems"), (std::vector<std::string>{"1000000=D001", "1000001=D001"}));
  EXPECT_EQ(Imported("nondrugitems"), (std::vector<std::string>{"3000000=S001", "3000001=S001"}));
  // The four rows are two copies each of D001 and S001.
  EXPECT_EQ(F.Db.TargetValue("select count(*) from s_drugitems").AsInteger(), 4);

  F.View.Tick("ClearOldDataCheck");
  Form().ImportDrugItems();
  EXPECT_EQ(Imported("drugitems"), (std::vector<std::string>{"1000000=D001"}));
  EXPECT_EQ(Imported("nondrugitems"), (std::vector<std::string>{"3000000=S001"}));
  EXPECT_EQ(Column("select icode from s_drugitems order by icode"),
            (std::vector<std::string>{"1000000", "3000000"}));
}

// The hosptype of the hospcode row for 07712 decides the outcome. The three cases marked true keep
// their earlier rows and the import appends after them. The others, including an empty type, lose
// the earlier rows when clearing.
TEST_F(DrugItemsTest, HospitalKeepsItsItemListsWhenClearing) {
  AddSource({{"D001", "a", "01", "u", {}, {}, {}}, {"S001", "b", "02", "u", {}, {}, {}}});
  F.View.Tick("ClearOldDataCheck");
  struct Case {
    std::string HospType;
    bool Hospital;
  } cases[] = {
      {Tis("รพ.ช."), true},          {Tis("ร.พ.ช."), true},     {Tis("โรงพยาบาลชุมชน"), true},
      {Tis("รพ.สต.บ้านหนอง"), false}, {Tis("สถานีอนามัย"), false}, {"", false},
  };
  for (const auto& c : cases) {
    F.Db.Target.Execute("delete from hospcode");
    F.Db.Target.Execute("insert into hospcode (hospcode, name, hosptype) values ('07712', 'unit', ?)",
                        {TValue(c.HospType)});
    F.Db.Target.Execute("delete from drugitems");
    F.Db.Target.Execute("delete from nondrugitems");
    F.Db.Target.Execute("insert into drugitems (icode, name) values ('1000000', 'hospital drug')");
    F.Db.Target.Execute("insert into nondrugitems (icode, name) values ('3000000', 'hospital supply')");
    Form().ImportDrugItems();
    if (c.Hospital) {
      // ifnull(oldcode, name) shows the earlier rows by name, because they have no oldcode.
      EXPECT_EQ(Column("select concat(icode, '=', ifnull(oldcode, name)) from drugitems order by icode"),
                (std::vector<std::string>{"1000000=hospital drug", "1000001=D001"}));
      EXPECT_EQ(Column("select concat(icode, '=', ifnull(oldcode, name)) from nondrugitems order by icode"),
                (std::vector<std::string>{"3000000=hospital supply", "3000001=S001"}));
    } else {
      EXPECT_EQ(Column("select concat(icode, '=', ifnull(oldcode, name)) from drugitems order by icode"),
                (std::vector<std::string>{"1000000=D001"}));
      EXPECT_EQ(Column("select concat(icode, '=', ifnull(oldcode, name)) from nondrugitems order by icode"),
                (std::vector<std::string>{"3000000=S001"}));
    }
  }
}

// Only the rebuild runs here, without an import, so the repairs and the search table are tested
// alone.
TEST_F(DrugItemsTest, SearchTableMirrorsBothLists) {
  F.Db.Target.Execute(
      "insert into drugitems (icode, name, strength, units, ename, istatus, unitcost, access_level, "
      "displaycolor, "
      "income) values "
      "('1000000', 'Old drug', null, 'tab', 'Given ename', ' ', 3.5, 2, 5, '03'),"
      "('1000001', 'No ename', '', 'ml', null, 'N', null, null, null, null)");
  F.Db.Target.Execute(
      "insert into nondrugitems (icode, name, unit, note, istatus, unitcost, price, displaycolor, income) "
      "values "
      "('3000000', 'Income lab', 'x', 'n1', 'Y', 1.5, 2, 7, '12'),"
      "('3000001', 'income lab', 'x', null, 'Y', null, null, null, null),"
      "('1500000', 'Odd code', null, null, null, null, null, null, null)");
  F.Db.Target.Execute(
      "insert into s_drugitems (icode, name, istatus, cost) values ('1000000', 'stale name', 'N', 9),"
      "('1999999', 'orphan medicine', 'Y', 0), ('3999999', 'orphan item', 'Y', 0), ('2000000', 'orphan', "
      "'Y', 0),"
      "('1500000', 'mirrors the other list', 'Y', 0)");
  Form().RebuildItemSearchTable();

  // The repairs.
  EXPECT_EQ(Column("select concat(icode, '=', strength) from drugitems order by icode"),
            (std::vector<std::string>{"1000000=-", "1000001=-"}));
  // A null unit becomes empty and a null price becomes 0.00 in nondrugitems.
  EXPECT_EQ(Column("select concat(icode, '=', unit, '=', price) from nondrugitems order by icode"),
            (std::vector<std::string>{"1500000==0.00", "3000000=x=2.00", "3000001=x=0.00"}));
  // The stale row for 1000000 is replaced with current values, and the orphans 1999999, 3999999
  // and 2000000 are gone. 1500000 stays because it is in nondrugitems. A null ename is built from
  // name, strength and units, giving "No ename - ml". An istatus of ' ' becomes Y, null cost,
  // access_level and displaycolor become 0, and note goes to drugnote.
  EXPECT_EQ(
      Column("select concat_ws('|', icode, name, strength, ename, istatus, cost, access_level, displaycolor, "
             "drugnote, income) from s_drugitems order by icode"),
      (std::vector<std::string>{"1000000|Old drug|-|Given ename|Y|3.5|2|5||03",
                                "1000001|No ename|-|No ename - ml|N|0|0|0||", "1500000|Odd code|||Y|0|0|0||",
                                "3000000|Income lab|||N|1.5|0|7|n1|12", "3000001|income lab|||Y|0|0|0||"}));
}

// 1A00000 qualifies as a medicine code, so the maximum is not a number. The conversion error
// leaves RunImport carrying the Visits step name and the source row, "Done." is not logged and
// nothing is inserted.
TEST_F(DrugItemsTest, MaximumCodeThatIsNotANumberEndsTheRun) {
  F.Db.Source.Execute(
      "insert into village (pcucode, villcode, villno, villname) values ('07712', '12345601', '1', 'v')");
  AddSource({{"D001", "a", "01", "u", {}, {}, {}}});
  F.Db.Target.Execute("insert into drugitems (icode, name) values ('1A00000', 'odd')");
  // All ticks are cleared so that VisitCheck is the only one set.
  F.View.Checked.clear();
  F.View.Tick("VisitCheck");
  try {
    Form().RunImport();
    ADD_FAILURE() << "the run went on";
  } catch (const EConvertError& e) {
    // The error names the step and the source row it was on.
    EXPECT_STREQ(e.what(), "Visits: cdrug D001: '1A00000' is not a valid integer value");
  }
  EXPECT_FALSE(std::count(F.View.Messages.begin(), F.View.Messages.end(), "Done."));
  EXPECT_EQ(Column("select icode from drugitems"), (std::vector<std::string>{"1A00000"}));
}

// There are 300 kind-01 items and 200 kind-05 items. The existing 1000000 pushes medicines to
// 1000001 through 1000300, and the other items take 3000000 through 3000199. The search table ends
// with 501 rows, the 500 imported items plus the existing one.
TEST_F(DrugItemsTest, FiveHundredItemsWithBatchedWrites) {
  std::vector<TSourceItem> items;
  for (int i = 0; i < 500; ++i) {
    char code[16];
    // The codes run from C0000 to C0499, so text order matches numeric order.
    std::snprintf(code, sizeof code, "C%04d", i);
    // Every i divisible by 7 (0, 7, 14 and so on) gets a null sell.
    items.push_back({code, Tis("รายการ ") + code, i < 300 ? "01" : "05", Tis("ชิ้น"), TValue("1234"),
                     TValue(1.5), i % 7 ? TValue(2.75) : TValue::Null()});
  }
  AddSource(items);
  F.Db.Target.Execute("insert into drugitems (icode, name) values ('1000000', 'existing')");
  for (TConnection* c : {&Form().ZConnection1, &Form().ZJHCISConnection, &Form().MyConnection2})
    c->SetBatching(true);
  const auto start = std::chrono::steady_clock::now();
  Form().ImportDrugItems();
  Form().CommitAll();  // as the run does after each step
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << "[ timing   ] 500 items imported in " << seconds << " s\n";
  // The time is printed and recorded as a test property, but no check depends on it.
  RecordProperty("seconds", std::to_string(seconds));

  EXPECT_EQ(F.Db.TargetValue("select concat(count(*), ' ', min(icode), ' ', max(icode)) from drugitems "
                             "where oldcode is not null")
                .AsText(),
            "300 1000001 1000300");
  EXPECT_EQ(F.Db.TargetValue("select concat(count(*), ' ', min(icode), ' ', max(icode)) from nondrugitems")
                .AsText(),
            "200 3000000 3000199");
  EXPECT_EQ(F.Db.TargetValue("select count(*) from s_drugitems").AsInteger(), 501);
  std::vector<std::string> expected;
  // Status is reported every 25 rows of each list: 12 messages for 300 medicines, then 8 for 200
  // other items.
  for (int n = 25; n <= 300; n += 25) expected.push_back("Processing ... " + std::to_string(n) + "/300");
  for (int n = 25; n <= 200; n += 25) expected.push_back("Processing ... " + std::to_string(n) + "/200");
  EXPECT_EQ(F.View.StatusTexts, expected);
}

}  // namespace
}  // namespace jz
