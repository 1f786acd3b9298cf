// The program's version and what this build can connect to, as `--version` prints them.
#pragma once

#include <string>

namespace jz {

// The version the programs were built as ("8.0").
std::string ProgramVersion();
// The text of `--version`: "<program> <version>", the protocols this build has drivers for,
// and the settings file the program reads, one per line.
std::string VersionText(const std::string& program);

}  // namespace jz
