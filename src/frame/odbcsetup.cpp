#include "frame/odbcsetup.h"

#include <odbcinst.h>

#include <array>
#include <vector>

#include "frame/prompt.h"
#include "platform/text/text.h"

namespace vy::frame {

namespace {

constexpr const char* kIni = "odbc.ini";

using text::upper;

// Selects the system or the user file for the installer calls of a scope.
class ConfigMode {
 public:
  explicit ConfigMode(UWORD mode) { SQLSetConfigMode(mode); }
  ~ConfigMode() { SQLSetConfigMode(ODBC_BOTH_DSN); }
  ConfigMode(const ConfigMode&) = delete;
  ConfigMode& operator=(const ConfigMode&) = delete;
};

std::string read_value(const std::string& dsn, const char* key) {
  std::array<char, 1024> buf{};
  SQLGetPrivateProfileString(dsn.c_str(), key, "", buf.data(), static_cast<int>(buf.size()), kIni);
  return buf.data();
}

// Adds or rewrites one data source; true when it is right afterwards.
bool ensure_source(UWORD mode, const std::string& dsn, const std::string& folder, const std::string& driver) {
  ConfigMode scope(mode);
  if (!read_value(dsn, "Driver").empty() && read_value(dsn, "SourceDB") == folder) return true;
  if (!SQLWriteDSNToIni(dsn.c_str(), driver.c_str())) return false;
  const std::vector<std::pair<const char*, std::string>> attributes = {
      {"SourceDB", folder},       {"DSN", dsn},          {"Description", dsn + " DSN"},
      {"SourceType", "DBF"},      {"BackgroundFetch", "Yes"}, {"Exclusive", "No"},
      {"Collate", "Machine"},     {"SetNoCountOn", "No"}};
  for (const auto& [key, value] : attributes)
    if (!SQLWritePrivateProfileString(dsn.c_str(), key, value.c_str(), kIni)) return false;
  return read_value(dsn, "SourceDB") == folder;
}

Lines no_driver_block(DateTime now) {
  return {"Date of ODBC data source setup = " + date_text(now) + " at " + time_text(now),
          "No ODBC driver for DBF tables is installed: the data sources Corvane Tables and Corvane TMP Tables",
          "were not registered.", kDashes, " "};
}

}  // namespace

std::string source_folder(const std::string& dir) {
  if (dir.size() > 1 && dir.ends_with('/')) return dir.substr(0, dir.size() - 1);
  return dir;
}

std::string dbf_driver() {
  std::array<char, 8192> buf{};
  WORD used = 0;
  if (!SQLGetInstalledDrivers(buf.data(), static_cast<WORD>(buf.size()), &used)) return {};
  // A list of NUL-ended names, ended by an empty one.
  for (const char* name = buf.data(); *name && name < buf.data() + buf.size(); name += std::char_traits<char>::length(name) + 1) {
    const std::string n = upper(name);
    for (const char* word : {"DBF", "DBASE", "FOXPRO"})
      if (n.find(word) != std::string::npos) return name;
  }
  return {};
}

bool checkodbcsetup(Program& p, const OdbcSources& r, const ErrorLog& log, DateTime now) {
  p.odbcinstalld = false;
  const bool both = !r.system && !r.user;
  const std::string driver = r.driver.empty() ? dbf_driver() : r.driver;
  bool ok = !driver.empty();
  if (!ok) log.append(no_driver_block(now));
  if (ok && (both || r.system))
    ok = ensure_source(ODBC_SYSTEM_DSN, "Corvane Tables", source_folder(r.datadir), driver);
  if (ok && (both || r.user))
    ok = ensure_source(ODBC_USER_DSN, "Corvane TMP Tables", source_folder(r.tempdir), driver);
  p.odbcinstalld = ok;
  if (!ok) ask_message(14504, {}, "stop", {"Ok"});
  return ok;
}

}  // namespace vy::frame
