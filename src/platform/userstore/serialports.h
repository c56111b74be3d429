// The serial ports present, as the machine's serial device map lists them: one value per port,
// its name telling the kind of device ("\Device\Serial0", "\Device\USBSER000",
// "\Device\ACMSER000") and its data the port name ("COM1").
//
// /dev/ttyS<k> is COM<k+1>; a COM<n> port given a device by the configuration (see
// platform/serialmap) is listed as COM<n> when its device exists, in place of the name its
// device would have had. USB and ACM adapters are listed only under a configured name: no
// other port name reaches them.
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

}  // namespace vy::userstore
