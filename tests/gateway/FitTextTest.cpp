// Texts cut to fit a column (characters and bytes of the column's character set, never inside
// a character) and the table a statement works on.
#include <gtest/gtest.h>

#include "gateway/Connection.h"

namespace jz {
namespace {

TColumnInfo Column(int64_t chars, int64_t bytes, const std::string& charset) {
  TColumnInfo c;
  c.Name = "c";
  c.MaxChars = chars;
  c.MaxBytes = bytes;
  c.Charset = charset;
  return c;
}

TEST(FitTextTest, CutsAtTheColumnsLengthInItsOwnCharacterSet) {
  const std::string thai = "\xCA\xC1\xAA\xD2\xC2";          // TIS-620, five characters
  const std::string thaiUtf8 = "\xE0\xB8\xAA\xE0\xB8\xA1";  // UTF-8, two characters of three bytes
  struct Case {
    const char* Name;
    std::string Text;
    TColumnInfo Col;
    std::string Sent;  // the connection's character set
    size_t Kept, ColumnBytes;
  } cases[] = {
      {"fits", "abc", Column(3, 3, "tis620"), "tis620", 3, 3},
      {"latin text into a tis620 varchar", std::string(10000, 'x'), Column(50, 50, "tis620"), "tis620", 50,
       50},
      {"thai bytes into a tis620 varchar", thai, Column(3, 3, "tis620"), "tis620", 3, 3},
      // One TIS-620 Thai character takes three bytes in a utf8 column: characters limit a varchar.
      {"thai bytes into a utf8 varchar", thai, Column(4, 12, "utf8mb3"), "tis620", 4, 12},
      // A utf8 TEXT column holds bytes: 7 bytes take two Thai characters and a letter.
      {"thai bytes into a utf8 text", thai + "a", Column(65535, 7, "utf8mb3"), "tis620", 2, 6},
      {"latin1 high bytes take two in utf8", "\xE9\xE9\xE9", Column(10, 5, "utf8mb4"), "latin1", 2, 4},
      // Sent as UTF-8: never cut inside a character.
      {"utf8 text into a utf8 varchar", thaiUtf8 + thaiUtf8, Column(3, 9, "utf8mb3"), "utf8", 9, 9},
      {"utf8 text into a utf8 text of 5 bytes", thaiUtf8, Column(65535, 5, "utf8mb3"), "utf8", 3, 3},
      {"binary column counts bytes", "abcdef", Column(4, 4, ""), "tis620", 4, 4},
      {"no length known", std::string(100, 'x'), Column(0, 0, ""), "tis620", 100, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    size_t columnBytes = 0;
    EXPECT_EQ(FittingLength(c.Text, c.Col, c.Sent, columnBytes), c.Kept);
    EXPECT_EQ(columnBytes, c.ColumnBytes);
  }
}

TEST(FitTextTest, StatementTableOfEachKindOfStatement) {
  struct Case {
    const char* Sql;
    const char* Table;
  } cases[] = {
      {"INSERT INTO `person` (`a`) VALUES (?)", "person"},
      {"insert ignore into vn_stat (vn) select vn from ovst", "vn_stat"},
      {"update ignore vn_stat set hn = (select hn from ovst)", "vn_stat"},
      {"UPDATE `ovst` SET `vn`=? WHERE `vn`=?", "ovst"},
      {"delete from db.person_death where person_id = ?", "person_death"},
      {"select * from person where person_id = ?", "person"},
      {"select 'from x' as a, b from `visit` v", "visit"},
      {"alter table person add jhcis_pid integer null", "person"},
      {"create index ix_pid on visit (pid)", "visit"},
      {"lock tables person write", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(StatementTable(c.Sql), c.Table) << c.Sql;
}

}  // namespace
}  // namespace jz
