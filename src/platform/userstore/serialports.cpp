#include "platform/userstore/serialports.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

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

// A device path with its links resolved, so a link and its target are one device.
std::string resolved(const fs::path& device) {
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(device, ec);
  return (ec ? device : p).lexically_normal().string();
}

// Configured port names by the device they map to.
std::map<std::string, std::string> configured(char** env) {
  std::map<std::string, std::string> out;
  for (const auto& [name, device] : serialmap::configured_ports(env)) out[resolved(device)] = name;
  return out;
}

std::string first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line;
}

std::string joined(const std::string& a, const std::string& b) { return a.empty() ? b : b.empty() ? a : a + " " + b; }

// The properties of a device in udev's database ("E:KEY=value" lines of data/c<major>:<minor>).
std::map<std::string, std::string> udev_properties(const fs::path& udevroot, const std::string& major_minor) {
  std::map<std::string, std::string> out;
  if (major_minor.empty()) return out;
  std::ifstream in(udevroot / "data" / ("c" + major_minor));
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, 2, "E:") == 0)
      if (const size_t eq = line.find('='); eq != std::string::npos) out[line.substr(2, eq - 2)] = line.substr(eq + 1);
  return out;
}
}  // namespace

std::string usb_adapter_name(const std::string& device, const std::string& sysroot, const std::string& udevroot) {
  std::error_code ec;
  const fs::path real = fs::canonical(device, ec);
  if (ec) return {};
  const fs::path tty = fs::path(sysroot) / "class" / "tty" / real.filename();
  fs::path at = fs::canonical(tty / "device", ec);
  if (ec) return {};
  // Up from the serial interface to the USB device that carries the vendor id.
  const fs::path top = fs::canonical(sysroot, ec);
  for (; !at.empty() && at != top && at != at.root_path(); at = at.parent_path())
    if (fs::exists(at / "idVendor")) break;
  if (at.empty() || at == top || at == at.root_path()) return {};
  const auto udev = udev_properties(udevroot, first_line(tty / "dev"));
  auto property = [&](const char* key) {
    const auto it = udev.find(key);
    return it == udev.end() ? std::string() : it->second;
  };
  const std::string friendly = joined(property("ID_VENDOR_FROM_DATABASE"), property("ID_MODEL_FROM_DATABASE"));
  if (!friendly.empty()) return friendly;
  return joined(first_line(at / "manufacturer"), first_line(at / "product"));
}

std::vector<SerialValue> serialcomm_values(const std::string& devroot, char** environ_list, int* error) {
  const auto names = configured(environ_list);
  std::vector<SerialValue> out;
  std::error_code ec;
  std::vector<std::string> devices;
  std::set<std::string> listed;  // configured devices found in the folder
  for (const auto& entry : fs::directory_iterator(devroot, ec)) devices.push_back(entry.path().filename().string());
  if (error) *error = ec.value();
  std::sort(devices.begin(), devices.end());
  for (const std::string& device : devices) {
    std::string number;
    const Kind* k = kind_of(device, number);
    if (!k) continue;
    const std::string path = resolved(fs::path(devroot) / device);
    const std::string value = k->value + std::string(k->named ? "" : "00") + number;
    if (auto it = names.find(path); it != names.end()) {
      out.push_back({value, it->second});
      listed.insert(path);
    } else if (k->named) {
      out.push_back({value, "COM" + std::to_string(std::stoi(number) + 1)});
    }
  }
  int virtual_ports = 0;
  for (const auto& [path, name] : names)
    if (!listed.count(path) && fs::exists(path, ec))
      out.push_back({"\\Device\\VSerial" + std::to_string(virtual_ports++), name});
  return out;
}

}  // namespace vy::userstore
