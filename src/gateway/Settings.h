// Program settings: jhcis2zarvo.toml beside the program, or the file named by
// JZ_SETTINGS; an environment variable JZ_<SECTION>_<KEY> (upper case) overrides a value.
#pragma once

#include <string>

namespace jz {

std::string ProgramSetting(const std::string& section, const std::string& key, const std::string& fallback = "");
// The folder of the running program ("" when it cannot be told).
std::string ProgramFolder();

}  // namespace jz
