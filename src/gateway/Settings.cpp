/*
 * Finds the settings file and answers setting lookups from it. ProgramFolder derives a folder from
 * the running program's path, ChooseSettingsFile picks one of three places, and SettingsTable
 * parses the chosen file once per process. ProgramSetting checks an environment variable first,
 * then the parsed table, then the fallback. Because the file is chosen and parsed on the first
 * lookup, later changes to JZ_SETTINGS or to the file are not seen.
 */
#include "gateway/Settings.h"

#include <toml++/toml.h>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/Platform.h"

#ifndef JZ_SYSTEM_SETTINGS_FILE
#define JZ_SYSTEM_SETTINGS_FILE "/etc/jhcis2zarvo/jhcis2zarvo.toml"
#endif

namespace jz {

std::string ProgramFolder() {
  const std::string path = RunningProgramFile();
  // Example: "/opt/jz/bin/jhcis2zarvo" gives "/opt/jz/bin"; a path without any slash gives "".
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string SystemSettingsFile() { return JZ_SYSTEM_SETTINGS_FILE; }

std::string ChooseSettingsFile(const char* named, const std::string& programFolder,
                               const std::string& systemFile) {
  if (named && *named) return named;
  if (!programFolder.empty()) {
    std::string beside = programFolder + "/jhcis2zarvo.toml";
    std::error_code ec;
    // The error_code form makes an unreadable or missing path count as absent instead of throwing.
    if (std::filesystem::is_regular_file(beside, ec)) return beside;
  }
  return systemFile;
}

std::string SettingsFilePath() {
  return ChooseSettingsFile(std::getenv("JZ_SETTINGS"), ProgramFolder(), SystemSettingsFile());
}

namespace {

const toml::table& SettingsTable() {
  static toml::table table;
  static std::once_flag once;
  // A missing or malformed file leaves an empty table, so every lookup falls through to the
  // environment or the fallback.
  std::call_once(once, [] {
    try {
      table = toml::parse_file(SettingsFilePath());
    } catch (const std::exception&) {
      table = toml::table();
    }
  });
  return table;
}

}  // namespace

std::string ProgramSetting(const std::string& section, const std::string& key, const std::string& fallback) {
  std::string env = "JZ_" + section + "_" + key;
  // Example: section "db", key "host" reads JZ_DB_HOST.
  for (auto& c : env) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (const char* v = std::getenv(env.c_str())) return v;
  const auto node = SettingsTable()[section][key];
  if (auto s = node.value<std::string>()) return *s;
  // Integers come back as decimal text; any other TOML type gives the fallback.
  if (auto i = node.value<int64_t>()) return std::to_string(*i);
  return fallback;
}

}  // namespace jz
