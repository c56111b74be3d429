#include "platform/userstore/userstore.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/ini/ini.h"
#include "platform/nolink/nolink.h"

namespace vy::userstore {
namespace {

// Each key is one INI section named by its normalised path; values are written quoted, with
// "\", CR, LF and NUL escaped, so any text (blanks included) comes back as it was written.

std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

std::string homeFolder() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  passwd* pw = ::getpwuid(::getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "/";
}

bool makeFolders(const std::string& folder, mode_t mode) {
  for (size_t pos = 1; pos <= folder.size(); ++pos) {
    if (pos < folder.size() && folder[pos] != '/') continue;
    std::string part = folder.substr(0, pos);
    if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  return true;
}

std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = std::min(path.find('\\', pos), path.size());
    if (end > pos) parts.emplace_back(path.substr(pos, end - pos));
    pos = end + 1;
  }
  return parts;
}

std::string normalise(std::string_view path) {
  std::string out;
  for (const std::string& p : split(path)) out += (out.empty() ? "" : "\\") + p;
  return out;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ini::iequals(s.substr(0, prefix.size()), prefix);
}

bool lessNoCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

std::string escape(std::string_view data) {
  std::string out = "\"";
  for (char c : data) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\0"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

std::string unescape(std::string_view text) {
  static const std::string_view kFrom = "\\nr0", kTo = std::string_view("\\\n\r\0", 4);
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    size_t k = i + 1 < text.size() && text[i] == '\\' ? kFrom.find(text[i + 1]) : kFrom.npos;
    if (k == kFrom.npos) {
      out += text[i];
    } else {
      out += kTo[k];
      ++i;
    }
  }
  return out;
}

struct Entry {
  std::string name, data;
};

// The values of a key in file order, or false when the key does not exist.
bool loadKey(Hive hive, const std::string& key, std::vector<std::string>& subkeys,
             std::vector<Entry>* values) {
  std::string file = hiveFile(hive);
  bool exists = key.empty();
  std::string prefix = key.empty() ? "" : key + "\\";
  for (const std::string& section : ini::sectionNames(file)) {
    std::string s = normalise(section);
    if (ini::iequals(s, key)) exists = true;
    if (s.empty() || !startsWithNoCase(s, prefix) || s.size() == prefix.size()) continue;
    exists = true;
    std::string child = split(std::string_view(s).substr(prefix.size())).front();
    bool seen = std::any_of(subkeys.begin(), subkeys.end(),
                            [&](const std::string& k) { return ini::iequals(k, child); });
    if (!seen) subkeys.push_back(child);
  }
  std::sort(subkeys.begin(), subkeys.end(), lessNoCase);
  if (values && exists && !key.empty())
    for (const std::string& line : ini::sectionLines(file, key)) {
      size_t eq = line.find('=');
      values->push_back({line.substr(0, eq), unescape(std::string_view(line).substr(eq + 1))});
    }
  return exists;
}

// Bytes a text takes in a caller's buffer: the text and its terminating null.
bool fits(const std::string& text, size_t buffer) { return text.size() + 1 <= buffer; }

// The result of a write to the hive: a full disk is told as one, any other failure as `otherwise`.
int written(bool ok, int otherwise) {
  if (ok) return kOk;
  return nolink::disk_full(errno) ? kDiskFull : otherwise;
}

}  // namespace

std::string hiveFolder(Hive hive) {
  if (hive == Hive::Machine) return envOr("CORVANE_MACHINE_DIR", "/etc/corvane");
  return envOr("XDG_CONFIG_HOME", homeFolder() + "/.config") + "/corvane";
}

std::string hiveFile(Hive hive) { return hiveFolder(hive) + "/registry.ini"; }

bool makeHiveFolder(Hive hive) {
  return makeFolders(hiveFolder(hive), hive == Hive::User ? 0700 : 0755);
}

int openKey(Hive hive, std::string_view path, bool create) {
  std::string key = normalise(path);
  std::vector<std::string> subkeys;
  if (loadKey(hive, key, subkeys, nullptr)) return kOk;
  if (!create) return kNotFound;
  if (!makeHiveFolder(hive)) return kAccessDenied;
  return written(ini::addSection(hiveFile(hive), key), kAccessDenied);
}

int queryInfo(Hive hive, std::string_view path, size_t& subkeys, size_t& values) {
  std::vector<std::string> keys;
  std::vector<Entry> entries;
  if (!loadKey(hive, normalise(path), keys, &entries)) return kNotFound;
  subkeys = keys.size();
  values = entries.size();
  return kOk;
}

int enumKey(Hive hive, std::string_view path, size_t index, size_t nameBuffer,
            std::string& name) {
  std::vector<std::string> keys;
  if (!loadKey(hive, normalise(path), keys, nullptr)) return kNotFound;
  if (index >= keys.size()) return kNoMoreItems;
  if (!fits(keys[index], nameBuffer)) return kMoreData;
  name = keys[index];
  return kOk;
}

int enumValue(Hive hive, std::string_view path, size_t index, size_t nameBuffer,
              size_t dataBuffer, std::string& name, std::string& data) {
  std::vector<std::string> keys;
  std::vector<Entry> entries;
  if (!loadKey(hive, normalise(path), keys, &entries)) return kNotFound;
  if (index >= entries.size()) return kNoMoreItems;
  const Entry& e = entries[index];
  if (!fits(e.name, nameBuffer) || !fits(e.data, dataBuffer)) return kMoreData;
  name = e.name;
  data = e.data;
  return kOk;
}

int queryValue(Hive hive, std::string_view path, std::string_view name, size_t dataBuffer,
               std::string& data) {
  std::vector<std::string> keys;
  std::vector<Entry> entries;
  if (!loadKey(hive, normalise(path), keys, &entries)) return kNotFound;
  for (const Entry& e : entries) {
    if (!ini::iequals(e.name, name)) continue;
    if (!fits(e.data, dataBuffer)) return kMoreData;
    data = e.data;
    return kOk;
  }
  return kNotFound;
}

int setValue(Hive hive, std::string_view path, std::string_view name, std::string_view data) {
  std::string key = normalise(path);
  if (key.empty()) return kInvalidParameter;
  if (int rc = openKey(hive, key, true); rc != kOk) return rc;
  return written(ini::write(hiveFile(hive), key, name, escape(data)), kInvalidParameter);
}

}  // namespace vy::userstore
