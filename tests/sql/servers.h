// The real data sources of the SQL tests: an SQLite file database and a private PostgreSQL
// server, both registered as data sources in a temporary odbcinst.ini / odbc.ini that
// ODBCSYSINI and ODBCINI point at.
//
// The PostgreSQL server runs from its own folder on a Unix socket in that folder. initdb and
// postgres refuse to run as root, so under root (as in CI) the folder is handed to the
// unprivileged user "nobody" and the server's programs run as that user through runuser;
// the tests, still root, reach the socket as any local client. The server starts at the
// first test that asks for it and stops when the program ends.
#pragma once

#include <string>

namespace vy::test_support {

class SqlServers {
 public:
  static SqlServers& get();  // registers the data sources on first use

  static constexpr const char* kSqlite = "vysqlite";
  static constexpr const char* kPostgres = "vypg";
  static constexpr const char* kPgUser = "vy";
  // An SQLite source whose folder does not exist until `later_folder` is made.
  static constexpr const char* kLater = "vylater";
  std::string later_folder() const { return folder_ + "/later"; }

  // The SQLite database file behind kSqlite; removed and made anew by `fresh_sqlite`.
  const std::string& sqlite_file() const { return sqlite_file_; }
  void fresh_sqlite();

  // The PostgreSQL server: false (with the reason) when its programs are not installed.
  bool postgres(std::string* why = nullptr);
  void stop_postgres();
  void start_postgres();
  // The folder of the server's Unix socket (its host for libpq).
  const std::string& pg_socket_folder() const { return pg_dir_; }
  // Runs SQL through psql as the server's superuser; the output.
  std::string psql(const std::string& sql);
  // A login role that the server lets in only with its password.
  void password_role(const std::string& role, const std::string& password);

  ~SqlServers();

 private:
  SqlServers();
  std::string folder_, sqlite_file_, pg_bin_, pg_dir_;
  bool pg_started_ = false, pg_made_ = false;
  std::string as_server_user() const;
};

}  // namespace vy::test_support
