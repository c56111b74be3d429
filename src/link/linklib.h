// The transport libraries as the port classes bind them at run time, by file name from the
// program folder: `CorvaneLink` (libcorvanelink.so) with every function resolved once when
// it loads, and `Pinglet` (libpinglet.so), loaded only when its file is there.
#pragma once

#include <memory>
#include <string>

#include "transport/corvanelink/corvanelink.h"
#include "transport/pinglet/pinglet.h"

namespace vy::link {

inline constexpr const char* kCorvaneLinkFile = "libcorvanelink.so";
inline constexpr const char* kPingletFile = "libpinglet.so";

class CorvaneLink {
 public:
  // Loads the library file at `path`. A missing file throws XbaseError 1753, a missing
  // function 1754, each naming the library, for the error handler's message 30.
  explicit CorvaneLink(const std::string& path);
  ~CorvaneLink();
  CorvaneLink(const CorvaneLink&) = delete;
  CorvaneLink& operator=(const CorvaneLink&) = delete;

  decltype(&::OpenComm) OpenComm;
  decltype(&::CloseComm) CloseComm;
  decltype(&::ConfigComm) ConfigComm;
  decltype(&::GetInBuffCnt) GetInBuffCnt;
  decltype(&::ReadComm) ReadComm;
  decltype(&::WriteComm) WriteComm;
  decltype(&::SetCheckSum) SetCheckSum;
  decltype(&::SetTestEcho) SetTestEcho;
  decltype(&::Transmit) Transmit;

 private:
  void* handle_;
};

class Pinglet {
 public:
  // The plug-in at `path`, or nullptr when the file is missing or holds no PING.
  static std::unique_ptr<Pinglet> load(const std::string& path);
  ~Pinglet();
  Pinglet(const Pinglet&) = delete;
  Pinglet& operator=(const Pinglet&) = delete;

  decltype(&::PING) PING;

 private:
  Pinglet(void* handle, decltype(&::PING) ping) : PING(ping), handle_(handle) {}
  void* handle_;
};

}  // namespace vy::link
