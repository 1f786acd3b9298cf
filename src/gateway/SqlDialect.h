// Text-level helpers for SQL dialects: walking a statement outside its quoted parts,
// numbered placeholders, and the rewrite of the program's MySQL texts for PostgreSQL.
#pragma once

#include <functional>
#include <string>

namespace jz {

// Calls code() for every stretch of the text outside quoted literals ('...'), quoted names
// ("..." and `...`) and comments, and keeps the quoted parts as they are; the result is
// the pieces joined again. quoted(), when given, receives every quoted part (its text includes
// the quotes) and may rewrite it.
std::string MapOutsideQuotes(const std::string& sql,
                             const std::function<std::string(const std::string&)>& code,
                             const std::function<std::string(const std::string&)>& quoted = nullptr);

// "?" placeholders outside quoted parts become "$1", "$2", ... (PostgreSQL's form).
std::string NumberPlaceholders(const std::string& sql);

// The program's MySQL-only constructs in a statement, rewritten for PostgreSQL:
//   `name`                       -> "name"
//   insert ignore into ...       -> insert into ... on conflict do nothing
//   update ignore                -> update
//   ifnull(                      -> coalesce(
//   limit a,b                    -> limit b offset a
//   cast(x as unsigned|signed)   -> cast(x as bigint)
//   cast(x as char)              -> cast(x as varchar)
//   if(c, a, b)                  -> case when c then a else b end
//   max(x)+                      -> cast(max(x) as bigint)+      (a text read as a number)
//   update ... = (select max(x)  -> update ... = (select cast(max(x) as bigint)
//   update t left join (select ...) g on ... set t.a = g.x, ...
//                                -> update t set (a, ...) = (select g.x, ... from (select ...) g where ...)
std::string PostgresRewrite(const std::string& sql);

}  // namespace jz
