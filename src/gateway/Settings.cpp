#include "gateway/Settings.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <toml++/toml.h>

namespace jz {

std::string ProgramFolder() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

namespace {

const toml::table& SettingsTable() {
  static toml::table table;
  static std::once_flag once;
  std::call_once(once, [] {
    std::string path;
    if (const char* p = std::getenv("JZ_SETTINGS")) path = p;
    else path = ProgramFolder() + "/jhcis2zarvo.toml";
    try {
      table = toml::parse_file(path);
    } catch (const std::exception&) {
      table = toml::table();
    }
  });
  return table;
}

}  // namespace

std::string ProgramSetting(const std::string& section, const std::string& key, const std::string& fallback) {
  std::string env = "JZ_" + section + "_" + key;
  for (auto& c : env) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (const char* v = std::getenv(env.c_str())) return v;
  const auto node = SettingsTable()[section][key];
  if (auto s = node.value<std::string>()) return *s;
  if (auto i = node.value<int64_t>()) return std::to_string(*i);
  return fallback;
}

}  // namespace jz
