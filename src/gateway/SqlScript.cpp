/*
 * Splits a script into statements line by line and runs each through conn.Execute in order,
 * stopping at the first one that throws. The delimiter starts as ";" and is replaced by a
 * DELIMITER line.
 */
#include "gateway/SqlScript.h"

#include <fstream>
#include <sstream>

namespace jz {

void RunSqlScript(TConnection& conn, const std::string& script) {
  std::string delimiter = ";";
  std::string current;
  std::istringstream lines(script);
  std::string line;
  auto flush = [&] {
    const size_t b = current.find_first_not_of(" \t\r\n");
    if (b != std::string::npos) conn.Execute(current.substr(b));
    current.clear();
  };
  while (std::getline(lines, line)) {
    std::string trimmed = line;
    trimmed.erase(0, trimmed.find_first_not_of(" \t\r"));
    // Only an exact "DELIMITER " or "delimiter " prefix counts; any pending statement runs first
    // under the old delimiter.
    if (trimmed.rfind("DELIMITER ", 0) == 0 || trimmed.rfind("delimiter ", 0) == 0) {
      flush();
      delimiter = trimmed.substr(10);
      delimiter.erase(delimiter.find_last_not_of(" \t\r") + 1);
      continue;
    }
    // Blank and "--" lines are dropped only between statements; inside one they stay in its text.
    if (current.empty() && (trimmed.rfind("--", 0) == 0 || trimmed.empty())) continue;
    current += line;
    current += "\n";
    std::string end = current;
    end.erase(end.find_last_not_of(" \t\r\n") + 1);
    // Example: with delimiter "$$", a line "end $$" ends the statement, whose text stops before
    // "$$".
    if (end.size() >= delimiter.size() &&
        end.compare(end.size() - delimiter.size(), delimiter.size(), delimiter) == 0) {
      current = end.substr(0, end.size() - delimiter.size());
      flush();
    }
  }
  // A last statement without a closing delimiter still runs.
  flush();
}

void RunSqlScriptFile(TConnection& conn, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EDatabaseError("cannot read " + path);
  std::stringstream s;
  s << in.rdbuf();
  RunSqlScript(conn, s.str());
}

}  // namespace jz
