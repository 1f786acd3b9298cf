/*
 * Reports the build's version string and the protocols and settings file it uses, as one text
 * block.
 */
#include "gateway/Version.h"

#include "gateway/Driver.h"
#include "gateway/Settings.h"

#ifndef JZ_VERSION
// Used unless the build defines JZ_VERSION.
#define JZ_VERSION "8.0"
#endif

namespace jz {

std::string ProgramVersion() { return JZ_VERSION; }

std::string VersionText(const std::string& program) {
  std::string protocols;
  for (const auto& p : BuiltProtocols()) protocols += (protocols.empty() ? "" : " ") + p;
  return program + " " + ProgramVersion() + "\nprotocols: " + protocols +
         "\nsettings: " + SettingsFilePath() + "\n";
}

}  // namespace jz
