#include "gateway/SqlDialect.h"

#include <cctype>
#include <regex>
#include <vector>

namespace jz {

std::string MapOutsideQuotes(const std::string& sql,
                             const std::function<std::string(const std::string&)>& code,
                             const std::function<std::string(const std::string&)>& quoted) {
  std::string out, plain;
  auto flushPlain = [&] {
    if (!plain.empty()) out += code(plain);
    plain.clear();
  };
  size_t i = 0;
  const size_t n = sql.size();
  while (i < n) {
    const char c = sql[i];
    if (c == '\'' || c == '"' || c == '`') {
      size_t j = i + 1;
      while (j < n) {
        if (sql[j] == c) {
          if (j + 1 < n && sql[j + 1] == c) {  // a doubled quote stands for itself
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      const size_t end = j < n ? j + 1 : n;
      flushPlain();
      const std::string part = sql.substr(i, end - i);
      out += quoted ? quoted(part) : part;
      i = end;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      size_t end = sql.find('\n', i);
      end = end == std::string::npos ? n : end;
      flushPlain();
      out += sql.substr(i, end - i);
      i = end;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      size_t end = sql.find("*/", i + 2);
      end = end == std::string::npos ? n : end + 2;
      flushPlain();
      out += sql.substr(i, end - i);
      i = end;
    } else {
      plain += c;
      ++i;
    }
  }
  flushPlain();
  return out;
}

std::string NumberPlaceholders(const std::string& sql) {
  int next = 0;
  return MapOutsideQuotes(sql, [&](const std::string& code) {
    std::string out;
    for (char c : code) {
      if (c == '?') out += "$" + std::to_string(++next);
      else
        out += c;
    }
    return out;
  });
}

namespace {

bool StartsWithWordsNoCase(const std::string& text, size_t at, const std::string& words) {
  // Compares case-insensitively, any run of blanks in the text matching one blank of the words.
  size_t i = at;
  for (size_t w = 0; w < words.size(); ++w) {
    if (words[w] == ' ') {
      if (i >= text.size() || !std::isspace(static_cast<unsigned char>(text[i]))) return false;
      while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
      continue;
    }
    if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != words[w]) return false;
    ++i;
  }
  return i >= text.size() || !std::isalnum(static_cast<unsigned char>(text[i]));
}

// Marks which characters of a statement are outside quoted parts and comments.
std::vector<bool> CodeMask(const std::string& sql) {
  std::vector<bool> mask(sql.size(), false);
  size_t at = 0;
  MapOutsideQuotes(
      sql,
      [&](const std::string& code) {
        for (size_t i = 0; i < code.size(); ++i) mask[at + i] = true;
        at += code.size();
        return code;
      },
      [&](const std::string& quoted) {
        at += quoted.size();
        return quoted;
      });
  return mask;
}

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// MySQL's if(condition, then, else) -> case when condition then then else else end, nested
// calls included; parentheses and commas inside quoted parts do not count.
std::string IfToCase(const std::string& sql) {
  const std::vector<bool> code = CodeMask(sql);
  for (size_t i = 0; i + 2 < sql.size(); ++i) {
    if (!code[i] || std::tolower(static_cast<unsigned char>(sql[i])) != 'i' ||
        std::tolower(static_cast<unsigned char>(sql[i + 1])) != 'f' || (i > 0 && IsWordChar(sql[i - 1])))
      continue;
    size_t open = i + 2;
    while (open < sql.size() && sql[open] == ' ') ++open;
    if (open >= sql.size() || sql[open] != '(' || !code[open]) continue;
    std::vector<size_t> commas;
    int depth = 0;
    size_t close = std::string::npos;
    for (size_t j = open; j < sql.size(); ++j) {
      if (!code[j]) continue;
      if (sql[j] == '(') ++depth;
      else if (sql[j] == ')' && --depth == 0) {
        close = j;
        break;
      } else if (sql[j] == ',' && depth == 1)
        commas.push_back(j);
    }
    if (close == std::string::npos || commas.size() != 2) continue;
    const std::string cond = sql.substr(open + 1, commas[0] - open - 1);
    const std::string then = sql.substr(commas[0] + 1, commas[1] - commas[0] - 1);
    const std::string other = sql.substr(commas[1] + 1, close - commas[1] - 1);
    const std::string rewritten = "case when " + IfToCase(Trim(cond)) + " then " + IfToCase(Trim(then)) +
                                  " else " + IfToCase(Trim(other)) + " end";
    return sql.substr(0, i) + rewritten + IfToCase(sql.substr(close + 1));
  }
  return sql;
}

// Splits a text at its top-level commas (not inside parentheses or quoted parts).
std::vector<std::string> SplitTopLevel(const std::string& text) {
  const std::vector<bool> code = CodeMask(text);
  std::vector<std::string> parts;
  int depth = 0;
  size_t from = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!code[i]) continue;
    if (text[i] == '(') ++depth;
    else if (text[i] == ')')
      --depth;
    else if (text[i] == ',' && depth == 0) {
      parts.push_back(text.substr(from, i - from));
      from = i + 1;
    }
  }
  parts.push_back(text.substr(from));
  return parts;
}

// "a = x, b = y" of "update t ... set" -> columns "a, b" (without "t.") and values "x, y"; false
// when an assignment has no "=".
bool SplitAssignments(const std::string& assignments, const std::string& table, std::string& columns,
                      std::string& values) {
  for (const std::string& assignment : SplitTopLevel(assignments)) {
    const size_t eq = assignment.find('=');
    if (eq == std::string::npos) return false;
    std::string column = Trim(assignment.substr(0, eq));
    if (column.size() > table.size() + 1 && column.compare(0, table.size() + 1, table + ".") == 0)
      column.erase(0, table.size() + 1);
    columns += (columns.empty() ? "" : ", ") + column;
    values += (values.empty() ? "" : ", ") + Trim(assignment.substr(eq + 1));
  }
  return true;
}

// MySQL's "update t left join (select ...) g on <condition> set t.a = g.x, ..." (every row of t
// updated, null where g has no row) -> "update t set (a, ...) = (select g.x, ... from (select ...) g
// where <condition>)", which gives a row without a match the same nulls. The same with a table
// joined by name: "update t left join u on <condition> set t.a = u.x" -> "update t set (a) =
// (select u.x from u where <condition>)". An inner join, "update t join (select ...) g on
// <condition> set t.a = g.x, ...", updates only the rows with a match: "update t set (a, ...) =
// (g.x, ...) from (select ...) g where <condition>".
std::string UpdateJoinToRowSubquery(const std::string& sql) {
  static const std::regex head(R"(^\s*update\s+(\w+)\s+(left\s+)?join\s*\()", std::regex::icase);
  static const std::regex tail(R"(^\s*(\w+)\s+on\s+([\s\S]*?)\s+set\s+([\s\S]*)$)", std::regex::icase);
  static const std::regex byName(
      R"(^\s*update\s+(\w+)\s+left\s+join\s+(\w+)\s+on\s+([\s\S]*?)\s+set\s+([\s\S]*?)\s*$)",
      std::regex::icase);
  std::smatch m;
  if (!std::regex_search(sql, m, head)) {
    if (!std::regex_match(sql, m, byName)) return sql;
    std::string columns, values;
    if (!SplitAssignments(m[4], m[1], columns, values)) return sql;
    return "update " + std::string(m[1]) + " set (" + columns + ") = (select " + values + " from " +
           std::string(m[2]) + " where " + std::string(m[3]) + ")";
  }
  const std::string table = m[1];
  const bool outer = m[2].matched;
  const size_t open = static_cast<size_t>(m.length(0)) - 1;
  const std::vector<bool> code = CodeMask(sql);
  int depth = 0;
  size_t close = std::string::npos;
  for (size_t i = open; i < sql.size(); ++i) {
    if (!code[i]) continue;
    if (sql[i] == '(') ++depth;
    else if (sql[i] == ')' && --depth == 0) {
      close = i;
      break;
    }
  }
  if (close == std::string::npos) return sql;
  const std::string joined = sql.substr(open, close - open + 1);
  const std::string rest = sql.substr(close + 1);
  std::smatch t;
  if (!std::regex_match(rest, t, tail)) return sql;
  std::string columns, values;
  if (!SplitAssignments(t[3], table, columns, values)) return sql;
  if (!outer)
    return "update " + table + " set (" + columns + ") = (" + values + ") from " + joined + " " +
           std::string(t[1]) + " where " + std::string(t[2]);
  return "update " + table + " set (" + columns + ") = (select " + values + " from " + joined + " " +
         std::string(t[1]) + " where " + std::string(t[2]) + ")";
}

}  // namespace

std::string PostgresRewrite(const std::string& sql) {
  static const std::regex ifnull(R"(\bifnull\s*\()", std::regex::icase);
  static const std::regex limit(R"(\blimit\s+(\d+)\s*,\s*(\d+))", std::regex::icase);
  static const std::regex integerCast(R"(\bas\s+(unsigned|signed)(\s+integer)?\s*\))", std::regex::icase);
  static const std::regex charCast(R"(\bas\s+char\s*\))", std::regex::icase);
  static const std::regex updateIgnore(R"(\bupdate\s+ignore\b)", std::regex::icase);
  // MySQL reads a text as a number in arithmetic; PostgreSQL must be told.
  static const std::regex maxPlus(R"(\bmax\(([\w.]+)\)\s*\+)", std::regex::icase);
  static const std::regex setToMax(R"(=\s*\(\s*select\s+max\(([\w.]+)\))", std::regex::icase);
  static const std::regex insertIgnore(R"(\binsert\s+ignore\b)", std::regex::icase);

  size_t start = 0;
  while (start < sql.size() && std::isspace(static_cast<unsigned char>(sql[start]))) ++start;
  const bool ignoreInsert = StartsWithWordsNoCase(sql, start, "insert ignore");
  const bool isUpdate = StartsWithWordsNoCase(sql, start, "update");

  std::string text = MapOutsideQuotes(
      sql,
      [&](const std::string& code) {
        std::string s = std::regex_replace(code, ifnull, "coalesce(");
        s = std::regex_replace(s, limit, "limit $2 offset $1");
        s = std::regex_replace(s, integerCast, "as bigint)");
        s = std::regex_replace(s, charCast, "as varchar)");
        s = std::regex_replace(s, updateIgnore, "update");
        s = std::regex_replace(s, insertIgnore, "insert");
        s = std::regex_replace(s, maxPlus, "cast(max($1) as bigint)+");
        if (isUpdate) s = std::regex_replace(s, setToMax, "= (select cast(max($1) as bigint)");
        return s;
      },
      [](const std::string& name) {
        if (name.front() != '`') return name;
        const bool closed = name.size() >= 2 && name.back() == '`';
        const std::string inner = name.substr(1, name.size() - (closed ? 2 : 1));
        std::string q = "\"";
        for (size_t i = 0; i < inner.size(); ++i) {
          if (inner[i] == '`' && i + 1 < inner.size() && inner[i + 1] == '`') ++i;
          if (inner[i] == '"') q += '"';
          q += inner[i];
        }
        return q + "\"";
      });
  text = UpdateJoinToRowSubquery(IfToCase(text));
  if (ignoreInsert) {
    size_t end = text.find_last_not_of(" \t\r\n;");
    text = text.substr(0, end + 1) + " on conflict do nothing";
  }
  return text;
}

}  // namespace jz
