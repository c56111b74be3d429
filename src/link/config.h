// The engine's configuration: what `load_configuration` reads from vywin.ini, and the rules
// it reads it by.
//
// Switches are text: one whose default is "TRUE"/"FALSE" is on only when exactly "TRUE",
// one whose default is "T"/"F" only when exactly "T"; a missing or empty key gives the
// default; a number that cannot be read is 0. Per-group keys take the group digit for comm
// groups 1 to 9 (CommPort3) and the plain name for group 0.
#pragma once

#include <string>
#include <string_view>

#include "platform/clock/clock.h"
#include "platform/expr/value.h"

namespace vy {
class Settings;
}

namespace vy::link {

// How often a scheduled job runs; the numbers are those stored under "Activity Times".
enum ActivityCode : int { Do_On_Poll = 1, Do_On_1 = 2, Do_On_5 = 3, Do_On_30 = 4, Do_On_Hr = 5 };

// Minutes since 1980-01-01 00:00 of a date and a time text "hh:mm:ss" with an optional
// day marker "+" / "-"; seconds give the fraction. An empty date means now.
double minutes(Date date, std::string_view time, const Clock& clock);
double minutes(const Clock& clock);

// "CommPort" for group "0", "CommPort3" for group "3".
std::string group_key(std::string_view key, std::string_view group);
// The default port as configured: trimmed; "NONE", "COMn" and dotted addresses as they are;
// anything else gets "COM" in front ("5" gives "COM5").
std::string comm_port_name(std::string_view value);
// A `Poll_Interval` text: a number from 1000 to 99000 ms, else 5000.
int poll_interval(std::string_view value);
// A stored due stamp: one more than `period` minutes after `now` (the clock was set back)
// gives `now`; otherwise the stored value.
double restored_stamp(double stored, double now, double period);

// Statement flags of an SQL data source, from the file name of its ODBC driver.
struct DriverFlags {
  bool quotes = false;     // column names in double quotes (PostgreSQL)
  bool semicolon = true;   // statements end with " ;" (all but DB2 for i)
  bool oracle = false;     // dates in the Oracle form
};
DriverFlags driver_flags(std::string_view driver_path);

// One SQL data source of "SQL Setup".
struct SqlSource {
  std::string systemdsn = "NONE", userid, password;
  DriverFlags flags;
};

// The files, SQL sources and switches the engine works with; each load starts from these
// defaults.
struct Configuration {
  // Import files (Vy_Comm), or the import tables on the data source under SQL import.
  std::string orderinfile, bundleinfile, partinfile, customerinfile, coilinfile, materialinfile,
      pcodeinfile, XMLImportFile, DXFPartInFile;
  std::string getorderin = "NONE", getbundlein = "NONE", getpartin = "NONE", getcustin = "NONE",
              getcoilin = "NONE", getmaterialin = "NONE", getpcodein = "NONE";
  std::string setorderin = "NONE", setbundlein = "NONE", setpartin = "NONE", setcustin = "NONE",
              setcoilin = "NONE", setmaterialin = "NONE", setpcodein = "NONE";
  std::string exportfile, getprodout = "NONE", setprodout = "NONE";
  std::string webexportfile = "NONE", webgetprodout = "NONE", websetprodout = "NONE";
  std::string coildata = "NONE", getcoildata = "NONE";
  std::string importsqlplant;
  SqlSource importsql, exportsql, webexportsql, coilsql;

  bool sqlimport = false, sqlexport = false, websqlexport = false, websqltransmit = false, sqlcoildata = false;

  bool doconvertitems = false, enableholecount = false, printcoillabel = false, printcoilinvlabel = false;
  std::string coillabelname, companyname;
};

// The tracking switches, read once at start with the activity codes.
struct Tracking {
  double ClockTolerance = 2, InstRange = 14;
  bool TrackCoils = true, TrackHistory = true, PMTracking = false, createships = false, ReschedOrders = true,
       CarryOverShift = true, Export = false, returnorders = false, TrackSPC = true;
};

// The activity codes of the scheduled jobs.
struct ActivityTimes {
  int lImportOn = Do_On_1, lChk_Offline_On = Do_On_1, lAuto_Del_On = Do_On_30, lSchedule_On = Do_On_1,
      lreturn_On = Do_On_5, lUpdate_Footage_On = Do_On_1, lRem_Patterns_On = Do_On_Hr, lUpdate_Hist_On = Do_On_5,
      lRem_Parts_On = Do_On_30, lrem_shipped_On = Do_On_Hr, lrecall_On = Do_On_1, lprocess_dxf_On = Do_On_30,
      lExportOn = Do_On_30, lRem_Coils_On = Do_On_Hr;
};

// Reads keys of vywin.ini with the switch and number rules above.
class IniReader {
 public:
  explicit IniReader(const Settings& s) : s_(s) {}
  std::string text(std::string_view section, std::string_view key, std::string_view def = {}) const;
  // On when the value is exactly the default's "on" word ("TRUE" or "T").
  bool on(std::string_view section, std::string_view key, std::string_view def) const;
  double number(std::string_view section, std::string_view key, std::string_view def) const;

 private:
  const Settings& s_;
};

}  // namespace vy::link
