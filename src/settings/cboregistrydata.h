// The walk behind list controls that fill themselves from the machine-wide store.
//
// A subclass puts its starting key into row 1 of `registrykey` (through startwalk) and turns
// each value it meets into list items in addcboitem. The walk is depth first: all values of a
// key come before its sub-keys, and each sub-key's whole subtree before the next sub-key. The UI
// layer builds its combo box on this; the walk itself needs no toolkit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"

namespace vy {

class cboregistrydata {
 public:
  virtual ~cboregistrydata() = default;

  // One row per level of the walk: key name, sub-key count, next sub-key index, value count,
  // next value index (columns 1 to 5).
  struct Level {
    std::string key;
    int64_t nsubkeys = 0, nextsubkey = 0, nvalues = 0, nextvalue = 0;
  };
  std::vector<Level> registrykey;  // registrykey[0] is row 1

  // Fills the list afresh; called when the control is created and each time it drops down.
  virtual void refreshitemlist() = 0;
  // One value met by the walk; does nothing here.
  virtual void addcboitem(const std::string& valueName, const std::string& valueData);

  // Walks the subtree below the rows 1..level.
  void scanregistry(size_t level);

 protected:
  // Row 1 = `keyPath` (absolute, machine-wide) with its counts, then the walk; false when the
  // key cannot be counted.
  bool startwalk(std::string_view keyPath);

  cregistry reg;

 private:
  std::string pathTo(size_t level) const;
  bool countInto(size_t row, const std::string& path);
};

}  // namespace vy
