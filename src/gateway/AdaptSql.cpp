#include "gateway/AdaptSql.h"

#include <algorithm>
#include <cctype>

#include "gateway/Protocols.h"
#include "gateway/RowHelpers.h"
#include "gateway/SqlDialect.h"

namespace jz {

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// "concat(a,b,c)" -> "cast((a<S>b<S>c) as varchar(250))", one call at a time, each call taken from
// the first "concat" to the first ")" after it. A nested call is therefore not kept whole: its
// arguments are split at every comma up to that first ")".
std::string ConcatRewrite(const std::string& sql, const std::string& separator) {
  if (!Contains(sql, "select") || !Contains(sql, "concat")) return sql;
  std::string text = sql;
  for (size_t start = text.find("concat"); start != std::string::npos; start = text.find("concat")) {
    const size_t close = text.find(')', start);
    if (close == std::string::npos) break;  // nothing to rewrite: leave the text as it stands
    const std::string call = text.substr(start, close - start + 1);
    // The call is at least "concat)" long; what lies between "concat(" and ")" may be empty.
    const std::string inner = call.size() > 8 ? call.substr(7, call.size() - 8) : std::string();
    const std::string wrapped = "cast((" + ReplaceAllText(inner, ",", separator) + ") as varchar(250))";
    const std::string next = ReplaceAllText(text, call, wrapped);
    if (next == text) break;
    text = next;
  }
  return text;
}

// "select <rest> limit n" -> "select <keyword> n <rest>". The first seven characters of the text
// before "limit " are taken to be the leading "select " and dropped, whatever they are.
std::string LimitToKeyword(const std::string& sql, const std::string& keyword) {
  if (!Contains(sql, "limit ") || !Contains(sql, "select ")) return sql;
  const size_t at = sql.find("limit ");
  const std::string piece = ReplaceAllText(sql.substr(at), "limit", keyword);
  const std::string head = sql.substr(0, at);
  const std::string rest = head.size() > 7 ? head.substr(7) : std::string();
  return "select " + piece + " " + rest;
}

// Start of the first "ORDER BY" (any letter case, one or more blanks between the words) in text.
size_t FindOrderBy(const std::string& text) {
  const std::string upper = Upper(text);
  for (size_t at = upper.find("ORDER"); at != std::string::npos; at = upper.find("ORDER", at + 1)) {
    size_t p = at + 5;
    if (p >= upper.size() || upper[p] != ' ') continue;
    while (p < upper.size() && upper[p] == ' ') ++p;
    if (upper.compare(p, 2, "BY") == 0) return at;
  }
  return std::string::npos;
}

// "select <rest> limit n" -> "select <rest> WHERE ROWNUM<=<count>" (" AND ROWNUM<=" when the text
// has a WHERE), with an ORDER BY clause of the rest moved behind the row condition. The count is
// the "limit ..." piece with the word replaced by a blank, so it keeps the blanks around it.
std::string LimitToRownum(const std::string& sql) {
  const std::string lower = Lower(sql);
  if (!Contains(lower, "select ") || !Contains(lower, " limit ")) return sql;
  const bool hasWhere = Contains(Upper(sql), "WHERE ");
  const size_t at = lower.find("limit ");
  const std::string count = ReplaceAllText(ReplaceAllText(sql.substr(at), "limit", " "), "LIMIT", " ");
  const std::string head = sql.substr(0, at);
  std::string rest = head.size() > 7 ? head.substr(7) : std::string();
  std::string ordering;
  const size_t order = FindOrderBy(rest);
  if (order != std::string::npos) {
    ordering = rest.substr(order);
    rest.erase(order);
  }
  return "select " + rest + (hasWhere ? " AND ROWNUM<=" : " WHERE ROWNUM<=") + count + " " + ordering;
}

}  // namespace

std::string SwapQuotes(const std::string& sql) {
  std::string text = sql;
  std::replace(text.begin(), text.end(), '"', '\'');
  return ReplaceAllText(text, "^^", "\"");
}

std::string AdaptSql(const std::string& sql, const std::string& protocol) {
  std::string text = SwapQuotes(sql);
  switch (DialectOf(protocol)) {
    case TDialect::MySql: break;
    case TDialect::PostgreSql: text = PostgresRewrite(text); break;
    case TDialect::PostgreSql74: text = ConcatRewrite(text, "||"); break;
    case TDialect::MsSql: text = LimitToKeyword(ConcatRewrite(text, "+"), "top"); break;
    case TDialect::Sqlite:
      text = ConcatRewrite(text, "||");
      text = ReplaceAllText(text, "rtrim(", "(");
      text = ReplaceAllText(text, "substring(", "substr(");
      break;
    case TDialect::Oracle:
      text = ConcatRewrite(text, "||");
      text = ReplaceAllText(text, "substring(", "substr(");
      text = LimitToRownum(text);
      break;
    case TDialect::InterBase:
      text = LimitToKeyword(ConcatRewrite(text, "||"), "first");
      text = ReplaceAllText(text, "rtrim(", "(");
      break;
  }
  return text;
}

}  // namespace jz
