#include "settings/cboregistrydata.h"

namespace vy {
namespace {

// The store is a tree of files, so it has no cycles; the cap only bounds a damaged one.
constexpr size_t kMaxDepth = 64;

}  // namespace

void cboregistrydata::addcboitem(const std::string&, const std::string&) {}

std::string cboregistrydata::pathTo(size_t level) const {
  std::string path;
  for (size_t i = 0; i < level; ++i) path += (i ? "\\" : "") + registrykey[i].key;
  return path;
}

bool cboregistrydata::countInto(size_t row, const std::string& path) {
  if (!reg.subkeycounts(path, "M")) return false;
  Level& l = registrykey[row];
  l.nsubkeys = reg.nsubkeys;
  l.nvalues = reg.nvalues;
  l.nextsubkey = l.nextvalue = 0;
  return true;
}

bool cboregistrydata::startwalk(std::string_view keyPath) {
  registrykey.assign(1, Level{std::string(keyPath)});
  if (!countInto(0, registrykey[0].key)) return false;
  scanregistry(1);
  return true;
}

void cboregistrydata::scanregistry(size_t level) {
  if (level == 0 || level > registrykey.size() || level > kMaxDepth) return;
  std::string path = pathTo(level);
  // The recursion may grow the table, so rows are always looked up afresh.
  auto row = [&]() -> Level& { return registrykey[level - 1]; };
  // Indexes run up to the count itself; that last read finds nothing and adds nothing.
  for (; row().nvalues > 0 && row().nextvalue <= row().nvalues; ++row().nextvalue)
    if (reg.valuename(path, row().nextvalue, "M") && reg.nresult == 0)
      addcboitem(reg.cvalue, reg.cdata);
  for (; row().nsubkeys > 0 && row().nextsubkey <= row().nsubkeys; ++row().nextsubkey) {
    if (!reg.subkeyname(path, row().nextsubkey, "M")) continue;
    registrykey.resize(level + 1);
    registrykey[level] = Level{reg.csubkey};
    if (countInto(level, path + "\\" + reg.csubkey)) scanregistry(level + 1);
  }
}

}  // namespace vy
