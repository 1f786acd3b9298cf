// Program settings: the file named by JZ_SETTINGS, else jhcis2zarvo.toml beside the program,
// else the system-wide settings file (/etc/jhcis2zarvo/jhcis2zarvo.toml in an installed
// package); an environment variable JZ_<SECTION>_<KEY> (upper case) overrides a value.
#pragma once

#include <string>

namespace jz {

std::string ProgramSetting(const std::string& section, const std::string& key,
                           const std::string& fallback = "");
// The folder of the running program ("" when it cannot be told).
std::string ProgramFolder();

// The system-wide settings file this build looks for last.
std::string SystemSettingsFile();
// The settings file chosen from its three places: `named` (the value of JZ_SETTINGS; empty
// or null: none), else jhcis2zarvo.toml in `programFolder` when it exists, else `systemFile`.
std::string ChooseSettingsFile(const char* named, const std::string& programFolder,
                               const std::string& systemFile);
// The settings file this program reads.
std::string SettingsFilePath();

}  // namespace jz
