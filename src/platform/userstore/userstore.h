// The per-user and machine-wide settings store, keyed like the Windows registry.
//
// A key is a path of names joined by "\", compared without regard to case; it holds named text
// values and sub-keys. The per-user hive lives in $XDG_CONFIG_HOME/corvane/registry.ini (else
// ~/.config/...), the machine hive in $CORVANE_MACHINE_DIR/registry.ini (else /etc/corvane).
// Writes are atomic (see platform/ini). Results are the Windows error numbers callers test.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vy::userstore {

enum class Hive { User, Machine };

enum Result : int {
  kOk = 0,
  kNotFound = 2,
  kAccessDenied = 5,
  kInvalidParameter = 87,
  kDiskFull = 112,  // a write found no room (the disk or the user's quota is full)
  kMoreData = 234,
  kNoMoreItems = 259,
};

// The folder and file that hold a hive; the folder also keeps the user's profile file.
std::string hiveFolder(Hive hive);
std::string hiveFile(Hive hive);
// Creates the hive's folder when missing (the user's private to the user); false on failure.
bool makeHiveFolder(Hive hive);

// kOk when the key exists; with `create`, makes it and every missing key above it.
int openKey(Hive hive, std::string_view path, bool create);

// Counts of direct sub-keys and of values.
int queryInfo(Hive hive, std::string_view path, size_t& subkeys, size_t& values);

// The sub-key / value at a 0-based index (sub-keys in name order, values in the order written).
// Buffers count bytes with the terminating null, as the callers' fixed buffers do.
int enumKey(Hive hive, std::string_view path, size_t index, size_t nameBuffer,
            std::string& name);
int enumValue(Hive hive, std::string_view path, size_t index, size_t nameBuffer,
              size_t dataBuffer, std::string& name, std::string& data);

int queryValue(Hive hive, std::string_view path, std::string_view name, size_t dataBuffer,
               std::string& data);
// Creates the key path as needed.
int setValue(Hive hive, std::string_view path, std::string_view name, std::string_view data);

}  // namespace vy::userstore
