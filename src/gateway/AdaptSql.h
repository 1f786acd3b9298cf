// Dialect rewrite of the program's SQL texts. Texts are written in MySQL's dialect with string
// literals in double quotes and "^^" where the server must see a double quote; AdaptSql turns them
// into what the server of the given connection protocol expects.
#pragma once

#include <string>

namespace jz {

// Every double quote becomes a single quote, then every "^^" becomes a double quote.
std::string SwapQuotes(const std::string& sql);

// SwapQuotes, then the rewrites of the protocol's dialect (the protocol table; exact,
// case-sensitive protocol name):
//   "postgresql-7.2"               the program's MySQL-only constructs (PostgresRewrite)
//   "postgresql-7.4"               concat with "||"
//   "mssql", "ado"                 concat with "+", limit-to-top
//   "sqlite-3"                     concat with "||", "rtrim(" -> "(", "substring(" -> "substr("
//   "oracle-9i"                    concat with "||", "substring(" -> "substr(", limit-to-rownum
//   "interbase-6", "firebird-1.5"  concat with "||", limit-to-first, "rtrim(" -> "("
// Any other protocol ("mysql-4.1", ...) gets the quote swap only.
std::string AdaptSql(const std::string& sql, const std::string& protocol);

}  // namespace jz
