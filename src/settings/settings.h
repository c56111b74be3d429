// The suite's configuration object and its two stores.
//
// `Settings` reads and writes every setting of a program: the suite INI file vywin.ini in the
// current folder (and, for reading, any INI file a caller names), and the per-user store (the
// registry of the suite) or its machine-wide part. All settings are text; nothing is cached but
// what creation computes: screen scale factors, the 25 system colours, units and language.
//
// `cinifile` and `cregistry` are the stores; `cregistry`'s result properties (`nresult`,
// `nsubkeys`, `csubkey`, `cdata` ...) are read by callers directly.
//
// Settings does not depend on any toolkit: the UI layer installs a `ScreenInfo` source with
// setScreenInfoSource(); without one, a 640 x 480 screen and classic default colours are used.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/expr/value.h"

namespace vy {

// Screen size in pixels and system colours 0..24 (as R + G*256 + B*65536).
struct ScreenInfo {
  int width = 640;
  int height = 480;
  std::array<int32_t, 25> sysColors{};
};
using ScreenInfoSource = ScreenInfo (*)();
void setScreenInfoSource(ScreenInfoSource source);  // nullptr restores the fixed defaults
ScreenInfo defaultScreenInfo();                     // 640 x 480, classic colours

// Root keys of the per-user store; the numbers are those the suite's callers pass.
enum class RootKey : uint32_t { CurrentUser = 0x80000001u, LocalMachine = 0x80000002u };

// A main-key argument: omitted, a root key, or a text (callers pass "M" or "U").
class MainKey {
 public:
  MainKey() = default;
  MainKey(RootKey root) : kind_(Kind::Root), root_(root) {}
  MainKey(const char* text) : kind_(Kind::Text), text_(text) {}
  MainKey(std::string text) : kind_(Kind::Text), text_(std::move(text)) {}
  MainKey(std::string_view text) : kind_(Kind::Text), text_(text) {}

  bool omitted() const { return kind_ == Kind::Omitted; }
  bool isRoot() const { return kind_ == Kind::Root; }
  bool isText() const { return kind_ == Kind::Text; }
  RootKey root() const { return root_; }
  const std::string& text() const { return text_; }

 private:
  enum class Kind { Omitted, Root, Text } kind_ = Kind::Omitted;
  RootKey root_ = RootKey::CurrentUser;
  std::string text_;
};

// Abstract base of the stores: its own get/set do nothing, and it cannot be created itself.
class csystemsetting {
 public:
  virtual ~csystemsetting() = default;
  virtual bool set(std::string_view section, std::string_view entry, const Value& value);
  virtual std::string get(std::string_view section, std::string_view entry,
                          std::string_view def = {});

 protected:
  csystemsetting() = default;
};

// INI files with profile-function semantics (platform/ini does the file work).
class cinifile : public csystemsetting {
 public:
  explicit cinifile(std::string iniFile = {});  // empty: "WIN.INI"

  std::string cINIFile;

  // Writes reach the disk at once, so there is nothing to flush: false without a file, else true.
  bool flush(std::string_view iniFile = {});
  // Names / lines ("entry=value"), each followed by a null character; "" when none.
  std::string sectionnames(std::string_view iniFile = {});
  std::string sectiondata(std::string_view section, std::string_view iniFile = {});

  // At most 255 characters of value; a missing or empty entry gives the default.
  std::string get(std::string_view section, std::string_view entry,
                  std::string_view def = {}) override;
  std::string get(std::string_view section, std::string_view entry, std::string_view def,
                  std::string_view iniFile);
  // A number is written as the text of the nearest whole number.
  bool set(std::string_view section, std::string_view entry, const Value& value) override;
  bool set(std::string_view section, std::string_view entry, const Value& value,
           std::string_view iniFile);

 private:
  std::string fileFor(std::string_view iniFile) const;
};

// Registers a font in the "Fonts" section of the user's WIN.INI profile file.
class regfont {
 public:
  cinifile Handle;  // on WIN.INI
  // `register` in the suite; the word is taken in C++.
  bool register_(std::string_view entry, std::string_view value) {
    return Handle.set("Fonts", entry, Value::text(std::string(value)));
  }
};

// The per-user store keyed like the registry (platform/userstore does the file work). Every
// operation opens the key it needs and closes it before it returns.
class cregistry : public csystemsetting {
 public:
  explicit cregistry(MainKey mainKey = {});
  ~cregistry() override;
  cregistry(const cregistry&) = delete;
  cregistry& operator=(const cregistry&) = delete;

  RootKey nmainkey = RootKey::CurrentUser;
  RootKey machinekey = RootKey::LocalMachine;
  int64_t ncurrentkeyhandle = 0;  // 0 when no key is open
  int nresult = 0;                // 0, a system error code, or 999 (key could not be opened)
  int64_t nsubkeys = 0;
  int64_t nvalues = 0;
  std::string csubkey;
  std::string cvalue;
  std::string cdata;

  bool openkey(std::string_view keyPath, bool create = false, MainKey mainKey = {},
               int* error = nullptr);
  bool createkey(std::string_view keyPath, MainKey mainKey = {});
  void closekey();
  bool subkeycounts(std::string_view keyPath, MainKey mainKey = {});
  bool subkeyname(std::string_view keyPath, int64_t index, MainKey mainKey = {});
  bool valuename(std::string_view keyPath, int64_t index, MainKey mainKey = {});

  // Values up to 256 bytes; longer, missing or unopenable gives the default.
  std::string get(std::string_view keyPath, std::string_view valueName,
                  std::string_view def = {}) override;
  std::string get(std::string_view keyPath, std::string_view valueName, std::string_view def,
                  MainKey mainKey);
  // Creates missing keys; a number is stored as its nearest whole number, a null text as " ".
  bool set(std::string_view keyPath, std::string_view valueName, const Value& value) override;
  bool set(std::string_view keyPath, std::string_view valueName, const Value& value,
           MainKey mainKey);

 private:
  friend class Settings;
  RootKey rootOf(const MainKey& mainKey) const;
  // The stored text, or nothing when the key or value is missing or too long.
  std::optional<std::string> lookup(std::string_view keyPath, std::string_view valueName,
                                    RootKey root);
  RootKey openRoot_ = RootKey::CurrentUser;
  std::string openPath_;
};

class Settings {
 public:
  // reglocation from the system name ("CORVANE" gives "Software\Qel\VyLnk\"), vywin.ini.
  explicit Settings(std::string_view systemName = "CORVANE");
  // Both given: the registry root path and the INI file name.
  Settings(std::string_view registryRoot, std::string_view iniName);

  // Reads go through the stores too, so a const Settings can still read.
  mutable cinifile inihandle;
  mutable cregistry reghandle;
  std::string reglocation;  // writable: a caller may point it elsewhere for one read
  std::string inilocation;  // "/" + INI name, appended to the current folder
  std::string soundfolder;  // where bare sound file names are found (stands for Windows\Media)

  double SaveHeight = 1, SaveWidth = 1;
  double LoadHeight = 1, LoadWidth = 1;
  double ResizeHeight = 1, ResizeWidth = 1;
  std::array<int32_t, 25> colors{};  // Color(1..25)
  int32_t Color(int n) const { return colors.at(static_cast<size_t>(n - 1)); }
  std::string length_units;
  std::string UnitType;
  std::string language;
  bool customcaptions = false;

  // Text, or the default unchanged. store "ini" (any case): the INI file (empty: vywin.ini in
  // the current folder); else the per-user store under reglocation, or with `machine` the
  // machine-wide store at the section path.
  Value get(std::string_view section, std::string_view key, const Value& def,
            std::string_view store = {}, std::string_view iniFile = {},
            bool machine = false) const;
  std::string get(std::string_view section, std::string_view key, std::string_view def = {},
                  std::string_view store = {}, std::string_view iniFile = {},
                  bool machine = false) const;

  // True when written. store "ini": vywin.ini only. Main key omitted or a root: under
  // reglocation; "M" / "U": machine / user store at the section path; other text: no write, true.
  bool set(std::string_view section, std::string_view key, const Value& value,
           MainKey mainKey = {}, std::string_view store = {});
  bool set(std::string_view section, std::string_view key, std::string_view value,
           MainKey mainKey = {}, std::string_view store = {});
  bool set(std::string_view section, std::string_view key, double value, MainKey mainKey = {},
           std::string_view store = {});

  bool flush();
  std::string getcurrentsound(std::string_view event);

 private:
  void init();
  std::string currentIni() const;
};

}  // namespace vy
