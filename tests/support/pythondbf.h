// The independent reader of the suite's tables: python3-dbf, through
// tests/platform/table/interop.py, so a test can check a file against another tool.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vy::test_support {

inline bool has_python_dbf() { return std::system("/usr/bin/python3 -c 'import dbf' 2>/dev/null") == 0; }
// The rows as python3-dbf reads them: a line each, the deleted mark and the values tab-separated.
inline std::vector<std::string> python_dump(const std::string& path) {
  const std::string cmd = "/usr/bin/python3 " VY_SOURCE_DIR "/tests/platform/table/interop.py dump '" + path + "'";
  std::vector<std::string> lines;
  FILE* in = ::popen(cmd.c_str(), "r");
  if (!in) return lines;
  char buf[8192];
  while (std::fgets(buf, sizeof buf, in)) lines.emplace_back(buf);
  ::pclose(in);
  return lines;
}

}  // namespace vy::test_support
