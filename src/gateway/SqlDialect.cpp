#include "gateway/SqlDialect.h"

#include <cctype>
#include <regex>

namespace jz {

std::string MapOutsideQuotes(const std::string& sql, const std::function<std::string(const std::string&)>& code,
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
      out += (c != '\'' && quoted) ? quoted(part) : part;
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
      else out += c;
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

}  // namespace

std::string PostgresRewrite(const std::string& sql) {
  static const std::regex ifnull(R"(\bifnull\s*\()", std::regex::icase);
  static const std::regex limit(R"(\blimit\s+(\d+)\s*,\s*(\d+))", std::regex::icase);
  static const std::regex integerCast(R"(\bas\s+(unsigned|signed)(\s+integer)?\s*\))", std::regex::icase);
  static const std::regex charCast(R"(\bas\s+char\s*\))", std::regex::icase);
  static const std::regex updateIgnore(R"(\bupdate\s+ignore\b)", std::regex::icase);
  static const std::regex insertIgnore(R"(\binsert\s+ignore\b)", std::regex::icase);

  size_t start = 0;
  while (start < sql.size() && std::isspace(static_cast<unsigned char>(sql[start]))) ++start;
  const bool ignoreInsert = StartsWithWordsNoCase(sql, start, "insert ignore");

  std::string text = MapOutsideQuotes(
      sql,
      [&](const std::string& code) {
        std::string s = std::regex_replace(code, ifnull, "coalesce(");
        s = std::regex_replace(s, limit, "limit $2 offset $1");
        s = std::regex_replace(s, integerCast, "as bigint)");
        s = std::regex_replace(s, charCast, "as varchar)");
        s = std::regex_replace(s, updateIgnore, "update");
        s = std::regex_replace(s, insertIgnore, "insert");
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
  if (ignoreInsert) {
    size_t end = text.find_last_not_of(" \t\r\n;");
    text = text.substr(0, end + 1) + " on conflict do nothing";
  }
  return text;
}

}  // namespace jz
