// Where the programs find their settings, and what --version tells about the build.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "gateway/Driver.h"
#include "gateway/Protocols.h"
#include "gateway/Settings.h"
#include "gateway/Value.h"
#include "gateway/Version.h"

namespace jz {
namespace {

namespace fs = std::filesystem;

TEST(SettingsFileTest, NamedFileThenBesideTheProgramThenSystemWide) {
  const fs::path dir = fs::path(::testing::TempDir()) / "jz_settings_lookup";
  fs::remove_all(dir);
  fs::create_directories(dir / "with");
  fs::create_directories(dir / "without");
  std::ofstream(dir / "with" / "jhcis2zarvo.toml") << "[connection]\n";
  // A folder of that name is no settings file.
  fs::create_directories(dir / "folder" / "jhcis2zarvo.toml");
  const std::string system = "/etc/jhcis2zarvo/jhcis2zarvo.toml";
  const std::string with = (dir / "with").string(), without = (dir / "without").string();
  const std::string folder = (dir / "folder").string();
  struct TCase {
    const char* Named;
    std::string ProgramFolder;
    std::string Expected;
  } cases[] = {
      {"/srv/unit.toml", with, "/srv/unit.toml"},  // JZ_SETTINGS wins even over a file beside the program
      {nullptr, with, with + "/jhcis2zarvo.toml"},
      {"", with, with + "/jhcis2zarvo.toml"},  // set but empty counts as not set
      {nullptr, without, system},
      {nullptr, folder, system},
      {nullptr, "", system},  // the program's folder could not be told
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseSettingsFile(c.Named, c.ProgramFolder, system), c.Expected)
        << "named " << (c.Named ? c.Named : "(unset)") << ", program folder " << c.ProgramFolder;
  }
  fs::remove_all(dir);
}

TEST(VersionTest, ListsExactlyTheProtocolsThisBuildCanOpen) {
  const auto built = BuiltProtocols();
  ASSERT_FALSE(built.empty());
  for (const auto& p : built) EXPECT_NO_THROW(CreateDriver(p)) << p;
  // The window offers these four; the ones not listed must be refused, not half-work.
  for (const std::string p : {"mysql-4.1", "postgresql-7.2", "mssql", "sqlite-3"}) {
    if (std::find(built.begin(), built.end(), p) == built.end()) {
      EXPECT_THROW(CreateDriver(p), EDatabaseError) << p;
    }
  }
  // The offered names come from the protocol table, in the order the lists show them.
  EXPECT_EQ(OfferedProtocols(),
            (std::vector<std::string>{"mysql-4.1", "postgresql-7.2", "mssql", "sqlite-3"}));
  for (const auto& p : OfferedProtocols()) {
    const TProtocolInfo* info = FindProtocol(p);
    ASSERT_NE(info, nullptr) << p;
    // A protocol the build lacks says why, and the refusal carries that reason.
    if (!info->Factory) {
      EXPECT_FALSE(info->MissingReason.empty()) << p;
      try {
        CreateDriver(p);
      } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find(info->MissingReason), std::string::npos) << e.what();
      }
    }
  }
  EXPECT_EQ(DefaultPortOf("postgresql-7.2"), 5432);
  EXPECT_EQ(DefaultPortOf("mysql-4.1"), 3306);
  EXPECT_EQ(FindProtocol("sqlite-3")->Database, TDatabaseMeaning::FilePath);
  EXPECT_EQ(FindProtocol("Postgresql-7.2"), nullptr);  // names are exact
  const std::string text = VersionText("jhcis2zarvo-cli");
  EXPECT_EQ(text.rfind("jhcis2zarvo-cli " + ProgramVersion() + "\nprotocols: " + built.front(), 0), 0u)
      << text;
  EXPECT_NE(text.find("\nsettings: " + SettingsFilePath() + "\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace jz
