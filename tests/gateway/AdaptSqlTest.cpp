/*
 * Checks how AdaptSql rewrites MySQL-style SQL text for a named protocol, and checks the two
 * helpers SwapQuotes and NumberPlaceholders on their own. Each rewrite is one row of a case table.
 * A single parameterised test runs every row: it feeds the row's SQL and protocol to AdaptSql and
 * compares the result with the row's expected text, byte for byte. Gtest names each run after the
 * row, so a failure points at the case that broke.
 */
#include "gateway/AdaptSql.h"
#include "gateway/SqlDialect.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace jz {
namespace {

// One rewrite to check. Protocol is passed to AdaptSql exactly as written, so its case matters
// ("MSSQL" is not "mssql"). Expected must match the output exactly, including the doubled and
// trailing blanks left where words were removed.
struct TAdaptCase {
  const char* Name;
  const char* Protocol;
  const char* Sql;
  const char* Expected;
};

// Printing only the case name keeps gtest's failure output readable instead of a dump of the
// struct's raw bytes.
std::ostream& operator<<(std::ostream& os, const TAdaptCase& c) { return os << c.Name; }

// The fixture adds nothing of its own; each run gets its TAdaptCase through GetParam().
class AdaptSqlTest : public ::testing::TestWithParam<TAdaptCase> {};

TEST_P(AdaptSqlTest, RewritesForProtocol) {
  const TAdaptCase& c = GetParam();
  // Exact string equality. The streamed protocol and SQL show up in the failure message next to
  // the two differing texts.
  EXPECT_EQ(AdaptSql(c.Sql, c.Protocol), c.Expected) << "protocol " << c.Protocol << ", sql: " << c.Sql;
}

// Cases are grouped by target dialect, and their order does not matter. A traced example: on
// "oracle-9i", "select * from t limit 5" has no where clause, so the limit becomes "  WHERE
// ROWNUM<=  5 " and the result is "select * from t  WHERE ROWNUM<=  5 ". With a where or order by,
// the rownum condition joins the where clause with AND and sits before the order by.
const TAdaptCase kCases[] = {
    // Quote swap: the only change for MySQL, PostgreSQL 7.2 and unknown protocols.
    {"MysqlQuotesOnly", "mysql-4.1", R"(select * from village where pcucode in ("07716") limit 1)",
     R"(select * from village where pcucode in ('07716') limit 1)"},
    // PostgreSQL has concat, substring and "limit n" itself: only the MySQL-only constructs change,
    // and never inside a literal.
    {"Postgres72KeepsWhatPostgresHas", "postgresql-7.2",
     R"(select concat(a,"-",b) from t where x="1" limit 5)",
     R"(select concat(a,'-',b) from t where x='1' limit 5)"},
    {"PostgresInsertIgnore", "postgresql-7.2", R"(insert ignore into t (a) values ("x;y");)",
     "insert into t (a) values ('x;y') on conflict do nothing"},
    {"PostgresInsertIgnoreSelect", "postgresql-7.2", "  INSERT  IGNORE INTO t (a) select b from u",
     "  insert INTO t (a) select b from u on conflict do nothing"},
    {"PostgresUpdateIgnoreAndIfnull", "postgresql-7.2", R"(update ignore t set a=ifnull(b,"") where c=1)",
     "update t set a=coalesce(b,'') where c=1"},
    {"PostgresLiteralsUntouched", "postgresql-7.2", R"(select "ifnull(x) limit 1,2 `q`" from t limit 5, 10)",
     "select 'ifnull(x) limit 1,2 `q`' from t limit 10 offset 5"},
    {"PostgresIfBecomesCase", "postgresql-7.2", R"s(select sum(if(a="x,)", if(b>1,2,3), null)) from t)s",
     "select sum(case when a='x,)' then case when b>1 then 2 else 3 end else null end) from t"},
    {"PostgresTextMaximumPlusOne", "postgresql-7.2",
     "select IF (max(code) is null,1,max(code)+1) as cc from doctor",
     "select case when max(code) is null then 1 else cast(max(code) as bigint)+1 end as cc from doctor"},
    {"PostgresSerialFixReadsTheMaximumAsANumber", "postgresql-7.2",
     "update serial set serial_no = (select max(patient_hn) as cc from person) where name = ?",
     "update serial set serial_no = (select cast(max(patient_hn) as bigint) as cc from person) where name = "
     "?"},
    {"PostgresUpdateLeftJoin", "postgresql-7.2",
     "update ignore v left join (select k, sum(p) as s from i group by k) g on g.k = v.k set v.total = g.s, "
     "v.n = 1 ",
     "update v set (total, n) = (select g.s, 1 from (select k, sum(p) as s from i group by k) g where g.k = "
     "v.k)"},
    {"PostgresUpdateInnerJoin", "postgresql-7.2",
     "update ignore v join (select k, sum(p) as s from i group by k) g on g.k = v.k set v.total = g.s, v.n = "
     "1 ",
     "update v set (total, n) = (g.s, 1) from (select k, sum(p) as s from i group by k) g where g.k = v.k"},
    {"PostgresUpdateLeftJoinOfATable", "postgresql-7.2",
     "update ignore s left join o on o.vn = s.vn set s.hn = o.hn, s.doctor = o.staff ",
     "update s set (hn, doctor) = (select o.hn, o.staff from o where o.vn = s.vn)"},
    {"PostgresBackticksAndCasts", "postgresql-7.2", "select cast(`a` as unsigned), cast(b as CHAR) from `t`",
     R"(select cast("a" as bigint), cast(b as varchar) from "t")"},
    {"CaretsBecomeDoubleQuote", "mysql-4.1", R"(select ^^Name^^ from t where a="x" and b="^^")",
     R"(select "Name" from t where a='x' and b='"')"},
    {"ProtocolNameIsCaseSensitive", "MSSQL", R"(select concat(a,b) from t where c="1" limit 1)",
     R"(select concat(a,b) from t where c='1' limit 1)"},
    {"EmptyProtocol", "", R"(select "a")", R"(select 'a')"},

    // Concat rewrite.
    {"Postgres74Concat", "postgresql-7.4", R"(select concat(fname," ",lname) as n from person)",
     R"(select cast((fname||' '||lname) as varchar(250)) as n from person)"},
    {"TwoDifferentCalls", "postgresql-7.4", "select concat(a,b) as x, concat(c,d) as y from t",
     "select cast((a||b) as varchar(250)) as x, cast((c||d) as varchar(250)) as y from t"},
    {"RepeatedCallReplacedEverywhere", "postgresql-7.4", "select concat(a,b) from t order by concat(a,b)",
     "select cast((a||b) as varchar(250)) from t order by cast((a||b) as varchar(250))"},
    {"NestedCallSplitAtCommas", "postgresql-7.4", R"(select concat(lpad(x,2,"0"),y) from t)",
     R"(select cast((lpad(x||2||'0') as varchar(250)),y) from t)"},
    {"ConcatWithoutClosingParenthesisUnchanged", "postgresql-7.4", "select concat from t where a=b",
     "select concat from t where a=b"},
    {"EarlierCallsKeptWhenLaterHasNoParenthesis", "postgresql-7.4", "select concat(a,b), concat from t",
     "select cast((a||b) as varchar(250)), concat from t"},
    {"ConcatOnlyInSelects", "postgresql-7.4", R"(update t set a=concat(a,"x"))",
     R"(update t set a=concat(a,'x'))"},
    {"EmptyConcat", "postgresql-7.4", "select concat() from t", "select cast(() as varchar(250)) from t"},

    // Microsoft SQL Server: concat with "+", then limit-to-top (leaves a trailing blank).
    {"MssqlConcatAndLimit", "mssql", "select concat(a,b) from t limit 1",
     "select top 1 cast((a+b) as varchar(250)) from t "},
    {"AdoLimitToTop", "ado", R"(select * from t where x="1" limit 5)", "select top 5 * from t where x='1' "},
    {"MssqlNoSelectNoTop", "mssql", "delete from t limit 1", "delete from t limit 1"},
    {"MssqlNoLimit", "mssql", "select a from t", "select a from t"},

    // SQLite.
    {"SqliteRtrimSubstring", "sqlite-3", "select rtrim(name), substring(code,1,2) from t",
     "select (name), substr(code,1,2) from t"},
    {"SqliteConcatThenRtrim", "sqlite-3", R"(select concat(rtrim(a),"x") from t)",
     "select cast(((a) as varchar(250)),'x') from t"},

    // Oracle: concat, substring, limit-to-rownum. The count keeps the blanks left by the word.
    {"OracleRownumWithoutWhere", "oracle-9i", "select * from t limit 5",
     "select * from t  WHERE ROWNUM<=  5 "},
    {"OracleRownumWithWhere", "oracle-9i", R"(select * from t where a="1" limit 3)",
     "select * from t where a='1'  AND ROWNUM<=  3 "},
    {"OracleRownumWithWhereAndOrder", "oracle-9i", "select * from t where a=1 order by b desc limit 10",
     "select * from t where a=1  AND ROWNUM<=  10 order by b desc "},
    {"OracleUpperCaseOrderWithoutWhere", "oracle-9i", "SELECT * FROM t ORDER BY b LIMIT 2",
     "select * FROM t  WHERE ROWNUM<=  2 ORDER BY b "},
    {"OracleOrderWithDoubleBlank", "oracle-9i", "select * from t order  by b limit 1",
     "select * from t  WHERE ROWNUM<=  1 order  by b "},
    {"OracleConcatAndSubstring", "oracle-9i", "select substring(concat(a,b),1,2) from t",
     "select substr(cast((a||b) as varchar(250)),1,2) from t"},
    {"OracleNoLimit", "oracle-9i", "select a from t where b=1", "select a from t where b=1"},

    // InterBase / Firebird: concat, limit-to-first, rtrim.
    {"FirebirdFirst", "firebird-1.5", R"(select * from t where x="a" limit 10)",
     "select first 10 * from t where x='a' "},
    {"InterbaseFirstAndRtrim", "interbase-6", "select rtrim(name) from t limit 1",
     "select first 1 (name) from t "},
    {"FirebirdConcatAndFirst", "firebird-1.5", "select concat(a,b) from t limit 1",
     "select first 1 cast((a||b) as varchar(250)) from t "},
};

// The name generator returns each case's Name. Gtest rejects names that repeat or that hold
// characters other than letters, digits and underscores, so every new row needs its own
// identifier-like Name.
INSTANTIATE_TEST_SUITE_P(Protocols, AdaptSqlTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TAdaptCase>& info) { return info.param.Name; });

// Standalone checks of the two gateway helpers.
TEST(SwapQuotesTest, SwapsQuotesBeforeCarets) {
  // Double quotes become single quotes first, and only then does each "^^" become a double quote.
  // So a="^^x^^" ends as a='"x"', and the carets' quotes are not swapped again in the same pass.
  EXPECT_EQ(SwapQuotes(R"(a="^^x^^")"), R"(a='"x"')");
  // A text swapped twice (as a write-back select is) ends with a single quote for "^^".
  EXPECT_EQ(SwapQuotes(SwapQuotes("a=^^x^^")), "a='x'");
}

// Placeholders become $1, $2, … in order of appearance, counting only those outside literals and
// comments.
TEST(NumberPlaceholdersTest, OnlyPlaceholdersOutsideQuotesAreNumbered) {
  // The "?" inside '…' and "…" stays as written, and so does the one after "--" up to the end of
  // its line. The three remaining ones, including the one on the next line, become $1, $2 and $3.
  EXPECT_EQ(NumberPlaceholders(R"(select '?', "a?", ? from t where b = ? -- why?
and c=?)"),
            R"(select '?', "a?", $1 from t where b = $2 -- why?
and c=$3)");
  // A doubled single quote inside a literal does not end it, so the "?" in 'it''s ?' stays text
  // and the one after the comma becomes $1.
  EXPECT_EQ(NumberPlaceholders("select 'it''s ?' , ?"), "select 'it''s ?' , $1");
}

}  // namespace
}  // namespace jz
