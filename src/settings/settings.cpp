#include "settings/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "platform/ini/ini.h"
#include "platform/text/text.h"
#include "platform/userstore/userstore.h"

namespace vy {
namespace {

constexpr int32_t rgb(int r, int g, int b) { return r + g * 256 + b * 65536; }

// Classic Windows colours, system colour indexes 0..24.
constexpr std::array<int32_t, 25> kClassicColors = {
    rgb(192, 192, 192), rgb(0, 128, 128),   rgb(0, 0, 128),     rgb(128, 128, 128),
    rgb(192, 192, 192), rgb(255, 255, 255), rgb(0, 0, 0),       rgb(0, 0, 0),
    rgb(0, 0, 0),       rgb(255, 255, 255), rgb(192, 192, 192), rgb(192, 192, 192),
    rgb(128, 128, 128), rgb(0, 0, 128),     rgb(255, 255, 255), rgb(192, 192, 192),
    rgb(128, 128, 128), rgb(128, 128, 128), rgb(0, 0, 0),       rgb(192, 192, 192),
    rgb(255, 255, 255), rgb(0, 0, 0),       rgb(223, 223, 223), rgb(0, 0, 0),
    rgb(255, 255, 225)};

ScreenInfoSource gScreenSource = nullptr;

constexpr size_t kIniBuffer = 256;  // profile reads: 255 characters and a null
constexpr size_t kRegBuffer = 256;  // registry reads: bytes including the null
constexpr int kCannotOpen = 999;

using text::upper;

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// Dots become key separators, so window.control settings nest; ODBC names keep theirs.
std::string rewriteSection(std::string_view section, bool spareCrystal) {
  std::string out(section);
  if (contains(section, "ODBC") || (spareCrystal && contains(section, "CrystalRuntime")))
    return out;
  std::replace(out.begin(), out.end(), '.', '\\');
  return out;
}

bool isIni(std::string_view store) { return ini::iequals(store, "ini"); }

// Text as it stands; a number as its nearest whole number. Nothing else is a setting.
std::optional<std::string> settingText(const Value& v) {
  if (v.isText()) return v.isNull() ? std::string() : v.asText();
  if (v.isNumeric() && !v.isNull()) {
    double d = v.asNumber();
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
    return std::to_string(std::llround(d));
  }
  return std::nullopt;
}

std::string withoutNulls(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
  return s;
}

userstore::Hive hiveOf(RootKey root) {
  return root == RootKey::LocalMachine ? userstore::Hive::Machine : userstore::Hive::User;
}

std::string currentFolder() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) ? buf : ".";
}

// The user's profile file (WIN.INI) lives beside the user's store.
std::string profileFile() { return userstore::hiveFolder(userstore::Hive::User) + "/win.ini"; }

bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Leading whole number of a text, as xBase INT(VAL()) reads it.
long leadingWhole(const std::string& s) {
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  if (!std::isfinite(d)) return 0;
  return static_cast<long>(std::clamp(std::trunc(d), -1e9, 1e9));
}

}  // namespace

void setScreenInfoSource(ScreenInfoSource source) { gScreenSource = source; }

ScreenInfo defaultScreenInfo() {
  ScreenInfo info;
  info.sysColors = kClassicColors;
  return info;
}

// ---- csystemsetting

bool csystemsetting::set(std::string_view, std::string_view, const Value&) { return false; }
std::string csystemsetting::get(std::string_view, std::string_view, std::string_view) {
  return {};
}

// ---- cinifile

cinifile::cinifile(std::string iniFile) : cINIFile(iniFile.empty() ? "WIN.INI" : iniFile) {}

std::string cinifile::fileFor(std::string_view iniFile) const {
  std::string name = iniFile.empty() ? cINIFile : std::string(iniFile);
  return upper(name) == "WIN.INI" ? profileFile() : name;
}

std::string cinifile::get(std::string_view section, std::string_view entry,
                          std::string_view def) {
  return get(section, entry, def, {});
}

std::string cinifile::get(std::string_view section, std::string_view entry, std::string_view def,
                          std::string_view iniFile) {
  std::optional<std::string> v = ini::read(fileFor(iniFile), section, entry);
  if (!v || v->empty()) return std::string(def);
  return v->substr(0, kIniBuffer - 1);
}

bool cinifile::set(std::string_view section, std::string_view entry, const Value& value) {
  return set(section, entry, value, {});
}

bool cinifile::set(std::string_view section, std::string_view entry, const Value& value,
                   std::string_view iniFile) {
  std::optional<std::string> text = settingText(value);
  std::string file = fileFor(iniFile);
  if (file == profileFile()) userstore::makeHiveFolder(userstore::Hive::User);
  return text && ini::write(file, section, entry, *text);
}

bool cinifile::flush(std::string_view iniFile) { return !iniFile.empty(); }

namespace {
std::string nullJoined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) out += s + '\0';
  return out;
}
}  // namespace

std::string cinifile::sectionnames(std::string_view iniFile) {
  return nullJoined(ini::sectionNames(fileFor(iniFile)));
}

std::string cinifile::sectiondata(std::string_view section, std::string_view iniFile) {
  return nullJoined(ini::sectionLines(fileFor(iniFile), section));
}

// ---- cregistry

cregistry::cregistry(MainKey mainKey)
    : nmainkey(mainKey.isRoot() ? mainKey.root() : RootKey::CurrentUser) {}

cregistry::~cregistry() { closekey(); }

RootKey cregistry::rootOf(const MainKey& mainKey) const {
  if (mainKey.isRoot()) return mainKey.root();
  return mainKey.isText() ? machinekey : nmainkey;
}

bool cregistry::openkey(std::string_view keyPath, bool create, MainKey mainKey, int* error) {
  closekey();
  if (create) return createkey(keyPath, mainKey);
  RootKey root = rootOf(mainKey);
  int rc = userstore::openKey(hiveOf(root), keyPath, false);
  if (rc != userstore::kOk) {
    if (error) *error = rc;
    return false;
  }
  static int64_t lastHandle = 0;
  ncurrentkeyhandle = ++lastHandle;
  openRoot_ = root;
  openPath_ = keyPath;
  return true;
}

bool cregistry::createkey(std::string_view keyPath, MainKey mainKey) {
  closekey();
  RootKey root = rootOf(mainKey);
  if (userstore::openKey(hiveOf(root), keyPath, true) != userstore::kOk) return false;
  static int64_t lastHandle = 0;
  ncurrentkeyhandle = --lastHandle;  // negative: distinct from read handles
  openRoot_ = root;
  openPath_ = keyPath;
  return true;
}

void cregistry::closekey() {
  ncurrentkeyhandle = 0;
  openPath_.clear();
}

bool cregistry::subkeycounts(std::string_view keyPath, MainKey mainKey) {
  nsubkeys = nvalues = 0;
  nresult = kCannotOpen;
  int err = 0;
  if (!openkey(keyPath, false, mainKey, &err)) {
    nresult = err;
    return false;
  }
  size_t keys = 0, values = 0;
  nresult = userstore::queryInfo(hiveOf(openRoot_), openPath_, keys, values);
  closekey();
  if (nresult != userstore::kOk) return false;
  nsubkeys = static_cast<int64_t>(keys);
  nvalues = static_cast<int64_t>(values);
  return true;
}

bool cregistry::subkeyname(std::string_view keyPath, int64_t index, MainKey mainKey) {
  csubkey.clear();
  nresult = kCannotOpen;
  if (!openkey(keyPath, false, mainKey)) return false;
  std::string name;
  nresult = index < 0 ? int(userstore::kNoMoreItems)
                      : userstore::enumKey(hiveOf(openRoot_), openPath_,
                                           static_cast<size_t>(index), kRegBuffer, name);
  closekey();
  if (nresult != userstore::kOk) return false;
  csubkey = withoutNulls(name);
  return true;
}

bool cregistry::valuename(std::string_view keyPath, int64_t index, MainKey mainKey) {
  cvalue.clear();
  cdata.clear();
  nresult = kCannotOpen;
  if (!openkey(keyPath, false, mainKey)) return false;
  std::string name, data;
  nresult = index < 0 ? int(userstore::kNoMoreItems)
                      : userstore::enumValue(hiveOf(openRoot_), openPath_,
                                             static_cast<size_t>(index), kRegBuffer, kRegBuffer,
                                             name, data);
  closekey();
  if (nresult != userstore::kOk) return false;
  cvalue = withoutNulls(name);
  cdata = withoutNulls(data);
  return true;
}

std::optional<std::string> cregistry::lookup(std::string_view keyPath,
                                             std::string_view valueName, RootKey root) {
  if (!openkey(keyPath, false, root)) return std::nullopt;
  std::string data;
  int rc = userstore::queryValue(hiveOf(openRoot_), openPath_, valueName, kRegBuffer, data);
  closekey();
  if (rc != userstore::kOk) return std::nullopt;
  return withoutNulls(data);
}

std::string cregistry::get(std::string_view keyPath, std::string_view valueName,
                           std::string_view def) {
  return get(keyPath, valueName, def, {});
}

std::string cregistry::get(std::string_view keyPath, std::string_view valueName,
                           std::string_view def, MainKey mainKey) {
  return lookup(keyPath, valueName, rootOf(mainKey)).value_or(std::string(def));
}

bool cregistry::set(std::string_view keyPath, std::string_view valueName, const Value& value) {
  return set(keyPath, valueName, value, {});
}

bool cregistry::set(std::string_view keyPath, std::string_view valueName, const Value& value,
                    MainKey mainKey) {
  std::optional<std::string> text = settingText(value);
  if (!text) return false;
  if (text->empty()) *text = " ";
  if (!openkey(keyPath, true, mainKey)) return false;
  int rc = userstore::setValue(hiveOf(openRoot_), openPath_, valueName, *text);
  closekey();
  return rc == userstore::kOk;
}

// ---- Settings

Settings::Settings(std::string_view systemName) {
  reglocation = upper(systemName) == "CORVANE" ? "Software\\Qel\\VyLnk\\"
                                               : "Software\\Qel\\" + std::string(systemName) + "\\";
  inilocation = "/vywin.ini";
  init();
}

Settings::Settings(std::string_view registryRoot, std::string_view iniName)
    : reglocation(registryRoot),
      inilocation(!iniName.empty() && iniName[0] == '/' ? std::string(iniName)
                                                        : "/" + std::string(iniName)) {
  init();
}

void Settings::init() {
  soundfolder = "/usr/share/sounds/";
  long resolution =
      std::clamp(leadingWhole(get("update_settings\\pageframe\\display", "Resolution", "0")), 0L,
                 100L);
  ScreenInfo screen = gScreenSource ? gScreenSource() : defaultScreenInfo();
  SaveHeight = screen.height / 480.0;
  SaveWidth = screen.width / 640.0;
  LoadHeight = (SaveHeight - 1) * static_cast<double>(resolution) / 100 + 1;
  LoadWidth = (SaveWidth - 1) * static_cast<double>(resolution) / 100 + 1;
  ResizeHeight = SaveHeight / LoadHeight;
  ResizeWidth = SaveWidth / LoadWidth;
  colors[24] = screen.sysColors[0];
  std::copy(screen.sysColors.begin() + 1, screen.sysColors.end(), colors.begin());
  length_units = get("Length_Units", "Length_Units", "I", "ini");
  UnitType = get("Length_Units", "UnitType", "I", "ini");
  language = get("VyCommon", "Language", "ENGLISH");
  customcaptions = get("VyCommon", "CustomCaptions", "FALSE", "ini") == "TRUE";
}

std::string Settings::currentIni() const { return currentFolder() + inilocation; }

Value Settings::get(std::string_view section, std::string_view key, const Value& def,
                    std::string_view store, std::string_view iniFile, bool machine) const {
  Value fallback = def.isNull() || def.isEmpty() ? Value::text("") : def;
  std::string sect = rewriteSection(section, true);
  if (isIni(store)) {
    std::string file = iniFile.empty() ? currentIni() : std::string(iniFile);
    std::string v = inihandle.get(sect, key, "", file);
    return v.empty() ? fallback : Value::text(v);
  }
  std::string path = machine ? text::trim(sect) : reglocation + text::trim(sect);
  std::optional<std::string> v =
      reghandle.lookup(path, key, machine ? RootKey::LocalMachine : RootKey::CurrentUser);
  return v ? Value::text(*v) : fallback;
}

std::string Settings::get(std::string_view section, std::string_view key, std::string_view def,
                          std::string_view store, std::string_view iniFile, bool machine) const {
  return get(section, key, Value::text(std::string(def)), store, iniFile, machine).asText();
}

bool Settings::set(std::string_view section, std::string_view key, const Value& value,
                   MainKey mainKey, std::string_view store) {
  std::string sect = rewriteSection(section, false);
  if (isIni(store)) return inihandle.set(sect, key, value, currentIni());
  if (!mainKey.isText())
    return reghandle.set(reglocation + text::trim(sect), key, value,
                         mainKey.isRoot() ? mainKey.root() : RootKey::CurrentUser);
  if (mainKey.text() == "M") return reghandle.set(text::trim(sect), key, value, RootKey::LocalMachine);
  if (mainKey.text() == "U") return reghandle.set(text::trim(sect), key, value, RootKey::CurrentUser);
  return true;
}

bool Settings::set(std::string_view section, std::string_view key, std::string_view value,
                   MainKey mainKey, std::string_view store) {
  return set(section, key, Value::text(std::string(value)), std::move(mainKey), store);
}

bool Settings::set(std::string_view section, std::string_view key, double value, MainKey mainKey,
                   std::string_view store) {
  return set(section, key, Value::number(value), std::move(mainKey), store);
}

bool Settings::flush() { return inihandle.flush(currentIni()); }

std::string Settings::getcurrentsound(std::string_view event) {
  std::string base = "AppEvents\\Schemes\\Apps\\.Default\\" + std::string(event);
  std::string sound = reghandle.get(base + "\\.Current", "", "None");
  if (sound.empty() || sound == "None") sound = reghandle.get(base + "\\.default", "", "None");
  bool bare = sound.find_first_of("\\/") == std::string::npos;
  if (!sound.empty() && sound != "None" && !fileExists(sound) && bare) sound = soundfolder + sound;
  return sound;
}

}  // namespace vy
