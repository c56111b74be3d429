/*
 * Loads shared libraries at run time and looks up their functions by name. CorvaneLink needs its
 * library and every function, so its constructor throws when one is missing; Pinglet is optional,
 * and load gives nullptr instead. Each object owns its library handle and closes it when
 * destroyed, so a function pointer taken from it must not be called after that.
 */
#include "link/linklib.h"

#include <dlfcn.h>

#include <filesystem>

#include "platform/expr/error.h"

namespace vy::link {

namespace {

// The error handler's numbers for a library that is missing and for a missing function.
constexpr int kLibraryMissing = 1753;
constexpr int kEntryMissing = 1754;

template <typename F>
void resolve(void* handle, F& function, const char* name, const std::string& path) {
  function = reinterpret_cast<F>(dlsym(handle, name));
  if (!function) {
    // The constructor that calls this has not finished, so the destructor will not run after the
    // throw; the handle must be closed here.
    dlclose(handle);
    throw XbaseError(kEntryMissing, path, std::string("Cannot find entry point ") + name + " in " + path);
  }
}

}  // namespace

CorvaneLink::CorvaneLink(const std::string& path) {
  handle_ = std::filesystem::exists(path) ? dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (!handle_) throw XbaseError(kLibraryMissing, path, "Cannot load " + path);
  resolve(handle_, OpenComm, "OpenComm", path);
  resolve(handle_, CloseComm, "CloseComm", path);
  resolve(handle_, ConfigComm, "ConfigComm", path);
  resolve(handle_, GetInBuffCnt, "GetInBuffCnt", path);
  resolve(handle_, ReadComm, "ReadComm", path);
  resolve(handle_, WriteComm, "WriteComm", path);
  resolve(handle_, SetCheckSum, "SetCheckSum", path);
  resolve(handle_, SetTestEcho, "SetTestEcho", path);
  resolve(handle_, Transmit, "Transmit", path);
}

CorvaneLink::~CorvaneLink() { dlclose(handle_); }

std::unique_ptr<Pinglet> Pinglet::load(const std::string& path) {
  if (!std::filesystem::exists(path)) return nullptr;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  auto ping = reinterpret_cast<decltype(&::PING)>(dlsym(handle, "PING"));
  if (!ping) {
    dlclose(handle);
    return nullptr;
  }
  // The constructor is private, so make_unique could not call it.
  return std::unique_ptr<Pinglet>(new Pinglet(handle, ping));
}

Pinglet::~Pinglet() { dlclose(handle_); }

}  // namespace vy::link
