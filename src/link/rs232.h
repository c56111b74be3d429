// `rs232`: the port array over the transport library: open (with configuration and check
// mode), close, raw write and read and the input count of each row, every outcome kept in
// `Last_Error` and `last_error_return`, and the texts of the port layer's error constants.
#pragma once

#include <memory>
#include <string>

#include "link/linklib.h"
#include "link/port.h"

namespace vy::link {

// Error constants of the port layer. The EX ones are the library's exchange results:
// EXTimeOut is an exchange without an answer; the library does not tell a wrong unit id
// from a bad check value, so its malformed answer counts as EXBadCheckSum.
inline constexpr long ETOpen_Port = 1000;
inline constexpr long EOInvalidCommPort = 1001;
inline constexpr long EOPortInUse = 1002;
inline constexpr long ETConfig_Port = 2000;
inline constexpr long ESPortNotOpen = 2001;
inline constexpr long ESBaudRate = 2002;
inline constexpr long ESDataBit = 2003;
inline constexpr long ESStopBit = 2004;
inline constexpr long ESParity = 2005;
inline constexpr long ECPortNotOpen = 3000;
inline constexpr long ETClose_Port = 3001;
inline constexpr long ETRead = 4000;
inline constexpr long ERPortNotOpen = 4001;
inline constexpr long ETWrite = 5000;
inline constexpr long EWPortNotOpen = 5001;
inline constexpr long ETGet_Input_Buffer_Count = 6000;
inline constexpr long EGPortNotOpen = 6001;
inline constexpr long ETTransmit = 7000;
inline constexpr long EXBadID = 7001;
inline constexpr long EXBadEcho = CL_ECHO_DIFFERS;
inline constexpr long EXEchoTimeOut = CL_NO_ECHO;
inline constexpr long EXBadCheckSum = CL_MALFORMED;
inline constexpr long EXTimeOut = CL_NO_ANSWER;

// The port layer's own result codes.
inline constexpr long kNoPingResponse = 888880;
inline constexpr long kPingFailed = 888881;
inline constexpr long kAddressNotFound = 888882;
inline constexpr long kSkipped = 888884;
inline constexpr long kNoPortId = 888885;
inline constexpr long kBadHandle = PortObject::kNoHandle;
inline constexpr long kNoResponse = 888889;
inline constexpr long kNoNul = 888890;
inline constexpr long kManyNul = 888891;
inline constexpr long kStxFound = 888892;
inline constexpr long kEchoRefused = 888899;

// A read takes at most this many bytes.
inline constexpr int kReadMax = 8192;

class rs232 : public PortObject {
 public:
  // `progdir`: the program folder the library is loaded from.
  explicit rs232(std::string progdir) : progdir_(std::move(progdir)) {}

  // Binds the library; a missing file or function throws for the error handler.
  void Init() override;
  // Closes every row that has a name and a handle.
  void Destroy() override;

  bool port_open() const override;
  long open_port(int row, bool force = false) override;
  long close_port(int row, const std::string& caller) override;
  // Writes the text as raw bytes; an empty text does nothing and gives 0.
  virtual long write(const std::string& text, int row);
  // What is waiting on the port, or empty (nothing waiting, or an error in `Last_Error`).
  virtual std::string read(int row);
  virtual long get_input_buffer_count(int row);
  std::string get_error_text(long code) override;

  // "-" negated check value, "+" plain, anything else none; applied at every open.
  std::string checksum_polarity = "-";

 protected:
  // The text of an error constant, without the number.
  static std::string constant_text(long code);
  CorvaneLink& lib();

 private:
  long configure(int row);

  std::string progdir_;
  std::unique_ptr<CorvaneLink> lib_;
};

}  // namespace vy::link
