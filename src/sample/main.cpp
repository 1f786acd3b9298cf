// jhcis2zarvo-sample: writes a sample JHCIS unit into a source database and prepares
// an empty Zarvo PCU target with the catalogues the migration looks codes up in.
//   jhcis2zarvo-sample [CONNECTION OPTIONS] [--create] [--persons N] [--seed S] [--unit CODE] ...
// Passwords come from JZ_SOURCE_PASSWORD / JZ_TARGET_PASSWORD or the program settings,
// never from an option.

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>

#include "gateway/Settings.h"
#include "sample/SampleUnit.h"

namespace {

// Connection settings of one database side. main sets Database per side before the options are
// registered, and parsing then overwrites any field given on the command line.
struct TSide {
  std::string Host = "127.0.0.1";
  int Port = 3306;
  std::string Database;
  std::string User = "sa";
};

// For side "source" this registers --source-host, --source-port, --source-db and --source-user,
// each bound straight to a field of s. capture_default_str shows the field's value at registration
// time, so defaults must be set before this call.
void AddSide(CLI::App& app, const std::string& side, TSide& s) {
  app.add_option("--" + side + "-host", s.Host, side + " database host")->capture_default_str();
  app.add_option("--" + side + "-port", s.Port, side + " database port")->capture_default_str();
  app.add_option("--" + side + "-db", s.Database, side + " database name")->capture_default_str();
  app.add_option("--" + side + "-user", s.User, side + " login")->capture_default_str();
}

// With withDatabase false the connection selects no database; the drop and create steps use this
// for server-level work. Protocol and character set are fixed for both sides.
jz::TConnectionParams Params(const TSide& s, const char* passwordEnv, bool withDatabase) {
  jz::TConnectionParams p;
  p.Protocol = "mysql-4.1";
  p.Host = s.Host;
  p.Port = s.Port;
  p.User = s.User;
  const char* env = std::getenv(passwordEnv);
  // An environment variable that is set, even to an empty value, is used instead of the program
  // setting.
  p.Password = env ? env : jz::ProgramSetting("connection", "default_password");
  p.Charset = "tis620";
  if (withDatabase) p.Database = s.Database;
  return p;
}

bool IsDirectory(const std::string& path) {
  std::error_code ec;
  // The error_code overload makes a missing or unreadable path give false instead of throwing.
  return std::filesystem::is_directory(path, ec);
}

// The fixture schemas: --schema-dir, else tests/fixtures of the tree the program was built from.
std::string SchemaDir(const std::string& given) {
  if (!given.empty()) return given;
  // Checks two levels above the program folder first, which matches a program built into a
  // subfolder of the tree.
  const std::string folder = jz::ProgramFolder();
  if (!folder.empty() && IsDirectory(folder + "/../../tests/fixtures"))
    return folder + "/../../tests/fixtures";
  std::string source = __FILE__;  // <repo>/src/sample/main.cpp
  // Drops three path components: ".../src/sample/main.cpp" becomes ".../src/sample", then
  // ".../src", then the tree root. With fewer than three slashes it falls back to the relative
  // "tests/fixtures".
  for (int i = 0; i < 3; ++i) {
    const size_t slash = source.rfind('/');
    if (slash == std::string::npos) return "tests/fixtures";
    source.erase(slash);
  }
  return source + "/tests/fixtures";
}

// Lists the base tables of the connection's current database and counts each one with its own
// query. It prints aligned name and count lines and a final total; an empty database prints only a
// total of 0.
void PrintCounts(jz::TConnection& conn, const std::string& title) {
  const jz::TDataPacket tables = conn.Query(
      "select table_name from information_schema.tables where table_schema = database() "
      "and table_type = 'BASE TABLE' order by table_name");
  std::printf("%s\n", title.c_str());
  int64_t total = 0;
  for (const auto& row : tables.Rows) {
    const std::string name = row[0].AsText();
    // count(*) always returns one row, so Rows[0][0] exists. Table names are quoted because they
    // come from the catalogue.
    const int64_t n = conn.Query("select count(*) from " + conn.QuoteIdentifier(name)).Rows[0][0].AsInteger();
    total += n;
    std::printf("  %-34s %10lld\n", name.c_str(), static_cast<long long>(n));
  }
  std::printf("  %-34s %10lld\n", "(all tables)", static_cast<long long>(total));
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"jhcis2zarvo-sample: writes a sample JHCIS unit and prepares an empty Zarvo PCU target"};
  TSide source, target;
  source.Database = "jhcisdb";
  target.Database = "zarvo_pcu";
  AddSide(app, "source", source);
  AddSide(app, "target", target);
  jz::TSampleOptions options;
  bool create = false, sourceOnly = false, targetOnly = false, counts = false, drop = false;
  std::string schemaDir;
  // Out-of-range values are rejected while parsing, before any connection is opened.
  app.add_option("--persons", options.Persons, "persons of the main unit")
      ->capture_default_str()
      ->check(CLI::Range(1, jz::kMaxSamplePersons));
  app.add_option("--seed", options.Seed, "seed of the random stream")->capture_default_str();
  app.add_option("--unit", options.Unit, "the main unit's code (five characters)")->capture_default_str();
  app.add_option("--today", options.Today, "the day the data is as of (yyyy-mm-dd)")->capture_default_str();
  app.add_option("--rows-per-statement", options.RowsPerStatement, "rows of one insert statement")
      ->capture_default_str()
      ->check(CLI::Range(1, 2000));
  app.add_flag("--create", create, "drop and create both databases and load the fixture schemas first");
  app.add_option("--schema-dir", schemaDir,
                 "folder holding jhcis.sql and zarvo_pcu.sql (default: tests/fixtures)");
  app.add_flag("--source-only", sourceOnly, "write the source only");
  app.add_flag("--target-only", targetOnly, "prepare the target only");
  app.add_flag("--counts", counts, "only print the row count of every table of both databases");
  app.add_flag("--drop", drop, "only drop both databases");
  // Returns from main with CLI11's code on a parse error or on --help.
  CLI11_PARSE(app, argc, argv);
  if (sourceOnly && targetOnly) {
    std::cerr << "jhcis2zarvo-sample: --source-only and --target-only exclude each other\n";
    return 2;
  }
  // Without either flag both sides are handled.
  const bool doSource = !targetOnly, doTarget = !sourceOnly;

  try {
    const auto started = std::chrono::steady_clock::now();
    // --drop still honours --source-only and --target-only. It returns before anything else, so
    // --create and --counts are ignored with it.
    if (drop) {
      for (const auto& [side, env] :
           {std::pair{&source, "JZ_SOURCE_PASSWORD"}, std::pair{&target, "JZ_TARGET_PASSWORD"}}) {
        // Skips the side that the side-only flags exclude.
        if ((side == &source && !doSource) || (side == &target && !doTarget)) continue;
        jz::TConnection server("sample-server");
        server.Params = Params(*side, env, false);
        server.Open();
        server.Execute("DROP DATABASE IF EXISTS " + server.QuoteIdentifier(side->Database));
      }
      return 0;
    }
    // A side that is not opened stays empty and is passed on as nullptr, which keeps
    // GenerateSampleUnit off that side.
    std::optional<jz::TConnection> src, tgt;
    if (doSource) {
      // The database is recreated over a server-level connection first. The database-bound
      // connection opens only afterwards, and the schema script runs through it.
      if (create) {
        jz::TConnection server("sample-source-server");
        server.Params = Params(source, "JZ_SOURCE_PASSWORD", false);
        server.Open();
        jz::RecreateDatabase(server, source.Database);
      }
      src.emplace("sample-source");
      src->Params = Params(source, "JZ_SOURCE_PASSWORD", true);
      src->Open();
      if (create) jz::RunSqlScriptFile(*src, SchemaDir(schemaDir) + "/jhcis.sql");
    }
    if (doTarget) {
      if (create) {
        jz::TConnection server("sample-target-server");
        server.Params = Params(target, "JZ_TARGET_PASSWORD", false);
        server.Open();
        jz::RecreateDatabase(server, target.Database);
      }
      tgt.emplace("sample-target");
      tgt->Params = Params(target, "JZ_TARGET_PASSWORD", true);
      tgt->Open();
      if (create) jz::RunSqlScriptFile(*tgt, SchemaDir(schemaDir) + "/zarvo_pcu.sql");
    }
    // This runs after any --create, so --create --counts prints the counts of freshly loaded
    // schemas. It returns without generating anything.
    if (counts) {
      if (src) PrintCounts(*src, "source " + source.Database);
      if (tgt) PrintCounts(*tgt, "target " + target.Database);
      return 0;
    }
    const jz::TSampleResult result =
        jz::GenerateSampleUnit(src ? &*src : nullptr, tgt ? &*tgt : nullptr, options);
    // The timer started before any connection, so this time includes connecting, creating and
    // generating.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    int64_t sourceRows = 0, targetRows = 0;
    // Sums the per-table counts reported by the generator for the summary lines.
    for (const auto& [t, n] : result.SourceRows) sourceRows += n;
    for (const auto& [t, n] : result.TargetRows) targetRows += n;
    if (doSource) {
      std::printf("source %s: unit %s (%d persons) and unit %s, %lld rows in %zu tables\n",
                  source.Database.c_str(), options.Unit.c_str(), options.Persons, result.SecondUnit.c_str(),
                  static_cast<long long>(sourceRows), result.SourceRows.size());
      for (const auto& [t, n] : result.SourceRows)
        std::printf("  %-26s %10lld\n", t.c_str(), static_cast<long long>(n));
    }
    if (doTarget)
      std::printf("target %s: %lld catalogue rows in %zu tables\n", target.Database.c_str(),
                  static_cast<long long>(targetRows), result.TargetRows.size());
    std::printf("generated in %.2f s\n", seconds);
  } catch (const std::exception& e) {
    std::cerr << "jhcis2zarvo-sample: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
