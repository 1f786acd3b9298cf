// The code allocator against a scratch code table on the target: maximum plus one, padding,
// codes that do not qualify for the maximum, the overflow of short codes and the uniqueness
// of long ones, and a maximum that is not a number.
#include <gtest/gtest.h>

#include "gateway/RowHelpers.h"
#include "support/TestDatabase.h"

namespace jz {
namespace {

class NextFreeCodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    F.Prepare();
    // code is the primary key, so Fill cannot insert duplicates, and the tis620 charset matches
    // the item lists.
    F.Db.Target.Execute(
        "create table nfc_code (code varchar(10) not null primary key, note varchar(20) null) "
        "default charset tis620");
  }
  void Fill(const std::vector<std::string>& codes) {
    F.Db.Target.Execute("delete from nfc_code");
    for (const auto& c : codes) F.Db.Target.Execute("insert into nfc_code (code) values (?)", {TValue(c)});
  }
  std::vector<std::string> Codes() {
    std::vector<std::string> out;
    for (const auto& row : F.Db.Target.Query("select code from nfc_code order by code").Rows)
      out.push_back(row[0].AsText());
    return out;
  }
  test::TMigrationFixture F;
};

TEST_F(NextFreeCodeTest, AllocatesTheNextFreeCode) {
  std::vector<std::string> allTwoDigit;
  // Builds "01" through "99", every two-digit code.
  for (int i = 1; i <= 99; ++i) allTwoDigit.push_back(PadLeftZeros(std::to_string(i), 2));
  struct Case {
    const char* Name;
    std::vector<std::string> Existing;
    int Width;
    const char* Default;
    const char* Prefix;
    const char* Expected;
  } cases[] = {
      {"empty table gives the default", {}, 7, "1000000", "1", "1000000"},
      {"maximum plus one, padded", {"05", "03"}, 2, "01", "", "06"},
      {"a short maximum is padded", {"5"}, 2, "01", "", "06"},
      {"99 overflows to the first free code", {"97", "99"}, 2, "01", "", "01"},
      {"99 with 01 taken gives 02", {"97", "99", "01"}, 2, "01", "", "02"},
      {"all two-digit codes taken stays 100", allTwoDigit, 2, "01", "", "100"},
      {"width 3 overflows from 001", {"999", "001", "002"}, 3, "001", "", "003"},
      {"codes of other length or prefix are ignored",
       {"100000", "2000000", "12", "19999999"},
       7,
       "1000000",
       "1",
       "1000000"},
      {"maximum among qualifying codes", {"1000004", "1000001", "3000009"}, 7, "1000000", "1", "1000005"},
      {"width above 5 skips taken codes", {"1999999", "2000000", "2000001"}, 7, "1000000", "1", "2000002"},
      {"other-items prefix", {"3999999", "4000000"}, 7, "3000000", "3", "4000001"},
  };
  // A code qualifies when it has Width characters and begins with Prefix. At width 2 or 3, a
  // maximum at the top of the range wraps to the lowest free code counting up from the default,
  // and "100" is returned when none is free. At width 7, taken codes are skipped instead: 1999999
  // plus one is 2000000, which is taken, as is 2000001, giving 2000002.
  for (const auto& c : cases) {
    Fill(c.Existing);
    const auto before = Codes();
    EXPECT_EQ(F.Form->NextFreeCode("nfc_code", "code", c.Width, c.Default, c.Prefix), c.Expected) << c.Name;
    // Comparing the table before and after shows the allocator only reads.
    EXPECT_EQ(Codes(), before) << c.Name << ": the allocator writes nothing";
  }
}

// A qualifying maximum that is not a number raises EConvertError quoting the value. With an empty
// prefix, "AB" qualifies at width 2.
TEST_F(NextFreeCodeTest, MaximumThatIsNotANumberRaises) {
  struct Case {
    std::vector<std::string> Existing;
    int Width;
    const char* Prefix;
    const char* Message;
  } cases[] = {
      {{"1000000", "1A00000"}, 7, "1", "'1A00000' is not a valid integer value"},
      {{"97", "AB"}, 2, "", "'AB' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    Fill(c.Existing);
    try {
      F.Form->NextFreeCode("nfc_code", "code", c.Width, "01", c.Prefix);
      ADD_FAILURE() << "no error for " << c.Message;
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), c.Message);
    }
  }
}

}  // namespace
}  // namespace jz
