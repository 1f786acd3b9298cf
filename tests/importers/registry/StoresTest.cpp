// The store import against the private MariaDB: numbering in the source by village code
// and business number, the target columns with their fallbacks, the error list rows,
// reruns with and without clearing, and the unit filter.
#include <gtest/gtest.h>

#include <regex>
#include <tuple>

#include "support/TestDatabase.h"

namespace jz {
namespace {

using test::Tis;

// SetUp gives the target only village 4, coded '34010502'.
class StoresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    F.Prepare();
    F.Db.Target.Execute("insert into village (village_id, village_code) values (4, '34010502')");
  }
  TJHCISConvertForm& Form() { return *F.Form; }

  // Name, type, permit and address are TValue so tests can pass null or empty. Each has a default.
  void AddBusiness(const std::string& unit, const std::string& villcode, int no, const TValue& name,
                   const TValue& type = "01", const TValue& permit = "1",
                   const TValue& address = "12 moo 2") {
    F.Db.Source.Execute(
        "insert into villagebusiness (pcucode, villcode, businessno, businessname, businesstype, "
        "alchoholpermit, "
        "address) values (?, ?, ?, ?, ?, ?, ?)",
        {TValue(unit), TValue(villcode), TValue(no), name, type, permit, address});
  }
  // Reads the village_store_id that the import writes back into the source row.
  TValue SourceId(const std::string& unit, const std::string& villcode, int no) {
    return F.Db.SourceValue(
        "select village_store_id from villagebusiness where pcucode = ? and villcode = ? and businessno = ?",
        {TValue(unit), TValue(villcode), TValue(no)});
  }
  TValue Store(const std::string& column, int64_t id) {
    return F.Db.TargetValue("select " + column + " from village_store where village_store_id = ?",
                            {TValue(id)});
  }
  // The error list as (id, table, field, cause) rows.
  std::vector<std::tuple<std::string, std::string, std::string, std::string>> ErrorRows() {
    std::vector<std::tuple<std::string, std::string, std::string, std::string>> rows;
    TMemTable& e = Form().ErrorCDS;
    // Walks ErrorCDS from First to Eof, so rows come in the order they were listed.
    for (e.First(); !e.Eof(); e.Next())
      rows.emplace_back(e["ErrorID"].AsString(), e["ErrorTableName"].AsString(),
                        e["ErrorTableField"].AsString(), e["ErrorCause"].AsString());
    return rows;
  }
  void Import(bool clear) {
    F.View.Tick("ClearOldDataCheck", clear);
    Form().ImportStores();
  }

  test::TMigrationFixture F;
};

TEST_F(StoresTest, MapsColumnsWithFallbacksAndListsFieldErrors) {
  const std::string thaiName = Tis("ร้านค้า 'ป้าแดง' \"ก\" \\");
  // Type "03" maps to 3, "1" to 1, and null to 0, while "A1" is not written and is listed instead.
  // Permit "0" gives "Y" and every other value gives "N". A null or empty name takes the fallback
  // text. A null or empty address is stored as null and listed.
  struct Case {
    const char* Villcode;
    int No;
    TValue Name, Type, Permit, Address;
    std::string StoredName;
    TValue TypeId;  // null: not written
    const char* Alcohol;
    int64_t VillageId;
  } cases[] = {
      {"34010502", 1, thaiName, "03", "0", "5 moo 2", thaiName, 3, "Y", 4},
      {"34010502", 2, TValue::Null(), "1", "1", TValue::Null(), Tis(" ไม่มีชื่อร้านใน jhcis"), 1, "N", 4},
      {"34010502", 3, "", TValue::Null(), "", "", Tis(" ไม่มีชื่อร้านใน jhcis"), 0, "N", 4},
      {"34019999", 1, "no village", "A1", TValue::Null(), "7", "no village", TValue::Null(), "N", 0},
  };
  for (const auto& c : cases) AddBusiness("07712", c.Villcode, c.No, c.Name, c.Type, c.Permit, c.Address);
  Import(true);

  // Matches an uppercase GUID in braces, in 8-4-4-4-12 hex groups.
  static const std::regex guid("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Villcode) + "/" + std::to_string(c.No));
    const int64_t id = SourceId("07712", c.Villcode, c.No).AsInteger();
    EXPECT_EQ(Store("hex(village_store_name)", id).AsText(),
              F.Db.TargetValue("select hex(?)", {TValue(c.StoredName)}).AsText());
    if (c.TypeId.IsNull()) EXPECT_TRUE(Store("village_store_type_id", id).IsNull());
    else
      EXPECT_EQ(Store("village_store_type_id", id).AsInteger(), c.TypeId.AsInteger());
    EXPECT_EQ(Store("sell_alcohol", id).AsText(), c.Alcohol);
    EXPECT_EQ(Store("village_id", id).AsInteger(), c.VillageId);
    // An empty or null source address must leave the column null.
    if (c.Address.AsText().empty()) EXPECT_TRUE(Store("village_store_address", id).IsNull());
    else
      EXPECT_EQ(Store("village_store_address", id).AsText(), c.Address.AsText());
    EXPECT_TRUE(std::regex_match(Store("hos_guid", id).AsText(), guid));
  }
  // Ids 1-3 are the businesses of village 34010502, 4 the one of 34019999.
  const auto rows = ErrorRows();
  // Three rows are expected: the empty addresses of ids 2 and 3, and the unknown type of id 4. The
  // cause of id 4 must name the code "A1".
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], std::make_tuple(std::string("2"), std::string("villcompany"), std::string("address"),
                                     Tis("ว่าง")));
  EXPECT_EQ(rows[1], std::make_tuple(std::string("3"), std::string("villcompany"), std::string("address"),
                                     Tis("ว่าง")));
  EXPECT_EQ(std::get<0>(rows[2]), "4");
  EXPECT_EQ(std::get<2>(rows[2]), "businesstype");
  EXPECT_NE(std::get<3>(rows[2]).find("A1"), std::string::npos);
  EXPECT_TRUE(F.View.Logged("Importing... village_store data"));
  EXPECT_TRUE(F.View.Logged("Import... village_store data done."));
  // One status text per store, the last being 4/4.
  EXPECT_EQ(F.View.StatusTexts.back(), "Processing ... 4/4");
}

TEST_F(StoresTest, NumbersByVillageCodeAndBusinessNumberWithinTheUnit) {
  // Inserted out of order. Numbering sorts by village code, then business number.
  AddBusiness("07712", "34010503", 1, "c1");
  AddBusiness("07712", "34010502", 2, "b2");
  AddBusiness("07712", "34010502", 1, "b1");
  // Another unit's business is neither numbered nor written.
  AddBusiness("99999", "34010502", 1, "other unit");
  Import(true);
  EXPECT_EQ(SourceId("07712", "34010502", 1).AsInteger(), 1);
  EXPECT_EQ(SourceId("07712", "34010502", 2).AsInteger(), 2);
  EXPECT_EQ(SourceId("07712", "34010503", 1).AsInteger(), 3);
  EXPECT_TRUE(SourceId("99999", "34010502", 1).IsNull());
  EXPECT_EQ(F.Db.TargetValue("select count(*) from village_store").AsInteger(), 3);
  EXPECT_EQ(Store("village_store_name", 3).AsText(), "c1");

  // A new business sorting first shifts the others; the rows under the old numbers are
  // overwritten in place.
  F.Db.Target.Execute("update village_store set hos_guid = '{KEEP}' where village_store_id = 1");
  // '34010501' sorts first, so it takes 1 and the other three shift to 2 through 4.
  AddBusiness("07712", "34010501", 1, "a1");
  Import(false);
  EXPECT_EQ(SourceId("07712", "34010501", 1).AsInteger(), 1);
  EXPECT_EQ(SourceId("07712", "34010503", 1).AsInteger(), 4);
  EXPECT_EQ(Store("village_store_name", 1).AsText(), "a1");
  EXPECT_EQ(Store("hos_guid", 1).AsText(), "{KEEP}");
  EXPECT_EQ(Store("village_store_name", 4).AsText(), "c1");
  // The shifted rows overwrite 1 through 3 and add a fourth.
  EXPECT_EQ(F.Db.TargetValue("select count(*) from village_store").AsInteger(), 4);
}

TEST_F(StoresTest, RerunKeepsAnAddressThatIsNowEmptyAndClearingStartsOver) {
  AddBusiness("07712", "34010502", 1, "shop", "01", "1", "9 main road");
  // Row 50 lies outside the import's numbers. Runs without clearing leave it alone.
  F.Db.Target.Execute("insert into village_store (village_store_id, village_store_name) values (50, 'old')");
  Import(false);
  F.Db.Source.Execute("update villagebusiness set address = null, businessname = 'renamed'");
  Import(false);
  EXPECT_EQ(Store("village_store_name", 1).AsText(), "renamed");
  // A now-null source address does not overwrite the stored one.
  EXPECT_EQ(Store("village_store_address", 1).AsText(), "9 main road");
  EXPECT_EQ(Store("village_store_name", 50).AsText(), "old");

  // Clearing removes row 50 and writes the null address afresh.
  Import(true);
  EXPECT_EQ(F.Db.TargetValue("select count(*) from village_store").AsInteger(), 1);
  EXPECT_TRUE(Store("village_store_address", 1).IsNull());
}

TEST_F(StoresTest, AFailedVillageLookupIsListedAndTheStoreStillWritten) {
  AddBusiness("07712", "34010502", 1, "shop");
  // Dropping the village table makes the lookup itself fail.
  F.Db.Target.Execute("drop table village");
  Import(true);
  EXPECT_EQ(Store("village_store_name", 1).AsText(), "shop");
  // The failed lookup leaves village_id null, where an unknown code gives 0.
  EXPECT_TRUE(Store("village_id", 1).IsNull());
  const auto rows = ErrorRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::get<0>(rows[0]), "1");
  EXPECT_EQ(std::get<1>(rows[0]), "villcompany");
  EXPECT_EQ(std::get<2>(rows[0]), "villcode");
  // Only a non-empty cause is required, not its wording.
  EXPECT_FALSE(std::get<3>(rows[0]).empty());
}

}  // namespace
}  // namespace jz
