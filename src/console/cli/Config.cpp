/*
 * Checks a TOML config file and turns it into one side's connection settings. ReadConfigFile
 * rejects any table other than [source] and [target], unknown keys, wrong value types, ports
 * outside 1..65535 and protocols not offered. Each complaint carries the file and line, plus a
 * close spelling found by ClosestWord or the list of valid words. ResolveSide then applies, in
 * order, the defaults, the file, the password variable and the options, and records where each
 * value came from. It reads each key as its checked type without testing it, so the table must
 * already have passed ReadConfigFile.
 */
#include "console/cli/Config.h"

#include "gateway/Protocols.h"

#include <algorithm>
#include <cstdlib>
#include <map>

namespace jz {

namespace {

const std::vector<std::string> Tables = {"source", "target"};
const std::vector<std::string> Keys = {"host", "port", "database", "user", "password", "protocol", "charset"};
const std::vector<std::string> ProtocolNames = OfferedProtocols();

// Edit distance: the fewest inserts, deletes or substitutions that turn one word into the other,
// kept in one row of the table. For example, "prot" to "port" is 2, because a swap of two letters
// costs two substitutions.
size_t Distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // The previous row's value at j-1 is saved before it is overwritten, because the substitution
    // case needs it.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string At(const std::string& path, const toml::source_region& where) {
  // Gives the line only; parse errors add the column themselves.
  return path + ":" + std::to_string(where.begin.line);
}

std::string Suggest(const std::string& word, const std::vector<std::string>& candidates,
                    const std::string& open, const std::string& close) {
  const std::string near = ClosestWord(word, candidates);
  // A near spelling wins; otherwise every candidate is listed.
  if (!near.empty()) return "; did you mean " + open + near + close + "?";
  std::string all;
  for (const auto& c : candidates) all += (all.empty() ? "" : ", ") + open + c + close;
  return "; valid: " + all;
}

const char* TypeName(const toml::node& n) {
  if (n.is_string()) return "a text";
  if (n.is_integer()) return "a whole number";
  if (n.is_floating_point()) return "a decimal number";
  if (n.is_boolean()) return "true/false";
  if (n.is_table()) return "a table";
  if (n.is_array()) return "a list";
  // Any remaining kind of node is a date, a time or a date-time.
  return "a date or time";
}

}  // namespace

std::string ClosestWord(const std::string& word, const std::vector<std::string>& candidates) {
  std::string best;
  // Only distances 0 to 2 are accepted, and strict < keeps the first of equally close candidates.
  // For example, "hots" is 2 from "host", so it suggests host.
  size_t bestDistance = 3;  // at most two edits away
  for (const auto& c : candidates) {
    const size_t d = Distance(word, c);
    if (d < bestDistance) {
      bestDistance = d;
      best = c;
    }
  }
  return best;
}

toml::table ReadConfigFile(const std::string& path) {
  toml::table file;
  try {
    file = toml::parse_file(path);
  } catch (const toml::parse_error& e) {
    throw EConfigError(path + ":" + std::to_string(e.source().begin.line) + ":" +
                       std::to_string(e.source().begin.column) +
                       ": not valid TOML: " + std::string(e.description()));
  }
  for (const auto& [name, node] : file) {
    const std::string table(name.str());
    if (std::find(Tables.begin(), Tables.end(), table) == Tables.end())
      throw EConfigError(At(path, node.source()) + ": unknown table [" + table + "]" +
                         Suggest(table, Tables, "[", "]"));
    if (!node.is_table())
      throw EConfigError(At(path, node.source()) + ": " + table + " must be a table [" + table + "], not " +
                         TypeName(node));
    for (const auto& [keyName, value] : *node.as_table()) {
      const std::string key(keyName.str());
      if (std::find(Keys.begin(), Keys.end(), key) == Keys.end())
        throw EConfigError(At(path, value.source()) + ": unknown key '" + key + "' in [" + table + "]" +
                           Suggest(key, Keys, "'", "'"));
      if (key == "port") {
        const auto port = value.value<int64_t>();
        // A quoted "3306" is a string, not an integer, so it fails here; the message then shows
        // its type rather than a number.
        if (!value.is_integer() || !port || *port < 1 || *port > 65535)
          throw EConfigError(At(path, value.source()) + ": [" + table +
                             "] port must be a whole number from 1 to " + "65535 without quotes, not " +
                             (value.is_integer() ? std::to_string(*port) : std::string(TypeName(value))));
        // The port is the only key that is not text, so it skips the text check below.
        continue;
      }
      // Host, database, user, password and charset accept any text; only protocol is also matched
      // against a list.
      if (!value.is_string())
        throw EConfigError(At(path, value.source()) + ": [" + table + "] " + key +
                           " must be a text in quotes, not " + TypeName(value));
      if (key == "protocol") {
        const std::string p = *value.value<std::string>();
        if (std::find(ProtocolNames.begin(), ProtocolNames.end(), p) == ProtocolNames.end())
          throw EConfigError(At(path, value.source()) + ": [" + table + "] protocol \"" + p +
                             "\" is not known" + Suggest(p, ProtocolNames, "\"", "\""));
      }
    }
  }
  return file;
}

ConnectionSettings ResolveSide(const std::string& side, ConnectionSettings s, const toml::table* file,
                               const std::string& filePath, const TSideOptions& o,
                               std::vector<TSettingOrigin>& origins) {
  // The port default is set here, so it is 3306 whatever the defaults passed in hold.
  s.Port = 3306;
  std::map<std::string, std::string> origin;
  for (const auto& k : Keys) origin[k] = "default";
  origin["password"] = "program settings' default password";
  if (file) {
    // Without a table for this side, the defaults stay.
    if (const toml::table* t = (*file)[side].as_table()) {
      auto from = [&](const char* key) {
        const toml::node* n = t->get(key);
        if (n) origin[key] = "config file " + At(filePath, n->source());
        return n;
      };
      if (from("host")) s.Host = *(*t)["host"].value<std::string>();
      if (from("port")) s.Port = static_cast<int>(*(*t)["port"].value<int64_t>());
      if (from("database")) s.Database = *(*t)["database"].value<std::string>();
      if (from("user")) s.User = *(*t)["user"].value<std::string>();
      if (from("password")) s.Password = *(*t)["password"].value<std::string>();
      if (from("protocol")) s.Protocol = *(*t)["protocol"].value<std::string>();
      if (from("charset")) s.Charset = *(*t)["charset"].value<std::string>();
    }
  }
  const std::string env = side == "source" ? "JZ_SOURCE_PASSWORD" : "JZ_TARGET_PASSWORD";
  // A variable that is set overrides the file's password, even when it is empty.
  if (const char* p = std::getenv(env.c_str())) {
    s.Password = p;
    origin["password"] = "environment " + env;
  }
  auto option = [&](const char* key, const std::string& name) {
    origin[key] = "option --" + side + "-" + name;
  };
  // The comma operator sets the value and records the option as its origin. The password has no
  // option, so the variable or the file keeps it.
  if (o.Host) s.Host = *o.Host, option("host", "host");
  if (o.Port) s.Port = *o.Port, option("port", "port");
  if (o.Database) s.Database = *o.Database, option("database", "db");
  if (o.User) s.User = *o.User, option("user", "user");
  if (o.Protocol) s.Protocol = *o.Protocol, option("protocol", "protocol");
  auto add = [&](const std::string& key, const std::string& value) {
    origins.push_back({side, key, value, origin[key]});
  };
  add("host", s.Host);
  add("port", std::to_string(s.Port));
  add("database", s.Database);
  add("user", s.User);
  // Only whether a password is set is recorded, never its text.
  add("password", s.Password.empty() ? "(empty)" : "(set, not shown)");
  add("protocol", s.Protocol);
  // An empty charset is listed as tis620, though s still holds it empty.
  add("charset", s.Charset.empty() ? "tis620" : s.Charset);
  return s;
}

}  // namespace jz
