// The serial ports present, as the machine's serial device map lists them: one value per port,
// its name telling the kind of device ("\Device\Serial0", "\Device\USBSER000",
// "\Device\ACMSER000") and its data the port name ("COM1").
//
// /dev/ttyS<k> is COM<k+1>; a COM<n> port given a device by the configuration (see
// platform/serialmap) is listed as COM<n> when its device exists, in place of the name its
// device would have had. USB and ACM adapters are listed only under a configured name: no
// other port name reaches them. A configured device outside the device folder (a
// pseudo-terminal, a link under /dev/serial/) is listed as a virtual serial port.
//
// `usb_adapter_name` gives the name a USB serial adapter goes by, from the device manager's
// record of it (udev's hardware database) or else the maker and product texts it reports.
#pragma once

#include <string>
#include <vector>

namespace vy::userstore {

struct SerialValue {
  std::string name, data;
};

// `devroot` stands for /dev (tests pass a folder of their own); `environ_list` for the
// environment. `error` receives the system error number when the folder cannot be read.
std::vector<SerialValue> serialcomm_values(const std::string& devroot = "/dev", char** environ_list = nullptr,
                                           int* error = nullptr);

// The adapter name of a serial device, or "" when the device is not on USB (a built-in port, a
// pseudo-terminal) or is not present. `sysroot` and `udevroot` stand for /sys and /run/udev.
std::string usb_adapter_name(const std::string& device, const std::string& sysroot = "/sys",
                             const std::string& udevroot = "/run/udev");

}  // namespace vy::userstore
