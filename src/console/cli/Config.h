// The command line's connection settings: the config file (validated, with file and line in
// every complaint), the options, the password variables, and where each value came from.
#pragma once

#include <toml++/toml.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/Check.h"
#include "console/ConsoleView.h"

namespace jz {

// A config file that cannot be used: the text names the file, the line and the key.
class EConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TSideOptions {
  std::optional<std::string> Host, Database, User, Protocol;
  std::optional<int> Port;
};

// Reads and validates the config file: tables [source] and [target] only, their keys host,
// port (a whole number), database, user, password, protocol and charset (texts).
toml::table ReadConfigFile(const std::string& path);

// One side's settings: the defaults, then the config file, then the password variable, then
// the options. Each value's origin is added to origins (the password's value never is).
ConnectionSettings ResolveSide(const std::string& side, ConnectionSettings defaults, const toml::table* file,
                               const std::string& filePath, const TSideOptions& options,
                               std::vector<TSettingOrigin>& origins);

// The closest of the candidates to a misspelt word ("" when none is close).
std::string ClosestWord(const std::string& word, const std::vector<std::string>& candidates);

}  // namespace jz
