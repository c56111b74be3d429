/*
 * Gives the tests one process-wide set of ODBC data sources, described by ini files in a temporary
 * folder, and a private PostgreSQL server that is set up only on demand. The constructor writes
 * the configuration and looks for the server programs; the first successful `postgres()` call runs
 * initdb and starts the server. `psql` and `password_role` run client and control programs against
 * that server, so `postgres()` has to return true before either is used. On destruction the server
 * stops first, because its data and socket lie in the folder that is then deleted.
 */
#include "sql/servers.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace vy::test_support {

namespace fs = std::filesystem;

namespace {

std::string installed_pg_bin() {
  std::error_code ec;
  // With an error code, a missing folder gives an empty range instead of an exception, and the
  // result is then an empty string.
  for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", ec))
    if (fs::exists(e.path() / "bin" / "initdb") && fs::exists(e.path() / "bin" / "pg_ctl")) return (e.path() / "bin").string();
  return {};
}

std::string run_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    std::array<char, 512> buf{};
    while (size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
    ::pclose(p);
  }
  return out;
}

void must(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

}  // namespace

SqlServers& SqlServers::get() {
  // Destroyed at exit, which stops the server.
  static SqlServers servers;
  return servers;
}

SqlServers::SqlServers() {
  // mkdtemp writes the final name over the six X characters, so it needs a writable string.
  std::string t = (fs::temp_directory_path() / "vy-sql-XXXXXX").string();
  if (!::mkdtemp(t.data())) throw std::runtime_error("cannot make a temporary folder");
  // mkdtemp makes the folder with mode 0700. The wider 0711 lets the user nobody pass through to
  // the server folder without listing this one.
  folder_ = t;
  ::chmod(folder_.c_str(), 0711);
  sqlite_file_ = folder_ + "/exchange.db";
  pg_dir_ = folder_ + "/pg";
  {
    std::ofstream inst(folder_ + "/odbcinst.ini");
    inst << "[SQLite3]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n\n"
         << "[PostgreSQL Unicode]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so\n";
  }
  {
    std::ofstream ini(folder_ + "/odbc.ini");
    // libpq takes a server name that starts with a slash as a socket folder, and the port then
    // only forms the socket's file name.
    ini << "[" << kSqlite << "]\nDriver=SQLite3\nDatabase=" << sqlite_file_ << "\nTimeout=5000\n\n"
        << "[" << kLater << "]\nDriver=SQLite3\nDatabase=" << later_folder() << "/exchange.db\nTimeout=5000\n\n"
        << "[" << kPostgres << "]\nDriver=PostgreSQL Unicode\nServername=" << pg_dir_
        << "\nPort=5432\nDatabase=postgres\nUsername=" << kPgUser << "\nSSLmode=disable\n";
  }
  ::setenv("ODBCSYSINI", folder_.c_str(), 1);
  ::setenv("ODBCINI", (folder_ + "/odbc.ini").c_str(), 1);
  pg_bin_ = installed_pg_bin();
}

SqlServers::~SqlServers() {
  stop_postgres();
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

void SqlServers::fresh_sqlite() {
  std::error_code ec;
  fs::remove(sqlite_file_, ec);
  fs::remove_all(later_folder(), ec);
}

std::string SqlServers::as_server_user() const { return ::geteuid() == 0 ? "runuser -u nobody -- " : ""; }

bool SqlServers::postgres(std::string* why) {
  if (pg_bin_.empty()) {
    if (why) *why = "PostgreSQL's server programs are not installed";
    return false;
  }
  if (!pg_made_) {
    fs::create_directory(pg_dir_);
    // This must come before initdb, which runs as nobody and creates its data folder in here. The
    // log can stay in the parent folder because the calling shell opens it.
    if (::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      if (!nobody || ::chown(pg_dir_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
        throw std::runtime_error("cannot hand the server folder to nobody");
    }
    must(as_server_user() + pg_bin_ + "/initdb -D " + pg_dir_ + "/data -U " + kPgUser +
         " --auth=trust -E UTF8 --locale=C >" + folder_ + "/initdb.log 2>&1");
    // Set only after initdb succeeded, so a server stopped and started again keeps its data.
    pg_made_ = true;
  }
  if (!pg_started_) start_postgres();
  return true;
}

void SqlServers::start_postgres() {
  // With -w the call returns once the server accepts connections, so callers can connect at once.
  // The empty listen_addresses leaves the Unix socket as the only way in.
  must(as_server_user() + pg_bin_ + "/pg_ctl -D " + pg_dir_ + "/data -w -l " + pg_dir_ +
       "/server.log -o \"-k " + pg_dir_ + " -c listen_addresses='' -F -c fsync=off -c datestyle='ISO, MDY'\" start >/dev/null");
  pg_started_ = true;
}

void SqlServers::stop_postgres() {
  if (!pg_started_) return;
  // Fast mode disconnects open clients instead of waiting for them to leave.
  std::system((as_server_user() + pg_bin_ + "/pg_ctl -D " + pg_dir_ + "/data -w -m fast stop >/dev/null 2>&1").c_str());
  pg_started_ = false;
}

std::string SqlServers::psql(const std::string& sql) {
  // Passing the SQL in a file spares its quotes from the shell.
  const std::string file = folder_ + "/query.sql";
  {
    std::ofstream q(file);
    q << sql;
  }
  ::chmod(file.c_str(), 0644);
  return run_output(pg_bin_ + "/psql -X -q -A -t -v ON_ERROR_STOP=1 -h " + pg_dir_ + " -U " + kPgUser +
                    " -d postgres -f " + file + " 2>&1");
}

void SqlServers::password_role(const std::string& role, const std::string& password) {
  psql("DROP ROLE IF EXISTS " + role + "; CREATE ROLE " + role + " LOGIN PASSWORD '" + password + "';");
  const std::string hba = pg_dir_ + "/data/pg_hba.conf";
  std::string text;
  {
    std::ifstream in(hba);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The first matching line of pg_hba.conf decides, so this one has to stand before the trust
  // lines that initdb wrote. A repeated call for the same role finds it at position 0 and leaves
  // the file alone.
  const std::string line = "local all " + role + " scram-sha-256\n";
  if (text.find(line) != 0) std::ofstream(hba, std::ios::trunc) << line << text;
  must(as_server_user() + pg_bin_ + "/pg_ctl -D " + pg_dir_ + "/data reload >/dev/null");
}

}  // namespace vy::test_support
