#include "platform/userstore/serialports.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

#include "platform/serialmap/serialmap.h"

namespace vy::userstore {

namespace {
namespace fs = std::filesystem;

struct Kind {
  const char* prefix;  // device name stem
  const char* value;   // value name stem
  bool named;          // has a port name of its own
};
constexpr Kind kKinds[] = {
    {"ttyS", "\\Device\\Serial", true},
    {"ttyUSB", "\\Device\\USBSER", false},
    {"ttyACM", "\\Device\\ACMSER", false},
};

const Kind* kind_of(const std::string& device, std::string& number) {
  for (const Kind& k : kKinds) {
    const size_t n = std::strlen(k.prefix);
    if (device.size() > n && device.compare(0, n, k.prefix) == 0 &&
        std::all_of(device.begin() + static_cast<long>(n), device.end(), ::isdigit)) {
      number = device.substr(n);
      return &k;
    }
  }
  return nullptr;
}

// Configured port names by the device they map to.
std::map<std::string, std::string> configured(char** env) {
  std::map<std::string, std::string> out;
  for (const auto& [name, device] : serialmap::configured_ports(env))
    out[fs::path(device).lexically_normal().string()] = name;
  return out;
}
}  // namespace

std::vector<SerialValue> serialcomm_values(const std::string& devroot, char** environ_list, int* error) {
  const auto names = configured(environ_list);
  std::vector<SerialValue> out;
  std::error_code ec;
  std::vector<std::string> devices;
  for (const auto& entry : fs::directory_iterator(devroot, ec)) devices.push_back(entry.path().filename().string());
  if (error) *error = ec.value();
  std::sort(devices.begin(), devices.end());
  for (const std::string& device : devices) {
    std::string number;
    const Kind* k = kind_of(device, number);
    if (!k) continue;
    const std::string path = (fs::path(devroot) / device).lexically_normal().string();
    const std::string value = k->value + std::string(k->named ? "" : "00") + number;
    if (auto it = names.find(path); it != names.end())
      out.push_back({value, it->second});
    else if (k->named)
      out.push_back({value, "COM" + std::to_string(std::stoi(number) + 1)});
  }
  return out;
}

}  // namespace vy::userstore
