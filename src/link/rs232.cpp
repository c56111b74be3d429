/*
 * Carries out port operations through the transport library, addressing each port by its array row
 * and the handle stored there. Opening stores the handle and then configures the port; writing and
 * reading need that handle, and closing clears it. Each operation leaves the raw result in
 * `last_error_return` and a port-layer constant in `Last_Error`, which callers must read before
 * the next operation replaces them.
 */
#include "link/rs232.h"

#include <map>
#include <vector>

#include "frame/texts.h"
#include "platform/expr/error.h"

namespace vy::link {

void rs232::Init() { lib_ = std::make_unique<CorvaneLink>(progdir_ + kCorvaneLinkFile); }

// Loads the library on first use, so a port operation made before `Init` still works.
CorvaneLink& rs232::lib() {
  if (!lib_) Init();
  return *lib_;
}

void rs232::Destroy() {
  for (int row = 1; row <= port_count(); ++row)
    if (!port(row).name.empty() && port(row).handle > 0) close_port(row, "rs232 destroy");
}

bool rs232::port_open() const {
  // A network row counts as open even with handle 0.
  for (const PortRow& p : aports)
    if (p.handle > 0 || p.network()) return true;
  return false;
}

// Configuration and check mode of a freshly opened port; `Last_Error` 0 when both took.
long rs232::configure(int row) {
  PortRow& p = port(row);
  auto outcome = [this](long result) {
    last_error_return = result;
    // One library result maps to a constant by operation: `CL_NO_PORT` means not open, any other
    // nonzero result the unknown configuration error.
    Last_Error = result == 0 ? 0 : result == CL_NO_PORT ? ESPortNotOpen : ETConfig_Port;
    return result;
  };
  // Cleared first because a port marked "F" skips the configuration, and an older error would then
  // also skip the check mode.
  Last_Error = 0;
  if (p.configure != "F") outcome(lib().ConfigComm(p.handle, p.settings.c_str()));
  if (Last_Error == 0) {
    // The minus sign is tested first, so a text holding both signs gives -1.
    const int mode = checksum_polarity.find('-') != std::string::npos   ? -1
                     : checksum_polarity.find('+') != std::string::npos ? 1
                                                                         : 0;
    outcome(lib().SetCheckSum(p.handle, mode));
  }
  return last_error_return;
}

long rs232::open_port(int row, bool /*force*/) {
  // A reopen releases the old handle first. This marks the row disabled, which a successful open
  // undoes below.
  if (port(row).handle > 0) close_port(row, "rs232 open_port");
  PortRow& p = port(row);
  const long result = lib().OpenComm(p.name.c_str());
  if (result >= 1 && result <= 999) {
    last_error_return = 0;
    p.handle = static_cast<int>(result);
    p.alloff = 0;
    p.disabled = false;
    const long failed = configure(row);
    if (Last_Error == 0) return result;
    // The library keeps its port open; the next open of the same name closes it there.
    p.handle = 0;
    p.alloff = 0;
    p.disabled = true;
    return failed;
  }
  // A result of 0 would read as "no error" in the error text, so `kNoPortId` is kept in its place;
  // the caller still gets 0.
  last_error_return = result == 0 ? kNoPortId : result;
  Last_Error = result == CL_NO_PORT ? EOInvalidCommPort : ETOpen_Port;
  return result;
}

long rs232::close_port(int row, const std::string& /*caller*/) {
  PortRow& p = port(row);
  const long result = lib().CloseComm(p.handle);
  // The row is reset whatever the library answered, so a failed close also leaves no handle
  // behind.
  p.handle = 0;
  p.alloff = 0;
  p.disabled = true;
  last_error_return = result;
  Last_Error = result == 0 ? 0 : result == CL_NO_PORT ? ECPortNotOpen : ETClose_Port;
  return result;
}

long rs232::write(const std::string& text, int row) {
  if (text.empty()) return 0;
  PortRow& p = port(row);
  const long result = lib().WriteComm(p.handle, text.c_str(), static_cast<int32_t>(text.size()));
  last_error_return = result;
  Last_Error = result == 0 ? 0 : result == CL_NO_PORT ? EWPortNotOpen : ETWrite;
  // The library no longer knows the port, so the stale handle is dropped and the row counts as
  // closed. Other write errors keep it.
  if (result == CL_NO_PORT) p.handle = 0;
  return result;
}

long rs232::get_input_buffer_count(int row) { return lib().GetInBuffCnt(port(row).handle); }

std::string rs232::read(int row) {
  const long count = get_input_buffer_count(row);
  last_error_return = count;
  PortRow& p = port(row);
  // A count above `kReadMax` is not read in part; it falls through to the buffer-count error
  // below, as a negative count does.
  if (count >= 1 && count <= kReadMax) {
    // With 12 bytes waiting, a configured port is asked for 12, an unconfigured one for the full
    // 8192.
    const int n = p.configure == "F" ? kReadMax : static_cast<int>(count);
    std::vector<char> buffer(static_cast<size_t>(n) + 1, '\0');  // the library writes n + 1 bytes
    const long result = lib().ReadComm(p.handle, buffer.data(), n);
    if (result >= 0 && result <= kReadMax) {
      Last_Error = last_error_return = 0;
      std::string text;
      // NUL bytes are dropped, so the text can be shorter than the count the library reported.
      for (long i = 0; i < result; ++i)
        if (buffer[static_cast<size_t>(i)] != '\0') text += buffer[static_cast<size_t>(i)];
      return text;
    }
    last_error_return = result;
    Last_Error = result == CL_NO_PORT ? ERPortNotOpen : ETRead;
    if (result == CL_NO_PORT) p.handle = 0;
    return {};
  }
  // Nothing waiting is a success with empty text; only `Last_Error` tells it from a failure.
  Last_Error = count == 0 ? 0 : count == CL_NO_PORT ? EGPortNotOpen : ETGet_Input_Buffer_Count;
  if (count == CL_NO_PORT) p.handle = 0;
  return {};
}

std::string rs232::constant_text(long code) {
  static const std::map<long, std::string> texts = {
      {0, "No Error"},
      {ETOpen_Port, "Unknown error opening port"},
      {EOInvalidCommPort, "Invalid communications port"},
      {EOPortInUse, "Port is in use"},
      {ETConfig_Port, "Unknown error configuring port"},
      {ESPortNotOpen, "Port is not open"},
      {ESBaudRate, "Invalid baud rate setting"},
      {ESDataBit, "Invalid data bit setting"},
      {ESStopBit, "Invalid stop bit setting"},
      {ESParity, "Invalid parity setting"},
      {ETClose_Port, "Unknown error closing port"},
      {ECPortNotOpen, "Port is not open"},
      {ETRead, "Unknown error reading data"},
      {ERPortNotOpen, "Port is not open"},
      {ETWrite, "Unknown error writing data"},
      {EWPortNotOpen, "Port is not open"},
      {ETGet_Input_Buffer_Count, "Unknown error getting buffer size"},
      {EGPortNotOpen, "Port is not open"},
      {ETTransmit, "Unknown transmit error"},
      {EXBadEcho, "Bad echo data"},
      {EXEchoTimeOut, "Echo data timeout"},
      {EXBadID, "Bad unit ID"},
      {EXBadCheckSum, "Bad Checksum"},
      {EXTimeOut, "Timeout"},
  };
  const auto it = texts.find(code);
  return it == texts.end() ? "Undocumented Comm Port Error" : it->second;
}

std::string rs232::get_error_text(long code) {
  // Only the wording is translated. The number is the raw result of the last operation, not
  // `code`, so the text belongs right after the failure.
  return frame::translatecaption(constant_text(code)) + "  " + std::to_string(last_error_return);
}

}  // namespace vy::link
