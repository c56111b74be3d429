// INI files: any file text is listed section by section, then one key is written. A write that
// is accepted must read back as written and must not change the file when repeated.
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz.h"
#include "platform/ini/ini.h"

namespace {

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A value as a read gives it: trimmed, one pair of surrounding quotes removed.
std::string asRead(std::string_view v) {
  size_t b = v.find_first_not_of(" \t\r\n");
  v = b == std::string_view::npos ? std::string_view() : v.substr(b, v.find_last_not_of(" \t\r\n") - b + 1);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return std::string(v);
}

}  // namespace

// Input: file text, section, key and value, separated by NUL bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = vy::fuzz::split(data, size, std::string_view("\0", 1), 4);
  const std::string path = vy::fuzz::scratch() + "/vywin.ini";
  vy::fuzz::put(path, parts[0]);
  for (const std::string& section : vy::ini::sectionNames(path))
    for (const std::string& line : vy::ini::sectionLines(path, section))
      vy::ini::read(path, section, line.substr(0, line.find('=')));

  const std::string &section = parts[1], &key = parts[2], &value = parts[3];
  if (!vy::ini::write(path, section, key, value)) return 0;
  auto back = vy::ini::read(path, section, key);
  if (!back || *back != asRead(value)) vy::fuzz::finding("a written value does not read back");
  const std::string once = contents(path);
  if (!vy::ini::write(path, section, key, value) || contents(path) != once)
    vy::fuzz::finding("writing the same value again changed the file");
  return 0;
}
