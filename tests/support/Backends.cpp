/*
 * Describes each database backend the gateway tests run against, and builds a throwaway database
 * on one of them. Backends() gives, per backend, the protocol, the encoding or ODBC driver name,
 * the DDL of an auto-numbered key and the fixture path. TScratchDatabase takes one entry, creates
 * a uniquely named database (or a SQLite file) through an admin login, opens Conn on it, and drops
 * it again in its destructor. For ODBC it first builds a native scratch database through the
 * server's own protocol, then points an ODBC connection string at it, and that native object owns
 * the drop. Server logins come from environment variables with fixed defaults.
 */
#include "support/Backends.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "support/TestDatabase.h"

namespace jz::test {

namespace {

// Returns the fallback when the variable is unset or set but empty, so an exported blank
// JZ_PG_PORT still gives the default port.
std::string Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// The pid keeps names apart across processes, and the atomic counter keeps them apart within one
// process. The first call gives 1: pid 4242 gives jzg_4242_1, then jzg_4242_2. Parallel test
// processes on one server therefore never pick the same database or file.
std::string UniqueName(const std::string& prefix) {
  static std::atomic<int> counter{0};
  return prefix + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

}  // namespace

TConnectionParams PgServerParams(const std::string& database) {
  TConnectionParams p;
  p.Protocol = "postgresql-7.2";
  p.Host = "127.0.0.1";
  p.Port = std::atoi(Env("JZ_PG_PORT", "35432").c_str());
  p.User = Env("JZ_DB_USER", "jz");
  p.Password = Env("JZ_DB_PASSWORD", "jz");
  // The server's own database lets a login in before its database exists.
  p.Database = database.empty() ? "postgres" : database;
  return p;
}

std::vector<TBackend> Backends() {
  const std::string fixtures = JZ_FIXTURES_DIR;
  // The three native PostgreSQL entries and the ODBC PostgreSQL entry share this DDL; serial makes
  // the server number the key.
  const std::string pgKey = "create table gw_auto (id serial primary key, name varchar(20))";
  // Fields follow TBackend's order: Name, Protocol, Encoding, AutoIncrementKey, TargetFixture.
  // SQLite gets no fixture path.
  return {
      {"MariaDB", "mysql-4.1", "",
       "create table gw_auto (id int not null auto_increment primary key, name varchar(20))",
       fixtures + "/zarvo_pcu.sql"},
      {"PostgreSQL_SQL_ASCII", "postgresql-7.2", "SQL_ASCII", pgKey, fixtures + "/zarvo_pcu.pg.sql"},
      {"PostgreSQL_WIN874", "postgresql-7.2", "WIN874", pgKey, fixtures + "/zarvo_pcu.pg.sql"},
      {"PostgreSQL_UTF8", "postgresql-7.2", "UTF8", pgKey, fixtures + "/zarvo_pcu.pg.sql"},
      // The ODBC driver, through the servers' own ODBC drivers (odbc-mariadb, odbc-postgresql).
      {"ODBC_MariaDB", "odbc", "MariaDB Unicode",
       "create table gw_auto (id int not null auto_increment primary key, name varchar(20))",
       fixtures + "/zarvo_pcu.sql"},
      {"ODBC_PostgreSQL", "odbc", "PostgreSQL ANSI", pgKey, fixtures + "/zarvo_pcu.pg.sql"},
      {"SQLite", "sqlite-3", "", "create table gw_auto (id integer primary key, name varchar(20))", ""},
  };
}

TScratchDatabase::TScratchDatabase(const TBackend& backend) : Backend(backend) {
  // SQLite needs no server. The database is a file under gtest's temp folder, and a leftover file
  // of that name is removed first so the database starts empty.
  if (backend.Protocol == "sqlite-3") {
    Name = ::testing::TempDir() + UniqueName("jzg_") + ".db";
    std::remove(Name.c_str());
    Params.Protocol = "sqlite-3";
    Params.Database = Name;
  } else if (backend.Protocol == "postgresql-7.2") {
    Name = UniqueName("jzg_");
    // The admin login uses the server's own postgres database because the scratch one doesn't
    // exist yet. Dropping first clears a leftover of the same name from an earlier run.
    TConnection admin("scratch-admin");
    admin.Params = PgServerParams();
    admin.Open();
    admin.Execute("drop database if exists " + Name);
    // PostgreSQL accepts an encoding other than the template's only when copying template0. The C
    // collation and ctype fit every encoding listed in Backends().
    admin.Execute("create database " + Name + " encoding '" + backend.Encoding +
                  "' template template0 lc_collate 'C' lc_ctype 'C'");
    Params = PgServerParams(Name);
  } else if (backend.Protocol == "odbc") {
    // A scratch database made through the server's own driver, then reached through ODBC.
    TBackend native = backend;
    // The driver name picks the native protocol: "MariaDB Unicode" maps to mysql-4.1, and any
    // other name maps to postgresql-7.2. SQL_ASCII matters only on the PostgreSQL branch, which
    // reads Encoding.
    native.Protocol = backend.Encoding == "MariaDB Unicode" ? "mysql-4.1" : "postgresql-7.2";
    native.Encoding = "SQL_ASCII";
    // The recursive construction creates and opens the native scratch database. Keeping it in
    // Native means it is dropped by its own destructor after this object's destructor has closed
    // Conn.
    Native = std::make_unique<TScratchDatabase>(native);
    Name = Native->Name;
    const TConnectionParams& n = Native->Params;
    // Host, port, user and password come from the native login. Only Protocol and Database change,
    // and Database carries the whole ODBC connection string.
    Params = n;
    Params.Protocol = "odbc";
    Params.Database =
        "DRIVER={" + backend.Encoding + "};SERVER=" + n.Host + ";PORT=" + std::to_string(n.Port) +
        ";DATABASE=" + n.Database +
        (native.Protocol == "mysql-4.1"
             // found rows, not changed rows, as the native client counts them
             ? ";CHARSET=tis620;OPTION=2"
             // a failed statement rolls back itself only, not the transaction
             : ";Protocol=7.4-2;UseServerSidePrepare=1;ConnSettings={set client_encoding to 'SQL_ASCII'}");
  } else {
    Name = UniqueName("jzg_");
    TConnection admin("scratch-admin");
    admin.Params = ServerParams();
    admin.Open();
    admin.Execute("DROP DATABASE IF EXISTS " + Name);
    admin.Execute("CREATE DATABASE " + Name + " DEFAULT CHARACTER SET tis620");
    Params = ServerParams(Name);
  }
  // Every branch has filled Params, so one Open serves all backends. If Open throws, this
  // destructor doesn't run, though the Native member is still destroyed.
  Conn.Params = Params;
  Conn.Open();
}

// All errors are swallowed, so a failed close or drop never throws out of a destructor during
// teardown; at worst a database is left behind.
TScratchDatabase::~TScratchDatabase() {
  try {
    Conn.Close();
    if (Backend.Protocol == "sqlite-3") {
      std::remove(Name.c_str());
      return;
    }
    if (Native) return;  // the server's own scratch database goes with it
    TConnection admin("scratch-admin");
    // The admin login and the DROP spelling follow the backend: PostgreSQL goes through its
    // postgres database, and every other server backend goes through the MariaDB login.
    admin.Params = Backend.Protocol == "postgresql-7.2" ? PgServerParams() : ServerParams();
    admin.Open();
    admin.Execute(
        (Backend.Protocol == "postgresql-7.2" ? "drop database if exists " : "DROP DATABASE IF EXISTS ") +
        Name);
  } catch (...) {
  }
}

}  // namespace jz::test
