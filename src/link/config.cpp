/*
 * Turns the settings into the engine's working state: import, export and data source names, ports,
 * due stamps, job codes and tracking switches. `load_configuration` keeps a copy of the old
 * configuration, resets to the defaults, reads each group of keys through `IniReader`, then
 * compares old and new to decide which SQL roles must be verified again and whether the coil label
 * table has to be rebuilt. The reset has to come after the copy and before the reads.
 * `save_configuration` writes back the due stamps and the poll interval for the next load, while
 * `readactivitytimes` and `readimportnames` refresh their own parts without a reset.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "frame/timeutil.h"
#include "frame/variant.h"
#include "link/vycomm.h"
#include "platform/text/text.h"
#include "settings/settings.h"
#include "settings/sqlpassword.h"

namespace vy::link {

namespace {

// Goes with the reads of `IniReader` and the writes of `save_configuration`; the ODBC driver
// lookup in `load_configuration` leaves that argument empty, since it does not read the ini.
const std::string kIni = "ini";

// A number the way it is stored: whole minutes right-aligned in `width`.
std::string padded(double value, int width) {
  // Rounding first sends halves away from zero, where the format alone may round them to even: 2.5
  // in width 5 gives "    3". The width is a minimum, so 0 means no padding and a longer number is
  // not cut to it.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%*.0f", width, std::round(value));
  return buf;
}

// Ties a key under "Activity Times" to the member it fills, so `readactivitytimes` can read the
// whole table in one loop.
struct ActivityKey {
  const char* key;
  int ActivityTimes::*property;
};
// A new job needs a row here as well as a member in `ActivityTimes`; without the row its member is
// not read from the settings. The key is the stored name, so changing its spelling makes an
// existing setting fall back to the default.
const ActivityKey kActivityKeys[] = {
    {"Import", &ActivityTimes::lImportOn},
    {"Check Offline", &ActivityTimes::lChk_Offline_On},
    {"Auto Delete", &ActivityTimes::lAuto_Del_On},
    {"Schedule", &ActivityTimes::lSchedule_On},
    {"Return Orders", &ActivityTimes::lreturn_On},
    {"Update Footage", &ActivityTimes::lUpdate_Footage_On},
    {"Remove Patterns", &ActivityTimes::lRem_Patterns_On},
    {"Update History", &ActivityTimes::lUpdate_Hist_On},
    {"Remove Parts", &ActivityTimes::lRem_Parts_On},
    {"Remove Shipped Orders", &ActivityTimes::lrem_shipped_On},
    {"Recall Orders", &ActivityTimes::lrecall_On},
    {"Process DXF Files", &ActivityTimes::lprocess_dxf_On},
    {"Export", &ActivityTimes::lExportOn},
    {"Remove Coils", &ActivityTimes::lRem_Coils_On},
};

// `def` does two things: it is the value for a missing key, and its spelling picks the word that
// means on.
struct TrackingKey {
  const char* section;
  const char* key;
  const char* def;
  bool Tracking::*property;
};
// Keep the spelling of the defaults: a row with "F" is on for a stored "T", and writing "FALSE"
// there would turn that same stored "T" off. "VyComm", "Vy_Comm" and "VyCommon" are three
// different sections.
const TrackingKey kTrackingKeys[] = {
    {"VyComm", "Track Coils", "T", &Tracking::TrackCoils},
    {"VyComm", "Track History", "T", &Tracking::TrackHistory},
    {"VyComm", "PM Tracking", "F", &Tracking::PMTracking},
    {"VyComm", "Create Ship Info", "F", &Tracking::createships},
    {"VyComm", "ReschedOrders", "T", &Tracking::ReschedOrders},
    {"VyCommon", "CarryOverShift", "TRUE", &Tracking::CarryOverShift},
    {"Vy_Comm", "OutPutProd", "FALSE", &Tracking::Export},
    {"Vy_Comm", "ReturnOrders", "FALSE", &Tracking::returnorders},
    {"VyComm", "Track SPC", "T", &Tracking::TrackSPC},
};

// The import files `readimportnames` reads again, in its order; each keeps its name when the
// key is missing.
const std::pair<const char*, std::string Configuration::*> kImportNames[] = {
    {"CoilInFile", &Configuration::coilinfile},         {"PartInFile", &Configuration::partinfile},
    {"OrderInFile", &Configuration::orderinfile},       {"BundleInFile", &Configuration::bundleinfile},
    {"CustomerInFile", &Configuration::customerinfile}, {"MaterialInFile", &Configuration::materialinfile},
    {"ProductCodeInFile", &Configuration::pcodeinfile}, {"XMLImportFile", &Configuration::XMLImportFile},
};

// An import kind: its file key, and its table and procedure keys under SQL import.
struct ImportKind {
  // Looked up in Vy_Comm when imports come from files; the three keys after it are looked up in
  // "SQL Setup" when they come from a data source.
  const char* file_key;
  const char* table_key;
  const char* get_key;
  const char* set_key;
  // Holds a file name or a table name, depending on `sqlimport`, so code that uses it must know
  // which mode is on.
  std::string Configuration::*file;
  std::string Configuration::*get;
  std::string Configuration::*set;
};
// `load_configuration` fills the configuration from these rows and `sql_names` compares them, so a
// kind added here is both loaded and watched for changes.
const ImportKind kImports[] = {
    {"OrderInFile", "ImportOrderin", "GetOrderin", "SetOrderin", &Configuration::orderinfile,
     &Configuration::getorderin, &Configuration::setorderin},
    {"BundleInFile", "ImportBundlein", "GetBundlein", "SetBundlein", &Configuration::bundleinfile,
     &Configuration::getbundlein, &Configuration::setbundlein},
    {"PartInFile", "ImportPartin", "GetPartin", "SetPartin", &Configuration::partinfile, &Configuration::getpartin,
     &Configuration::setpartin},
    {"CustomerInFile", "ImportCustin", "GetCustin", "SetCustin", &Configuration::customerinfile,
     &Configuration::getcustin, &Configuration::setcustin},
    {"CoilInFile", "ImportCoilin", "GetCoilin", "SetCoilin", &Configuration::coilinfile, &Configuration::getcoilin,
     &Configuration::setcoilin},
    {"MaterialInFile", "ImportMaterialin", "GetMaterialin", "SetMaterialin", &Configuration::materialinfile,
     &Configuration::getmaterialin, &Configuration::setmaterialin},
    {"ProductCodeInFile", "ImportPcodein", "GetPcodein", "SetPcodein", &Configuration::pcodeinfile,
     &Configuration::getpcodein, &Configuration::setpcodein},
};

// The names and data source a role's check looked at: 0 import, 1 export, 2 web, 3 coil.
std::vector<std::string> sql_names(const Configuration& c, int role) {
  // Only a value listed here can reset a role's verified flag in `load_configuration`. A new name
  // that the role's check depends on must be added to its case.
  switch (role) {
    case 0: {
      // The data source and the plant, then three names for each of the seven import kinds: 2 + 7
      // * 3 = 23 entries. Both sides of a comparison are built in the same order, so they differ
      // only when a value does.
      std::vector<std::string> n = {c.importsql.systemdsn, c.importsqlplant};
      for (const ImportKind& k : kImports) n.insert(n.end(), {c.*k.file, c.*k.get, c.*k.set});
      return n;
    }
    case 1: return {c.exportsql.systemdsn, c.exportfile, c.getprodout, c.setprodout};
    case 2: return {c.webexportsql.systemdsn, c.webexportfile, c.webgetprodout, c.websetprodout};
    default: return {c.coilsql.systemdsn, c.coildata, c.getcoildata};
  }
}

}  // namespace

double minutes(Date date, std::string_view time, const Clock& clock) {
  // With an empty date the time text is ignored too, and date and time both come from one clock
  // reading, so they cannot fall on different sides of midnight.
  if (date.empty()) {
    const DateTime now = clock.now();
    return MINUTE_SEC(Date{now.jd}, DT2CT(now));
  }
  return MINUTE_SEC(date, time);
}

double minutes(const Clock& clock) { return minutes({}, {}, clock); }

std::string group_key(std::string_view key, std::string_view group) {
  return std::string(key) + (group == "0" ? std::string() : std::string(group));
}

std::string comm_port_name(std::string_view value) {
  const std::string v = text::trim(value);
  // A dot marks a network address. "com5" passes in any case and keeps its spelling, while "NONE"
  // must match exactly.
  if (v == "NONE" || text::upper(v).starts_with("COM") || v.find('.') != std::string::npos) return v;
  return "COM" + v;
}

int poll_interval(std::string_view value) {
  const std::string v = text::trim(value);
  char* end = nullptr;
  const double ms = std::strtod(v.c_str(), &end);
  // The whole text must be a number, so "5000ms" gives the default. The range test is written as a
  // negation so that a NaN, which fails every comparison, is refused as well. A fraction is cut
  // off: "1500.7" gives 1500.
  if (v.empty() || end != v.c_str() + v.size() || !(ms >= 1000 && ms <= 99000)) return 5000;
  return static_cast<int>(ms);
}

// With now at 1000 and a period of 5, a stored 1004 stays, 1006 becomes 1000, and an old 900 stays
// because it is simply overdue. Without the limit, a clock set back by a day would hold the job up
// for a day.
double restored_stamp(double stored, double now, double period) { return stored > now + period ? now : stored; }

DriverFlags driver_flags(std::string_view driver_path) {
  // A driver path may be written with either separator.
  const size_t cut = driver_path.find_last_of("/\\");
  // Only the file name counts, in capitals, so the folder and the case of the path do not matter.
  // An empty path, as when no driver is found, gives the plain form: no quotes, a semicolon, no
  // Oracle dates.
  const std::string file = text::upper(cut == std::string_view::npos ? driver_path : driver_path.substr(cut + 1));
  DriverFlags f;
  f.quotes = file == "PSQLODBC.DLL";
  f.semicolon = file != "CWBODBC.DLL";
  f.oracle = file == "SQORA32.DLL";
  return f;
}

std::string IniReader::text(std::string_view section, std::string_view key, std::string_view def) const {
  return s_.get(section, key, def, kIni);
}

bool IniReader::on(std::string_view section, std::string_view key, std::string_view def) const {
  // The default decides the word, not the stored value: with default "F" a stored "TRUE" is off,
  // because only "T" matches.
  const std::string word = def == "TRUE" || def == "FALSE" ? "TRUE" : "T";
  return text(section, key, def) == word;
}

double IniReader::number(std::string_view section, std::string_view key, std::string_view def) const {
  const std::string v = text(section, key, def);
  // Leading blanks are skipped, which lets the right-aligned values of `save_configuration` be
  // read back. Reading stops at the first character that does not belong to the number, so "12x"
  // is 12.
  return std::strtod(v.c_str(), nullptr);
}

// The starting point of each load. `Std_Timeout`, the verified flags and `coillabelfile` are not
// touched here, because `load_configuration` still needs their earlier values.
void vycomm::load_defaults() {
  // One reading for the five stamps, so they start equal.
  const double now = now_minutes();
  One_Minute_Val = Five_Minute_Val = Thirty_Minute_Val = now;
  Ten_Minute_Val = Hour_Val = now;
  cfg = Configuration{};
  TimeToPackFiles = 0;
  Check_Coils = Check_Production = Files_Packed = false;
  Poll_Interval = 5000;
  tmrStatus().setInterval(Poll_Interval);
  Rs485->CommPort = Rs485->coilport = Rs485->testport = "NONE";
  Rs485->Settings = Rs485->coilsettings = Rs485->testsettings = "9600,E ,8, 1";
  Rs485->CommEchoOn = true;
  Rs485->commnoconfig = Rs485->coilnoconfig = Rs485->testnoconfig = false;
}

// The order matters: the old label name and configuration are copied before `load_defaults` wipes
// them, and the names of the SQL roles are loaded before the comparison and the checks. With
// `verify` false no check is run, but a role whose names changed still loses its verified flag.
bool vycomm::load_configuration(bool verify) {
  const std::string saved_activity = activity_;
  updatevalue("Loading configuration");
  const std::string old_label = cfg.coillabelname;
  const Configuration old_cfg = cfg;
  load_defaults();
  const IniReader ini(settings);
  const double now = now_minutes();

  // The current value serves as the default, so a missing key changes nothing beyond rounding to
  // whole milliseconds. Below 1000, which includes unreadable text read as 0, the earlier timeout
  // stays.
  if (const double t = ini.number("Vy_Comm", "Std_Timeout", padded(Std_Timeout, 0)); t >= 1000) Std_Timeout = t;
  // Read without a default so that a missing stamp can be told from a stored number; it then
  // counts as now.
  auto stamp = [&](const char* key, double period) {
    const std::string v = ini.text("Vy_Comm", key);
    return v.empty() ? now : restored_stamp(std::strtod(v.c_str(), nullptr), now, period);
  };
  One_Minute_Val = stamp("One_Minute_Val", 1);
  Five_Minute_Val = stamp("Five_Minute_Val", 5);
  // Not stored but derived: a five-minute stamp of 1004 gives 1009 here. `Hour_Val` is not stored
  // either and keeps the time set by `load_defaults`.
  Ten_Minute_Val = Five_Minute_Val + 5;
  Thirty_Minute_Val = stamp("Thirty_Minute_Val", 30);

  // These four keys depend on the comm group, whereas the printer ports below are read from one
  // section each, whatever the group.
  Rs485->CommPort = comm_port_name(ini.text("Vy_Comm", group_key("CommPort", commgroup), "NONE"));
  Rs485->CommEchoOn = ini.on("Vy_Comm", group_key("CommEchoOn", commgroup), "TRUE");
  Rs485->Settings = ini.text("Vy_Comm", group_key("CommSettings", commgroup), "9600,E ,8, 1");
  Rs485->commnoconfig = ini.on("Vy_Comm", group_key("CommNoConfig", commgroup), "FALSE");
  // The port is trimmed and put in capitals but gets no "COM" in front, unlike the one from
  // `comm_port_name`.
  auto printer = [&](const char* section, std::string& port, std::string& line, bool& noconfig) {
    port = text::upper(text::trim(ini.text(section, "CommPort", "NONE")));
    line = text::upper(text::trim(ini.text(section, "CommSettings", "9600,E,8,1")));
    noconfig = ini.on(section, "CommNoConfig", "FALSE");
  };
  printer("CoilLabelSettings", Rs485->coilport, Rs485->coilsettings, Rs485->coilnoconfig);
  printer("PrintSettings", Rs485->testport, Rs485->testsettings, Rs485->testnoconfig);

  Poll_Interval = poll_interval(ini.text("Vy_Comm", "Poll_Interval", "5000"));
  // `load_defaults` has set the timer to 5000, so it must be set again here to agree with
  // `Poll_Interval`.
  tmrStatus().setInterval(Poll_Interval);
  Check_Coils = ini.on("Vy_Comm", "Check_Coils", "FALSE");
  Check_Production = ini.on("Vy_Comm", "Check_Production", "FALSE");
  Files_Packed = ini.on("Vy_Comm", "Files_Packed", "FALSE");
  // The same key as the part import file, but read in either import mode, so it still holds the
  // file name when `partinfile` holds a table name.
  cfg.DXFPartInFile = ini.text("Vy_Comm", "PartInFile");

  // Fills one role's data source. A refused password shows a warning and the load goes on.
  auto source = [&](SqlSource& s, const char* dsn, const char* user, const char* password) {
    s.systemdsn = ini.text("SQL Setup", dsn, "NONE");
    s.userid = ini.text("SQL Setup", user);
    // Only a sealed password is used; a plain one is refused with how to store it.
    const OpenedPassword opened = open_password(ini.text("SQL Setup", password), password);
    s.password = opened.password;
    if (!opened.refusal.empty()) display_message("Warning", opened.refusal);
    // The driver's file name decides the statement flags, so they are worked out again on each
    // load and follow a data source that was moved to another driver.
    s.flags = driver_flags(settings.get("SOFTWARE\\ODBC\\ODBC.INI\\" + text::trim(s.systemdsn), "Driver", "", {}, {}, true));
  };

  cfg.sqlimport = ini.on("VyCommon", "ImportSQLServer", "F");
  if (!cfg.sqlimport) {
    for (const ImportKind& k : kImports) cfg.*k.file = ini.text("Vy_Comm", k.file_key);
    cfg.XMLImportFile = ini.text("Vy_Comm", "XMLImportFile");
  } else {
    source(cfg.importsql, "ImportSystemDSN", "ImportUserID", "ImportPassword");
    for (const ImportKind& k : kImports) {
      cfg.*k.file = ini.text("SQL Setup", k.table_key, "NONE");
      cfg.*k.get = ini.text("SQL Setup", k.get_key, "NONE");
      cfg.*k.set = ini.text("SQL Setup", k.set_key, "NONE");
    }
    cfg.importsqlplant = ini.text("SQL Setup", "ImportPlantCode");
    cfg.XMLImportFile.clear();
  }

  cfg.sqlexport = ini.on("VyCommon", "ExportSQLServer", "F");
  if (!cfg.sqlexport) {
    cfg.exportfile = ini.text("Vy_Comm", "ProdOutFile");
  } else {
    source(cfg.exportsql, "ExportSystemDSN", "ExportUserID", "ExportPassword");
    cfg.exportfile = ini.text("SQL Setup", "ExportProdOut", "NONE");
    cfg.getprodout = ini.text("SQL Setup", "GetProdOut", "NONE");
    cfg.setprodout = ini.text("SQL Setup", "SetProdOut", "NONE");
  }

  cfg.websqlexport = ini.on("VyCommon", "WebSQLServer", "F");
  cfg.websqltransmit = ini.on("VyCommon", "WebSQLTransmit", "F");
  // Both switches are needed. With either one off, the web names stay "NONE" from the defaults.
  if (cfg.websqlexport && cfg.websqltransmit) {
    source(cfg.webexportsql, "WebSystemDSN", "WebUserID", "WebPassword");
    cfg.webexportfile = ini.text("SQL Setup", "WebProdOut", "NONE");
    cfg.webgetprodout = ini.text("SQL Setup", "GetWebProdOut", "NONE");
    cfg.websetprodout = ini.text("SQL Setup", "SetWebProdOut", "NONE");
  }

  cfg.sqlcoildata = ini.on("VyCommon", "CoilSQLServer", "F");
  if (cfg.sqlcoildata) {
    source(cfg.coilsql, "CoilSystemDSN", "CoilUserID", "CoilPassword");
    cfg.coildata = ini.text("SQL Setup", "CoilData", "NONE");
    cfg.getcoildata = ini.text("SQL Setup", "GetCoilData", "NONE");
  }
  // Every role's names are loaded before any is checked, since the checks compare them; a
  // role whose names changed must pass again before it is used.
  if (sql_names(cfg, 0) != sql_names(old_cfg, 0)) sqlimpverified = false;
  if (sql_names(cfg, 1) != sql_names(old_cfg, 1)) sqlexpverified = false;
  if (sql_names(cfg, 2) != sql_names(old_cfg, 2)) websqlexpverified = false;
  if (sql_names(cfg, 3) != sql_names(old_cfg, 3)) sqlcoilverified = false;
  // A role that is switched on is checked again even if its names are unchanged. Export and web
  // share one check, told apart by "F" and "T".
  if (verify) {
    if (cfg.sqlimport) sqlimpverified = jobs.run(*this, "verifysqlimpsetup");
    if (cfg.sqlexport) sqlexpverified = jobs.run(*this, "verifysqlexpsetup", {"F"});
    if (cfg.websqlexport && cfg.websqltransmit) websqlexpverified = jobs.run(*this, "verifysqlexpsetup", {"T"});
    if (cfg.sqlcoildata) sqlcoilverified = jobs.run(*this, "verifysqlcoilsetup", {"F"});
  }

  cfg.doconvertitems = ini.on("VyCommon", "ConvertItems", "F");
  DisplayMessages = ini.on("Vy_Comm", "DispControlMessage", "TRUE");
  cfg.enableholecount = ini.on("VyComm", "Enable Hole Count", "F");
  cfg.coillabelname = ini.text("VyCommon", "CommCoilLabelName");
  cfg.printcoillabel = ini.on("VyCommon", "PrintCommCoilLabel", "F");
  cfg.printcoilinvlabel = ini.on("VyCommon", "PrintCoilLabel", "F");
  cfg.companyname = ini.text("VyCommon", "CompanyName");

  // Drops the label table when its name changed or printing is off. This has to run before
  // `createlabeltable` is considered below, since clearing `coillabelfile` is what lets the same
  // name be built again later.
  if (!coillabelfile.empty() && (cfg.coillabelname != old_label || !cfg.printcoillabel)) {
    std::error_code ec;
    // The error code keeps a file that is missing or in use from throwing; the name is cleared
    // whether or not the file went.
    std::filesystem::remove(coillabelfile, ec);
    // The index file lies beside the table under the same name, so it has to go too.
    std::filesystem::remove(std::filesystem::path(coillabelfile).replace_extension(".cdx"), ec);
    coillabelfile.clear();
    availmacros.assign(1, std::vector<Value>(10, Value::logical(false)));
  }
  custprintmessage_init();
  // Built for a new name, and whenever there is none: printing switched off and on again under
  // the same name deleted the list above.
  if (!cfg.coillabelname.empty() && cfg.printcoillabel && (cfg.coillabelname != old_label || coillabelfile.empty()))
    jobs.run(*this, "createlabeltable");

  restorevalue(saved_activity);
  return true;
}

void vycomm::custprintmessage_init() {
  // Runs the job that has the same name as this method, not the method itself. The two switches
  // must already be read, which is why `load_configuration` calls this after them.
  if (cfg.printcoillabel || cfg.printcoilinvlabel) jobs.run(*this, "custprintmessage_init");
}

bool vycomm::save_configuration() {
  // Stamps are stored in whole minutes, so 23456.7 comes back as 23457. That is less than a minute
  // ahead and so within the limit of `restored_stamp`.
  settings.set("Vy_Comm", "One_Minute_Val", padded(One_Minute_Val, 10), {}, kIni);
  settings.set("Vy_Comm", "Five_Minute_Val", padded(Five_Minute_Val, 10), {}, kIni);
  settings.set("Vy_Comm", "Thirty_Minute_Val", padded(Thirty_Minute_Val, 10), {}, kIni);
  settings.set("Vy_Comm", "Poll_Interval", padded(Poll_Interval, 5), {}, kIni);
  return true;
}

// A missing key gives the default of a fresh `ActivityTimes`, not the code read last time.
// Unreadable text gives 0, which is none of the codes in `ActivityCode`.
void vycomm::readactivitytimes() {
  const std::string saved = activity_;
  updatevalue("Read Activity Times");
  const IniReader ini(settings);
  const ActivityTimes defaults;
  for (const ActivityKey& k : kActivityKeys)
    acts.*k.property = static_cast<int>(ini.number("Activity Times", k.key, std::to_string(defaults.*k.property)));
  track.ClockTolerance = ini.number("VyCommon", "ClockTolerance", "2");
  track.InstRange = ini.number("VyCommon", "InstRange", "14");
  for (const TrackingKey& k : kTrackingKeys) track.*k.property = ini.on(k.section, k.key, k.def);
  // Must follow the loop, which would otherwise set the switch again from its key.
  if (frame::hvac_build(program)) track.TrackSPC = false;
  restorevalue(saved);
}

void vycomm::readimportnames() {
  // Unlike a full load there is no reset first, so the data sources, the ports and the rest of the
  // configuration stay as they are.
  const IniReader ini(settings);
  for (const auto& [key, file] : kImportNames) cfg.*file = ini.text("Vy_Comm", key, cfg.*file);
  cfg.doconvertitems = ini.on("VyCommon", "ConvertItems", "F");
}

}  // namespace vy::link
