/*
 * Finds the device behind a serial port name, asking the environment first, then the mapping file,
 * then a built-in rule. device_path resolves one name, while configured_ports lists the COM names
 * set in the first two. Nothing is cached, so a changed file or variable counts from the next
 * call.
 */
#include "platform/serialmap/serialmap.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>

extern char** environ;

namespace vy::serialmap {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string env_key(std::string_view name) {
  std::string key = "CORVANE_";
  // "tty-a" becomes "CORVANE_TTY_A"; names that differ only in case or punctuation share one
  // variable.
  for (char c : name) key += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::toupper(c)) : '_';
  return key;
}

// The COM number of a name ("COM12" gives 12), 0 for any other name.
unsigned long com_number(std::string_view name) {
  // Twelve characters leave at most nine digits, which fit an unsigned long even at 32 bits.
  if (name.size() < 4 || name.size() > 12 || name.substr(0, 3) != "COM") return 0;
  const std::string_view digits = name.substr(3);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
    return 0;
  return std::strtoul(std::string(digits).c_str(), nullptr, 10);
}

// Every "name=device" line of the mapping file, in file order.
std::vector<std::pair<std::string, std::string>> file_lines() {
  std::vector<std::pair<std::string, std::string>> out;
  const char* file = std::getenv("CORVANE_COMMAP");
  if (!file) return out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    // Without a '#', find gives npos and substr keeps the whole line.
    const std::string_view text = trim(std::string_view(line).substr(0, line.find('#')));
    const size_t eq = text.find('=');
    if (eq != std::string_view::npos) out.emplace_back(trim(text.substr(0, eq)), trim(text.substr(eq + 1)));
  }
  return out;
}

}  // namespace

std::string device_path(std::string_view name) {
  if (const char* mapped = std::getenv(env_key(name).c_str())) return mapped;
  for (const auto& [n, device] : file_lines())
    if (n == name) {
      if (!device.empty()) return device;
      // The first line with the name decides; when its device is empty, the built-in rule applies.
      break;
    }
  // COM names count from 1 and ttyS devices from 0, so COM1 is /dev/ttyS0.
  if (const unsigned long number = com_number(name); number > 0) return "/dev/ttyS" + std::to_string(number - 1);
  // Refusing a slash keeps the result directly inside /dev.
  if (name.empty() || name.find('/') != std::string_view::npos) return {};
  return "/dev/" + std::string(name);
}

std::vector<std::pair<std::string, std::string>> configured_ports(char** env) {
  std::map<std::string, std::string> ports;
  for (const auto& [name, device] : file_lines())
    if (com_number(name) > 0 && !device.empty()) ports.emplace(name, device);
  for (char** e = env ? env : environ; e && *e; ++e) {
    const std::string_view entry = *e;
    const size_t eq = entry.find('=');
    // The prefix has 8 characters and no '=', so eq is at least 8 and the subtraction below cannot
    // wrap.
    if (eq == std::string_view::npos || entry.substr(0, 8) != "CORVANE_") continue;
    const std::string_view name = entry.substr(8, eq - 8);
    // Assignment overrides the file's entry. CORVANE_COMMAP drops out here because "MAP" is no
    // number.
    if (com_number(name) > 0) ports[std::string(name)] = std::string(entry.substr(eq + 1));
  }
  // The map sorts names as text, so COM10 comes before COM2.
  return {ports.begin(), ports.end()};
}

}  // namespace vy::serialmap
